/*
 * Runs the query that fits a timeline lane's kind, reads its rows and sums their self time per
 * slice name. QueryLaneSimpleSlices picks the SQL text by meta type and binds the lane's keys
 * followed by the window. Every text yields the same six column names, which lets ReadLaneSlices
 * serve all lane kinds. The values are bound by position, so a change to the question marks in a
 * text needs the same change in its ExecuteQuery call. AccumulateSelfTimeByName then works on the
 * list of one lane.
 */
#include "modules/timeline/sql/TraceSqlLaneSlices.h"

#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/sql/SelfTime.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using namespace LaneKind;

namespace Table = FullDb::TableName;


// The name is the first one present of the compute task's name, the communication schedule task's
// name and the plain task type; the left joins keep tasks that have neither record. Tasks whose
// connectionId belongs to a marker are left out here, and HardwareMarkerSql is the text that
// selects those.
std::string HardwareSql()
{
    return std::string("select main.ROWID as id, main.startNs,main.endNs - main.startNs as duration,main.endNs,  "
                       "coalesce(c.name, s.name, main.taskType) as name, main.depth  from ") +
           Table::TASK + " main left join " + Table::COMPUTE_TASK_INFO +
           " c on c.globalTaskId = main.globalTaskId  left join " + Table::COMMUNICATION_SCHEDULE_TASK_INFO +
           " s on main.globalTaskId = s.globalTaskId where deviceId = ? and streamId = ? and main.endNs >= ? AND "
           "main.startNs <= ? and connectionId not in (select connectionId from " +
           Table::KVIX_EVENTS + ") ORDER BY main.depth ASC, main.startNs ASC;";
}

// Tasks of one stream that carry a marker of one domain, named by the marker's message.
std::string HardwareMarkerSql()
{
    // The inner join gives one row per matching marker, so a task with two markers in the domain
    // appears twice under the same id.
    return std::string("SELECT main.ROWID as id,main.startNs, main.endNs - main.startNs as duration, main.endNs, "
                       "m.message AS name, main.depth FROM ") +
           Table::TASK + " AS main INNER JOIN " + Table::KVIX_EVENTS +
           " AS m ON main.connectionId = m.connectionId WHERE main.deviceId = ? AND main.streamId = ? AND "
           "m.domainId = ? AND main.endNs >= ? AND main.startNs <= ? ORDER BY main.depth ASC, main.startNs ASC";
}

// Serves two sorts of lane with one text, which is why the lane's thread key is bound twice. For
// groupName "abc", the key "abc_3" matches the tasks of plane 3 in the first half, and "abcgroup"
// matches the operators in the second. UNION takes its column names from the first half, so opName
// comes out as "name", and the outer select applies the window to both halves.
std::string TrellSql()
{
    return std::string("with sub as (select main.ROWID as id, startNs, endNs-startNs as duration, endNs, "
                       "info.taskType as name, 0 as depth from ") +
           Table::TASK + " main join " + Table::COMMUNICATION_TASK_INFO +
           " info on info.globalTaskId = main.globalTaskId\n where deviceId = ? and groupName || '_' || planeId = ?\n"
           " UNION select opInfo.opId as id, startNs,endNs-startNs as duration,endNs,opInfo.opName, 0 as depth from "
           "COMMUNICATION_OP opInfo where groupName||'group' = ?) select * from sub where sub.endNs >= ?  and "
           "sub.startNs <= ?;";
}

std::string CcuSql()
{
    return std::string("SELECT ROWID as id, startNs as startNs, endNs - startNs AS duration, endNs as endNs, name, "
                       "0 AS depth FROM ") +
           Table::CCU + " WHERE deviceId = ? AND endNs >= ? AND startNs <= ? ORDER BY startNs ASC;";
}

// The name is made from the type, so type 2 reads "OVERLAP_ANALYSIS2".
std::string OverlapSql()
{
    return std::string("select ROWID as id, startNs, endNs - startNs as duration, endNs, 'OVERLAP_ANALYSIS'||type as "
                       "name,  0 as depth from ") +
           Table::OVERLAP_ANALYSIS +
           " where deviceId = ? and type = ?  and endNs >= ? AND startNs <= ? ORDER BY startNs;";
}

constexpr const char* VRAX_SQL =
    "select main.ROWID as id, startNs, endNs - startNs as duration, endNs, name, depth from VRAX_API main where "
    "type = ? and globalTid = ? and endNs >= ? AND startNs <= ? ORDER BY depth ASC, startNs ASC;";
