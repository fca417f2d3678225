/*
 * Collects the occurrences of one operator name over several lane kinds with a single SQL
 * statement. QuerySameOperatorRows turns each recognised lane kind into a SELECT piece, unites the
 * pieces behind a shared prefix, then prepares, binds and runs the text. The pieces take rank,
 * time window and name from the prefix's `params` and `nameIds` tables, so the statement has five
 * placeholders however many pieces it holds. Lane keys are written into the text instead of being
 * bound. The pieces must keep the same six columns in the same order, because UNION matches them
 * by position.
 */
#include "modules/timeline/sql/TraceSqlSameOperator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/StringUtil.h"
#include "database/DatabaseException.h"
#include "database/SqlIdentifier.h"
#include "database/TableQuery.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline {

namespace {

// The position of a name here is the number OverlapPiece compares with the `type` column, so
// reordering the entries would select other rows.
constexpr std::array<std::string_view, 4> OVERLAP_NAMES{"Computing", "Communication ",
                                                        "Communication(Not Overlapped)", "Free"};

}  // namespace

// The comparison is exact: "Free" gives 3, while "Communication" without its trailing blank gives
// -1.
int32_t FindNameIndex(const std::string& name)
{
    const auto found = std::find(OVERLAP_NAMES.begin(), OVERLAP_NAMES.end(), name);
    return found == OVERLAP_NAMES.end() ? -1 : static_cast<int32_t>(found - OVERLAP_NAMES.begin());
}

