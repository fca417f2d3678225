#pragma once
// The communication breakdown statement of either repository, run and grouped: every
// communication slice or task of the device with its group, plane and wait flag (the
// columns TraceSql::QueryGroupedSlices reads).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/sql/TraceSqlGroupedSlices.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// Prepares `sql`, binds the minimum timestamp twice, the device number `deviceBinds` times
// (the profiler statement filters its tasks and its operators by device) and, when the
// request has a window, its start and end unchanged (the statement's times are already
// relative to the minimum), and adds the rows to `groups`. False, logged, when the
// statement does not prepare or run, or lacks a column.
bool QueryCommunicationDetailGroups(Database& database, const std::string& sql, int32_t deviceNumber,
                                    const Protocol::SystemViewOverallParams& params,
                                    const std::map<std::string, std::string>& groupNames,
                                    const std::vector<Protocol::TraceSliceItem>& uncovered,
                                    CommunicationGroupMap& groups, int deviceBinds = 1);

}  // namespace Vorn::Module::Timeline
