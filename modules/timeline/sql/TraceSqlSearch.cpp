/*
 * Writes the SQL that searches slice names on a set of locked lanes, and binds the matching
 * values. Each window's meta type selects a LanePiece, PieceSql turns it into a SELECT, and the
 * pieces are joined with UNION ALL behind the `ids` table of matching names. Placeholders are
 * positional, so a builder and its Bind function must get the same parameters and the same windows
 * in the same order. The page limit and offset come last and are left for the caller to bind. The
 * two selects at the end are separate fragments that expect a `minTime` table from the statement
 * around them.
 */
#include "modules/timeline/sql/TraceSqlSearch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "common/StringUtil.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/NameMatchSql.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using namespace LaneKind;

namespace Table = FullDb::TableName;


// A marker event without a connection carries the largest unsigned 32-bit value.
constexpr const char* NO_CONNECTION = "4294967295";
// Used both to recognise a group lane and to cut the group name out of its key, so it must agree
// with the 'group' text that TrellGroupPiece appends in SQL.
constexpr std::string_view GROUP_SUFFIX = "group";
// Left open at the end: PieceSql appends the piece's name column.
constexpr const char* FILTER_JOIN = " join filterIds on filterIds.id = ";
constexpr const char* DEFAULT_PAGE_ORDER = " ORDER BY timestamp DESC ";
// The last two placeholders of a paged statement, limit before offset.
constexpr const char* PAGE_TAIL = " LIMIT ? OFFSET ?";

// One lane's piece: the columns both searches share (id .. depth), the columns of each
// search, the tables joined with `ids`, the column that holds the name id, and the
// conditions (empty when the tables carry them).
struct LanePiece {
    // Must be id, pid, tid, timestamp, endTime, depth in this order in each piece, since UNION ALL
    // matches columns by position.
    std::string columns;
    // Device id and name text, for the paged search.
    std::string pageColumns;
    // The meta type as a literal, for the single-slice search.
    std::string matchColumns;
    // The text after FROM. It may hold placeholders of its own, as the hardware piece does.
    std::string source;
    // Also the column that the optional name filter is joined on.
    std::string nameColumn;
    // Its placeholders must follow the order in which BindSearchLane binds, ending with window
    // start and window end.
    std::string where;
};

// Both PieceOf and BindSearchLane ask this function, so a window without a searchable kind adds
// neither SQL nor values. Python call-stack rows are reached through PYTORCH_API and the window's
// flag, not through a kind of their own.
std::optional<int> SearchedKind(const SearchLockWindow& window)
{
    const std::optional<int> kind = Protocol::FindMetaTypeByName(window.metaType);
    // An unknown meta type becomes -1 and ends in the default branch, so -1 must not be the number
    // of a listed kind.
    switch (kind.value_or(-1)) {
        case ZORBEL_HARDWARE:
        case TRELL:
        case CCU:
        case VRAX_API:
        case PYTORCH_API:
        case OSRT_API:
        case KVIX_EVENTS:
        case DPU:
            return kind;
        default:
            return std::nullopt;
    }
}

bool IsGroupLane(const SearchLockWindow& window)
{
    // The length test has to come first: for a shorter key the unsigned subtraction would wrap and
    // compare would throw. "g0group" is a group lane, "g0_1" is not.
    const std::string& tid = window.threadId;
    return tid.size() >= GROUP_SUFFIX.size() && tid.compare(tid.size() - GROUP_SUFFIX.size(), std::string::npos,
                                                             GROUP_SUFFIX) == 0;
}

// The name of the python call-stack lane kind as an SQL literal; '' when the table lacks it.
std::string PythonStackLiteral()
{
    const auto found = Protocol::MetaTypeNames.find(LaneKind::PYTORCH_API_PYTHON_STACK);
    const std::string literal =
        found == Protocol::MetaTypeNames.end() ? std::string() : StringUtil::JoinQuoted({found->second});
    // An empty text would leave "as metaType" without a value in front of it, which is not valid
    // SQL.
    return literal.empty() ? "''" : literal;
}

