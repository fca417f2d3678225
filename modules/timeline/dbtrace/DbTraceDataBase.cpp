/*
 * Opens a profiler's SQLite file in place and prepares the connection so that later queries can
 * name tables the file may lack. OpenDb comes first: it derives the profiler root from the path,
 * refuses a missing file, opens the rest and ends in SetConfig, which records the tables present
 * and then adds empty temporary ones for the others. The table checks tell a threading-analysis
 * file from an ordinary trace, and the card alias and the missing-table note depend on that.
 * Strings, host keys and parallel groups go through process-wide singletons, so their results
 * outlive one database object.
 */
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "database/SqlIdentifier.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParallelMetadataReader.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/dbtrace/HostKeyRegistry.h"
#include "platform/Paths.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

constexpr const char* PROFILER_FOLDER_PREFIX = "PROF_";
constexpr const char* FRAMEWORK_PROFILER_SUFFIXES[] = {"_zorbel_pt", "_zorbel_fr"};
constexpr const char* THREADING_ANALYSIS_ALIAS = "Threading Analysis";
constexpr const char* PARALLEL_GROUP_INFO = "parallel_group_info";

bool EndsWith(const std::string& text, std::string_view suffix)
{
    // The size test has to come first, since the subtraction is unsigned and would wrap for a text
    // shorter than the suffix. For "run_zorbel_pt" the comparison starts at position 3.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Judges a single path component, not a whole path: the prefix marks one kind of folder, either
// suffix the other.
bool IsProfilerOutputFolder(const std::string& component)
{
    return StringUtil::StartsWith(component, PROFILER_FOLDER_PREFIX) ||
           std::any_of(std::begin(FRAMEWORK_PROFILER_SUFFIXES), std::end(FRAMEWORK_PROFILER_SUFFIXES),
                       [&component](const char* suffix) { return EndsWith(component, suffix); });
}

// The stored form of a STRING_IDS value: ASCII stays as it is (every conversion below is the
// identity on it), anything else takes the local-text conversion.
std::string ToLocalText(std::string value)
{
    const bool plainAscii = std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast to unsigned char matters where char is signed, as bytes from 0x80 up would
        // otherwise be negative and pass as ASCII. A zero byte sends the value through the
        // conversion; an empty value is returned as it is.
        return byte != 0 && byte < 0x80;
    });
    return plainAscii ? value : StringUtil::Utf8ToLocal(value);
}

}  // namespace

DbTraceDataBase::DbTraceDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Timeline::VirtualTraceDatabase(std::move(lock))
{
}

DbTraceDataBase::~DbTraceDataBase()
{
    // The cached writer statements go before the connection, in this order.
    updateKvixEventsDepthStmt.reset();
    updateVraxApiDepthStmt.reset();
    insertOverlapStmt.reset();
    updatePytorchApiDepthStmt.reset();
    updateTaskDepthStmt.reset();
}

std::unique_ptr<DbTraceDataBase> DbTraceDataBase::OpenStandalone(const std::string& path)
{
    // The mutex is looked up by path, so that the lock belongs to the file and not to this one
    // object.
    auto database =
        std::make_unique<DbTraceDataBase>(Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path));
    // Opened with clear off. On failure the half-made object is destroyed here and the caller gets
    // null; otherwise the caller owns the database.
    if (!database->OpenDb(path, false)) {
        return nullptr;
    }
    return database;
}

// ---- Opening and configuration ----

