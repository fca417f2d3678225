#pragma once
// Expert folders of an inference job, written in a test's temporary folder:
//
//   WriteExpertFolder(folder);   // model_gen_config.json ("num_moe_layers" 4), prefill_0/1.csv,
//                                // decode_0/1.csv (six lines of two cells), both deployment files
//
// Cell (line i, column c) of rank r holds Visits(stage, r, i, c). The deployment files put
// experts [2r, 2r + 1] on device r in each of the four layers.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TestFiles.h"

namespace Vorn::Test {

inline constexpr int EXPERT_LINES = 6;
inline constexpr int EXPERT_MOE_LAYERS = 4;

inline uint64_t Visits(const std::string& stage, int rank, int line, int column)
{
    return (stage == "decode" ? 1000 : 0) + 100 * rank + 10 * line + column;
}

inline std::string HotspotCsv(const std::string& stage, int rank, int lines = EXPERT_LINES)
{
    std::string text;
    for (int line = 0; line < lines; ++line) {
        text += std::to_string(Visits(stage, rank, line, 0)) + "," + std::to_string(Visits(stage, rank, line, 1)) + "\n";
    }
    return text;
}

// "moe_layer_count" `layers`, `devices` devices per layer holding two experts each.
inline std::string DeploymentJson(int layers = EXPERT_MOE_LAYERS, int devices = 2)
{
    std::string text = "{\"moe_layer_count\":" + std::to_string(layers) + ",\"layer_list\":[";
    for (int layer = 0; layer < layers; ++layer) {
        text += std::string(layer == 0 ? "" : ",") + "{\"layer_id\":" + std::to_string(layer) +
                ",\"device_count\":" + std::to_string(devices) + ",\"device_list\":[";
        for (int device = 0; device < devices; ++device) {
            text += std::string(device == 0 ? "" : ",") + "{\"device_id\":" + std::to_string(device) +
                    ",\"device_expert\":[" + std::to_string(2 * device) + "," + std::to_string(2 * device + 1) + "]}";
        }
        text += "]}";
    }
    return text + "]}";
}

inline void WriteExpertFolder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    WriteFile(folder / "model_gen_config.json", "{\"num_moe_layers\":" + std::to_string(EXPERT_MOE_LAYERS) + "}");
    for (const std::string stage : {"prefill", "decode"}) {
        for (int rank = 0; rank < 2; ++rank) {
            WriteFile(folder / (stage + "_" + std::to_string(rank) + ".csv"), HotspotCsv(stage, rank));
        }
        WriteFile(folder / (stage + "_global_deployment.json"), DeploymentJson());
    }
}

}  // namespace Vorn::Test
