// The light search cache of a profiler database and the details of one cached page.
//
// The search text is matched once on STRING_IDS; each slice table is then read whole (no
// name condition) and filtered by name id in memory, so one pass per table serves any
// number of matching names.

#include <numeric>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSearchSql.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Timeline::LightSliceCache;
using Timeline::SliceRowRef;

// One slice table of the cache load: its code, whether it is there to read, its statement
// and whether the statement takes the device id.
struct DbTraceDataBase::SliceSourceQuery {
    // Stored with each kept row in sourceKinds, and later handed back to DetailSql to pick the
    // statement that reads the row's details, so both uses must mean the same table.
    uint8_t code = 0;
    // When false, LoadSliceSource returns before preparing the statement, so a database without
    // this table still loads its other sources.
    bool present = false;
    std::string sql;
    std::string deviceId;  // bound when not empty
};

namespace {

constexpr const char* DICT_PREPARE_FAILED = "LoadSliceCache: Failed to prepare dict sql.";
constexpr const char* DICT_NO_RESULT = "LoadSliceCache: Failed to execute dict query.";

// Stops right after the minus sign so that the caller can append the time offset: with offset 1000
// the text goes on as "main.startNs - 1000 as startTime". The name is the compute name, else the
// schedule name, else the taskType.
constexpr const char* TASK_HEAD =
    "SELECT main.ROWID as rowId, coalesce(compute.name, schedule.name, main.taskType) as nameId, main.startNs - ";
// The three heads below alias different columns (name, opName, message) to nameId, which lets one
// loop read every source by the same column names.
constexpr const char* NAME_HEAD = "SELECT ROWID as rowId, name as nameId, startNs - ";
constexpr const char* OP_NAME_HEAD = "SELECT ROWID as rowId, opName as nameId, startNs - ";
constexpr const char* MESSAGE_HEAD = "SELECT ROWID as rowId, message as nameId, startNs - ";
// Closes the subtraction that a head leaves open, so the order is head, offset, TIMES.
constexpr const char* TIMES = " as startTime, endNs - startNs as duration";
// Left joins keep a task that has no row in either info table; the coalesce in TASK_HEAD then
// falls back to its taskType.
constexpr const char* TASK_JOINS =
    " FROM TASK main LEFT JOIN COMPUTE_TASK_INFO compute ON compute.globalTaskId = main.globalTaskId LEFT JOIN "
    "COMMUNICATION_SCHEDULE_TASK_INFO schedule ON main.globalTaskId = schedule.globalTaskId";
// DetailSql builds a lane's pid by joining globalTid and dpuDeviceId as text, and in SQLite a
// concatenation with NULL is NULL, so rows lacking these values are kept out of the cache.
constexpr const char* DPU_LANE_CONDITION =
    " WHERE globalTid IS NOT NULL AND dpuDeviceId IS NOT NULL AND streamId IS NOT NULL";

// The detail statement of a source up to its row-id list: head, offset, tail; empty for an
// unknown code.
std::string DetailSql(uint8_t source, const std::string& offset)
{
    // Each statement yields the aliases rowId, nameId, startTime, duration, tid, pid, metaType,
    // depth and deviceId, which ReadSliceDetailRows reads by name, and ends inside an open "IN ("
    // that the caller fills and closes. A new source has to keep to both.
    switch (source) {
        case DbTraceDataBase::SOURCE_TASK:
            return TASK_HEAD + offset +
                   " as startTime, main.endNs - main.startNs as duration, main.streamId as tid, 'Zorbel Hardware' as "
                   "pid, 'Zorbel Hardware' as metaType, main.depth, main.deviceId" +
                   TASK_JOINS + " WHERE main.ROWID IN (";
        case DbTraceDataBase::SOURCE_VRAX_API:
            return NAME_HEAD + offset + TIMES +
                   ", type as tid, globalTid as pid, 'VRAX_API' as metaType, depth, '' as deviceId FROM VRAX_API WHERE "
                   "ROWID IN (";
        case DbTraceDataBase::SOURCE_PYTORCH_API:
            // Rows of type 50003 get a lane per thread, the others share one: with globalTid 7 the
            // tid is "python_stack:7" for the former and "pytorch" for the latter. The metaType
            // splits on the same test.
            return NAME_HEAD + offset + TIMES +
                   ", CASE WHEN type = 50003 THEN 'python_stack:' || globalTid ELSE 'pytorch' END as tid, globalTid as "
                   "pid, CASE WHEN type = 50003 THEN 'PYTORCH_API_PYTHON_STACK' ELSE 'PYTORCH_API' END as metaType, "
                   "depth, '' as deviceId FROM PYTORCH_API WHERE ROWID IN (";
        case DbTraceDataBase::SOURCE_COMMUNICATION_OP:
            // The group name is joined without a separator, and the depth is the constant 0.
            return OP_NAME_HEAD + offset + TIMES +
                   ", groupName||'group' as tid, 'TRELL' as pid, 'TRELL' as metaType, 0 as depth, '' as deviceId FROM "
                   "COMMUNICATION_OP WHERE ROWID IN (";
        case DbTraceDataBase::SOURCE_KVIX_EVENTS:
            return MESSAGE_HEAD + offset + TIMES +
                   ", domainId as tid, globalTid as pid, 'KVIX_EVENTS' as metaType, depth, '' as deviceId FROM "
                   "KVIX_EVENTS WHERE ROWID IN (";
        case DbTraceDataBase::SOURCE_CCU:
            return NAME_HEAD + offset + TIMES +
                   ", deviceId as tid, 'CCU' as pid, 'CCU' as metaType, 0 as depth, deviceId as deviceId FROM " +
                   TableName::CCU + " WHERE ROWID IN (";
        case DbTraceDataBase::SOURCE_DPU_TASK:
            // The pid carries both the thread and the device: globalTid 5 on dpuDeviceId 0 gives
            // "DPU_5_0".
            return OP_NAME_HEAD + offset + TIMES +
                   ", streamId as tid, 'DPU_' || globalTid || '_' || dpuDeviceId as pid, 'DPU' as metaType, depth, '' "
                   "as deviceId FROM " +
                   TableName::DPU_TASK + " WHERE ROWID IN (";
        default:
            return {};
    }
}

// Row ids 3 and 7 become "3,7". They are written into the text as numbers rather than bound, so
// the length of a page does not run into SQLite's limit on bound parameters.
std::string JoinRowIds(const std::vector<uint64_t>& rowIds)
{
    std::string joined;
    for (const uint64_t rowId : rowIds) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += std::to_string(rowId);
    }
    return joined;
}

