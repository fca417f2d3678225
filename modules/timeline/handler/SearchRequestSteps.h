#pragma once
// The steps the three slice-search commands share: checking the lock ranges of the listed
// lanes, and turning the accepted lanes into the filters a trace database searches by.
//
//   metadataList [{tid "python_stack:text:7", pid "3", rankId "r1", lock 10..20}]
//   -> [{rankId "r1", processId "3", threadId "7", metaType "TEXT",
//        queryMetaType "PYTORCH_API_PYTHON_STACK", lock 10+min..20+min}]

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/timeline/sql/SearchTrackFilter.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// Which command builds the filters: each accepts lanes by its own rule.
enum class SearchVariant {
    COUNT,       // the request's rank, or every lane when the rank is a host key with lanes
    SLICE,       // the request's rank
    ALL_SLICES,  // the request's rank or the selected database's path
};

// What the filters take from the request besides its lane list.
struct SearchFilterRequest {
    std::string rankId;
    std::string requestBaseText;  // carried by the SLICE variant only
    std::string databasePath;     // read by the ALL_SLICES variant only
};

enum class FailureLevel { WARNING, ERROR };

// Logs `text` at `level`, records `code` as the request's error and sends `response` as
// failed; a `reason` (SQLite's words) follows the code's own message:
//   3120, "no such table: slice" -> "Failed to search slice name: no such table: slice"
// Always false, the handler's answer.
bool FailSearch(std::unique_ptr<Protocol::Response> response, FailureLevel level, const std::string& text,
                int32_t code, const std::string& reason = "");


// The first failing text of the lane list, in list order; nullopt when every lane passes.
// A lane fails with `endBeforeStart` when its lock end lies before its start, else with
// `endTooLate` when its end plus the minimum timestamp passes the unsigned 64-bit range.
std::optional<std::string> CheckSearchLockRanges(const std::vector<Protocol::SearchSliceItem>& items,
                                                 uint64_t minTimestamp, const std::string& endBeforeStart,
                                                 const std::string& endTooLate);

// The filters of the accepted lanes, in list order. Lanes of another rank (by the variant's
// rule) and lanes with an empty pid or tid are skipped. Registers a track id for every
// accepted lane. The lock ranges must have passed CheckSearchLockRanges.
std::vector<SearchTrackFilter> BuildSearchTrackFilters(const SearchFilterRequest& request,
                                                       const std::vector<Protocol::SearchSliceItem>& items,
                                                       uint64_t minTimestamp, SearchVariant variant);

}  // namespace Vorn::Module::Timeline
