/*
 * Serves garbage-collection slices with SQL text built per call; the table object supplies only
 * the table name. The lane query resolves the track to a globalTid, while the queries by id and
 * for a detail need only the slice ids. All three borrow their database from the query, so an id
 * from a list is looked up in the same file again.
 */
#include "modules/timeline/repository/PythonGcRepo.h"

#include <string>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

const DeviceTableMessages& Messages()
{
    // The prepare and execute texts stand in the same order: lane query, query by ids, detail. A
    // text put in another place would be logged for the wrong step.
    static const DeviceTableMessages messages{
        "gcRecord query all slice track info is not exist, track is: ",
        "gcRecord open database is failed",
        {"Failed to prepare gcRecord query all slice", "Failed to prepare gcRecord query slice by ids",
         "Failed to prepare gcRecord query slice detail"},
        {"Failed to execute query gcRecord query all slice", "gcRecord query slice by ids is failed! ",
         "Failed to execute gcRecord query slice detail"},
    };
    return messages;
}

std::string SimpleSliceSql(const std::string& table)
{
    // No depth is selected, in keeping with the single level of this lane. The id settles the
    // order of records with equal starts.
    return "SELECT ROWID as id, startNs, endNs from " + table +
           " where globalTid = ?  AND startNs <= ? AND endNs >= ? order by startNs , id";
}

// The ids are server-formatted numbers; "id" is the ROWID alias, GC_RECORD has no such column.
std::string CompeteSliceSql(const std::string& table, const std::vector<uint64_t>& ids)
{
    return "select 'Python GC' as name, gc.ROWID as id, startNs, endNs  from " + table +
           "  gc      where 1 = 1 and id in (" + JoinIds(ids) + ");";
}

std::string DetailSql(const std::string& table)
{
    // The slice id is bound as text; SQLite converts numeric text when it compares it with the
    // integer ROWID, so "12" finds row 12.
    return "SELECT ROWID AS id, startNs, endNs FROM " + table + " WHERE ROWID = ?";
}

}  // namespace

PythonGcRepo::PythonGcRepo(std::unique_ptr<PythonGCTable> table) : gcTable(std::move(table)) {}

PythonGcRepo::~PythonGcRepo() = default;

void PythonGcRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        ServerLog::Warn(Messages().trackMissing, query.trackId);
        return;
    }
    AppendSimpleSlices(
        Messages(), BorrowQueryDatabase(query), SimpleSliceSql(gcTable->GetTableName()),
        [&](SqliteStatement& statement) {
            // The binding order follows the placeholders: thread, window end, window start. For a
            // window of 100 to 200, a record of 120 to 150 passes, since 120 <= 200 and 150 >=
            // 100. With the two bounds swapped, only records spanning the whole window would
            // remain, and this one would be lost.
            statement.BindText(statement.TakeNextParamIndex(), track.pid);
            statement.BindUint64(statement.TakeNextParamIndex(), AbsoluteEnd(query));
            statement.BindUint64(statement.TakeNextParamIndex(), AbsoluteStart(query));
        },
        false, out);
}

void PythonGcRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                     std::vector<CompeteSlice>& out)
{
    // An empty id list ends here, before a database is borrowed or SQL is built.
    if (sliceIds.empty()) {
        return;
    }
    // The name is the constant "Python GC": the strings cache holds numeric ids only and
    // would hand it back unchanged.
    AppendCompeteSlices(Messages(), BorrowQueryDatabase(query), CompeteSliceSql(gcTable->GetTableName(), sliceIds),
                        false, out);
}

bool PythonGcRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    // The database is chosen as the lists choose it, so a rank with several files shows the
    // detail of the file the slice came from.
    const DeviceTableRows result = ExecuteDeviceTableQuery(
        Messages(), DeviceTableStep::Detail, BorrowQueryDatabase(query), DetailSql(gcTable->GetTableName()),
        [&](SqliteStatement& statement) { statement.BindText(statement.TakeNextParamIndex(), query.sliceId); });
    if (!result) {
        return false;
    }
    // A statement that ran but found no row is a failure of its own, logged with the slice id; out
    // is not written in that case.
    if (!result.rows->Next()) {
        ServerLog::Warn("Failed to query pythonGC slice detail by id. id is: %", query.sliceId);
        return false;
    }
    out.id = result.rows->GetUint64("id");
    out.startTime = result.rows->GetUint64("startNs");
    out.endTime = result.rows->GetUint64("endNs");
    out.name = "PythonGC";
    return true;
}

}  // namespace Vorn::Module::Timeline
