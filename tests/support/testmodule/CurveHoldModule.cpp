// A test-only module of the backend's test build that lets an end-to-end test keep a curve
// query holding its pooled connection:
//   "qlvtest/hold" {"releaseFile": path}  answers {"done": true}; the next curve query that
//       borrows a connection logs "A curve query holds its connection." and keeps it until the
//       file exists (at most a minute), then the hook is gone.

#include <filesystem>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/Plugin.h"
#include "modules/inference/CurveRepo.h"
#include "tests/support/testmodule/HoldCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "qlvtest";
constexpr const char kHold[] = "qlvtest/hold";

struct CurveHold {
    void Read(const rapidjson::Value& /*params*/) {}
    std::string Arm(const std::filesystem::path& releaseFile) const
    {
        Module::QLV::CurveRepo::SetHoldHook([releaseFile](const std::string& /*operation*/) {
            Module::QLV::CurveRepo::SetHoldHook(nullptr);
            HoldUntilReleased(releaseFile, "A curve query holds its connection.",
                              "A curve query lets its connection go.");
        });
        return {};
    }
};

const Core::PluginRegister holdPluginRegister(std::make_unique<HoldCommandPlugin<kModule, kHold, CurveHold>>());

}  // namespace

}  // namespace Vorn::Test