// The name is computed in the inner select so that `ids` and the filter can join on it as one
// column. It is the compute name, else the marker message, else the schedule name, else the task
// type. The marker join skips the no-connection value, since a task carrying it would otherwise
// pair with each unconnected marker. The conditions stand inside, so `where` stays empty and the
// four placeholders come with the source.
LanePiece HardwarePiece()
{
    return {"hadware.id as id, hadware.pid as pid, hadware.tid as tid, hadware.timestamp as timestamp, "
            "hadware.endTime as endTime, hadware.depth as depth",
            "hadware.deviceId as deviceId, ids.value ",
            "'Zorbel Hardware' as metaType ",
            std::string("(SELECT coalesce(c.name, m.message, s.name, main.taskType) as name, main.ROWID AS id, "
                        "'Zorbel Hardware' as pid, main.streamId as tid,main.startNs as timestamp, main.endNs as "
                        "endTime, main.depth as depth, main.deviceId as deviceId FROM ") +
                Table::TASK + " main left join " + Table::COMPUTE_TASK_INFO +
                " c on c.globalTaskId = main.globalTaskId left join " + Table::KVIX_EVENTS +
                " m on (m.connectionId = main.connectionId and  m.connectionId != " + NO_CONNECTION +
                " ) left join " + Table::COMMUNICATION_SCHEDULE_TASK_INFO +
                " s on main.globalTaskId = s.globalTaskId WHERE main.deviceId = ? AND main.streamId = ? AND "
                "main.startNs >= ? AND main.endNs <= ?) hadware  join ids on ids.id = hadware.name",
            "hadware.name",
            ""};
}

// Communication operators of one group (the lane key is the group name followed by "group").
LanePiece TrellGroupPiece()
{
    // The lane is found by group name alone, without a device condition, so the device id is given
    // as a constant. BindSearchLane binds the group name with the suffix removed.
    return {"op.opId as id, 'TRELL' as pid, op.groupName||'group' as tid, op.startNs as timestamp, op.endNs as "
            "endTime, 0 as depth",
            "'0' as deviceId, ids.value",
            "'TRELL' as metaType",
            std::string(Table::COMMUNICATION_OP) + " op join ids on ids.id = op.opName",
            "op.opName",
            "op.groupName = ? AND op.startNs >= ? AND op.endNs <= ?"};
}

// Communication tasks of one group and plane (the lane key is "<group>_<plane>").
LanePiece TrellPlanePiece()
{
    // This piece has five placeholders: device, group, plane, window start and window end. The
    // searched name is that of the task type.
    return {"main.ROWID as id, 'TRELL' as pid, ci.groupName||'_'||ci.planeId as tid, main.startNs as timestamp, "
            "main.endNs as endTime, main.depth",
            "main.deviceId as deviceId, ids.value",
            "'TRELL' as metaType",
            std::string(Table::TASK) + " main join " + Table::COMMUNICATION_TASK_INFO +
                " ci on ci.globalTaskId = main.globalTaskId join ids on ids.id = ci.taskType",
            "ci.taskType",
            "main.deviceId = ? and ci.groupName = ? AND ci.planeId = ? AND main.startNs >= ? AND main.endNs <= ?"};
}

// As in the other pieces, a slice must lie wholly inside the window: with 100 to 200 locked, a
// slice from 100 to 200 is found and one from 90 to 110 is not.
LanePiece CcuPiece()
{
    return {"ccu.ROWID as id, 'CCU' as pid, ccu.deviceId as tid, ccu.startNs as timestamp, ccu.endNs as endTime, "
            "0 as depth",
            "ccu.deviceId as deviceId, ids.value as value",
            "'CCU' as metaType",
            std::string(Table::CCU) + " ccu join ids on ids.id = ccu.name",
            "ccu.name",
            "ccu.deviceId = ? AND ccu.startNs >= ? AND ccu.endNs <= ?"};
}

