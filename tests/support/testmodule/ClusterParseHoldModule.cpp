// A test-only module of the backend's test build that lets an end-to-end test ask views of a
// text cluster whose communication rows are half written:
//   "commtest/holdBatch" {"releaseFile": path, "table": name, "batch": n}  answers
//       {"done": true}; after the n-th batch (from 1) of rows of the table that a cluster parse
//       writes, it logs "A cluster parse holds after a batch of rows." and the parse waits until
//       the file exists (at most a minute), then the hook is gone.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/TextClusterDatabase.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"
#include "tests/support/testmodule/ReleaseFile.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "commtest";
constexpr const char kHold[] = "commtest/holdBatch";

class BatchHoldRequest : public Protocol::Request {
public:
    BatchHoldRequest() : Request(kHold) {}
    std::string releaseFile;
    std::string table;
    int64_t batch = 1;
};

std::unique_ptr<Protocol::Request> ReadBatchHoldRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<BatchHoldRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kHold;
        return nullptr;
    }
    const auto& params = Protocol::Json::ParamsOf(json);
    Protocol::Json::ReadText(params, "releaseFile", request->releaseFile);
    Protocol::Json::ReadText(params, "table", request->table);
    Protocol::Json::ReadInteger(params, "batch", request->batch);
    return request;
}

class BatchHoldHandler : public Module::ModuleRequestHandler {
public:
    BatchHoldHandler()
    {
        command = kHold;
        moduleName = kModule;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const BatchHoldRequest&>(*request);
        const std::filesystem::path releaseFile = typed.releaseFile;
        auto seen = std::make_shared<int64_t>(0);
        Module::TextClusterDatabase::SetBatchHook(
            [releaseFile, table = typed.table, batch = typed.batch, seen](const std::string& written) {
                if (written != table || ++*seen < batch) {
                    return;
                }
                Module::TextClusterDatabase::SetBatchHook(nullptr);
                Server::ServerLog::Info("A cluster parse holds after a batch of rows.");
                WaitForReleaseFile(releaseFile);
                Server::ServerLog::Info("A cluster parse goes on.");
            });
        auto response = std::make_unique<DoneResponse>(kHold);
        SetBaseResponse(typed, *response);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister batchHoldPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kHold, ReadBatchHoldRequest, BatchHoldHandler>>());

}  // namespace

}  // namespace Vorn::Test
