// A test-only module of the backend's test build that sends the operator module's clear notice,
// which no part of the backend sends, through the session's own event road:
//   "operatortest/sendClear" {}  sends "parse/operatorClear", then answers {"done": true}.

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "protocol/OperatorMessages.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"
#include "tests/support/testmodule/DoneCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "operatortest";
constexpr const char kSendClear[] = "operatortest/sendClear";

class SendClearHandler : public Module::ModuleRequestHandler {
public:
    SendClearHandler() { command = kSendClear; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        auto clear = std::make_unique<Protocol::OperatorParseClearEvent>();
        clear->moduleName = MODULE_OPERATOR;
        clear->result = true;
        SendEvent(std::move(clear));
        return AnswerDone(*request);
    }
};

const Core::PluginRegister sendClearPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kSendClear, ReadCommandRequest<Protocol::Request, kSendClear>,
                                       SendClearHandler>>());

}  // namespace

}  // namespace Vorn::Test
