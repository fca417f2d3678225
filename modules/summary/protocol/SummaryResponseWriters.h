#pragma once
// JSON writers of the "summary" module's thirteen answers: the base fields, then "body" with
// its members in a fixed order (the front end reads them in that order).
//
//   arrangement   {"size", "arrangements": [{"index", "name", "position": {"x", "y"},
//                  "attribute": {...}, "formattedRanks", "ranks": ["0", "7"]}], "indicators",
//                  "rankDbPathList", "connections": [{"type", "list": [0, 1], "group": []}]}
//   fwd/bwd       {"minTime", "maxTime", "flowList" (only with rank traces), "rankList"}
//   slow rank     {"topNElements": [{"index", "name", "tpSynchronizeTime"?, "cpSynchronizeTime"?,
//                  "dpSynchronizeTime"?}], "hasSlowRank", "matchSuccess"}
// Keys and texts are copied into the document, so it does not depend on the response.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/JsonFields.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Protocol {

// {"stepList", "rankList", "rankCount", "dataSize", "collectStartTime", "filePath",
//  "collectDuration", "stepNum"}
rapidjson::Value SummaryBaseInfoToJson(const SummaryBaseInfo& info, Json::Allocator& allocator);
// One double member per entry, in the map's own order.
rapidjson::Value IndicatorMapToJson(const std::unordered_map<std::string, double>& values,
                                    Json::Allocator& allocator);
// [[{"rankId", "startTime", "opName"}, ...], ...]
rapidjson::Value FlowListToJson(const std::vector<std::vector<PipelineFlowPoint>>& flows, Json::Allocator& allocator);
// Adds "arrangements" to `body`.
void ArrangementsToJson(const ParallelismArrangementResponse& response, rapidjson::Value& body,
                        Json::Allocator& allocator);

std::optional<rapidjson::Document> SummaryTopRankResponseToJson(const SummaryTopRankResponse& response);
std::optional<rapidjson::Document> SummaryStatisticsResponseToJson(const SummaryStatisticsResponse& response);
std::optional<rapidjson::Document> ComputeDetailResponseToJson(const ComputeDetailResponse& response);
std::optional<rapidjson::Document> CommunicationDetailResponseToJson(const CommunicationDetailResponse& response);
std::optional<rapidjson::Document> QueryParallelStrategyResponseToJson(const QueryParallelStrategyResponse& response);
std::optional<rapidjson::Document> SetParallelStrategyResponseToJson(const SetParallelStrategyResponse& response);
std::optional<rapidjson::Document> PipelineFwdBwdTimelineResponseToJson(const PipelineFwdBwdTimelineResponse& response);
std::optional<rapidjson::Document> ParallelismArrangementResponseToJson(const ParallelismArrangementResponse& response);
std::optional<rapidjson::Document> ParallelismPerformanceResponseToJson(const ParallelismPerformanceResponse& response);
std::optional<rapidjson::Document> ImportExpertDataResponseToJson(const ImportExpertDataResponse& response);
std::optional<rapidjson::Document> QueryExpertHotspotResponseToJson(const QueryExpertHotspotResponse& response);
std::optional<rapidjson::Document> QueryModelInfoResponseToJson(const QueryModelInfoResponse& response);
std::optional<rapidjson::Document> SummarySlowRankAdvisorResponseToJson(const SummarySlowRankAdvisorResponse& response);

}  // namespace Vorn::Protocol