const std::map<std::string, std::string>& DbTraceDataBase::TableCreateStatements()
{
    // Built once, on the first call, and then only read, so the reference returned stays valid for
    // later callers. The column lists have to offer each column that a query names, or the query
    // fails on a file without that table instead of finding no rows.
    static const std::map<std::string, std::string> statements = [] {
        const std::pair<const char*, const char*> tables[] = {
            {TableName::TASK,
             "startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, globalTaskId INTEGER, "
             "globalPid INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER, taskId INTEGER, "
             "modelId INTEGER, depth integer"},
            {TableName::VRAX_API,
             "startNs INTEGER, endNs INTEGER, type INTEGER, globalTid INTEGER, connectionId INTEGER primary key, "
             "name INTEGER, depth integer"},
            {TableName::COMMUNICATION_OP,
             "opName INTEGER, startNs INTEGER, endNs INTEGER, connectionId INTEGER, groupName INTEGER, "
             "opId INTEGER primary key, deviceId INTEGER, relay INTEGER, retry INTEGER, dataType INTEGER, "
             "algType INTEGER, count NUMERIC, waitNs INTEGER"},
            {TableName::CCU,
             "deviceId INTEGER, globalTaskId INTEGER, name INTEGER, startNs INTEGER, endNs INTEGER, args INTEGER"},
            {TableName::DPU_TASK,
             "dpuDeviceId INTEGER, globalTid INTEGER, startNs INTEGER, endNs INTEGER, globalTaskId INTEGER, "
             "streamId INTEGER, taskId INTEGER, opName INTEGER, args INTEGER, depth INTEGER"},
            {TableName::COMMUNICATION_TASK_INFO,
             "name INTEGER, globalTaskId INTEGER, taskType INTEGER, planeId INTEGER, groupName INTEGER, "
             "notifyId INTEGER, rdmaType INTEGER, srcRank INTEGER, dstRank INTEGER, transportType INTEGER, "
             "size INTEGER, dataType INTEGER, linkType INTEGER, opId INTEGER, timestampNs INTEGER"},
            {TableName::COMPUTE_TASK_INFO,
             "name INTEGER, globalTaskId INTEGER primary key, blockNum INTEGER, mixBlockDim INTEGER, "
             "taskType INTEGER, opType INTEGER, inputFormats INTEGER, inputDataTypes INTEGER, inputShapes INTEGER, "
             "outputFormats INTEGER, outputDataTypes INTEGER, outputShapes INTEGER, attrInfo INTEGER, "
             "waitNs INTEGER, gridDim INTEGER, blockDim INTEGER"},
            {TableName::MEMCPY_INFO, "globalTaskId NUMERIC, size NUMERIC, memcpyOperation NUMERIC"},
            {TableName::CONNECTION_IDS, "id INTEGER, connectionId INTEGER"},
            {TableName::ENUM_API_TYPE, "id INTEGER primary key, name TEXT"},
            {TableName::PYTORCH_API,
             "startNs TEXT, endNs TEXT, globalTid INTEGER, type INTEGER, connectionId INTEGER, name INTEGER, "
             "sequenceNumber INTEGER, fwdThreadId INTEGER, inputDtypes INTEGER, inputShapes INTEGER, "
             "callchainId INTEGER, depth integer"},
            {TableName::KVIX_EVENTS,
             "startNs INTEGER, endNs INTEGER, eventType INTEGER, rangeId INTEGER, category INTEGER, "
             "message INTEGER, globalTid INTEGER, endGlobalTid INTEGER, domainId INTEGER, connectionId INTEGER, "
             "depth integer"},
            {TableName::OSRT_API, "name INTEGER, globalTid NUMERIC, startNs INTEGER, endNs INTEGER"},
            {TableName::PYTORCH_CALLCHAINS, "id INTEGER, stack INTEGER, stackDepth INTEGER"},
            {TableName::COMMUNICATION_SCHEDULE_TASK_INFO,
             "name INTEGER, globalTaskId INTEGER primary key, taskType INTEGER, opType INTEGER"},
            {TableName::NPU_INFO, "id INTEGER primary key, name TEXT"},
            {TableName::STRING_IDS, "id INTEGER primary key, value TEXT"},
        };
        std::map<std::string, std::string> built;
        for (const auto& [name, columns] : tables) {
            // The name serves both as the map key, which SetConfig checks for existence, and as
            // the name of the table created, so the two cannot drift apart.
            built.emplace(name, std::string("create TEMPORARY table if not exists ") + name + " (" + columns + ")");
        }
        return built;
    }();
    return statements;
}

bool DbTraceDataBase::OpenDb(const std::string& path, bool clear)
{
    // Set before anything can fail, because BuildHostKey later hands this path to the registry.
    profilerRootPath = FindProfilerRootPath(path);
    // A database read in place is never created: an empty file left in the user's folder
    // would answer every query with "no data".
    std::error_code error;
    // The overload with an error code reports an unreadable path as "not a regular file" instead
    // of throwing.
    if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
        ServerLog::Error("Failed to open profiler database, the file does not exist. path:", path);
        return false;
    }
    if (!Database::OpenDb(path, clear)) {
        return false;
    }
    LoadSchemaVersion();
    // A connection that cannot be configured counts as not opened.
    return SetConfig();
}

