/*
 * Imports the trace files of a rank into a text database, or reuses the database when it already
 * holds them. Parse registers an import and queues RunStartTask; StartRank then either calls
 * ReuseRankDatabase or recreates the tables and lets QueueChunks split the files into ranges for
 * the pool. FinishImport waits for these chunks, and FinishRank cleans up, lays out the depths,
 * runs the follow-up units and reports the end. One RankImport travels through all these steps,
 * and the later ones report and change the status inside its WhileCurrent, so an import that a
 * newer one has replaced ends without an announcement.
 */
#include "modules/import/trace/TraceFileParser.h"

#include <algorithm>
#include <exception>
#include <set>

#include "common/ParseStatusManager.h"
#include "common/SourceStamps.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/ImportedFiles.h"
#include "modules/import/fulldb/ParseUnitNames.h"
#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/import/trace/EventParser.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* DEPTH_FAILURE = "Failed to calculate and persist operator depth.";
constexpr const char* POST_PARSE_FAILURE = "Failed to post-process timeline data.";
constexpr const char* PROCESS_PARENT_COLUMN = "ALTER TABLE process ADD COLUMN parentPid TEXT DEFAULT '0';";
// Units that work on profiler tables: an imported trace only marks them done.
const std::vector<std::string> MARKED_UNIT_NAMES = {FullDb::CONNECTION_CATEGORY_UNIT, FullDb::WAIT_TIME_UNIT,
                                                    FullDb::OVERLAP_ANALYSIS_UNIT};

