// The import of an inference job's expert folder into the cluster database.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <regex>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/summary/expert/ExpertDeploymentParser.h"
#include "modules/summary/expert/ExpertHotspotParser.h"
#include "modules/summary/expert/ModelGenConfigReader.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

namespace {

// The folder search matches whole file names.
const std::regex CONFIG_PATTERN(R"(model_gen_config\.json)", std::regex::ECMAScript);
// One to four digits after the stage: "decode_12.csv" is taken, "decode_12345.csv" and
// "decode_.csv" are passed over.
const std::regex HOTSPOT_PATTERN(R"((prefill|decode)_([0-9]{1,4})\.csv)", std::regex::ECMAScript);
const std::regex DEPLOYMENT_PATTERN(R"((prefill|decode)_global_deployment\.json)", std::regex::ECMAScript);

// Stored dense layers plus a stage's MoE layers, in 64 bits: a wrapped sum counts as 0, a
// sum beyond 2147483646 as 2147483647.
int32_t LayerCount(size_t denseLayers, int32_t moeLayers)
{
    const uint64_t sum = static_cast<uint64_t>(denseLayers) + static_cast<uint64_t>(static_cast<int64_t>(moeLayers));
    // A negative count is added as its unsigned 64-bit image, so a sum that passes 2^64 ends up
    // below the dense count: 3 dense layers and -1 give 2, which is below 3, and the result is 0.
    // Ordinary input such as 3 and 58 gives 61.
    const bool wrapped = moeLayers < 0 && sum < static_cast<uint64_t>(denseLayers);
    if (wrapped) {
        return 0;
    }
    return static_cast<int32_t>(std::min<uint64_t>(sum, std::numeric_limits<int32_t>::max()));
}

// Called once per source, hotspot first, so a second call overwrites the MoE layers, ranks and
// experts of the first. Only the model's layer count is kept as a maximum.
void TakeStageSizes(ModelInfo& merged, const ModelInfo& stage, size_t denseLayers)
{
    // The count never shrinks here: a stored 64 stays 64 when 3 dense and 58 MoE layers add up to
    // 61, and a stored 60 grows to 61.
    merged.modelLayer = std::max(merged.modelLayer, LayerCount(denseLayers, stage.moeLayer));
    merged.moeLayer = stage.moeLayer;
    merged.rankNumber = stage.rankNumber;
    merged.expertNumber = stage.expertNumber;
}

}  // namespace

// Resolves the path and the database, finds the files, replaces the rows per kind of file, and
// merges the model sizes last. `error` doubles as the failure flag of the helper steps, whose
// return values carry only sizes.
bool ExpertDataService::ImportExpertData(const std::string& folder, const std::string& version, std::string& error,
                                         const std::string& clusterPath)
{
    std::string path = folder;
    if (!FileUtil::ConvertToRealPath(error, path)) {
        SetRequestError(GET_REAL_PATH_FAILED);
        return false;
    }
    const auto database = Timeline::GetClusterDatabase(clusterPath);
    if (database == nullptr) {
        error = "Cluster database is not exist.";
        SetRequestError(CONNECT_DATABASE_FAILED);
        return false;
    }
    const auto configs = FileUtil::FindFilesByRegex(path, CONFIG_PATTERN);
    const auto hotspots = FileUtil::FindFilesByRegex(path, HOTSPOT_PATTERN);
    const auto deployments = FileUtil::FindFilesByRegex(path, DEPLOYMENT_PATTERN);
    // Hotspot files are parsed with the configuration, so either kind alone is ignored. A folder
    // with hotspot and deployment files but no configuration imports the deployment only.
    const bool withHotspots = !configs.empty() && !hotspots.empty();
    if (!withHotspots && deployments.empty()) {
        error = "No parsable files found";
        SetRequestError(NO_PARSABLE_FILES);
        return false;
    }
    StageModelInfo hotspotInfo;
    if (withHotspots) {
        // Read before anything is deleted: a configuration that cannot be read would clear
        // the version's hotspot rows and write none.
        const ModelGenConfig config = ModelGenConfigReader::Read(configs.front(), error);
        if (!error.empty()) {
            return false;
        }
        hotspotInfo = ImportHotspot(hotspots, error, database, version, config);
    }
    // Stays empty without deployment files, and the merge then takes its sizes from the hotspots
    // alone.
    StageModelInfo deploymentInfo;
    if (!deployments.empty()) {
        deploymentInfo = ImportDeployment(deployments, error, database, version);
    }
    // Covers both imports, since each reports trouble through `error` only. The model information
    // is left as it was when either one failed; text that was in `error` on entry and is still
    // there counts as a failure too.
    if (!error.empty()) {
        return false;
    }
    if (!MergeImportedModelInfo(hotspotInfo, deploymentInfo, database)) {
        SetRequestError(NO_PARSABLE_FILES);
        return false;
    }
    return true;
}

