// The reader of the optional job configurations ("configs/RLKvixConfig.json"): all or nothing,
// never a crash.
//   input {"config":[{"framework":"f","algorithm":"a","tasks":[]}]} -> one configuration.
// Checks: configurations only from a JSON object holding a "config" array, one per element; every
// micro batch typed "FP" or "BP"; every map entry is a copy of the last list element of its name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/rl/RLConfigReader.h"

using namespace Vorn;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

namespace {

void CheckTask(const Module::RL::RLTaskConfig& task)
{
    for (const auto& microBatch : task.microBatches) {
        if (microBatch.type != "FP" && microBatch.type != "BP") {
            Fuzz::Fail("a micro batch of another type was read");
        }
    }
    for (const auto& [name, microBatch] : task.microBatchMap) {
        bool last = false;
        for (const auto& listed : task.microBatches) {
            if (listed.name == name) {
                last = listed.type == microBatch.type;
            }
        }
        if (!last) {
            Fuzz::Fail("a micro-batch map entry is not the last of its name");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("rlconfig");
    static const std::filesystem::path folder = std::filesystem::path(scratch.Write("")).parent_path();
    static const Module::RL::RLConfigReader reader(folder.string());
    const std::string text = Fuzz::TextOf(data, size);
    std::filesystem::create_directories(folder / "configs");
    {
        std::ofstream file(folder / "configs" / "RLKvixConfig.json", std::ios::binary | std::ios::trunc);
        file << text;
    }
    const auto configs = reader.Read();
    if (configs.empty()) {
        return 0;
    }
    std::string error;
    const auto parsed = JsonUtil::TryParse(text, error);
    if (!parsed.has_value() || !parsed->IsObject() || !parsed->HasMember("config") || !(*parsed)["config"].IsArray() ||
        (*parsed)["config"].Size() != configs.size()) {
        Fuzz::Fail("configurations read from a file that holds no such list");
    }
    for (const auto& config : configs) {
        for (const auto& task : config.tasks) {
            CheckTask(task);
        }
        for (const auto& [name, task] : config.taskMap) {
            if (task.taskName != name) {
                Fuzz::Fail("a task map entry under another name");
            }
        }
    }
    return 0;
}
