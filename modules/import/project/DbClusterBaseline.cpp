// The cluster tasks of a profiler-database import and the baseline of such a project.

#include <mutex>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "database/ParseFileRegistry.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/summary/performance/ParallelismPerformanceService.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

using Server::ServerLog;
using Timeline::DataBaseManager;
using Timeline::TrackInfoManager;

constexpr int64_t CLUSTER_RECORD_TYPE = 1;
constexpr int32_t FLAG_VENDOR = 0;
constexpr int32_t FLAG_FRAMEWORK = 1;
// The outcome of a cluster task as the completed events carry it; "none" means that no cluster
// parse was tried, because the import's code was not CODE_CLUSTER.
const char* const STATUS_NONE = "none";
const char* const STATUS_OK = "ok";
const char* const STATUS_FAIL = "fail";
const char* const NO_HOST_TEXT = "Can't get host info, and failed to compare!";
const char* const NO_RANK_TEXT = "Can't get rank info, and failed to compare!";

// Guards clusterParseOverride, which a test sets on its own thread while cluster tasks read it on
// the pool's.
std::mutex clusterParseMutex;
ProjectParserDb::ClusterParse clusterParseOverride;

std::string ClusterKey(const std::string& base)
{
    return ParseStatusManager::NewClusterKey(base);
}

}  // namespace

// ---- Cluster tasks ----

void ProjectParserDb::SetClusterParseForTesting(ClusterParse parse)
{
    std::lock_guard<std::mutex> lock(clusterParseMutex);
    clusterParseOverride = std::move(parse);
}

// Parses the cluster files under the folder, through the override when one is set and
// ClusterFileParser otherwise. With the parser, clusterDbId is written on success only, so a
// caller must look at the result before using it.
bool ProjectParserDb::RunClusterParse(const std::string& folder, const std::string& key, std::string& clusterDbId)
{
    ClusterParse parse;
    {
        // The function is copied out and called after the lock is released: a parse run under the
        // lock would make the other cluster tasks, and a test that sets the override, wait for its
        // whole length.
        std::lock_guard<std::mutex> lock(clusterParseMutex);
        parse = clusterParseOverride;
    }
    if (parse) {
        return parse(folder, key, clusterDbId);
    }
    Timeline::ClusterFileParser parser(folder, nullptr, key);
    if (!parser.ParseClusterFiles()) {
        return false;
    }
    clusterDbId = parser.GetClusterDbPath();
    return true;
}

// Queues one task per cluster record and then the finishing step for the same records. The tasks
// run after this call may have returned, so whatever they need is captured by value; the trace id
// and the import generation are read here, on the caller's thread, so that they belong to this
// import and not to one begun later.
void ProjectParserDb::StartClusterTasks(const std::vector<Global::ProjectExplorerInfo>& projects, bool isCluster,
                                        int64_t code)
{
    const auto clusters = ClusterRecordsOf(projects);
    // One copy of the map, shared by the tasks: ParseClusterStep2 adds its database to this copy
    // and not to the member of the same name, and the shared pointer keeps it alive until the last
    // task is gone.
    const auto dbPaths = std::make_shared<ClusterDbPaths>(clusterDbPaths);
    const std::string projectName = projects.empty() ? std::string() : projects.front().projectName;
    const auto traceId = TraceIdManager::GetTraceId();
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    for (const auto& cluster : clusters) {
        Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->AddTask(
            [generation, cluster, isCluster, code, dbPaths, projectName] {
                // A task of an import that a newer one replaced must not hold up its reset.
                if (WaitImportRespondedOf(generation)) {
                    ParseClusterStep2(cluster, isCluster, code, dbPaths, projectName);
                }
            },
            traceId);
    }
    QueueFinishClusterImport(clusters);
}

