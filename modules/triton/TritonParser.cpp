#include "modules/triton/TritonParser.h"

#include <future>
#include <initializer_list>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "protocol/ParseEvents.h"
#include "protocol/TritonMessages.h"

namespace Vorn::Module::Triton {

namespace {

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
    return Holds(HasMembers(item, {"alloc_time_in_ir", "buffer", "extent", "is_tmpbuf", "life_time_in_ir", "offset",
                                   "source_location"}),
                 "Triton memory_info item required keys are missing") &&
           Holds(item["alloc_time_in_ir"].IsInt64() && item["extent"].IsInt64() && item["buffer"].IsString() &&
                     item["source_location"].IsString() && item["is_tmpbuf"].IsBool() && item["offset"].IsArray(),
                 "Triton memory_info item value types are invalid") &&
           Holds(item["life_time_in_ir"].IsArray(), "Triton life_time_in_ir format is invalid");
}

bool CheckRecordEntry(const rapidjson::Value& entry)
{
    if (!Holds(HasMembers(entry, {"scope", "status", "memory_info_array"}),
               "Triton Record item required keys are missing") ||
        !Holds(entry["scope"].IsString() && entry["status"].IsString() && entry["memory_info_array"].IsArray(),
               "Triton Record item value types are invalid")) {
        return false;
    }
    for (const auto& item : entry["memory_info_array"].GetArray()) {
        if (!CheckMemoryInfoItem(item)) {
            return false;
        }
    }
    return true;
}

}  // namespace

TritonParser& TritonParser::Instance()
{
    static TritonParser instance;
    return instance;
}

void TritonParser::Parse(const std::string& path)
{
    ParseStatusManager::Instance().WaitImportResponded();
    SetFilePath(path);
    // The read runs as a task of its own on the shared pool, which has threads to spare for
    // it while this one waits.
    auto future = ThreadPool::Instance()->AddTask([this] { return ParseFiles(); }, TraceIdManager::GetTraceId());
    SendParseResultEvent(future.get());
}

void TritonParser::SetFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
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
    return result.success ? ParseResult{true, "success"} : result;
}

ParseResult TritonParser::ReadMemoryInfo(const std::string& path)
{
    const auto document = JsonUtil::ReadJsonFile(path);
    if (!CheckMemoryInfoJson(document)) {
        return {false, INVALID_DATA};
    }
    return {true, "Success"};
}

bool TritonParser::CheckMemoryInfoJson(const rapidjson::Value& document)
{
    if (!document.IsObject()) {
        return false;
    }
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
    const auto paths = GetFiles();
    auto event = std::make_unique<Protocol::ParseFailEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = false;
    event->rankId = paths.empty() ? std::string() : paths.front();
    event->fileId = event->rankId;
    event->error = result.message;
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module::Triton
