#pragma once
// JSON writers of the parse events: the card-ready event "parse/success" with its lane
// tree, and the smaller events of an import's course. Every key is always written, in a
// fixed order; empty lists give [].
//
//   "parse/success" body: {"startTime": "<decimal>", "maxTimeStamp", "offset",
//     "startTimeUpdated", "isFullDb", "isRl", "isFtrace",
//     "unit": {"type", "metadata": {"cardId", "cardAlias"}, "children": [node...]},
//     "rankList": [...], "threadGroupList": [...], "dbPath"}

#include <cstdint>
#include <optional>

#include <rapidjson/document.h>

#include "protocol/MemoryMessages.h"
#include "protocol/ParseEvents.h"

namespace Vorn::Protocol {

// Lane-tree nodes deeper than this are written as {} and nothing below them.
inline constexpr uint32_t MAX_UNIT_TRACK_DEPTH = 20;

std::optional<rapidjson::Document> ParseSuccessEventToJson(const ParseSuccessEvent& event);

// One node: {"type", "children": [...], "metadata": {...}}; depth 0 for a top-level node.
// A node at a depth above MAX_UNIT_TRACK_DEPTH is written as {}.
rapidjson::Value UnitTrackToJson(const UnitTrack& node, rapidjson::Document::AllocatorType& allocator, uint32_t depth);

// {"clusterId", "host", "rankId", "rankName", "deviceId"}: rankName before deviceId.
rapidjson::Value RankInfoToJson(const RankInfo& rank, rapidjson::Document::AllocatorType& allocator);

// {"rankId", "error"}
std::optional<rapidjson::Document> ParseFailEventToJson(const ParseFailEvent& event);
// {"fileId", "parsedSize", "totalSize", "progress"}
std::optional<rapidjson::Document> ParseProgressEventToJson(const ParseProgressEvent& event);
// {"parseResult" (bool), "errorMsg", "unitName", "dbId"}
std::optional<rapidjson::Document> ParseUnitCompletedEventToJson(const ParseUnitCompletedEvent& event);
// {"parseResult" (text), "isAllPageParsed", "isShowCluster", "clusterPath"}
std::optional<rapidjson::Document> ParseClusterCompletedEventToJson(const ParseClusterCompletedEvent& event);
// {"parseResult" (text), "isAllPageParsed", "clusterPath"}
std::optional<rapidjson::Document> ParseClusterStep2CompletedEventToJson(const ParseClusterStep2CompletedEvent& event);
// {"isCluster", "memoryResult": [{"rankId", "hasMemory", "dbPath", "rankInfo"}], "dbPath"};
// an unknown hasMemory is written false.
std::optional<rapidjson::Document> ParseMemoryCompletedEventToJson(const ParseMemoryCompletedEvent& event);
// {"parseResult" (bool), "errorMsg"}
std::optional<rapidjson::Document> ParseHeatmapCompletedEventToJson(const ParseHeatmapCompletedEvent& event);
// {"reset"}
std::optional<rapidjson::Document> ModuleResetEventToJson(const ModuleResetEvent& event);
// {"isAllPageParsed", "cardOffsets": [{"cardId", "offset"}], "minTime": "<decimal>"}
std::optional<rapidjson::Document> AllSuccessEventToJson(const AllSuccessEvent& event);

}  // namespace Vorn::Protocol
