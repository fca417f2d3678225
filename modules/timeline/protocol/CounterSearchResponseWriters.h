#pragma once
// JSON writers of the counter, search, curve and rank-offset responses.
//
//   "unit/counter": {"data": [{"timestamp", "value"}]}: each value text is embedded as
//   the JSON it holds; a value that does not parse is left out (one warning each).
//   "timeline/rankOffset": "body" {"result": [{"rankId", "offset"}], "baseOffset"}, then a
//   top-level "error" {"code", "message"} on every response, taken from the response's own
//   fields; it replaces the one the framework adds to a failed response.

#include <optional>

#include <rapidjson/document.h>

#include "protocol/TimelineResponses.h"

namespace Vorn::Protocol {

std::optional<rapidjson::Document> UnitCounterResponseToJson(const UnitCounterResponse& response);
// {"totalCount", "countList": [{"rankId", "dbPath", "count"}]}
std::optional<rapidjson::Document> SearchCountResponseToJson(const SearchCountResponse& response);
// {"rankId", "pid", "tid", "id", "dbPath", "startTime", "duration", "depth", "metaType"}
std::optional<rapidjson::Document> SearchSliceResponseToJson(const SearchSliceResponse& response);
// {"searchAllSlicesDetails": [{"name", "timestamp", "duration", "depth", "id", "tid", "pid",
//  "rankId", "deviceId", "dbPath", "metaType"}], "count", "dbPath", "pageSize", "currentPage"}
std::optional<rapidjson::Document> SearchAllSlicesResponseToJson(const SearchAllSlicesResponse& response);
// {"curveName"}
std::optional<rapidjson::Document> CreateCurveResponseToJson(const CreateCurveResponse& response);
std::optional<rapidjson::Document> RankOffsetResponseToJson(const RankOffsetResponse& response);

}  // namespace Vorn::Protocol