bool DbTraceDataBase::SetConfig()
{
    // The base settings come first; if they fail, no flag is set and no placeholder is created.
    if (!Database::SetConfig()) {
        return false;
    }
    // Taken before any placeholder exists, so they describe the profiler's own tables.
    hasPytorchApi = CheckTableExist(TableName::PYTORCH_API);
    hasVraxApi = CheckTableExist(TableName::VRAX_API);
    hasKvixEvents = CheckTableExist(TableName::KVIX_EVENTS);
    hasCommunicationOp = CheckTableExist(TableName::COMMUNICATION_OP);
    hasCcu = CheckTableExist(TableName::CCU);
    hasDpuTask = CheckTableExist(TableName::DPU_TASK);
    hasTask = CheckTableExist(TableName::TASK);
    hasComputeTaskInfo = CheckTableExist(TableName::COMPUTE_TASK_INFO);
    hasStringIds = CheckTableExist(TableName::STRING_IDS);
    // The stand-ins are temporary tables of this connection and the setting its own: neither
    // touches the file, so neither waits for the file's writer.
    for (const auto& [table, statement] : TableCreateStatements()) {
        // The check is needed in spite of "if not exists": SQLite resolves an unqualified name to
        // the temporary schema first, so a placeholder beside a real table would hide its rows.
        if (!CheckTableExist(table)) {
            ExecSql(statement);  // a failure is logged; the query naming the table fails later
        }
    }
    // LIKE ignores the case of ASCII letters by default in SQLite; from here on 'abc' no longer
    // matches 'ABC' on this connection. The outcome of this statement is also the result of
    // SetConfig.
    return ExecSql("PRAGMA case_sensitive_like=1;");
}

// Collects the components ahead of the outermost profiler folder, each followed by a slash:
// "data/run1/PROF_1/trace.db" gives "data/run1/". The result is empty when no component matches,
// and also when the very first one does.
std::string DbTraceDataBase::FindProfilerRootPath(const std::string& path)
{
    std::string root;
    for (const std::string& component : Vorn::Platform::SplitPathComponents(path)) {
        if (IsProfilerOutputFolder(component)) {
            return root;
        }
        root += component + "/";
    }
    return {};
}

// ---- Table checks ----

std::string DbTraceDataBase::MissingTablesNote(const std::vector<std::string>& needed) const
{
    // Answers from the flags SetConfig took before the placeholders existed, so it needs an opened
    // database but runs no query.
    std::vector<std::string> missing;
    for (const std::string& table : needed) {
        // Only these three tables can be reported. Any other name counts as present, so a new
        // table needs its own flag and a case here.
        const bool present = table == TableName::TASK                ? hasTask
                             : table == TableName::STRING_IDS        ? hasStringIds
                             : table == TableName::COMPUTE_TASK_INFO ? hasComputeTaskInfo
                                                                     : true;
        if (!present) {
            missing.push_back(table);
        }
    }
    if (missing.empty()) {
        return {};
    }
    std::string note = missing.size() == 1 ? "the file has no table " : "the file has no tables ";
    for (size_t i = 0; i < missing.size(); ++i) {
        // Puts nothing before the first name, " and " before the last and a comma before those
        // between: three missing tables read "A, B and C", two read "A and B".
        note += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return note;
}

std::string DbTraceDataBase::MissingTablesNote()
{
    // A threading-analysis file has no need of the trace tables, so their absence is not worth a
    // note.
    if (IsThreadingAnalysisDb()) {
        return {};
    }
    return MissingTablesNote({TableName::TASK, TableName::STRING_IDS, TableName::COMPUTE_TASK_INFO});
}

bool DbTraceDataBase::HasTraceTables()
{
    const char* traceTables[] = {TableName::TASK, TableName::VRAX_API, TableName::PYTORCH_API,
                                 TableName::COMMUNICATION_OP, TableName::DPU_TASK};
    // One of the five is enough to make the file a trace.
    return std::any_of(std::begin(traceTables), std::end(traceTables),
                       [this](const char* table) { return CheckTableExist(table); });
}

HostCoreTables DbTraceDataBase::QueryHostCoreTables()
{
    std::vector<std::string> tables;
    // The list is fetched once and each name is looked up in it, instead of asking the database
    // for every table.
    GetTableList(tables);
    const auto has = [&tables](const char* name) { return std::find(tables.begin(), tables.end(), name) != tables.end(); };
    if (!has(TableName::HOST_CORE_PROCESS) || !has(TableName::HOST_CORE_THREAD) || !has(TableName::HOST_CORE_METRIC)) {
        return {};
    }
    // The description table is accepted under two names, and the first in this list wins if a file
    // has both. The answer is all or nothing: without a description table the result is as empty
    // as without the other three.
    for (const char* description : {TableName::HOST_CORE_METIRC_DESC, TableName::HOST_CORE_METRIC_DESC}) {
        if (has(description)) {
            return {TableName::HOST_CORE_PROCESS, TableName::HOST_CORE_THREAD, description, TableName::HOST_CORE_METRIC};
        }
    }
    return {};
}

bool DbTraceDataBase::HasHostCoreTables()
{
    const HostCoreTables tables = QueryHostCoreTables();
    return !tables.processTable.empty() && !tables.threadTable.empty() && !tables.metricDescTable.empty() &&
           !tables.metricTable.empty();
}

bool DbTraceDataBase::IsThreadingAnalysisDb()
{
    // A file that holds both host-core and trace tables is treated as an ordinary trace.
    return HasHostCoreTables() && !HasTraceTables();
}

bool DbTraceDataBase::TableHasRows(const std::string& table)
{
    // Missing, unreadable and empty tables all give false, so false does not prove that the table
    // exists.
    if (!CheckTableExist(table)) {
        return false;
    }
    // A table name cannot be bound as a parameter, so it is quoted into the text.
    const std::string sql = "  SELECT COUNT(*) FROM " + QuoteIdentifier(table);
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(db.get(), sql, &result);
    if (!statement) {
        ServerLog::Error("Failed to get Memory Data. Msg: ", GetErrorMessage(), " ", result);
        return false;
    }
    int64_t count = 0;
    // COUNT(*) yields a single row; if the step fails instead, count keeps its 0.
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement.get(), 0);
    }
    return count != 0;
}

