/*
 * Serves the "test/..." requests end to end: parses them, runs their handlers and writes their
 * answers and events as JSON. One parser turns each command into a TestRequest; the handler picked
 * by the command string builds a response that carries its body as JSON text, or as raw text for
 * the bulk commands, and a writer registered for the same command wraps that body in the message
 * envelope. Handlers share state only through two HoldGate objects, in which held requests wait
 * for a release request. Handlers, parsers and writers are registered separately, so a command
 * needs an entry in each.
 */
#include "tests/support/testmodule/TestModule.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/JsonUtil.h"
#include "database/DataBaseManager.h"
#include "framework/Plugin.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "protocol/JsonFields.h"

namespace Vorn::Test {

namespace {

// Ceilings for numbers taken from a request. ReadNumber clamps to them and does not reject: a "ms"
// of 70000 runs as 60000.
constexpr int64_t kMaxEvents = 100000;
constexpr int64_t kMaxWaitMs = 60000;
constexpr int64_t kMaxBulkBytes = 256 * 1024 * 1024;
constexpr int64_t kMaxBulkPieces = 64;

// Yields 0 when the key is missing or its value is not an integer (2.5 or "7" count as missing),
// otherwise the value clamped to 0..max. With max 64, 100 gives 64 and -5 gives 0.
int64_t ReadNumber(const rapidjson::Value& params, const char* key, int64_t max)
{
    const auto it = params.FindMember(key);
    if (it == params.MemberEnd() || !it->value.IsInt64()) {
        return 0;
    }
    return std::clamp<int64_t>(it->value.GetInt64(), 0, max);
}

// Where "test/hold" requests wait for "test/release".
class HoldGate {
public:
    // A function-local static is built once, on first use, even with several threads, and lives
    // until the process exits, so handlers can keep a plain reference to it.
    static HoldGate& Instance()
    {
        static HoldGate gate;
        return gate;
    }
    // The gate of the requests that hold the request lane.
    static HoldGate& LaneInstance()
    {
        static HoldGate gate;
        return gate;
    }

    // Waits until released; false when the minute passed first.
    bool Wait(int32_t requestId)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counting the request and reading the round happen under one lock, so a release comes
        // either wholly before this request or wholly after it.
        ++holding;
        // Logged with the mutex still held: a release sent on seeing this line cannot enter
        // ReleaseAll until wait_for gives the mutex up, so it finds this request counted and
        // waiting.
        Server::ServerLog::Info("Test request held, requestId: ", requestId);
        const uint64_t round = releases;
        // Waiting for the round to change, not for a flag, needs no reset and ignores spurious
        // wakeups. A request that enters at round 3 leaves when ReleaseAll makes it 4; one that
        // enters afterwards reads 4 and waits for the next release.
        const bool released = changed.wait_for(lock, kHoldLimit, [this, round]() { return releases != round; });
        return released;
    }

    // The held request has sent everything it sends.
    void Done()
    {
        // Must be called once for each Wait, also after one that timed out, or holding never
        // returns to 0 and ReleaseAll waits out its full limit.
        std::lock_guard<std::mutex> lock(mutex);
        --holding;
        // Waiting requests and ReleaseAll sleep on the same condition variable, so notify_one
        // could wake the wrong one.
        changed.notify_all();
    }

    // Releases every waiting request and waits until they are done; their number.
    int ReleaseAll()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Taken before the wait below, which brings holding down to 0. With nothing held the
        // number is 0 and that wait ends at once.
        const int released = holding;
        ++releases;
        changed.notify_all();
        // Gives up the mutex while waiting, which lets the held requests wake and call Done. The
        // number is returned even if the limit passes first.
        changed.wait_for(lock, kHoldLimit, [this]() { return holding == 0; });
        return released;
    }

private:
    static constexpr std::chrono::minutes kHoldLimit{1};
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    uint64_t releases = 0;
};

// Shared by all commands: each field is read whatever the command is, and a field that the request
// does not carry gets its fallback. Returns null with error set when the base info cannot be read.
std::unique_ptr<Protocol::Request> ReadTestRequest(const rapidjson::Value& json, std::string& error)
{
    // The type checks come before GetString, which requires a string value; anything else gives an
    // empty command.
    auto request = std::make_unique<TestRequest>(json.IsObject() && json.HasMember("command") &&
                                                         json["command"].IsString()
                                                     ? json["command"].GetString()
                                                     : "");
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = "Failed to set request base info, command is: " + request->command;
        return nullptr;
    }
    const rapidjson::Value& params = Protocol::Json::ParamsOf(json);
    // Kept as text so that the request holds no reference into json; handlers that need named
    // fields parse it again through ParamsOf.
    Protocol::Json::WriteText(params, request->paramsJson);
    request->count = ReadNumber(params, "count", kMaxEvents);
    request->ms = ReadNumber(params, "ms", kMaxWaitMs);
    request->bytes = ReadNumber(params, "bytes", kMaxBulkBytes);
    // ReadNumber gives 0 for a missing or negative value, but WriteTextPieces divides by this
    // number, so it is raised to at least 1.
    request->pieces = std::max<int64_t>(1, ReadNumber(params, "pieces", kMaxBulkPieces));
    const auto event = params.FindMember("event");
    request->event = event != params.MemberEnd() && event->value.IsTrue();
    return request;
}