// Runs on the cluster pool for one cluster: parses it when the import is a cluster import, saves
// the project's file ids, prepares the summary and then reports. The parameter clusterDbPaths
// hides the member of that name; what is added here goes into the map the import's tasks share.
void ProjectParserDb::ParseClusterStep2(const ParseFilePtr& cluster, bool isCluster, int64_t code,
                                        const std::shared_ptr<ClusterDbPaths>& clusterDbPaths,
                                        const std::string& projectName)
{
    std::string status = STATUS_NONE;
    if (code == CODE_CLUSTER) {
        std::string clusterDbId;
        if (RunClusterParse(cluster->parseFilePath, ClusterKey(cluster->parseFilePath), clusterDbId)) {
            ServerLog::Info("The cluster db file is parsed successfully.");
            (*clusterDbPaths)[cluster->parseFilePath].push_back(clusterDbId);
            status = STATUS_OK;
        } else {
            ServerLog::Warn("Failed to parse cluster db files");
            status = STATUS_FAIL;
        }
    }
    // Saved whatever the status is. After a failed or untried parse the map simply has no new
    // entry for this cluster.
    SaveProjectFileIds(projectName, *clusterDbPaths);
    if (status == STATUS_OK) {
        // The summary page a user opens first reads every step of every rank.
        Summary::ParallelismPerformanceService::PrepareAllSteps(cluster->parseFilePath);
    }
    // Both events go out after the ids are saved and the steps prepared, so a client that reacts
    // to them finds that work done.
    SendClusterParseCompletedEvent(status, isCluster, cluster->parseFilePath);
    auto event = std::make_unique<Protocol::ParseClusterStep2CompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    // Always true, even after a failed parse: the real outcome travels in parseResult as "none",
    // "ok" or "fail".
    event->result = true;
    event->parseResult = status;
    event->clusterPath = cluster->parseFilePath;
    SendEvent(std::move(event));
}

// ---- Baseline ----

bool ProjectParserDb::RegisterBaselinePool(const std::string& baselineId, const std::string& dbPath)
{
    auto& manager = DataBaseManager::Instance();
    // A file that already has a pool, as when the baseline is a rank of the open project, gets no
    // second one: the baseline id becomes an alias of the file and reads through the pool that is
    // there.
    if (!manager.HasTracePool(dbPath)) {
        return manager.CreateTraceConnectionPool(baselineId, dbPath);
    }
    RankResolver::Instance().RegisterFileIdAlias(FileId(baselineId), DbPath(dbPath));
    ServerLog::Info("The baseline reads its file through the connection pool the file has. id:", baselineId,
                    ", path:", dbPath);
    return true;
}

// Looks for the baseline's database by pattern in a fixed order: PYTORCH_DB_PATTERN, then
// FRAMEWORK_DB_PATTERN, then VENDOR_DB_PATTERN. The first pattern with a match decides, and the
// first file of its list is taken, so a vendor file counts only where neither of the others
// exists. The chosen file is also marked in DataBaseManager with its flag and data type; when
// nothing matches, the result is empty and no mark is made.
std::string ProjectParserDb::FindBaselineDbFile(const std::string& path)
{
    auto framework = FindDbFiles(path, PYTORCH_DB_PATTERN);
    if (framework.empty()) {
        framework = FindDbFiles(path, FRAMEWORK_DB_PATTERN);
    }
    std::string found;
    int32_t flag = FLAG_FRAMEWORK;
    if (!framework.empty()) {
        found = framework.front();
    } else if (const auto vendor = FindDbFiles(path, VENDOR_DB_PATTERN); !vendor.empty()) {
        found = vendor.front();
        flag = FLAG_VENDOR;
    } else {
        return {};
    }
    DataBaseManager::Instance().SetFileFlag(flag, found);
    DataBaseManager::Instance().SetDataType(Timeline::DataType::DB, found);
    return found;
}

// Keeps the databases whose key contains the text, then drops hosts left without one. With text
// "/run/a", a host holding "/run/a/x.db" and "/run/b/y.db" keeps the first, and a host holding
// only the second goes. Callers can therefore read an empty plan as no match at all.
void ProjectParserDb::FilterRankPlan(RankPlan& plan, const std::string& text)
{
    for (auto host = plan.begin(); host != plan.end();) {
        auto& databases = host->second;
        for (auto database = databases.begin(); database != databases.end();) {
            // erase returns the element after the removed one, so the iterator moves on in either
            // branch; an increment in the loop header would skip an element after each removal.
            database = database->first.find(text) == std::string::npos ? databases.erase(database) : std::next(database);
        }
        host = databases.empty() ? plan.erase(host) : std::next(host);
    }
}

