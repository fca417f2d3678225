#include "modules/import/fulldb/FullDbParser.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/WorkerThreads.h"
#include "database/DataBaseManager.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/operator/SummaryDatabases.h"
#include "database/ParseFileRegistry.h"
#include "database/ReadOnlyFileWalk.h"
#include "database/StorageFaults.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/fulldb/ImportUndo.h"
#include "modules/import/fulldb/ImportedFiles.h"
#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/import/trace/ImportRoadSteps.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/memory/DbMemoryDataBase.h"
#include "modules/memory/MemoryParseNotices.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/KeptPages.h"
#include "modules/operator/OperatorParseNotices.h"
#include "modules/operator/handler/DetailSidesReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/dbtrace/HostKeyRegistry.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Timeline::DataBaseManager;

namespace {

const char* const NO_CONNECTION = "Failed to get database connection in init open db.";
const char* const DEVICE_ID_FAILED = "Failed to initialize deviceId column for COMMUNICATION_OP table.";
const char* const PLATFORM_FAILED = "Failed to initialize embedded Platform Metrics.";
const char* const PROFILING_FAILED = "Failed to initialize Full DB metadata or persist operator depth.";
const char* const VERSION_FAILED = "Failed to mark Full DB parse version complete.";
const char* const INIT_FAILED = "Failed to initialize Full DB database.";
const std::string DERIVED_FAILED = "Failed to prepare the derived tables of ";

bool IsBaseline(const std::string& rankId)
{
    return Global::BaselineContext::Instance().IsBaselineFileId(rankId);
}

std::shared_ptr<DbTraceDataBase> FindDbTraceDatabase(const std::string& key)
{
    return std::dynamic_pointer_cast<DbTraceDataBase>(Timeline::GetTraceDatabase(RankId(key)));
}

std::string SourcePathOf(const std::string& key)
{
    const auto database = Timeline::GetTraceDatabase(RankId(key));
    return database ? database->GetDbPath() : "";
}

// The lane windows' index of our own, keyed by the file's size and time; a failure leaves the
// windows to full scans.
bool BuildSideIndex(const std::string& path)
{
    if (path.empty() || DbTraceSideIndex::Instance().Build(path)) {
        return !path.empty();
    }
    ServerLog::Warn("Lane windows of ", path, " stay full scans: no side index.");
    return false;
}

// A write of the file was refused for want of room since the import began: a step may have
// left out rows without saying so, and no step after it may be taken for done.
bool WriteRefused(const std::string& dbPath)
{
    auto& faults = StorageFaults::Instance();
    return !faults.IsDamaged(dbPath) && !faults.Describe(dbPath).empty();
}

// How long a checkpoint before the undo or the record of a finished import waits for readers.
constexpr int32_t CHECKPOINT_READER_WAIT_MS = 1000;

// Copies what the import wrote into the file itself; true when no frame is left in the log
// alone.
bool FoldLogIntoFile(const std::string& key)
{
    const auto database = FindDbTraceDatabase(key);
    if (!database) {
        return false;
    }
    const auto outcome = database->CheckpointWal(CHECKPOINT_READER_WAIT_MS);
    return outcome.ran && outcome.copiedFrames == outcome.logFrames;
}

// A newer import read the rank id from another file since this parse began: what this
// parse would register or announce for the rank (its databases, its events) is that one's.
bool IsTakenOver(const std::string& rankId, const std::string& dbPath)
{
    return ParseFileRegistry::Instance().IsLeftBehind(rankId, dbPath);
}

// The rank's session bounds, unless a newer import took the rank over meanwhile: the time
// range is then that import's to register, and checked with the take-over held off.
void RegisterSessionTime(DbTraceDataBase& database, const std::string& rankId, const std::string& dbPath)
{
    if (!ParseFileRegistry::Instance().WhileFollowed(rankId, dbPath, [&] { database.UpdateSessionTime(rankId); })) {
        ServerLog::Info("Full DB rank of a file a newer import took over; its time range is left out: ", rankId);
    }
}

}  // namespace

FullDbParser& FullDbParser::Instance()
{
    static FullDbParser parser;
    return parser;
}


