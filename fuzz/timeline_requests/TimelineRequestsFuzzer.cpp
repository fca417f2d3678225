// The timeline's query commands with hostile parameters, read and handled as the backend
// handles them, against a small imported-trace database: every name-like parameter holds the
// input's text, as is or repeated to 64 KiB; the meta type is a known name or the text; the
// lists (lanes, metadata, processes, filters) hold from none to 20 000 entries. Every request
// the reader takes gets exactly one answer, of its command, which the writers write.
//   input bytes: [command][shape][list size][text...]

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/WsSession.h"
#include "fuzz/FuzzSupport.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "server/ProtocolManager.h"

using namespace Vorn;

namespace {

// Commands that only read; those that import, delete or write into a database stay out.
const std::vector<std::string>& Commands()
{
    static const std::vector<std::string> commands = {
        "unit/threadTraces", "unit/threadTracesSummary", "unit/threads", "unit/threadDetail", "unit/flows",
        "search/count", "search/slice", "search/all/slices", "flow/categoryList", "flow/categoryEvents",
        "unit/counter", "unit/systemView", "unit/systemViewTrace", "unit/eventView", "unit/kernelDetails",
        "unit/kernelE2ETime", "unit/one/kernelDetail", "unit/kernelDetail", "kernel/total/list",
        "memcpy/total/list", "memcpy/detail/list", "tableData/nameList", "tableData/detail",
        "query/all/same/operators/duration", "systemView/overall", "systemView/overall/more/details",
        "expertAnalysis/AICoreFreq", "systemView/systemViewFtraceStat", "systemView/kernelMfu/list",
    };
    return commands;
}

const char* const TEXT_KEYS[] = {"rankId", "cardId", "dbPath", "processId", "threadId", "pid", "tid", "id",
                                 "name", "orderBy", "order", "layer", "category", "searchContent", "clusterPath",
                                 "processName", "threadName", "opName", "kernelName", "startDepth", "endDepth"};
const char* const LIST_KEYS[] = {"threadIdList", "categoryList", "cards", "rankIds"};

class CountingSession : public Server::WsSession {
public:
    void Start() override {}
    int GetStatus() override { return Server::SESSION_STARTED; }
    void SendResponse(std::unique_ptr<Protocol::Response>& response) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        responses.push_back(std::move(response));
    }
    void SendBaseResponse(std::unique_ptr<Protocol::Response>& response) override { SendResponse(response); }
    void SendEvent(std::unique_ptr<Protocol::Event>& /*event*/) override {}
    void SetStatus(int /*status*/) override {}
    void WaitFor(int /*milliseconds*/) override {}

    std::vector<std::unique_ptr<Protocol::Response>> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(responses);
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Protocol::Response>> responses;
};

std::shared_ptr<CountingSession>& Session()
{
    static auto session = std::make_shared<CountingSession>();
    return session;
}

std::unique_ptr<Module::BaseModule>& Timeline()
{
    static std::unique_ptr<Module::BaseModule> module;
    return module;
}