// Searches the record and its children depth first for an exactly equal path. A null record holds
// nothing, so null children are harmless to the walk.
bool ProjectParserDb::ContainsParsePath(const ParseFilePtr& record, const std::string& path)
{
    if (!record) {
        return false;
    }
    if (record->parseFilePath == path) {
        return true;
    }
    return std::any_of(record->children.begin(), record->children.end(),
                       [&path](const ParseFilePtr& child) { return ContainsParsePath(child, path); });
}

void ProjectParserDb::ParseClusterBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline)
{
    auto clusters = project.GetClusterParseFiles();
    // A project without cluster records gets one made from its own file name, so the loop below
    // parses that folder as the only cluster.
    if (clusters.empty()) {
        auto record = std::make_shared<Global::ParseFileInfo>();
        record->parseFilePath = project.fileName;
        record->type = CLUSTER_RECORD_TYPE;
        record->clusterPath = FileUtil::GetFileName(project.fileName);
        clusters.push_back(std::move(record));
    }
    for (const auto& cluster : clusters) {
        std::string clusterDbId;
        if (!RunClusterParse(cluster->parseFilePath, ClusterKey(cluster->clusterPath), clusterDbId)) {
            ServerLog::Warn("Failed to parse cluster db files");
        }
        baseline.dbPath = clusterDbId;
    }
}

// The cluster folder of the baseline path in a cluster project; empty when not exactly one.
static std::string FindBaselineClusterFolder(const Global::ProjectExplorerInfo& project, const std::string& filePath)
{
    // Without cluster records the project's own path is the folder. Otherwise the records whose
    // tree holds the file are counted by way of the folder string: the first match fills it, and a
    // second finds it filled and gives the empty answer, since either cluster could be the right
    // one.
    const auto tops = project.GetClusterParseFiles();
    if (tops.empty()) {
        return project.fileName;
    }
    std::string folder;
    for (const auto& top : tops) {
        if (!ProjectParserDb::ContainsParsePath(top, filePath)) {
            continue;
        }
        if (!folder.empty()) {
            return {};
        }
        folder = top->parseFilePath;
    }
    return folder;
}

bool ProjectParserDb::HasRegisteredDatabases(const std::string& dbPath)
{
    // The pools of every file go in an import's reset while its path stays recorded as registered.
    auto& manager = DataBaseManager::Instance();
    return manager.IsRegisteredDbPath(dbPath) && manager.HasTracePool(dbPath);
}

// Turns the planned lanes of one rank in one file into the baseline's lane. It gathers their
// records, registers them with the track manager under the baseline id, ties that id to the file
// in the resolver, restarts the lane for this file and last gives it a connection pool, whose
// result is returned.
bool ProjectParserDb::RegisterBaselineLanes(const PlannedLanes& lanes, const std::string& db, const std::string& rankId,
                                            const std::string& baselineId, const std::string& host)
{
    std::vector<Timeline::RankInfo> records;
    for (const auto& lane : lanes) {
        // The plan may hold lanes of other ranks and files; both the file and the rank id must be
        // equal, so the caller has to pass the rank id spelled as the plan spells it.
        if (lane.dbPath == db && lane.rank.rankId == rankId) {
            records.push_back(lane.rank);
        }
    }
    TrackInfoManager::RankDeviceMap deviceMap;
    for (const auto& record : records) {
        deviceMap[record.rankName] = record.deviceId;
    }
    auto& tracks = TrackInfoManager::Instance();
    tracks.SetLaneHost(baselineId, host);
    tracks.SetRankDeviceMap(baselineId, deviceMap);
    tracks.SetLaneSourceFile(baselineId, db);
    // Taken by value because the rank id is replaced: the lane goes in under the baseline id,
    // apart from a rank of the open project that has the same id of its own.
    for (auto record : records) {
        record.rankId = baselineId;
        tracks.AddRankInfo(db, record);
        RankResolver::Instance().SetRankDeviceId(DbPath(db), FileId(baselineId), record.deviceId);
    }
    RankResolver::Instance().RegisterRankLaneSource(RankId(baselineId), DbPath(db),
                                                    std::string(BASELINE_ID_PREFIX) + host + "Host");
    RankResolver::Instance().RegisterBaseline(FileId(baselineId), DbPath(db));
    // The lane follows this file now: a parse of the other run of the machine, begun for the
    // baseline before, ends left behind instead of reporting for this one.
    ParseFileRegistry::Instance().RestartLane(baselineId, db);
    return RegisterBaselinePool(baselineId, db);
}