FullDbParser::FullDbParser() : pool(std::make_unique<ThreadPool>(threadCount)) {}

FullDbParser::~FullDbParser()
{
    pool->ShutDown();
}

bool FullDbParser::Parse(const std::vector<std::string>&, const std::string&, const std::string&,
                         const std::string&)
{
    return false;
}

std::string FullDbParser::DatabaseKey(const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    return !rankIds.empty() && IsBaseline(rankIds.front()) ? rankIds.front() : dbPath;
}

bool FullDbParser::StartParse(const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    if (rankIds.empty()) {
        ServerLog::Error("Failed to start db parse. No rank id given for ", dbPath);
        return false;
    }
    ServerLog::Info("start db parse.");
    for (const std::string& rankId : rankIds) {
        ParseStatusManager::Instance().SetStatus(rankId, ParseState::QUEUED);
    }
    const uint64_t epoch = resetEpoch.load();
    const uint64_t fileGeneration = DataBaseManager::Instance().GetFileWorkGeneration(dbPath);
    Timeline::QueueImportTask(*pool, [this, dbPath, rankIds, epoch, fileGeneration] {
        // Whatever leaves the task must not leave the ranks queued for ever.
        try {
            InitRankDatabases(dbPath, rankIds, epoch, fileGeneration);
        } catch (const std::exception& exception) {
            ServerLog::Error("Full DB init failed: ", exception.what());
            FailAll(rankIds, "", dbPath, INIT_FAILED, epoch);
        } catch (...) {
            ServerLog::Error("Full DB init failed due to an unknown error.");
            FailAll(rankIds, "", dbPath, INIT_FAILED, epoch);
        }
    });
    return true;
}

void FullDbParser::InitRankDatabases(const std::string& dbPath, const std::vector<std::string>& rankIds,
                                     uint64_t epoch, uint64_t fileGeneration)
{
    ParseStatusManager::Instance().WaitImportResponded();
    BeforeParse().Run(dbPath);
    // Held until the import's last write into the file; a newer import of a replaced file
    // waits for it before it opens the file anew.
    const auto work = DataBaseManager::Instance().BeginFileWork(dbPath, fileGeneration);
    if (!work) {
        ServerLog::Info("The file was replaced and imported again; the earlier import ends: ", dbPath);
        return;
    }
    // A disk that filled in an earlier import of the file is that import's to tell.
    StorageFaults::Instance().Forget(dbPath);
    const int64_t startNs = Timeline::WallClockNanoseconds();
    const std::string key = DatabaseKey(rankIds, dbPath);
    // A baseline rank id is an alias of the database's path, so the key is resolved first.
    const auto database = FindDbTraceDatabase(key);
    if (!database) {
        ServerLog::Error(NO_CONNECTION);
        FailAll(rankIds, "", dbPath, NO_CONNECTION, epoch);
        return;
    }
    if (database->IsThreadingAnalysisDb()) {
        for (const std::string& rankId : rankIds) {
            RegisterSessionTime(*database, rankId, dbPath);
            ReportRank(rankId, dbPath, true, "", epoch);
        }
        ServerLog::Info("Threading analysis database parse completed.");
        return;
    }
    PrepareRankDatabases(database, dbPath, rankIds, key, startNs, epoch, work);
}

