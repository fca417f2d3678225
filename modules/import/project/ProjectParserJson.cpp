// The import of a text-profiling project: its project type, its parse paths, the reply and
// the start of every rank's trace parse, the kernel and memory imports, the cluster tasks and
// the final completion task.

#include <algorithm>
#include <set>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/BaseModule.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "modules/memory/MemoryParse.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "modules/operator/KernelParse.h"
#include "modules/summary/performance/ParallelismPerformanceService.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

constexpr int64_t CODE_CLUSTER = 3;
constexpr int64_t CODE_SIMULATION = 4;
constexpr int64_t CODE_TEXT = 5;
constexpr int64_t CODE_GRAPH_DEBUG = 9;
constexpr int64_t CLUSTER_RECORD_TYPE = 1;
const char* const SCENARIO_TRAIN = "train";
const char* const SCENARIO_INFER = "infer";
const char* const NO_TEXT_FILES = "No parsable text files found";
const char* const CLUSTER_NONE = "none";
const char* const CLUSTER_OK = "ok";
const char* const CLUSTER_FAIL = "fail";

int64_t CombinedCode(const std::vector<Global::ProjectExplorerInfo>& projects)
{
    return Global::ProjectExplorerManager::GetCommonProjectType(projects);
}

}  // namespace

ProjectParserJson::ProjectParserJson(Timeline::TraceFileParser& fileParser) : fileParser(fileParser)
{
    fileReader = std::make_unique<FileReader>();
}

int64_t ProjectParserJson::GetProjectType(const std::string& path)
{
    if (IsGraphDebugJson(path)) {
        return CODE_GRAPH_DEBUG;
    }
    std::string error;
    const auto traces = GetTraceFiles(path, error);
    if (traces.size() > 1 && (scenario == SCENARIO_TRAIN || scenario == SCENARIO_INFER)) {
        return CODE_CLUSTER;
    }
    if (Timeline::ClusterFileParser::CheckCluster(path)) {
        return CODE_CLUSTER;
    }
    if (traces.empty()) {
        return CODE_TEXT;
    }
    return IsSimulationTraceFile(traces.front()) ? CODE_SIMULATION : CODE_TEXT;
}

std::vector<std::string> ProjectParserJson::GetParseFiles(const std::string& path, std::string& error)
{
    if (!FileUtil::IsDirectory(path)) {
        return {path};
    }
    auto found = GetTraceFiles(path, error);
    const auto statistics = FindCsvFiles(path, &IsStatisticsCsvName);
    if (found.empty() && statistics.empty()) {
        error = NO_TEXT_FILES;
        Server::ServerLog::Info(NO_TEXT_FILES);
        return {path};
    }
    found.insert(found.end(), statistics.begin(), statistics.end());
    std::set<std::string> folders;
    for (const auto& file : found) {
        folders.insert(FileUtil::GetParentPath(file));
    }
    return {folders.begin(), folders.end()};
}

void ProjectParserJson::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                               Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    FillImportResponse(request, response, projects);
    ModuleRequestHandler::SetResponseErrorFromRequestContext(response);
    const RankMap ranks = BuildRankMap(projects, false);
    ModuleRequestHandler::ClearRequestContextError();
    // Ranks read before from these very files keep their times: the views asked meanwhile
    // answer as they did before the import. Told before the ranks' ids name the new import's
    // files.
    std::set<std::string> unchanged;
    for (const auto& [key, rank] : ranks) {
        if (fileParser.IsRankUnchanged(key, rank.fileId, rank.files)) {
            unchanged.insert(key);
        }
    }
    // A rank still read from another file (the same rank opened again while it loads) is this
    // import's from here on: the earlier parse ends before the rank id names the new file.
    for (const auto& [key, rank] : ranks) {
        fileParser.TakeOverRank(key, rank.fileId);
    }
    CreateRankConnectionPools(ranks);
    for (const auto& [key, rank] : ranks) {
        Timeline::DataBaseManager::Instance().SetDataType(Timeline::DataType::TEXT, rank.fileId);
    }
    AddRankResponseEntries(ranks, response, projects.empty() ? CODE_TEXT : projects.front().projectType);
    ReportRejectedRecords(projects, ranks);
    ForgetEarlierTimes(projects.empty() ? request.params.projectName : projects.front().projectName, ranks,
                       unchanged);
    if (CombinedCode(projects) == CODE_SIMULATION) {
        ParseSimulation(ranks, projects, response);
        return;
    }
    const bool isCluster = IsClusterProject(request.params.projectAction, CombinedCode(projects),
                                            projects.empty() ? std::string() : projects.front().projectName);
    response.isCluster = isCluster;
    AttachParserCallbacks(fileParser);
    response.isPending = ranks.size() > MAX_DIRECT_RANKS;
    const auto kinds = ScanProjectFileKinds(projects);
    response.isOnlyTraceJson = kinds.hasJson && !kinds.hasMemoryCsv && !(kinds.hasKernelCsv || isCluster);
    ModuleRequestHandler::SetResponseResult(response, true, "", 9999);
    for (const auto& project : projects) {
        if (!Global::ProjectExplorerManager::Instance().SaveParseFileInfo(project.projectName, project.dataFiles)) {
            Server::ServerLog::Error("Failed to update project in parsing");
        }
    }
    ParseRanks(ranks, projects, isCluster);
}