// ---- Answers for features a profiler database has no data for ----

bool DbTraceDataBase::QueryTextSlicesByName(const std::string& /*name*/, const std::string& /*metaType*/,
                                            std::vector<Protocol::NamedSliceItem>& /*slices*/)
{
    // True with nothing added means "no matches", whereas the false of the next two methods tells
    // the caller that there is no answer.
    return true;
}

bool DbTraceDataBase::QueryCommunicationStatisticsData(const Protocol::SummaryStatisticParams& /*params*/,
                                                       std::vector<Protocol::SummaryStatisticsItem>& /*items*/)
{
    return false;
}

bool DbTraceDataBase::QueryStepDuration(const std::string& /*stepId*/, uint64_t& /*start*/, uint64_t& /*end*/)
{
    // Both output values are left untouched, so the caller must not read them after false.
    return false;
}

Timeline::LayerOperatorTime DbTraceDataBase::QueryLayerOperatorTime(const Protocol::SystemViewParams& /*params*/,
                                                                    const std::string& /*namePattern*/,
                                                                    uint64_t /*minTimestamp*/,
                                                                    const std::string& /*windowClause*/)
{
    return {0, 0.1};
}

std::pair<std::string, std::string> DbTraceDataBase::QueryKernelTid(uint64_t /*trackId*/)
{
    return {};
}

// ---- Strings cache ----

void DbTraceDataBase::InitStringsCache()
{
    const std::string path = GetDbPath();
    StringsCache& cache = StringsCache::Instance();
    // Makes repeated calls cheap: the table is read again only if the cache does not hold this
    // path. The early returns below fill nothing, so a later call can try again.
    if (cache.IsLoaded(path)) {
        return;
    }
    auto statement = CreatePreparedStatement("select id, value from STRING_IDS");
    if (!statement) {
        ServerLog::Error("Init strings cache. Failed to prepare sql.", GetErrorMessage());
        return;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Init strings cache. Failed to get result set.", statement->GetErrorMessage());
        return;
    }
    // Read without the cache's lock: lookups of other paths go on meanwhile.
    StringsCache::Names names;
    while (rows->Next()) {
        std::string value = ToLocalText(rows->GetStringByName("value"));
        // Ids are kept as text, the form in which LookupString takes them. If an id occurs twice,
        // the first row read wins.
        names.try_emplace(rows->GetStringByName("id"), std::move(value));
    }
    // Handed over in one piece after the last row, so no lookup meets a half-filled set from this
    // loop.
    cache.Fill(path, std::move(names));
}

std::string DbTraceDataBase::LookupString(std::string_view path, std::string_view id)
{
    return StringsCache::Instance().Lookup(path, id);
}

std::vector<std::string> DbTraceDataBase::SearchStringIds(std::string_view path, std::string_view needle,
                                                          bool matchCase)
{
    return StringsCache::Instance().Search(path, needle, matchCase);
}

