// Construction, opening, schema and maintenance, card alias, the constant answers and the
// static helpers of TextTraceDatabase. Writing is in TextTraceDatabaseWrite.cpp, the slice
// list and the early readers in TextTraceDatabaseRead.cpp, ftrace statistics in
// TextTraceFtrace.cpp.
#include "modules/timeline/textdb/TextTraceDatabase.h"

#include <chrono>
#include <utility>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/render/TextFlowPoints.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr int PYTHON_STACK_META_TYPE = 31;
constexpr int TEXT_META_TYPE = 27;

// Five statements joined with nothing between them, without IF NOT EXISTS: the text fails on
// a file that still holds any of the tables. A slice's depth reads 0 until the depth pass has
// written the rows outside lane 0 (most rows are in it, and are never written twice).
std::string SchemaSql(const std::string& slice, const std::string& thread, const std::string& process,
                      const std::string& flow, const std::string& counter)
{
    std::string sql;
    sql += "CREATE TABLE " + slice +
           " (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration INTEGER, name TEXT, depth INTEGER "
           "DEFAULT 0,"
           " track_id INTEGER, cat TEXT, args TEXT, cname TEXT, end_time INTEGER, flag_id TEXT, group_id TEXT);";
    sql += "CREATE TABLE " + thread +
           " (track_id INTEGER PRIMARY KEY, tid TEXT, pid TEXT, thread_name TEXT, thread_sort_index INTEGER);";
    sql += "CREATE TABLE " + process +
           " (pid TEXT PRIMARY KEY, process_name TEXT, label TEXT, process_sort_index INTEGER,"
           " parentPid TEXT DEFAULT '0');";
    sql += "CREATE TABLE " + flow +
           " (id INTEGER PRIMARY KEY AUTOINCREMENT, flow_id TEXT, name TEXT, cat TEXT, track_id INTEGER,"
           " timestamp INTEGER, type TEXT);";
    sql += "CREATE TABLE " + counter +
           " (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pid TEXT,timestamp INTEGER, cat TEXT, args TEXT);";
    return sql;
}

// The third index covers the flow columns (cat, type), whatever its name suggests; the fourth
// serves the reads of whole flows by flow id (kernel end-to-end chains), which otherwise scan
// the flow table once per batch of ids. The
// counter-name index serves DeleteEmptyThreads, which otherwise scans every counter sample
// once per thread without slices (5 M slices, 1 M samples, 97 such threads: 9.3 s without it,
// 1.3 s to build it, milliseconds with it).
std::string IndexSql(const std::string& slice, const std::string& flow, const std::string& counter)
{
    return "CREATE INDEX IF NOT EXISTS track_id_timestamp_end_time_index ON " + slice +
           " (timestamp, end_time, track_id);" +
           "CREATE INDEX IF NOT EXISTS track_id_cat_index ON " + slice + " (track_id, cat);" +
           "CREATE INDEX IF NOT EXISTS flow_id_time_index ON " + flow + " (cat, type);" +
           "CREATE INDEX IF NOT EXISTS flow_flow_id_index ON " + flow + " (flow_id);" +
           "CREATE INDEX IF NOT EXISTS counter_name_index ON " + counter + " (name);";
}

constexpr const char* INDEX_SORT_THREADS_SQL = "PRAGMA threads = 4;";
constexpr const char* DELETE_EMPTY_THREADS_SQL =
    "DELETE FROM thread  WHERE NOT EXISTS (    SELECT 1 FROM slice WHERE slice.track_id = thread.track_id) AND NOT "
    "EXISTS (SELECT 1 FROM counter WHERE counter.name = thread.tid);";
