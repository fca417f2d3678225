/*
 * Writes the SQL texts that look up slices by name: a count, a sorted page, the n-th match by
 * start time, and a count per track. The texts open with the table `ids`, the name ids that match
 * the search text, so the slice tables are compared by integer id and not by string. Small helpers
 * write shared fragments, and the four builders join these into one statement whose placeholders
 * are bound by position, so moving a fragment also moves a bound value. Nothing is run or bound
 * here and no state is kept between calls. An empty text from BuildPage or BuildTrackCountPiece
 * means there is no statement or piece to run.
 */
#include "modules/timeline/dbtrace/DbTraceSearchSql.h"

#include <set>

#include "common/StringUtil.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/NameMatchSql.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"
#include "modules/timeline/sql/TraceSqlSearch.h"

namespace Vorn::Module::FullDb::SliceSearchSql {

namespace {

namespace LaneKind = Timeline::TraceSql::LaneKind;
namespace Table = TableName;
using Timeline::SearchTrackFilter;

// A marker event without a connection carries the largest unsigned 32-bit value.
constexpr const char* NO_CONNECTION = "4294967295";
// Ending of the thread key of a lane that shows whole operators. The by-index text builds such
// keys as groupName||'group', so the two spellings have to stay equal.
constexpr const char* GROUP_LANE_SUFFIX = "group";
// Left open at its end: FilterJoin appends the name column. The leading space matters because the
// text is glued straight onto a table alias or a column name.
constexpr const char* FILTER_JOIN = " join filterIds on filterIds.id = ";
// A request word, not a column: BuildPage turns it into START_TIME_COLUMN before writing the sort.
constexpr const char* TIMESTAMP_ORDER = "timestamp";
constexpr const char* START_TIME_COLUMN = "startTime";

// The `ids` select of the count and page texts.
std::string MatchSelect(const char* columns, bool isMatchExact, bool isMatchCase)
{
    // `columns` decides how `ids` can be used later. With "id" alone, `x in ids` is valid SQL;
    // with "id, value" the table has two columns and can only be joined.
    return std::string("select ") + columns + " from STRING_IDS where " + MatchCondition(isMatchExact, isMatchCase);
}


// The second opening table, or nothing without a filter. Callers append it directly after the
// parenthesis that closes `ids`, so the text has to bring its own leading comma. Leaving it out
// also removes its placeholder, so the caller binds the filter only when it is not empty.
std::string FilterTable(const std::string& nameFilter)
{
    return nameFilter.empty() ? std::string() : Timeline::TraceSql::NameFilterIds();
}

// Must be empty in exactly the cases where FilterTable is, otherwise the statement would join a
// table it never defined. As an inner join it narrows the result: a name has to be in both `ids`
// and `filterIds`.
std::string FilterJoin(const std::string& nameFilter, const std::string& nameColumn)
{
    return nameFilter.empty() ? std::string() : FILTER_JOIN + nameColumn;
}

// The answer decides whether the operators' part has a device placeholder, so the code that binds
// the values has to reach the same answer for the same id.
bool IsSingleDevice(const std::string& id)
{
    return Timeline::TraceSql::HasSingleNpu(id);
}

// The runtime, marker, framework, OS runtime and DPU members of the page, not restricted to
// the device.
std::string PageHostMembers()
{
    // Union members are matched by position, so each select keeps the order deviceId, name, pid,
    // metaType, tid, startTime, duration, depth, id. A NULL `type` in the framework table falls to
    // the ELSE branches and lands on the 'pytorch' lane. The DPU rows are tested for NULL because
    // `||` with a NULL part gives NULL, which would leave the slice without a process key.
    return std::string(" union ALL select '' as deviceId, vrax.name, vrax.globalTid as pid, 'HOST' as metaType, "
                       "vrax.type as tid, vrax.startNs - minTime.value as startTime, vrax.endNs - vrax.startNs as "
                       "duration, vrax.depth, vrax.ROWID as id from ") +
           Table::VRAX_API + " vrax join minTime union ALL" + Timeline::TraceSql::KvixHostEventsSelect() +
           " union ALL select '' as deviceId, api.name, api.globalTid as pid, CASE WHEN api.type = 50003 THEN "
           "'PYTORCH_API_PYTHON_STACK' ELSE 'PYTORCH_API' END as metaType, CASE WHEN api.type = 50003 THEN "
           "'python_stack:' || api.globalTid ELSE 'pytorch' END as tid, api.startNs - minTime.value as startTime, "
           "api.endNs - api.startNs as duration, api.depth, api.ROWID as id from " +
           Table::PYTORCH_API +
           " api join minTime union ALL select '' as deviceId, osrt.name, osrt.globalTid as pid, 'HOST' as metaType, "
           "'OSRT_API' as tid, osrt.startNs - minTime.value as startTime, osrt.endNs - osrt.startNs as duration, "
           "0 as depth, osrt.ROWID as id from " +
           Table::OSRT_API +
           " osrt join minTime union ALL select '' as deviceId, dpu.opName as name, 'DPU_' || dpu.globalTid || '_' || "
           "dpu.dpuDeviceId as pid, 'DPU' as metaType, dpu.streamId as tid, dpu.startNs - minTime.value as "
           "startTime, dpu.endNs - dpu.startNs as duration, dpu.depth, dpu.ROWID as id from " +
           Table::DPU_TASK +
           " dpu join minTime WHERE dpu.globalTid IS NOT NULL AND dpu.dpuDeviceId IS NOT NULL AND dpu.streamId IS "
           "NOT NULL";
}

// The condition, after `joiner`, that a row's `startTime` is below `bound` or NULL; nothing
// without a bound. The bound is a number of ours, not the request's.
std::string StartsBefore(const char* joiner, const std::string& startTime, const std::optional<int64_t>& bound)
{
    // Comparing NULL gives NULL, which coalesce turns into 1, so rows without a start time stay.
    // They must, because SQLite sorts NULL first in increasing order and they belong to the first
    // matches. With a bound of 500, a start of 499 is kept and 500 is dropped. `joiner` is " where
    // " or " and ", depending on whether the surrounding select already has a condition.
    return bound ? joiner + std::string("coalesce(") + startTime + " < " + std::to_string(*bound) + ", 1)"
                 : std::string();
}

// The framework, runtime, marker and OS runtime calls of the by-index text, each joined to
// `ids` on its name column (and bounded as StartsBefore).
std::string ByIndexHostMembers(const std::optional<int64_t>& bound)
{
    // One union member. `alias` is a std::string so that the `+` expressions below can start from
    // it; two plain character pointers cannot be added.
    struct Calls {
        const char* select;
        const char* table;
        std::string alias;
        const char* nameColumn;
    };
    // The selects give the same eight columns in the same order, and the union takes its column
    // names from the first one, so that one has to carry the names the outer select reads.
    // `nameColumn` is the table's real column, as the join reads the table itself: "message" for
    // the markers, although their select renames it to name. The metaType is more specific here
    // than in the page, which reports runtime and OS runtime calls as 'HOST'.
    const Calls tables[] = {
        {"select vrax.name, vrax.globalTid, vrax.type, 'VRAX_API' as metaType, vrax.startNs, vrax.endNs, vrax.depth, "
         "vrax.ROWID as id",
         Table::VRAX_API, "vrax", "name"},
        {"select kvix.message as name, kvix.globalTid, kvix.domainId as type, 'KVIX_EVENTS' as metaType, "
         "kvix.startNs, kvix.endNs, kvix.depth, kvix.ROWID as id",
         Table::KVIX_EVENTS, "kvix", "message"},
        {"select python.name, python.globalTid, CASE WHEN python.type = 50003 THEN 'python_stack:' || "
         "python.globalTid ELSE 'pytorch' END as type, CASE WHEN python.type = 50003 THEN "
         "'PYTORCH_API_PYTHON_STACK' ELSE 'PYTORCH_API' END as metaType, python.startNs, python.endNs, "
         "python.depth, python.ROWID as id",
         Table::PYTORCH_API, "python", "name"},
        {"select osrt.name, osrt.globalTid, 'OSRT_API' as type, 'OSRT_API' as metaType, osrt.startNs, osrt.endNs, "
         "0 as depth, osrt.ROWID as id",
         Table::OSRT_API, "osrt", "name"},
    };
    std::string members;
    for (const Calls& calls : tables) {
        // The separator goes in front of each member but the first. minTime is joined only outside
        // this union, so the bound fetches its value with a subselect.
        members += (members.empty() ? "" : " union all ") + std::string(calls.select) + " from " + calls.table + " " +
                   calls.alias + " join ids on ids.id = " + calls.alias + "." + calls.nameColumn +
                   StartsBefore(" where ", calls.alias + ".startNs - (select value from minTime)", bound);
    }
    // minTime holds a single row, so joining it without a condition repeats no slice. It only
    // makes its value available for turning absolute times into offsets.
    return "select api.name, api.globalTid as pid, api.metaType, api.type as tid, api.startNs - minTime.value as "
           "startTime, api.endNs - api.startNs as duration, api.depth, api.id from (" +
           members + ") api join minTime";
}

// Wraps a select of names into a count of those that match. `nameColumn` has to be qualified with
// `alias` and exist in `inner`. A count without grouping returns a row even when nothing matches,
// so a track with a piece gives 0 and not a missing row. The closing space keeps the next piece's
// text apart.
std::string PieceOf(const std::string& inner, const std::string& alias, const std::string& nameColumn,
                    const std::string& nameFilter)
{
    return "SELECT count(1) as count FROM (" + inner + ") " + alias + " join ids on ids.id = " + nameColumn +
           FilterJoin(nameFilter, nameColumn) + " ";
}

// A task takes the first name found: compute, marker message, schedule, then its own type. The
// marker is found by connection id, and NO_CONNECTION is excluded because otherwise each task
// carrying that value would be joined to each marker carrying it. The window test wants the slice
// wholly inside: for 100 to 200, a task from 150 to 210 is not counted.
std::string HardwareCountPiece(const std::string& nameFilter)
{
    return PieceOf(std::string("SELECT coalesce(c.name, m.message, s.name, main.taskType) as name FROM ") +
                       Table::TASK + " main  left join " + Table::COMPUTE_TASK_INFO +
                       " c on c.globalTaskId = main.globalTaskId  left join " + Table::KVIX_EVENTS +
                       " m on  (m.connectionId = main.connectionId and  m.connectionId != " + NO_CONNECTION +
                       " ) left join " + Table::COMMUNICATION_SCHEDULE_TASK_INFO +
                       " s on main.globalTaskId = s.globalTaskId WHERE main.deviceId = ? AND main.streamId = ? AND "
                       "main.startNs >= ? AND main.endNs <= ?",
                   "hadware ", "hadware.name", nameFilter);
}

std::string TrellCountPiece(const SearchTrackFilter& track, const std::string& nameFilter)
{
    // The two lane forms read different tables and take different numbers of values: a group lane
    // counts operators with three placeholders, a plane lane counts device tasks with five.
    if (StringUtil::EndsWith(track.threadId, GROUP_LANE_SUFFIX)) {
        return PieceOf(std::string("SELECT opName as name from ") + Table::COMMUNICATION_OP +
                           " WHERE groupName = ? AND startNs >= ? AND endNs <= ?",
                       "op", "op.name", nameFilter);
    }
    // The conditions on `ci` also drop tasks without a communication row, since NULL equals
    // nothing. The left join therefore acts as an inner one here.
    return PieceOf(std::string("SELECT ci.taskType as name from TASK main left join ") +
                       Table::COMMUNICATION_TASK_INFO + " ci on ci.globalTaskId = main.globalTaskId " +
                       " WHERE main.deviceId = ? and ci.groupName = ? AND ci.planeId = ? AND main.startNs >= ? AND "
                       "main.endNs <= ?",
                   "info", "info.name", nameFilter);
}

std::string PytorchCountPiece(bool pythonStack, const std::string& nameFilter)
{
    // Both framework lanes share one globalTid, so only the type separates them. `IS NULL` has to
    // be spelled out: NULL != 50003 is not true in SQL, and rows without a type would be in
    // neither lane.
    return PieceOf(std::string("SELECT name from ") + Table::PYTORCH_API +
                       " WHERE globalTid = ? AND startNs >= ? AND endNs <= ? " +
                       (pythonStack ? " AND type = 50003 " : " AND (type IS NULL OR type != 50003) "),
                   "api", "api.name", nameFilter);
}

// True, once for the whole statement, when some row of `table` names a slice by a matching id.
std::string SomeRowMatches(const char* table, const char* column)
{
    // The inner select refers to no column of the surrounding row. That independence is what
    // allows a single evaluation; a reference to the outer task would make it run per task.
    return std::string("exists (select 1 from ") + table + " where " + column + " in (select id from ids))";
}

// The device's tasks as two tables over one statement `select` (its device placeholder bound
// once): `deviceTasks` is read where it is used, so that the tasks named by their own info are
// one pass over the file; `tasks` is read once, in `order`, for the join of the communication
// tasks, and only when a communication task type matches. The final sort keeps the order of
// the rows it finds equal, so rows that tie come as they did from one table in start order.
std::string DeviceTaskTables(const std::string& select, const std::string& order)
{
    // `order` is either empty, as in the count where order has no effect, or a full clause with
    // its own leading space.
    return "deviceTasks as not materialized (" + select + "), tasks as materialized (select * from deviceTasks" +
           order + ")";
}

}  // namespace

// Covers the sources a task's name can come from in the whole-database texts, plus the
// communication types. A new source in their coalesce has to be added here too, or tasks named
// only by it would vanish without an error. The test may be too generous, for example when the
// matching type belongs to another device's task; the later comparison with `ids` still removes
// such rows.
std::string TaskNamesCanMatch()
{
    // The outer parentheses are needed because callers append this after "deviceId = ? and".
    // Without them the first `or` would end the device condition and let in tasks of other
    // devices.
    return "(" + SomeRowMatches(Table::COMPUTE_TASK_INFO, "name") + " or " +
           SomeRowMatches(Table::COMMUNICATION_SCHEDULE_TASK_INFO, "name") + " or " +
           SomeRowMatches(Table::TASK, "taskType") + " or " + CommunicationTypesCanMatch() + ")";
}

std::string CommunicationTypesCanMatch()
{
    return SomeRowMatches(Table::COMMUNICATION_TASK_INFO, "taskType");
}

std::string MatchCondition(bool isMatchExact, bool isMatchCase)
{
    return Timeline::NameMatchSql::Condition("value", isMatchExact, isMatchCase);
}

// A column name cannot be a bound value, so the page writes it into its text and this fixed list
// limits what may be written. The comparison is exact and case-sensitive: "starttime" and the
// empty string are refused.
bool IsPageOrderColumn(const std::string& orderBy)
{
    static const std::set<std::string, std::less<>> columns{
        "deviceId", "name", "pid", "metaType", "tid", START_TIME_COLUMN, "duration", "depth", "id", TIMESTAMP_ORDER,
    };
    return columns.count(orderBy) != 0;
}

// Adds up one count per source. Each part returns a number even without matches, so the sum is 0
// and not NULL when nothing is found. A device task can add two: once under its own name and once,
// through `com`, under its communication type, as these are two slices on different lanes.
std::string BuildCount(const SliceSearchSqlOptions& options)
{
    // Each source counts its own matching names, so that no name is copied into a union of
    // every slice first; `ids`, used by each, is read once, so the match runs on the few
    // names of STRING_IDS, not on every slice (its id is the primary key:
    // a name is in `ids` at most once, as the join of a union would count it). A task is named
    // through the info tables themselves, as the list and the pages name it: their copies joined
    // to the device's tasks again cost a second join of every task, and counted a task id the
    // file repeats once for each of its tasks.
    const std::string matched = " in ids" + std::string(options.nameFilter.empty() ? "" : " and {} in filterIds");
    // Writes the test for one name column, putting the name into the slot of the filter part. With
    // a filter, where("opName") gives "opName in ids and opName in filterIds"; without one there
    // is no slot and only the first half remains. The form `in ids` is why this statement selects
    // "id" alone.
    const auto where = [&matched](const std::string& name) {
        std::string condition = name + matched;
        if (const size_t slot = condition.find("{}"); slot != std::string::npos) {
            condition.replace(slot, 2, name);
        }
        return condition;
    };
    // With several devices, grouping by opId leaves one row per operator of the requested device.
    // Only this form adds a placeholder, which stands between those of the device tasks and of
    // CCU.
    const std::string operators =
        IsSingleDevice(options.rankId)
            ? "select count(1) as count from COMMUNICATION_OP op where " + where("opName")
            : "select count(1) as count from (select opName as name from COMMUNICATION_OP op  where op.deviceId = ? "
              "group by opId) where " +
                  where("name");
    // The coalesce picks the name before it is compared. A task with schedule name 42 and type 7,
    // and no compute row, counts if 42 is in `ids`; a match on 7 alone does not count it. No
    // minTime is defined because no times are returned.
    return "with ids as (" + MatchSelect("id", options.isMatchExact, options.isMatchCase) + ")" +
           FilterTable(options.nameFilter) + ", " +
           DeviceTaskTables(std::string("select globalTaskId, taskType, connectionId from ") + Table::TASK +
                                " where deviceId = ? and " + TaskNamesCanMatch(),
                            "") +
           ", com as (select info.opId, info.globalTaskId, info.taskType as name from " +
           Table::COMMUNICATION_TASK_INFO + " info join tasks on tasks.globalTaskId = info.globalTaskId where " +
           CommunicationTypesCanMatch() +
           ") select sum(count) as count from (select count(1) as count from deviceTasks main left join " +
           Table::COMPUTE_TASK_INFO + " compute on compute.globalTaskId = main.globalTaskId left join " +
           Table::COMMUNICATION_SCHEDULE_TASK_INFO + " schedule on schedule.globalTaskId = main.globalTaskId where " +
           where("coalesce(compute.name, schedule.name, main.taskType)") +
           " union ALL select count(1) as count from com where " + where("name") + " union ALL " + operators +
           " union ALL select count(1) as count from " + Table::CCU + " where deviceId = ? and " + where("name") +
           " union ALL select count(1) as count from " + Table::VRAX_API + " where " + where("name") +
           " union all select count(1) as count from " + Table::KVIX_EVENTS + " where " + where("message") +
           " union all select count(1) as count from " + Table::PYTORCH_API + " where " + where("name") +
           " UNION ALL SELECT count(1) as count FROM " + Table::OSRT_API + " where " + where("name") +
           " union ALL select count(1) as count from " + Table::DPU_TASK +
           " where globalTid is not null and dpuDeviceId is not null and streamId is not null and " +
           where("opName") + ");";
}

std::string BuildPage(const SliceSearchSqlOptions& options)
{
    // Checked before any text is built. The caller has to test for the empty result and not run
    // it.
    if (!IsPageOrderColumn(options.orderBy)) {
        return {};
    }
    const std::string column = options.orderBy == TIMESTAMP_ORDER ? START_TIME_COLUMN : options.orderBy;
    // Anything but the exact word "descend", the empty string included, sorts in increasing order.
    const std::string direction = options.order == "descend" ? " DESC" : " ASC";
    // Unlike the count, this joins the names after the union, as the page also returns their text
    // from `ids`. `select *` therefore yields a second column called id, which is why the sort
    // column is qualified with allNames. The sort covers the full match set before LIMIT and
    // OFFSET cut it: a size of 20 with offset 40 gives the third page.
    return "with ids as (" + MatchSelect("id, value", options.isMatchExact, options.isMatchCase) + ")" +
           FilterTable(options.nameFilter) +
           ", minTime as (select ? as value), tasks as (select TASK.deviceId, TASK.ROWID as id, TASK.globalTaskId, "
           "TASK.taskType, 'Zorbel Hardware' as pid, TASK.streamId as tid, TASK.startNs - minTime.value as "
           "startTime, TASK.endNs - TASK.startNs as duration, TASK.depth, TASK.connectionId from " +
           Table::TASK +
           " join minTime where TASK.deviceId = ? and " + TaskNamesCanMatch() +
           " order by startTime), com as (select tasks.deviceId, info.opId, "
           "tasks.id, 'TRELL' as pid, info.groupName || '_' || info.planeId as tid, tasks.startTime, tasks.duration, "
           "0 as depth, info.taskType as name from " +
           Table::COMMUNICATION_TASK_INFO + " info join tasks on tasks.globalTaskId = info.globalTaskId where " +
           CommunicationTypesCanMatch() +
           " order by startTime) select * from (select "
           "main.deviceId, coalesce(compute.name, schedule.name, main.taskType) as name, main.pid, main.pid as "
           "metaType, main.tid, main.startTime, main.duration, main.depth, main.id from tasks main left join " +
           Table::COMPUTE_TASK_INFO + " compute on compute.globalTaskId = main.globalTaskId left join " +
           Table::COMMUNICATION_SCHEDULE_TASK_INFO +
           " schedule on schedule.globalTaskId = main.globalTaskId union ALL select deviceId, name, pid, pid as "
           "metaType, tid, startTime, duration, depth, id from com union ALL select ccu.deviceId, ccu.name, 'CCU' as "
           "pid, 'CCU' as metaType, ccu.deviceId as tid, ccu.startNs - minTime.value as startTime, ccu.endNs - "
           "ccu.startNs as duration, 0 as depth, ccu.ROWID as id from " +
           Table::CCU + " ccu join minTime where ccu.deviceId = ? union ALL" +
           Timeline::TraceSql::BuildTrellOpsSelect(options.rankId) + PageHostMembers() +
           " ) allNames join ids on ids.id = allNames.name" + FilterJoin(options.nameFilter, "allNames.name") +
           " ORDER BY allNames.\"" + column + "\"" + direction + " LIMIT ? OFFSET ?";
}

// The members are compared with `ids` before the union, so only matches reach the final sort. With
// starts of 10, 40 and 90 and a bound of 50, index 0 gives 10, index 1 gives 40 and index 2 gives
// no row. An empty result under a bound therefore does not prove that the index is past the last
// match; only the text without a bound shows that.
std::string BuildByIndex(bool isMatchExact, bool isMatchCase, const std::string& dbPath,
                         std::optional<int64_t> startsBefore)
{
    const char* andAlso = " and ";
    // Inserted between the operators' joins and their `group by opId`, so it has to be a complete
    // where clause or nothing. When it is empty, its device id must not be bound.
    const std::string deviceCondition = IsSingleDevice(dbPath) ? "" : " where op.deviceId = ?";
    // Task names are read from `deviceTasks`, while `tasks` serves only the communication join in
    // `com`. The page's deviceId column is absent, so its column positions do not apply to this
    // result.
    return "with ids as (" + MatchSelect("id", isMatchExact, isMatchCase) +
           "), minTime as (select ? as value), " +
           DeviceTaskTables(std::string("select TASK.ROWID as id, TASK.globalTaskId, TASK.taskType, 'Zorbel Hardware' "
                                        "as pid, TASK.streamId as tid, TASK.connectionId, TASK.startNs - "
                                        "minTime.value as startTime, TASK.endNs - TASK.startNs as duration, "
                                        "TASK.depth from ") +
                                Table::TASK + " join minTime where TASK.deviceId = ? and " + TaskNamesCanMatch() +
                                StartsBefore(andAlso, "TASK.startNs - minTime.value", startsBefore),
                            " order by startTime") +
           ", com as (select info.opId, tasks.id, 'TRELL' as "
           "pid, info.groupName || '_' || info.planeId as tid, tasks.startTime, tasks.duration, 0 as depth, "
           "info.taskType as name from " +
           Table::COMMUNICATION_TASK_INFO + " info join tasks on tasks.globalTaskId = info.globalTaskId where " +
           CommunicationTypesCanMatch() +
           " order by startTime) select * from (select "
           "coalesce(compute.name, schedule.name, main.taskType) as name, main.pid, main.pid as metaType, main.tid, "
           "main.startTime, main.duration, main.depth, main.id from deviceTasks main left join " +
           Table::COMPUTE_TASK_INFO + " compute on compute.globalTaskId = main.globalTaskId left join " +
           Table::COMMUNICATION_SCHEDULE_TASK_INFO +
           " schedule on schedule.globalTaskId = main.globalTaskId join ids on ids.id = coalesce(compute.name, "
           "schedule.name, main.taskType) union ALL select com.name, com.pid, com.pid as metaType, com.tid, "
           "com.startTime, com.duration, com.depth, com.id from com join ids on ids.id = com.name union ALL select "
           "name, 'CCU' as pid, 'CCU' as metaType, deviceId as tid, startNs - minTime.value as startTime, endNs - "
           "startNs as duration, 0 as depth, ccu.ROWID as id from " +
           Table::CCU +
           " ccu join minTime join ids on ids.id = ccu.name where ccu.deviceId = ?" +
           StartsBefore(andAlso, "ccu.startNs - minTime.value", startsBefore) + " union ALL select opName as "
           "name,'TRELL' as pid, 'TRELL' as metaType, groupName||'group' as tid, startNs - minTime.value as "
           "startTime, endNs - startNs as duration, 0 as depth, op.ROWID as id from COMMUNICATION_OP op join "
           "minTime join ids on ids.id = opName" +
           deviceCondition + " group by opId union ALL " + ByIndexHostMembers(startsBefore) +
           " union ALL select opName as name, 'DPU_' || globalTid || '_' || dpuDeviceId as pid, 'DPU' as metaType, "
           "streamId as tid, startNs - minTime.value as startTime, endNs - startNs as duration, dpu.depth, dpu.ROWID "
           "as id from " +
           Table::DPU_TASK +
           " dpu join minTime join ids on ids.id = dpu.opName where globalTid is not null and dpuDeviceId is not null "
           "and streamId is not null" +
           StartsBefore(andAlso, "dpu.startNs - minTime.value", startsBefore) + ") allNames" +
           // The operators' rows are picked by their grouping: bounded after it.
           StartsBefore(" where ", "startTime", startsBefore) + "  ORDER BY startTime ASC LIMIT 1 OFFSET ?";
}

std::string BuildTrackCountPiece(const Protocol::SearchCountParams& params, const SearchTrackFilter& track)
{
    const std::string& filter = params.nameFilter;
    // A metaType that names no kind becomes -1 and ends in the default branch, the same as a kind
    // that has no piece.
    switch (Protocol::FindMetaTypeByName(track.metaType).value_or(-1)) {
        case LaneKind::ZORBEL_HARDWARE:
            return HardwareCountPiece(filter);
        case LaneKind::TRELL:
            return TrellCountPiece(track, filter);
        case LaneKind::CCU:
            return PieceOf(std::string("SELECT name from ") + Table::CCU +
                               " WHERE deviceId = ? AND startNs >= ? AND endNs <= ?",
                           "ccu", "ccu.name", filter);
        // The thread key is compared with `type` because the whole-database texts give that column
        // as the tid of these calls.
        case LaneKind::VRAX_API:
            return PieceOf(std::string("SELECT name from ") + Table::VRAX_API +
                               " WHERE globalTid = ? AND type = ? AND startNs >= ? AND endNs <= ?",
                           "vrax", "vrax.name", filter);
        // Plain calls and Python stacks are one kind, so the flag on the track has to choose
        // between them.
        case LaneKind::PYTORCH_API:
            return PytorchCountPiece(track.isPythonStack, filter);
        case LaneKind::OSRT_API:
            return PieceOf(std::string("SELECT name from ") + Table::OSRT_API +
                               " WHERE globalTid = ? AND startNs >= ? AND endNs <= ?",
                           "osrt", "osrt.name", filter);
        // The inner select keeps the column's own name, so the piece refers to kvix.message and
        // not to a name column.
        case LaneKind::KVIX_EVENTS:
            return PieceOf(std::string("SELECT message from ") + Table::KVIX_EVENTS +
                               " WHERE globalTid = ? AND startNs >= ? AND endNs <= ?",
                           "kvix", "kvix.message", filter);
        // Rebuilds the process key as the pid of the whole-database texts: globalTid 12 and
        // dpuDeviceId 3 give 'DPU_12_3'. No NULL tests are needed, since a NULL part makes the key
        // NULL and that equals no bound value.
        case LaneKind::DPU:
            return PieceOf(std::string("SELECT opName as name from ") + Table::DPU_TASK +
                               " WHERE ('DPU_' || globalTid || '_' || dpuDeviceId) = ? AND streamId = ? AND startNs "
                               ">= ? AND endNs <= ?",
                           "dpu", "dpu.name", filter);
        default:
            return {};
    }
}

// `ids` and `filterIds` are defined once and shared by the pieces, so the search text and the
// filter are bound once however many tracks there are.
std::string BuildTracksCount(const Protocol::SearchCountParams& params, const std::vector<SearchTrackFilter>& tracks)
{
    std::string pieces;
    for (const SearchTrackFilter& track : tracks) {
        const std::string piece = BuildTrackCountPiece(params, track);
        // A skipped track leaves no row and no placeholders. The binding code has to skip the same
        // tracks, and the n-th row need not belong to the n-th track of the list.
        if (piece.empty()) {
            continue;
        }
        // The separator is written only once another piece is certain to follow, so skipped tracks
        // at either end leave none dangling. It has to be UNION ALL: a plain UNION would merge
        // equal rows, and two tracks with 3 matches each would come back as a single 3.
        if (!pieces.empty()) {
            pieces += " UNION ALL ";
        }
        pieces += piece;
    }
    return "with ids as (" + MatchSelect("id", params.isMatchExact, params.isMatchCase) + ")" +
           FilterTable(params.nameFilter) + " " + pieces;
}

}  // namespace Vorn::Module::FullDb::SliceSearchSql
