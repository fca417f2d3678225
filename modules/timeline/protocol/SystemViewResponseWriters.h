#pragma once
// JSON writers of the system-view family: per-layer statistics and traces, the classified
// overview tree, same-operator rows, ftrace statistics, the events view, the imported data
// tables and the core-frequency finding.
//
//   Overview node: {"totalTime", "ratio", "nums", "avg", "max", "min", "name", "id",
//   "level"[, "children"]}; a node whose max is zero shows "-" for the four statistics;
//   five levels at most, and "children" only when there is at least one.
//   Same-operator row: {"timestamp", "duration", "depth", "id": "<text>", "tid", "pid"}, or,
//   without an id, {"timestamp", "duration", "name", "id": <count of such rows before it>,
//   "tid", "pid"}.

#include <cstdint>
#include <optional>

#include <rapidjson/document.h>

#include "protocol/TimelineResponses.h"

namespace Vorn::Protocol {

// Overview nodes below this depth (the entries of "data" are at depth 1) are not written.
inline constexpr uint32_t MAX_OVERVIEW_DEPTH = 5;

// {"systemViewDetails": [{"name", "time", "totalTime", "numberCalls", "avg", "min", "max"}],
//  "count", "pageSize", "currentPage"}
std::optional<rapidjson::Document> SystemViewResponseToJson(const SystemViewResponse& response);
// {"systemViewDetails": [{"name", "startTime", "duration"}], "count", "pageSize", "currentPage"}
std::optional<rapidjson::Document> SystemViewTraceResponseToJson(const SystemViewTraceResponse& response);
// {"data": [node], "count", "pageSize", "current", "isLoading",
//  "unmatchedCustomClassificationKeywords"}
std::optional<rapidjson::Document> SystemViewOverallResponseToJson(const SystemViewOverallResponse& response);
rapidjson::Value SystemViewStatItemToJson(const SystemViewStatItem& node, rapidjson::Document::AllocatorType& allocator,
                                          uint32_t depth);
// {"sameOperatorsDetails": [row], ["rankId",] "count", "pageSize", "currentPage"}: "rankId"
// only when set.
std::optional<rapidjson::Document> UnitThreadsOperatorsResponseToJson(const UnitThreadsOperatorsResponse& response);
// {"data": [{column: value, ...}], "current", "pageSize", "count"}
std::optional<rapidjson::Document> SystemViewFtraceStatResponseToJson(const SystemViewFtraceStatResponse& response);
// {"eventDetails": [...], "columnList": [{"name", "type", "key"}], "count", "pageSize",
//  "currentPage"}: host details add "tid", "pid", device details "threadName", "rankId";
// a detail of another kind (or none) is left out with a warning.
std::optional<rapidjson::Document> EventsViewResponseToJson(const EventsViewResponse& response);
// {"layers": [{"name", "description"}]}
std::optional<rapidjson::Document> TableDataNameListResponseToJson(const TableDataNameListResponse& response);
// {"totalNum", "tableData": [{key: value, ...}], "columnAttr": [{"name", "type", "key"}]}:
// a row is written column by column; keys no column names are not written.
std::optional<rapidjson::Document> TableDataDetailResponseToJson(const TableDataDetailResponse& response);
// {"rankId", "pid", "tid", "hasProblem", "percent"}
std::optional<rapidjson::Document> ExpAnaAICoreFreqResponseToJson(const ExpAnaAICoreFreqResponse& response);

}  // namespace Vorn::Protocol