std::string OpenFailureMessage()
{
    return "Failed to open db. Please delete dbFile and try again or see logs in " +
           ServerLog::GetCurrentLogPath();
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string FileNameOf(const std::string& path)
{
    // Takes both separators, so runs/a.db, runs\a.db and a.db all give a.db.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How long the checkpoint before the record of an imported file waits for readers.
constexpr int32_t RECORD_CHECKPOINT_WAIT_MS = 1000;

// "NPU 3" -> "3", "NPU" and "" -> "0"; false for any other label.
bool DeviceIdOfLabel(const std::string& label, std::string& deviceId)
{
    static const std::string prefix = "NPU ";
    if (label.empty() || label == "NPU") {
        deviceId = "0";
        return true;
    }
    if (label.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // Written before the digits are checked: for "NPU 3a" the output already holds "3a" although
    // the result is false, so callers may use it only after a true.
    deviceId = label.substr(prefix.size());
    return std::all_of(deviceId.begin(), deviceId.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TraceFileParser::TraceFileParser(std::shared_ptr<ThreadPool> taskPool) : pool(std::move(taskPool)) {}

TraceFileParser::~TraceFileParser()
{
    // Queued tasks hold a plain this pointer, so the members have to outlive the last of them.
    if (pool) {
        pool->WaitForAllTasks();
    }
}

// The result does not tell success, as every path returns true. The outcome arrives through the
// rank's status and the parse-end notification, usually from a pool task long after this call has
// returned.
bool TraceFileParser::Parse(const std::vector<std::string>& filePaths, const std::string& rankId,
                            const std::string& /*filePath*/, const std::string& fileId)
{
    ServerLog::Info("start parse. file id:", fileId);
    auto& statuses = ParseStatusManager::Instance();
    const int32_t state = statuses.GetStatus(rankId);
    const bool inProgress = state == ParseState::QUEUED || state == ParseState::RUNNING;
    // The rank read into this very database already, or by someone else than this parser.
    if (inProgress && (imports.Current(rankId, fileId) || !imports.TakeOver(rankId, fileId)) &&
        IsRankInProgress(rankId)) {
        // Nothing new is begun here. When TakeOver succeeds, or the rank turns out to have ended
        // by the time of the last test, the call goes on and starts another import instead.
        return true;
    }
    if (filePaths.empty()) {
        ServerLog::Error("No trace file to parse. rankId:", rankId, ", fileId:", fileId);
        statuses.SetStatus(rankId, ParseState::FAILED);
        NotifyParseEnd(rankId, "", false, "No trace file to parse.");
        return true;
    }
    std::shared_ptr<RankImport> previous;
    // Makes this the rank's current import and hands back the one before it, which the start below
    // has to wait for.
    const Import import = imports.Begin(rankId, fileId, previous);
    statuses.SetStatus(rankId, ParseState::QUEUED);
    // The earlier import's tasks may still write their file and end: the newer one starts
    // after the last of them, so that no two imports of the rank ever run side by side.
    RankImport::After(std::move(previous), [this, filePaths, import] {
        // The rank may have been claimed again during the wait; then nothing is queued for this
        // import and the rank is left to the newer one.
        if (import->IsCurrent()) {
            // Paths and import are captured by value, since the locals of Parse are gone when the
            // task runs.
            QueueImportTask(*pool, [this, filePaths, import]() { RunStartTask(filePaths, import); });
        }
    });
    return true;
}

void TraceFileParser::TakeOverRank(const std::string& rankId, const std::string& fileId, bool fileReplaced)
{
    imports.TakeOver(rankId, fileId, fileReplaced);
}

// Makes an import for entry points that are given a rank without one. It is not entered in
// imports, and an empty fileId is replaced by the path the resolver holds for the rank, so the
// later steps can look the database up by file id as usual.
TraceFileParser::Import TraceFileParser::StandAloneImport(const std::string& rankId, const std::string& fileId)
{
    return std::make_shared<RankImport>(
        rankId,
        fileId.empty() ? RankResolver::Instance().PathOf(RequestProject::Current(), RankId(rankId)).Text() : fileId);
}

// Gives RunRankStart the start itself, the report for a database that could not be opened, and a
// wrapper that lets an ending run only while this import is current. The lambdas capture locals by
// reference, which holds only as long as RunRankStart calls them before it returns.
void TraceFileParser::RunStartTask(const std::vector<std::string>& filePaths, const Import& import)
{
    const std::string& rankId = import->RankId();
    const std::string& fileId = import->FileId();
    RunRankStart(
        rankId, fileId, [&](bool* claimed) { return StartRank(filePaths, import, claimed); },
        [&] { ReportParseEnd(rankId, "", false, DatabaseOpenFailure(fileId, filePaths, OpenFailureMessage())); },
        [&](const std::function<void()>& ending) { import->WhileCurrent(ending); });
}

// Judges by name alone, without opening the file. The first two suffixes are compared with the
// whole path, so run1_profiler.db matches too. The ftrace test gets just the file name, so a
// folder called ftrace_data does not turn the files in it into databases. Callers pass the first
// path, which thereby decides for the whole list.
bool TraceFileParser::IsDatabaseInput(const std::string& firstPath)
{
    if (EndsWith(firstPath, "profiler.db") || EndsWith(firstPath, "grevlo_service_parsed.db")) {
        return true;
    }
    return IsFtraceDatabaseName(FileNameOf(firstPath));
}

bool TraceFileParser::IsFtraceDatabaseName(const std::string& name)
{
    // The whole name matches "^.*ftrace_data.*\.db$".
    static const std::string marker = "ftrace_data";
    const size_t found = name.find(marker);
    // The length test keeps the suffix behind the marker: ftrace_data.db has 14 characters, 11 for
    // the marker and 3 for the suffix, and is just long enough. A newline is refused because the
    // dot of the pattern does not match one.
    return found != std::string::npos && EndsWith(name, ".db") && found + marker.size() + 3 <= name.size() &&
           name.find('\n') == std::string::npos;
}

// Sorts its own copy, so the caller's order stays as it was and does not affect the key: {b.json,
// a.json} and {a.json, b.json} both give "a.json,b.json". FinishRank stores the key as the parse
// status and HoldsImportOf compares against it, so a change of the format makes earlier imports
// look foreign and has them imported again.
std::string TraceFileParser::BuildFileListKey(std::vector<std::string> filePaths)
{
    std::sort(filePaths.begin(), filePaths.end());
    std::string key;
    for (size_t i = 0; i < filePaths.size(); ++i) {
        key += (i == 0 ? "" : ",") + filePaths[i];
    }
    return key;
}

bool TraceFileParser::InitRankDatabase(const std::vector<std::string>& filePaths, const std::string& rankId,
                                       const std::string& fileId, bool* claimed)
{
    return StartRank(filePaths, StandAloneImport(rankId, fileId), claimed);
}

// True means that nothing is left for the caller to report: the chunks are queued, the existing
// database was dealt with, or a newer import owns the rank. False stands for a start that failed.
// The file list must not be empty, because its first path is read to tell the kind of input.
bool TraceFileParser::StartRank(const std::vector<std::string>& filePaths, const Import& import, bool* claimed)
{
    const std::string& rankId = import->RankId();
    const std::string& fileId = import->FileId();
    const auto database = ClaimRankDatabase(
        rankId, fileId, claimed,
        [&] {
            ServerLog::Error("Failed to get connection. rankId:", rankId, ", fileId:", fileId,
                             ", file count:", static_cast<int64_t>(filePaths.size()));
        },
        [&] { ServerLog::Error("Failed to open trace database. rankId:", rankId, ", fileId:", fileId); },
        import.get());
    if (!database) {
        // Taken over before it could start: the rank is the newer import's, and this one's to
        // end quietly.
        return !import->IsCurrent();
    }
    if (HoldsImportOf(*database, filePaths, rankId)) {
        if (!IsDatabaseInput(filePaths.front()) &&
            database->CheckStatusValue(FullDb::OPERATOR_DEPTH, FullDb::FINISH)) {
            // Ranks imported before the summary existed get theirs once, here.
            database->EnsureLaneSummary(BuildFileListKey(filePaths));
        }
        return ReuseRankDatabase(database, import);
    }
    // The stamps are taken before the files are read. A file rewritten while the import runs
    // therefore no longer agrees with its stored stamp, and the next call imports it again.
    if (!RecreateForFreshImport(*database, SourceStampsOf(filePaths))) {
        ServerLog::Error("Failed to init trace database. rankId:", rankId, ", fileId:", fileId);
        return false;
    }
    // What the caches kept of the rank's earlier rows goes with them, and so do the track ids
    // the file's threads got before: its new threads are numbered in its own order, under the
    // file, for another file may hold the same rank id.
    const bool current = import->WhileCurrent([&] {
        FileResetRegistry::Instance().ResetFile(ReplacedFile(database->GetDbPath(), {rankId, fileId}));
        TrackInfoManager::Instance().StartFileTracks(fileId);
    });
    // A takeover after this test does no harm to the newer import's rows: each chunk asks
    // IsCurrent again before it parses.
    if (current) {
        QueueChunks(filePaths, import);
    }
    // Also true after a takeover, as false would count as a failed start.
    return true;
}

// Decides between reuse and a fresh import. A database input is accepted at once, since there is
// nothing to convert. For other files the stored key and the stamps must both agree, and the rank
// must not be the baseline. RecreateForFreshImport resets the parse status and FinishRank writes
// the key near its end, so an import that broke off in between is not taken for a complete one.
// The list must not be empty.
bool TraceFileParser::HoldsImportOf(TextTraceDatabase& database, const std::vector<std::string>& filePaths,
                                    const std::string& rankId)
{
    if (IsDatabaseInput(filePaths.front())) {
        return true;
    }
    // Files written again since their import (a job profiled again) are imported anew.
    return database.CheckParseStatus(BuildFileListKey(filePaths)) &&
           database.GetStatusValue(TextTraceDatabase::SOURCE_STAMPS_KEY) == SourceStampsOf(filePaths) &&
           !Global::BaselineContext::Instance().IsBaselineFileId(rankId);
}

// The rank must have completed and its id must still resolve to this very file, since another file
// may have been read under the same id. A database that cannot be found, or is not a text
// database, counts as changed. The test for an empty list has to come first, because HoldsImportOf
// reads the first path.
bool TraceFileParser::IsRankUnchanged(const std::string& rankId, const std::string& fileId,
                                      const std::vector<std::string>& filePaths)
{
    if (filePaths.empty() || ParseStatusManager::Instance().GetStatus(rankId) != ParseState::COMPLETED ||
        RankResolver::Instance().PathOf(RequestProject::Current(), RankId(rankId)).Text() != fileId) {
        return false;
    }
    const auto database =
        std::dynamic_pointer_cast<TextTraceDatabase>(GetTraceDatabaseByResolvedId(fileId));
    return database && HoldsImportOf(*database, filePaths, rankId);
}

// Sorted like the file list key, so the same files given in another order do not look rewritten. A
// database input gets an empty stamp, which is enough because HoldsImportOf accepts it without
// comparing stamps.
std::string TraceFileParser::SourceStampsOf(const std::vector<std::string>& filePaths)
{
    if (IsDatabaseInput(filePaths.front())) {
        return {};
    }
    std::vector<std::string> sorted = filePaths;
    std::sort(sorted.begin(), sorted.end());
    return SourceStamps(sorted);
}

// Empties the database for a new import and stores the stamps of its sources. The parse status
// goes to unfinished before any chunk is queued, so a process that ends halfway leaves a database
// that HoldsImportOf turns down. The first step that fails ends the sequence with false, and
// StartRank then queues nothing.
bool TraceFileParser::RecreateForFreshImport(TextTraceDatabase& database, const std::string& sourceStamps)
{
    if (!database.DropTraceTables() || !database.CreateTables() ||
        !database.SetParseStatus(FullDb::NOT_FINISH) || !database.SetStatusValue(IMPORT_NOTE_KEY, "") ||
        !database.SetStatusValue(TextTraceDatabase::SOURCE_STAMPS_KEY, sourceStamps)) {
        return false;
    }
    // The old markers would skip the depth pass and the units over the new data.
    bool ok = database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::NOT_FINISH);
    for (const auto* names : {&FullDb::DB_PARSE_UNIT_NAMES, &FullDb::FTRACE_PARSE_UNIT_NAMES}) {
        for (const std::string& name : *names) {
            // After one failed write ok stays false and the remaining writes are skipped.
            ok = ok && database.SetStatusValue(name, FullDb::NOT_FINISH);
        }
    }
    return ok && database.DropTables({"trace_task_summary", "trace_irq_detail"});
}

// Brings a rank up from a database that is already filled: the time range, indexes and depths are
// made ready first, and the tracks, times and device are published under WhileCurrent. False is
// returned only when the time range cannot be read, which leaves the report to the caller. A
// failed depth pass returns true, because FailRank has already dealt with it and a false would
// bring a second report.
bool TraceFileParser::ReuseRankDatabase(const std::shared_ptr<TextTraceDatabase>& database, const Import& import)
{
    const std::string& rankId = import->RankId();
    const std::string& fileId = import->FileId();
    uint64_t minTimestamp = UINT64_MAX;
    uint64_t maxTimestamp = 0;
    if (!database->QueryExtremumTimestamp(minTimestamp, maxTimestamp)) {
        return false;
    }
    database->CreateIndexes();
    if (!PersistOperatorDepth(database, rankId)) {
        ServerLog::Error("Failed to persist operator depth for existing Text database. rankId:", rankId);
        FailRank(import, fileId, DEPTH_FAILURE);
        return true;
    }
    const TextTraceDatabase::ThreadMap threads = database->QueryAllThreads();
    // A reused database may have been made without this column. It is added once, and rows already
    // there then read '0' as their parent.
    if (database->CheckTableExist("process") && !database->CheckColumnExist("process", "parentPid")) {
        database->ExecSql(PROCESS_PARENT_COLUMN);
    }
    const bool current = import->WhileCurrent([&] {
        // The database's own track ids, whatever another file read under the rank id numbered.
        TrackInfoManager::Instance().ReplaceLaneTracks(fileId, threads);
        TraceTimeManager::Instance().UpdateMinMax(minTimestamp, 0);
        TraceTimeManager::Instance().UpdateRankFileRange(rankId, fileId, minTimestamp, maxTimestamp);
        // The views of the rank's events find its device from the first of them on.
        if (RankResolver::Instance().DeviceOf(RequestProject::Current(), RankId(rankId), true).empty()) {
            ResolveDeviceIdFromLabels(database, rankId);
        }
        // Reported and its units queued before it counts as finished: the all-pages event
        // waits for finished ranks and must come after both.
        ReportParseEnd(rankId, fileId, true, "");
        RunParseUnits(database, rankId, fileId);
        ParseStatusManager::Instance().SetCompleted(rankId);
    });
    // Stays outside WhileCurrent, since the checkpoint in RecordAsImported may wait up to 1000 ms
    // for readers.
    if (current && IsFtraceDatabaseName(FileNameOf(database->GetDbPath()))) {
        RecordAsImported(*database);
    }
    return true;
}

void TraceFileParser::RecordAsImported(TextTraceDatabase& database)
{
    // With what the import wrote copied into the file itself: the record is of the file as it
    // stays, not of a file whose log still holds part of it.
    const auto outcome = database.CheckpointWal(RECORD_CHECKPOINT_WAIT_MS);
    // Equal counts mean that the whole log has reached the file: 120 of 120 frames is recorded, 80
    // of 120 is not. In the second case an earlier record is dropped too, because it would
    // describe a different state of the file.
    if (outcome.ran && outcome.copiedFrames == outcome.logFrames) {
        FullDb::ImportedFiles::Instance().Record(database.GetDbPath());
    } else {
        FullDb::ImportedFiles::Instance().Forget(database.GetDbPath());
    }
}

void TraceFileParser::InitFileProcess(const std::vector<std::string>& filePaths, const std::string& rankId)
{
    QueueChunks(filePaths, StandAloneImport(rankId));
}

// Splits all files before it queues a single chunk, so a compressed or unreadable file at the end
// of the list stops the rank before any row of the earlier files is parsed. One file may give
// several ranges, and each range becomes a chunk of its own that carries its path.
void TraceFileParser::QueueChunks(const std::vector<std::string>& filePaths, const Import& import)
{
    const std::string& rankId = import->RankId();
    // Taken before the splitting, so a duration measured from it includes that work.
    const int64_t startNs = WallClockNanoseconds();
    // Filled by the chunks' writes, read by the depth layout of the end task.
    auto collector = std::make_shared<SliceDepthCollector>();
    // Like the collector, it is shared by the chunk tasks and the end task and lives until the
    // last of them lets go of it.
    auto findings = std::make_shared<RankFindings>();
    RegisterRankProgress(*this, rankId, filePaths);
    std::vector<RankChunk> chunks;
    for (const std::string& path : FilesInIdOrder(filePaths)) {
        ServerLog::Info("Start parse. rank id:", rankId, ". path:", path);
        // The rank's data would lack this file: the whole rank fails, once.
        if (IsCompressedFile(path)) {
            ServerLog::Error("The trace file is gzip-compressed. filePath: %", path);
            FailChunk(import, CompressedTraceRefusal(path));
            chunks.clear();
            break;
        }
        std::string failure;
        const std::vector<JsonRange> ranges = SplitJsonTraceFile(path, std::nullopt, &failure);
        if (ranges.empty()) {
            ServerLog::Error("Failed to split file. filePath: %", path);
            FailChunk(import, "Failed to split file: " + path + (failure.empty() ? "" : ". " + failure));
            chunks.clear();
            break;
        }
        for (const JsonRange& range : ranges) {
            chunks.push_back({path, range});
        }
    }
    // After a refused file the list is empty here, so the chunks of the rank's other files are not
    // parsed either.
    QueueChunksInOrder(
        *pool, std::move(chunks),
        [this, import, collector, findings](const RankChunk& chunk, const std::function<void()>& beforeRows) {
            ParseImportChunk(chunk.path, import, chunk.range, collector, beforeRows, findings);
        },
        [this, import, paths = filePaths, startNs, collector, findings](const ChunkFutures& futures) {
            FinishImport(import, paths, futures, startNs, collector, findings);
        });
}

// The message goes out only when StopRankOnChunkFailure returns true, which keeps several broken
// chunks of one rank from each announcing an end. A chunk of a replaced import neither stops the
// rank nor reports.
void TraceFileParser::FailChunk(const Import& import, const std::string& message)
{
    import->WhileCurrent([&] {
        if (StopRankOnChunkFailure(import->RankId())) {
            NotifyParseEnd(import->RankId(), "", false, message);
        }
    });
}

void TraceFileParser::ParseChunk(const std::string& filePath, const std::string& rankId, JsonRange range,
                                 const std::shared_ptr<SliceDepthCollector>& collector,
                                 const std::function<void()>& beforeRows)
{
    ParseImportChunk(filePath, StandAloneImport(rankId), range, collector, beforeRows);
}

// Parses one range of a file into the import's database. A failure reported by the parser, or an
// exception derived from std::exception, goes to FailChunk and the chunk still counts as progress
// at the end. The two early returns, for a rank that is no longer running and for a missing
// database, do not count.
void TraceFileParser::ParseImportChunk(const std::string& filePath, const Import& import, JsonRange range,
                                       const std::shared_ptr<SliceDepthCollector>& collector,
                                       const std::function<void()>& beforeRows,
                                       const std::shared_ptr<RankFindings>& findings)
{
    const std::string& rankId = import->RankId();
    // Once the rank has left the running state, for example after another chunk failed, the chunks
    // still waiting in the pool end here without opening their file.
    if (!import->IsCurrent() || ParseStatusManager::Instance().GetStatus(rankId) != ParseState::RUNNING) {
        ServerLog::Info("Parse task skip this file. ID:", rankId);
        return;
    }
    const auto [start, end] = range;
    try {
        // The import's own database: the rank id may name a newer import's file by now.
        const auto connection = GetTraceDatabaseByResolvedId(import->FileId());
        const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(connection);
        if (!database) {
            const char* first = connection ? "Failed to get text connection when parse timeline json. rankId:"
                                           : "Failed to get connection when parse timeline json. rankId:";
            ServerLog::Warn(first, rankId, ", filePath:", filePath, ", start:", start, ", end:", end);
            FailChunk(import, std::string(first) + rankId);
            return;
        }
        // Declared before the parser on purpose: locals are destroyed in reverse order, so the
        // parser is gone before the scope detaches the collector from the connection.
        const ImportConnectionScope scope(*database, collector);
        EventParser parser;
        parser.Init(filePath, rankId, database);
        // Tracks are kept under the file, matching StartFileTracks in StartRank, since two files
        // may hold the same rank id.
        parser.SetTrackKey(import->FileId());
        parser.SetPiecePool(pool.get());
        parser.SetRowGate(beforeRows);
        if (!parser.ParseEvents(start, end)) {
            FailChunk(import, parser.GetErrorMessage());
        } else if (findings) {
            // Only chunks that parsed to the end add their findings; ParseChunk passes no
            // collection, so this is skipped there.
            findings->Add(filePath, parser.GetFindings());
        }
    } catch (const std::exception& exception) {
        ServerLog::Error("Parse task failed. rankId:", rankId, ", filePath:", filePath, ", error:", exception.what());
        FailChunk(import, std::string("Failed to parse file: ") + filePath);
    }
    import->WhileCurrent([&] { CountChunkProgress(*this, rankId, filePath, range); });
}

void TraceFileParser::FinishParse(const std::string& rankId, const std::vector<std::string>& filePaths,
                                  const ChunkFutures& futures, int64_t startNs,
                                  const std::shared_ptr<SliceDepthCollector>& collector)
{
    FinishImport(StandAloneImport(rankId), filePaths, futures, startNs, collector);
}

// The end task of the rank. It must wait for all chunk futures before FinishRank touches the
// database, as a chunk still writing would add rows after the clean-up and the depth layout. When
// the wait returns false it leaves without a report of its own. An exception from the finishing
// steps becomes a failed rank instead of leaving the task.
void TraceFileParser::FinishImport(const Import& import, const std::vector<std::string>& filePaths,
                                   const ChunkFutures& futures, int64_t startNs,
                                   const std::shared_ptr<SliceDepthCollector>& collector,
                                   const std::shared_ptr<RankFindings>& findings)
{
    if (!WaitForRankChunks(import->RankId(), futures, startNs, pool.get(), import.get())) {
        return;
    }
    try {
        FinishRank(import, filePaths, collector, findings);
    } catch (const std::exception& exception) {
        ServerLog::Error("End parse task failed. rankId:", import->RankId(), ", error:", exception.what());
        FailRank(import, "", POST_PARSE_FAILURE);
    }
}

// The order of the steps counts. FlushAll writes the buffered rows before the indexes are built
// and empty threads and flows are deleted, so that the deletions see the complete data. The depths
// are then laid out over the slices that remain. The file list key follows last, because it marks
// the import as reusable: had it been written earlier, a failed depth pass would leave a database
// that HoldsImportOf accepts.
void TraceFileParser::FinishRank(const Import& import, const std::vector<std::string>& filePaths,
                                 const std::shared_ptr<SliceDepthCollector>& collector,
                                 const std::shared_ptr<RankFindings>& findings)
{
    const std::string& rankId = import->RankId();
    const auto count = static_cast<int64_t>(filePaths.size());
    // Looked up by file id as in ParseImportChunk, since the rank id may point to another file
    // after a takeover.
    const auto connection = GetTraceDatabaseByResolvedId(import->FileId());
    if (!connection) {
        ServerLog::Error("Failed to get connection in end parse task. rankId:", rankId, ", file count:", count);
        FailRank(import, "", OpenFailureMessage());
        return;
    }
    const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(connection);
    if (!database) {
        ServerLog::Error("Failed to convert virtual trace database to json trace database in end parse task. rankId:",
                         rankId, ", file count:", count);
        FailRank(import, "", OpenFailureMessage());
        return;
    }
    const std::string dbPath = database->GetDbPath();
    {
        // A replacement of the slices by PostParse feeds the collector again.
        const ImportConnectionScope scope(*database, collector);
        database->FlushAll();
        database->CreateIndexes();
        database->DeleteEmptyThreads();
        database->DeleteEmptyFlows();
        // Asked before PostParse, which may set the device of the rank; after a takeover the rank
        // belongs to the newer import. The rows flushed so far went to this import's own file.
        if (!import->IsCurrent()) {
            ServerLog::Info("A newer import took the rank over; its earlier file ends unannounced. rankId:", rankId);
            return;
        }
        if (!PostParse(database, rankId)) {
            FailRank(import, dbPath, POST_PARSE_FAILURE);
            return;
        }
        if (!PersistOperatorDepth(database, rankId)) {
            ServerLog::Error("Failed to persist operator depth after Text parse. rankId:", rankId);
            FailRank(import, dbPath, DEPTH_FAILURE);
            return;
        }
        database->SetStatusValue(IMPORT_NOTE_KEY, findings ? findings->TakeNote() : "");
        // Inside the scope: the depth pass's lane maxima go when the collector is detached.
        database->SetParseStatusWithLaneSummary(BuildFileListKey(filePaths));
    }
    const bool current = import->WhileCurrent([&] {
        ServerLog::Info("Update depth completed. ID:", rankId);
        // Every lane of the trace got its track while its events were read.
        TrackInfoManager::Instance().MarkTracksComplete(import->FileId());
        RunParseUnits(database, rankId, import->FileId());
        auto& statuses = ParseStatusManager::Instance();
        // Reported before it counts as finished, so the all-pages event follows the report.
        if (statuses.GetStatus(rankId) != ParseState::STOPPED) {
            NotifyParseEnd(rankId, dbPath, true, "");
        }
        statuses.SetCompleted(rankId);
    });
    if (!current) {
        ServerLog::Info("A newer import took the rank over; its earlier file ends unannounced. rankId:", rankId);
    }
}

// A rank that has been stopped gets no report from here, neither success nor failure. A chunk
// failure that already announced the end is thus not followed by a second message.
void TraceFileParser::ReportParseEnd(const std::string& rankId, const std::string& dbPath, bool success,
                                     const std::string& message)
{
    if (ParseStatusManager::Instance().GetStatus(rankId) == ParseState::STOPPED) {
        return;
    }
    NotifyParseEnd(rankId, dbPath, success, message);
}

// Reports first and ends the rank second, because ReportParseEnd looks at the status the rank has
// at that moment. Does nothing for an import that is no longer current, so an old failure cannot
// end the newer import.
void TraceFileParser::FailRank(const Import& import, const std::string& dbPath, const std::string& message)
{
    import->WhileCurrent([&] {
        ReportParseEnd(import->RankId(), dbPath, false, message);
        EndFailedRank(import->RankId());
    });
}

// Returns true even when no device id can be found: a trace without usable labels is still a valid
// import. The labels are read only if the resolver knows no device for the rank.
bool TraceFileParser::PostParse(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId)
{
    if (RankResolver::Instance().DeviceOf(RequestProject::Current(), RankId(rankId), true).empty()) {
        ResolveDeviceIdFromLabels(database, rankId);
    }
    return true;
}

// Needs a text database; for another kind the cast gives null and the result is false, which both
// callers treat as a failed depth pass.
bool TraceFileParser::PersistOperatorDepth(const std::shared_ptr<VirtualTraceDatabase>& database,
                                           const std::string& rankId)
{
    const auto text = std::dynamic_pointer_cast<TextTraceDatabase>(database);
    return text && OperatorDepthPersistenceService::CalculateAndPersistTextDepth(*text, rankId);
}

// The marked units get a stored status and a completion event although none of their work is done,
// so whoever waits for them is not left hanging. The ftrace units after them are handed to the
// registry to be executed.
void TraceFileParser::RunParseUnits(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId,
                                    const std::string& fileId)
{
    for (const std::string& name : MARKED_UNIT_NAMES) {
        database->SetStatusValue(name, FullDb::FINISH);
        ProjectParserBase::SendParseUnitCompletedEvent(fileId, true, name, "");
    }
    // The units find the rank's database through its alias.
    FullDb::ParseUnitRegistry::Instance().ExecuteUnits(rankId, FullDb::FTRACE_PARSE_UNIT_NAMES);
}

// Sets a device only when the process labels agree on one. Labels "NPU 3", "NPU 3" and "CPU" give
// the set {3}, so the device becomes 3. Labels "NPU 3" and "NPU 4" give two entries and the rank
// is left as it is. An empty label counts as device 0, so it also disagrees with "NPU 3".
void TraceFileParser::ResolveDeviceIdFromLabels(const std::shared_ptr<VirtualTraceDatabase>& database,
                                                const std::string& rankId)
{
    const auto text = std::dynamic_pointer_cast<TextTraceDatabase>(database);
    const std::vector<TextProcessInfo> processes = text ? text->QueryAllProcesses() : std::vector<TextProcessInfo>();
    if (processes.empty()) {
        ServerLog::Warn("No found processes");
        return;
    }
    std::set<std::string> deviceIds;
    for (const TextProcessInfo& process : processes) {
        std::string deviceId;
        if (DeviceIdOfLabel(process.label, deviceId)) {
            deviceIds.insert(deviceId);
        }
    }
    if (deviceIds.size() == 1) {
        RankResolver::Instance().SetRankDeviceIdIfMissing(RequestProject::Current(), RankId(rankId),
                                                          *deviceIds.begin());
    }
}

void TraceFileParser::Reset()
{
    // No import still under way may queue the next one behind it.
    imports.StopAll();
    ResetImportRoad(*this, {pool.get(), ParserThreadPools::GetClusterThreadPool().GetPool().get(),
                            ParserThreadPools::GetSingleThreadPool().GetPool().get()});
}

// An id can have three status entries: its own and those under the kernel and memory prefixes. All
// three are taken before ForgetDeletedIds clears the rest, and the values serve only the log line.
void TraceFileParser::DeleteFile(const std::vector<std::string>& ids)
{
    auto& statuses = ParseStatusManager::Instance();
    for (const std::string& id : ids) {
        const int32_t state = statuses.TakeFinalStatus(id);
        const int32_t kernelState = statuses.TakeFinalStatus(std::string(KERNEL_PARSE_PREFIX) + id);
        const int32_t memoryState = statuses.TakeFinalStatus(std::string(MEMORY_PARSE_PREFIX) + id);
        ServerLog::Info("Before delete file. id:", id, ", status:", state, ", kernelStatus:", kernelState,
                        ", memoryStatus:", memoryState);
    }
    ForgetDeletedIds(ids, "Clear cache. id:");
}

}  // namespace Vorn::Module::Timeline
