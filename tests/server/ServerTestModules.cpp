/*
 * Supplies the plug-ins and test doubles used to drive the server's registries in-process. The
 * plug-ins register themselves during static initialization, and a global test environment then
 * loads them before the first test. A request text passes through a reader into a UnitRequest, a
 * handler records its text and sends a UnitResponse, and a writer turns that back into JSON.
 * UnitRecorder and UnitBlock are process-wide singletons through which a test on one thread
 * observes or holds up handlers on another, so their state carries over between tests.
 */
#include "tests/server/ServerTestModules.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "framework/BaseModule.h"
#include "framework/HttpHandler.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/ModulePlugin.h"

namespace ServerTest {

namespace {

using Vorn::Protocol::ProtocolUtil;

std::atomic<int> unitModulesCreated{0};

std::unique_ptr<Vorn::Protocol::Request> ReadUnitRequest(const rapidjson::Value& json, std::string& error)
{
    // The same reader is registered for several commands, so the object starts as UNIT_ECHO
    // whichever of them arrived.
    auto request = std::make_unique<UnitRequest>(UNIT_ECHO);
    if (!ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = "Failed to set request base info, command is: " + request->command;
        return nullptr;
    }
    const auto params = json.FindMember("params");
    // Absent or non-object params, or a text that is not a string, do not refuse the request; its
    // text just stays empty.
    if (params != json.MemberEnd() && params->value.IsObject()) {
        const auto text = params->value.FindMember("text");
        if (text != params->value.MemberEnd() && text->value.IsString()) {
            // Copying by length keeps any null characters inside the text.
            request->text.assign(text->value.GetString(), text->value.GetStringLength());
        }
    }
    return request;
}

// Shared by the response and event writers; the static type of the message picks the branch at
// compile time. The base-info call has to leave the document an object, because AddMember below
// requires one.
template <typename Message>
std::optional<rapidjson::Document> WriteText(const Message& message, const std::string& text)
{
    rapidjson::Document document;
    if constexpr (std::is_base_of_v<Vorn::Protocol::Event, Message>) {
        ProtocolUtil::SetEventJsonBaseInfo(message, document);
    } else {
        ProtocolUtil::SetResponseJsonBaseInfo(message, document);
    }
    rapidjson::Value body(rapidjson::kObjectType);
    // Passing the allocator makes RapidJSON copy the characters, so the document stays valid after
    // the message is destroyed.
    body.AddMember("text", rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                                            document.GetAllocator()),
                   document.GetAllocator());
    document.AddMember("body", body, document.GetAllocator());
    return document;
}

class UnitProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override
    {
        AddRequestParser(UNIT_ECHO, ReadUnitRequest);
        AddRequestParser(UNIT_ASYNC_ECHO, ReadUnitRequest);
        AddRequestParser(UNIT_BLOCK, ReadUnitRequest);
        // Refusal means filling in the error and returning null, the same convention
        // ReadUnitRequest follows on failure.
        AddRequestParser(UNIT_REFUSE, [](const rapidjson::Value&, std::string& error) {
            error = UNIT_REFUSAL_TEXT;
            return std::unique_ptr<Vorn::Protocol::Request>();
        });
        // The return type is spelled out because a lambda that only throws would otherwise be
        // deduced to return void.
        AddRequestParser(UNIT_THROW, [](const rapidjson::Value&, std::string&) -> std::unique_ptr<Vorn::Protocol::Request> {
            throw std::runtime_error("unit reader throws");
        });
    }
    void RegisterResponseWriters() override
    {
        // The refusing and throwing commands need no writer, since their readers never yield a
        // request to answer.
        for (const char* command : {UNIT_ECHO, UNIT_ASYNC_ECHO, UNIT_BLOCK}) {
            AddResponseWriter(command, [](const Vorn::Protocol::Response& response) -> std::optional<rapidjson::Document> {
                const auto* unit = dynamic_cast<const UnitResponse*>(&response);
                if (unit == nullptr) {
                    return std::nullopt;
                }
                // Holds the thread that is writing the response, so a test can act while a write
                // is in progress.
                if (unit->text == UNIT_HOLD_WRITER_TEXT) {
                    UnitBlock::Instance().Hold();
                }
                return WriteText(*unit, unit->text);
            });
        }
    }
    void RegisterEventWriters() override
    {
        AddEventWriter(UNIT_EVENT, [](const Vorn::Protocol::Event& event) -> std::optional<rapidjson::Document> {
            const auto* unit = dynamic_cast<const UnitEvent*>(&event);
            if (unit == nullptr) {
                return std::nullopt;
            }
            return WriteText(*unit, unit->text);
        });
    }
};

class UnitEchoHandler : public Vorn::Module::ModuleRequestHandler {
public:
    explicit UnitEchoHandler(const char* name = UNIT_ECHO, bool async = false)
    {
        command = name;
        isAsync = async;
    }
    bool HandleRequest(std::unique_ptr<Vorn::Protocol::Request>& request) override
    {
        const auto* unit = dynamic_cast<const UnitRequest*>(request.get());
        if (unit == nullptr) {
            return false;
        }
        // The hold comes before the recording, so a blocked request shows up in UnitRecorder only
        // after its release or the time limit.
        if (command == UNIT_BLOCK) {
            UnitBlock::Instance().Hold();
        }
        UnitRecorder::Instance().Add(unit->text);
        // The handler's own command goes into the response, which lets one class serve all three
        // commands.
        auto response = std::make_unique<UnitResponse>(command);
        SetBaseResponse(*unit, *response);
        response->text = unit->text;
        Vorn::SendResponse(std::move(response), true);
        return true;
    }
};

