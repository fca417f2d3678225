// A test-only module of the backend's test build that lets end-to-end tests make an import
// step fail:
//   "importtest/sourceDepth" {"succeed": false}  answers {"done": true}; from then on the
//       depth step of operator bin parses fails (true restores the real step).

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/JsonFields.h"
#include "server/ModulePlugin.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "importtest";
constexpr const char kSourceDepth[] = "importtest/sourceDepth";

class DoubleRequest : public Protocol::Request {
public:
    explicit DoubleRequest(const std::string& command) : Request(command) {}
    bool succeed = false;
};

class DoneResponse : public Protocol::Response {
public:
    explicit DoneResponse(const std::string& command) : Response(command) {}
};

template <const char* Command>
std::unique_ptr<Protocol::Request> ReadDoubleRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<DoubleRequest>(Command);
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + Command;
        return nullptr;
    }
    const auto& params = Protocol::Json::ParamsOf(json);
    if (const auto* succeed = Protocol::Json::FindMember(params, "succeed"); succeed != nullptr && succeed->IsBool()) {
        request->succeed = succeed->GetBool();
    }
    return request;
}

std::optional<rapidjson::Document> WriteDoneResponse(const Protocol::Response& response)
{
    rapidjson::Document document;
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(response, document);
    rapidjson::Value body(rapidjson::kObjectType);
    body.AddMember("done", true, document.GetAllocator());
    document.AddMember("body", body, document.GetAllocator());
    return document;
}

class SourceDepthHandler : public Module::ModuleRequestHandler {
public:
    SourceDepthHandler() { command = kSourceDepth; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const DoubleRequest&>(*request);
        Module::Source::SourceFileParser::DepthStep step;
        if (!typed.succeed) {
            step = [](Module::Timeline::TextTraceDatabase&, const std::string&) { return false; };
        }
        Module::Source::SourceFileParser::Instance().SetDepthStep(std::move(step));
        auto response = std::make_unique<DoneResponse>(kSourceDepth);
        SetBaseResponse(typed, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

class DoublesModule : public Module::BaseModule {
public:
    DoublesModule() { moduleName = kModule; }
    void RegisterHandlers() override
    {
        requestHandlerMap.clear();
        AddHandler(std::make_unique<SourceDepthHandler>());
    }
};

class DoublesProtocol : public Protocol::ProtocolUtil {
public:
    void RegisterRequestParsers() override
    {
        AddRequestParser(kSourceDepth, ReadDoubleRequest<kSourceDepth>);
    }
    void RegisterResponseWriters() override
    {
        AddResponseWriter(kSourceDepth, WriteDoneResponse);
    }
    void RegisterEventWriters() override {}
};

class DoublesPlugin : public Server::ModulePlugin<DoublesModule, DoublesProtocol> {
public:
    DoublesPlugin() : ModulePlugin(kModule) {}
};

const Core::PluginRegister doublesPluginRegister(std::make_unique<DoublesPlugin>());

}  // namespace

}  // namespace Vorn::Test