void FullDbParser::PrepareRankDatabases(const std::shared_ptr<DbTraceDataBase>& database, const std::string& dbPath,
                                        const std::vector<std::string>& rankIds, const std::string& key,
                                        int64_t startNs, uint64_t epoch, const DataBaseManager::FileWork& work)
{
    std::string platformId;
    if (Numa::HasNumaMetricsTable(database)) {
        platformId = Platform::MakePlatformFileId(rankIds.front());
        if (!InitPlatformDatabase(platformId, dbPath)) {
            ServerLog::Error("Failed to initialize embedded Platform Metrics from Plimset database.");
            FailAll(rankIds, platformId, dbPath, PLATFORM_FAILED, epoch);
            return;
        }
    }
    if (!database->InitCommunicationOpDeviceId()) {
        ServerLog::Error(DEVICE_ID_FAILED);
        FailAll(rankIds, platformId, dbPath, DEVICE_ID_FAILED, epoch);
        return;
    }
    database->InitOverlapAnalysisTable();
    if (WriteRefused(dbPath)) {
        ServerLog::Error(DERIVED_FAILED, dbPath);
        FailAll(rankIds, platformId, dbPath, DERIVED_FAILED + dbPath + ".", epoch);
        return;
    }
    StartUnitReads(database, key);
    auto futures = std::make_shared<std::vector<std::future<bool>>>();
    const int32_t fileFlag = DataBaseManager::Instance().GetFileFlagByAlias(rankIds.front());
    for (const std::string& rankId : rankIds) {
        RegisterSessionTime(*database, rankId, dbPath);
    }
    database->InitStringsCache();
    BuildProfilingInitTask(futures, key);
    // Queued behind the profiling tasks, so it only waits for tasks a worker already took.
    Timeline::QueueImportTask(*pool, [this, rankIds, dbPath, futures, startNs, platformId, epoch, work] {
        try {
            FinishParse(rankIds, dbPath, futures, startNs, platformId, epoch);
        } catch (const std::exception& exception) {
            ServerLog::Error("Full DB finish failed: ", exception.what());
            FailAll(rankIds, platformId, dbPath, PROFILING_FAILED, epoch);
        } catch (...) {
            ServerLog::Error("Full DB finish failed due to an unknown error.");
            FailAll(rankIds, platformId, dbPath, PROFILING_FAILED, epoch);
        }
    });
    // The ranks are FinishParse's to report from here on: a failure below is the memory or
    // summary module's alone.
    try {
        InitMemoryData(database, rankIds, dbPath, key, fileFlag);
        InitSummaryData(database, rankIds, dbPath);
    } catch (const std::exception& exception) {
        ServerLog::Error("Failed to initialize the memory or summary database: ", exception.what());
    }
}

void FullDbParser::BuildProfilingInitTask(const ProfilingFutures& futures, const std::string& key)
{
    futures->push_back(Timeline::QueueImportTask(*pool, [key] {
        const auto database = FindDbTraceDatabase(key);
        if (!database) {
            return false;
        }
        database->LoadParallelGroupInfo();
        return true;
    }));
    futures->push_back(Timeline::QueueImportTask(*pool, [key] {
        const auto database = FindDbTraceDatabase(key);
        return database && Timeline::OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database, key);
    }));
}

void FullDbParser::FinishParse(const std::vector<std::string>& rankIds, const std::string& dbPath,
                               const ProfilingFutures& futures, int64_t startNs, const std::string& platformId,
                               uint64_t epoch)
{
    bool ok = true;
    for (auto& future : *futures) {
        try {
            ok = future.get() && ok;
        } catch (const std::exception& exception) {
            ServerLog::Error("Full DB profiling initialization failed: ", exception.what());
            ok = false;
        } catch (...) {
            ServerLog::Error("Full DB profiling initialization failed due to an unknown error.");
            ok = false;
        }
    }
    // A step whose write met another program's lock may have left out what it writes (a table
    // of ours it could not create): the import is that program's to wait for.
    if (!ok || StorageFaults::Instance().WasHeldByAnotherProgram(dbPath) || WriteRefused(dbPath)) {
        FailAll(rankIds, platformId, dbPath, PROFILING_FAILED, epoch);
        return;
    }
    ServerLog::Info("Parse completed.", " Cost time(ms): ", Timeline::ElapsedMilliseconds(startNs));
    const std::string key = DatabaseKey(rankIds, dbPath);
    const std::vector<std::string> laneDevices = StartLaneTreeReads(rankIds, key);
    CompleteParse(rankIds, dbPath, platformId, key, epoch, laneDevices);
}

