/*
 * Walks the page and looks each row up, so the map's key order never reaches the output.
 */
#include "modules/timeline/tracedb/SliceDetailsInPageOrder.h"

namespace Vorn::Module::Timeline {

void AppendInPageOrder(const std::vector<SliceRowRef>& page, const SliceDetailsByRow& details,
                       std::vector<Protocol::SliceDetailItem>& out)
{
    for (const SliceRowRef& row : page) {
        const auto found = details.find({row.sourceKind, row.rowId});
        if (found != details.end()) {
            // Copies from the const map, so a row listed twice is appended twice.
            out.push_back(found->second);
        }
    }
}

}  // namespace Vorn::Module::Timeline