// Builds the envelope, then adds bodyJson, parsed, as "body". Gives nullopt when bodyJson is not
// valid JSON. isEvent must match the real type of message, because the casts below are unchecked.
std::optional<rapidjson::Document> WriteWithBody(const Protocol::ProtocolMessage& message, const std::string& bodyJson,
                                                 bool isEvent)
{
    rapidjson::Document document;
    if (isEvent) {
        Protocol::ProtocolUtil::SetEventJsonBaseInfo(static_cast<const Protocol::Event&>(message), document);
    } else {
        Protocol::ProtocolUtil::SetResponseJsonBaseInfo(static_cast<const Protocol::Response&>(message), document);
    }
    std::string error;
    const std::optional<rapidjson::Document> body = JsonUtil::TryParse(bodyJson, error);
    if (!body.has_value()) {
        return std::nullopt;
    }
    rapidjson::Value copy;
    // The parsed body owns its memory and dies with this function, so it is copied into the
    // allocator of the document that is returned.
    JsonUtil::CopyValue(*body, copy, document.GetAllocator());
    document.AddMember("body", copy, document.GetAllocator());
    return document;
}

// Relies on the handlers answering with a TestResponse; another response type gives nullopt.
std::optional<rapidjson::Document> WriteTestResponse(const Protocol::Response& response)
{
    const auto* concrete = dynamic_cast<const TestResponse*>(&response);
    if (concrete == nullptr) {
        return std::nullopt;
    }
    return WriteWithBody(response, concrete->bodyJson, false);
}

}  // namespace

// Streams the text straight into out, so a body of many megabytes is never built as a JSON
// document first.
bool BulkResponse::WriteText(std::string& out) const
{
    return Protocol::WriteWithBody(*this, out, [&](Protocol::JsonStream& stream) {
        stream.ReserveRoom(text.size() + 512);  // the answer's room taken once, as a large answer's is
        stream.Member("text", text);
    });
}

// The pieces joined in order equal the output of WriteText. When that fails, out is left as it
// was.
bool BulkResponse::WriteTextPieces(std::vector<std::string>& out) const
{
    std::string whole;
    if (!WriteText(whole)) {
        return false;
    }
    out.clear();
    // The single piece is moved, which spares a second copy of a large answer.
    if (pieces == 1) {
        out.push_back(std::move(whole));
        return true;
    }
    // Every byte is ASCII: any cut keeps whole characters.
    const size_t count = static_cast<size_t>(pieces);
    // Rounds down, and the last piece takes the remainder: 103 bytes in 4 pieces give size 25,
    // starts at 0, 25, 50 and 75, and a last piece of 28 bytes.
    const size_t size = whole.size() / count;
    for (size_t piece = 0; piece < count; ++piece) {
        const size_t first = piece * size;
        out.push_back(whole.substr(first, piece + 1 == count ? std::string::npos : size));
    }
    return true;
}