// The result id of a host API call is its connection id.
LanePiece VraxPiece()
{
    // The condition can use column names without a prefix because the joined `ids` and `filterIds`
    // offer just id and value.
    return {"vrax.connectionId as id, vrax.globalTid as pid, vrax.type as tid, vrax.startNs as timestamp, "
            "vrax.endNs as endTime, vrax.depth",
            "'' as deviceId, ids.value",
            "'VRAX_API' as metaType",
            std::string(Table::VRAX_API) + "  vrax join ids on ids.id = vrax.name",
            "vrax.name",
            "globalTid = ? AND type = ? AND startNs >= ? AND endNs <= ?"};
}

// Framework calls of one thread: the python call-stack rows (type 50003) or the others.
LanePiece PytorchPiece(bool pythonStack)
{
    // The flag changes the tid, the meta type and the type condition, but not the placeholders, so
    // BindSearchLane treats both forms alike.
    const std::string tid = pythonStack ? "'python_stack:' || api.globalTid" : "'pytorch'";
    const std::string metaType = pythonStack ? PythonStackLiteral() : "'PYTORCH_API'";
    // The table keeps its times as text, which would sort after every number of the other
    // lanes' pieces.
    return {"api.ROWID as id, api.globalTid as pid, " + tid +
                " as tid, CAST(api.startNs AS INTEGER) as timestamp, CAST(api.endNs AS INTEGER) as endTime, "
                "api.depth",
            "'' as deviceId, ids.value as value",
            metaType + " as metaType",
            std::string(Table::PYTORCH_API) + "  api join ids on ids.id = api.name",
            "api.name",
            std::string("api.globalTid = ? AND api.startNs >= ? AND api.endNs <= ? ") +
                (pythonStack ? " AND api.type = 50003" : " AND (api.type IS NULL OR api.type != 50003)")};
}

// The tid is a constant, so the lane is chosen by globalTid and the window's thread id is not
// bound.
LanePiece OsrtPiece()
{
    return {"osrt.ROWID AS id, osrt.globalTid AS pid, 'OSRT_API' AS tid, osrt.startNs AS timestamp, osrt.endNs AS "
            "endTime, 0 AS depth",
            "'' AS deviceId, ids.value AS value",
            "'OSRT_API' as metaType",
            std::string(Table::OSRT_API) + "  osrt JOIN ids ON ids.id = osrt.name",
            "osrt.name",
            "osrt.globalTid = ? AND osrt.startNs >= ? AND osrt.endNs <= ?"};
}

// The name id is in `message`. The condition takes globalTid and the window; the domain is
// reported as tid.
LanePiece KvixPiece()
{
    return {"kvix.ROWID as id, kvix.globalTid as pid, kvix.domainId as tid, kvix.startNs as timestamp, kvix.endNs as "
            "endTime, kvix.depth",
            "'' as deviceId, ids.value",
            "'KVIX_EVENTS' as metaType",
            std::string(Table::KVIX_EVENTS) + "  kvix join ids on ids.id = kvix.message",
            "kvix.message",
            "globalTid = ? AND startNs >= ? AND endNs <= ?"};
}

// DPU tasks of one lane ("DPU_<globalTid>_<dpuDeviceId>") and stream.
LanePiece DpuPiece()
{
    // The same expression is both the result's pid and the condition, so a returned pid can be
    // compared with the lane key: globalTid 7 and device 0 give "DPU_7_0".
    const std::string laneKey = "'DPU_' || CAST(dpu.globalTid AS TEXT) || '_' || CAST(dpu.dpuDeviceId AS TEXT)";
    return {"dpu.ROWID as id, " + laneKey +
                " as pid, dpu.streamId as tid, dpu.startNs as timestamp, dpu.endNs as endTime, dpu.depth",
            "'' as deviceId, ids.value as value",
            "'DPU' as metaType",
            std::string(Table::DPU_TASK) + " dpu join ids on ids.id = dpu.opName",
            "dpu.opName",
            "dpu.globalTid IS NOT NULL AND dpu.dpuDeviceId IS NOT NULL AND dpu.streamId IS NOT NULL AND (" + laneKey +
                ") = ? AND dpu.streamId = ? AND dpu.startNs >= ? AND dpu.endNs <= ?"};
}

