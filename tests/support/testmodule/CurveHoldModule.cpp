// A test-only module of the backend's test build that lets an end-to-end test keep a curve
// query holding its pooled connection:
//   "qlvtest/hold" {"releaseFile": path}  answers {"done": true}; the next curve query that
//       borrows a connection logs "A curve query holds its connection." and keeps it until the
//       file exists (at most a minute), then the hook is gone.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/inference/CurveRepo.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"
#include "tests/support/testmodule/ReleaseFile.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "qlvtest";
constexpr const char kHold[] = "qlvtest/hold";

class HoldRequest : public Protocol::Request {
public:
    HoldRequest() : Request(kHold) {}
    std::string releaseFile;
};

std::unique_ptr<Protocol::Request> ReadHoldRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<HoldRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kHold;
        return nullptr;
    }
    Protocol::Json::ReadText(Protocol::Json::ParamsOf(json), "releaseFile", request->releaseFile);
    return request;
}

class HoldHandler : public Module::ModuleRequestHandler {
public:
    HoldHandler()
    {
        command = kHold;
        moduleName = kModule;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const HoldRequest&>(*request);
        const std::filesystem::path releaseFile = typed.releaseFile;
        Module::QLV::CurveRepo::SetHoldHook([releaseFile](const std::string& /*operation*/) {
            Module::QLV::CurveRepo::SetHoldHook(nullptr);
            Server::ServerLog::Info("A curve query holds its connection.");
            WaitForReleaseFile(releaseFile);
            Server::ServerLog::Info("A curve query lets its connection go.");
        });
        auto response = std::make_unique<DoneResponse>(kHold);
        SetBaseResponse(typed, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister holdPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kHold, ReadHoldRequest, HoldHandler>>());

}  // namespace

}  // namespace Vorn::Test
