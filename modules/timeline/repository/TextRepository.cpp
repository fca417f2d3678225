/*
 * Answers slice, thread and flag queries over an imported trace by building chained table selects,
 * running them on one rank's database and turning the rows into the engine's records. Most track
 * operations first resolve the track, and the file id in the record found picks the database; the
 * lookups by slice id, thread and flag id use the query's own file id directly. Slice lists are
 * appended to, so entries the caller already holds stay. The row converters move strings out of a
 * row, which makes each row good for one conversion. The detail lookup depends on its order: the
 * kernel shapes are matched by the start and name that the slice row supplies.
 */
#include "modules/timeline/repository/TextRepository.h"

#include <string_view>
#include <utility>

#include "database/TableQuery.h"
#include "framework/ServerLog.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* PYTHON_FUNCTION_CAT = "python_function";
constexpr std::string_view COMMUNICATION_THREAD_HEAD = "Group ";
constexpr std::string_view COMMUNICATION_THREAD_TAIL = " Communication";

// "Group <something> Communication" with something in between: the bare head and tail
// ("Group  Communication") name no group.
bool IsCommunicationThreadName(std::string_view name)
{
    // The length test also stops head and tail from sharing a space: "Group Communication" (19
    // characters) passes both the prefix and the suffix test, but is not longer than 6 + 14 = 20.
    // "Group 3 Communication" has 21 and passes.
    return name.size() > COMMUNICATION_THREAD_HEAD.size() + COMMUNICATION_THREAD_TAIL.size() &&
           name.starts_with(COMMUNICATION_THREAD_HEAD) && name.ends_with(COMMUNICATION_THREAD_TAIL);
}

SimpleSlice ToSimpleSlice(SlicePO& row)
{
    // The group id lands in the name field and is moved, so the row's own copy must not be read
    // afterwards.
    return SimpleSlice{row.id, row.timestamp, row.end_time, row.depth, std::move(row.group_id)};
}

}  // namespace

// FillKernelDetail reads entries 0 and 1 by index, so the list must keep at least two; a third
// would filter nothing until a condition is added there.
TextRepository::TextRepository() : communicationCoreTypes{"TRELL", "COMMUNICATION"} {}

TextRepository::~TextRepository() = default;

// Duration is taken from its column, not computed as end minus start, so a query that needs it
// must select it.
CompeteSlice TextRepository::ToCompeteSlice(SlicePO& row)
{
    CompeteSlice slice;
    slice.id = row.id;
    slice.startTime = row.timestamp;
    slice.duration = row.duration;
    slice.endTime = row.end_time;
    slice.depth = row.depth;
    slice.name = std::move(row.name);
    slice.trackId = row.track_id;
    slice.cname = std::move(row.cname);
    slice.flagId = std::move(row.flag_id);
    slice.args = std::move(row.args);
    return slice;
}

// The timestamp is passed on as stored; QueryFlowPoint subtracts the time offset itself after this
// conversion.
FlowPoint TextRepository::ToFlowPoint(FlowPO& row)
{
    FlowPoint point;
    point.id = row.id;
    point.flowId = std::move(row.flow_id);
    point.name = std::move(row.name);
    point.cat = std::move(row.cat);
    point.trackId = row.track_id;
    point.timestamp = row.timestamp;
    point.type = std::move(row.type);
    return point;
}

bool TextRepository::FindTrack(uint64_t trackId, const std::string& fileId, TrackInfo& track)
{
    return TrackInfoManager::Instance().QueryTrackInfo(trackId, track, fileId);
}

void TextRepository::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.rankId.Text(), track)) {
        return;
    }
    std::vector<SlicePO> rows;
    // A plain "not equal" would also drop slices whose category is NULL, since SQL never finds
    // such a comparison true. Ordering by id after timestamp gives slices with the same start a
    // repeatable order.
    sliceTable.Select("id", "timestamp", "end_time", "group_id", "depth")
        .Equal("track_id", query.trackId)
        .IsNullOrNotEqual("cat", std::string(PYTHON_FUNCTION_CAT))
        .OrderBy("timestamp", 0)
        .OrderBy("id", 0)
        .FindInto(track.fileId, rows);
    for (SlicePO& row : rows) {
        out.push_back(ToSimpleSlice(row));
    }
}