// The columns grew by doubling while they were read; the entry may stay in memory long after.
void ReleaseSpareCapacity(LightSliceCache& cache)
{
    cache.sourceKinds.shrink_to_fit();
    cache.nameIndexes.shrink_to_fit();
    cache.rowIds.shrink_to_fit();
    cache.startTimes.shrink_to_fit();
    cache.durations.shrink_to_fit();
}

// Dictionary ids and the name ids of slices pass through the same narrowing to 32 bits, so both
// sides of a lookup stay comparable. Changing it on one side would break the matching.
int32_t NameIdOf(const SqliteResultSet& rows, std::string_view column)
{
    return static_cast<int32_t>(rows.GetInt64(column));
}

}  // namespace

// Fills the cache in two steps: the ids of the matching names first, then the slices that carry
// one of them. False is returned when names matched but no slice uses them; when no name id was
// found the cache stays empty and the result is true.
bool DbTraceDataBase::LoadSliceCache(LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                                     uint64_t timeOffset)
{
    cache.Clear();
    cache.rankId = params.rankId;
    cache.searchContent = params.searchContent;
    NameIdSet matchingIds;
    // Without a matching name no slice could pass the filter, so the full table reads are skipped.
    if (!LoadMatchingNameIds(cache, params, matchingIds)) {
        return true;
    }
    const std::string deviceId = ResolveDeviceId(params.rankId);
    const std::string offset = std::to_string(timeOffset);
    // The condition with its placeholder exists exactly when the device id is not empty, which is
    // the same test LoadSliceSource uses before binding. With an empty id the slices of all
    // devices are read.
    const std::string taskDevice = deviceId.empty() ? "" : " WHERE main.deviceId = ?";
    const std::string ccuDevice = deviceId.empty() ? "" : " WHERE deviceId = ?";
    // The order of this list is the order in which slices enter the cache, and so the initial
    // display order.
    const SliceSourceQuery sources[] = {
        {SOURCE_TASK, hasTask,
         TASK_HEAD + offset + " as startTime, main.endNs - main.startNs as duration" + TASK_JOINS + taskDevice, deviceId},
        {SOURCE_VRAX_API, hasVraxApi, NAME_HEAD + offset + TIMES + " FROM VRAX_API", ""},
        {SOURCE_PYTORCH_API, hasPytorchApi, NAME_HEAD + offset + TIMES + " FROM PYTORCH_API", ""},
        {SOURCE_COMMUNICATION_OP, hasCommunicationOp, OP_NAME_HEAD + offset + TIMES + " FROM COMMUNICATION_OP", ""},
        {SOURCE_KVIX_EVENTS, hasKvixEvents, MESSAGE_HEAD + offset + TIMES + " FROM KVIX_EVENTS", ""},
        {SOURCE_CCU, hasCcu, NAME_HEAD + offset + TIMES + " FROM " + TableName::CCU + ccuDevice, deviceId},
        {SOURCE_DPU_TASK, CheckTableExist(TableName::DPU_TASK),
         OP_NAME_HEAD + offset + TIMES + " FROM " + TableName::DPU_TASK + DPU_LANE_CONDITION, ""},
    };
    for (const SliceSourceQuery& source : sources) {
        LoadSliceSource(cache, matchingIds, source);
    }
    ReleaseSpareCapacity(cache);
    cache.displayOrder.resize(cache.Size());
    // The display order starts as the load order: three slices give 0, 1, 2. It holds positions
    // into the columns, so it can be rearranged without moving them.
    std::iota(cache.displayOrder.begin(), cache.displayOrder.end(), 0U);
    if (cache.Size() == 0) {
        cache.names.clear();  // names matched, but no slice carries them
        return false;
    }
    return true;
}

