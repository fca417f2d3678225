// The drill-down of one line of the overall table: its kernels or communication operations,
// sorted and paged.

#include <algorithm>
#include <cstdint>

#include "common/NumberUtil.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/systemview/OverlapAnalysisRows.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/systemview/NotOverlappedSliceSql.h"
#include "modules/timeline/systemview/SystemViewOverallRepoFactory.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"

namespace Vorn::Module::Timeline::SystemViewOverallService {

using Server::ServerLog;

namespace {

// The rank's data type picks the repository; the result is null for a type that has none, so
// callers check it.
std::shared_ptr<SystemViewOverallRepoInterface> RepoOfRank(const std::string& rankId)
{
    const auto dataType = DataBaseManager::Instance().GetDataTypeByAlias(rankId);
    return SystemViewOverallRepoFactory::Instance()->GetRepo(static_cast<int32_t>(dataType));
}

// The device's spans of not-overlapped communication; false when there are none.
bool QueryNotOverlappedSlices(const std::shared_ptr<VirtualTraceDatabase>& database,
                              const Protocol::SystemViewOverallParams& params, uint64_t minTimestamp,
                              std::vector<Protocol::TraceSliceItem>& slices)
{
    const bool imported = DataBaseManager::Instance().GetDataTypeByAlias(params.rankId) == DataType::TEXT;
    const bool windowed = IsWindowed(params);
    OverlapQuerySpec spec;
    // The statement and the span kind must come from the same format, so both follow the one flag.
    spec.sql = imported ? NotOverlappedSliceSql::ForText(windowed) : NotOverlappedSliceSql::ForDb(windowed);
    spec.spanKind = imported ? NotOverlappedSliceSql::TEXT_SPAN_KIND : NotOverlappedSliceSql::DB_SPAN_KIND;
    spec.minTimestamp = minTimestamp;
    spec.windowStart = TextQuery::RequestTime(params.startTime);
    spec.windowEnd = TextQuery::RequestTime(params.endTime);
    uint64_t totalNs = 0;
    // Only the spans are of interest here; the total is required by the call and then dropped.
    return QueryOverlapAnalysisData(*database, spec, slices, StringUtil::StringToInt(params.deviceId), totalNs);
}

// Just these two spellings ascend; any other text, an empty one included, sorts in descending
// order.
bool IsAscending(const std::string& order)
{
    return order == "ascend" || order == "Ascend";
}

}  // namespace

void QueryMoreDetails(const std::shared_ptr<VirtualTraceDatabase>& database,
                      const Protocol::SystemViewOverallParams& params, Protocol::UnitThreadsOperatorsResponse& response,
                      uint64_t minTimestamp, OverallMetricsContext& context)
{
    const auto repo = RepoOfRank(params.rankId);
    if (!repo) {
        return;
    }
    if (!repo->QueryComputingEvents(params, context, database)) {
        ServerLog::Error("Failed to get computing data for system view overall detail list.");
        return;
    }
    // Finding no kernels is not logged as an error, but context.succeeded is set only past this
    // point.
    if (context.kernelEvents.empty()) {
        return;
    }
    context.succeeded = true;
    QueryComputingData(context, params.customClassificationRules);
    // Drops the first category and keeps the rest as the path to collect, so {"A", "B", "C"} gives
    // {"B", "C"}. The list must hold at least one entry, and with exactly one the path is empty.
    const std::vector<std::string> path(params.categoryList.begin() + 1, params.categoryList.end());
    auto rows = CollectKernelDetails(context, path, minTimestamp, params.name);
    // Counts all matches before paging: 23 rows shown ten at a time still report 23.
    response.count = rows.size();
    SortAndPageDetails(rows, params, response);
}

void QueryCommunicationMoreDetails(const std::shared_ptr<VirtualTraceDatabase>& database,
                                   const Protocol::SystemViewOverallParams& params,
                                   Protocol::UnitThreadsOperatorsResponse& response, uint64_t minTimestamp,
                                   OverallMetricsContext& context)
{
    std::vector<Protocol::TraceSliceItem> notOverlapped;
    // Spans are read only for the communication time category; for any other, notOverlapped stays
    // empty. front() requires a non-empty list.
    if (params.categoryList.front() == COMMUNICATION_TIME &&
        !QueryNotOverlappedSlices(database, params, minTimestamp, notOverlapped)) {
        ServerLog::Error("Failed to query Communication Overall Metrics due to incorrect not overlapped data.");
        return;
    }
    context.succeeded = false;
    const auto repo = RepoOfRank(params.rankId);
    if (!repo) {
        return;
    }
    // The repository writes straight into the response, which therefore holds every row until the
    // paging below.
    if (!repo->QueryCommunicationOpsByGroup(params, minTimestamp, notOverlapped, response.sameOperatorsDetails,
                                            database)) {
        ServerLog::Error("Failed to query Communication Overall Metrics due to incorrect time data query.");
        return;
    }
    if (response.sameOperatorsDetails.empty()) {
        return;
    }
    context.succeeded = true;
    // Has to be taken before the next call, which cuts this same vector down to one page.
    response.count = response.sameOperatorsDetails.size();
    SortAndPageDetails(response.sameOperatorsDetails, params, response);
}

void SortAndPageDetails(std::vector<OverallDetailRow>& rows, const Protocol::SystemViewOverallParams& params,
                        Protocol::UnitThreadsOperatorsResponse& response)
{
    const bool ascending = IsAscending(params.order);
    const auto sortBy = [&rows, ascending](uint64_t OverallDetailRow::*key) {
        // Both comparisons are strict, as std::sort demands. Rows with equal keys have no
        // guaranteed order among themselves.
        std::sort(rows.begin(), rows.end(), [key, ascending](const OverallDetailRow& a, const OverallDetailRow& b) {
            return ascending ? a.*key < b.*key : a.*key > b.*key;
        });
    };
    // With any other orderBy the rows keep the order they were read in, and the order parameter
    // has no effect.
    if (params.orderBy == "startTime") {
        sortBy(&OverallDetailRow::timestamp);
    } else if (params.orderBy == "duration") {
        sortBy(&OverallDetailRow::duration);
    }
    // Pages count from 1, and the cast makes the multiplication 64-bit. With 23 rows and a page
    // size of 10, page 3 starts at 20 and page 4 at 30, which is past the end and gives an empty
    // page.
    const uint64_t start = (static_cast<uint64_t>(params.current) - 1) * params.pageSize;
    // A separate vector is needed because rows may be the response's own list, as in
    // QueryCommunicationMoreDetails; assigning it to the response comes last for the same reason.
    std::vector<OverallDetailRow> page;
    if (start < rows.size()) {
        // Caps the last page: page 3 of 23 rows ends at 23 instead of 30 and holds three rows.
        const uint64_t end = std::min<uint64_t>(rows.size(), start + params.pageSize);
        // The rows are moved, not copied, so a caller must not read their contents from its own
        // vector afterwards.
        page.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
                    std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    response.sameOperatorsDetails = std::move(page);
}

}  // namespace Vorn::Module::Timeline::SystemViewOverallService
