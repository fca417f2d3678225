// A test-only module of the backend's test build that fixes what the backend reads as the
// machine's free memory, so that a test of a memory-budgeted cache does not depend on what
// other programs use at the time:
//   "memorytest/setFreeMemory" {"bytes": n}  from then on the free memory reads n bytes
//       (n < 0: read from the system again), then answers {"done": true}.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "platform/Memory.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "memorytest";
constexpr const char kSetFreeMemory[] = "memorytest/setFreeMemory";

struct SetFreeMemoryRequest : Protocol::Request {
    SetFreeMemoryRequest() : Request(kSetFreeMemory) {}
    int64_t bytes = -1;
};

std::unique_ptr<Protocol::Request> ReadSetFreeMemoryRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<SetFreeMemoryRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kSetFreeMemory;
        return nullptr;
    }
    Protocol::Json::ReadInteger(Protocol::Json::ParamsOf(json), "bytes", request->bytes);
    return request;
}

class SetFreeMemoryHandler : public Module::ModuleRequestHandler {
public:
    SetFreeMemoryHandler()
    {
        command = kSetFreeMemory;
        moduleName = kModule;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const SetFreeMemoryRequest&>(*request);
        Platform::SetFreePhysicalMemoryOverride(typed.bytes < 0 ? std::nullopt
                                                                : std::optional<uint64_t>(typed.bytes));
        auto response = std::make_unique<DoneResponse>(kSetFreeMemory);
        SetBaseResponse(typed, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister setFreeMemoryPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kSetFreeMemory, ReadSetFreeMemoryRequest, SetFreeMemoryHandler>>());

}  // namespace

}  // namespace Vorn::Test