void ProjectParserJson::ParseSimulation(const RankMap& ranks, const std::vector<Global::ProjectExplorerInfo>& projects,
                                        Protocol::ImportActionResponse& response)
{
    auto& simulation = Timeline::TraceFileSimulationParser::Instance();
    AttachParserCallbacks(simulation);
    response.isSimulation = true;
    const auto kinds = ScanProjectFileKinds(projects);
    response.isOnlyTraceJson = kinds.hasJson && !kinds.hasMemoryCsv && !kinds.hasKernelCsv;
    for (const auto& [key, rank] : ranks) {
        simulation.Parse(rank.files, key, rank.parsePath, rank.fileId);
    }
    TraceTimeManager::Instance().SetFlag(true);
}

// Ranks read before in this view from other files (replaced in place, or the rank taken over)
// start from no time of their earlier files: their bounds are what their new parse registers.
// The file the importing project read the rank from before goes with them; another project's
// file of the rank id keeps its range, which that project's views still start from.
void ProjectParserJson::ForgetEarlierTimes(const std::string& projectName, const RankMap& ranks,
                                           const std::set<std::string>& unchanged)
{
    auto& resolver = RankResolver::Instance();
    std::set<std::string> ids;
    for (const auto& [key, rank] : ranks) {
        if (unchanged.count(key) == 0) {
            ids.insert(key);
            ids.insert(rank.fileId);
            if (const auto earlier = resolver.FindRegistered(ProjectName(projectName), RankId(key))) {
                ids.insert(earlier->Text());
            }
        }
    }
    Timeline::ForgetTimesOf(ids);
}

// A record left out by the trace-file limits is told to the front end, after the reply;
// otherwise an import whose records all fail would look successful and empty.
void ProjectParserJson::ReportRejectedRecords(const std::vector<Global::ProjectExplorerInfo>& projects,
                                              const RankMap& ranks) const
{
    std::set<std::pair<std::string, std::string>> ranked;
    for (const auto& [key, rank] : ranks) {
        ranked.emplace(rank.parsePath, rank.fileId);
    }
    for (const auto& project : projects) {
        for (const auto& record : project.dataFiles) {
            if (ranked.count({record->parseFilePath, record->fileId}) != 0) {
                continue;
            }
            const auto warning = TraceFileLimitWarning(*record, ListTraceJsonFiles(record->parseFilePath));
            if (!warning.empty()) {
                SendParseFailEventAfterResponse("", record->fileId, warning);
                continue;
            }
            // The listing left out trace files that the path check refuses (a link to a
            // special file, a pseudo-filesystem): each is named with its reason.
            for (const auto& [file, reason] : RefusedTraceFiles(record->parseFilePath)) {
                SendParseFailEventAfterResponse("", record->fileId, "Cannot import " + file + ": " + reason + ".");
            }
        }
    }
}