// The tracks that hold slices, walked one seek each along track_id_cat_index, then the flow
// points on any other track (or on none). Compared with "=" as a per-point NOT EXISTS would be,
// but without one index seek per flow point: a rank has tens of tracks and 10^5-10^6 points.
constexpr const char* DELETE_EMPTY_FLOWS_SQL =
    "WITH RECURSIVE tracks(track_id) AS (SELECT min(track_id) FROM slice UNION ALL SELECT (SELECT min(track_id) "
    "FROM slice WHERE slice.track_id > tracks.track_id) FROM tracks WHERE tracks.track_id IS NOT NULL) "
    "DELETE FROM flow WHERE track_id IS NULL OR track_id NOT IN (SELECT track_id FROM tracks WHERE track_id IS NOT "
    "NULL);";

}  // namespace

TextTraceDatabase::TextTraceDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualTraceDatabase(std::move(lock)), sliceRepoHelper(std::make_unique<SliceRepoHelper>())
{
    MakeTextFlowRepo(flowRepository);
}

TextTraceDatabase::~TextTraceDatabase()
{
    try {
        FlushAll();
        StopWriteBehind();
    } catch (...) {
        // Destruction goes on whatever the flush raised; the failure has no one to go to.
    }
    if (statementsPrepared) {
        FinalizeStatements();
    }
}

bool TextTraceDatabase::OpenDb(const std::string& path, bool clear)
{
    return Database::OpenDb(path, clear) && SetConfig() && AddGroupIdColumn() && CheckVersion();
}

bool TextTraceDatabase::SetConfig()
{
    // The query operations rely on LIKE being case-sensitive on every connection.
    return Database::SetConfig() && ExecSql("PRAGMA case_sensitive_like=1;");
}

// ---- Schema and maintenance ----

bool TextTraceDatabase::ExecLockedIfOpen(const std::string& sql, const char* closedText)
{
    if (!isOpen) {
        ServerLog::Error(closedText);
        return false;
    }
    const auto lock = LockPath();
    return ExecSql(sql);
}

bool TextTraceDatabase::CreateTables()
{
    return ExecLockedIfOpen(SchemaSql(sliceTable, threadTable, processTable, flowTable, counterTable),
                            "Failed to set config. Database is not open.");
}

bool TextTraceDatabase::DropTraceTables()
{
    const std::vector<std::string> tables{sliceTable, threadTable, processTable, flowTable, counterTable};
    const auto lock = LockPath();
    // The lane summary describes the dropped rows: it goes with them.
    return DropTables(tables) && DropLaneSummary();
}

bool TextTraceDatabase::AddGroupIdColumn()
{
    // Tested first without the lock (a file that has the column needs no write), then again under
    // it: a pool opens connections side by side, and another may have added it meanwhile.
    if (!CheckTableExist(sliceTable) || CheckColumnExist(sliceTable, "group_id")) {
        return true;
    }
    const auto lock = LockPath();
    if (CheckColumnExist(sliceTable, "group_id")) {
        return true;
    }
    if (!ExecSql("ALTER TABLE " + sliceTable + " ADD COLUMN group_id TEXT;")) {
        ServerLog::Error("Failed to add group_id column to text slice table.");
        return false;
    }
    return true;
}

bool TextTraceDatabase::CreateIndexes()
{
    const auto start = std::chrono::steady_clock::now();
    if (!isOpen) {
        ServerLog::Error("Failed to creat index. Database is not open.");
        return false;
    }
    const auto lock = LockPath();
    // Each index's sort runs on SQLite's helper threads; the connection goes back to none.
    ExecOnConnection(INDEX_SORT_THREADS_SQL);
    const bool created = ExecSql(IndexSql(sliceTable, flowTable, counterTable));
    ExecOnConnection("PRAGMA threads = 0;");
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    ServerLog::Info("Creating index end. time:", static_cast<double>(elapsed.count()) / 1000000.0);
    return created;
}

// Both deletions count as done once the statement ran, whatever its result (ExecSql logs a
// failure); only a closed database makes them fail.
bool TextTraceDatabase::DeleteEmptyThreads()
{
    ExecLockedIfOpen(DELETE_EMPTY_THREADS_SQL, "Failed to delete empty thread. Database is not open.");
    return isOpen;
}

