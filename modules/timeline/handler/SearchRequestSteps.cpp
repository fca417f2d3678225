/*
 * Turns the lanes listed in a search request into database filters, and gives the search handlers
 * one way to check lock ranges and report failures. A handler runs CheckSearchLockRanges first,
 * then BuildSearchTrackFilters, which drops lanes of other ranks, resolves python call-stack keys
 * and shifts the windows by the minimum timestamp. FailSearch records the error before it sends
 * the response, and the handler returns its false.
 */
#include "modules/timeline/handler/SearchRequestSteps.h"

#include <limits>
#include <utility>

#include "database/RankResolver.h"
#include "framework/BaseModule.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/tracedb/PythonStackTracks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int PYTHON_STACK_META_TYPE = 31;
constexpr int FAILURE_RESPONSE_CODE = 9999;  // the code travels through the request's error

std::string MetaTypeName(int number)
{
    return Protocol::GetMetaTypeName(number).value_or("");
}

const std::string& PythonStackQueryMetaType()
{
    // Looked up once, on the first call; the returned reference stays valid because the string is
    // static.
    static const std::string name = MetaTypeName(PYTHON_STACK_META_TYPE);
    return name;
}

// The lane's keys as its slices carry them: a python call-stack lane of an imported trace
// ends in its thread id, one of a profiler database in its process id, which the slices
// replace by the fixed thread key.
struct LaneKeys {
    std::string threadId;
    std::string metaType;
    bool isPythonStack = false;
};

LaneKeys RecognisePythonStack(const Protocol::SearchSliceItem& item)
{
    // Works on copies, because ResolvePythonStackTrack rewrites its arguments:
    // "python_stack:text:7" becomes thread "7" with type "TEXT", while the request's item stays as
    // it was.
    LaneKeys keys{item.tid, item.metaType, false};
    keys.isPythonStack = ResolvePythonStackTrack(keys.threadId, keys.metaType);
    return keys;
}

bool HasHostLanes(const std::string& rankId)
{
    return !RankResolver::Instance().HostLaneMembers(rankId).empty();
}

bool IsAccepted(const Protocol::SearchSliceItem& item, const SearchFilterRequest& request, SearchVariant variant,
                bool acceptEveryRank)
{
    if (item.rankId == request.rankId || acceptEveryRank) {
        return true;
    }
    // Here a lane may carry the database path in place of a rank. BuildSearchTrackFilters then
    // puts the request's rank into the filter.
    return variant == SearchVariant::ALL_SLICES && item.rankId == request.databasePath;
}

}  // namespace

bool FailSearch(std::unique_ptr<Protocol::Response> response, FailureLevel level, const std::string& text,
                int32_t code, const std::string& reason)
{
    if (level == FailureLevel::ERROR) {
        Server::ServerLog::Error(text);
    } else {
        Server::ServerLog::Warn(text);
    }
    if (reason.empty()) {
        SetRequestError(code);
    } else {
        ModuleRequestHandler::SetRequestContextError({code, std::string(GetErrorText(code)) + ": " + reason});
    }
    SendResponse(std::move(response), false, "", FAILURE_RESPONSE_CODE);
    return false;
}

std::optional<std::string> CheckSearchLockRanges(const std::vector<Protocol::SearchSliceItem>& items,
                                                 uint64_t minTimestamp, const std::string& endBeforeStart,
                                                 const std::string& endTooLate)
{
    for (const auto& item : items) {
        const auto start = static_cast<uint64_t>(item.lockStartTime);
        const auto end = static_cast<uint64_t>(item.lockEndTime);
        if (end < start) {
            return endBeforeStart;
        }
        // Subtracting from the maximum avoids the overflow that adding could cause: with a minimum
        // timestamp of 100, an end of max - 100 passes and max - 99 fails. The start needs no such
        // test, as it is not above the end.
        if (end > std::numeric_limits<uint64_t>::max() - minTimestamp) {
            return endTooLate;
        }
    }
    return std::nullopt;
}

std::vector<SearchTrackFilter> BuildSearchTrackFilters(const SearchFilterRequest& request,
                                                       const std::vector<Protocol::SearchSliceItem>& items,
                                                       uint64_t minTimestamp, SearchVariant variant)
{
    std::vector<SearchTrackFilter> filters;
    if (items.empty()) {
        return filters;
    }
    // The answer holds for the whole list, so the host lanes are looked up once, before the loop.
    const bool acceptEveryRank = variant == SearchVariant::COUNT && HasHostLanes(request.rankId);
    for (const auto& item : items) {
        if (!IsAccepted(item, request, variant, acceptEveryRank)) {
            continue;
        }
        LaneKeys keys = RecognisePythonStack(item);
        // Tested after the keys are resolved, because a python call-stack lane gets its final
        // thread id only there.
        if (item.pid.empty() || keys.threadId.empty()) {
            continue;
        }
        SearchTrackFilter filter;
        filter.rankId = variant == SearchVariant::ALL_SLICES ? request.rankId : item.rankId;
        filter.processId = item.pid;
        filter.threadId = std::move(keys.threadId);
        filter.trackId = TrackInfoManager::Instance().GetLaneTrackId(request.rankId, filter.processId, filter.threadId);
        filter.metaType = std::move(keys.metaType);
        // Reads filter.metaType, since keys.metaType has been moved from by now. Python call-stack
        // lanes are queried under one fixed type instead of their own.
        filter.queryMetaType = keys.isPythonStack ? PythonStackQueryMetaType() : filter.metaType;
        filter.isPythonStack = keys.isPythonStack;
        // Lock times count from the minimum timestamp: with a minimum of 1000, the window 10..20
        // becomes 1010..1020. Neither sum can overflow once the ranges have passed the check.
        filter.lockStart = static_cast<uint64_t>(item.lockStartTime) + minTimestamp;
        filter.lockEnd = static_cast<uint64_t>(item.lockEndTime) + minTimestamp;
        if (variant == SearchVariant::SLICE) {
            filter.requestBaseText = request.requestBaseText;
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace Vorn::Module::Timeline