void ProjectParserJson::ParseRanks(const RankMap& ranks, const std::vector<Global::ProjectExplorerInfo>& projects,
                                   bool isCluster)
{
    LoadParallelMetadata(projects);
    const bool pending = ranks.size() > MAX_DIRECT_RANKS;
    for (const auto& [key, rank] : ranks) {
        if (!Summary::KernelParse::Instance().ParseRank({rank.fileId, rank.parsePath, rank.fileId, key, rank.deviceId})) {
            Server::ServerLog::Warn("Failed to parse kernel files.");
        }
        if (!Memory::MemoryParse::Instance().ParseRankEntry({rank.fileId, rank.fileId, rank.parsePath, rank.rankId})) {
            Server::ServerLog::Warn("Failed to parse memory files.");
        }
        if (pending) {
            const int32_t code = rank.projectType == CODE_GRAPH_DEBUG ? CODE_GRAPH_DEBUG : CODE_TEXT;
            ParseStatusManager::Instance().SetParseCard(key, ParseCardInfo{code, rank.files});
        } else {
            fileParser.Parse(rank.files, key, rank.parsePath, rank.fileId);
        }
    }
    const int64_t code = CombinedCode(projects);
    const auto clusters = ClusterRecordsOf(projects);
    const std::string projectName = projects.empty() ? std::string() : projects.front().projectName;
    const auto traceId = TraceIdManager::GetTraceId();
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    for (const auto& cluster : clusters) {
        Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->AddTask(
            [generation, cluster, code, isCluster, dbPaths = clusterDbPaths, projectName] {
                // A task of an import that a newer one replaced must not hold up its reset.
                if (WaitImportRespondedOf(generation)) {
                    ParseClusterTask(cluster, code, isCluster, dbPaths, projectName);
                }
            },
            traceId);
    }
    QueueFinishClusterImport(clusters);
}

void ProjectParserJson::ParseClusterTask(const ParseFilePtr& cluster, int64_t code, bool isCluster,
                                         std::map<std::string, std::vector<std::string>> dbPaths,
                                         const std::string& projectName)
{
    if (!cluster || cluster->type != CLUSTER_RECORD_TYPE || cluster->parseFilePath.empty()) {
        Server::ServerLog::Warn("Invalid cluster to parsed, end process");
        return;
    }
    std::string result = CLUSTER_NONE;
    if (code == CODE_CLUSTER) {
        const std::string clusterId = ParseStatusManager::NewClusterKey(cluster->clusterPath);
        Timeline::ClusterFileParser clusterParser(cluster->parseFilePath, nullptr, clusterId);
        if (clusterParser.InitClusterDatabase()) {
            Server::ServerLog::Info("The cluster file is parsed successfully.");
            result = CLUSTER_OK;
            dbPaths[cluster->parseFilePath].push_back(clusterParser.GetClusterDbPath());
            Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->AddTask(
                [clusterParser] { ParseClusterStep2(clusterParser); }, TraceIdManager::GetTraceId());
        } else {
            Server::ServerLog::Warn("Failed to parse cluster files.");
            result = CLUSTER_FAIL;
        }
    }
    // The project lists its cluster database before the event tells of it.
    SaveProjectFileIds(projectName, dbPaths);
    SendClusterParseCompletedEvent(result, isCluster, cluster->parseFilePath);
}

void ProjectParserJson::ParseClusterStep2(const Timeline::ClusterFileParser& clusterParser)
{
    std::string result = CLUSTER_OK;
    if (clusterParser.ParseTextClusterFiles()) {
        Server::ServerLog::Info("The cluster step2 file is parsed successfully.");
    } else {
        Server::ServerLog::Warn("Failed to parse cluster step2 files.");
        result = CLUSTER_FAIL;
    }
    Server::ServerLog::Info("Parse Cluster File end, send event");
    if (result == CLUSTER_OK) {
        // The summary page a user opens first reads every step of every rank.
        Summary::ParallelismPerformanceService::PrepareAllSteps(clusterParser.GetClusterPath());
    }
    auto event = std::make_unique<Protocol::ParseClusterStep2CompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->parseResult = result;
    event->isAllPageParsed = false;
    event->clusterPath = clusterParser.GetClusterPath();
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module
