#pragma once
// The real backend and a client, asking the snapshot commands of module "leaks" for a
// snapshot path (sent as "projectName", as the front end does).

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

class SnapshotSession {
public:
    explicit SnapshotSession(std::vector<std::string> extraArgs = {}) : backend(std::move(extraArgs)) {}

    bool IsReady() const { return backend.IsReady(); }

    rapidjson::Document Ask(const std::string& command, const std::string& params, const std::string& snapshot)
    {
        return backend.SendAndAwait(RequestJson(backend.NextRequestId(), "leaks", command, params, snapshot), command);
    }

    static std::string Error(const rapidjson::Value& answer)
    {
        if (!answer.IsObject() || !answer.HasMember("error") || !answer["error"].HasMember("message")) {
            return {};
        }
        return answer["error"]["message"].GetString();
    }

    static bool Succeeded(const rapidjson::Value& answer)
    {
        return answer.IsObject() && answer.HasMember("result") && answer["result"].IsTrue();
    }

    BackendSession backend;
};

}  // namespace Vorn::Test