namespace {

// The document form of the same answer that BulkResponse::WriteText streams.
std::optional<rapidjson::Document> WriteBulkResponse(const Protocol::Response& response)
{
    const auto* bulk = dynamic_cast<const BulkResponse*>(&response);
    if (bulk == nullptr) {
        return std::nullopt;
    }
    rapidjson::Document document;
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(response, document);
    rapidjson::Value body(rapidjson::kObjectType);
    // StringRef borrows the characters without copying them, so the document may be used only
    // while the response is alive.
    body.AddMember("text", rapidjson::StringRef(bulk->text.data(), bulk->text.size()), document.GetAllocator());
    document.AddMember("body", body, document.GetAllocator());
    return document;
}

std::optional<rapidjson::Document> WriteTestEvent(const Protocol::Event& event)
{
    const auto* concrete = dynamic_cast<const TestEvent*>(&event);
    if (concrete == nullptr) {
        return std::nullopt;
    }
    // The body holds nothing but a number, so it can be joined as text without escaping.
    return WriteWithBody(event, "{\"index\":" + std::to_string(concrete->index) + "}", true);
}

// bodyJson must be valid JSON: it is parsed only when the response is written, and a bad body
// makes WriteWithBody yield no document.
void Answer(const TestRequest& request, const std::string& bodyJson)
{
    auto response = std::make_unique<TestResponse>(request.command);
    Module::ModuleRequestHandler::SetBaseResponse(request, *response);
    response->bodyJson = bodyJson;
    SendResponse(std::move(response), true);
}

// A handler of this module's requests, all of them TestRequests.
class TestRequestHandler : public Module::ModuleRequestHandler {
public:
    // Does the downcast once for all handlers. It is final, so derived classes implement Handle; a
    // request of another type returns false and gets no answer from here.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) final
    {
        const auto* test = dynamic_cast<const TestRequest*>(request.get());
        return test != nullptr && Handle(*test);
    }

protected:
    virtual bool Handle(const TestRequest& test) = 0;
};

class EchoHandler : public TestRequestHandler {
public:
    EchoHandler() { command = TEST_CMD_ECHO; }
    bool Handle(const TestRequest& test) override
    {
        Answer(test, test.paramsJson);
        return true;
    }
};

class EventsHandler : public TestRequestHandler {
public:
    EventsHandler() { command = TEST_CMD_EVENTS; }
    bool Handle(const TestRequest& test) override
    {
        const int64_t count = test.count;
        // Sent before the task is queued, so the answer is handed over ahead of the first event.
        Answer(test, "{\"count\":" + std::to_string(count) + "}");
        // The task may run after the request is gone, so it captures the count by value. A single
        // task sends all events, which keeps the indexes in order from 0 to count - 1. The trace
        // id is an argument, so it is read on this thread and not on the pool's.
        ThreadPool::Instance()->AddTask(
            [count]() {
                for (int64_t i = 0; i < count; ++i) {
                    auto event = std::make_unique<TestEvent>();
                    event->index = i;
                    event->result = true;
                    SendEvent(std::move(event));
                }
            },
            TraceIdManager::GetTraceId());
        return true;
    }
};

// Serves both bulk commands; name and async are all that differ between them.
class BulkHandler : public TestRequestHandler {
public:
    BulkHandler(const char* name, bool async)
    {
        command = name;
        isAsync = async;
    }
    bool Handle(const TestRequest& test) override
    {
        auto response = std::make_unique<BulkResponse>(test.command);
        Module::ModuleRequestHandler::SetBaseResponse(test, *response);
        response->text.assign(static_cast<size_t>(test.bytes), 'b');
        response->pieces = test.pieces;
        SendResponse(std::move(response), true);
        return true;
    }
};

class SlowHandler : public TestRequestHandler {
public:
    SlowHandler()
    {
        command = TEST_CMD_SLOW;
        isAsync = false;  // holds up the request lane on purpose
    }
    bool Handle(const TestRequest& test) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(test.ms));
        Answer(test, "{\"ms\":" + std::to_string(test.ms) + "}");
        return true;
    }
};

// Pairs with a ReleaseHandler that is given the same gate. A hold that times out still sends its
// event and its answer, with "held" false.
class HoldHandler : public TestRequestHandler {
public:
    HoldHandler(const char* name, HoldGate& holdGate, bool async) : gate(holdGate)
    {
        command = name;
        isAsync = async;
    }
    bool Handle(const TestRequest& test) override
    {
        const bool released = gate.Wait(test.id);
        if (test.event) {
            auto event = std::make_unique<TestEvent>();
            event->result = true;
            SendEvent(std::move(event));
        }
        Answer(test, released ? "{\"held\":true}" : "{\"held\":false}");
        // Comes after the event and the answer because ReleaseAll returns once holding is 0;
        // called earlier, the release could be answered before the held request.
        gate.Done();
        return true;
    }

private:
    HoldGate& gate;
};

class ReleaseHandler : public TestRequestHandler {
public:
    ReleaseHandler(const char* name, HoldGate& holdGate, bool async) : gate(holdGate)
    {
        command = name;
        isAsync = async;
    }
    bool Handle(const TestRequest& test) override
    {
        // Blocks this handler's thread until the held requests have called Done, so its own answer
        // follows theirs.
        const int released = gate.ReleaseAll();
        Answer(test, "{\"released\":" + std::to_string(released) + "}");
        return true;
    }

private:
    HoldGate& gate;
};

// The request's "params" read again as JSON (an object without members when it is none).
rapidjson::Document ParamsOf(const TestRequest& request)
{
    std::string error;
    auto params = JsonUtil::TryParse(request.paramsJson, error);
    rapidjson::Document document;
    if (params.has_value() && params->IsObject()) {
        return std::move(*params);
    }
    document.SetObject();
    return document;
}

// Quotes and escapes text for use inside a hand-built body: the path C:\a becomes "C:\\a", quotes
// included. StringRef borrows text, which outlives the call.
std::string JsonText(const std::string& text)
{
    std::string quoted;
    Protocol::Json::WriteText(rapidjson::Value(rapidjson::StringRef(text.data(), text.size())), quoted);
    return quoted;
}

