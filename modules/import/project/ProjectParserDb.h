#pragma once
// Projects of profiler databases read in place: single databases, folders and clusters of
// them, and (through the derived class) NPU-monitor databases. The parser keeps the books
// around the profiler-database engine: which files count, the parse-file records, the rank
// plan (host and lanes of every database, registered with the registries), the reply, the
// engine starts, the merge of ranks found in several databases, the cluster tasks and the
// baseline.
//
// A rank id is the database's host text (which ends in one blank) followed by the lane id.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/import/ProjectParserBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::FullDb {
class DbTraceDataBase;
}  // namespace Vorn::Module::FullDb

namespace Vorn::Module {

class DeviceFolderIdsByFolder;

class ProjectParserDb : public ProjectParserBase {
public:
    // host text -> database path -> lane ids (rank ids once the reply was filled).
    using RankPlan = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
    using ClusterDbPaths = std::map<std::string, std::vector<std::string>>;
    // Parses the cluster folder under `key`; on success `clusterDbId` names the database.
    using ClusterParse = std::function<bool(const std::string& folder, const std::string& key,
                                            std::string& clusterDbId)>;

    static constexpr int64_t CODE_SINGLE = 0;
    static constexpr int64_t CODE_CLUSTER = 6;
    static constexpr size_t MAX_DIRECT_RANKS = 16;
    static constexpr const char* NO_DB_FILES_TEXT = "No parsable db files found";
    static constexpr const char* PYTORCH_DB_PATTERN = R"((zorbel_pytorch_profiler)(_[0-9]{1,16}){0,1}\.db$)";
    static constexpr const char* FRAMEWORK_DB_PATTERN = R"((zorbel_ferrow_profiler)(_[0-9]{1,16}){0,1}\.db$)";
    static constexpr const char* VENDOR_DB_PATTERN = R"(dravik_[0-9]{1,16}\.db$)";
    static constexpr const char* CLUSTER_DB_PATTERN = R"(cluster_analysis\.db$)";
    static constexpr const char* MONITOR_DB_PATTERN = R"(pellwick_\d+_\d+_(-1|\d+)\.db)";

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    void ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline) override;
    int64_t GetProjectType(const std::string& path) override;
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    // ---- Files and records ----

