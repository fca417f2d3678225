#pragma once
// JSON writers of the "operator" module: the base fields, then "body" with its members in
// a fixed order. Every row value is a string; totals are integers and durations doubles.
//
//   statistic row  {"opType", "opName", "accCore", "inputShape", "totalTime", "count",
//                   "avgTime", "maxTime", "minTime"}   (accCore before inputShape; count as
//                   an integer text: "12.0" -> "12", "abc" -> "0")
//   detail row     {"name", "type", "accCore", "startTime", "duration", "waitTime",
//                   "blockNum", "inputShape", "inputType", "inputFormat", "outputShape",
//                   "outputType", "outputFormat", <one member per counter, in name order>}
//   rank entry     {"clusterId", "host", "rankId", "rankName", "deviceId"}

#include <optional>

#include <rapidjson/document.h>

#include "protocol/OperatorMessages.h"

namespace Vorn::Protocol {

// {"data": [{"name", "duration"}]}
std::optional<rapidjson::Document> OperatorCategoryResponseToJson(const OperatorCategoryInfoResponse& response);
std::optional<rapidjson::Document> OperatorComputeUnitResponseToJson(const OperatorComputeUnitInfoResponse& response);
// {"total", "data": [{"diff", "baseline", "compare"}]}
std::optional<rapidjson::Document> OperatorStatisticResponseToJson(const OperatorStatisticInfoResponse& response);
// {"total", "level", "pmuHeaders", "data": [{"diff", "baseline", "compare"}]}
std::optional<rapidjson::Document> OperatorDetailResponseToJson(const OperatorDetailInfoResponse& response);
// {"total", "level", "pmuHeaders", "data": [detail row]}
std::optional<rapidjson::Document> OperatorMoreInfoResponseToJson(const OperatorMoreInfoResponse& response);
// {"exceedingFileLimit", "filePath"}
std::optional<rapidjson::Document> OperatorExportResponseToJson(const OperatorExportDetailsResponse& response);
// {"rankId", "status", "error", "dbPath", "rankList": [rank entry]}
std::optional<rapidjson::Document> OperatorParseStatusEventToJson(const OperatorParseStatusEvent& event);
// The base fields only: no "body".
std::optional<rapidjson::Document> OperatorParseClearEventToJson(const OperatorParseClearEvent& event);

}  // namespace Vorn::Protocol