class RegisterClusterHandler : public TestRequestHandler {
public:
    RegisterClusterHandler() { command = TEST_CMD_REGISTER_CLUSTER; }
    bool Handle(const TestRequest& test) override
    {
        const rapidjson::Document params = ParamsOf(test);
        const std::string clusterPath = Protocol::Json::TextOrEmpty(params, "clusterPath");
        const std::string dbPath = Protocol::Json::TextOrEmpty(params, "dbPath");
        int32_t dataType = 0;
        Protocol::Json::ReadInteger(params, "dataType", dataType);
        // Checked before the cast, so only 0 or 1 is ever turned into a DataType. An empty path is
        // refused as well.
        const bool valid = !clusterPath.empty() && !dbPath.empty() && (dataType == 0 || dataType == 1);
        if (valid) {
            Module::Timeline::DataBaseManager::Instance().CreateClusterConnectionPool(
                clusterPath, dbPath, static_cast<Module::Timeline::DataType>(dataType));
        }
        // Refused input is answered too, with "registered" false, and the handler then also
        // returns false.
        Answer(test, valid ? "{\"registered\":true}" : "{\"registered\":false}");
        return valid;
    }
};

class SetClusterBaselineHandler : public TestRequestHandler {
public:
    SetClusterBaselineHandler() { command = TEST_CMD_SET_CLUSTER_BASELINE; }
    bool Handle(const TestRequest& test) override
    {
        // The temporary document from ParamsOf lives until the end of this statement, by which
        // time the text has been copied into clusterPath.
        const std::string clusterPath = Protocol::Json::TextOrEmpty(ParamsOf(test), "clusterPath");
        Module::Global::BaselineContext::Instance().SetBaselineText(clusterPath);
        Answer(test, "{\"baseline\":" + JsonText(clusterPath) + "}");
        return true;
    }
};

}  // namespace

void TestModule::RegisterHandlers()
{
    // Starting from an empty map lets a repeated call rebuild the handlers from scratch.
    requestHandlerMap.clear();
    AddHandler(std::make_unique<EchoHandler>());
    AddHandler(std::make_unique<EventsHandler>());
    AddHandler(std::make_unique<SlowHandler>());
    // Each hold and its release share a gate but have opposite async values. A synchronous release
    // for the lane hold would queue behind the very request it has to free.
    AddHandler(std::make_unique<HoldHandler>(TEST_CMD_HOLD, HoldGate::Instance(), true));
    AddHandler(std::make_unique<ReleaseHandler>(TEST_CMD_RELEASE, HoldGate::Instance(), false));
    AddHandler(std::make_unique<HoldHandler>(TEST_CMD_HOLD_LANE, HoldGate::LaneInstance(), false));
    AddHandler(std::make_unique<ReleaseHandler>(TEST_CMD_RELEASE_LANE, HoldGate::LaneInstance(), true));
    AddHandler(std::make_unique<RegisterClusterHandler>());
    AddHandler(std::make_unique<SetClusterBaselineHandler>());
    AddHandler(std::make_unique<BulkHandler>(TEST_CMD_BULK, true));
    AddHandler(std::make_unique<BulkHandler>(TEST_CMD_BULK_LANE, false));
}

namespace {

// The commands answered with a TestResponse. The bulk commands are registered apart because their
// BulkResponse needs another writer; listed here, they would get WriteTestResponse, which yields
// nullopt for them.
const char* const kCommands[] = {TEST_CMD_ECHO,      TEST_CMD_EVENTS,           TEST_CMD_SLOW,
                                 TEST_CMD_HOLD,      TEST_CMD_RELEASE,          TEST_CMD_REGISTER_CLUSTER,
                                 TEST_CMD_SET_CLUSTER_BASELINE, TEST_CMD_HOLD_LANE, TEST_CMD_RELEASE_LANE};

}  // namespace

void TestProtocol::RegisterRequestParsers()
{
    for (const char* command : kCommands) {
        AddRequestParser(command, ReadTestRequest);
    }
    AddRequestParser(TEST_CMD_BULK, ReadTestRequest);
    AddRequestParser(TEST_CMD_BULK_LANE, ReadTestRequest);
}

void TestProtocol::RegisterResponseWriters()
{
    for (const char* command : kCommands) {
        AddResponseWriter(command, WriteTestResponse);
    }
    AddResponseWriter(TEST_CMD_BULK, WriteBulkResponse);
    AddResponseWriter(TEST_CMD_BULK_LANE, WriteBulkResponse);
}

void TestProtocol::RegisterEventWriters()
{
    AddEventWriter(TEST_EVENT, WriteTestEvent);
}

namespace {

// Registration happens as a side effect of building this object during static initialization; no
// code has to call it by name.
const Core::PluginRegister testPluginRegister(std::make_unique<TestPlugin>());

}  // namespace

}  // namespace Vorn::Test