// Fills two things from one query: the id set that filters the slice tables, and the id-to-text
// map from which ReadSliceDetailRows later takes the names. The result tells whether at least one
// id matched.
bool DbTraceDataBase::LoadMatchingNameIds(LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                                          NameIdSet& matchingIds)
{
    SqliteStatement statement(db.get());
    if (!statement.Prepare("SELECT id, value FROM STRING_IDS WHERE " +
                           SliceSearchSql::MatchCondition(params.isMatchExact, params.isMatchCase))) {
        ServerLog::Error(DICT_PREPARE_FAILED);
        return false;
    }
    statement.BindText(statement.TakeNextParamIndex(), params.searchContent);
    const std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
    if (!rows) {
        ServerLog::Error(DICT_NO_RESULT);
        return false;
    }
    while (rows->Next()) {
        const int32_t id = NameIdOf(*rows, "id");
        matchingIds.insert(id);
        cache.names[id] = rows->GetStringByName("value");
    }
    return !matchingIds.empty();
}

// A source that is absent, or whose statement cannot be prepared or run, adds nothing and does not
// stop the sources after it.
void DbTraceDataBase::LoadSliceSource(LightSliceCache& cache, const NameIdSet& matchingIds,
                                      const SliceSourceQuery& source)
{
    if (!source.present) {
        return;
    }
    SqliteStatement statement(db.get());
    if (!statement.Prepare(source.sql)) {
        return;
    }
    if (!source.deviceId.empty()) {
        statement.BindText(statement.TakeNextParamIndex(), source.deviceId);
    }
    const std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
    if (!rows) {
        return;
    }
    while (rows->Next()) {
        const int32_t nameId = NameIdOf(*rows, "nameId");
        // With matching ids 12 and 40, a row named by id 7 is dropped here; the statement itself
        // has no name condition.
        if (matchingIds.count(nameId) == 0) {
            continue;
        }
        // The five columns are parallel: position i in each describes the same slice. They must be
        // extended together, with no exit between the pushes.
        cache.sourceKinds.push_back(source.code);
        cache.rowIds.push_back(rows->GetUint64("rowId"));
        cache.nameIndexes.push_back(nameId);
        cache.startTimes.push_back(rows->GetUint64("startTime"));
        cache.durations.push_back(rows->GetUint64("duration"));
    }
}