// Each kind handled here needs a branch in BindSearchLane that binds as many values as its piece
// has placeholders.
std::optional<LanePiece> PieceOf(const SearchLockWindow& window)
{
    switch (SearchedKind(window).value_or(-1)) {
        case ZORBEL_HARDWARE:
            return HardwarePiece();
        case TRELL:
            return IsGroupLane(window) ? TrellGroupPiece() : TrellPlanePiece();
        case CCU:
            return CcuPiece();
        case VRAX_API:
            return VraxPiece();
        case PYTORCH_API:
            return PytorchPiece(window.isPythonStack);
        case OSRT_API:
            return OsrtPiece();
        case KVIX_EVENTS:
            return KvixPiece();
        case DPU:
            return DpuPiece();
        default:
            return std::nullopt;
    }
}

// The filter join has to stand between the source and WHERE. For a CCU lane it reads "... join ids
// on ids.id = ccu.name join filterIds on filterIds.id = ccu.name WHERE ...", so a name must be in
// both tables.
std::string PieceSql(const LanePiece& piece, const std::string& extraColumns, const std::string& filterJoin)
{
    std::string sql = " SELECT " + piece.columns + ", " + extraColumns + " FROM " + piece.source;
    if (!filterJoin.empty()) {
        sql += filterJoin + piece.nameColumn;
    }
    if (!piece.where.empty()) {
        sql += " WHERE " + piece.where;
    }
    return sql + " ";
}

// The `ids` select: the whole name or a part of it, with or without case.
std::string IdsSelect(const char* columns, bool isMatchExact, bool isMatchCase)
{
    return std::string("select ") + columns + " from STRING_IDS where " +
           NameMatchSql::Condition("value", isMatchExact, isMatchCase);
}

// Windows without a piece leave no trace, not even a separator: if the middle one of three has
// none, the result is "A UNION ALL C". UNION ALL keeps duplicates, so a slice covered by two
// windows is returned twice. The result is empty when no window has a piece.
template <typename BuildPiece>
std::string UnionOfPieces(const std::vector<SearchLockWindow>& windows, BuildPiece buildPiece)
{
    std::string sql;
    for (const SearchLockWindow& window : windows) {
        const std::string piece = buildPiece(window);
        if (piece.empty()) {
            continue;
        }
        if (!sql.empty()) {
            sql += " UNION ALL ";
        }
        sql += piece;
    }
    return sql;
}

// The result column (or expression over result columns) a requested order names.
std::optional<std::string> PageOrderColumn(const std::string& orderBy)
{
    // The statement receives the texts on the right, never the request's own text. Duration is an
    // expression because the pieces yield an end time and no duration.
    static const std::map<std::string, std::string, std::less<>> columns{
        {"name", "value"}, {"timestamp", "timestamp"}, {"duration", "endTime - timestamp"}, {"depth", "depth"},
        {"id", "id"},      {"tid", "tid"},             {"pid", "pid"},
    };
    const auto found = columns.find(orderBy);
    return found == columns.end() ? std::nullopt : std::optional(found->second);
}

// Each call takes the next parameter index, so the order of the calls is the order of the
// placeholders.
void BindText(SqliteStatement& statement, const std::string& text)
{
    statement.BindText(statement.TakeNextParamIndex(), text);
}

// Each piece has the window start and then the window end as its last two placeholders.
void BindWindow(SqliteStatement& statement, const SearchLockWindow& window)
{
    statement.BindUint64(statement.TakeNextParamIndex(), window.lockStart);
    statement.BindUint64(statement.TakeNextParamIndex(), window.lockEnd);
}

