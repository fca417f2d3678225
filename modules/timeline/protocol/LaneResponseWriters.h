#pragma once
// JSON writers of the thread-lane and flow responses.
//
//   "unit/threadTraces" body: {"maxDepth", "currentMaxDepth", "havePythonFunction",
//     "isLoading", "data": [[{"name", "duration", "startTime", "endTime", "depth",
//     "threadId", "cname", "id"}, ...], ...]}: one inner array per depth row.
//   A flow end point has a full form ("unit/flows", ten members) and a brief one
//   ("flow/categoryEvents": "dbPath" only when set, then pid, tid, timestamp, depth, rankId).

#include <optional>

#include <rapidjson/document.h>

#include "protocol/TimelineResponses.h"

namespace Vorn::Protocol {

std::optional<rapidjson::Document> UnitThreadTracesResponseToJson(const UnitThreadTracesResponse& response);
// {"data": [{"startTime", "duration"}, ...]}
std::optional<rapidjson::Document> UnitThreadTracesSummaryResponseToJson(
    const UnitThreadTracesSummaryResponse& response);
// {"emptyFlag", "data": [{"title", six durations and counts, "processes": [{"pid", "tidList"}],
//  "metaTypeList"}]}; map and sets in increasing order.
std::optional<rapidjson::Document> UnitThreadsResponseToJson(const UnitThreadsResponse& response);
// {"emptyFlag", "data": {...}}: "rawStartTime" and "rawEndTime" as decimal texts;
// "transitTime", "waitTime" and "communicationBandwidthInfo" only when present.
std::optional<rapidjson::Document> UnitThreadDetailResponseToJson(const UnitThreadDetailResponse& response);

// {"unitAllFlows": [{"cat", "flows": [{"title", "cat", "id", "from", "to"}]}]}
std::optional<rapidjson::Document> UnitFlowsResponseToJson(const UnitFlowsResponse& response);
// {"flowDetailList": [{"category", "from", "to"}]} with brief end points.
std::optional<rapidjson::Document> FlowCategoryEventsResponseToJson(const FlowCategoryEventsResponse& response);
// {"category": [text, ...]}
std::optional<rapidjson::Document> FlowCategoryListResponseToJson(const FlowCategoryListResponse& response);

// {"dbPath", "pid", "tid", "timestamp", "duration", "depth", "name", "id", "metaType", "rankId"}
rapidjson::Value FlowDetailItemToJson(const FlowDetailItem& point, rapidjson::Document::AllocatorType& allocator);
// {["dbPath",] "pid", "tid", "timestamp", "depth", "rankId"}
rapidjson::Value FlowDetailItemToBriefJson(const FlowDetailItem& point, rapidjson::Document::AllocatorType& allocator);

}  // namespace Vorn::Protocol
