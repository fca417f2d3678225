// Slices found by their name: the named slices of one kind, every occurrence of an operator
// on the selected lanes ("query/all/same/operators/duration") and the lane and depth of a
// kernel ("unit/one/kernelDetail"). Names are matched through STRING_IDS inside the
// statements.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TraceSqlSameOperator.h"

namespace Vorn::Module::FullDb {

using Protocol::NamedSliceItem;
using Server::ServerLog;

using Timeline::TraceSql::NonNegative;

namespace {

// Its single placeholder stands before any other in the finished statement, so the name has to be
// bound first. The join with ids both restricts the rows and supplies the name column.
constexpr const char* NAME_IDS = "with ids as (select id, value from STRING_IDS where value = ?) select ids.value as name, ";

// One host-side source of the by-name search.
struct HostByNameSource {
    // What the request's metaType is compared with; it is unique in the list, although a table may
    // appear twice.
    const char* metaType;
    // Used twice: to check that the table exists, and as the text between head and tail.
    const char* table;
    // The selected columns, ending in "from " so that the table name can follow directly. They use
    // the alias that the tail declares.
    const char* head;
    // Starts with a space and the table's alias, then joins ids on the column that holds the name
    // id: "message" for KVIX_EVENTS, "name" for the others.
    const char* tail;
};

// PYTORCH_API serves two kinds, split by type 50003. The first kind needs the explicit NULL test:
// in SQL, NULL != 50003 is NULL rather than true, so a row without a type would otherwise belong
// to neither. The aliases pid, metaType, startTime, duration and id are what ReadSlicesByName
// reads.
constexpr std::array<HostByNameSource, 5> HOST_SOURCES = {{
    {"VRAX_API", TableName::VRAX_API,
     "vrax.globalTid as pid, 'VRAX_API' as metaType, vrax.startNs as startTime, vrax.endNs - vrax.startNs as "
     "duration, vrax.ROWID as id from ",
     " vrax join ids on ids.id = vrax.name"},
    {"PYTORCH_API", TableName::PYTORCH_API,
     "python.globalTid as pid, 'PYTORCH_API' as metaType, python.startNs as startTime, python.endNs - python.startNs "
     "as duration, python.ROWID as id from ",
     " python join ids on ids.id = python.name where python.type IS NULL OR python.type != 50003"},
    {"PYTORCH_API_PYTHON_STACK", TableName::PYTORCH_API,
     "python.globalTid as pid, 'PYTORCH_API_PYTHON_STACK' as metaType, python.startNs as startTime, python.endNs - "
     "python.startNs as duration, python.ROWID as id from ",
     " python join ids on ids.id = python.name where python.type = 50003"},
    {"KVIX_EVENTS", TableName::KVIX_EVENTS,
     "kvix.globalTid as pid, 'KVIX_EVENTS' as metaType, kvix.startNs as startTime, kvix.endNs - kvix.startNs as "
     "duration, kvix.ROWID as id from ",
     " kvix join ids on ids.id = kvix.message"},
    {"OSRT_API", TableName::OSRT_API,
     "osrt.globalTid as pid, 'OSRT_API' as metaType, osrt.startNs as startTime, osrt.endNs - osrt.startNs as "
     "duration, osrt.ROWID as id from ",
     " osrt join ids on ids.id = osrt.name"},
}};

// The columns of the statement and the result of the same-operators query.
constexpr std::array<const char*, 6> SAME_OPERATOR_COLUMNS = {"timestamp", "duration", "depth", "id", "tid", "pid"};

// The ten sources a kernel may come from; each yields id, tid, name, pid, depth, metaType,
// its start and its position (for the pick among several matches).
constexpr const char* KERNEL_BRANCHES[] = {
    "select info.opId as id, groupName || 'group' as tid, opName as name, 'TRELL' as pid, 0 as depth, 'TRELL' as "
    "metaType, startNs, 1 as branch from COMMUNICATION_OP info where info.opName = (select id from STRING_IDS where value = "
    "?) and abs(startNs - ?) <= 500",
    "select T.ROWID as id, info.groupName || '_' || info.planeId as tid, info.taskType as name, 'TRELL' as pid, 0 as "
    "depth, 'TRELL' as metaType, T.startNs as startNs, 2 as branch from COMMUNICATION_TASK_INFO info join TASK T on "
    "T.globalTaskId = info.globalTaskId where info.taskType = (select id from STRING_IDS where value = ?) and "
    "abs(T.startNs - ?) <= 500",
    "select T.ROWID as id, T.streamId as tid, info.name as name, 'Zorbel Hardware' as pid, T.depth as depth, "
    "'Zorbel Hardware' as metaType, T.startNs as startNs, 3 as branch from COMPUTE_TASK_INFO info join TASK T on "
    "T.globalTaskId = info.globalTaskId where info.name = (select id from STRING_IDS where value = ?) and "
    "abs(T.startNs - ?) <= 500",
    "select T.ROWID as id, T.streamId as tid, T.taskType as name, 'Zorbel Hardware' as pid, T.depth as depth, "
    "'Zorbel Hardware' as metaType, T.startNs as startNs, 4 as branch from MEMCPY_INFO info join TASK T on "
    "T.globalTaskId = info.globalTaskId where T.taskType = (select id from STRING_IDS where value = ?) and "
    "abs(T.startNs - ?) <= 500",
    "select T.ROWID as id, T.streamId as tid, coalesce(compute.name, schedule.name, T.taskType) as name, 'Zorbel "
    "Hardware' as pid, T.depth as depth, 'Zorbel Hardware' as metaType, T.startNs as startNs, 5 as branch from TASK T "
    "left join COMPUTE_TASK_INFO compute on compute.globalTaskId = T.globalTaskId left join "
    "COMMUNICATION_SCHEDULE_TASK_INFO schedule on schedule.globalTaskId = T.globalTaskId where coalesce(compute.name, "
    "schedule.name, T.taskType) = (select id from STRING_IDS where value = ?) and abs(T.startNs - ?) <= 500",
    "select info.ROWID as id, domainId as tid, message as name, globalTid as pid, depth, 'KVIX_EVENTS' as metaType, "
    "startNs, 6 as branch from KVIX_EVENTS info where info.message = (select id from STRING_IDS where value = ?) and "
    "abs(startNs - ?) <= 500",
    "select ca.ROWID as id, ca.type as tid, ca.name as name, ca.globalTid as pid, ca.depth as depth, 'VRAX_API' as "
    "metaType, ca.startNs as startNs, 7 as branch from VRAX_API ca where ca.name = (select id from STRING_IDS where "
    "value = ?) and abs(ca.startNs - ?) <= 500",
    "select pa.ROWID as id, case when pa.type = 50003 then 'python_stack:' || pa.globalTid else 'pytorch' end as tid, "
    "pa.name as name, pa.globalTid as pid, pa.depth as depth, case when pa.type = 50003 then "
    "'PYTORCH_API_PYTHON_STACK' else 'PYTORCH_API' end as metaType, pa.startNs as startNs, 8 as branch from "
    "PYTORCH_API pa where pa.name = (select id from STRING_IDS where value = ?) and abs(pa.startNs - ?) <= 500",
    "select osrt.ROWID as id, 'OSRT_API' as tid, osrt.name as name, osrt.globalTid as pid, 0 as depth, 'OSRT_API' as "
    "metaType, osrt.startNs as startNs, 9 as branch from OSRT_API osrt where osrt.name = (select id from STRING_IDS "
    "where value = ?) and abs(osrt.startNs - ?) <= 500",
    "select ccu.ROWID as id, ccu.deviceId as tid, ccu.name as name, 'CCU' as pid, 0 as depth, 'CCU' as metaType, "
    "ccu.startNs as startNs, 10 as branch from CCU ccu where ccu.name = (select id from STRING_IDS where value = ?) "
    "and abs(ccu.startNs - ?) <= 500",
};

// Joins the branches into one statement that yields at most one row. Its placeholders come in a
// fixed order that QueryKernelDepthAndThread must follow: name and start for each of the ten
// branches (20), two for each of the three filters when filtered (6), and the start once more for
// the ordering, so 27 with filters and 21 without.
std::string KernelLookupSql(bool filtered)
{
    std::string sql;
    for (const char* branch : KERNEL_BRANCHES) {
        // The separator goes before each branch but the first, for which the text is still empty.
        sql += (sql.empty() ? "" : " UNION ALL ") + std::string(branch);
    }
    sql = "SELECT * FROM (" + sql + ") kernel";
    if (filtered) {
        // Each filter takes its value twice: the first placeholder switches the filter off when
        // the value is empty, the second compares it. Some branches give pid and tid as stored
        // columns and others as built text, so both are cast to text to compare alike with the
        // bound text.
        sql += " WHERE (? = '' OR CAST(pid AS TEXT) = ?) AND (? = '' OR CAST(tid AS TEXT) = ?) AND (? = '' OR "
               "metaType = ?)";
    }
    // The nearest start wins, and the branch number settles ties. For a start of 1000, a match at
    // 1005 beats one at 990. A compute task can be found by branches 3 and 5 with the same start,
    // and branch 3 is then taken, so renumbering the branches changes which row is answered.
    return sql + " ORDER BY abs(startNs - ?), branch LIMIT 1";
}

// The leading decimal integer of a depth text, as std::stoll reads it; none when the text
// starts with no number or the number is out of range.
std::optional<int64_t> DepthValue(const std::string& text)
{
    // Kept so that the end position can be compared with it: strtoll leaves the two equal when it
    // found no number.
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // "12abc" gives 12, while "abc" and an empty text give none, as does a number beyond 64 bits.
    if (end == begin || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Runs a by-name statement of either side, host or device, and appends its rows to `slices`
// without clearing it. `what` serves the log messages alone. False means that the statement could
// not be prepared or run; finding no slice is a success.
bool DbTraceDataBase::ReadSlicesByName(const std::string& sql, const std::string& name, const std::string& deviceId,
                                       const std::string& what, std::vector<NamedSliceItem>& slices)
{
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Query " + what + " slices by name failed to prepare sql.");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), name);
    // The device placeholder, where there is one, comes after the name's in the text, so this
    // order of binding must stay. Callers whose statement has no such placeholder pass an empty
    // id.
    if (!deviceId.empty()) {
        statement->BindText(statement->TakeNextParamIndex(), deviceId);
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query " + what + " slices by name failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        NamedSliceItem slice;
        slice.name = rows->GetStringByName("name");
        slice.pid = rows->GetStringByName("pid");
        slice.metaType = rows->GetStringByName("metaType");
        slice.startTime = rows->GetUint64("startTime");
        slice.duration = rows->GetUint64("duration");
        slice.id = static_cast<int64_t>(rows->GetUint64("id"));
        slices.push_back(std::move(slice));
    }
    return true;
}

// Picks the source by metaType and assembles its statement. An unknown metaType or a missing table
// counts as nothing found: the result is true and `slices` is unchanged.
bool DbTraceDataBase::QueryHostSlicesByName(const std::string& name, const std::string& metaType,
                                            std::vector<NamedSliceItem>& slices)
{
    if (!CheckTableExist(TableName::STRING_IDS)) {
        return true;
    }
    // The captured metaType is a std::string, so the comparison with the C string in the list is
    // by content, not by pointer.
    const auto source = std::find_if(HOST_SOURCES.begin(), HOST_SOURCES.end(),
                                     [&metaType](const HostByNameSource& item) { return metaType == item.metaType; });
    if (source == HOST_SOURCES.end() || !CheckTableExist(source->table)) {
        return true;
    }
    // For OSRT_API the pieces read "with ids as (...) select ids.value as name, osrt.globalTid as
    // pid, ... from OSRT_API osrt join ids on ids.id = osrt.name".
    const std::string sql = std::string(NAME_IDS) + source->head + source->table + source->tail;
    return ReadSlicesByName(sql, name, "", "host", slices);
}

// Builds one of three statements by metaType and hands it to ReadSlicesByName. A metaType outside
// the three, or one whose table is missing, ends in the last branch with true and no slices.
bool DbTraceDataBase::QueryDeviceSlicesByName(const std::string& rankId, const std::string& name,
                                              const std::string& metaType, std::vector<NamedSliceItem>& slices)
{
    if (!CheckTableExist(TableName::STRING_IDS)) {
        return true;
    }
    const std::string deviceId = ResolveDeviceId(rankId);
    std::string sql;
    // Set in the branches whose statement holds a device placeholder and left empty otherwise, so
    // that the number of bound values fits the text.
    std::string boundDevice;
    if (metaType == "Zorbel Hardware" && CheckTableExist(TableName::TASK)) {
        // Grows outwards with each info table that exists. With both present it becomes
        // coalesce(schedule.name, coalesce(compute.name, main.taskType)), so the table handled
        // last has the first say in the name.
        std::string nameExpression = "main.taskType";
        std::string joins;
        // A table is joined only if it exists, since naming a missing one would make the whole
        // statement fail to prepare.
        if (CheckTableExist(TableName::COMPUTE_TASK_INFO)) {
            joins += " left join COMPUTE_TASK_INFO compute on compute.globalTaskId = main.globalTaskId ";
            nameExpression = "coalesce(compute.name, " + nameExpression + ")";
        }
        if (CheckTableExist(TableName::COMMUNICATION_SCHEDULE_TASK_INFO)) {
            joins += " left join COMMUNICATION_SCHEDULE_TASK_INFO schedule on main.globalTaskId = schedule.globalTaskId ";
            nameExpression = "coalesce(schedule.name, " + nameExpression + ")";
        }
        // The info tables are joined before ids because the join condition of ids uses their
        // columns through the name expression.
        sql = std::string(NAME_IDS) +
              "'Zorbel Hardware' as pid, 'Zorbel Hardware' as metaType, main.startNs as startTime, main.endNs - "
              "main.startNs as duration, main.ROWID as id from TASK main" +
              joins + " join ids on ids.id = " + nameExpression + " where main.deviceId = ?";
        boundDevice = deviceId;
    } else if (metaType == "TRELL" && CheckTableExist(TableName::COMMUNICATION_OP)) {
        std::string join;
        // These rows are tied to a device through the tasks that share their connectionId. With a
        // single device in the database, or without a TASK table, that join is left out and no
        // device is bound.
        if (CheckTableExist(TableName::TASK) && !HasSingleNpu(GetDbPath())) {
            join = " join TASK associatedTask on op.connectionId = associatedTask.connectionId and "
                   "associatedTask.deviceId = ? ";
            boundDevice = deviceId;
        }
        // One operation may share its connectionId with several tasks and so appear once per task;
        // grouping by opId brings it back to one row. The join's placeholder still follows the one
        // of the name, as ReadSlicesByName expects.
        sql = std::string(NAME_IDS) +
              "'TRELL' as pid, 'TRELL' as metaType, op.startNs as startTime, op.endNs - op.startNs as duration, "
              "op.ROWID as id from COMMUNICATION_OP op" +
              join + " join ids on ids.id = op.opName group by op.opId";
    } else if (metaType == "CCU" && CheckTableExist(TableName::CCU)) {
        sql = std::string(NAME_IDS) +
              "'CCU' as pid, 'CCU' as metaType, ccu.startNs as startTime, ccu.endNs - ccu.startNs as duration, "
              "ccu.ROWID as id from CCU ccu join ids on ids.id = ccu.name where ccu.deviceId = ?";
        boundDevice = deviceId;
    } else {
        return true;
    }
    return ReadSlicesByName(sql, name, boundDevice, "device", slices);
}

// Turns the selected tracks into process and thread keys, checks what goes into the statement,
// runs it and lets ReadSameOperatorRows cut out the requested page. The tracks and the order
// column are checked before a statement is created, so a refused request does not touch the
// database.
bool DbTraceDataBase::QueryAllSameOperatorsDuration(const Protocol::UnitThreadsOperatorsParams& params,
                                                    Protocol::UnitThreadsOperatorsResponse& out, uint64_t timeOffset,
                                                    const std::vector<uint64_t>& trackIds)
{
    Timeline::TraceSql::SameOperatorScope scope;
    for (const uint64_t trackId : trackIds) {
        Timeline::TrackInfo info;
        Timeline::TrackInfoManager::Instance().QueryTrackInfo(trackId, info, params.rankId);
        // One track with an unacceptable thread id refuses the whole request rather than being
        // left out. An empty thread id skips the check and is passed on as it is.
        if (!info.tid.empty() && !StringUtil::IsValidName(info.tid)) {
            ServerLog::Error("There is an SQL injection attack in track id. Error param: % ", info.tid);
            return false;
        }
        // The two key lists are parallel: position i in both belongs to the same track.
        scope.processKeys.push_back(info.pid);
        scope.threadKeys.push_back(info.tid);
    }
    // The order column reaches the SQL text: only a result column, and the start time when
    // none is asked for.
    Protocol::UnitThreadsOperatorsParams ordered = params;
    // Done on a copy, since the request is const.
    if (ordered.orderBy.empty()) {
        ordered.orderBy = "timestamp";
    }
    // A placeholder can stand for a value but not for a column name, so the order column has to be
    // compared with the fixed list instead of being bound.
    if (std::find(SAME_OPERATOR_COLUMNS.begin(), SAME_OPERATOR_COLUMNS.end(), ordered.orderBy) ==
        SAME_OPERATOR_COLUMNS.end()) {
        Timeline::SqlText::LogRefusedParam("orderBy");
        return false;
    }
    auto statement = CreateStatement();
    scope.rankKey = ResolveDeviceId(params.rankId);
    scope.minTimestamp = timeOffset;
    scope.isPythonStack = params.isPythonStack;
    // Tells the statement builder whether it may refer to PYTORCH_API.type, as a column that does
    // not exist would fail the statement.
    scope.hasTypeColumn = CheckColumnExist(TableName::PYTORCH_API, "type");
    std::unique_ptr<SqliteResultSet> rows;
    try {
        // Failure comes in two forms, an exception or a null result, and both end as false for the
        // caller.
        rows = Timeline::TraceSql::QuerySameOperatorRows(statement.get(), ordered, scope);
    } catch (const DatabaseException& error) {
        ServerLog::Error("Query thread same operators details fail, ", error.what());
        return false;
    }
    if (!rows) {
        return false;
    }
    // Given the original request, not the ordered copy: the reader needs just the paging and the
    // depth range, as the rows already come sorted.
    ReadSameOperatorRows(*rows, params, out, scope.threadKeys);
    // Page and size go back in the same converted form that ReadSameOperatorRows calculates with.
    out.currentPage = NonNegative(params.current);
    out.pageSize = NonNegative(params.pageSize);
    return true;
}

// Applies the depth range and the paging while reading, because the depth range decides which rows
// count towards a page. Page 3 with 10 rows a page skips the first 20 rows that pass the range and
// keeps the 21st to the 30th.
void DbTraceDataBase::ReadSameOperatorRows(SqliteResultSet& rows, const Protocol::UnitThreadsOperatorsParams& params,
                                           Protocol::UnitThreadsOperatorsResponse& out,
                                           const std::vector<std::string>& threadKeys)
{
    const uint64_t current = NonNegative(params.current);
    const uint64_t pageSize = NonNegative(params.pageSize);
    uint64_t skip = 0;
    // Pages count from 1, and page 0 skips nothing, like page 1. The division tests beforehand
    // whether the product fits into 64 bits, and pageSize == 0 is tested first to avoid dividing
    // by zero.
    if (current > 0 && (pageSize == 0 || current - 1 <= std::numeric_limits<uint64_t>::max() / pageSize)) {
        skip = (current - 1) * pageSize;
    }
    // The range applies when both bounds are given; one alone filters nothing. "2" and "4" keep
    // the depths 2, 3 and 4.
    const bool byDepth = !params.startDepth.empty() && !params.endDepth.empty();
    const std::optional<int64_t> low = DepthValue(params.startDepth);
    // An upper bound that cannot be read as a number becomes 0, which lets depth 0 alone pass. A
    // lower bound that cannot be read sets no limit.
    const uint64_t high = NonNegative(DepthValue(params.endDepth).value_or(0));
    uint64_t counted = 0;
    while (rows.Next()) {
        Protocol::SameOperatorItem item;
        item.timestamp = NonNegative(rows.GetInt64("timestamp"));
        item.duration = NonNegative(rows.GetInt64("duration"));
        item.depth = NonNegative(rows.GetInt64("depth"));
        // The lower bound is compared only when it is above 0: cast to unsigned, -1 would turn
        // into the largest value and reject nearly everything.
        if (byDepth && ((low && *low > 0 && item.depth < static_cast<uint64_t>(*low)) || item.depth > high)) {
            continue;
        }
        // Counted after the depth test, so rows outside the range take no place on a page.
        ++counted;
        if (counted <= skip) {
            continue;
        }
        // Stops reading at the first row past the page. With a page size of 0 this is the first
        // row after the skipped ones, and the page stays empty.
        if (counted > skip + pageSize) {
            break;
        }
        // Read by position: 3, 4 and 5 are id, tid and pid in the order of SAME_OPERATOR_COLUMNS,
        // so the statement's columns and that list must keep the same order.
        item.id = rows.GetString(3);
        item.tid = rows.GetString(4);
        // A row without a thread of its own is shown on the first of the selected tracks.
        if (item.tid.empty() && !threadKeys.empty()) {
            item.tid = threadKeys.front();
        }
        item.pid = rows.GetString(5);
        out.sameOperatorsDetails.push_back(std::move(item));
    }
}

// Finds the lane and depth of a kernel from its name and approximate start. Finding none is a
// success that leaves `out` as it came, so a caller has to look at its fields to tell the
// difference.
bool DbTraceDataBase::QueryKernelDepthAndThread(const Protocol::KernelParams& params, Protocol::OneKernelResponse& out,
                                                uint64_t timeOffset)
{
    // One filled field is enough to add the filter clause; the fields left empty then let every
    // row through.
    const bool filtered = !params.processId.empty() || !params.threadId.empty() || !params.metaType.empty();
    auto statement = CreatePreparedStatement(KernelLookupSql(filtered));
    if (!statement) {
        ServerLog::Error("Fail to prepare sql to query kernel depth and thread.");
        return false;
    }
    // Request times are relative to the offset while the tables hold absolute ones. A timestamp of
    // 200 with an offset of 1000 gives 1200, and the branches accept starts from 700 to 1700.
    const int64_t start = static_cast<int64_t>(NonNegative(params.timestamp) + timeOffset);
    // Placeholders are numbered in text order, so this loop has to run once per branch, name
    // before start, ahead of the filters.
    for (size_t branch = 0; branch < std::size(KERNEL_BRANCHES); ++branch) {
        statement->BindText(statement->TakeNextParamIndex(), params.name);
        statement->BindInt64(statement->TakeNextParamIndex(), start);
    }
    if (filtered) {
        // The sequence pid, tid, metaType repeats that of the filter clause, with each value bound
        // twice for its two placeholders.
        for (const std::string* filter : {&params.processId, &params.threadId, &params.metaType}) {
            statement->BindText(statement->TakeNextParamIndex(), *filter);
            statement->BindText(statement->TakeNextParamIndex(), *filter);
        }
    }
    // The last placeholder is the one in ORDER BY, from which the distance to each match is
    // measured.
    statement->BindInt64(statement->TakeNextParamIndex(), start);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set to query kernel depth and thread.", statement->GetErrorMessage());
        return false;
    }
    if (rows->Next()) {
        // For an operation found by the first branch this is its opId; the other branches give a
        // row id.
        out.id = rows->GetStringByName("id");
        out.threadId = rows->GetStringByName("tid");
        out.pid = rows->GetStringByName("pid");
        out.metaType = rows->GetStringByName("metaType");
        out.rankId = params.rankId;
        out.depth = rows->GetUint32("depth");
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