// Goes through the windows in the order in which UnionOfPieces wrote their pieces.
void BindLanes(SqliteStatement& statement, const std::string& deviceId, const std::vector<SearchLockWindow>& windows)
{
    for (const SearchLockWindow& window : windows) {
        BindSearchLane(statement, deviceId, window);
    }
}

}  // namespace

// Gives an empty text for a window without a piece, which UnionOfPieces skips. `filterJoin` is
// either empty or a join that still lacks its right-hand column.
std::string BuildSearchLaneDetailsSql(const SearchLockWindow& window, const std::string& filterJoin)
{
    const std::optional<LanePiece> piece = PieceOf(window);
    return piece ? PieceSql(*piece, piece->pageColumns, filterJoin) : std::string();
}

std::string BuildSearchLaneSql(const SearchLockWindow& window)
{
    const std::optional<LanePiece> piece = PieceOf(window);
    return piece ? PieceSql(*piece, piece->matchColumns, "") : std::string();
}

// Starts with a comma because it continues a WITH list that already holds `ids`. Its search value
// is bound right after the search content.
std::string NameFilterIds()
{
    return ", filterIds as (select id from STRING_IDS where " + NameMatchSql::ContainsIgnoringCase("value") + ")";
}

// The values follow the text: search content, the name filter if there is one, the lanes, then
// limit and offset. BindSearchAllSlices tests nameFilter in the same way, and the two tests must
// stay alike or later values would shift to the wrong placeholders.
std::string SearchSliceIdsByPage(const Protocol::SearchAllSlicesParams& params,
                                 const std::vector<SearchLockWindow>& windows)
{
    std::string sql = "with ids as (" + IdsSelect("id, value", params.isMatchExact, params.isMatchCase) + ")";
    std::string filterJoin;
    if (!params.nameFilter.empty()) {
        sql += NameFilterIds();
        filterJoin = FILTER_JOIN;
    }
    sql += " ";
    const std::string pieces = UnionOfPieces(
        windows, [&filterJoin](const SearchLockWindow& window) { return BuildSearchLaneDetailsSql(window, filterJoin); });
    // The order names result columns of the union, so the union is read as one table.
    if (const std::optional<std::string> column = PageOrderColumn(params.orderBy)) {
        const char* direction = params.order == "descend" ? " DESC " : " ASC ";
        return sql + "SELECT * FROM (" + pieces + ") ORDER BY " + *column + direction + PAGE_TAIL;
    }
    // An order that PageOrderColumn does not know falls back to the latest start first.
    return sql + pieces + DEFAULT_PAGE_ORDER + PAGE_TAIL;
}

// Returns one slice, the match at a given position by start time: offset 0 is the earliest, offset
// 4 the fifth. The name filter plays no part here, and BindSearchSlice binds none.
std::string SearchSliceIds(const Protocol::SearchSliceParams& params, const std::vector<SearchLockWindow>& windows)
{
    return "with ids as (" + IdsSelect("id", params.isMatchExact, params.isMatchCase) + ") " +
           UnionOfPieces(windows, [](const SearchLockWindow& window) { return BuildSearchLaneSql(window); }) +
           " ORDER BY timestamp ASC LIMIT 1 OFFSET ?";
}

