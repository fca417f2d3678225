#pragma once
// The details of one page of the search list, read by row id in whatever order the tables
// give them, handed out in the order of the page:
//
//   SliceDetailsByRow details;                 // filled per (source, row id)
//   AppendInPageOrder(pageRows, details, out);  // out: the page's rows, page order

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "modules/timeline/tracedb/LightSliceCache.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

using SliceDetailsByRow = std::map<std::pair<uint8_t, uint64_t>, Protocol::SliceDetailItem>;

// Appends the details of `page`'s rows to `out`, in page order; a row without details (gone
// from its table) is left out.
void AppendInPageOrder(const std::vector<SliceRowRef>& page, const SliceDetailsByRow& details,
                       std::vector<Protocol::SliceDetailItem>& out);

}  // namespace Vorn::Module::Timeline
