/*
 * Imports one Triton memory profile: checks the JSON, turns it into segments and blocks, and puts
 * them into the shared store. Parse drives it all: a task on a one-thread pool runs SetFilePath,
 * which empties the store and notes the path, then ParseFiles, which reads that path back and
 * fills the store. The result returns through a future to the calling thread, which sends the
 * success or fail event. The conversion indexes the JSON without checks of its own, so
 * CheckMemoryInfoJson has to pass first.
 */
#include "modules/triton/TritonParser.h"

#include <exception>
#include <future>
#include <initializer_list>
#include <memory>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "platform/Memory.h"
#include "protocol/ParseEvents.h"
#include "protocol/TritonMessages.h"

namespace Vorn::Module::Triton {

namespace {

// A value that is not an object counts as having no members, so after true the caller may index
// each of these keys directly.
bool HasMembers(const rapidjson::Value& object, std::initializer_list<const char*> keys)
{
    if (!object.IsObject()) {
        return false;
    }
    for (const char* key : keys) {
        if (!object.HasMember(key)) {
            return false;
        }
    }
    return true;
}

// False, with the message logged, when the check fails.
bool Holds(bool check, const char* message)
{
    if (!check) {
        Server::ServerLog::Error(message);
    }
    return check;
}

bool CheckMemoryInfoItem(const rapidjson::Value& item)
{
    // The order matters: && stops at the first failure, so the type checks index the item only
    // once its keys are known to exist. The elements inside the two arrays are not checked here;
    // ElementAsUint64 deals with them one by one.
    return Holds(HasMembers(item, {"alloc_time_in_ir", "buffer", "extent", "is_tmpbuf", "life_time_in_ir", "offset",
                                   "source_location"}),
                 "Triton memory_info item required keys are missing") &&
           Holds(item["alloc_time_in_ir"].IsInt64() && item["extent"].IsInt64() && item["buffer"].IsString() &&
                     item["source_location"].IsString() && item["is_tmpbuf"].IsBool() && item["offset"].IsArray(),
                 "Triton memory_info item value types are invalid") &&
           Holds(item["life_time_in_ir"].IsArray(), "Triton life_time_in_ir format is invalid");
}

// The member's text up to its first NUL; empty when it is missing or not a text.
std::string TextOf(const rapidjson::Value& object, const char* key)
{
    // Looked up rather than indexed because "err_msg" is not among the required keys and may be
    // absent.
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsString() ? std::string(member->value.GetString())
                                                                     : std::string();
}

// An element of "offset" or "life_time_in_ir"; one of another kind counts as 0.
uint64_t ElementAsUint64(const rapidjson::Value& element)
{
    // Negative and fractional numbers fail this test as well, so an offset of -5 is logged and
    // read as 0 without rejecting the file.
    if (element.IsUint64()) {
        return element.GetUint64();
    }
    Server::ServerLog::Error("JSON is not a uint64_t when getting uint64_t without key. Returning 0.");
    return 0;
}

// One element of "memory_info_array" (already checked) with one block per offset.
TritonMemorySegment ReadSegment(const rapidjson::Value& item)
{
    TritonMemorySegment segment;
    const int64_t allocTime = item["alloc_time_in_ir"].GetInt64();
    // Clamped before the cast, which would otherwise turn -1 into 2^64 - 1.
    segment.allocTime = allocTime >= 0 ? static_cast<uint64_t>(allocTime) : 0;
    segment.buffer = TextOf(item, "buffer");
    segment.sourceLocation = TextOf(item, "source_location");
    segment.isTmpBuf = item["is_tmpbuf"].GetBool();
    const auto& lifetime = item["life_time_in_ir"];
    // With fewer than two elements both ends of the life stay 0; elements past the second are
    // ignored.
    if (lifetime.Size() >= 2) {
        segment.lifeStart = ElementAsUint64(lifetime[0]);
        segment.lifeEnd = ElementAsUint64(lifetime[1]);
    }
    // The extent's 64 bits as an unsigned number of bits: a negative extent becomes huge.
    const uint64_t size = static_cast<uint64_t>(item["extent"].GetInt64()) >> 3;
    const auto& offsets = item["offset"];
    // The shift above rounds down to whole bytes: an extent of 100 gives blocks of 12 bytes, and
    // three offsets make a total of 36. An empty offset array gives a total of 0 and no blocks.
    segment.totalSize = size * offsets.Size();  // modulo 2^64
    segment.blocks.reserve(offsets.Size());
    for (const auto& offset : offsets.GetArray()) {
        // Each block carries its own copy of the segment's life, buffer and source. Its address
        // and id keep their defaults here, since SimulateAllocation is what sets them.
        TritonMemoryBlock block;
        block.offset = ElementAsUint64(offset);
        block.size = size;
        block.allocTime = segment.allocTime;
        block.lifeStart = segment.lifeStart;
        block.lifeEnd = segment.lifeEnd;
        block.isTmpBuf = segment.isTmpBuf;
        block.sourceLocation = segment.sourceLocation;
        block.buffer = segment.buffer;
        segment.blocks.push_back(std::move(block));
    }
    return segment;
}

bool CheckRecordEntry(const rapidjson::Value& entry)
{
    if (!Holds(HasMembers(entry, {"scope", "status", "memory_info_array"}),
               "Triton Record item required keys are missing") ||
        !Holds(entry["scope"].IsString() && entry["status"].IsString() && entry["memory_info_array"].IsArray(),
               "Triton Record item value types are invalid")) {
        return false;
    }
    // One bad item fails the entry, and through CheckMemoryInfoJson the whole document, so nothing
    // of a partly valid file is stored.
    for (const auto& item : entry["memory_info_array"].GetArray()) {
        if (!CheckMemoryInfoItem(item)) {
            return false;
        }
    }
    return true;
}

// The one thread Triton imports run on; stopped before the pool goes at process exit.
std::shared_ptr<ThreadPool> ParsePool()
{
    struct Holder {
        std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(1);
        ~Holder() { pool->ShutDown(); }
    };
    // Built on the first call and shared by all later ones, so every import meets the same single
    // thread.
    static Holder holder;
    return holder.pool;
}

}  // namespace

TritonParser& TritonParser::Instance()
{
    static TritonParser instance;
    return instance;
}

void TritonParser::Parse(const std::string& path)
{
    // Held until the outcome event is sent, so a second import cannot empty the store while this
    // one is still filling it.
    const std::lock_guard<std::mutex> importing(parseMutex);
    try {
        // The old store is freed and the new one built on one thread of its own: the allocator
        // keeps what a thread frees for that thread's later use, so stores built and dropped by
        // changing pool threads would each leave a store's worth behind at every re-import.
        auto future = ParsePool()->AddTask(
            [this, path] {
                SetFilePath(path);
                ParseResult result = ParseFiles();
                // Comes after ParseFiles has returned, when the JSON document it read is already
                // destroyed and its memory can go back too.
                Platform::ReturnFreedMemory();
                return result;
            },
            TraceIdManager::GetTraceId());
        // Waits for the task. An exception thrown inside it is rethrown by get() on this thread,
        // so the handlers below cover the pool's work as well.
        SendParseResultEvent(future.get());
    } catch (const std::exception& exception) {
        Server::ServerLog::Error("Triton file parse failed: ", exception.what());
        SendFailEvent(path, PARSE_FAILED);
    } catch (...) {
        Server::ServerLog::Error("Triton file parse failed due to an unknown error.");
        SendFailEvent(path, PARSE_FAILED);
    }
}

void TritonParser::SetFilePath(const std::string& path)
{
    // Cleared before the path is checked, so a refused path also leaves the store empty.
    TritonDataManager::Instance().Clear();
    std::lock_guard<std::mutex> lock(mutex);
    // The list holds one path at most; after a refusal it stays empty, which ParseFiles reports as
    // NOT_FOUND.
    files.clear();
    if (FileUtil::CheckPathSecurity(path, FileUtil::MODE_READ).passed) {
        files.push_back(path);
    } else {
        Server::ServerLog::Error("Triton file dir is not safe, please check log for more information");
    }
}

std::vector<std::string> TritonParser::GetFiles()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the lock, so callers can read the file for as long as they need
    // without holding the mutex.
    return files;
}