// Clears the version's rows, parses each file with one shared parser and flushes once at the end.
// The parser collects the sizes over all files, so a new one per file would lose those of the
// earlier files.
StageModelInfo ExpertDataService::ImportHotspot(const std::vector<std::string>& files, std::string& error,
                                                const std::shared_ptr<VirtualClusterDatabase>& database,
                                                const std::string& version, const ModelGenConfig& config)
{
    // Clearing comes before parsing, because the new rows carry the same version and a later
    // delete would take them as well.
    if (!database->DeleteExpertHotspot("", version)) {
        error = "Failed to clear old expert hotspot data, version:" + version;
        SetRequestError(CLEAR_EXPERT_HOTSPOT_FAILED);
        return {};
    }
    ExpertHotspotParser parser(config, database);
    for (const std::string& file : files) {
        // A file that fails is logged and the next one is tried; `error` stays untouched, so one
        // bad file does not fail the import.
        if (!parser.Parse(file, version)) {
            Server::ServerLog::Warn("Fail to parser file:", file);
        }
    }
    // A failed batch must not pass for a complete import.
    if (!database->FlushExpertHotspot()) {
        error = "Failed to save expert hotspot data, version:" + version;
        SetRequestError(CONNECT_DATABASE_FAILED);
    }
    // Returned after a failed flush as well; the caller looks at `error` first and does not merge
    // these sizes.
    return parser.GetModelInfo();
}

// Same order as the hotspot import: clear, parse, flush. It needs no configuration, as the
// deployment files carry their own layer and device counts.
StageModelInfo ExpertDataService::ImportDeployment(const std::vector<std::string>& files, std::string& error,
                                                   const std::shared_ptr<VirtualClusterDatabase>& database,
                                                   const std::string& version)
{
    if (!database->DeleteExpertDeployment("", version)) {
        error = "Failed to clear old expert deployment data, version:" + version;
        SetRequestError(CLEAR_EXPERT_DEPLOYMENT_FAILED);
        return {};
    }
    ExpertDeploymentParser parser(database);
    for (const std::string& file : files) {
        if (!parser.Parse(file, version)) {
            Server::ServerLog::Warn("Fail to parser file:", file);
        }
    }
    // The parser only queues its rows, so this flush is what reports whether the queued remainder
    // was written.
    if (!database->FlushExpertDeployment()) {
        error = "Failed to save expert deployment data, version:" + version;
        SetRequestError(CONNECT_DATABASE_FAILED);
    }
    return parser.GetModelInfo();
}

// Builds the new record from the stored dense list and layer count plus the sizes just imported,
// and saves it. A failed save and a disagreement both return false.
bool ExpertDataService::MergeImportedModelInfo(const StageModelInfo& hotspot, const StageModelInfo& deployment,
                                               const std::shared_ptr<VirtualClusterDatabase>& database)
{
    const ModelInfo stored = ReadModelInfo(database);
    // The map is ordered by stage name, so "decode" comes before "prefill" when both were
    // imported, and the sizes of "prefill" are then not looked at.
    const ModelInfo* h = hotspot.empty() ? nullptr : &hotspot.begin()->second;
    const ModelInfo* d = deployment.empty() ? nullptr : &deployment.begin()->second;
    // Compared only when both sources gave sizes. The expert counts may differ; the deployment's
    // is the one that stays.
    if (h != nullptr && d != nullptr && (h->moeLayer != d->moeLayer || h->rankNumber != d->rankNumber)) {
        return false;
    }
    // Counts that no source sets stay 0, and SaveModelInfo leaves zeros out of what it writes.
    ModelInfo merged;
    merged.denseLayerList = stored.denseLayerList;
    merged.modelLayer = stored.modelLayer;
    if (h != nullptr) {
        TakeStageSizes(merged, *h, stored.denseLayerList.size());
    }
    if (d != nullptr) {
        TakeStageSizes(merged, *d, stored.denseLayerList.size());
    }
    return SaveModelInfo(merged, database);
}

}  // namespace Vorn::Module::Summary