class UnitModule : public Vorn::Module::BaseModule {
public:
    UnitModule()
    {
        moduleName = UNIT_MODULE;
        ++unitModulesCreated;
    }
    void RegisterHandlers() override
    {
        // Emptying the map first makes a repeated registration start afresh.
        requestHandlerMap.clear();
        AddHandler(std::make_unique<UnitEchoHandler>());
        AddHandler(std::make_unique<UnitEchoHandler>(UNIT_ASYNC_ECHO, true));
        AddHandler(std::make_unique<UnitEchoHandler>(UNIT_BLOCK));
    }
};

class PingHandler : public Vorn::Core::HttpHandler {
public:
    bool Handle(std::string_view input, std::string& output) override
    {
        output = "pong:" + std::string(input);
        return true;
    }
};

class UpperHandler : public Vorn::Core::HttpHandler {
public:
    UpperHandler() { method = 1; }
    bool Handle(std::string_view input, std::string& output) override
    {
        output.assign(input);
        for (char& c : output) {
            // toupper is undefined for negative values other than EOF; where char is signed, the
            // byte 0xC3 would be passed as -61 without the inner cast.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return true;
    }
};

class UnitPlugin : public Vorn::Server::ModulePlugin<UnitModule, UnitProtocol> {
public:
    UnitPlugin() : ModulePlugin(UNIT_MODULE) {}
    std::map<std::string, std::shared_ptr<Vorn::Core::HttpHandler>> GetHttpHandlers() override
    {
        return {{"ping", std::make_shared<PingHandler>()}, {"upper", std::make_shared<UpperHandler>()}};
    }
};

class NoModuleProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override { AddRequestParser("unitnomodule/x", ReadUnitRequest); }
};

// Offers a reader but no module, for the case where a request can be parsed and nothing is there
// to handle it.
class NoModulePlugin : public Vorn::Core::BasePlugin {
public:
    NoModulePlugin() : BasePlugin(NO_MODULE) {}
    std::unique_ptr<ProtocolUtil> GetProtocolUtil() override { return std::make_unique<NoModuleProtocol>(); }
};

// Namespace-scope objects are constructed before main runs the tests, so both plug-ins are
// registered by the time LoadPlugins is called.
const Vorn::Core::PluginRegister unitPluginRegister(std::make_unique<UnitPlugin>());
const Vorn::Core::PluginRegister noModulePluginRegister(std::make_unique<NoModulePlugin>());

// The registries are built from the loaded plug-ins on first use: load them before any test.
class LoadPluginsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Vorn::Core::PluginsManager::Instance()->LoadPlugins(); }
};

// GoogleTest takes ownership of the environment and deletes it, so it must be allocated with new
// and not freed here.
const ::testing::Environment* const loadPluginsEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoadPluginsEnvironment);

}  // namespace

UnitRecorder& UnitRecorder::Instance()
{
    static UnitRecorder recorder;
    return recorder;
}

void UnitRecorder::Add(const std::string& text)
{
    {
        // The lock ends before the notification, so a woken waiter does not run straight into a
        // held mutex.
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    }
    changed.notify_all();
}

std::vector<std::string> UnitRecorder::Texts()
{
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
}

bool UnitRecorder::WaitForCount(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns at once if enough texts are already there, and false if the timeout passes first.
    // Texts from earlier tests count until Clear is called.
    return changed.wait_for(lock, timeout, [this, count]() { return texts.size() >= count; });
}

void UnitRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    texts.clear();
}

UnitBlock& UnitBlock::Instance()
{
    static UnitBlock block;
    return block;
}

// Remembers the release count on entry and leaves when it changes. If it is 4 on entry, Release
// makes it 5 and frees this holder, while a handler arriving later remembers 5 and waits for the
// next release. A plain flag would have to be reset and could let late arrivals through.
void UnitBlock::Hold()
{
    std::unique_lock<std::mutex> lock(mutex);
    ++holders;
    // Wakes WaitForHolders, which shares this condition variable with the holders.
    changed.notify_all();
    const uint64_t round = releases;
    changed.wait_for(lock, std::chrono::minutes(1), [this, round]() { return releases != round; });
    // The count drops only once the woken thread has the mutex again, so it can stay up briefly
    // after Release.
    --holders;
}

bool UnitBlock::WaitForHolders(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this, count]() { return holders >= count; });
}

// Frees only those already holding. A release with no holder is not saved up for a later Hold, so
// a test should see WaitForHolders succeed first.
void UnitBlock::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++releases;
    changed.notify_all();
}

int UnitModulesCreated()
{
    return unitModulesCreated.load();
}

std::string UnitRequestJson(int id, const std::string& text, const std::string& command)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("id", id, allocator);
    document.AddMember("type", "request", allocator);
    // StringRef stores just a pointer, which is fine for a constant with static lifetime; the
    // command and text are copied instead.
    document.AddMember("moduleName", rapidjson::StringRef(UNIT_MODULE), allocator);
    document.AddMember("command", rapidjson::Value(command.c_str(), allocator), allocator);
    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("text", rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                     allocator);
    document.AddMember("params", params, allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

void FakeSession::SendResponse(std::unique_ptr<Vorn::Protocol::Response>& response)
{
    // Notes only the command and leaves the response with the caller; a null response is ignored.
    if (response != nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(response->command);
    }
}

std::vector<std::string> FakeSession::Commands()
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
}

}  // namespace ServerTest
