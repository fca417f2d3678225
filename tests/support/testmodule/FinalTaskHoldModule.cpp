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

#include "framework/Plugin.h"
#include "framework/TraceIdManager.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "tests/support/testmodule/HoldCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr char kModule[] = "finaltest";
constexpr char kHold[] = "finaltest/hold";

struct FinalTaskHold {
    void Read(const rapidjson::Value& /*params*/) {}
    std::string Arm(const std::filesystem::path& releaseFile) const
    {
        Module::Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->AddTask(
            [releaseFile] { HoldUntilReleased(releaseFile); }, TraceIdManager::GetTraceId());
        return {};
    }
};

const Core::PluginRegister finalTaskHoldPluginRegister(
    std::make_unique<HoldCommandPlugin<kModule, kHold, FinalTaskHold>>());

}  // namespace

}  // namespace Vorn::Test