    // A file ending in ".db" that holds the host-core tables; opened read-only, never created.
    static bool IsProfilerDbFile(const std::string& path);
    // Why a database file the import found cannot be imported: empty, cut short of the size
    // its header gives (pages its write-ahead log holds count as there), not to be written in
    // place (its folder or itself read-only), not a database SQLite reads, holding no table or
    // none of a profiler's trace tables, a table without a column the import reads, or damage
    // in a row, an index or the free pages (SQLite's words, and the table or index; not looked
    // for again in a file this build imported to the end that is still exactly so). Empty when
    // it can be imported. The file is read on read-only connections, never created or changed.
    static std::string ProfilerDbRefusal(const std::string& path);
    // The files below `path` whose names the pattern finds (a file: itself when it matches).
    static std::vector<std::string> FindDbFiles(const std::string& path, const char* pattern);
    // The databases of a parse target, their data type and flag recorded.
    static std::vector<std::string> FindProfilerDbFiles(const std::string& path);
    static std::string GetRepresentativeDbFile(const std::string& path);
    static void BuildDbParseFileInfos(Global::ProjectExplorerInfo& project, const std::vector<std::string>& parsePaths);
    // `deviceFolders` lists each folder once for all records of a project.
    static void AddDbParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& parsePath,
                                   DeviceFolderIdsByFolder& deviceFolders);

    // ---- Rank plan ----

    // Files that ProfilerDbRefusal refuses are left out, each with its reason in `refused`
    // when that is given: they are never opened for writing.
    using RefusedFiles = std::vector<std::pair<std::string, std::string>>;  // (path, reason)
    // A lane planned and left unregistered, with its database.
    struct PlannedLane {
        std::string dbPath;
        Timeline::RankInfo rank;
    };
    using PlannedLanes = std::vector<PlannedLane>;
    // With `planned`, the lanes are only planned: each one's rank record goes there and no
    // registry learns of it. A baseline plans so: two runs of one machine share their rank
    // ids, and the baseline's lanes are known under ids of their own.
    // `unchanged`, when given, gets the databases an import of this view opened before that
    // are as they were on disk: their pools were kept.
    static RankPlan BuildRankPlan(const std::vector<Global::ProjectExplorerInfo>& projects,
                                  const std::optional<std::string>& filter, RefusedFiles* refused = nullptr,
                                  PlannedLanes* planned = nullptr, std::set<std::string>* unchanged = nullptr);
    // What the plan reads of one database: why it is refused, or its connection, host, lanes,
    // NUMA tables and devices.
    struct DatabaseLanes;
    static DatabaseLanes ReadDatabaseLanes(const std::string& dbPath);
    // Plans and registers every lane of the database from what was read of it. A lane read
    // from the database's device list (it has no rank map) is its own device; any other lane
    // takes AssignLaneDeviceId's. With `planned` the lanes go there, unregistered.
    static void RegisterDbRankLanes(const Global::ProjectExplorerInfo& project, RankPlan& plan,
                                    Global::ParseFileInfo& record, const std::string& dbPath,
                                    const DatabaseLanes& read, PlannedLanes* planned = nullptr);
    static void AssignLaneDeviceId(Global::ParseFileInfo& record, std::unordered_map<std::string, std::string>& rankDeviceMap,
                                   const std::string& firstDeviceId, const std::string& laneId);
    // The database's pool, created unless the path has one; a pool opened on a file since
    // replaced on disk goes first, with everything read from that file.
    static std::shared_ptr<FullDb::DbTraceDataBase> OpenProfilerDatabase(const std::string& dbPath);
    static void ForgetReplacedProfilerDatabase(const std::string& dbPath);
    // The project list forgets the records of a database whose import failed on damage: no
    // project is left listing a rank whose views would fail. A project left without a record
    // goes.
    static void ForgetFailedFile(const std::string& dbPath);

    // ---- Reply ----

    static void FillImportResponse(RankPlan& plan, Protocol::ImportActionResponse& response, int64_t projectType);
    // The planned ranks' bounds of their earlier reading go; those of the `unchanged` files
    // are registered again at once, as their parse will: the views asked before it answer.
    static void ForgetEarlierTimes(const RankPlan& plan, const std::set<std::string>& unchanged);
    static void AddRankResponseEntry(Protocol::ImportActionResponse& response, const std::string& laneId,
                                     const std::string& host, const std::string& dbPath, int64_t projectType);

    // ---- Parse end of a rank ----

    static void AttachParseEndHandler();
    static void OnRankLaneParseEnd(const std::string& rankId, const std::string& fileId, bool result,
                                   const std::string& message);
    static bool FinalizeRankOverlap(const std::string& rankId, const std::string& representative,
                                    const std::vector<std::string>& sources);

    // ---- Cluster tasks ----

    void StartClusterTasks(const std::vector<Global::ProjectExplorerInfo>& projects, bool isCluster, int64_t code);
    static void ParseClusterStep2(const ParseFilePtr& cluster, bool isCluster, int64_t code,
                                  const std::shared_ptr<ClusterDbPaths>& clusterDbPaths,
                                  const std::string& projectName);
    // Tests replace the cluster parse; an empty function restores the real one.
    static void SetClusterParseForTesting(ClusterParse parse);

    // ---- Baseline ----

    static std::string FindBaselineDbFile(const std::string& path);
    // The file's trace pool under the baseline's id: the pool the file has (an import or an
    // earlier baseline opened it), else a new one. False when none could be made.
    static bool RegisterBaselinePool(const std::string& baselineId, const std::string& dbPath);
    // The file was read by an import or a baseline since the last reset: its databases are there.
    static bool HasRegisteredDatabases(const std::string& dbPath);
    // Registers the planned lanes of the baseline's rank `rankId` in `db` under `baselineId`, its
    // own id: the open project's rank of the same id (the same machine) stays that project's.
    // False when the baseline's trace pool could not be created.
    static bool RegisterBaselineLanes(const PlannedLanes& lanes, const std::string& db, const std::string& rankId,
                                      const std::string& baselineId, const std::string& host);
    static void ParseClusterBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline);
    static void FilterRankPlan(RankPlan& plan, const std::string& text);
    static bool ContainsParsePath(const ParseFilePtr& record, const std::string& path);

protected:
    static bool RunClusterParse(const std::string& folder, const std::string& key, std::string& clusterDbId);
};

// NPU-monitor databases: the profiler-database import with its own listing, records and
// baseline.
class ProjectParserDbNPUMonitor : public ProjectParserDb {
public:
    static constexpr int64_t CODE_MONITOR = 8;

    void ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline) override;
    int64_t GetProjectType(const std::string& /*path*/) override { return CODE_MONITOR; }
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    static void BuildNpuMonitorParseFileInfos(Global::ProjectExplorerInfo& project,
                                              const std::vector<std::string>& parsePaths);
};

}  // namespace Vorn::Module
