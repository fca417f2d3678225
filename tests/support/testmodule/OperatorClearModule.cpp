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

std::unique_ptr<Protocol::Request> ReadSendClearRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<Protocol::Request>(kSendClear);
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kSendClear;
        return nullptr;
    }
    return request;
}

class SendClearHandler : public Module::ModuleRequestHandler {
public:
    SendClearHandler() { command = kSendClear; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        auto clear = std::make_unique<Protocol::OperatorParseClearEvent>();
        clear->moduleName = MODULE_OPERATOR;
        clear->result = true;
        SendEvent(std::move(clear));
        auto response = std::make_unique<DoneResponse>(kSendClear);
        SetBaseResponse(*request, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister sendClearPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kSendClear, ReadSendClearRequest, SendClearHandler>>());

}  // namespace

}  // namespace Vorn::Test
