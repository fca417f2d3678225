// The slice statistics of a selection of lanes ("unit/threads") and the busy strip of a
// collapsed lane ("unit/threadTracesSummary").

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/NumberUtil.h"
#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/TraceSqlByName.h"
#include "modules/timeline/sql/TraceSqlLaneSlices.h"
#include "modules/timeline/sql/TraceSqlSummary.h"

namespace Vorn::Module::FullDb {

using Protocol::NamedSliceItem;
using Server::ServerLog;
namespace TraceSql = Timeline::TraceSql;

namespace {

// Python stack lanes get this prefix plus the process id as their thread id, in place of the
// lane's own.
constexpr const char* PYTHON_STACK_TID_PREFIX = "python_stack:";

// A depth bound of the request: 0 for an empty text, a text that is no number, or a negative.
uint32_t DepthBound(const std::string& text)
{
    const int32_t depth = StringUtil::StringToInt<int32_t>(text);
    return depth < 0 ? 0 : static_cast<uint32_t>(depth);
}

// Keeps, in place, the slices that touch the window and, when a depth text is given, lie
// between the bounds (an empty end depth is the bound 0).
void FilterSlices(std::vector<NamedSliceItem>& slices, const Protocol::UnitThreadsParams& params,
                  uint64_t windowStart, uint64_t windowEnd)
{
    // One given bound is enough to switch the depth filter on. With an empty start and an end of
    // "3", depths 0 to 3 are kept.
    const bool byDepth = !params.startDepth.empty() || !params.endDepth.empty();
    const uint32_t startDepth = DepthBound(params.startDepth);
    const uint32_t endDepth = DepthBound(params.endDepth);
    std::erase_if(slices, [&](const NamedSliceItem& slice) {
        // Both ends are inclusive: for a window of 100 to 200, a slice from 50 to 100 is kept and
        // one starting at 201 is dropped.
        const bool inWindow = slice.startTime <= windowEnd && slice.endTime >= windowStart;
        const bool inDepth = !byDepth || (startDepth <= slice.depth && slice.depth <= endDepth);
        return !(inWindow && inDepth);
    });
}

}  // namespace

// Collects the slices of each selected lane, filters them together and sums them up by name. A
// selection with no lanes or no slices is a success with the empty flag set.
bool DbTraceDataBase::QueryThreads(const Protocol::UnitThreadsParams& params, Protocol::UnitThreadsResponse& out,
                                   uint64_t timeOffset, const std::vector<uint64_t>& /* trackIds */)
{
    // Request times are relative, so the offset is added to compare them with the times stored in
    // the database.
    const uint64_t windowStart = TraceSql::RequestTime(params.startTime) + timeOffset;
    const uint64_t windowEnd = TraceSql::RequestTime(params.endTime) + timeOffset;
    if (params.metadataList.empty()) {
        out.emptyFlag = true;
        return true;
    }
    // Shared by all lanes of the request: self times of the same name add up across lanes, and a
    // name resolved for one lane is reused for the next.
    Timeline::TraceQueryUtil::DurationMap selfTimes;
    NameLookup names;
    std::vector<NamedSliceItem> slices;
    for (const Protocol::UnitThreadsMetadata& lane : params.metadataList) {
        // A lane that fails returns no slices, so the request goes on with the remaining lanes.
        std::vector<NamedSliceItem> laneSlices =
            QueryThreadLaneSlices(lane, windowStart, windowEnd, params, selfTimes, names);
        // The first lane with slices hands over its whole vector, which avoids moving the items
        // one by one.
        if (slices.empty()) {
            slices = std::move(laneSlices);
        } else {
            slices.insert(slices.end(), std::make_move_iterator(laneSlices.begin()),
                          std::make_move_iterator(laneSlices.end()));
        }
    }
    // Tested before filtering, so the flag is not set when slices were read but the filter removes
    // them all.
    if (slices.empty()) {
        out.emptyFlag = true;
        return true;
    }
    // Self times were already gathered in the lane query, from rows of all depths it returned; the
    // depth filter affects only the slices.
    FilterSlices(slices, params, windowStart, windowEnd);
    TraceSql::SummarizeSlicesByName(slices, selfTimes, out.data);
    return true;
}

// Reads one lane, replaces string ids by names, adds to the shared self times and returns the rows
// as slices carrying the lane's identity. Failures are logged and give an empty list.
std::vector<NamedSliceItem> DbTraceDataBase::QueryThreadLaneSlices(const Protocol::UnitThreadsMetadata& lane,
                                                                   uint64_t windowStart, uint64_t windowEnd,
                                                                   const Protocol::UnitThreadsParams& params,
                                                                   std::map<std::string, uint64_t>& selfTimes,
                                                                   NameLookup& names)
{
    auto statement = CreateStatement();
    if (!statement) {
        ServerLog::Error("Query_threads. Failed to prepare sql.", GetErrorMessage());
        return {};
    }
    const std::string deviceId = ResolveDeviceId(params.rankId);
    const std::string path = GetDbPath();
    // Without names for this file at all, slices are named by their id text.
    const bool haveNames = StringsCache::Instance().IsLoaded(path);
    std::vector<TraceSql::LaneSliceRow> rows;
    try {
        auto result = TraceSql::QueryLaneSimpleSlices(statement.get(), lane, windowStart, windowEnd, deviceId);
        rows = TraceSql::ReadLaneSlices(*result);
        for (TraceSql::LaneSliceRow& row : rows) {
            // At this point row.name still holds the id text. The map remembers the result per id,
            // so a repeated id does not take the lock of the shared cache again.
            auto found = names.find(row.name);
            if (found == names.end()) {
                // When the file has names but lacks this id, the name becomes empty rather than
                // the id text.
                std::string name = haveNames ? StringsCache::Instance().Find(path, row.name).value_or("") : row.name;
                found = names.emplace(row.name, std::move(name)).first;
            }
            row.name = found->second;
        }
        if (!rows.empty()) {
            // Has to run after the ids are replaced, so that different ids with the same name
            // share one total, and before the names are moved out of the rows below.
            TraceSql::AccumulateSelfTimeByName(rows, selfTimes, windowStart, windowEnd);
        }
    } catch (const DatabaseException& error) {
        ServerLog::Error("Query threads failed, ", error.what());
        return {};
    }
    const std::string tid = lane.isPythonStack ? PYTHON_STACK_TID_PREFIX + lane.pid : lane.tid;
    const std::string metaType =
        lane.isPythonStack
            ? Protocol::GetMetaTypeName(static_cast<int>(Protocol::MetaType::PytorchApiPythonStack)).value_or("")
            : lane.metaType;
    std::vector<NamedSliceItem> slices;
    slices.reserve(rows.size());
    for (TraceSql::LaneSliceRow& row : rows) {
        NamedSliceItem slice;
        slice.startTime = row.startTime;
        slice.duration = row.duration;
        slice.endTime = row.endTime;
        slice.depth = row.depth;
        slice.name = std::move(row.name);
        slice.tid = tid;
        slice.pid = lane.pid;
        slice.metaType = metaType;
        slices.push_back(std::move(slice));
    }
    return slices;
}

bool DbTraceDataBase::QueryThreadTracesSummary(const Protocol::UnitThreadTracesSummaryParams& params,
                                               std::vector<Protocol::TraceSummaryItem>& spans, uint64_t timeOffset)
{
    // Metric lanes have no busy strip: either the process id or the type is enough to return
    // success with no spans added, before any statement is created.
    if (params.processId == "__cpu_metrics__" || params.metaType == "CPU_METRICS" ||
        params.processId == "__npu_metrics__" || params.metaType == "NPU_METRICS") {
        return true;
    }
    auto statement = CreateStatement();
    if (!statement) {
        ServerLog::Error("Failed to prepare sql to query thread traces summary. ", GetErrorMessage());
        return false;
    }
    const std::string deviceId = ResolveDeviceId(params.cardId);
    std::unique_ptr<SqliteResultSet> rows;
    try {
        // The time offset goes in with the request here, since the rows carry stored times.
        rows = TraceSql::QueryThreadTracesSummaryRows(deviceId, timeOffset, statement.get(), params);
    } catch (const DatabaseException& error) {
        ServerLog::Error("Query thread traces summary failed, ", error.what());
        return false;
    }
    if (!rows) {
        ServerLog::Error("Failed to get result set to query thread traces summary.", statement->GetErrorMessage());
        return false;
    }
    // The merge gap is derived from the window as requested, without the offset.
    const uint64_t gap = TraceSql::SummaryGap(TraceSql::RequestTime(params.startTime),
                                              TraceSql::RequestTime(params.endTime));
    // The rows are read during this call, so the statement has to stay alive until it returns.
    TraceSql::MergeSummaryRows(*rows, gap, spans);
    return true;
}

}  // namespace Vorn::Module::FullDb
