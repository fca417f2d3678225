// A test-only module of the backend's test build that lets an end-to-end test hold the open of a
// profiler database's memory database after the import made it, where another file's task of the
// same import finds it first:
//   "memtest/holdOpen" {"releaseFile": path, "fileName": name}  answers {"done": true}; the next
//       memory database of a file named `name` logs "A memory database open holds." before it is
//       opened and waits until the release file exists (at most a minute), then the hook is gone.
//       Other files' memory databases wait before their open until that one is made.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"
#include "tests/support/testmodule/ReleaseFile.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "memtest";
constexpr const char kHoldOpen[] = "memtest/holdOpen";

class HoldOpenRequest : public Protocol::Request {
public:
    HoldOpenRequest() : Request(kHoldOpen) {}
    std::string releaseFile;
    std::string fileName;
};

std::unique_ptr<Protocol::Request> ReadHoldOpenRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<HoldOpenRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kHoldOpen;
        return nullptr;
    }
    const auto& params = Protocol::Json::ParamsOf(json);
    Protocol::Json::ReadText(params, "releaseFile", request->releaseFile);
    Protocol::Json::ReadText(params, "fileName", request->fileName);
    return request;
}

// Whether the held file's memory database is made: the other files wait for it, at most a minute.
class HeldFile {
public:
    void SetMade()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            made = true;
        }
        madeCondition.notify_all();
    }
    void WaitMade()
    {
        std::unique_lock<std::mutex> lock(mutex);
        madeCondition.wait_for(lock, std::chrono::minutes(1), [this] { return made; });
    }

private:
    std::mutex mutex;
    std::condition_variable madeCondition;
    bool made = false;
};

class HoldOpenHandler : public Module::ModuleRequestHandler {
public:
    HoldOpenHandler()
    {
        command = kHoldOpen;
        moduleName = kModule;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const HoldOpenRequest&>(*request);
        const std::filesystem::path releaseFile = typed.releaseFile;
        auto held = std::make_shared<HeldFile>();
        Module::FullDb::FullDbParser::BeforeMemoryOpen().Set(
            [releaseFile, fileName = typed.fileName, held](const std::string& dbPath) {
                if (std::filesystem::path(dbPath).filename() != fileName) {
                    held->WaitMade();
                    return;
                }
                Module::FullDb::FullDbParser::BeforeMemoryOpen().Set(nullptr);
                held->SetMade();
                Server::ServerLog::Info("A memory database open holds.");
                WaitForReleaseFile(releaseFile);
                Server::ServerLog::Info("A memory database open goes on.");
            });
        auto response = std::make_unique<DoneResponse>(kHoldOpen);
        SetBaseResponse(typed, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister holdOpenPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kHoldOpen, ReadHoldOpenRequest, HoldOpenHandler>>());

}  // namespace

}  // namespace Vorn::Test
