/*
 * Finds a single match by its position and sends it back. The request is checked, its database
 * looked up, its lanes turned into filters and the position handed on as an offset. A step that
 * fails ends the request through FailSearch, which takes over the response.
 */
#include "modules/timeline/handler/SearchSliceHandler.h"

#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/SearchRequestSteps.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

bool SearchSliceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& sliceRequest = dynamic_cast<Protocol::SearchSliceRequest&>(*request);
    const auto& params = sliceRequest.params;
    auto response = std::make_unique<Protocol::SearchSliceResponse>();
    SetBaseResponse(sliceRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (const auto failure = CheckSearchLockRanges(params.metadataList, minTimestamp,
                                                   "Search slice lock start time is bigger than lock end time",
                                                   "Search slice events lock end time is invalid")) {
        return FailSearch(std::move(response), FailureLevel::WARNING, *failure, REQUEST_PARAMS_ERROR);
    }
    // Refused before the subtraction below, where an index of 0 would wrap to the largest 32-bit
    // offset.
    if (params.index <= 0) {
        return FailSearch(std::move(response), FailureLevel::WARNING, "Search slice index is invalid",
                          REQUEST_PARAMS_ERROR);
    }
    // Set before the lookup, so that the response names the rank even when no database is found.
    response->rankId = params.rankId;
    const auto database = FindRequestDatabase(DbPath(params.dbPath), RankId(params.rankId));
    if (!database) {
        return FailSearch(std::move(response), FailureLevel::ERROR, "Search slice can't find rankId.",
                          MissingDatabaseCode(RankId(params.rankId)));
    }
    const auto filters = BuildSearchTrackFilters({params.rankId, sliceRequest.fileId, ""}, params.metadataList,
                                                 minTimestamp, SearchVariant::SLICE);
    // Positions count from 1 and offsets from 0: index 1 gives offset 0, index 5 gives offset 4.
    const auto offset = static_cast<uint32_t>(params.index - 1);
    std::string reason;
    // When the query fails, a non-empty reason is appended by FailSearch to the message of the
    // error code.
    if (!database->QuerySliceName(params, offset, minTimestamp, *response, filters, reason)) {
        return FailSearch(std::move(response), FailureLevel::ERROR, "Failed to search slice name.",
                          SEARCH_SLICE_NAME_FAILED, reason);
    }
    response->dbPath = database->GetDbPath();
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Timeline
