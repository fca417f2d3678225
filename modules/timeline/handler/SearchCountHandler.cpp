#include "modules/timeline/handler/SearchCountHandler.h"

#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/RequestProject.h"
#include "framework/ThreadPool.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/SearchRequestSteps.h"
#include "modules/timeline/tracedb/SearchMatchList.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

// The steps that follow a count walk its matches: the list of them over the whole file and its
// head (the first matches alone, read about as fast as the count) are read beside the count, each
// on a connection of its own, so that the first steps find the head read, or wait for the little
// that is left, instead of scanning the file beside it, and a step past the head finds the list.
void ReadMatchesAhead(const Protocol::SearchCountParams& params, const std::string& file, uint64_t minTimestamp)
{
    if (!params.metadataList.empty()) {
        return;  // locked lanes: the steps accept lanes by their own rule
    }
    Protocol::SearchSliceParams steps;
    steps.isMatchCase = params.isMatchCase;
    steps.isMatchExact = params.isMatchExact;
    steps.rankId = params.rankId;
    steps.dbPath = file;
    steps.searchContent = params.searchContent;
    // The first step reads the head, the step just past the head the whole list.
    for (const uint32_t index : {uint32_t{0}, static_cast<uint32_t>(SearchMatchLists::HEAD_ROWS)}) {
        ThreadPool::Instance()->AddTask(
            [steps, index, minTimestamp, project = RequestProject::Current()]() {
                const RequestProject::Scope bound(project);
                if (const TraceConnection database = FindRequestDatabase(DbPath(steps.dbPath), RankId(steps.rankId))) {
                    database->ReadSliceMatchesAhead(steps, index, minTimestamp);
                }
            },
            "");
    }
}

}  // namespace

bool SearchCountHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& countRequest = dynamic_cast<Protocol::SearchCountRequest&>(*request);
    const auto& params = countRequest.params;
    auto response = std::make_unique<Protocol::SearchCountResponse>();
    SetBaseResponse(countRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (const auto failure = CheckSearchLockRanges(params.metadataList, minTimestamp,
                                                   "Search count lock start time is bigger than lock end time",
                                                   "Search count events lock end time is invalid")) {
        return FailSearch(std::move(response), FailureLevel::WARNING, *failure, REQUEST_PARAMS_ERROR);
    }
    const auto filters = BuildSearchTrackFilters({params.rankId, "", ""}, params.metadataList, minTimestamp,
                                                 SearchVariant::COUNT);
    Protocol::SearchCountItem item;
    item.rankId = params.rankId;
    // No database is no error: the rank simply has no match. A search that cannot run is one.
    const auto database = FindRequestDatabase(DbPath(params.dbPath), RankId(params.rankId));
    if (database) {
        ReadMatchesAhead(params, database->GetDbPath(), minTimestamp);
        std::string reason;
        if (!database->QuerySliceNameCount(params, filters, item.count, reason)) {
            return FailSearch(std::move(response), FailureLevel::ERROR, "Failed to count the slices found.",
                              SEARCH_SLICE_NAME_FAILED, reason);
        }
        item.dbPath = database->GetDbPath();
    }
    response->totalCount = item.count;
    response->countList.push_back(std::move(item));
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Timeline
