// A test-only module of the backend's test build that changes an operator bin file between the
// import's check of it and the parse's open, which no request can do in those microseconds:
//   "sourcetest/othersMayWrite" {}  answers {"done": true}; the next parse that opens a bin
//       file first lets others write it, then the step is gone.

#include <filesystem>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "modules/source/SourceFileParser.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "sourcetest";
constexpr const char kOthersMayWrite[] = "sourcetest/othersMayWrite";

class OthersMayWriteHandler : public Module::ModuleRequestHandler {
public:
    OthersMayWriteHandler() { command = kOthersMayWrite; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        Module::Source::SourceFileParser::Instance().SetBeforeOpenStep([](const std::string& path) {
            Module::Source::SourceFileParser::Instance().SetBeforeOpenStep(nullptr);
            std::error_code ignored;
            std::filesystem::permissions(path, std::filesystem::perms::others_write,
                                         std::filesystem::perm_options::add, ignored);
        });
        return AnswerDone(*request);
    }
};

const Core::PluginRegister othersMayWritePluginRegister(std::make_unique<
    DoneCommandPlugin<kModule, kOthersMayWrite, ReadCommandRequest<Protocol::Request, kOthersMayWrite>,
                      OthersMayWriteHandler>>());

}  // namespace

}  // namespace Vorn::Test
