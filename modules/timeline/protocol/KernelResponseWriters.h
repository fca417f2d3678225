#pragma once
// JSON writers of the kernel-analysis and memcpy responses.
//
//   Launch path: {"id", "opName", "pathType", "isParent", the stage durations that are
//   present, "status", "diagnostic", "highlightSlices": [...][, "children": [...]]},
//   written to any depth.
//   Memcpy overview node: five levels at most, "children" only when there is one.

#include <cstdint>
#include <optional>

#include <rapidjson/document.h>

#include "protocol/TimelineResponses.h"

namespace Vorn::Protocol {

// Memcpy overview nodes below this depth (the entries of "data" are at depth 1) are not written.
inline constexpr uint32_t MAX_MEMCPY_OVERVIEW_DEPTH = 5;

// {"kernelDetails": [row], "acceleratorCoreList", "count", "pageSize", "currentPage"}
std::optional<rapidjson::Document> KernelDetailsResponseToJson(const KernelDetailsResponse& response);
// {"records": [path], "totalCount", "normalCount", "fallbackCount", "incompleteCount",
//  "launchMatchRate"}
std::optional<rapidjson::Document> KernelE2ETimeResponseToJson(const KernelE2ETimeResponse& response);
rapidjson::Value KernelE2ERecordToJson(const KernelE2ERecord& record, rapidjson::Document::AllocatorType& allocator);
// {"id", "rankId", "depth", "duration", "threadId", "pid", "metaType", "step", "group"}
std::optional<rapidjson::Document> OneKernelResponseToJson(const OneKernelResponse& response);
// {"id", "rankId", "depth", "threadId", "pid", "step", "group", "startTime"}
std::optional<rapidjson::Document> CommunicationKernelResponseToJson(const CommunicationKernelResponse& response);
// {"available", "data": [row], "rankOptions", "count", "current", "pageSize"}
std::optional<rapidjson::Document> KernelMfuListResponseToJson(const KernelMfuListResponse& response);
// {"data": [row], "count", "pageSize", "current", "isLoading"}
std::optional<rapidjson::Document> KernelOverallResponseToJson(const KernelOverallResponse& response);
// {"data": [node], "count", "pageSize", "current", "isLoading"}
std::optional<rapidjson::Document> MemcpyOverallResponseToJson(const MemcpyOverallResponse& response);
rapidjson::Value MemcpyOverallItemToJson(const MemcpyOverallItem& node, rapidjson::Document::AllocatorType& allocator,
                                         uint32_t depth);
// {"sameOperatorsDetails": [{"timestamp", "duration", "size", "id", "name"}], ["rankId",]
//  "count", "pageSize", "currentPage"}: "id" is the text, or without one the count of such
// rows before it.
std::optional<rapidjson::Document> MemcpyDetailResponseToJson(const MemcpyDetailResponse& response);

}  // namespace Vorn::Protocol
