/*
 * Turns the events raised while data is parsed into RapidJSON documents. Each event writer passes
 * WithBody a lambda that fills the body, and lists of plain structs go through EachToJson with a
 * per-item writer. The lane tree is the one recursive part: UnitToJson writes the card and starts
 * UnitTrackToJson at depth 0 for its children, which then calls itself with a growing depth up to
 * a fixed limit. Null tree nodes are kept as empty objects so that the remaining siblings keep
 * their positions. One allocator per document is handed down through all of it.
 */
#include "modules/timeline/protocol/ParseEventWriters.h"

#include "modules/timeline/protocol/TimelineJsonWriting.h"

namespace Vorn::Protocol {

using TimelineJson::Allocator;
using TimelineJson::DecimalText;
using TimelineJson::EachToJson;
using TimelineJson::WithBody;

namespace {

// Holds everything about a node except its type and children, which UnitTrackToJson writes one
// level up. No field is left out when empty, so every node within the depth limit has the same set
// of metadata keys.
rapidjson::Value UnitTrackMetadataToJson(const UnitTrack& node, Allocator& allocator)
{
    rapidjson::Value metadata(rapidjson::kObjectType);
    Json::AddFixed(metadata, "cardId", node.cardId, allocator);
    Json::AddFixed(metadata, "dbPath", node.dbPath, allocator);
    Json::AddFixed(metadata, "processId", node.processId, allocator);
    Json::AddFixed(metadata, "processName", node.processName, allocator);
    Json::AddFixed(metadata, "label", node.label, allocator);
    Json::AddFixed(metadata, "threadId", node.threadId, allocator);
    Json::AddFixed(metadata, "threadName", node.threadName, allocator);
    Json::AddFixed(metadata, "sourceLabel", node.sourceLabel, allocator);
    Json::AddFixed(metadata, "groupNameValue", node.groupNameValue, allocator);
    Json::AddFixed(metadata, "rankList", node.rankList, allocator);
    Json::AddFixed(metadata, "metaType", node.metaType, allocator);
    Json::AddFixed(metadata, "metricGroup", node.metricGroup, allocator);
    Json::AddFixed(metadata, "maxDepth", node.maxDepth, allocator);
    Json::AddFixed(metadata, "bucketWidthNs", node.bucketWidthNs, allocator);
    Json::AddFixed(metadata, "dataType", node.dataType, allocator);
    Json::AddFixed(metadata, "headerTooltip", node.headerTooltip, allocator);
    Json::AddFixed(metadata, "maxValue", node.maxValue, allocator);
    return metadata;
}

// {"type", "metadata": {"cardId", "cardAlias"}, "children": [...]}: the card above the
// lane tree, whose members come in another order than a node's.
rapidjson::Value UnitToJson(const ParseSuccessEvent& event, Allocator& allocator)
{
    rapidjson::Value unit(rapidjson::kObjectType);
    Json::AddFixed(unit, "type", event.type, allocator);
    rapidjson::Value metadata(rapidjson::kObjectType);
    Json::AddFixed(metadata, "cardId", event.cardId, allocator);
    Json::AddFixed(metadata, "cardAlias", event.cardAlias, allocator);
    // Moving hands the finished metadata over to unit and leaves the local value null, so both of
    // its members have to be added before this call.
    Json::AddFixed(unit, "metadata", std::move(metadata), allocator);
    Json::AddFixed(unit, "children",
                   Json::ArrayOf(event.children, allocator,
                                 [&allocator](const auto& node) {
                                     // A null child becomes {} and still takes its place: children
                                     // [A, null, B] give three elements, with B at index 2. Real
                                     // nodes start at depth 0, because the card itself does not
                                     // count as a level.
                                     return node == nullptr ? rapidjson::Value(rapidjson::kObjectType)
                                                            : UnitTrackToJson(*node, allocator, 0);
                                 }),
                   allocator);
    return unit;
}

rapidjson::Value ThreadGroupToJson(const ThreadGroup& group, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "cardId", group.cardId, allocator);
    Json::AddFixed(object, "processId", group.processId, allocator);
    Json::AddFixed(object, "threadIds", group.threadIds, allocator);
    return object;
}

rapidjson::Value MemoryRankResultToJson(const MemoryRankResult& result, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "rankId", result.rankId, allocator);
    // After this, a rank whose state was never determined looks the same as one known to have no
    // memory data; a reader cannot tell them apart.
    Json::AddFixed(object, "hasMemory", result.hasMemory.value_or(false), allocator);
    Json::AddFixed(object, "dbPath", result.dbPath, allocator);
    // Uses the same rank writer as the "rankList" of the success event, so a change to
    // RankInfoToJson alters both events.
    Json::AddFixed(object, "rankInfo", RankInfoToJson(result.rankInfo, allocator), allocator);
    return object;
}

