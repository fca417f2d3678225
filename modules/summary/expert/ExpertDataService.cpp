/*
 * Keeps a cluster's model information as text values under fixed keys and turns them into a
 * ModelInfo and back. Queries and updates look up the cluster database by path and then go through
 * the same read and save pair, so the text format is known in one place. An update reads the
 * stored record, checks the user's values against it, replaces the user's fields and saves the
 * whole. Nothing is cached between calls.
 */
#include "modules/summary/expert/ExpertDataService.h"

#include <cstdint>
#include <exception>
#include <limits>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

namespace {

// These names are the stored keys, used by both reader and writer. Renaming one makes the values
// already in a database read as missing.
constexpr const char* KEY_DENSE_LAYERS = "denseLayerList";
constexpr const char* KEY_MOE_LAYER = "moeLayer";
constexpr const char* KEY_RANK_NUMBER = "rankNumber";
constexpr const char* KEY_EXPERT_NUMBER = "expertNumber";
constexpr const char* KEY_MODEL_LAYER = "modelLayer";

// As stoi: leading blanks and a sign, digits up to the first other character; 0 for no
// number or a value beyond 32 bits.
int32_t ToInt32(const std::string& text)
{
    try {
        // stoi throws invalid_argument for "abc" and out_of_range for "2147483648"; both end as 0,
        // while "12abc" gives 12.
        return std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// The inverse of the split in ReadModelInfo: [0, 1, 2] becomes "0,1,2", and an empty list becomes
// an empty text, which reads back as an empty list.
std::string JoinLayers(const std::vector<int32_t>& layers)
{
    std::string text;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(layers[i]);
    }
    return text;
}

// The fallback stands in for a missing key only; a key stored with an empty text returns that
// text.
std::string ValueOr(const VirtualClusterDatabase::BaseInfoMap& values, const char* key, const char* fallback)
{
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

}  // namespace

ModelInfo ExpertDataService::ReadModelInfo(const std::shared_ptr<VirtualClusterDatabase>& database)
{
    ModelInfo info;
    if (database == nullptr) {
        return info;
    }
    const auto values = database->QueryBaseInfoByKeys(
        {KEY_DENSE_LAYERS, KEY_MOE_LAYER, KEY_RANK_NUMBER, KEY_EXPERT_NUMBER, KEY_MODEL_LAYER});
    const std::string dense = ValueOr(values, KEY_DENSE_LAYERS, "");
    // Without this test, a split that yields one empty piece would turn "no dense layers" into
    // dense layer 0, because ToInt32 gives 0 for an empty text.
    if (!dense.empty()) {
        for (const std::string& piece : StringUtil::SplitByRegex(dense, ",")) {
            info.denseLayerList.push_back(ToInt32(piece));
        }
    }
    info.expertNumber = ToInt32(ValueOr(values, KEY_EXPERT_NUMBER, "0"));
    info.rankNumber = ToInt32(ValueOr(values, KEY_RANK_NUMBER, "0"));
    info.moeLayer = ToInt32(ValueOr(values, KEY_MOE_LAYER, "0"));
    info.modelLayer = ToInt32(ValueOr(values, KEY_MODEL_LAYER, "0"));
    return info;
}

bool ExpertDataService::SaveModelInfo(const ModelInfo& info, const std::shared_ptr<VirtualClusterDatabase>& database)
{
    if (database == nullptr) {
        return false;
    }
    // The list goes in even when empty, so that a user can remove the last dense layer. The counts
    // below are skipped at 0, so an import that did not find a size writes nothing over it.
    VirtualClusterDatabase::BaseInfoMap values{{KEY_DENSE_LAYERS, JoinLayers(info.denseLayerList)}};
    const std::pair<const char*, int32_t> counts[] = {{KEY_MOE_LAYER, info.moeLayer},
                                                      {KEY_RANK_NUMBER, info.rankNumber},
                                                      {KEY_EXPERT_NUMBER, info.expertNumber},
                                                      {KEY_MODEL_LAYER, info.modelLayer}};
    for (const auto& [key, value] : counts) {
        if (value != 0) {
            values[key] = std::to_string(value);
        }
    }
    return database->UpsertBaseInfo(values);
}

// A missing database is only logged here; unlike UpdateModelInfo, no error code is set for the
// request.
ModelInfo ExpertDataService::QueryModelInfo(const std::string& clusterPath)
{
    const auto database = Timeline::GetClusterDatabase(clusterPath);
    if (database == nullptr) {
        Server::ServerLog::Error("Fail to get model info, database not exist.");
        return {};
    }
    return ReadModelInfo(database);
}

bool ExpertDataService::UpdateModelInfo(const std::string& clusterPath, const ModelInfo& info, std::string& error)
{
    const auto database = Timeline::GetClusterDatabase(clusterPath);
    if (database == nullptr) {
        error = "Fail to update model info, database not exist.";
        SetRequestError(CONNECT_DATABASE_FAILED);
        return false;
    }
    ModelInfo stored = ReadModelInfo(database);
    // The expert count is open to the user as long as either stored number is 0; after that only
    // the same count is accepted.
    if (stored.rankNumber != 0 && stored.expertNumber != 0 && stored.expertNumber != info.expertNumber) {
        error = "Fail to update model info, the number of expert number can't be modify.";
        SetRequestError(UPDATE_MODEL_INFO_EXPERT_NUMBER_FAILED);
        return false;
    }
    // 64 bits: a stored count and a list size cannot overflow there.
    const int64_t layers = static_cast<int64_t>(stored.moeLayer) + static_cast<int64_t>(info.denseLayerList.size());
    // With 58 stored MoE layers and dense layers [0, 1, 2] the model needs at least 61 layers, so
    // 60 is refused. The test for negative values stands apart because a negative stored MoE count
    // could let one through the comparison.
    if (info.modelLayer < 0 || static_cast<int64_t>(info.modelLayer) < layers) {
        error = "Fail to update model info, the sum of moe and dense layers is less than the total number of layers "
                "in the model.";
        SetRequestError(UPDATE_MODEL_INFO_LAYERS_FAILED);
        return false;
    }
    // Only these three fields come from the user. The MoE layer and rank counts keep their stored
    // values, whatever `info` holds for them.
    stored.expertNumber = info.expertNumber;
    stored.modelLayer = info.modelLayer;
    stored.denseLayerList = info.denseLayerList;
    return SaveModelInfo(stored, database);
}

}  // namespace Vorn::Module::Summary
