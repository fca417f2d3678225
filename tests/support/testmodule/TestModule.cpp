#include "tests/support/testmodule/TestModule.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/Plugin.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "protocol/JsonFields.h"

namespace Vorn::Test {

namespace {

constexpr int64_t kMaxEvents = 100000;
constexpr int64_t kMaxWaitMs = 60000;

int64_t ReadNumber(const rapidjson::Value& params, const char* key, int64_t max)
{
    const auto it = params.FindMember(key);
    if (it == params.MemberEnd() || !it->value.IsInt64()) {
        return 0;
    }
    return std::clamp<int64_t>(it->value.GetInt64(), 0, max);
}

std::unique_ptr<Protocol::Request> ReadTestRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<TestRequest>(json.IsObject() && json.HasMember("command") &&
                                                         json["command"].IsString()
                                                     ? json["command"].GetString()
                                                     : "");
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = "Failed to set request base info, command is: " + request->command;
        return nullptr;
    }
    const rapidjson::Value& params = Protocol::Json::ParamsOf(json);
    Protocol::Json::WriteText(params, request->paramsJson);
    request->count = ReadNumber(params, "count", kMaxEvents);
    request->ms = ReadNumber(params, "ms", kMaxWaitMs);
    return request;
}

std::optional<rapidjson::Document> WriteWithBody(const Protocol::ProtocolMessage& message, const std::string& bodyJson,
                                                 bool isEvent)
{
    rapidjson::Document document;
    if (isEvent) {
        Protocol::ProtocolUtil::SetEventJsonBaseInfo(static_cast<const Protocol::Event&>(message), document);
    } else {
        Protocol::ProtocolUtil::SetResponseJsonBaseInfo(static_cast<const Protocol::Response&>(message), document);
    }
    rapidjson::Document body(&document.GetAllocator());
    body.Parse(bodyJson.c_str(), bodyJson.size());
    if (body.HasParseError()) {
        return std::nullopt;
    }
    rapidjson::Value copy(body, document.GetAllocator());
    document.AddMember("body", copy, document.GetAllocator());
    return document;
}

std::optional<rapidjson::Document> WriteTestResponse(const Protocol::Response& response)
{
    const auto* concrete = dynamic_cast<const TestResponse*>(&response);
    if (concrete == nullptr) {
        return std::nullopt;
    }
    return WriteWithBody(response, concrete->bodyJson, false);
}

std::optional<rapidjson::Document> WriteTestEvent(const Protocol::Event& event)
{
    const auto* concrete = dynamic_cast<const TestEvent*>(&event);
    if (concrete == nullptr) {
        return std::nullopt;
    }
    return WriteWithBody(event, "{\"index\":" + std::to_string(concrete->index) + "}", true);
}

void Answer(const TestRequest& request, const std::string& bodyJson)
{
    auto response = std::make_unique<TestResponse>(request.command);
    Module::ModuleRequestHandler::SetBaseResponse(request, *response);
    response->bodyJson = bodyJson;
    SendResponse(std::move(response), true);
}

class EchoHandler : public Module::ModuleRequestHandler {
public:
    EchoHandler() { command = TEST_CMD_ECHO; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto* test = dynamic_cast<const TestRequest*>(request.get());
        if (test == nullptr) {
            return false;
        }
        Answer(*test, test->paramsJson);
        return true;
    }
};

class EventsHandler : public Module::ModuleRequestHandler {
public:
    EventsHandler() { command = TEST_CMD_EVENTS; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto* test = dynamic_cast<const TestRequest*>(request.get());
        if (test == nullptr) {
            return false;
        }
        const int64_t count = test->count;
        Answer(*test, "{\"count\":" + std::to_string(count) + "}");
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

class SlowHandler : public Module::ModuleRequestHandler {
public:
    SlowHandler()
    {
        command = TEST_CMD_SLOW;
        isAsync = false;  // holds up the message thread on purpose
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto* test = dynamic_cast<const TestRequest*>(request.get());
        if (test == nullptr) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(test->ms));
        Answer(*test, "{\"ms\":" + std::to_string(test->ms) + "}");
        return true;
    }
};

}  // namespace

void TestModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<EchoHandler>());
    AddHandler(std::make_unique<EventsHandler>());
    AddHandler(std::make_unique<SlowHandler>());
}

void TestProtocol::RegisterRequestParsers()
{
    for (const char* command : {TEST_CMD_ECHO, TEST_CMD_EVENTS, TEST_CMD_SLOW}) {
        AddRequestParser(command, ReadTestRequest);
    }
}

void TestProtocol::RegisterResponseWriters()
{
    for (const char* command : {TEST_CMD_ECHO, TEST_CMD_EVENTS, TEST_CMD_SLOW}) {
        AddResponseWriter(command, WriteTestResponse);
    }
}

void TestProtocol::RegisterEventWriters()
{
    AddEventWriter(TEST_EVENT, WriteTestEvent);
}

namespace {

const Core::PluginRegister testPluginRegister(std::make_unique<TestPlugin>());

}  // namespace

}  // namespace Vorn::Test
