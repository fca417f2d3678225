/*
 * Reads overlap analysis slices, one track per device and type. Window queries give ids and times,
 * and id queries add a name composed in SQL. The detail query is the id query run with a single
 * id, so both build records in the same way.
 */
#include "modules/timeline/repository/OverlapAnsRepo.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
namespace TableName = FullDb::TableName;

namespace {

const DeviceTableMessages& Messages()
{
    static const DeviceTableMessages messages{
        "overlap query all slice track info is not exist, track is: ",
        "overlap open database is failed",
        {"Failed to prepare overlap query all slice", "Failed to prepare overlap query slice by ids", ""},
        {"Failed to execute query overlap query all slice", "Failed to execute query overlap query slice by ids", ""},
        LogLevel::WARN,
    };
    return messages;
}

const std::string& SimpleSliceSql()
{
    // Device and type pick the track, the remaining two placeholders keep slices that overlap the
    // window, and id orders slices with equal starts.
    static const std::string sql = std::string("SELECT ROWID as id, startNs, endNs from ") +
                                   TableName::OVERLAP_ANALYSIS +
                                   " where deviceId = ? and type = ? AND startNs <= ? AND endNs >= ? order by startNs , id";
    return sql;
}

// The ids are server-formatted numbers, written into the text.
std::string CompeteSliceSql(const std::vector<uint64_t>& ids)
{
    // The name is composed from the type: type 2 gives "OVERLAP_ANALYSIS2".
    return std::string("select 'OVERLAP_ANALYSIS'||type as name, ROWID as id, startNs, endNs from ") +
           TableName::OVERLAP_ANALYSIS + " where 1 = 1 and id in (" + JoinIds(ids) + ");";
}

// The leading number of a slice id text ("12abc" -> 12); the largest value, which names no
// row, when there is none or it does not fit.
uint64_t SliceIdNumber(const std::string& text)
{
    // strtoull sets errno on overflow but does not reset it on success, so an older ERANGE would
    // be taken for this call's.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        // SQLite rowids are signed 64-bit, so this value lies above any of them.
        return std::numeric_limits<uint64_t>::max();
    }
    return value;
}

}  // namespace

OverlapAnsRepo::OverlapAnsRepo() = default;

OverlapAnsRepo::~OverlapAnsRepo() = default;

void OverlapAnsRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    // tid carries the type here, after deviceId, matching the placeholder order.
    AppendTrackWindowSlices(
        Messages(), query, SimpleSliceSql(),
        [](const TrackInfo& track) { return std::vector<std::string>{track.deviceId, track.tid}; }, false, out);
}

void OverlapAnsRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                       std::vector<CompeteSlice>& out)
{
    if (sliceIds.empty()) {
        return;
    }
    AppendCachedNameSlices(Messages(), BorrowQueryDatabase(query), CompeteSliceSql(sliceIds), false, out);
}

bool OverlapAnsRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    std::vector<CompeteSlice> slices;
    QueryCompeteSlice(query, {SliceIdNumber(query.sliceId)}, slices);
    if (slices.empty()) {
        ServerLog::Warn("Failed to query overlap slice detail by id. id is: %", query.sliceId);
        return false;
    }
    // Replaces the whole record, including fields the caller had set; when nothing is found, out
    // stays as it was.
    out = std::move(slices.front());
    return true;
}

}  // namespace Vorn::Module::Timeline
