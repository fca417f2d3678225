/*
 * Reads runtime API calls from OSRT_API: plain time spans for a track window, and named records
 * for a list of ids or a single one. The two named queries share one SELECT and differ only in the
 * condition they pass, so they return the same columns.
 */
#include "modules/timeline/repository/OSRTApiRepo.h"

#include <string>

#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

namespace TableName = FullDb::TableName;

namespace {

const DeviceTableMessages& Messages()
{
    static const DeviceTableMessages messages = DeviceTableMessagesOf("OSRT_API");
    return messages;
}

const std::string& SimpleSliceSql()
{
    // One placeholder picks the thread, and the other two keep calls that overlap the window.
    static const std::string sql = std::string("SELECT rowid AS id, startNs, endNs FROM ") + TableName::OSRT_API +
                                   " WHERE globalTid = ? AND startNs <= ? AND endNs >= ? ;";
    return sql;
}

// A call whose name has no text is left out (inner join).
std::string NamedCallsSql(const std::string& condition)
{
    // The condition goes into the text as it is and must use the t1 prefix, since both joined
    // tables are in scope.
    return std::string("SELECT t2.value AS name, t1.rowid AS id, t1.startNs AS startNs, t1.endNs AS endNs FROM ") +
           TableName::OSRT_API + " AS t1 INNER JOIN " + TableName::STRING_IDS + " AS t2 ON t1.name = t2.id  WHERE " +
           condition + ";";
}

}  // namespace

OSRTApiRepo::OSRTApiRepo() = default;

OSRTApiRepo::~OSRTApiRepo() = default;

void OSRTApiRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    // Only pid is needed to fill globalTid; false matches the missing depth column.
    AppendTrackWindowSlices(
        Messages(), query, SimpleSliceSql(),
        [](const TrackInfo& track) { return std::vector<std::string>{track.pid}; }, false, out);
}

void OSRTApiRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                    std::vector<CompeteSlice>& out)
{
    if (sliceIds.empty()) {
        return;
    }
    AppendCompeteSlices(Messages(), BorrowQueryDatabase(query), NamedCallsSql("t1.rowid IN (" + JoinIds(sliceIds) + ")"),
                        false, out);
}

bool OSRTApiRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    // The id is bound as text; SQLite converts it for the comparison with the integer rowid, so
    // "12" finds row 12.
    const DeviceTableRows result = ExecuteDeviceTableQuery(
        Messages(), DeviceTableStep::Detail, BorrowQueryDatabase(query), NamedCallsSql("t1.rowid = ?"),
        [&](SqliteStatement& statement) { statement.BindText(statement.TakeNextParamIndex(), query.sliceId); });
    if (!result) {
        return false;
    }
    // An id without a row is no failure: the record stays as it came.
    if (result.rows->Next()) {
        out.id = result.rows->GetUint64("id");
        out.startTime = result.rows->GetUint64("startNs");
        out.endTime = result.rows->GetUint64("endNs");
        out.name = result.rows->GetStringByName("name");
        // Clears any args the caller's record already held, as the query supplies none.
        out.args.clear();
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