rapidjson::Value CardOffsetToJson(const CardOffset& card, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "cardId", card.cardId, allocator);
    Json::AddFixed(object, "offset", card.offset, allocator);
    return object;
}

}  // namespace

rapidjson::Value RankInfoToJson(const RankInfo& rank, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "clusterId", rank.clusterId, allocator);
    Json::AddFixed(object, "host", rank.host, allocator);
    Json::AddFixed(object, "rankId", rank.rankId, allocator);
    Json::AddFixed(object, "rankName", rank.rankName, allocator);
    Json::AddFixed(object, "deviceId", rank.deviceId, allocator);
    return object;
}

// Writes a node and, by calling itself, the subtree below it. The caller supplies the depth;
// starting with a number above 0 uses up part of the limit and cuts the tree off sooner.
rapidjson::Value UnitTrackToJson(const UnitTrack& node, Allocator& allocator, uint32_t depth)
{
    rapidjson::Value object(rapidjson::kObjectType);
    // The comparison is strict, so depths 0 to 20 are written in full, which is 21 levels, and a
    // node at depth 21 becomes {}. The check comes before any field is read or any child visited,
    // which bounds the recursion even if a node were reachable from its own children.
    if (depth > MAX_UNIT_TRACK_DEPTH) {
        return object;
    }
    Json::AddFixed(object, "type", node.type, allocator);
    rapidjson::Value metadata = UnitTrackMetadataToJson(node, allocator);
    // The depth is captured by value and raised by one per level, so siblings share the same depth
    // and one branch does not use up another's allowance. Null children become {} just as they do
    // directly under the card.
    rapidjson::Value children = Json::ArrayOf(node.children, allocator, [&allocator, depth](const auto& child) {
        return child == nullptr ? rapidjson::Value(rapidjson::kObjectType)
                                : UnitTrackToJson(*child, allocator, depth + 1);
    });
    // Output order follows these calls, not the order in which the two values were built:
    // "children" comes before "metadata", the reverse of what UnitToJson does for the card.
    Json::AddFixed(object, "children", std::move(children), allocator);
    Json::AddFixed(object, "metadata", std::move(metadata), allocator);
    return object;
}

std::optional<rapidjson::Document> ParseSuccessEventToJson(const ParseSuccessEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        // The start time goes out as text so that large values keep all their digits in readers
        // that hold numbers as doubles; "maxTimeStamp" and "offset" are passed on without that
        // conversion.
        Json::AddFixed(body, "startTime", DecimalText(event.startTime), allocator);
        Json::AddFixed(body, "maxTimeStamp", event.maxTimeStamp, allocator);
        Json::AddFixed(body, "offset", event.offset, allocator);
        Json::AddFixed(body, "startTimeUpdated", event.startTimeUpdated, allocator);
        Json::AddFixed(body, "isFullDb", event.isFullDb, allocator);
        Json::AddFixed(body, "isRl", event.isRl, allocator);
        Json::AddFixed(body, "isFtrace", event.isFtrace, allocator);
        // The whole event is passed because the card's type, id, alias and children are fields of
        // the event itself, not of a separate card struct.
        Json::AddFixed(body, "unit", UnitToJson(event, allocator), allocator);
        Json::AddFixed(body, "rankList", EachToJson(event.rankList, allocator, RankInfoToJson), allocator);
        Json::AddFixed(body, "threadGroupList", EachToJson(event.threadGroupList, allocator, ThreadGroupToJson),
                       allocator);
        Json::AddFixed(body, "dbPath", event.dbPath, allocator);
        // Unlike the other members, "note" appears only when there is text, so readers must accept
        // a body without it.
        if (!event.note.empty()) {
            Json::AddFixed(body, "note", event.note, allocator);
        }
    });
}

