/*
 * Reads the slices of the CCU lanes in three steps of growing detail: the ids and times in a
 * window, then names for chosen ids, then one slice with its arguments. Each query uses the
 * table's ROWID as the slice id, so an id from the first step is valid in the other two. This file
 * supplies the SQL and the row mapping, while the DeviceTableQuery helpers run the statements.
 */
#include "modules/timeline/repository/CcuRepo.h"

#include <string>

#include "common/JsonUtil.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

namespace TableName = FullDb::TableName;

namespace {

const DeviceTableMessages& Messages()
{
    static const DeviceTableMessages messages = DeviceTableMessagesOf("CCU");
    return messages;
}

const std::string& SimpleSliceSql()
{
    // The overlap test compares a slice's start with the window's end and its end with the
    // window's start, so the parameters are device id, window end, window start. For the window
    // [100, 200], slices [50, 100] and [200, 300] match and [201, 300] does not.
    static const std::string sql = std::string("SELECT ROWID AS id, startNs, endNs FROM ") + TableName::CCU +
                                   " WHERE deviceId = ? AND startNs <= ? AND endNs >= ?";
    return sql;
}

std::string CompeteSliceSql(const std::vector<uint64_t>& ids)
{
    // Built for each call because the ids are written into the text. The LEFT JOIN keeps a slice
    // whose name id has no entry in the string table.
    return std::string("SELECT ccu.ROWID AS id, ccu.startNs, ccu.endNs, nameStr.value AS name FROM ") +
           TableName::CCU + " ccu LEFT JOIN " + TableName::STRING_IDS +
           " nameStr ON ccu.name = nameStr.id WHERE ccu.ROWID IN (" + JoinIds(ids) + ")";
}

const std::string& DetailSql()
{
    // The string table is joined twice, as name and args are each an id into it.
    static const std::string sql =
        std::string("SELECT ccu.ROWID AS id, ccu.deviceId, ccu.globalTaskId, nameStr.value AS name, ccu.startNs, "
                    "ccu.endNs, argsStr.value AS args FROM ") +
        TableName::CCU + " ccu LEFT JOIN " + TableName::STRING_IDS + " nameStr ON ccu.name = nameStr.id LEFT JOIN " +
        TableName::STRING_IDS + " argsStr ON ccu.args = argsStr.id WHERE ccu.ROWID = ?";
    return sql;
}

}  // namespace

CcuRepo::CcuRepo() = default;

CcuRepo::~CcuRepo() = default;

void CcuRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    AppendTrackWindowSlices(
        Messages(), query, SimpleSliceSql(),
        [](const TrackInfo& track) { return std::vector<std::string>{track.tid}; }, false, out);
}

void CcuRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                std::vector<CompeteSlice>& out)
{
    // An empty list can select no row, so the database is not even borrowed.
    if (sliceIds.empty()) {
        return;
    }
    AppendCompeteSlices(Messages(), BorrowQueryDatabase(query), CompeteSliceSql(sliceIds), false, out);
}

bool CcuRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    // The id is bound as text; SQLite converts it for the comparison with the integer ROWID, so
    // "12" finds row 12. On failure or no match `out` stays untouched.
    const DeviceTableRows result = ExecuteDeviceTableQuery(
        Messages(), DeviceTableStep::Detail, BorrowQueryDatabase(query), DetailSql(),
        [&](SqliteStatement& statement) { statement.BindText(statement.TakeNextParamIndex(), query.sliceId); });
    if (!result || !result.rows->Next()) {
        return false;
    }
    const SqliteResultSet& row = *result.rows;
    out.id = row.GetUint64("id");
    out.startTime = row.GetUint64("startNs");
    out.endTime = row.GetUint64("endNs");
    out.name = row.GetStringByName("name");

    rapidjson::Document args(rapidjson::kObjectType);
    auto& allocator = args.GetAllocator();
    // Numbers are added as strings, which keeps every digit of a nanosecond time for readers that
    // hold JSON numbers as doubles.
    JsonUtil::AddMember(args, "deviceId", std::to_string(row.GetUint64("deviceId")), allocator);
    JsonUtil::AddMember(args, "globalTaskId", std::to_string(row.GetUint64("globalTaskId")), allocator);
    JsonUtil::AddMember(args, "name", out.name, allocator);
    JsonUtil::AddMember(args, "startNs", std::to_string(out.startTime), allocator);
    JsonUtil::AddMember(args, "endNs", std::to_string(out.endTime), allocator);
    // The row's own arguments join the fixed members last, before the object is written out as
    // text.
    MergeDetailArgs(args, row.GetStringByName("args"), DetailArgsForm::KeyValueArray);
    out.args = JsonUtil::ToString(args);
    return true;
}

}  // namespace Vorn::Module::Timeline