bool TextTraceDatabase::DeleteEmptyFlows()
{
    ExecLockedIfOpen(DELETE_EMPTY_FLOWS_SQL, "Failed to delete empty flow. Database is not open.");
    return isOpen;
}

bool TextTraceDatabase::SetParseStatus(const std::string& value)
{
    return SetStatusValue(parseStatusKey, value);
}

bool TextTraceDatabase::CheckParseStatus(const std::string& value)
{
    return CheckStatusValue(parseStatusKey, value);
}

void TextTraceDatabase::SetDepthCollector(std::shared_ptr<SliceDepthCollector> collector)
{
    depthCollector = std::move(collector);
    depthGuess.Clear();
    knownLaneDepths.reset();
    // The lanes the import just laid out stay past its collector's detach; an import that
    // begins rewrites them.
    if (depthCollector) {
        SetLaneDigests(nullptr);
    }
}

void TextTraceDatabase::SetLaneDigests(SharedFileLaneDigests digests)
{
    RepoSliceCache::Instance().PutLaneDigests(GetDbPath(), std::move(digests));
}

void TextTraceDatabase::ForgetLaneLayout()
{
    knownLaneDepths.reset();
    SetLaneDigests(nullptr);
}

void TextTraceDatabase::FinalizeStatements()
{
    if (!statementsPrepared) {
        return;
    }
    for (auto* statement : {&sliceBatchStatement, &processNameStatement, &processLabelStatement,
                            &processSortIndexStatement, &threadNameStatement, &threadSortIndexStatement,
                            &flowBatchStatement, &counterBatchStatement, &threadUpsertStatement,
                            &processUpsertStatement, &sliceDepthBatchStatement}) {
        statement->reset();
    }
    statementsPrepared = false;
}

// ---- Card alias and constant answers ----

bool TextTraceDatabase::SetCardAlias(const Protocol::SetCardAliasParams& params)
{
    if (!CreateMetaDataTable()) {
        ServerLog::Error("Failed to create meta data table for text.");
        return false;
    }
    return UpsertMetaValue(cardAliasKey, params.cardAlias);
}

std::string TextTraceDatabase::QueryCardAlias()
{
    return GetMetaDataValue(cardAliasKey);
}

std::string TextTraceDatabase::GetHostName()
{
    return {};
}

std::string TextTraceDatabase::GetRawHostName()
{
    return GetHostName();
}

bool TextTraceDatabase::QueryDeviceSlicesByName(const std::string& /* rankId */, const std::string& /* name */,
                                                const std::string& /* metaType */,
                                                std::vector<Protocol::NamedSliceItem>& /* slices */)
{
    return true;
}

bool TextTraceDatabase::QueryFwdBwdDataFromKvix(std::vector<Protocol::TraceSliceItem>& /* slices */)
{
    return false;
}

bool TextTraceDatabase::QueryCommunicationOpsWithConnectionId(std::vector<Protocol::TraceSliceItem>& /* slices */)
{
    return false;
}

// ---- Helpers of the query operations ----

std::string TextTraceDatabase::GetTextMetaTypeName(bool isPythonStack)
{
    const auto found = Protocol::MetaTypeNames.find(isPythonStack ? PYTHON_STACK_META_TYPE : TEXT_META_TYPE);
    return found == Protocol::MetaTypeNames.end() ? std::string() : found->second;
}

std::string TextTraceDatabase::MakePythonStackThreadId(const std::string& threadId, bool isPythonStack)
{
    return isPythonStack ? "python_stack:text:" + threadId : threadId;
}

int32_t TextTraceDatabase::StringToIntOrZero(const std::string& text)
{
    return StringUtil::StringToInt<int32_t>(text);
}

bool TextTraceDatabase::IsValidUtf8(const char* bytes, size_t length)
{
    if (bytes == nullptr) {
        return length == 0;
    }
    return StringUtil::IsUtf8(std::string_view(bytes, length));
}

}  // namespace Vorn::Module::Timeline
