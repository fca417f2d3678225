#pragma once
// The frame of a test-build module with one command whose answer is {"done": true}: the
// module, its protocol and its plugin. A module file then holds only its request, its reader
// and its handler:
//   const Core::PluginRegister reg(std::make_unique<DoneCommandPlugin<kModule, kCommand, Read, Handler>>());

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/ProtocolUtil.h"
#include "protocol/ProtocolMessage.h"
#include "framework/ModulePlugin.h"

namespace Vorn::Test {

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

template <const char* Command, auto Reader>
class DoneProtocol : public Protocol::ProtocolUtil {
public:
    void RegisterRequestParsers() override { AddRequestParser(Command, Reader); }
    void RegisterResponseWriters() override { AddResponseWriter(Command, WriteDoneResponse); }
    void RegisterEventWriters() override {}
};

template <const char* ModuleName, const char* Command, auto Reader, typename Handler>
class DoneCommandPlugin
    : public Server::ModulePlugin<SingleHandlerModule<ModuleName, Handler>, DoneProtocol<Command, Reader>> {
public:
    DoneCommandPlugin() : DoneCommandPlugin::ModulePlugin(ModuleName) {}
};

}  // namespace Vorn::Test
