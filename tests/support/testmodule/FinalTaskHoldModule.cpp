// A test-only module of the backend's test build that keeps the pool of an import's final
// tasks busy, as the final task of an earlier import that is still waiting or still updating
// its heat maps does:
//   "finaltest/hold" {"releaseFile": path}  answers {"done": true} once a task that waits until
//       the file exists (at most a minute) is queued on that pool; the tasks queued after it
//       run when it ends.

#include <filesystem>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"
#include "tests/support/testmodule/ReleaseFile.h"

namespace Vorn::Test {

namespace {

constexpr char kModule[] = "finaltest";
constexpr char kHold[] = "finaltest/hold";

class FinalTaskHoldRequest : public Protocol::Request {
public:
    FinalTaskHoldRequest() : Request(kHold) {}
    std::string releaseFile;
};

std::unique_ptr<Protocol::Request> ReadFinalTaskHoldRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<FinalTaskHoldRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kHold;
        return nullptr;
    }
    Protocol::Json::ReadText(Protocol::Json::ParamsOf(json), "releaseFile", request->releaseFile);
    return request;
}

class FinalTaskHoldHandler : public Module::ModuleRequestHandler {
public:
    FinalTaskHoldHandler()
    {
        command = kHold;
        moduleName = kModule;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const FinalTaskHoldRequest&>(*request);
        const std::filesystem::path releaseFile = typed.releaseFile;
        Module::Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->AddTask(
            [releaseFile] { WaitForReleaseFile(releaseFile); }, TraceIdManager::GetTraceId());
        auto response = std::make_unique<DoneResponse>(kHold);
        SetBaseResponse(typed, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister finalTaskHoldPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kHold, ReadFinalTaskHoldRequest, FinalTaskHoldHandler>>());

}  // namespace

}  // namespace Vorn::Test
