/*
 * Answers a request for one page of matching slices. The lock ranges, order column and page
 * numbers are checked first, because the later arithmetic relies on them. Accepted lanes go
 * straight to the database. With none, a shared cache entry is loaded, sorted, filtered by name
 * and cut to the row references of one page, whose details are then queried. A loaded entry is
 * stamped with what it was loaded for, so a new page, order or name filter needs no new load.
 */
#include "modules/timeline/handler/SearchAllSlicesHandler.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/CaseFold.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "modules/timeline/tracedb/LightSliceCache.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/SearchRequestSteps.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Compares ASCII ranges directly, so the answer does not depend on the locale; quotes, spaces,
// semicolons and bytes outside ASCII are refused.
bool IsOrderColumnCharacter(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '.' || character == '_' || character == '@' ||
           character == ':' || character == '-';
}

// The name indexes whose names hold the filter text, ignoring case as the statements' name
// filter does (NameMatchSql).
std::unordered_set<int32_t> NamesHolding(const LightSliceCache& cache, const std::string& nameFilter)
{
    // Each entry of the name table is searched once here, however many rows share it, so that the
    // row loop only has to look up an integer. The filter "mat" allows both "MatMul" and "Format".
    const std::string filter = FoldCase(nameFilter);
    std::unordered_set<int32_t> allowed;
    std::string folded;
    for (const auto& [index, name] : cache.names) {
        FoldCaseInto(name, folded);
        if (folded.find(filter) != std::string::npos) {
            allowed.insert(index);
        }
    }
    return allowed;
}

// Counts the rows that pass the name filter, in display order, and keeps those of the page.
uint64_t CollectPageRows(const LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                         std::vector<SliceRowRef>& pageRows)
{
    // Without a filter the walk over the names is skipped and the empty set is not consulted. With
    // one, an empty set means that no row passes.
    const bool filtered = !params.nameFilter.empty();
    const std::unordered_set<int32_t> allowed = filtered ? NamesHolding(cache, params.nameFilter)
                                                         : std::unordered_set<int32_t>();
    // Both are within range: the page checks ran first.
    const auto pageSize = static_cast<uint64_t>(params.pageSize);
    // Pages count from 1 and the range is half open: page 3 with 20 rows a page gives start 40 and
    // end 60, the 41st to the 60th match.
    const uint64_t start = (static_cast<uint64_t>(params.current) - 1) * pageSize;
    const uint64_t end = start + pageSize;
    uint64_t matches = 0;
    for (const uint32_t row : cache.displayOrder) {
        if (filtered && allowed.count(cache.nameIndexes[row]) == 0) {
            continue;
        }
        if (matches >= start && matches < end) {
            pageRows.push_back({cache.sourceKinds[row], cache.rowIds[row]});
        }
        // Counting goes on past the end of the page, because the caller reports the total. A page
        // beyond the last match leaves pageRows empty and still returns the full count.
        ++matches;
    }
    return matches;
}

