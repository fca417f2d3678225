// A test-only module of the backend's test build that lets end-to-end tests make an import
// step fail:
//   "importtest/sourceDepth" {"succeed": false}  answers {"done": true}; from then on the
//       depth step of operator bin parses fails (true restores the real step).

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "importtest";
constexpr const char kSourceDepth[] = "importtest/sourceDepth";

class DoubleRequest : public Protocol::Request {
public:
    using Request::Request;
    bool succeed = false;
};

void ReadDoubleParams(const rapidjson::Value& params, DoubleRequest& request)
{
    Protocol::Json::ReadBool(params, "succeed", request.succeed);
}

class SourceDepthHandler : public Module::ModuleRequestHandler {
public:
    SourceDepthHandler() { command = kSourceDepth; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const DoubleRequest&>(*request);
        Module::Source::SourceFileParser::DepthStep step;
        if (!typed.succeed) {
            step = [](Module::Timeline::TextTraceDatabase&, const std::string&) { return false; };
        }
        Module::Source::SourceFileParser::Instance().SetDepthStep(std::move(step));
        return AnswerDone(typed);
    }
};

const Core::PluginRegister doublesPluginRegister(std::make_unique<DoneCommandPlugin<
    kModule, kSourceDepth, ReadCommandRequest<DoubleRequest, kSourceDepth, ReadDoubleParams>, SourceDepthHandler>>());

}  // namespace

}  // namespace Vorn::Test