void FullDbParser::CompleteParse(const std::vector<std::string>& rankIds, const std::string& dbPath,
                                 const std::string& platformId, const std::string& key, uint64_t epoch,
                                 const std::vector<std::string>& laneDevices)
{
    // The parse's own file: a rank id may name the file of a newer import by now, which the
    // mark would pass off as derived already.
    const auto database = FindDbTraceDatabase(key);
    if (!database || WriteRefused(dbPath) || !database->SetUserVersion("") || WriteRefused(dbPath)) {
        ServerLog::Error("Failed to mark Full DB parse version complete. rankId: ", rankIds.front());
        FailAll(rankIds, platformId, dbPath, VERSION_FAILED, epoch);
        return;
    }
    auto& statuses = ParseStatusManager::Instance();
    const bool anyLive = std::any_of(rankIds.begin(), rankIds.end(), [&statuses](const std::string& rankId) {
        return statuses.GetStatus(rankId) != ParseState::STOPPED;
    });
    // The lanes answer from the side index from the first request after "parse/success": it is
    // built before the ranks are reported, after the last write of the parse, and kept through
    // the units' writes, which touch nothing it holds. The reports' lane trees are read beside
    // it: the units' reads may hold the scheduler's turns until long after.
    const std::string path = SourcePathOf(key);
    std::shared_ptr<DbTraceSideIndex::OwnWrites> keptIndex;
    bool indexBuilt = false;
    if (anyLive) {
        ForEachIndex(2, 2, [&](size_t step) {
            if (step == 0) {
                indexBuilt = BuildSideIndex(path);
            } else {
                DbReadAhead::Instance().RunLaneTree(path, laneDevices);
            }
        });
    }
    if (indexBuilt) {
        keptIndex = DbTraceSideIndex::Instance().KeepThroughOwnWrites(path);
    }
    bool anyReported = false;
    for (const std::string& rankId : rankIds) {
        anyReported = statuses.GetStatus(rankId) != ParseState::STOPPED || anyReported;
        ReportRank(rankId, dbPath, true, "", epoch);
    }
    if (!platformId.empty()) {
        ReportRank(platformId, dbPath, true, "", epoch);
    }
    // A reset stopped the import: the units are left for the next one.
    bool complete = false;
    if (anyReported) {
        complete = RunUnits(key);
        if (!keptIndex) {
            BuildSideIndex(path);
        }
        // The units wrote the kernels' wait times after the ranks were reported: a comparison
        // kept from before holds the waits of before and goes, also when a unit failed part of
        // the way (its rows are partly in, or are taken back).
        Summary::AdvanceOperatorRowsEpoch();
    }
    // What the lane trees of the reports did not take.
    DbReadAhead::Instance().Drop(path);
    if (!complete && anyReported && FailAfterSuccess(rankIds, platformId, dbPath, epoch)) {
        return;
    }
    if (anyReported) {
        NoteKernelsComplete(rankIds, dbPath);
    }
    ImportUndo::Instance().Forget(dbPath);
    // Read whole and written to the end: the file as it is now need not be walked again. The
    // side index stays valid through the copy of our own writes.
    if (complete) {
        const auto keptThroughCopy = keptIndex ? keptIndex : DbTraceSideIndex::Instance().KeepThroughOwnWrites(path);
        if (FoldLogIntoFile(key)) {
            ImportedFiles::Instance().Record(dbPath);
        }
    }
}

// Both sides of a comparison of this file with the file before are read ahead of its baseline:
// not for a file whose ranks failed after all.
void FullDbParser::NoteKernelsComplete(const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    for (const std::string& rankId : rankIds) {
        if (!IsBaseline(rankId) && !IsTakenOver(rankId, dbPath) &&
            ParseStatusManager::Instance().GetStatus(rankId) != ParseState::STOPPED) {
            Operator::DetailSidesReadAhead::Instance().NoteRank(rankId, dbPath);
        }
    }
}

bool FullDbParser::FailAfterSuccess(const std::vector<std::string>& rankIds, const std::string& platformId,
                                    const std::string& dbPath, uint64_t epoch)
{
    // A unit that failed on a read walked the file (DbParseUnits): no walk again here.
    auto& faults = StorageFaults::Instance();
    const bool heldByOthers = faults.WasHeldByAnotherProgram(dbPath) && faults.Describe(dbPath).empty();
    if (faults.Describe(dbPath).empty() && !heldByOthers) {
        return false;
    }
    const std::string cause = heldByOthers ? AnotherWriterRefusal(dbPath) : faults.Describe(dbPath);
    // The ranks were announced, and a unit met damage, a full disk or another program's writes
    // since: what they show lacks rows.
    const std::string message = "Cannot import " + dbPath + ": " + cause + ".";
    ServerLog::Error(message);
    for (const std::string& id : rankIds) {
        if (epoch == resetEpoch.load() && !IsTakenOver(id, dbPath)) {
            ParseStatusManager::Instance().SetStatus(id, ParseState::FAILED);
            ProjectParserBase::SendParseFailEvent(id, dbPath, message);
        }
    }
    TakeBack(rankIds, platformId, dbPath, epoch);
    return true;
}

