// The timeline's query commands with hostile parameters, read and handled as the backend
// handles them, against a small imported-trace database: one name-like parameter (or the meta
// type) holds the input's text, as is, 16 times or repeated past every length limit of the
// readers, the others its first bytes; the meta type is a known name or the text; one of the lists (lanes,
// metadata, processes, filters) holds from none to 5 000 entries (1 000 lanes), the others at
// most two.
// Every request the reader takes gets exactly one answer, of its command, which the writers
// write. One large parameter at a time keeps requests small: built and read whole for every
// input, requests of up to 16 MiB held the target at a few inputs a second.
//   input bytes: [command][shape][list size (low 5 bits), which list][which key][text...]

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
#include "modules/timeline/tracedb/TraceDatabases.h"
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
        std::dynamic_pointer_cast<Module::Timeline::TextTraceDatabase>(Module::Timeline::GetTraceDatabase(Module::FileId("0")));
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

// Past the readers' longest limit (a path: 4,351 bytes).
constexpr size_t LONG_TEXT_BYTES = 8192;

// The text as is (shape 0 or 3), 16 times, or repeated to LONG_TEXT_BYTES.
std::string Shaped(const std::string& text, unsigned shape)
{
    std::string shaped = text.empty() ? std::string("a") : text;
    const size_t target = shape == 1 ? shaped.size() * 16 : (shape == 2 ? LONG_TEXT_BYTES : shaped.size());
    while (shaped.size() < target) {
        shaped += shaped;
    }
    return shaped.substr(0, target);
}

// Lists other than the one picked hold at most this many entries, parameters other than the
// one picked at most this many bytes of the text.
constexpr size_t SMALL_LIST = 2;
constexpr size_t SHORT_TEXT_BYTES = 32;
// Each metadata entry is a lane the handler reads: 20 000 of them took 0.15 s an input.
constexpr size_t MAX_LANES = 1000;

std::string BuildRequest(const std::string& command, uint8_t shape, uint8_t listByte, uint8_t keyByte,
                         const std::string& text)
{
    // The long lists are rare: one of them costs more than a hundred short requests.
    static const size_t LIST_SIZES[] = {0, 1, 2, 3, 10, 100, 1000, 0, 1, 2, 10, 0, 1, 2, 5, 5000,
                                        0, 1, 2, 3, 10, 100, 0,    0, 1, 2, 10, 0, 1, 2, 5, 20};
    const size_t listSize = LIST_SIZES[listByte & 31];
    constexpr size_t textKeys = std::size(TEXT_KEYS);
    constexpr size_t lists = std::size(LIST_KEYS) + 3;  // and metadata, processes, filters
    const size_t longKey = keyByte % (textKeys + 1);   // textKeys: the meta type
    const size_t longList = (listByte >> 5) % lists;
    const auto sizeOf = [&](size_t list) { return list == longList ? listSize : std::min(listSize, SMALL_LIST); };
    const std::string shortValue = Shaped(text.substr(0, SHORT_TEXT_BYTES), 0);
    const std::string longValue = Shaped(text, shape & 3);
    const auto& names = Protocol::MetaTypeNames;
    auto known = names.begin();
    std::advance(known, static_cast<long>((shape >> 2) % names.size()));
    const bool textMeta = (shape & 0x20) != 0;
    const std::string metaType = textMeta ? (longKey == textKeys ? longValue : shortValue) : known->second;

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
    for (size_t k = 0; k < textKeys; ++k) {
        const std::string key = TEXT_KEYS[k];
        writer.Key(key.c_str());
        Text(writer, (shape & 0x80) != 0 && key == "rankId" ? std::string("0") : (k == longKey ? longValue : shortValue));
    }
    writer.Key("metaType");
    Text(writer, metaType);
    for (const char* key : {"startTime", "endTime", "current", "pageSize", "currentPage", "timestamp"}) {
        writer.Key(key);
        writer.Uint64(key[0] == 'e' ? 1000000 : static_cast<uint64_t>(listByte));
    }
    const std::string entry = shortValue.substr(0, 16);
    for (size_t l = 0; l < std::size(LIST_KEYS); ++l) {
        writer.Key(LIST_KEYS[l]);
        writer.StartArray();
        for (size_t i = 0; i < sizeOf(l); ++i) {
            Text(writer, entry + std::to_string(i));
        }
        writer.EndArray();
    }
    writer.Key("metadataList");
    writer.StartArray();
    for (size_t i = 0; i < std::min(sizeOf(std::size(LIST_KEYS)), MAX_LANES); ++i) {
        writer.StartObject();
        writer.Key("pid");
        writer.String("1");
        writer.Key("tid");
        Text(writer, i == 0 ? std::string("2") : entry + std::to_string(i));
        writer.Key("metaType");
        // A long meta type in the first entries only: enough to reach the readers' limits.
        Text(writer, i < 16 ? metaType : known->second);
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
    for (size_t i = 0; i < sizeOf(std::size(LIST_KEYS) + 1); ++i) {
        Text(writer, entry + std::to_string(i));
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();
    writer.Key("filterCondition");
    writer.StartArray();
    for (size_t i = 0; i < std::min<size_t>(sizeOf(std::size(LIST_KEYS) + 2), 1000); ++i) {
        Text(writer, R"({"columnName":")" + entry + R"(","value":"x"})");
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
    if (size < 4) {
        return 0;
    }
    const std::string& command = Commands()[data[0] % Commands().size()];
    const std::string request = BuildRequest(command, data[1], data[2], data[3], Fuzz::TextOf(data + 4, size - 4));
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
