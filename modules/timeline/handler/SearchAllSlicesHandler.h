#pragma once
// "search/all/slices": every match of the search text as a sorted, filtered, paged table.
//
// When the request lists lanes of the searched rank, the trace database pages the matches
// of those lanes inside their windows itself. Otherwise the matches of the whole database
// are loaded once into the process-wide slice cache as light columns; the handler sorts,
// filters by name and pages them in memory and fetches full details for the page's rows
// only. A cache that can't be loaded falls back to the database's own paging.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modules/timeline/tracedb/SearchSliceCacheManager.h"
#include "modules/timeline/TimelineRequestHandler.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class SearchAllSlicesHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Letters, digits and . _ @ : - only, at least one of them, and no "--".
    static bool IsValidOrderColumn(const std::string& orderBy);

    // The cached path: count, page rows and their details. False only when the cache can't
    // be loaded; a failed detail fetch keeps the items found so far.
    static bool FetchSliceDetails(VirtualTraceDatabase& database, const Protocol::SearchAllSlicesParams& params,
                                  Protocol::SearchAllSlicesResponse& response, uint64_t minTimestamp);
    // Takes the key's entry into `handle` and has the database fill it, unless it already
    // holds a load of the same key, match flags and time offset.
    static bool LoadSliceCache(std::optional<SearchCacheHandle>& handle, SearchSliceCacheManager& manager,
                               const SearchCacheKey& key, VirtualTraceDatabase& database,
                               const Protocol::SearchAllSlicesParams& params, uint64_t minTimestamp);
    // The database's own paging over the whole database; on failure the request's error is
    // set (3119).
    static bool SearchWithoutCache(VirtualTraceDatabase& database, const Protocol::SearchAllSlicesParams& params,
                                   Protocol::SearchAllSlicesResponse& response, uint64_t minTimestamp);
};

}  // namespace Vorn::Module::Timeline
