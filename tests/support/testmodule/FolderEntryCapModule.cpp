// A test-only module of the backend's test build that lowers the folder listing's entry
// cap, so end-to-end tests can reach it with a handful of files:
//   "globaltest/setFolderEntryCap" {"cap": n}  answers {"cap": n}; from then on "files/get"
//   lists folders of at most n visible entries.

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "modules/global/FolderListing.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"

namespace Vorn::Test {

namespace {

// Turns one JSON command into a process-wide cap change: the params reader keeps only a usable
// number, the handler applies it and the writer echoes it back. A cap of -1 stands for "none
// given" all along that path, so bad input is refused in the handler and not while parsing.
constexpr const char kModule[] = "globaltest";
constexpr const char kCommand[] = "globaltest/setFolderEntryCap";

class CapRequest : public Protocol::Request {
public:
    using Request::Request;
    int64_t cap = -1;
};

class CapResponse : public Protocol::Response {
public:
    CapResponse() : Response(kCommand) {}
    int64_t cap = -1;
};

void ReadCapParams(const rapidjson::Value& params, CapRequest& request)
{
    const rapidjson::Value* cap = Protocol::Json::FindMember(params, "cap");
    // A missing, textual, fractional or negative cap leaves the request at -1: 3 and 0 are taken,
    // while "3", 3.5 and -2 are not.
    if (cap != nullptr && cap->IsInt64() && cap->GetInt64() >= 0) {
        request.cap = cap->GetInt64();
    }
}

std::optional<rapidjson::Document> WriteCapResponse(const Protocol::Response& response)
{
    const auto& typed = dynamic_cast<const CapResponse&>(response);
    rapidjson::Document document;
    // The base info comes first: a new document is null, and AddMember below needs an object.
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(typed, document);
    rapidjson::Value body(rapidjson::kObjectType);
    body.AddMember("cap", typed.cap, document.GetAllocator());
    document.AddMember("body", body, document.GetAllocator());
    return document;
}

class SetCapHandler : public Module::ModuleRequestHandler {
public:
    SetCapHandler() { command = kCommand; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const CapRequest&>(*request);
        auto response = std::make_unique<CapResponse>();
        SetBaseResponse(typed, *response);
        // Zero is a valid cap; only the -1 left by the reader fails.
        const bool valid = typed.cap >= 0;
        if (valid) {
            // Runs only for a checked value, since -1 cast to size_t would become the largest cap
            // there is. It is set before the answer goes out, so a client that waits for the
            // answer finds it in force.
            Module::Global::SetFolderEntryCap(static_cast<size_t>(typed.cap));
            response->cap = typed.cap;
        }
        SendResponse(std::move(response), valid);
        return valid;
    }
};

const Core::PluginRegister capPluginRegister(std::make_unique<SingleCommandPlugin<
    kModule, kCommand, ReadCommandRequest<CapRequest, kCommand, ReadCapParams>, WriteCapResponse, SetCapHandler>>());

}  // namespace

}  // namespace Vorn::Test
