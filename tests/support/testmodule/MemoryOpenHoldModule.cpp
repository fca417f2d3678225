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

#include "framework/Plugin.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "protocol/JsonFields.h"
#include "tests/support/testmodule/HoldCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr const char kModule[] = "memtest";
constexpr const char kHoldOpen[] = "memtest/holdOpen";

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

struct MemoryOpenHold {
    std::string fileName;

    void Read(const rapidjson::Value& params) { Protocol::Json::ReadText(params, "fileName", fileName); }
    std::string Arm(const std::filesystem::path& releaseFile) const
    {
        auto held = std::make_shared<HeldFile>();
        Module::FullDb::FullDbParser::BeforeMemoryOpen().Set(
            [releaseFile, fileName = fileName, held](const std::string& dbPath) {
                if (std::filesystem::path(dbPath).filename() != fileName) {
                    held->WaitMade();
                    return;
                }
                Module::FullDb::FullDbParser::BeforeMemoryOpen().Set(nullptr);
                held->SetMade();
                HoldUntilReleased(releaseFile, "A memory database open holds.", "A memory database open goes on.");
            });
        return {};
    }
};

const Core::PluginRegister holdOpenPluginRegister(
    std::make_unique<HoldCommandPlugin<kModule, kHoldOpen, MemoryOpenHold>>());

}  // namespace

}  // namespace Vorn::Test