void TextRepository::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                       std::vector<CompeteSlice>& out)
{
    // Returning here keeps an empty id list from ever reaching the IN condition.
    if (sliceIds.empty()) {
        return;
    }
    TrackInfo track;
    if (!FindTrack(query.trackId, query.rankId.Text(), track)) {
        return;
    }
    std::vector<SlicePO> rows;
    // No order is requested, so results need not follow sliceIds; match them by id. Duration and
    // track id are not selected and stay at their defaults.
    sliceTable.Select("id", "timestamp", "end_time", "name", "cname", "depth")
        .In("id", sliceIds)
        .FindInto(track.fileId, rows);
    for (SlicePO& row : rows) {
        out.push_back(ToCompeteSlice(row));
    }
}

bool TextRepository::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    if (!QuerySliceById(query, out)) {
        return false;
    }
    // Must follow QuerySliceById, which fills the start time and name used as the kernel's key.
    // Finding no kernel is not a failure: the shapes stay as they were and the detail still
    // succeeds.
    FillKernelDetail(query.rankId, out);
    out.isCommunication = IsCommunicationTrack(query.rankId.Text(), query.trackId);
    return true;
}

bool TextRepository::QuerySliceById(const SliceQuery& query, CompeteSlice& out)
{
    // Bound as text: the integer column makes SQLite compare it as a number.
    std::vector<SlicePO> rows;
    sliceTable.Select("id", "timestamp", "end_time", "name", "args", "depth")
        .Equal("id", query.sliceId)
        .FindInto(query.rankId.Text(), rows);
    if (rows.empty()) {
        ServerLog::Warn("Failed to query text slice by id in text scene!");
        return false;
    }
    SlicePO& row = rows.front();
    // Fields are assigned one by one into the caller's record, so those not listed here, such as
    // duration and trackId, keep whatever the caller had in them.
    out.id = row.id;
    out.startTime = row.timestamp;
    out.endTime = row.end_time;
    out.depth = row.depth;
    out.name = std::move(row.name);
    out.args = std::move(row.args);
    return true;
}

void TextRepository::FillKernelDetail(const RankId& rank, CompeteSlice& detail)
{
    // The table comes only with a rank's kernel files; a trace alone has none.
    const auto database = GetTraceDatabase(rank);
    if (!database || !database->CheckTableExist(kernelDetailTable.GetTableName())) {
        return;
    }
    // A communication kernel shares its start and name with the operator slice but carries
    // no shapes of its own.
    std::vector<KernelDetailPO> rows;
    // Start time and name together identify the kernel. A row whose accelerator_core is NULL fails
    // both inequality tests and is left out as well.
    kernelDetailTable
        .Select("output_formats", "input_shapes", "input_data_types", "input_formats", "output_shapes",
                "output_data_types")
        .Equal("start_time", detail.startTime)
        .Equal("name", detail.name)
        .NotEqual("accelerator_core", communicationCoreTypes[0])
        .NotEqual("accelerator_core", communicationCoreTypes[1])
        .FindInto(rank.Text(), rows);
    if (rows.empty()) {
        return;
    }
    // Only the first match is used; with no order requested, the database decides which that is if
    // several kernels qualify.
    KernelDetailPO& kernel = rows.front();
    detail.inputShapes = std::move(kernel.input_shapes);
    detail.inputDataTypes = std::move(kernel.input_data_types);
    detail.inputFormats = std::move(kernel.input_formats);
    detail.outputShapes = std::move(kernel.output_shapes);
    detail.outputDataTypes = std::move(kernel.output_data_types);
    detail.outputFormats = std::move(kernel.output_formats);
}