ParseResult TritonParser::ParseFiles()
{
    const auto paths = GetFiles();
    if (paths.empty()) {
        Server::ServerLog::Error("Not found need parsed File.");
        return {false, NOT_FOUND};
    }
    const auto result = ReadMemoryInfo(paths.front());
    // A failure passes through unchanged because its message becomes the error text of the fail
    // event.
    return result.success ? ParseResult{true, "success"} : result;
}

ParseResult TritonParser::ReadMemoryInfo(const std::string& path)
{
    const auto document = JsonUtil::ReadJsonFile(path);
    if (!CheckMemoryInfoJson(document)) {
        return {false, INVALID_DATA};
    }
    // The records are complete before Store is called, so a throw during conversion leaves the
    // store as SetFilePath emptied it.
    TritonMemoryInfo converted = ConvertMemoryInfo(document);
    TritonDataManager::Instance().Store(std::move(converted.basicInfo), std::move(converted.statuses),
                                        std::move(converted.memoryData));
    return {true, "Success"};
}

TritonMemoryInfo TritonParser::ConvertMemoryInfo(const rapidjson::Value& document)
{
    TritonMemoryInfo converted;
    converted.basicInfo.kernelName = TextOf(document["Header"], "KernelName");
    for (const auto& entry : document["Record"].GetArray()) {
        const std::string scope = TextOf(entry, "scope");
        converted.statuses[scope] = {TextOf(entry, "status"), TextOf(entry, "err_msg")};
        // Keeps the scopes in the order of the file's records, while the two maps sort them by
        // name.
        converted.basicInfo.scopeTypes.push_back(scope);
        const auto& items = entry["memory_info_array"];
        std::vector<TritonMemorySegment> segments;
        segments.reserve(items.Size());
        for (const auto& item : items.GetArray()) {
            segments.push_back(ReadSegment(item));
        }
        converted.memoryData[scope] = std::move(segments);
    }
    return converted;
}

