#pragma once
// JSON writers of the responses that open, re-parse, reset and delete imported data and
// rename a card. Writers do not look at the outcome: a failed response carries the same
// body, filled with whatever the handler set.
//
//   "import/action" body: {the fourteen parse flags, "coreList", "sourceList",
//     "children": [file-tree node...], "result": [card result...]}

#include <optional>

#include <rapidjson/document.h>

#include "protocol/TimelineResponses.h"

namespace Vorn::Protocol {

std::optional<rapidjson::Document> ImportActionResponseToJson(const ImportActionResponse& response);

// "isOnlyTraceJson", "isCluster", "reset", "isSimulation", "isBinary", "isIpynb",
// "isPending", "hasCachelineRecords", "hasNumaData", "instrVersion", "isLeaks", "isQLV",
// "isMultiDevice", "isTriton": not the order the response declares them in.
void WriteImportParseFlags(const ImportActionResponse& response, rapidjson::Document::AllocatorType& allocator,
                           rapidjson::Value& body);

// {"isContinueParse"}
std::optional<rapidjson::Document> ParseCardsResponseToJson(const ParseCardsResponse& response);
// {}
std::optional<rapidjson::Document> ResetWindowResponseToJson(const ResetWindowResponse& response);
// {"startTimeUpdated", "maxTimeStamp"}
std::optional<rapidjson::Document> RemoteDeleteResponseToJson(const RemoteDeleteResponse& response);
// {}
std::optional<rapidjson::Document> SetCardAliasResponseToJson(const SetCardAliasResponse& response);

}  // namespace Vorn::Protocol