// Groups the page's rows by source, runs one statement per source, gathers the answers in a map
// and then puts them back in page order. A source that fails leaves its rows without details, and
// the result is still true.
bool DbTraceDataBase::QuerySliceDetailsByRowIds(const LightSliceCache& cache, const std::vector<SliceRowRef>& rows,
                                                const Protocol::SearchAllSlicesParams& params,
                                                std::vector<Protocol::SliceDetailItem>& out, uint64_t timeOffset)
{
    if (rows.empty()) {
        return true;
    }
    // Row ids are unique within one table only: row 5 of TASK and row 5 of CCU are different
    // slices, so they are looked up apart and keyed by source and row id together.
    std::map<uint8_t, std::vector<uint64_t>> rowIdsBySource;
    for (const SliceRowRef& row : rows) {
        rowIdsBySource[row.sourceKind].push_back(row.rowId);
    }
    const std::string offset = std::to_string(timeOffset);
    SliceDetailMap details;
    for (const auto& [source, rowIds] : rowIdsBySource) {
        const std::string head = DetailSql(source, offset);
        if (head.empty()) {
            continue;
        }
        SqliteStatement statement(db.get());
        if (!statement.Prepare(head + JoinRowIds(rowIds) + ")")) {
            continue;
        }
        if (const std::unique_ptr<SqliteResultSet> found = statement.ExecuteQuery()) {
            ReadSliceDetailRows(cache, params, source, *found, details);
        }
    }
    // The answers arrive source by source and in no promised order within a source, so the order
    // of the page survives in `rows` alone.
    AppendInPageOrder(rows, details, out);
    return true;
}

void DbTraceDataBase::ReadSliceDetailRows(const LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                                          uint8_t source, SqliteResultSet& rows, SliceDetailMap& details)
{
    const std::string hostKey = GetHostName();
    while (rows.Next()) {
        Protocol::SliceDetailItem item;
        // The text comes from the names kept at load time, which saves a join with STRING_IDS. An
        // id that is not in the cache leaves the item's name untouched.
        const auto name = cache.names.find(NameIdOf(rows, "nameId"));
        if (name != cache.names.end()) {
            item.name = name->second;
        }
        item.timestamp = rows.GetUint64("startTime");
        item.duration = rows.GetUint64("duration");
        item.depth = rows.GetUint64("depth");
        const uint64_t rowId = rows.GetUint64("rowId");
        item.id = std::to_string(rowId);
        item.tid = rows.GetStringByName("tid");
        item.pid = rows.GetStringByName("pid");
        item.metaType = rows.GetStringByName("metaType");
        item.rankId = params.rankId;
        item.deviceId = DetailDeviceId(hostKey, rows.GetStringByName("deviceId"), params.rankId);
        item.dbPath = params.resultDbPath;
        details.emplace(std::make_pair(source, rowId), std::move(item));
    }
}

}  // namespace Vorn::Module::FullDb
