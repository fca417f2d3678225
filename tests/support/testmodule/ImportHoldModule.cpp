// A test-only module of the backend's test build that holds an import at a point no request
// can reach in time, so that a test sends its next request while the import is held there:
//   "holdtest/hold" {"step": "parse" | "announce", "file": text, "reachedFile": path,
//                    "releaseFile": path}
//       answers {"done": true}. The next time the step is reached for a database path that
//       holds `file`, the step is taken out, `reachedFile` is created and the road waits until
//       `releaseFile` exists (at most a minute).
//   "parse":    a profiler database's parse begins (after the reply, before the file is read);
//   "announce": a rank's "parse/success" is about to be sent (its lane tree built).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "common/StepSlot.h"
#include "framework/Plugin.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "protocol/JsonFields.h"
#include "tests/support/testmodule/HoldCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr char kModule[] = "holdtest";
constexpr char kHold[] = "holdtest/hold";

Module::StepSlot* SlotOf(const std::string& step)
{
    if (step == "parse") {
        return &Module::FullDb::FullDbParser::BeforeParse();
    }
    if (step == "announce") {
        return &Module::ProjectParserBase::BeforeAnnounce();
    }
    return nullptr;
}

struct StepHold {
    std::string step;
    std::string file;
    std::filesystem::path reachedFile;

    void Read(const rapidjson::Value& params)
    {
        Protocol::Json::ReadText(params, "step", step);
        Protocol::Json::ReadText(params, "file", file);
        ReadPathParam(params, "reachedFile", reachedFile);
    }
    std::string Arm(const std::filesystem::path& releaseFile) const
    {
        Module::StepSlot* slot = SlotOf(step);
        if (slot == nullptr) {
            return "unknown step: " + step;
        }
        slot->Set([slot, file = file, reached = reachedFile, releaseFile](const std::string& path) {
            if (path.find(file) == std::string::npos) {
                return;
            }
            slot->Set(nullptr);
            std::ofstream(reached).put('\n');
            HoldUntilReleased(releaseFile);
        });
        return {};
    }
};

const Core::PluginRegister holdPluginRegister(
    std::make_unique<HoldCommandPlugin<kModule, kHold, StepHold, HoldArmedOn::POOL>>());

}  // namespace

}  // namespace Vorn::Test