// Finds the database and rank a baseline path means, fills in the baseline, registers its lane and
// starts a parse if the file needs one. Nothing is returned: a missing host or rank is told
// through baseline.errorMessage, while a project without sub ids or a path without a database
// leaves the baseline as it was.
void ProjectParserDb::ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline)
{
    if (project.subIdIndex.empty()) {
        return;
    }
    // A cluster baseline ends here with only its dbPath set; the rank, card and host fields belong
    // to a single-rank baseline.
    if (baseline.isCluster) {
        ParseClusterBaseline(project, baseline);
        return;
    }
    const std::string db = FindBaselineDbFile(baseline.filePath);
    if (db.empty()) {
        return;
    }
    auto& manager = DataBaseManager::Instance();
    // Asked before RegisterBaselineLanes, which gives the file a pool: asked afterwards, the pool
    // made for the baseline itself would count as a sign of an earlier parse.
    const bool parsed = HasRegisteredDatabases(db);
    // Planned only: the open project may hold a rank of the same id (the same machine).
    PlannedLanes lanes;
    RankPlan plan = BuildRankPlan({project}, baseline.filePath, nullptr, &lanes);
    auto& context = Global::BaselineContext::Instance();
    if (plan.empty()) {
        context.SetBaseline(baseline);
        baseline.errorMessage = NO_HOST_TEXT;
        return;
    }
    FilterRankPlan(plan, baseline.filePath);
    // Each level is checked before begin() and front() read it below: the host, its database and
    // that database's list of ranks. Reading the first element of an empty one would be undefined.
    if (plan.empty() || plan.begin()->second.empty() || plan.begin()->second.begin()->second.empty()) {
        context.SetBaseline(baseline);
        baseline.errorMessage = NO_RANK_TEXT;
        return;
    }
    const std::string host = plan.begin()->first;
    // The host followed by the first rank of its first database: host "nodeA" and rank "0" give
    // "nodeA0". RegisterBaselineLanes selects the planned lanes by comparing with this text.
    const std::string rankId = host + plan.begin()->second.begin()->second.front();
    baseline.rankId = rankId;
    baseline.cardId = BaselineFileId(RankId(rankId)).Text();
    baseline.cardName = baseline.cardId;
    baseline.host = host;
    baseline.dbPath = db;
    context.SetBaseline(baseline);
    if (project.projectType == CODE_CLUSTER) {
        const std::string clusterFolder = FindBaselineClusterFolder(project, baseline.filePath);
        if (clusterFolder.empty()) {
            ServerLog::Warn("Failed to uniquely locate the cluster of baseline rank. path:", baseline.filePath);
        } else if (const auto found = FindDbFiles(clusterFolder, CLUSTER_DB_PATTERN); found.size() == 1) {
            manager.CreateCommunicationDetailConnectionPool(db, found.front(),
                                                            CommunicationDetailSourceMode::ProfilerBaseline, false);
        } else {
            ServerLog::Warn("Failed to uniquely locate baseline cluster analysis database. path:", clusterFolder);
        }
    }
    const std::string& baselineId = baseline.cardId;
    // The lane and its pool are set up before StartParse is called, as the parse reports for the
    // lane that RestartLane has just tied to this file.
    if (!RegisterBaselineLanes(lanes, db, rankId, baselineId, baseline.host)) {
        ServerLog::Error("Failed to create baseline connection pool. path:", db);
    }
    if (!parsed) {
        FullDb::FullDbParser::Instance().StartParse({baseline.cardId}, db);
        return;
    }
    ServerLog::Info("Baseline has parsed.");
    // The file was parsed before, so no parse runs for the new id; the session time is brought up
    // to date for it here instead.
    if (const auto database = OpenProfilerDatabase(db)) {
        database->UpdateSessionTime(baselineId);
    } else {
        ServerLog::Error("Failed to get baseline database when updating start time. cardId:", baseline.cardId);
    }
}

}  // namespace Vorn::Module
