#pragma once
// The connection id of a slice the user selected on a profiler database, found by the
// slice's row id and its lane's kind; flows are then followed by that id.

#include <optional>
#include <string>

#include "database/SqliteStatement.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline::TraceSql {

// By params.metaType: TASK, COMMUNICATION_OP (the lane key params.tid must be the group
// name followed by "group"), VRAX_API, PYTORCH_API (through CONNECTION_IDS) or KVIX_EVENTS,
// all keyed by params.id. Other kinds answer nothing without touching the statement, and so
// does a row that is not found. A NULL connection id answers the empty text. Throws
// DatabaseException "Failed to prepare sql." or "Failed to ExecuteQuery.".
std::optional<std::string> QueryConnectionIdByRow(SqliteStatement* statement, const Protocol::UnitFlowsParams& params);

}  // namespace Vorn::Module::Timeline::TraceSql
