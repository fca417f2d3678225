// Slices of an imported trace found by their name: every slice of a name on the python
// call-stack lanes or on the plain lanes, and the paged "same operators" view of one name on
// chosen threads in a window.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Looks up slices of the trace database by exact name and returns them as full lists, as a yes or
// no answer, or as one sorted page with a count. The two list methods share one helper and differ
// in the meta type they answer to, the lane condition and the log texts. The paged method builds
// an absolute time window and a track list, runs the page query, filters and pages the rows in
// memory, then counts with a second query. Values are bound in placeholder order, so SQL text and
// binder chain must change together.
constexpr const char* PYTHON_STACK_META_TYPE = "PYTORCH_API_PYTHON_STACK";
constexpr const char* TEXT_META_TYPE = "TEXT";
// These names match the result columns of the page query in QueryAllSameOperatorsDuration; a
// column renamed there must be renamed here too.
constexpr std::array<std::string_view, 5> SAME_OPERATOR_ORDER_COLUMNS = {"timestamp", "duration", "id", "depth",
                                                                         "track_id"};

// What differs between the two kinds of lane in AppendSlicesByName. The texts are plain pointers
// the struct does not own, so they must outlive it; both callers pass string literals.
struct ByNameQuery {
    bool pythonFunction = false;
    const char* prepareFailure = "";
    const char* resultFailure = "";
};

// " ORDER BY "<column>" ASC|DESC" for a result column of the page; empty for any other.
std::string SameOperatorOrderClause(const Protocol::UnitThreadsOperatorsParams& params)
{
    // A column name cannot be bound as a parameter, so it is pasted into the SQL, but only after
    // an exact match with the list. "duration DESC" fails the match and gives the empty clause,
    // which the caller treats as an error.
    const std::string_view column = params.orderBy;
    if (std::find(SAME_OPERATOR_ORDER_COLUMNS.begin(), SAME_OPERATOR_ORDER_COLUMNS.end(), column) ==
        SAME_OPERATOR_ORDER_COLUMNS.end()) {
        return {};
    }
    return " ORDER BY \"" + params.orderBy + "\"" + (params.order == "descend" ? " DESC" : " ASC");
}

// Tracks 7 and 9 give "7, 9". No tracks give the empty text; SQLite accepts the resulting empty IN
// list and matches no row.
std::string JoinTrackIds(const std::vector<uint64_t>& trackIds)
{
    std::string list;
    for (uint64_t trackId : trackIds) {
        list += (list.empty() ? "" : ", ") + std::to_string(trackId);
    }
    return list;
}

// (current - 1) * pageSize in unsigned arithmetic; 0 when the product does not fit.
uint64_t RowsToSkip(int64_t current, int64_t pageSize)
{
    // Page 3 of size 10 skips 20 rows. Page 0 wraps to the largest 64-bit value, which for a page
    // size above 1 trips the overflow check and skips nothing, like page 1.
    const uint64_t pages = static_cast<uint64_t>(current) - 1;
    const auto size = static_cast<uint64_t>(pageSize);
    if (size != 0 && pages > std::numeric_limits<uint64_t>::max() / size) {
        return 0;
    }
    return pages * size;
}

// A depth bound of the request: a leading decimal number, 0 when there is none, it is
// negative or it does not fit 32 bits.
int32_t DepthBound(const std::string& text)
{
    return std::max(TextTraceDatabase::StringToIntOrZero(text), 0);
}