// Type 50003 marks python call-stack rows of PYTORCH_API.
constexpr const char* PYTORCH_SQL =
    "select main.ROWID as id, startNs, endNs - startNs as duration, endNs, name, depth from PYTORCH_API  main where "
    "globalTid = ? and endNs >= ? AND startNs <= ? ORDER BY depth ASC, startNs ASC;";
// The IS NULL test is needed because in SQL a null type compared with != gives null, which would
// drop the row.
constexpr const char* PYTORCH_HIDE_PYTHON_SQL =
    "select main.ROWID as id, startNs, endNs - startNs as duration, endNs, name, depth from PYTORCH_API  main where "
    "globalTid = ? and endNs >= ? AND startNs <= ? and (type IS NULL OR type != 50003)  ORDER BY depth ASC, "
    "startNs ASC;";
// Selects just the rows that PYTORCH_HIDE_PYTHON_SQL leaves out.
constexpr const char* PYTHON_STACK_SQL =
    "select main.ROWID as id, startNs, endNs - startNs as duration, endNs, name, depth from PYTORCH_API  main where "
    "globalTid = ? and endNs >= ? AND startNs <= ? and type = 50003  ORDER BY depth ASC, startNs ASC;";

std::string OsrtSql()
{
    return std::string("SELECT ROWID as id, startNs, endNs - startNs AS duration, endNs, name, 0 AS depth FROM ") +
           Table::OSRT_API + " WHERE globalTid = ? AND endNs >= ? AND startNs <= ? ORDER BY startNs ASC;";
}

std::string KvixSql()
{
    return std::string("select ROWID as id, startNs, endNs - startNs as duration,endNs,message as name,depth from ") +
           Table::KVIX_EVENTS + " where globalTid = ? and domainId = ? and endNs >= ? AND startNs <= ? ORDER BY startNs";
}

// The process key is compared with a text built from two columns: globalTid 77 on device 1 gives
// "DPU_77_1".
std::string DpuSql()
{
    return std::string("SELECT ROWID AS id, startNs, endNs - startNs AS duration, endNs, opName AS name, depth FROM ") +
           Table::DPU_TASK +
           " WHERE ('DPU_' || CAST(globalTid AS TEXT) || '_' || CAST(dpuDeviceId AS TEXT)) = ? AND streamId = ? AND "
           "endNs >= ? AND startNs <= ? ORDER BY startNs ASC;";
}

std::unique_ptr<SqliteResultSet> QueryHardwareLane(SqliteStatement* statement, const std::string& tid,
                                                   uint64_t start, uint64_t end, const std::string& deviceId)
{
    // "5_3": stream 5, marker domain 3.
    const size_t separator = tid.find('_');
    // A key without "_" is a plain stream number, and its lane shows the tasks without markers.
    if (separator == std::string::npos) {
        PrepareOrThrow(statement, HardwareSql());
        return TraceQueryUtil::ExecuteQuery(*statement, deviceId, tid, start, end);
    }
    PrepareOrThrow(statement, HardwareMarkerSql());
    // The order is device, stream, domain, window. The cut is at the first "_", so anything after
    // it belongs to the domain.
    return TraceQueryUtil::ExecuteQuery(*statement, deviceId, tid.substr(0, separator), tid.substr(separator + 1),
                                        start, end);
}

std::unique_ptr<SqliteResultSet> QueryPytorchLane(SqliteStatement* statement,
                                                  const Protocol::UnitThreadsMetadata& lane, uint64_t start,
                                                  uint64_t end)
{
    // The python-stack flag is tested first and wins when both flags are set. All three texts take
    // the same three values, so one call serves them; the lane's pid is what is matched with
    // globalTid.
    const char* sql = PYTORCH_SQL;
    if (lane.isPythonStack) {
        sql = PYTHON_STACK_SQL;
    } else if (lane.hidePythonFunction) {
        sql = PYTORCH_HIDE_PYTHON_SQL;
    }
    PrepareOrThrow(statement, sql);
    return TraceQueryUtil::ExecuteQuery(*statement, lane.pid, start, end);
}

// Both ends are inclusive, as in the SQL texts: a slice 5..10 touches the window 10..20.
bool Touches(const LaneSliceRow& slice, uint64_t windowStart, uint64_t windowEnd)
{
    return slice.startTime <= windowEnd && slice.endTime >= windowStart;
}

}  // namespace

