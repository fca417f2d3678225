// The rank plan of a profiler-database project (host and lanes of every database, registered
// with the registries), the reply built from it, and the end of a rank's parse, merged over
// the databases a rank was found in.

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "common/WorkerThreads.h"

#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "database/NormalizeFilePath.h"
#include "database/OverlapDbRegistry.h"
#include "database/ParseFileRegistry.h"
#include "database/PlatformFileId.h"
#include "database/RankResolver.h"
#include "database/StorageFaults.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/fulldb/ImportUndo.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/OverlapIntervals.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "platform/Paths.h"

namespace Vorn::Module {

namespace {

using Server::ServerLog;
using Timeline::DataBaseManager;
using Timeline::TrackInfoManager;

constexpr int64_t DEVICE_RECORD_TYPE = 6;
// How long an import waits for a failed import's take-back of its file (an undo that drops
// columns rewrites every row of their tables).
constexpr auto TAKE_BACK_WAIT = std::chrono::seconds(30);
const char* const NO_LANE_ID = "-1";
const char* const PLATFORM_CARD_NAME = "Platform Metrics";
const char* const FINALIZE_FAILED_TEXT = "Failed to finalize same-rank timeline lanes.";

Protocol::ImportResultItem MakeResultEntry(const std::string& cardName, const std::string& rankId,
                                           const std::string& host, const std::string& dbPath, int64_t projectType)
{
    Protocol::ImportResultItem item;
    item.cardName = cardName;
    item.rankId = rankId;
    item.cluster = TrackInfoManager::Instance().GetClusterPath(dbPath);
    if (!dbPath.empty()) {
        item.cardPath = "Directory: " + Vorn::Platform::FullPath(dbPath).string();
        item.dataPathList = {FileUtil::GetParentPath(dbPath)};
    }
    item.host = host.empty() ? std::string() : host.substr(0, host.size() - 1);
    item.dbPath = dbPath;
    item.result = true;
    item.projectType = projectType;
    return item;
}

struct RankRow {
    std::string laneId;
    std::string host;
    std::string dbPath;
    std::string normalized;
};

struct PlatformRow {
    Protocol::ImportResultItem entry;
    std::string normalized;
};

bool IsListedDevice(const std::vector<uint64_t>& devices, const std::string& lane)
{
    return std::any_of(devices.begin(), devices.end(),
                       [&lane](uint64_t device) { return std::to_string(device) == lane; });
}

// Opening a profiler database waits mostly on its file, so a few at once shorten the reply
// of a large cluster; more would only crowd the disk.
constexpr size_t MOST_DATABASES_READ_AT_ONCE = 8;

// Why a profiler database that passed ProfilerDbRefusal could not be opened: a disk that filled,
// the path checks every opening runs (a control byte, and in strict mode more), or else SQLite's
// reason, which only the log holds.
std::string WhyNotOpened(const std::string& dbPath)
{
    if (std::string fault = StorageFaults::Instance().Describe(dbPath); !fault.empty()) {
        return fault;
    }
    if (FileUtil::CheckPathInvalidChar(dbPath)) {
        return "its path holds a control character, which no database path may hold";
    }
    const std::string folder = FileUtil::GetParentPath(dbPath);
    if (const auto check = FileUtil::CheckPathSecurity(folder, FileUtil::MODE_WRITE_DIR); !check.passed) {
        return "its folder is refused: " + check.reason;
    }
    if (const auto check = FileUtil::CheckPathSecurity(dbPath, FileUtil::MODE_DATABASE); !check.passed) {
        return "it is refused: " + check.reason;
    }
    return "it cannot be opened for the import (the log names SQLite's reason)";
}

size_t DatabaseReaders()
{
    return WorkerThreadCount(MOST_DATABASES_READ_AT_ONCE);
}

}  // namespace

// What the plan reads of one database before its lanes are registered: the same for every
// record that names the database.
struct ProjectParserDb::DatabaseLanes {
    std::string refusal;  // not empty: the file cannot be imported (it was not opened, or failed to open)
    bool readBefore = false;  // an import of this view opened it, and it is as it was on disk
    std::shared_ptr<FullDb::DbTraceDataBase> database;
    std::string host;
    std::vector<std::string> lanes;
    bool hasNuma = false;
    std::unordered_map<std::string, std::string> deviceMap;
    std::vector<uint64_t> listedDevices;
};

ProjectParserDb::DatabaseLanes ProjectParserDb::ReadDatabaseLanes(const std::string& dbPath)
{
    DatabaseLanes read;
    // A failed import of the file still taking back what it wrote writes it itself: those
    // writes are ours, not another program's, and what it leaves is what this import meets.
    if (!FullDb::ImportUndo::Instance().WaitForTakeBack(dbPath, TAKE_BACK_WAIT)) {
        ServerLog::Warn("An earlier import's take-back of ", dbPath, " still runs; the file is checked beside it");
    }
    // A disk that filled in an earlier import of the file is that import's to tell.
    StorageFaults::Instance().Forget(dbPath);
    auto& manager = DataBaseManager::Instance();
    // With no connection of ours to the file, a change while it is checked is another
    // program's: what was checked is not what would be imported, and that program's writes
    // would meet the import's.
    const bool oursOpen = manager.HasTracePool(dbPath);
    const std::string mark = oursOpen ? std::string() : FullDb::WriteMark(dbPath);
    const auto writtenMeanwhile = [&] { return !oursOpen && FullDb::WriteMark(dbPath) != mark; };
    read.refusal = ProfilerDbRefusal(dbPath);
    if (read.refusal.empty() && writtenMeanwhile()) {
        read.refusal = FullDb::AnotherWriterRefusal(dbPath);
    }
    if (!read.refusal.empty()) {
        return read;
    }
    // The pool's opening is the import's first write (the journal): what the file was before
    // it is what a failure on damage found later returns it to.
    const bool fresh = !oursOpen || manager.IsTraceFileReplaced(dbPath);
    FullDb::ImportUndo::Instance().Remember(dbPath, fresh);
    read.readBefore = !fresh;
    if (writtenMeanwhile()) {
        read.refusal = FullDb::AnotherWriterRefusal(dbPath);
        return read;
    }
    read.database = OpenProfilerDatabase(dbPath);
    if (!read.database) {
        // Refused, so that its import still ends with an event that says why: a lock another
        // program held ("database is locked") is said as such.
        const bool othersWrite = writtenMeanwhile() || StorageFaults::Instance().WasHeldByAnotherProgram(dbPath);
        read.refusal = othersWrite ? FullDb::AnotherWriterRefusal(dbPath) : WhyNotOpened(dbPath);
        return read;
    }
    read.host = read.database->GetHostName();
    read.lanes = read.database->QueryCardIds();
    read.hasNuma = Numa::HasNumaMetricsTable(read.database);
    // Same answers for every lane of the database: asked once.
    read.deviceMap = read.database->QueryRankDeviceMap();
    // Without a rank map the lanes are the database's device list: each lane is its own device,
    // and the first device id (which may scan the task table) serves only the other lanes.
    if (read.deviceMap.empty()) {
        read.listedDevices = read.database->QueryNpuIds(dbPath);
    }
    return read;
}

// ---- Rank plan ----

ProjectParserDb::RankPlan ProjectParserDb::BuildRankPlan(const std::vector<Global::ProjectExplorerInfo>& projects,
                                                         const std::optional<std::string>& filter,
                                                         RefusedFiles* refused, PlannedLanes* planned,
                                                         std::set<std::string>* unchanged)
{
    struct Named {
        const Global::ProjectExplorerInfo* project;
        Global::ParseFileInfo* record;
        std::string dbPath;
    };
    std::vector<Named> named;
    std::map<std::string, DatabaseLanes> databases;
    for (const auto& project : projects) {
        for (const auto& record : project.dataFiles) {
            if (filter.has_value() && record->parseFilePath != *filter) {
                continue;
            }
            for (auto& dbPath : FindProfilerDbFiles(record->parseFilePath)) {
                databases.try_emplace(dbPath);
                named.push_back({&project, record.get(), std::move(dbPath)});
            }
        }
    }
    // Each database is read once, several at a time; the lanes are registered afterwards in
    // the order the records name the databases, as if each had been read in its turn.
    std::vector<std::pair<const std::string, DatabaseLanes>*> toRead;
    for (auto& entry : databases) {
        toRead.push_back(&entry);
    }
    // The request's trace id goes with every read, whichever thread makes it.
    const std::string traceId = TraceIdManager::GetTraceId();
    ForEachIndex(toRead.size(), DatabaseReaders(), [&toRead, &traceId](size_t index) {
        TraceIdManager::SetTraceId(traceId);
        toRead[index]->second = ReadDatabaseLanes(toRead[index]->first);
    });
    RankPlan plan;
    for (const auto& [project, record, dbPath] : named) {
        const DatabaseLanes& read = databases.at(dbPath);
        if (!read.refusal.empty()) {
            ServerLog::Warn("Cannot import ", dbPath, ": ", read.refusal);
            if (refused != nullptr) {
                refused->emplace_back(dbPath, read.refusal);
            }
            continue;
        }
        if (read.readBefore && unchanged != nullptr) {
            unchanged->insert(dbPath);
        }
        RegisterDbRankLanes(*project, plan, *record, dbPath, read, planned);
    }
    return plan;
}

void ProjectParserDb::RegisterDbRankLanes(const Global::ProjectExplorerInfo& project, RankPlan& plan,
                                          Global::ParseFileInfo& record, const std::string& dbPath,
                                          const DatabaseLanes& read, PlannedLanes* planned)
{
    const std::string clusterId = project.GetClusterParseFiles().empty() ? std::string() : record.clusterPath;
    const auto& database = read.database;
    if (!database) {
        return;
    }
    const std::string& host = read.host;
    const auto& lanes = read.lanes;
    const bool hasNuma = read.hasNuma;
    const auto& databaseDeviceMap = read.deviceMap;
    const auto& listedDevices = read.listedDevices;
    std::optional<std::string> firstDeviceId;
    auto& tracks = TrackInfoManager::Instance();
    auto& sources = ParseFileRegistry::Instance();
    // A rank id met again in a newer import (the same machine profiled again) is that import's.
    const uint64_t import = ParseStatusManager::Instance().GetImportGeneration();
    bool platformDone = false;
    for (std::string lane : lanes) {
        if (lane == NO_LANE_ID) {
            if (lanes.size() > 1) {
                ServerLog::Warn("Find rankId equals -1");
                continue;
            }
            if (record.type == DEVICE_RECORD_TYPE) {
                lane = record.deviceId;
            }
        } else if (record.type == DEVICE_RECORD_TYPE && record.deviceId != lane) {
            continue;
        }
        auto& laneIds = plan[host][dbPath];
        // A lane is planned once per database, however many records name the database.
        if (std::find(laneIds.begin(), laneIds.end(), lane) != laneIds.end()) {
            continue;
        }
        const std::string rankId = host + lane;
        record.host = host;
        record.rankId = rankId;
        auto rankDeviceMap = databaseDeviceMap;
        if (record.type != DEVICE_RECORD_TYPE && IsListedDevice(listedDevices, lane)) {
            record.deviceId = lane;
        } else {
            if (!firstDeviceId.has_value()) {
                firstDeviceId = database->QueryFirstDeviceId();
            }
            AssignLaneDeviceId(record, rankDeviceMap, *firstDeviceId, lane);
        }
        laneIds.push_back(lane);
        Timeline::RankInfo rank{clusterId, record.host, record.rankId, record.deviceId, lane};
        if (planned != nullptr) {
            planned->push_back({dbPath, std::move(rank)});
            continue;
        }
        RankResolver::Instance().RegisterRankLaneSource(RankId(rankId), DbPath(dbPath), host + "Host");
        RankResolver::Instance().RegisterFileIdAlias(FileId(rankId), DbPath(dbPath));
        sources.RegisterFile(rankId, dbPath, import);
        RegisterRankFile(project.projectName, rankId, dbPath, import);
        if (hasNuma && !platformDone) {
            sources.RegisterFile(Platform::MakePlatformFileId(rankId), dbPath, import);
            platformDone = true;
        }
        ServerLog::Info("Registered rank lane source. rankId:", rankId, ", fileId:", dbPath);
        tracks.SetLaneHost(rankId, host);
        tracks.SetRankDeviceMap(rankId, rankDeviceMap);
        tracks.SetDeviceRank(host + record.deviceId, lane);
        tracks.SetLaneSourceFile(rankId, dbPath);
        tracks.AddRankInfo(dbPath, rank);
        RankResolver::Instance().SetRankDeviceId(DbPath(dbPath), RankId(rankId), record.deviceId);
    }
    if (planned != nullptr) {
        return;
    }
    tracks.AddClusterRank(record.clusterPath, record.rankId);
    tracks.SetClusterPath(dbPath, record.clusterPath);
}

void ProjectParserDb::AssignLaneDeviceId(Global::ParseFileInfo& record,
                                         std::unordered_map<std::string, std::string>& rankDeviceMap,
                                         const std::string& firstDeviceId, const std::string& laneId)
{
    if (record.type == DEVICE_RECORD_TYPE) {
        rankDeviceMap.clear();
        rankDeviceMap[record.rankId] = record.deviceId;
        return;
    }
    std::string candidate;
    if (const auto found = rankDeviceMap.find(laneId); found != rankDeviceMap.end()) {
        candidate = found->second;
    } else if (!firstDeviceId.empty()) {
        candidate = firstDeviceId;
    } else {
        return;
    }
    // The candidate wins ties and whenever either text is not a number.
    record.deviceId = StringUtil::MaxNumberText(candidate, record.deviceId);
}

void ProjectParserDb::ForgetReplacedProfilerDatabase(const std::string& dbPath)
{
    auto& manager = DataBaseManager::Instance();
    if (!manager.IsTraceFileReplaced(dbPath)) {
        return;
    }
    ServerLog::Info("[ProjectParser] The file was replaced on disk; it is read anew: ", dbPath);
    // The release also makes every cache forget what it read or built from the earlier file.
    const ReplacedFile file(dbPath, manager.ReleaseReplacedTraceFile(dbPath));
    // Ranks of an earlier import that had not begun: that import gives up without a report,
    // so they end here, silently; the ranks the new file holds are queued again below.
    auto& statuses = ParseStatusManager::Instance();
    for (const std::string& id : file.Ids()) {
        if (statuses.GetStatus(id) == ParseState::QUEUED) {
            statuses.SetStatus(id, ParseState::COMPLETED);
        }
    }
}

std::shared_ptr<FullDb::DbTraceDataBase> ProjectParserDb::OpenProfilerDatabase(const std::string& dbPath)
{
    auto& manager = DataBaseManager::Instance();
    ForgetReplacedProfilerDatabase(dbPath);
    // An unchanged file imported again keeps its pool and what was built from it.
    if (manager.HasTracePool(dbPath)) {
        RankResolver::Instance().RegisterFileIdAlias(FileId(dbPath), DbPath(dbPath));
    } else if (!manager.CreateTraceConnectionPool(dbPath, dbPath)) {
        ServerLog::Error("[ProjectParser] Failed to create connection pool. ", dbPath);
    }
    auto connection = Timeline::GetTraceDatabaseByResolvedId(dbPath);
    if (!connection) {
        ServerLog::Error("[ProjectParser] Failed to get connection.", dbPath);
        return nullptr;
    }
    auto database = std::dynamic_pointer_cast<FullDb::DbTraceDataBase>(connection);
    if (!database) {
        ServerLog::Error(
            "[ProjectParser] Failed to convert virtual trace database to db trace database in getting report files.");
    }
    return database;
}

// ---- Reply ----

void ProjectParserDb::FillImportResponse(RankPlan& plan, Protocol::ImportActionResponse& response, int64_t projectType)
{
    std::map<std::string, RankRow> ranks;
    std::map<std::string, PlatformRow> platforms;
    for (auto& [host, databases] : plan) {
        for (auto& [dbPath, ids] : databases) {
            const std::string normalized = NormalizeFilePath(dbPath);
            for (auto& id : ids) {
                const std::string lane = id;
                id = host + lane;
                auto found = ranks.find(id);
                if (found == ranks.end()) {
                    ranks.emplace(id, RankRow{lane, host, dbPath, normalized});
                } else if (normalized < found->second.normalized) {
                    found->second = RankRow{lane, host, dbPath, normalized};
                }
            }
            if (ids.empty()) {
                continue;
            }
            const auto connection = Timeline::GetTraceDatabaseByResolvedId(dbPath);
            if (!connection || !Numa::HasNumaMetricsTable(connection)) {
                continue;
            }
            const std::string platformId = Platform::MakePlatformFileId(ids.front());
            PlatformRow row{MakeResultEntry(PLATFORM_CARD_NAME, platformId, host, dbPath, projectType), normalized};
            auto found = platforms.find(platformId);
            if (found == platforms.end()) {
                platforms.emplace(platformId, std::move(row));
            } else if (normalized < found->second.normalized) {
                found->second = std::move(row);
            }
        }
    }
    for (const auto& [rankId, row] : ranks) {
        AddRankResponseEntry(response, row.laneId, row.host, row.dbPath, projectType);
    }
    for (auto& [platformId, row] : platforms) {
        response.result.push_back(std::move(row.entry));
    }
    response.isPending = ranks.size() > MAX_DIRECT_RANKS;
}

void ProjectParserDb::AddRankResponseEntry(Protocol::ImportActionResponse& response, const std::string& laneId,
                                           const std::string& host, const std::string& dbPath, int64_t projectType)
{
    response.result.push_back(MakeResultEntry(laneId, host + laneId, host, dbPath, projectType));
}

// ---- Parse end ----

void ProjectParserDb::AttachParseEndHandler()
{
    FullDb::FullDbParser::Instance().SetParseEndCallback(&ProjectParserDb::OnRankLaneParseEnd);
}

void ProjectParserDb::OnRankLaneParseEnd(const std::string& rankId, const std::string& fileId, bool result,
                                         const std::string& message)
{
    auto& sources = ParseFileRegistry::Instance();
    const bool followed =
        result ? sources.MarkFileParsed(rankId, fileId) : sources.MarkFileFailed(rankId, fileId, message);
    if (!followed) {
        ServerLog::Info("Ignore the parse end of a file a newer import took the rank from. rankId:", rankId,
                        ", fileId:", fileId);
        return;
    }
    if (result) {
        if (sources.GetFileCount(rankId) <= 1) {
            HandleParseEnd(rankId, fileId, true, message);
            sources.TryClaimFinalization(rankId);
            sources.CommitFinalization(rankId);
            return;
        }
    } else {
        if (sources.GetFileCount(rankId) <= 1) {
            HandleParseEnd(rankId, fileId, false, message);
            return;
        }
        SendParseFailEvent(rankId, fileId, message);
    }
    if (!sources.IsAllFinished(rankId)) {
        ServerLog::Info("Rank lane merge is waiting for remaining sources. rankId:", rankId, ", fileId:", fileId);
        return;
    }
    const std::string representative = sources.GetFirstParsedSourcePath(rankId);
    if (representative.empty()) {
        return;
    }
    if (!sources.TryClaimFinalization(rankId)) {
        ServerLog::Info("Suppress duplicate rank lane finalization. rankId:", rankId);
        return;
    }
    ServerLog::Info("Selected representative rank lane source. rankId:", rankId, ", fileId:", representative);
    if (!rankId.empty() && !representative.empty()) {
        RankResolver::Instance().RegisterFileIdAlias(FileId(rankId), DbPath(representative));
        RankResolver::Instance().ChooseSource(RankId(rankId), DbPath(representative));
    }
    if (Platform::IsPlatformFileId(rankId)) {
        HandleParseEnd(rankId, representative, true, "");
        sources.CommitFinalization(rankId);
        return;
    }
    if (!FinalizeRankOverlap(rankId, representative, sources.GetParsedSourcePaths(rankId))) {
        sources.ReleaseFinalization(rankId);
        SendParseFailEvent(rankId, representative, FINALIZE_FAILED_TEXT);
        return;
    }
    SendParseSuccessEvent(rankId, representative);
    sources.CommitFinalization(rankId);
}

bool ProjectParserDb::FinalizeRankOverlap(const std::string& rankId, const std::string& representative,
                                          const std::vector<std::string>& sources)
{
    std::vector<FullDb::TimeInterval> computing;
    std::vector<FullDb::TimeInterval> communicating;
    FullDb::OptionalTimeRange range;
    size_t used = 0;
    for (const auto& source : sources) {
        const auto database = std::dynamic_pointer_cast<FullDb::DbTraceDataBase>(Timeline::GetTraceDatabaseByResolvedId(source));
        if (!database) {
            ServerLog::Warn("Exclude rank overlap source without full DB connection. fileId:", source);
            continue;
        }
        const std::string device = RankResolver::Instance().FindRankDeviceId(DbPath(source), RankId(rankId));
        FullDb::DeviceTimeRange input;
        if (device.empty() || !database->QueryDeviceTimeRange(device, input)) {
            ServerLog::Warn("Exclude rank overlap source without usable raw input. fileId:", source);
            continue;
        }
        for (const auto& interval : input.computeIntervals) {
            computing.push_back({interval.startNs, interval.endNs});
        }
        for (const auto& interval : input.communicationIntervals) {
            communicating.push_back({interval.startNs, interval.endNs});
        }
        if (input.range.has_value()) {
            range.startNs = range.isSet ? std::min(range.startNs, input.range->first) : input.range->first;
            range.endNs = range.isSet ? std::max(range.endNs, input.range->second) : input.range->second;
            range.isSet = true;
        }
        ++used;
    }
    if (used == 0) {
        ServerLog::Warn("No usable raw rank overlap input; retain representative overlap. rankId:", rankId);
        return true;
    }
    const std::string representativeDevice =
        RankResolver::Instance().FindRankDeviceId(DbPath(representative), RankId(rankId));
    if (representativeDevice.empty()) {
        ServerLog::Error("Failed to locate representative device for rank overlap. rankId:", rankId);
        return false;
    }
    const std::vector<OverlapRow> rows = FullDb::BuildOverlapRows(computing, communicating, range);
    const std::string id = OverlapDbRegistry::Instance().CreateOverlapDb(rankId, representativeDevice, rows);
    if (id.empty()) {
        ServerLog::Error("Failed to publish derived rank overlap. rankId:", rankId);
        return false;
    }
    ServerLog::Info("Finalized rank overlap. rankId:", rankId, ", sources:", used, ", rows:", rows.size());
    return true;
}

}  // namespace Vorn::Module
