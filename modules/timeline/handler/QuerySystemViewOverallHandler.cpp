/*
 * Serves the overall metric table of a rank, from a cache where the request allows it and through
 * the overall service otherwise. The overlap analysis must have finished before anything is read
 * or computed. Results are cached by database path and rank alone, so only requests that pass
 * IsCacheable may read or write that cache.
 */
#include "modules/timeline/handler/QuerySystemViewOverallHandler.h"

#include <utility>

#include "common/TraceTimeManager.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* OVERLAP_STATUS_KEY = "OVERLAP_ANALYSIS";
constexpr const char* STATUS_FINISH = "FINISH";

// Neither a window nor user categories: the one result a file's rank always has.
bool IsCacheable(const Protocol::SystemViewOverallParams& params)
{
    // Equal start and end times mean that no window was chosen. The cache key holds neither the
    // window nor the rules, so a result shaped by either would be handed to requests that did not
    // ask for it.
    return params.startTime == params.endTime && params.customClassificationRules.empty();
}

}  // namespace

bool QuerySystemViewOverallHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& overallRequest = dynamic_cast<Protocol::SystemViewOverallRequest&>(*request);
    const auto& params = overallRequest.params;
    auto response = std::make_unique<Protocol::SystemViewOverallResponse>();
    SetBaseResponse(overallRequest, *response);

    // The resolved id is written back into the request because QueryOverall receives that same
    // request later on.
    overallRequest.fileId = PageFileId(overallRequest.fileId);
    const auto database = GetTraceDatabaseByResolvedId(overallRequest.fileId);
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    if (!database->CheckStatusValue(OVERLAP_STATUS_KEY, STATUS_FINISH)) {
        // The flag goes into the reply before it is moved away, so the client can tell an
        // unfinished analysis from a real failure. The handler reports true here whatever the send
        // returns.
        response->isLoading = true;
        SendFailedWith(OVERLAP_NOT_FINISHED, std::move(response));
        return true;
    }
    std::string error;
    if (!Protocol::CheckSystemViewOverallParams(params, TraceTimeManager::Instance().GetMinTimestamp(), error)) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), error);
    }
    auto& caches = TimelineCaches::Instance();
    const bool cacheable = IsCacheable(params);
    if (cacheable) {
        auto cached = caches.GetOverallResult(database->GetDbPath(), params.rankId);
        // An empty cached result counts as a miss, which leaves the data empty and leads to a
        // fresh query below.
        if (cached && !cached->empty()) {
            response->data = std::move(*cached);
        }
    }
    if (response->data.empty()) {
        std::string errorText;
        if (!SystemViewOverallService::QueryOverall(overallRequest, *response, errorText, database)) {
            return SendFailedWith(QUERY_SYSTEM_VIEW_OVERALL_FAILED, std::move(response), errorText);
        }
        // Stored only after a successful query, so a failure is not remembered, and before the
        // response is moved into the send.
        if (cacheable) {
            caches.PutOverallResult(database->GetDbPath(), params.rankId, response->data);
        }
    }
    // Counts the rows in the reply itself. The page number and size are echoed and no rows are cut
    // here.
    response->count = response->data.size();
    response->current = params.current;
    response->pageSize = params.pageSize;
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
