#pragma once
// Row readers of the system-view statistics and the kernel list over an imported trace.

#include <cstdint>
#include <vector>

#include "database/SqliteResultSet.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// Appends one item per row of the columns name, time, totalTime, numberCalls, avg, min, max
// (a negative call count reads as 0), then sets the body's count and page.
void ReadSystemViewStatRows(SqliteResultSet& rows, Protocol::SystemViewResult& body, uint64_t count,
                            uint64_t pageSize, uint64_t currentPage);

// Appends one item per row of the kernel list's columns, with the start made relative to
// `minTimestamp`; a kernel that starts before it is skipped.
void ReadKernelDetailRows(SqliteResultSet& rows, uint64_t minTimestamp,
                          std::vector<Protocol::KernelDetailItem>& items);

}  // namespace Vorn::Module::Timeline::TraceSql