std::optional<rapidjson::Document> ParseFailEventToJson(const ParseFailEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "rankId", event.rankId, allocator);
        Json::AddFixed(body, "error", event.error, allocator);
    });
}

std::optional<rapidjson::Document> ParseProgressEventToJson(const ParseProgressEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "fileId", event.fileId, allocator);
        Json::AddFixed(body, "parsedSize", event.parsedSize, allocator);
        Json::AddFixed(body, "totalSize", event.totalSize, allocator);
        // Progress is copied from the event, not worked out from parsedSize and totalSize, so
        // whoever fills the event has to keep the three in step.
        Json::AddFixed(body, "progress", event.progress, allocator);
    });
}

std::optional<rapidjson::Document> ParseUnitCompletedEventToJson(const ParseUnitCompletedEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "parseResult", event.parseResult, allocator);
        Json::AddFixed(body, "errorMsg", event.errorMsg, allocator);
        Json::AddFixed(body, "unitName", event.unitName, allocator);
        Json::AddFixed(body, "dbId", event.dbId, allocator);
    });
}

std::optional<rapidjson::Document> ParseClusterCompletedEventToJson(const ParseClusterCompletedEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "parseResult", event.parseResult, allocator);
        Json::AddFixed(body, "isAllPageParsed", event.isAllPageParsed, allocator);
        // This flag is what sets the body apart from the step 2 event, which otherwise carries the
        // same three keys.
        Json::AddFixed(body, "isShowCluster", event.isShowCluster, allocator);
        Json::AddFixed(body, "clusterPath", event.clusterPath, allocator);
    });
}

std::optional<rapidjson::Document> ParseClusterStep2CompletedEventToJson(const ParseClusterStep2CompletedEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "parseResult", event.parseResult, allocator);
        Json::AddFixed(body, "isAllPageParsed", event.isAllPageParsed, allocator);
        Json::AddFixed(body, "clusterPath", event.clusterPath, allocator);
    });
}

std::optional<rapidjson::Document> ParseMemoryCompletedEventToJson(const ParseMemoryCompletedEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "isCluster", event.isCluster, allocator);
        Json::AddFixed(body, "memoryResult", EachToJson(event.memoryResult, allocator, MemoryRankResultToJson),
                       allocator);
        Json::AddFixed(body, "dbPath", event.dbPath, allocator);
        // An empty error text means the key is absent, so its presence alone tells a reader that a
        // message was given. ParseFailEventToJson differs: there "error" is written even when
        // empty.
        if (!event.error.empty()) {
            Json::AddFixed(body, "error", event.error, allocator);
        }
    });
}

std::optional<rapidjson::Document> ParseHeatmapCompletedEventToJson(const ParseHeatmapCompletedEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "parseResult", event.parseResult, allocator);
        Json::AddFixed(body, "errorMsg", event.errorMsg, allocator);
    });
}

std::optional<rapidjson::Document> ModuleResetEventToJson(const ModuleResetEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "reset", event.reset, allocator);
    });
}

std::optional<rapidjson::Document> AllSuccessEventToJson(const AllSuccessEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "isAllPageParsed", event.isAllPageParsed, allocator);
        // Each card keeps its own offset in an array element, so the order of the list is
        // preserved and repeated card ids would not be merged.
        Json::AddFixed(body, "cardOffsets", EachToJson(event.cardOffsets, allocator, CardOffsetToJson), allocator);
        // Written as text for the same reason as the start time of the success event, so a reader
        // has to convert it before doing arithmetic.
        Json::AddFixed(body, "minTime", DecimalText(event.minTime), allocator);
    });
}

}  // namespace Vorn::Protocol