void FullDbParser::StartUnitReads(const std::shared_ptr<DbTraceDataBase>& database, const std::string& key)
{
    // The units read no column the depth pass writes, nor anything another unit writes: what
    // they read can be read from here on, beside the depths.
    const auto unfinished = [&database](const std::string& unit) { return !database->CheckStatusValue(unit, FINISH); };
    DbReadAhead::Instance().StartUnits(
        database->GetDbPath(), [key] { return FindDbTraceDatabase(key); },
        {unfinished(OVERLAP_ANALYSIS_UNIT), unfinished(WAIT_TIME_UNIT), unfinished(CONNECTION_CATEGORY_UNIT)});
}

std::vector<std::string> FullDbParser::StartLaneTreeReads(const std::vector<std::string>& rankIds,
                                                          const std::string& key)
{
    // The lane tree of "parse/success" reads the depths: from here on they are in. Its slowest
    // queries are read ahead, beside the side index and the version mark.
    const auto database = FindDbTraceDatabase(key);
    if (!database) {
        return {};
    }
    std::vector<std::string> deviceIds;
    for (const std::string& rankId : rankIds) {
        const std::string deviceId = database->ResolveDeviceId(rankId);
        if (std::find(deviceIds.begin(), deviceIds.end(), deviceId) == deviceIds.end()) {
            deviceIds.push_back(deviceId);
        }
    }
    DbReadAhead::Instance().StartLaneTree(database->GetDbPath(), [key] { return FindDbTraceDatabase(key); },
                                          deviceIds);
    return deviceIds;
}

bool FullDbParser::RunUnits(const std::string& key)
{
    // The units run one after another, as listed, on what was read ahead; a unit that throws
    // fails the import, whose failure drops what is left.
    return ParseUnitRegistry::Instance().ExecuteUnits(key, DB_PARSE_UNIT_NAMES);
}

bool FullDbParser::InitPlatformDatabase(const std::string& platformId, const std::string& dbPath)
{
    const auto database =
        std::dynamic_pointer_cast<DbPlatformDataBase>(Timeline::CreatePlatformDatabase(platformId, dbPath));
    if (!database) {
        ServerLog::Error("[Platform] Failed to create database for rankId: ", platformId);
        return false;
    }
    if (!database->OpenDbIfClosed(dbPath, false)) {
        ServerLog::Error("[Platform] Failed to open database for rankId: ", platformId);
        return false;
    }
    ServerLog::Info("[Platform] Database opened successfully for rankId: ", platformId);
    return true;
}

void FullDbParser::InitMemoryData(const std::shared_ptr<DbTraceDataBase>& database,
                                  const std::vector<std::string>& rankIds, const std::string& dbPath,
                                  const std::string& key, int32_t fileFlag)
{
    if (fileFlag != 0 || database->TableHasRows("OP_MEMORY")) {
        InitMemoryDatabases(rankIds, dbPath);
        return;
    }
    for (const std::string& rankId : rankIds) {
        if (IsTakenOver(rankId, dbPath)) {
            continue;
        }
        OnMemoryParseEnd(rankId, false, key);
        SendMemoryParseCompletedEvent(rankId, dbPath, false);
    }
    // A profile recorded without memory data is normal.
    ServerLog::Info("There is no Memory Data in this db file");
}

