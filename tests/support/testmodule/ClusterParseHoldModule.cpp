// A test-only module of the backend's test build that lets an end-to-end test ask views of a
// text cluster whose communication rows are half written:
//   "commtest/holdBatch" {"releaseFile": path, "table": name, "batch": n}  answers
//       {"done": true}; after the n-th batch (from 1) of rows of the table that a cluster parse
//       writes, it logs "A cluster parse holds after a batch of rows." and the parse waits until
//       the file exists (at most a minute), then the hook is gone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/Plugin.h"
#include "modules/communication/TextClusterDatabase.h"
#include "protocol/JsonFields.h"
#include "tests/support/testmodule/HoldCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "commtest";
constexpr const char kHold[] = "commtest/holdBatch";

struct BatchHold {
    std::string table;
    int64_t batch = 1;

    void Read(const rapidjson::Value& params)
    {
        Protocol::Json::ReadText(params, "table", table);
        Protocol::Json::ReadInteger(params, "batch", batch);
    }
    std::string Arm(const std::filesystem::path& releaseFile) const
    {
        auto seen = std::make_shared<int64_t>(0);
        Module::TextClusterDatabase::SetBatchHook(
            [releaseFile, table = table, batch = batch, seen](const std::string& written) {
                if (written != table || ++*seen < batch) {
                    return;
                }
                Module::TextClusterDatabase::SetBatchHook(nullptr);
                HoldUntilReleased(releaseFile, "A cluster parse holds after a batch of rows.",
                                  "A cluster parse goes on.");
            });
        return {};
    }
};

const Core::PluginRegister batchHoldPluginRegister(std::make_unique<HoldCommandPlugin<kModule, kHold, BatchHold>>());

}  // namespace

}  // namespace Vorn::Test