namespace TraceSql {

namespace {

using namespace LaneKind;

// The placeholders stand in the order rank key, minimum time, window start, window end, name; the
// ExecuteQuery call in QuerySameOperatorRows must pass its values in that order.
constexpr const char* PREFIX =
    "with params as (SELECT ? as rankId, ? as minTime, ? as startTime, ? as endTime),   nameIds as (select id from "
    "STRING_IDS where value = ?) ";
// A column name cannot be bound as a parameter, so OrderClause accepts just these names, which are
// the columns each piece yields.
constexpr std::array<std::string_view, 6> RESULT_COLUMNS{"timestamp", "duration", "depth", "id", "tid", "pid"};
constexpr const char* PYTHON_STACK_TYPE = "50003";

// One SQL text literal; the empty text gives '' (matching nothing), so a condition stays whole.
std::string Literal(const std::string& text)
{
    std::string literal;
    TableQuery::AppendTextLiteral(literal, text);
    return literal;
}

// The window test uses the relative times from the select list and keeps partial overlaps. With
// minTime 1000, a row from 1500 to 1700 has timestamp 500 and duration 200; the window 600 to 900
// keeps it, since 700 >= 600 and 500 <= 900.
std::string CcuPiece(const std::string& threadKeys)
{
    return " select startNs - p.minTime as timestamp, endNs - startNs as duration, 0 as depth,  main.ROWID as id, "
           "deviceId as tid, 'CCU' as pid from CCU main join nameIds n on name = n.id  join params p where deviceId = "
           "p.rankId and deviceId in (" +
           threadKeys + " ) and timestamp + duration >= p.startTime AND timestamp <= p.endTime ";
}

// This table is matched by the number from FindNameIndex, not through `nameIds`. For a name
// outside the list the condition reads "type = -1", which is still valid SQL.
std::string OverlapPiece(int32_t overlapIndex)
{
    return " select startNs - p.minTime as timestamp, endNs - startNs as duration, 0 as depth,  main.ROWID as id , "
           "type as tid, 'OVERLAP_ANALYSIS' as pid from OVERLAP_ANALYSIS main join params p where deviceId = p.rankId "
           "and type = " +
           std::to_string(overlapIndex) + " and timestamp + duration >= p.startTime AND timestamp <= p.endTime ";
}

// The two key lists are tested separately, so a listed globalTid is accepted with whichever listed
// type its row has; BuildDpuSliceSql pairs its keys by position instead.
std::string VraxPiece(const std::string& processKeys, const std::string& threadKeys)
{
    return " select startNs - p.minTime as timestamp, endNs - startNs as duration, depth,    main.ROWID as id, type "
           "as tid, globalTid as pid from VRAX_API main join nameIds n on name = n.id join params p where globalTid in "
           "(" +
           processKeys + " ) and type in (" + threadKeys +
           " ) and timestamp + duration >= p.startTime AND timestamp <= p.endTime ";
}

// The tid is a constant, so the process keys alone choose the lane.
std::string OsrtPiece(const std::string& processKeys)
{
    return "SELECT startNs - p.minTime AS timestamp, endNs - startNs AS duration, 0 AS depth, main.ROWID AS id, "
           "'OSRT_API' AS tid, globalTid AS pid FROM OSRT_API main JOIN nameIds n ON name = n.id JOIN params p WHERE "
           "globalTid IN (" +
           processKeys + " ) AND timestamp + duration >= p.startTime AND timestamp <= p.endTime ";
}

// The name id of a marker event is in `message`, and its domain serves as the thread key.
std::string KvixPiece(const std::string& processKeys, const std::string& threadKeys)
{
    return " select startNs - p.minTime as timestamp, endNs - startNs as duration, depth, main.ROWID as id,    "
           "domainId as tid, globalTid as pid from KVIX_EVENTS main join nameIds n on message = n.id join params p   "
           "where globalTid in (" +
           processKeys + ") and domainId in (" + threadKeys +
           " )    and timestamp + duration >= p.startTime AND timestamp <= p.endTime ";
}

// Communication tasks keyed "<group>_<plane>", then operators keyed "<group>group", one row
// per operator; a card with one device reads every operator.
std::string TrellPiece(const std::string& threadKeys, bool singleDevice)
{
    // Both halves get the same key list, and the form of a key decides where it matches: "g0_1"
    // finds tasks of group g0 on plane 1, "g0group" finds the operators of g0.
    std::string piece =
        " select startNs - p.minTime as timestamp, endNs - startNs as duration, 0 as depth,    main.ROWID as id, "
        "groupName || '_' || planeId as tid, 'TRELL' as pid from TASK main    join COMMUNICATION_TASK_INFO c on "
        "c.globalTaskId = main.globalTaskId join nameIds on c.taskType = id    join params p where deviceId = "
        "p.rankId and groupName || '_' || planeId in (" +
        threadKeys + "   ) and timestamp+duration >= p.startTime AND timestamp <= p.endTime ";
    if (singleDevice) {
        // With one device there is no deviceId condition. GROUP BY reduces the rows that share an
        // opId to one.
        piece += " UNION select op.startNs - minTime as timestamp, op.endNs - op.startNs as duration, 0 as depth,    "
                 "op.opId as id , op.groupName || 'group' as tid, 'TRELL' as pid from COMMUNICATION_OP op    join "
                 "nameIds on op.opName = id join params p where op.groupName || 'group' in (" +
                 threadKeys +
                 "   ) and timestamp + duration >= p.startTime AND timestamp <= p.endTime group by op.opId ";
    } else {
        piece += " UNION select op.startNs - p.minTime as timestamp, op.endNs - op.startNs as duration, 0 as depth,  "
                 "  op.opId as id , op.groupName || 'group' as tid, 'TRELL' as pid from COMMUNICATION_OP op    join "
                 "nameIds on op.opName = id join params p    where op.deviceId = p.rankId and op.groupName||'group' in "
                 "(" +
                 threadKeys +
                 "   ) and timestamp+duration >= p.startTime AND timestamp <= p.endTime group by op.opId ";
    }
    return piece;
}

// Values worked out once per statement and shared by the pieces. The builders for hardware and DPU
// lanes take the raw lists from the scope, because they do their own quoting.
struct PieceInputs {
    std::string processKeys;  // quoted lists
    std::string threadKeys;
    int32_t overlapIndex = -1;
    bool singleDevice = false;
};

std::string PieceOf(int32_t kind, const SameOperatorScope& scope, const PieceInputs& inputs)
{
    switch (kind) {
        case ZORBEL_HARDWARE:
            return BuildHardwareSliceSql(scope.threadKeys);
        case TRELL:
            return TrellPiece(inputs.threadKeys, inputs.singleDevice);
        case CCU:
            return CcuPiece(inputs.threadKeys);
        case OVERLAP_ANALYSIS:
            return OverlapPiece(inputs.overlapIndex);
        case VRAX_API:
            return VraxPiece(inputs.processKeys, inputs.threadKeys);
        case PYTORCH_API:
            return BuildPytorchSliceSql(inputs.processKeys, scope.isPythonStack, scope.hasTypeColumn);
        case OSRT_API:
            return OsrtPiece(inputs.processKeys);
        case KVIX_EVENTS:
            return KvixPiece(inputs.processKeys, inputs.threadKeys);
        // This kind forces the call-stack form, whereas PYTORCH_API follows the flag in the scope.
        case PYTORCH_API_PYTHON_STACK:
            return BuildPytorchSliceSql(inputs.processKeys, true, scope.hasTypeColumn);
        case DPU:
            return BuildDpuSliceSql(scope.processKeys, scope.threadKeys);
        default:
            return {};
    }
}

// " ORDER BY "<column>" ASC|DESC "; throws as a text that does not prepare would for any
// column that is not a result column (the empty one included).
std::string OrderClause(const Protocol::UnitThreadsOperatorsParams& params)
{
    if (std::find(RESULT_COLUMNS.begin(), RESULT_COLUMNS.end(), params.orderBy) == RESULT_COLUMNS.end()) {
        SqlText::LogRefusedParam("orderBy");
        throw DatabaseException("Failed to prepare sql.");
    }
    // Any order other than "descend" sorts ascending.
    return " ORDER BY " + QuoteIdentifier(params.orderBy) + (params.order == "descend" ? " DESC " : " ASC ");
}

}  // namespace

std::unique_ptr<SqliteResultSet> QuerySameOperatorRows(SqliteStatement* statement,
                                                       const Protocol::UnitThreadsOperatorsParams& params,
                                                       const SameOperatorScope& scope)
{
    PieceInputs inputs;
    inputs.processKeys = StringUtil::JoinQuoted(scope.processKeys);
    inputs.threadKeys = StringUtil::JoinQuoted(scope.threadKeys);
    inputs.overlapIndex = FindNameIndex(params.name);
    inputs.singleDevice = HasSingleNpu(params.rankId);
    std::vector<std::string> pieces;
    for (const std::string& name : params.metaTypeList) {
        if (const std::optional<int> kind = Protocol::FindMetaTypeByName(name)) {
            pieces.push_back(PieceOf(*kind, scope, inputs));
        }
    }
    // Returns before anything is prepared, so the caller has to expect a null result set.
    if (pieces.empty()) {
        return nullptr;
    }
    // UNION also drops duplicate rows. When the python-stack flag is set, PYTORCH_API and
    // PYTORCH_API_PYTHON_STACK build the same piece, and its rows still appear once. The outer
    // SELECT lets the order apply to the united rows.
    const std::string sql =
        std::string(PREFIX) + " SELECT * FROM (" + StringUtil::Join(pieces, " UNION ") + ")" + OrderClause(params);
    PrepareOrThrow(statement, sql);
    return TraceQueryUtil::ExecuteQuery(*statement, scope.rankKey, scope.minTimestamp, RequestTime(params.startTime),
                                        RequestTime(params.endTime), params.name);
}

std::string BuildDpuSliceSql(const std::vector<std::string>& pids, const std::vector<std::string>& tids)
{
    std::vector<std::string> conditions;
    // Stops at the shorter list: pids {"DPU_7_0"} with tids {"3", "4"} give one condition, for
    // stream 3. The columns are cast to text because the keys are compared as text literals.
    for (size_t i = 0; i < std::min(pids.size(), tids.size()); ++i) {
        conditions.push_back(
            "(('DPU_' || CAST(main.globalTid AS TEXT) || '_' || CAST(main.dpuDeviceId AS TEXT)) = " + Literal(pids[i]) +
            " AND CAST(main.streamId AS TEXT) = " + Literal(tids[i]) + ")");
    }
    // With no pair, "1 = 0" keeps the WHERE clause valid and selects nothing. The parentheses
    // around the filter below make the window test apply to each OR branch.
    const std::string filter = conditions.empty() ? "1 = 0" : StringUtil::Join(conditions, " OR ");
    return " select main.startNs - p.minTime as timestamp, main.endNs - main.startNs as duration, main.depth,  "
           "main.ROWID as id, CAST(main.streamId AS TEXT) as tid,  'DPU_' || CAST(main.globalTid AS TEXT) || '_' || "
           "CAST(main.dpuDeviceId AS TEXT) as pid from DPU_TASK main join nameIds n on main.opName = n.id join params "
           "p  where (" +
           filter + ") and timestamp + duration >= p.startTime AND timestamp <= p.endTime ";
}

std::string BuildHardwareSliceSql(const std::vector<std::string>& tids)
{
    const std::string streams = StringUtil::JoinQuoted(tids);
    // The first half leaves out tasks whose connection id occurs in KVIX_EVENTS; the second half
    // reads those under the marker's name. In the first half the name id is the compute name, else
    // the schedule name, else the task type. The key list serves both: "5" matches a plain stream,
    // "5_2" stream 5 with domain 2.
    return " select main.startNs - p.minTime as timestamp, main.endNs - main.startNs as duration,    main.depth, "
           "main.ROWID as id, streamId as tid, 'Zorbel Hardware' as pid from TASK main    left join COMPUTE_TASK_INFO "
           "c on c.globalTaskId = main.globalTaskId left join COMMUNICATION_SCHEDULE_TASK_INFO s on main.globalTaskId "
           "= s.globalTaskId      join nameIds n on coalesce(c.name, s.name, main.taskType) = id join params p where "
           "deviceId = p.rankId and main.connectionId NOT IN (select connectionId from KVIX_EVENTS) and streamId in (" +
           streams +
           " ) and timestamp + duration >= p.startTime AND timestamp <= p.endTime union select main.startNs - "
           "p.minTime as timestamp, main.endNs - main.startNs as duration, main.depth, main.ROWID as id, streamId || "
           "'_' || m.domainId as tid, 'Zorbel Hardware' as pid from TASK as main inner join KVIX_EVENTS as m on "
           "main.connectionId = m.connectionId inner join nameIds n on m.message = id inner join params p where "
           "deviceId = p.rankId  and streamId || '_' || m.domainId in (" +
           streams + ") and timestamp + duration >= p.startTime and timestamp <=p.endTime";
}

std::string BuildPytorchSliceSql(const std::string& quotedPids, bool isPythonStack, bool hasTypeColumn)
{
    std::string tid = "'pytorch'";
    std::string trailing;
    if (isPythonStack) {
        tid = "'python_stack:' || globalTid";
        // Without the column, "1 = 0" leaves a valid union member that yields no rows.
        trailing = hasTypeColumn ? std::string(" and type = ") + PYTHON_STACK_TYPE + " " : " and 1 = 0 ";
    } else if (hasTypeColumn) {
        // The null test is needed because NULL != 50003 is not true in SQL, so rows without a type
        // would be lost.
        trailing = std::string(" and (type is null or type != ") + PYTHON_STACK_TYPE + ") ";
    }
    return " select startNs - p.minTime as timestamp, endNs - startNs as duration, depth, main.ROWID as id,   " + tid +
           " as tid, globalTid as pid from PYTORCH_API main join nameIds n on name = n.id join params p\n   where "
           "globalTid in (" +
           quotedPids + ") and timestamp + duration >= p.startTime AND timestamp <= p.endTime " + trailing;
}

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