bool TextRepository::IsCommunicationTrack(const std::string& fileId, uint64_t trackId)
{
    std::vector<ThreadPO> rows;
    threadTable.Select("thread_name").Equal("track_id", trackId).FindInto(fileId, rows);
    // Exactly one thread row is required: a track with no row, or with several, is reported as not
    // being a communication track.
    return rows.size() == 1 && IsCommunicationThreadName(rows.front().thread_name);
}

void TextRepository::QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.rankId.Text(), track)) {
        return;
    }
    std::vector<SlicePO> rows;
    sliceTable.Select("id")
        .Equal("track_id", query.trackId)
        .Equal("cat", query.cat)
        .OrderBy("id", 0)
        .FindInto(track.fileId, rows);
    for (const SlicePO& row : rows) {
        out.push_back(row.id);
    }
}

bool TextRepository::QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.rankId.Text(), track)) {
        return false;
    }
    std::vector<SlicePO> rows;
    // Both bounds are inclusive and compared in absolute time. For an absolute window of 100 to
    // 200, a slice ending at 100 and one starting at 200 are both returned.
    sliceTable.Select("id", "timestamp", "end_time", "group_id", "depth")
        .Equal("track_id", query.trackId)
        .Equal("cat", query.cat)
        .LessEqual("timestamp", AbsoluteEnd(query))
        .GreaterEqual("end_time", AbsoluteStart(query))
        .OrderBy("timestamp", 0)
        .OrderBy("id", 0)
        .FindInto(track.fileId, rows);
    for (SlicePO& row : rows) {
        out.push_back(ToSimpleSlice(row));
    }
    // True means the track was found, even when no slice matched.
    return true;
}

uint64_t TextRepository::QueryPythonFunction(const SliceQuery& query)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.rankId.Text(), track)) {
        // An unknown track gives the same 0 as a track without slices of the category.
        return 0;
    }
    return sliceTable.Equal("track_id", query.trackId).Equal("cat", query.cat).Count(track.fileId);
}

void TextRepository::QueryCompeteSliceByRange(const SliceQuery& query, std::vector<CompeteSlice>& out)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.rankId.Text(), track)) {
        return;
    }
    // The lower bound is strict: a slice that ends exactly at the window start stays out.
    std::vector<SlicePO> rows;
    // For an absolute window of 100 to 200, a slice of 50 to 100 is left out while one of 200 to
    // 250 is kept. Rows come in no requested order, and no category is excluded.
    sliceTable.Select("id", "timestamp", "duration", "end_time", "name", "depth")
        .Equal("track_id", query.trackId)
        .LessEqual("timestamp", AbsoluteEnd(query))
        .Greater("end_time", AbsoluteStart(query))
        .FindInto(track.fileId, rows);
    for (SlicePO& row : rows) {
        out.push_back(ToCompeteSlice(row));
    }
}

void TextRepository::QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out)
{
    std::vector<ThreadPO> rows;
    threadTable.Select("track_id", "pid", "tid").FindInto(query.fileId, rows);
    for (ThreadPO& row : rows) {
        // Assigning through the map's index means a later row with the same track id replaces the
        // earlier one.
        out[row.track_id] = {std::move(row.pid), std::move(row.tid)};
    }
}

void TextRepository::QuerySliceFlag(const SliceQuery& query, std::vector<CompeteSlice>& out)
{
    // "!= ''" also leaves out NULL flag ids.
    std::vector<SlicePO> rows;
    // Times and names are not selected, so these records carry meaningful values only in id,
    // flagId and depth.
    sliceTable.Select("id", "flag_id", "depth")
        .NotEqual("flag_id", std::string())
        .Equal("track_id", query.trackId)
        .FindInto(query.rankId.Text(), rows);
    for (SlicePO& row : rows) {
        out.push_back(ToCompeteSlice(row));
    }
}

}  // namespace Vorn::Module::Timeline