void FullDbParser::InitMemoryDatabases(const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    for (const std::string& rankId : rankIds) {
        // A file left behind keeps its database (a baseline may read it) under its own path.
        const bool takenOver = IsTakenOver(rankId, dbPath);
        const auto database = std::dynamic_pointer_cast<DbMemoryDataBase>(
            Timeline::CreateMemoryDatabase(takenOver ? dbPath : rankId, dbPath));
        BeforeMemoryOpen().Run(dbPath);
        const bool opened = database && database->OpenDbIfClosed(dbPath, false);
        if (!opened) {
            ServerLog::Error("Failed to connect or open memoryDatabase.");
        }
        if (takenOver) {
            continue;
        }
        OnMemoryParseEnd(rankId, opened, dbPath);
        if (!IsBaseline(rankId)) {
            SendMemoryParseCompletedEvent(rankId, dbPath, opened);
        }
    }
    ServerLog::Info("Init Memory finish");
}

void FullDbParser::InitSummaryData(const std::shared_ptr<DbTraceDataBase>& database,
                                   const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    if (database->TableHasRows("COMPUTE_TASK_INFO")) {
        InitSummaryDatabases(rankIds, dbPath);
        return;
    }
    for (const std::string& rankId : rankIds) {
        if (IsTakenOver(rankId, dbPath)) {
            continue;
        }
        SendOperatorParseStatusEvent(rankId, dbPath, false, "");
    }
    ServerLog::Error("There is no Summery Data in this db file");
}

void FullDbParser::InitSummaryDatabases(const std::vector<std::string>& rankIds, const std::string& dbPath)
{
    for (const std::string& rankId : rankIds) {
        const bool takenOver = IsTakenOver(rankId, dbPath);
        const auto database = std::dynamic_pointer_cast<DbSummaryDataBase>(
            Timeline::CreateSummaryDatabase(takenOver ? dbPath : rankId, dbPath));
        const bool opened = database && database->OpenDb(dbPath, false);
        if (!opened) {
            ServerLog::Error("Failed to connect or open SummeryDatabase.");
        }
        if (!takenOver && !IsBaseline(rankId)) {
            SendOperatorParseStatusEvent(rankId, dbPath, opened, "");
        }
    }
    ServerLog::Info("Init Summary finish");
}

void FullDbParser::ReportRank(const std::string& id, const std::string& dbPath, bool success,
                              const std::string& message, uint64_t epoch)
{
    auto& statuses = ParseStatusManager::Instance();
    if (statuses.GetStatus(id) == ParseState::STOPPED) {
        statuses.SetStatus(id, ParseState::COMPLETED);
        return;
    }
    if (epoch != resetEpoch.load()) {
        ServerLog::Info("Full DB rank ended after a reset; not reported: ", id);
        return;
    }
    // The rank id belongs to a newer import of another file now: that import reports it.
    if (IsTakenOver(id, dbPath)) {
        ServerLog::Info("Full DB rank of a file a newer import took over; not reported: ", id);
        return;
    }
    // Announced before it counts as finished: "allPagesSuccess" waits for finished ranks and
    // must come after every rank's own event.
    NotifyParseEnd(id, dbPath, success, message);
    // Taken over while it was announced: the state is the newer import's to set, and it may
    // have set it already.
    if (IsTakenOver(id, dbPath)) {
        return;
    }
    // A rank read from several databases stays running until the last of them is in, and it
    // succeeded when any of them did, whichever came last.
    auto& sources = ParseFileRegistry::Instance();
    if (sources.GetFileCount(id) > 1) {
        if (!sources.IsAllFinished(id)) {
            return;
        }
        success = !sources.GetFirstParsedSourcePath(id).empty();
    }
    statuses.SetStatus(id, success ? ParseState::COMPLETED : ParseState::FAILED);
}