// The first failing check of the request's order column and page; nullopt when they pass.
std::optional<std::string> CheckOrderAndPage(const Protocol::SearchAllSlicesParams& params)
{
    // An empty column passes here, although IsValidOrderColumn refuses it: the request then names
    // no order column.
    if (!params.orderBy.empty() && !SearchAllSlicesHandler::IsValidOrderColumn(params.orderBy)) {
        return "Search all slice order column name is invalid";
    }
    // Negative values must stop here: CollectPageRows casts both to unsigned, where -1 would
    // become the largest 64-bit value.
    if (params.current < 0 || params.pageSize < 0) {
        return "page size or current page is too big";
    }
    std::string error;
    if (!Protocol::CheckPageParams(params.pageSize, params.current, error)) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

bool SearchAllSlicesHandler::IsValidOrderColumn(const std::string& orderBy)
{
    // A single hyphen passes, but two in a row start a comment in SQL: "self-time" is accepted,
    // "self--time" is not. The pair needs its own search, since the loop below sees one character
    // at a time.
    if (orderBy.empty() || orderBy.find("--") != std::string::npos) {
        return false;
    }
    for (const char character : orderBy) {
        if (!IsOrderColumnCharacter(character)) {
            return false;
        }
    }
    return true;
}

bool SearchAllSlicesHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& searchRequest = dynamic_cast<Protocol::SearchAllSlicesRequest&>(*request);
    auto& params = searchRequest.params;
    auto response = std::make_unique<Protocol::SearchAllSlicesResponse>();
    SetBaseResponse(searchRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    // Must come before BuildSearchTrackFilters, which adds the minimum timestamp to both ends of a
    // lock without testing for overflow.
    if (const auto failure = CheckSearchLockRanges(params.metadataList, minTimestamp,
                                                   "Search all slice lock start time is bigger than lock end time",
                                                   "Search all slice lock end time is invalid")) {
        return FailSearch(std::move(response), FailureLevel::WARNING, *failure, REQUEST_PARAMS_ERROR);
    }
    if (const auto failure = CheckOrderAndPage(params)) {
        return FailSearch(std::move(response), FailureLevel::WARNING, *failure, REQUEST_PARAMS_ERROR);
    }
    const auto database = FindRequestDatabase(DbPath(params.dbPath), RankId(params.rankId));
    if (!database) {
        return FailSearch(std::move(response), FailureLevel::ERROR, "Failed to get search all slices connection.",
                          MissingDatabaseCode(RankId(params.rankId)));
    }
    params.resultDbPath = searchRequest.fileId;
    const std::string path = database->GetDbPath();
    const auto filters = BuildSearchTrackFilters({params.rankId, "", path}, params.metadataList, minTimestamp,
                                                 SearchVariant::ALL_SLICES);
    // The list is also empty when lanes were given but none was accepted; the whole database is
    // then searched. SearchWithoutCache runs only after FetchSliceDetails returned false, which
    // happens before it writes to the response.
    if (!filters.empty()) {
        if (!database->SearchAllSlicesDetails(params, *response, minTimestamp, filters)) {
            return FailSearch(std::move(response), FailureLevel::ERROR,
                              "Failed to search slice details with lock range.", SEARCH_SLICE_DETAILS_FAILED);
        }
    } else if (!FetchSliceDetails(*database, params, *response, minTimestamp) &&
               !SearchWithoutCache(*database, params, *response, minTimestamp)) {
        // SearchWithoutCache has already recorded the error code, so only the failed response is
        // left to send.
        SendResponse(std::move(response), false, "", 9999);
        return false;
    }
    response->dbPath = path;
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

bool SearchAllSlicesHandler::FetchSliceDetails(VirtualTraceDatabase& database,
                                               const Protocol::SearchAllSlicesParams& params,
                                               Protocol::SearchAllSlicesResponse& response, uint64_t minTimestamp)
{
    // Keyed by the file that answers: a later import under the rank id is searched afresh.
    const SearchCacheKey key{params.rankId, database.GetDbPath(), params.searchContent};
    auto& manager = SearchSliceCacheManager::Instance();
    std::optional<SearchCacheHandle> handle;
    if (!LoadSliceCache(handle, manager, key, database, params, minTimestamp)) {
        return false;
    }
    LightSliceCache& cache = **handle;
    // Sorting comes before paging, since CollectPageRows picks rows by their place in
    // displayOrder.
    SearchSliceCacheManager::SortCache(cache, params.orderBy, params.order);
    std::vector<SliceRowRef> pageRows;
    response.count = CollectPageRows(cache, params, pageRows);
    response.pageSize = static_cast<uint64_t>(params.pageSize);
    response.currentPage = static_cast<uint64_t>(params.current);
    // An empty page needs no query. A failed one is only logged, as the count and page numbers set
    // above still hold.
    if (!pageRows.empty() &&
        !database.QuerySliceDetailsByRowIds(cache, pageRows, params, response.searchAllSlicesDetails, minTimestamp)) {
        ServerLog::Warn("FetchSliceDetails failed, returning partial results.");
    }
    return true;
}

bool SearchAllSlicesHandler::LoadSliceCache(std::optional<SearchCacheHandle>& handle,
                                            SearchSliceCacheManager& manager, const SearchCacheKey& key,
                                            VirtualTraceDatabase& database,
                                            const Protocol::SearchAllSlicesParams& params, uint64_t minTimestamp)
{
    handle.emplace(manager.GetOrCreateCache(key));
    // The stamp holds what the key leaves out but a reuse has to agree on. Order, page and name
    // filter are in neither, because they are applied after the load.
    const SearchLoadStamp stamp{params.isMatchCase, params.isMatchExact, minTimestamp};
    if (handle->IsLoadedWith(stamp)) {
        return true;
    }
    handle->SetLoadedWith(std::nullopt);  // a failed load leaves nothing to reuse
    if (!database.LoadSliceCache(**handle, params, minTimestamp)) {
        ServerLog::Warn("LoadSliceCache failed.");
        handle.reset();
        return false;
    }
    // Set only once the load has succeeded, so that the early return above can't hand out a
    // half-filled entry.
    handle->SetLoadedWith(stamp);
    return true;
}

bool SearchAllSlicesHandler::SearchWithoutCache(VirtualTraceDatabase& database,
                                                const Protocol::SearchAllSlicesParams& params,
                                                Protocol::SearchAllSlicesResponse& response, uint64_t minTimestamp)
{
    // The empty filter list stands for the whole database, as no lane was accepted on this path.
    if (!database.SearchAllSlicesDetails(params, response, minTimestamp, {})) {
        ServerLog::Error("Failed to search slice details.");
        SetRequestError(SEARCH_SLICE_DETAILS_FAILED);
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