bool TritonParser::CheckMemoryInfoJson(const rapidjson::Value& document)
{
    if (!document.IsObject()) {
        return false;
    }
    // Each check relies on the one before it: HasMembers on "Header" also proves that it is an
    // object, which makes indexing "KernelName" valid. An empty "Record" array passes and gives an
    // import with no scopes.
    if (!Holds(HasMembers(document, {"Header", "Record"}), "Triton json root required keys are missing") ||
        !Holds(HasMembers(document["Header"], {"KernelName"}), "Triton Header required keys are missing") ||
        !Holds(document["Header"]["KernelName"].IsString(),
               "Triton Header value types are invalid: KernelName must be string") ||
        !Holds(document["Record"].IsArray(), "Triton Record must be array")) {
        return false;
    }
    for (const auto& entry : document["Record"].GetArray()) {
        if (!CheckRecordEntry(entry)) {
            return false;
        }
    }
    return true;
}

void TritonParser::SendParseResultEvent(const ParseResult& result)
{
    if (result.success) {
        auto event = std::make_unique<Protocol::TritonParseSuccessEvent>();
        event->result = true;
        SendEvent(std::move(event));
        return;
    }
    // A refused path was never kept, so the fail event then carries an empty path. When an
    // exception ends the import, Parse passes on its own argument instead.
    const auto paths = GetFiles();
    SendFailEvent(paths.empty() ? std::string() : paths.front(), result.message);
}

void TritonParser::SendFailEvent(const std::string& path, const std::string& error)
{
    auto event = std::make_unique<Protocol::ParseFailEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = false;
    // The path fills both the rank id and the file id, so the two are equal in every fail event
    // sent here.
    event->rankId = path;
    event->fileId = path;
    event->error = error;
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module::Triton