void FullDbParser::FailAll(const std::vector<std::string>& rankIds, const std::string& platformId,
                           const std::string& dbPath, const std::string& message, uint64_t epoch)
{
    // No unit runs after a failure: what was read ahead for them goes.
    DbReadAhead::Instance().Drop(SourcePathOf(DatabaseKey(rankIds, dbPath)));
    // A step that met damage says only that it failed: the walk finds where, and the import
    // takes back what it wrote. A full disk (which a step may not even have seen) is said as
    // such, and what was written is taken back too, as it is for a lock of another program
    // that met ours ("database is locked"). A reset is cause enough, and no walk may hold it up.
    // The step's message then says the disk's words after it (FileParser).
    auto& faults = StorageFaults::Instance();
    const bool reset = epoch != resetEpoch.load();
    const bool noRoom = !reset && WriteRefused(dbPath);
    const std::string damage = reset || noRoom                          ? std::string()
                               : faults.WasHeldByAnotherProgram(dbPath) ? AnotherWriterRefusal(dbPath)
                                                                        : FindFileDamage(dbPath);
    const std::string reported = damage.empty() ? message : "Cannot import " + dbPath + ": " + damage + ".";
    for (const std::string& rankId : rankIds) {
        ReportRank(rankId, dbPath, false, reported, epoch);
    }
    if (!platformId.empty()) {
        ReportRank(platformId, dbPath, false, reported, epoch);
    }
    if (damage.empty() && !noRoom) {
        ImportUndo::Instance().Forget(dbPath);
        return;
    }
    TakeBack(rankIds, platformId, dbPath, epoch);
}

std::string FullDbParser::FindFileDamage(const std::string& dbPath)
{
    auto& faults = StorageFaults::Instance();
    if (!faults.IsDamaged(dbPath)) {
        auto damage = FindDamage(dbPath, {});
        // What the walk cannot see (an index naming rows the table lacks) the full check finds.
        if (!damage) {
            damage = CheckWhole(dbPath, {});
        }
        if (damage && damage->damaged) {
            faults.RecordDamage(dbPath, DescribeDamage(*damage));
        }
    }
    return faults.IsDamaged(dbPath) ? faults.Describe(dbPath) : std::string();
}

void FullDbParser::TakeBack(const std::vector<std::string>& rankIds, const std::string& platformId,
                            const std::string& dbPath, uint64_t epoch)
{
    if (epoch != resetEpoch.load()) {
        return;
    }
    auto takingBack = ImportUndo::Instance().TakeBackBegins(dbPath);
    const std::string key = DatabaseKey(rankIds, dbPath);
    FoldLogIntoFile(key);
    // Its own task: the connections this import's steps hold go back to the pool first.
    Timeline::QueueImportTask(*pool, [this, rankIds, platformId, dbPath, epoch, takingBack] {
        if (epoch != resetEpoch.load()) {
            return;
        }
        auto& manager = DataBaseManager::Instance();
        // The import's first task may still be opening the file's memory and summary databases:
        // opened after the databases below go, they would keep their connections on the file
        // (and its log beside it) through the undo, which then cannot give the file its journal.
        manager.WaitForFileWork(dbPath);
        DbTraceSideIndex::Instance().Forget(dbPath);
        manager.DeleteFileDatabases(dbPath);
        std::set<std::string> ids(rankIds.begin(), rankIds.end());
        ids.insert(dbPath);
        for (const std::string& rankId : rankIds) {
            manager.DeleteFileDatabases(rankId);
        }
        if (!platformId.empty()) {
            manager.DeleteFileDatabases(platformId);
            ids.insert(platformId);
        }
        Timeline::ForgetTimesOf(ids);
        ImportedFiles::Instance().Forget(dbPath);
        ImportUndo::Instance().Undo(dbPath);
        ProjectParserDb::ForgetFailedFile(dbPath);
    });
}

StepSlot& FullDbParser::BeforeMemoryOpen()
{
    static StepSlot slot;
    return slot;
}

StepSlot& FullDbParser::BeforeParse()
{
    static StepSlot slot;
    return slot;
}

void FullDbParser::Reset()
{
    ++resetEpoch;
    // First, so that a side-index build on the pool gives up instead of holding the reset up.
    DbTraceSideIndex::Instance().Reset();
    DbReadAhead::Instance().Reset();
    Timeline::ResetImportRoad(*this, {pool.get(), Timeline::ParserThreadPools::GetClusterThreadPool().GetPool().get()});
    ResetMemoryParseTasks();
    ResetSummaryParseTasks();
    DbTraceDataBase::ClearStringsCache();
    DbPlatformDataBase::Reset();
    Timeline::HostKeyRegistry::Instance().Clear();
    ImportUndo::Instance().Clear();
}

}  // namespace Vorn::Module::FullDb
