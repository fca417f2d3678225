/*
 * Answers three queries on DPU lanes from DPU_TASK: the bare slices of a time window, the named
 * slices for a list of ids, and the full detail of one slice. The ids are ROWIDs, so those found
 * by the window query can be passed to the other two while the same database is read. Fixed SQL
 * texts are built once and kept in function-local statics, while the id-list text is built per
 * call. Borrowing a connection and running a statement go through the shared device-table helpers.
 */
#include "modules/timeline/repository/DpuRepo.h"

#include <string>

#include "common/JsonUtil.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

namespace TableName = FullDb::TableName;

namespace {

const DeviceTableMessages& Messages()
{
    static const DeviceTableMessages messages = DeviceTableMessagesOf("DPU");
    return messages;
}

// The lane key is rebuilt from each row: globalTid 77 on device 2 gives 'DPU_77_2', which must
// equal the pid bound in QuerySimpleSlice.
const std::string& SimpleSliceSql()
{
    static const std::string sql =
        std::string("SELECT ROWID AS id, startNs, endNs, depth FROM ") + TableName::DPU_TASK +
        " WHERE ('DPU_' || CAST(globalTid AS TEXT) || '_' || CAST(dpuDeviceId AS TEXT)) = ? AND streamId = ? AND "
        "startNs <= ? AND endNs >= ?";
    return sql;
}

std::string CompeteSliceSql(const std::vector<uint64_t>& ids)
{
    return std::string("SELECT dpu.ROWID AS id, dpu.startNs, dpu.endNs, dpu.depth, COALESCE(nameStr.value, "
                       "CAST(dpu.opName AS TEXT)) AS name FROM ") +
           TableName::DPU_TASK + " dpu LEFT JOIN " + TableName::STRING_IDS +
           " nameStr ON dpu.opName = nameStr.id WHERE dpu.ROWID IN (" + JoinIds(ids) + ")";
}

// STRING_IDS is joined twice because opName and args are separate ids. ROWID has integer affinity,
// so SQLite converts a slice id bound as text before comparing it.
const std::string& DetailSql()
{
    static const std::string sql =
        std::string("SELECT dpu.ROWID AS id, dpu.dpuDeviceId, dpu.globalTid, dpu.globalTaskId, dpu.streamId, "
                    "dpu.taskId, COALESCE(nameStr.value, CAST(dpu.opName AS TEXT)) AS name, dpu.startNs, dpu.endNs, "
                    "dpu.depth, COALESCE(argsStr.value, CAST(dpu.args AS TEXT)) AS args FROM ") +
        TableName::DPU_TASK + " dpu LEFT JOIN " + TableName::STRING_IDS +
        " nameStr ON dpu.opName = nameStr.id LEFT JOIN " + TableName::STRING_IDS +
        " argsStr ON dpu.args = argsStr.id WHERE dpu.ROWID = ?";
    return sql;
}

// The three queries share this choice because a ROWID has meaning only within one database; a
// different value in one call could look an id up in the wrong file.
constexpr bool HONOUR_DB_PATH = false;

}  // namespace

DpuRepo::DpuRepo() = default;

DpuRepo::~DpuRepo() = default;

void DpuRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    if (!FindDeviceTableTrack(Messages(), query, track)) {
        return;
    }
    AppendSimpleSlices(
        Messages(), BorrowQueryDatabase(query, HONOUR_DB_PATH), SimpleSliceSql(),
        [&](SqliteStatement& statement) {
            statement.BindText(statement.TakeNextParamIndex(), track.pid);
            statement.BindText(statement.TakeNextParamIndex(), track.tid);
            // The window end is bound before the start, as the SQL tests startNs first. For a
            // window of 100 to 200, a slice from 50 to 100 passes and one starting at 201 does
            // not.
            statement.BindUint64(statement.TakeNextParamIndex(), AbsoluteEnd(query));
            statement.BindUint64(statement.TakeNextParamIndex(), AbsoluteStart(query));
        },
        true, out);
}

void DpuRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                std::vector<CompeteSlice>& out)
{
    if (sliceIds.empty()) {
        return;
    }
    AppendCompeteSlices(Messages(), BorrowQueryDatabase(query, HONOUR_DB_PATH), CompeteSliceSql(sliceIds), true,
                        out);
}

bool DpuRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    const DeviceTableRows result = ExecuteDeviceTableQuery(
        Messages(), DeviceTableStep::Detail, BorrowQueryDatabase(query, HONOUR_DB_PATH), DetailSql(),
        [&](SqliteStatement& statement) { statement.BindText(statement.TakeNextParamIndex(), query.sliceId); });
    // A failed query and an unknown id both return here, before any field of out has been written.
    if (!result || !result.rows->Next()) {
        return false;
    }
    const SqliteResultSet& row = *result.rows;
    out.id = row.GetUint64("id");
    out.startTime = row.GetUint64("startNs");
    out.endTime = row.GetUint64("endNs");
    out.depth = row.GetUint32("depth");
    out.name = row.GetStringByName("name");

    rapidjson::Document args(rapidjson::kObjectType);
    auto& allocator = args.GetAllocator();
    // Each string is both the result column and the JSON key, so it must match a column name of
    // DetailSql.
    for (const char* column : {"dpuDeviceId", "globalTid", "globalTaskId", "streamId", "taskId"}) {
        JsonUtil::AddMember(args, column, row.GetStringByName(column), allocator);
    }
    JsonUtil::AddMember(args, "name", out.name, allocator);
    JsonUtil::AddMember(args, "startNs", row.GetStringByName("startNs"), allocator);
    JsonUtil::AddMember(args, "endNs", row.GetStringByName("endNs"), allocator);
    MergeDetailArgs(args, row.GetStringByName("args"), DetailArgsForm::Object);
    out.args = JsonUtil::ToString(args);
    return true;
}

}  // namespace Vorn::Module::Timeline