// The branches mirror the placeholders of the pieces, lane keys first and the window last.
void BindSearchLane(SqliteStatement& statement, const std::string& deviceId, const SearchLockWindow& window)
{
    switch (SearchedKind(window).value_or(-1)) {
        case ZORBEL_HARDWARE:
            BindText(statement, deviceId);
            BindText(statement, window.threadId);  // the stream id
            break;
        case TRELL:
            if (IsGroupLane(window)) {
                // For "g0group" this drops the last five characters and binds "g0".
                BindText(statement, window.threadId.substr(0, window.threadId.size() - GROUP_SUFFIX.size()));
            } else {
                // "<group>_<plane>", split at the last "_"; a key without one is both.
                const size_t separator = window.threadId.rfind('_');
                // Splitting at the last underscore keeps underscores inside the group name:
                // "a_b_2" gives group "a_b" and plane "2".
                BindText(statement, deviceId);
                BindText(statement, window.threadId.substr(0, separator));
                BindText(statement,
                         separator == std::string::npos ? window.threadId : window.threadId.substr(separator + 1));
            }
            break;
        case CCU:
            BindText(statement, window.threadId);  // the CCU lane's device id
            break;
        case VRAX_API:
            BindText(statement, window.processId);
            BindText(statement, window.threadId);  // the API type
            break;
        case PYTORCH_API:
        case OSRT_API:
        case KVIX_EVENTS:
            BindText(statement, window.processId);
            break;
        case DPU:
            BindText(statement, window.processId);
            BindText(statement, window.threadId);  // the stream id
            break;
        default:
            // Returning here also skips BindWindow; two extra values would otherwise move those of
            // the lanes that follow.
            return;  // no piece, nothing to bind
    }
    BindWindow(statement, window);
}

// Fits a statement that starts with the `ids` placeholder, has the filter's placeholder just when
// nameFilter is set, and then lists the lanes.
void BindSearchCount(const Protocol::SearchCountParams& params, const std::vector<SearchLockWindow>& windows,
                     SqliteStatement& statement, const std::string& deviceId)
{
    BindText(statement, params.searchContent);
    if (!params.nameFilter.empty()) {
        BindText(statement, params.nameFilter);
    }
    BindLanes(statement, deviceId, windows);
}

void BindSearchSlice(const Protocol::SearchSliceParams& params, const std::vector<SearchLockWindow>& windows,
                     SqliteStatement& statement, const std::string& deviceId)
{
    BindText(statement, params.searchContent);
    BindLanes(statement, deviceId, windows);
}

// Leaves the limit and offset placeholders unbound; the caller binds them next.
void BindSearchAllSlices(const Protocol::SearchAllSlicesParams& params, const std::vector<SearchLockWindow>& windows,
                         SqliteStatement& statement, const std::string& deviceId)
{
    BindText(statement, params.searchContent);
    if (!params.nameFilter.empty()) {
        BindText(statement, params.nameFilter);
    }
    BindLanes(statement, deviceId, windows);
}

// The join with `minTime` has no condition, so that table should hold a single row, or each event
// would be repeated. The name column is the id from `message`, not its text.
std::string KvixHostEventsSelect()
{
    return " SELECT '' AS deviceId, message as name, globalTid AS pid, 'HOST' AS metaType,domainId AS tid, startNs - "
           "minTime.value AS startTime, endNs - startNs AS duration,depth, KVIX_EVENTS.ROWID AS id FROM KVIX_EVENTS "
           "JOIN minTime ";
}

std::string BuildTrellOpsSelect(const std::string& fileKey)
{
    // The number of devices decides whether the text has a placeholder. With exactly one, its id
    // is written into the select and nothing is to be bound.
    const std::vector<uint64_t> devices = QueryNpuIds(fileKey);
    if (devices.size() == 1) {
        return " select " + std::to_string(devices.front()) +
               " as deviceId,opName as name,'TRELL' as pid,'TRELL' as metaType, groupName||'group' as tid, op.startNs "
               "- minTime.value as startTime, op.endNs - op.startNs as duration, 0 as depth, op.ROWID as id  from "
               "COMMUNICATION_OP op join minTime";
    }
    // With no device or several, the statement has one placeholder for the device id, which the
    // caller must bind, and rows sharing an opId are reduced to one.
    return " select op.deviceId,opName as name,'TRELL' as pid, 'TRELL' as metaType,  groupName||'group' as tid, "
           "op.startNs - minTime.value as startTime,  op.endNs - op.startNs as duration, 0 as depth, op.ROWID as id "
           "from COMMUNICATION_OP op  join minTime where op.deviceId = ? group by opId";
}

}  // namespace Vorn::Module::Timeline::TraceSql
