/*
 * Sums the overlap of each span with a window while a shared cursor moves forward only. Windows
 * must therefore come in time order, as passed spans are not read again, and spans that overlap
 * each other are counted twice.
 */
#include "modules/timeline/sql/UncoveredTime.h"

#include <algorithm>
#include <limits>

#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline::TraceSql {

uint64_t QueryUncoveredTime(const std::vector<Protocol::TraceSliceItem>& spans, size_t& cursor,
                            const Protocol::TraceSliceItem& window)
{
    uint64_t total = 0;
    while (cursor < spans.size()) {
        const Protocol::TraceSliceItem& span = spans[cursor];
        if (window.startTime >= span.endTime) {
            ++cursor;
            continue;
        }
        // Spans are ordered by start, so no later one can reach this window.
        if (span.startTime >= window.endTime) {
            break;
        }
        const uint64_t overlapEnd = std::min(span.endTime, window.endTime);
        const uint64_t overlapStart = std::max(span.startTime, window.startTime);
        // An empty window inside a span gives equal ends, hence 0; the test also keeps the
        // unsigned subtraction from wrapping.
        const uint64_t overlap = overlapEnd > overlapStart ? overlapEnd - overlapStart : 0;
        if (overlap < std::numeric_limits<uint64_t>::max() - total) {
            total += overlap;
        } else {
            Server::ServerLog::Error("Accumulation overflow occurred when calculating total uncovered time: ", overlap);
        }
        if (span.endTime >= window.endTime) {
            break;  // the span may cover the next window too
        }
        ++cursor;
    }
    return total;
}

}  // namespace Vorn::Module::Timeline::TraceSql