void DbTraceDataBase::ClearStringsCache()
{
    StringsCache::Instance().Clear();
}

// ---- Host key, card alias, parallel groups ----

std::string DbTraceDataBase::GetHostName()
{
    // May run queries on the first call; after that the key comes from the member.
    return BuildHostKey(profilerRootPath);
}

std::string DbTraceDataBase::BuildHostKey(const std::string& rootPath)
{
    // Once a key is set it is returned whatever rootPath is passed. Without host rows the key
    // stays empty, and the next call looks again.
    if (!hostKey.empty() || !TableHasRows(TableName::HOST_INFO)) {
        return hostKey;
    }
    // In SQL a NULL in either column makes the whole concatenation NULL.
    const std::string hostSql = std::string("select hostName||hostUid||'' as host from ") + TableName::HOST_INFO;
    SqliteStatementHandle prepared = PrepareStatement(db.get(), hostSql);
    if (!prepared) {
        return hostKey;
    }
    std::string host;
    {
        // Moved into this block so that the statement is finalized at its end, before the handle
        // is used for the session query.
        const SqliteStatementHandle statement = std::move(prepared);
        if (sqlite3_step(statement.get()) == SQLITE_ROW) {
            host = GetColumnText(statement.get(), 0);
        }
    }
    const std::string sessionSql =
        std::string("SELECT startTimeNs, endTimeNs FROM ") + TableName::SESSION_TIME_INFO;
    prepared = PrepareStatement(db.get(), sessionSql);
    if (!prepared) {
        ServerLog::Error(" Msg: ", GetErrorMessage(), " ", 0);
        // Without session times the registry is not asked: the key is the host text and a blank,
        // so it is the same for every file of that host.
        hostKey = host + " ";
        return hostKey;
    }
    uint64_t start = 0;
    uint64_t end = 0;
    {
        const SqliteStatementHandle statement = std::move(prepared);
        // If there are several sessions the last row read counts; with none, both times stay 0.
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            start = static_cast<uint64_t>(sqlite3_column_int64(statement.get(), 0));
            end = static_cast<uint64_t>(sqlite3_column_int64(statement.get(), 1));
        }
    }
    hostKey = Timeline::HostKeyRegistry::Instance().AssignHostKey(host, rootPath, start, end);
    return hostKey;
}

std::string DbTraceDataBase::GetRawHostName()
{
    if (!TableHasRows(TableName::HOST_INFO)) {
        return {};
    }
    // DISTINCT with LIMIT 2 is just enough to tell one host from several without reading the rest.
    auto statement = CreatePreparedStatement(std::string("SELECT DISTINCT hostName || hostUid || '' AS host FROM ") +
                                             TableName::HOST_INFO + " LIMIT 2");
    if (!statement) {
        ServerLog::Error("Failed to prepare raw host info statement.");
        return {};
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return {};
    }
    // Copied before the next step, because SQLite drops the column text when the statement moves
    // on.
    std::string host = GetColumnText(raw, 0);
    // Anything but the end of the rows here, a second host or an error, gives an empty name, so a
    // result is returned only when it is unambiguous.
    if (host.empty() || sqlite3_step(raw) != SQLITE_DONE) {
        return {};
    }
    return host;
}

std::string DbTraceDataBase::QueryCardAlias()
{
    // The fixed alias takes precedence, and the metadata is not read for such a file.
    if (IsThreadingAnalysisDb()) {
        return THREADING_ANALYSIS_ALIAS;
    }
    return GetMetaDataValue(rankLabelName);
}

bool DbTraceDataBase::SetCardAlias(const Protocol::SetCardAliasParams& params)
{
    if (!CheckTableExist(TableName::META_DATA)) {
        ServerLog::Error("Failed to set card alias because table is not exist.");
        return false;
    }
    // Stored under the same key that QueryCardAlias reads.
    return SetMetaValue(rankLabelName, params.cardAlias);
}

void DbTraceDataBase::LoadParallelGroupInfo()
{
    // A file without metadata is no error here; the cache is simply left as it was.
    if (!CheckTableExist(TableName::META_DATA)) {
        return;
    }
    const std::string text = QueryValueByName(PARALLEL_GROUP_INFO);
    // The groups go into the shared MetadataCache and not into this object, so nothing is
    // returned.
    Timeline::MetadataCache::Instance().Insert(Timeline::ParallelMetadataReader::ParseParallelGroupInfo(text));
}

}  // namespace Vorn::Module::FullDb
