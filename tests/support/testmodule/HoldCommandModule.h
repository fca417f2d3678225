#pragma once
// The frame of a test-build module whose one command arms a hold: the next time the backend
// reaches a hook, the road waits there until the test creates the request's "releaseFile"
// (at most a minute). The command answers {"done": true} once the hook is set. A module file
// then holds only its hold: what it reads of the params besides "releaseFile", and how it sets
// its hook (an error text when it cannot, empty once set):
//   struct BatchHold {
//       std::string table;
//       void Read(const rapidjson::Value& params);
//       std::string Arm(const std::filesystem::path& releaseFile) const;
//   };
//   const Core::PluginRegister reg(std::make_unique<HoldCommandPlugin<kModule, kCommand, BatchHold>>());

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/ServerLog.h"
#include "protocol/JsonFields.h"
#include "tests/support/testmodule/DoneCommandModule.h"
#include "tests/support/testmodule/ReleaseFile.h"

namespace Vorn::Test {

// The failure of a hold command whose hook cannot be set.
inline constexpr int HOLD_NOT_ARMED = 1101;

// Where a hold command is handled: on the session's request lane (its hook is set before the
// session's next request starts), or on the request pool.
enum class HoldArmedOn { REQUEST_LANE, POOL };

// Holds the calling thread until the release file exists (at most a minute); the lines, when
// given, tell the log that it holds and that it goes on.
inline void HoldUntilReleased(const std::filesystem::path& releaseFile, std::string_view holdsLine = {},
                              std::string_view goesOnLine = {})
{
    if (!holdsLine.empty()) {
        Server::ServerLog::Info(holdsLine);
    }
    WaitForReleaseFile(releaseFile);
    if (!goesOnLine.empty()) {
        Server::ServerLog::Info(goesOnLine);
    }
}

// Reads the text param `key` as a path; an absent one leaves `path`.
inline void ReadPathParam(const rapidjson::Value& params, std::string_view key, std::filesystem::path& path)
{
    std::string text;
    if (Protocol::Json::ReadText(params, key, text)) {
        path = text;
    }
}

template <typename Hold>
class HoldRequest : public Protocol::Request {
public:
    using Request::Request;
    std::filesystem::path releaseFile;
    Hold hold;
};

template <typename Hold>
void ReadHoldParams(const rapidjson::Value& params, HoldRequest<Hold>& request)
{
    ReadPathParam(params, "releaseFile", request.releaseFile);
    request.hold.Read(params);
}

template <const char* Command, typename Hold, HoldArmedOn ArmedOn>
class HoldHandler : public Module::ModuleRequestHandler {
public:
    HoldHandler()
    {
        command = Command;
        isAsync = ArmedOn == HoldArmedOn::POOL;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const HoldRequest<Hold>&>(*request);
        const std::string error = typed.hold.Arm(typed.releaseFile);
        return error.empty() ? AnswerDone(typed) : AnswerFailed(typed, error, HOLD_NOT_ARMED);
    }
};

template <const char* ModuleName, const char* Command, typename Hold,
          HoldArmedOn ArmedOn = HoldArmedOn::REQUEST_LANE>
using HoldCommandPlugin =
    DoneCommandPlugin<ModuleName, Command, ReadCommandRequest<HoldRequest<Hold>, Command, ReadHoldParams<Hold>>,
                      HoldHandler<Command, Hold, ArmedOn>>;

}  // namespace Vorn::Test
