#pragma once
// The frame of a test-build module with one command: the module, its protocol and its plugin,
// the reading of its request's base fields and, for a command whose answer is {"done": true},
// that answer. A module file then holds only its request, what it reads of the params and its
// handler:
//   const Core::PluginRegister reg(std::make_unique<DoneCommandPlugin<kModule, kCommand, Read, Handler>>());
//   const Core::PluginRegister reg(std::make_unique<SingleCommandPlugin<kModule, kCommand, Read, Write, Handler>>());

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "protocol/JsonFields.h"
#include "protocol/ProtocolMessage.h"
#include "framework/ModulePlugin.h"

namespace Vorn::Test {

// Reads a request of `Command` as a RequestT (made from the command's name): its base fields,
// then ReadParams(params, request) where the command takes params.
template <typename RequestT, const char* Command, auto ReadParams = nullptr>
std::unique_ptr<Protocol::Request> ReadCommandRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<RequestT>(Command);
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + Command;
        return nullptr;
    }
    if constexpr (!std::is_same_v<decltype(ReadParams), std::nullptr_t>) {
        ReadParams(Protocol::Json::ParamsOf(json), *request);
    }
    return request;
}

class DoneResponse : public Protocol::Response {
public:
    explicit DoneResponse(const std::string& command) : Response(command) {}
};

inline std::optional<rapidjson::Document> WriteDoneResponse(const Protocol::Response& response)
{
    rapidjson::Document document;
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(response, document);
    rapidjson::Value body(rapidjson::kObjectType);
    body.AddMember("done", true, document.GetAllocator());
    document.AddMember("body", body, document.GetAllocator());
    return document;
}

// Answers the request {"done": true}.
inline bool AnswerDone(const Protocol::Request& request)
{
    auto response = std::make_unique<DoneResponse>(request.command);
    Module::ModuleRequestHandler::SetBaseResponse(request, *response);
    SendResponse(std::move(response), true);
    return true;
}

// Answers the request with a failure of `code` and `message`.
inline bool AnswerFailed(const Protocol::Request& request, const std::string& message, int code)
{
    auto response = std::make_unique<DoneResponse>(request.command);
    Module::ModuleRequestHandler::SetBaseResponse(request, *response);
    SendResponse(std::move(response), false, message, code);
    return false;
}

template <const char* ModuleName, typename Handler>
class SingleHandlerModule : public Module::BaseModule {
public:
    SingleHandlerModule() { moduleName = ModuleName; }
    void RegisterHandlers() override
    {
        requestHandlerMap.clear();
        AddHandler(std::make_unique<Handler>());
    }
};

template <const char* Command, auto Reader, auto Writer>
class SingleCommandProtocol : public Protocol::ProtocolUtil {
public:
    void RegisterRequestParsers() override { AddRequestParser(Command, Reader); }
    void RegisterResponseWriters() override { AddResponseWriter(Command, Writer); }
    void RegisterEventWriters() override {}
};

template <const char* ModuleName, const char* Command, auto Reader, auto Writer, typename Handler>
class SingleCommandPlugin : public Server::ModulePlugin<SingleHandlerModule<ModuleName, Handler>,
                                                         SingleCommandProtocol<Command, Reader, Writer>> {
public:
    SingleCommandPlugin() : SingleCommandPlugin::ModulePlugin(ModuleName) {}
};

template <const char* ModuleName, const char* Command, auto Reader, typename Handler>
using DoneCommandPlugin = SingleCommandPlugin<ModuleName, Command, Reader, WriteDoneResponse, Handler>;

}  // namespace Vorn::Test