// Rank "0": one thread with two slices, its tracks registered and complete, the time registry
// set, as after an import.
void ImportSmallTrace()
{
    // A database in the process's private folder: a shared temporary folder is no place the
    // path checks accept for one.
    static const Fuzz::ScratchFile scratch("timeline-requests");
    const auto path = std::filesystem::path(scratch.Write("")).parent_path() / "small-trace.db";
    std::filesystem::remove(path);
    auto& manager = Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Module::Timeline::DataType::TEXT, path.string());
    manager.CreateTraceConnectionPool("0", path.string());
    const auto database =
        std::dynamic_pointer_cast<Module::Timeline::TextTraceDatabase>(manager.GetTraceDatabase("0"));
    if (!database || !database->DropTraceTables() || !database->CreateTables() ||
        !database->ExecSql("INSERT INTO process (pid, process_name) VALUES ('1', 'host');"
                           "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '2', '1', 'main');"
                           "INSERT INTO slice (id, timestamp, duration, name, depth, track_id, end_time) VALUES "
                           "(1, 1000, 500, 'first', 0, 1, 1500), (2, 2000, 500, 'second', 0, 1, 2500);")) {
        Fuzz::Fail("the small trace could not be made");
    }
    auto& tracks = Module::Timeline::TrackInfoManager::Instance();
    tracks.RegisterTraceTracks("0", {{1, {"2", "1"}}});
    tracks.MarkTracksComplete("0");
    Module::TraceTimeManager::Instance().UpdateMinMax(1000, 2500);
    Module::TraceTimeManager::Instance().UpdateKeyRange("0", 1000, 2500);
    Module::ParseStatusManager::Instance().SetStatus("0", Module::ParseState::COMPLETED);
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void Text(Writer& writer, const std::string& text)
{
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

// The largest text the WebSocket hands on (a longer one closes the connection).
constexpr size_t MAX_TEXT_BYTES = 16 * 1024 * 1024;

// The text as is, 16 times, or repeated to 64 KiB.
std::string Shaped(const std::string& text, unsigned shape)
{
    std::string shaped = text.empty() ? std::string("a") : text;
    const size_t target = shape == 0 ? shaped.size() : (shape == 1 ? shaped.size() * 16 : 65536);
    while (shaped.size() < target) {
        shaped += shaped;
    }
    return shaped.substr(0, target);
}

std::string BuildRequest(const std::string& command, uint8_t shape, uint8_t listByte, const std::string& text)
{
    static const size_t LIST_SIZES[] = {0, 1, 2, 10, 1000, 20000};
    const size_t listSize = LIST_SIZES[listByte % 6];
    const std::string value = Shaped(text, shape % 3);
    const auto& names = Protocol::MetaTypeNames;
    auto known = names.begin();
    std::advance(known, static_cast<long>((shape >> 2) % names.size()));
    const std::string metaType = (shape & 0x20) != 0 ? value : known->second;

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("id");
    writer.Int(1);
    writer.Key("type");
    writer.String("request");
    writer.Key("moduleName");
    writer.String("timeline");
    writer.Key("command");
    Text(writer, command);
    writer.Key("projectName");
    writer.String("p");
    if ((shape & 0x40) != 0) {
        writer.Key("fileId");
        writer.String("0");
    }
    writer.Key("params");
    writer.StartObject();
    for (const char* key : TEXT_KEYS) {
        writer.Key(key);
        Text(writer, (shape & 0x80) != 0 && std::string(key) == "rankId" ? std::string("0") : value);
    }
    writer.Key("metaType");
    Text(writer, metaType);
    for (const char* key : {"startTime", "endTime", "current", "pageSize", "currentPage", "timestamp"}) {
        writer.Key(key);
        writer.Uint64(key[0] == 'e' ? 1000000 : static_cast<uint64_t>(listByte));
    }
    for (const char* key : LIST_KEYS) {
        writer.Key(key);
        writer.StartArray();
        for (size_t i = 0; i < listSize; ++i) {
            Text(writer, value.substr(0, 16) + std::to_string(i));
        }
        writer.EndArray();
    }
    writer.Key("metadataList");
    writer.StartArray();
    // Each entry may carry a long meta type: stop where the WebSocket would refuse the text.
    for (size_t i = 0; i < listSize && buffer.GetSize() < MAX_TEXT_BYTES; ++i) {
        writer.StartObject();
        writer.Key("pid");
        writer.String("1");
        writer.Key("tid");
        Text(writer, i == 0 ? std::string("2") : value.substr(0, 16) + std::to_string(i));
        writer.Key("metaType");
        Text(writer, metaType);
        writer.Key("rankId");
        writer.String("0");
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("processes");
    writer.StartArray();
    writer.StartObject();
    writer.Key("pid");
    writer.String("1");
    writer.Key("tidList");
    writer.StartArray();
    for (size_t i = 0; i < listSize; ++i) {
        Text(writer, value.substr(0, 16) + std::to_string(i));
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();
    writer.Key("filterCondition");
    writer.StartArray();
    for (size_t i = 0; i < std::min<size_t>(listSize, 1000); ++i) {
        Text(writer, R"({"columnName":")" + value.substr(0, 16) + R"(","value":"x"})");
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
    return buffer.GetString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    ImportSmallTrace();
    Server::WsSessionManager::Instance()->AddSession(Session());
    const auto& plugins = Core::PluginsManager::Instance()->GetAllPlugins();
    const auto timeline = plugins.find("timeline");
    if (timeline == plugins.end()) {
        Fuzz::Fail("no timeline plug-in");
    }
    Timeline() = timeline->second->CreateModule();
    Timeline()->RegisterHandlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const std::string& command = Commands()[data[0] % Commands().size()];
    const std::string request = BuildRequest(command, data[1], data[2], Fuzz::TextOf(data + 3, size - 3));
    if (request.size() > MAX_TEXT_BYTES) {
        return 0;  // never reaches a handler
    }
    std::string error;
    auto record = Server::ProtocolManager::Instance()->RequestFromJson(request, error);
    if (record == nullptr) {
        return 0;  // the reader refused it, with its reason
    }
    Module::ModuleRequestHandler* handler = Timeline()->GetHandler(command);
    if (handler == nullptr) {
        Fuzz::Fail("no handler of " + command);
    }
    Module::BaseModule::RunHandler(*handler, std::move(record));
    const auto responses = Session()->Take();
    if (responses.size() != 1) {
        Fuzz::Fail(command + " answered " + std::to_string(responses.size()) + " times");
    }
    if (responses.front()->command != command || responses.front()->requestId != 1) {
        Fuzz::Fail(command + " was answered as another request");
    }
    if (!Server::ProtocolManager::Instance()->ResponseToJson(*responses.front(), error).has_value()) {
        Fuzz::Fail("the answer of " + command + " was not written: " + error);
    }
    return 0;
}
