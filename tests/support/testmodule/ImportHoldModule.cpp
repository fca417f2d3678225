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
#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"
#include "tests/support/testmodule/ReleaseFile.h"

namespace Vorn::Test {

namespace {

constexpr char kModule[] = "holdtest";
constexpr char kHold[] = "holdtest/hold";

class HoldRequest : public Protocol::Request {
public:
    HoldRequest() : Request(kHold) {}
    std::string step;
    std::string file;
    std::string reachedFile;
    std::string releaseFile;
};

std::unique_ptr<Protocol::Request> ReadHoldRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<HoldRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kHold;
        return nullptr;
    }
    const auto& params = Protocol::Json::ParamsOf(json);
    Protocol::Json::ReadText(params, "step", request->step);
    Protocol::Json::ReadText(params, "file", request->file);
    Protocol::Json::ReadText(params, "reachedFile", request->reachedFile);
    Protocol::Json::ReadText(params, "releaseFile", request->releaseFile);
    return request;
}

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

class HoldHandler : public Module::ModuleRequestHandler {
public:
    HoldHandler()
    {
        command = kHold;
        moduleName = kModule;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const HoldRequest&>(*request);
        Module::StepSlot* slot = SlotOf(typed.step);
        auto response = std::make_unique<DoneResponse>(kHold);
        SetBaseResponse(typed, *response);
        if (slot == nullptr) {
            SendResponse(std::move(response), false, "unknown step: " + typed.step, 1101);
            return false;
        }
        const std::string file = typed.file;
        const std::filesystem::path reached = typed.reachedFile;
        const std::filesystem::path release = typed.releaseFile;
        slot->Set([slot, file, reached, release](const std::string& path) {
            if (path.find(file) == std::string::npos) {
                return;
            }
            slot->Set(nullptr);
            std::ofstream(reached).put('\n');
            WaitForReleaseFile(release);
        });
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister holdPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kHold, ReadHoldRequest, HoldHandler>>());

}  // namespace

}  // namespace Vorn::Test
