#pragma once
// The global deployment file of one model stage ("prefill_global_deployment.json" or
// "decode_global_deployment.json"): which experts each device holds in each MoE layer.
//
//   {"moe_layer_count": 2, "layer_list": [{"layer_id": 0, "device_count": 2, "device_list": [
//       {"device_id": 0, "device_expert": [0, 1]}, {"device_id": 1, "device_expert": [2, 3]}]}]}
//   -> rows (rank 0, [0,1], layer 0) and (rank 1, [2,3], layer 0); "decode" gets moeLayer 2,
//      rankNumber 2, expertNumber 4
//
// Rows are queued in the cluster database as they are read; the caller flushes the queue
// after the last file. One parser serves every deployment file of one import.

#include <map>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/ExpertDataRecords.h"

namespace Vorn::Module::Summary {

class ExpertDeploymentParser {
public:
    explicit ExpertDeploymentParser(std::shared_ptr<VirtualClusterDatabase> database)
        : database(std::move(database))
    {
    }

    // False when the file is not a deployment file, cannot be read, or breaks the format;
    // rows queued before the fault stay queued.
    bool Parse(const std::string& path, const std::string& version);
    std::map<std::string, ModelInfo> GetModelInfo() const { return modelInfo; }

private:
    bool ParseLayer(const rapidjson::Value& layer, const std::string& stage, const std::string& version);

    std::shared_ptr<VirtualClusterDatabase> database;
    std::map<std::string, ModelInfo> modelInfo;  // by model stage
};

}  // namespace Vorn::Module::Summary
