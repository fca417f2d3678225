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

// The profiler road: `sql` yields the rows of every plane and group run ordered by group,
// plane and start, without the wait flag, with "inWindow" telling whether the row lies in the
// request's window. It binds ?1 the minimum timestamp, ?2 the device and, with a window, ?3
// and ?4 its start and end unchanged. A 'Notify_Wait' row waits (flag 1) unless the two rows
// before it on its run are both 'RDMASend', or the second before it is a 'Notify_Wait' and
// the third and fourth are both 'RDMASend'; rows outside the window count as predecessors
// but are not kept. The rows with their wait flags, in order, into `rows`, for a caller that
// reads the group names meanwhile and groups them afterwards. False, logged, as above.
bool ReadCommunicationDetailRowsInOrder(Database& database, const std::string& sql, int32_t deviceNumber,
                                        const Protocol::SystemViewOverallParams& params,
                                        std::vector<TraceSql::GroupedRow>& rows);

// Visible for testing: the wait flag of a row named `name` after `before` (the names of up
// to four rows before it on its run, the nearest first).
uint64_t WaitFlag(const std::string& name, const std::vector<std::string>& before);

}  // namespace Vorn::Module::Timeline