std::unique_ptr<SqliteResultSet> QueryLaneSimpleSlices(SqliteStatement* statement,
                                                       const Protocol::UnitThreadsMetadata& lane,
                                                       uint64_t windowStart, uint64_t windowEnd,
                                                       const std::string& deviceId)
{
    const uint64_t start = windowStart;  // slices that end at or after it
    const uint64_t end = windowEnd;      // and start at or before it
    // PrepareOrThrow leaves by exception when it fails, so no case runs a statement that was not
    // prepared.
    switch (TraceQueryUtil::ParseMetaType(lane.metaType)) {
        case ZORBEL_HARDWARE:
            return QueryHardwareLane(statement, lane.tid, start, end, deviceId);
        case TRELL:
            PrepareOrThrow(statement, TrellSql());
            return TraceQueryUtil::ExecuteQuery(*statement, deviceId, lane.tid, lane.tid, start, end);
        case CCU:
            // The CCU lane's thread key is its device id.
            PrepareOrThrow(statement, CcuSql());
            return TraceQueryUtil::ExecuteQuery(*statement, lane.tid, start, end);
        case OVERLAP_ANALYSIS:
            PrepareOrThrow(statement, OverlapSql());
            return TraceQueryUtil::ExecuteQuery(*statement, deviceId, lane.tid, start, end);
        case VRAX_API:
            PrepareOrThrow(statement, VRAX_SQL);
            // Here the thread key is the row's type and the process key its globalTid, so tid is
            // bound before pid.
            return TraceQueryUtil::ExecuteQuery(*statement, lane.tid, lane.pid, start, end);
        case PYTORCH_API:
            return QueryPytorchLane(statement, lane, start, end);
        case OSRT_API:
            PrepareOrThrow(statement, OsrtSql());
            return TraceQueryUtil::ExecuteQuery(*statement, lane.pid, start, end);
        case KVIX_EVENTS:
            PrepareOrThrow(statement, KvixSql());
            // The process key comes first here, as globalTid, and the thread key second, as
            // domainId; this is the reverse of the VRAX_API case.
            return TraceQueryUtil::ExecuteQuery(*statement, lane.pid, lane.tid, start, end);
        case DPU:
            PrepareOrThrow(statement, DpuSql());
            return TraceQueryUtil::ExecuteQuery(*statement, lane.pid, lane.tid, start, end);
        // PROCESS and PYTORCH_API_PYTHON_STACK have no case and end here; python stacks are
        // reached through PYTORCH_API with isPythonStack set.
        default:
            throw DatabaseException("unsupported type!");
    }
}

std::vector<LaneSliceRow> ReadLaneSlices(SqliteResultSet& rows)
{
    std::vector<LaneSliceRow> slices;
    while (rows.Next()) {
        LaneSliceRow slice;
        slice.id = TraceQueryUtil::NonNegative(rows.GetInt64("id"));
        slice.startTime = TraceQueryUtil::NonNegative(rows.GetInt64("startNs"));
        // A row that ends before it starts, say 100 to 90, has duration -10 and reads as 0 instead
        // of a huge unsigned number.
        slice.duration = TraceQueryUtil::NonNegative(rows.GetInt64("duration"));
        slice.endTime = TraceQueryUtil::NonNegative(rows.GetInt64("endNs"));
        slice.depth = rows.GetUint32("depth");
        slice.name = rows.GetStringByName("name");
        slices.push_back(std::move(slice));
    }
    return slices;
}

void AccumulateSelfTimeByName(const std::vector<LaneSliceRow>& slices, TraceQueryUtil::DurationMap& selfTimes,
                              uint64_t windowStart, uint64_t windowEnd)
{
    // Leaves the totals as they were.
    if (slices.empty()) {
        Server::ServerLog::Error("simpleSlice array size is zero!");
        return;
    }
    // Self times are worked out over the full list before the window is applied, so a parent still
    // loses the time of children outside the window. With parent 0..10, children 2..3 and 5..9 and
    // window 0..4, the parent adds 5 and the first child 1, while the second child adds nothing. A
    // slice that touches the window adds its whole self time, not just the part inside. Entry i of
    // the result belongs to slice i.
    const std::vector<uint64_t> self = SelfTime::OfRows(slices);
    for (size_t i = 0; i < slices.size(); ++i) {
        if (Touches(slices[i], windowStart, windowEnd)) {
            TraceQueryUtil::AddDuration(selfTimes, slices[i].name, self[i]);
        }
    }
}

}  // namespace Vorn::Module::Timeline::TraceSql
