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
    using Request::Request;
    int64_t bytes = -1;
};

void ReadSetFreeMemoryParams(const rapidjson::Value& params, SetFreeMemoryRequest& request)
{
    Protocol::Json::ReadInteger(params, "bytes", request.bytes);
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
        return AnswerDone(typed);
    }
};

const Core::PluginRegister setFreeMemoryPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kSetFreeMemory,
                                       ReadCommandRequest<SetFreeMemoryRequest, kSetFreeMemory, ReadSetFreeMemoryParams>,
                                       SetFreeMemoryHandler>>());

}  // namespace

}  // namespace Vorn::Test