// Every slice named `name` on one kind of lane, appended with the meta type asked for.
bool AppendSlicesByName(Database& database, const ByNameQuery& query, const std::string& name,
                        const std::string& metaType, std::vector<Protocol::NamedSliceItem>& slices)
{
    // The inner join supplies the pid and drops slices whose track has no thread row.
    auto statement = database.CreatePreparedStatement(
        "SELECT slice.id, thread.pid, slice.timestamp, slice.duration FROM slice slice JOIN thread thread ON "
        "slice.track_id = thread.track_id WHERE slice.name = ?" +
        BuildPythonFunctionCondition(query.pythonFunction, "slice"));
    if (!statement) {
        ServerLog::Error(query.prepareFailure);
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(name).Execute();
    if (!rows) {
        ServerLog::Error(query.resultFailure, database.GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        Protocol::NamedSliceItem slice;
        slice.id = static_cast<int64_t>(rows->GetUint64("id"));
        slice.startTime = rows->GetUint64("timestamp");
        slice.duration = rows->GetUint64("duration");
        slice.name = name;
        slice.pid = rows->GetStringByName("pid");
        slice.metaType = metaType;
        slices.push_back(std::move(slice));
    }
    return true;
}

}  // namespace

// Another meta type is not an error: the list stays as it is and the result is true. A caller can
// pass one meta type to this method and to QueryTextSlicesByName, and at most one of them adds
// slices.
bool TextTraceDatabase::QueryHostSlicesByName(const std::string& name, const std::string& metaType,
                                              std::vector<Protocol::NamedSliceItem>& slices)
{
    if (metaType != PYTHON_STACK_META_TYPE) {
        return true;
    }
    const ByNameQuery query{true, "Query text python stack slices by name failed to prepare sql.",
                            "Query text python stack slices by name failed to get result set."};
    return AppendSlicesByName(*this, query, name, metaType, slices);
}

bool TextTraceDatabase::QueryTextSlicesByName(const std::string& name, const std::string& metaType,
                                              std::vector<Protocol::NamedSliceItem>& slices)
{
    if (metaType != TEXT_META_TYPE) {
        return true;
    }
    const ByNameQuery query{false, "Query text slices by name failed to prepare sql.",
                            "Query text slices by name failed to get result set."};
    return AppendSlicesByName(*this, query, name, metaType, slices);
}

// Gives true or false for a completed check and no value when the query fails, so callers must
// test the optional before its content.
std::optional<bool> TextTraceDatabase::HasNamedSliceOnLabelledProcesses(
    const std::vector<std::string>& names, const std::string& label,
    const std::vector<std::string>& excludedProcessNames)
{
    if (names.empty()) {
        return false;
    }
    // A whole-table scan that stops at the first match: walking the track index instead
    // looks every slice of the matching tracks up in the table when none matches.
    std::string sql = "SELECT EXISTS (SELECT 1 FROM " + sliceTable + " NOT INDEXED WHERE name IN (" +
                      StringUtil::MakePlaceholders(names.size()) + ") AND track_id IN (SELECT track_id FROM " + threadTable +
                      " WHERE pid IN (SELECT pid FROM " + processTable + " WHERE label = ?";
    // The exclusion must be added while the innermost query, the one on processes, is still open;
    // the brackets appended afterwards close all three. With a list present, a process whose
    // process_name is NULL does not pass NOT IN and so is left out as well.
    if (!excludedProcessNames.empty()) {
        sql += " AND process_name NOT IN (" + StringUtil::MakePlaceholders(excludedProcessNames.size()) + ")";
    }
    sql += "))) AS found";
    auto statement = TextQuery::Prepare(*this, sql, "Query named slices on labelled processes failed to prepare sql.");
    if (!statement) {
        return std::nullopt;
    }
    // Bind order is names, label, excluded names. Two names and one excluded process make four
    // values, with the label third.
    TextQuery::OrderedBinder binder(*statement);
    for (const std::string& name : names) {
        binder.Text(name);
    }
    binder.Text(label);
    for (const std::string& processName : excludedProcessNames) {
        binder.Text(processName);
    }
    auto rows = binder.Execute();
    // SELECT EXISTS yields one row even when nothing matches, so a missing row means failure, not
    // false.
    if (!rows || !rows->Next()) {
        ServerLog::Error("Query named slices on labelled processes failed: ", GetErrorMessage());
        return std::nullopt;
    }
    return rows->GetInt64("found") != 0;
}

bool TextTraceDatabase::QueryAllSameOperatorsDuration(const Protocol::UnitThreadsOperatorsParams& params,
                                                      Protocol::UnitThreadsOperatorsResponse& out,
                                                      uint64_t minTimestamp, const std::vector<uint64_t>& trackIds)
{
    // Request times are offsets from minTimestamp, while the table holds absolute times. With
    // minTimestamp 1000 and offsets 50 and 80 the window is 1050 to 1080; a slice at 1040 lasting
    // 15 ends at 1055 and is selected.
    const uint64_t start = SaturatingAdd(minTimestamp, TextQuery::RequestTime(params.startTime));
    const uint64_t end = SaturatingAdd(minTimestamp, TextQuery::RequestTime(params.endTime));
    const std::string order = SameOperatorOrderClause(params);
    if (order.empty()) {
        ServerLog::Error("Query thread same operators details. Failed to prepare sql.",
                         "The order column is not a column of the result: " + params.orderBy);
        return false;
    }
    const std::string trackList = JoinTrackIds(trackIds);
    // There is no LIMIT because the reader drops further rows by time and depth, and a limit in
    // SQL would count those towards the page. A NULL depth reads and sorts as 0.
    auto statement = CreatePreparedStatement(
        "SELECT timestamp, duration, id, coalesce(depth, 0) as depth, track_id FROM " + sliceTable +
        " WHERE name = ? AND track_id in (" + trackList + ") AND timestamp <= ? AND timestamp  + duration >= ? " +
        BuildPythonFunctionCondition(params.isPythonStack, "") + order);
    if (!statement) {
        ServerLog::Error("Query thread same operators details. Failed to prepare sql.", GetErrorMessage());
        return false;
    }
    // The end is bound before the start because the SQL tests the slice's begin against the window
    // end first. Swapped, only slices covering the whole window would match.
    auto rows = TextQuery::OrderedBinder(*statement).Text(params.name).Uint64(end).Uint64(start).Execute();
    if (!rows) {
        ServerLog::Error("Query thread same operators details. Failed to get result set.", GetErrorMessage());
        return false;
    }
    ReadSameOperatorsPage(*rows, minTimestamp, params, out);
    out.currentPage = static_cast<uint64_t>(params.current);
    out.pageSize = static_cast<uint64_t>(params.pageSize);
    out.count = QuerySameOperatorsCount(params.name, trackList, start, end, params.isPythonStack);
    return true;
}

// Numbers the rows that pass the filters and appends those above skip and up to last. Page 2 of
// size 10 appends rows 11 to 20 and stops at the 21st; a page size of 0 appends nothing.
void TextTraceDatabase::ReadSameOperatorsPage(SqliteResultSet& rows, uint64_t minTimestamp,
                                              const Protocol::UnitThreadsOperatorsParams& params,
                                              Protocol::UnitThreadsOperatorsResponse& out)
{
    const uint64_t skip = RowsToSkip(params.current, params.pageSize);
    const uint64_t last = SaturatingAdd(skip, static_cast<uint64_t>(params.pageSize));
    // The filter needs both bounds; with either one empty every depth passes. The ends are
    // inclusive, so "2" and "4" keep depths 2, 3 and 4.
    const bool depthRange = !params.startDepth.empty() && !params.endDepth.empty();
    const int32_t lowerDepth = depthRange ? DepthBound(params.startDepth) : 0;
    const int32_t upperDepth = depthRange ? DepthBound(params.endDepth) : 0;
    TrackInfoManager& tracks = TrackInfoManager::Instance();
    uint64_t kept = 0;
    while (rows.Next()) {
        const uint64_t timestamp = rows.GetUint64("timestamp");
        // A slice that began before minTimestamp can still reach into the window. It is dropped
        // before being counted, since the unsigned subtraction below would wrap to a huge time.
        if (timestamp < minTimestamp) {
            continue;
        }
        // Capping before the cast keeps a large value from turning negative: 3000000000 becomes
        // 2147483647.
        const auto depth = static_cast<int32_t>(std::min<uint64_t>(rows.GetUint64("depth"), std::numeric_limits<int32_t>::max()));
        if (depthRange && (depth < lowerDepth || depth > upperDepth)) {
            continue;
        }
        ++kept;
        if (kept <= skip) {
            continue;
        }
        if (kept > last) {
            break;
        }
        Protocol::SameOperatorItem item;
        item.timestamp = timestamp - minTimestamp;
        item.duration = rows.GetUint64("duration");
        item.id = rows.GetStringByName("id");
        item.depth = static_cast<uint64_t>(depth);
        TrackInfo track;
        // When the track is not found, pid and tid keep their initial values and the row still
        // takes its place on the page.
        if (tracks.QueryTrackInfo(rows.GetUint64("track_id"), track, params.rankId)) {
            item.pid = track.pid;
            item.tid = MakePythonStackThreadId(track.tid, params.isPythonStack);
        }
        out.sameOperatorsDetails.push_back(std::move(item));
    }
}

// Repeats the name, track, window and lane conditions of the page query, so a change to them there
// belongs here too. A failed query is logged and gives 0, the same as no match.
uint64_t TextTraceDatabase::QuerySameOperatorsCount(const std::string& name, const std::string& trackList,
                                                    uint64_t start, uint64_t end, bool pythonFunction)
{
    auto statement = CreatePreparedStatement("SELECT count(*) FROM " + sliceTable + " WHERE name = ? AND  track_id in (" +
                                             trackList + ") AND timestamp <= ? AND timestamp + duration >= ?" +
                                             BuildPythonFunctionCondition(pythonFunction, "") + ";");
    if (!statement) {
        ServerLog::Error("Fail to prepare sql for same operators count.", GetErrorMessage());
        return 0;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(name).Uint64(end).Uint64(start).Execute();
    if (!rows) {
        ServerLog::Error("same operators count. Failed to get result set.", GetErrorMessage());
        return 0;
    }
    return rows->Next() ? rows->GetUint64("count(*)") : 0;
}

}  // namespace Vorn::Module::Timeline
