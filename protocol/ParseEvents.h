#pragma once
// Events that report the course of an import: a card is ready, a file failed, progress,
// a parse unit, the cluster analysis or the heat map is done, all pages are parsed, and
// a module must drop its cached views.
//
// Every event starts with empty, zero or false fields, `result` false and `moduleName`
// "unknown"; the sender fills it, sets the module whose converter writes it and `result`
// (true for a normal notice), and hands it to Vorn::SendEvent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// One node of a card's track tree; each node owns its children.
struct UnitTrack {
    std::string type;
    std::string cardId;
    std::string dbPath;
    std::string processId;
    std::string parentPid = "0";  // kept by the trace queries, never written
    std::string processName;
    std::string label;
    std::string threadId;
    std::string threadName;
    std::string sourceLabel;
    std::string groupNameValue;
    std::vector<std::string> rankList;
    std::string metaType;
    std::string metricGroup;
    int32_t maxDepth = 0;
    uint64_t bucketWidthNs = 0;
    std::vector<std::string> dataType;
    std::string headerTooltip;
    double maxValue = 0.0;
    std::vector<std::unique_ptr<UnitTrack>> children;
};

// Thread ids of one process of a card.
struct ThreadGroup {
    std::string cardId;
    std::string processId;
    std::vector<std::string> threadIds;
};

// One rank (device) a card covers. Written as clusterId, host, rankId, rankName, deviceId.
struct RankInfo {
    std::string clusterId;
    std::string host;
    std::string rankId;
    std::string deviceId;
    std::string rankName;
};

// Start time registered for one card, nanoseconds.
struct CardOffset {
    std::string cardId;
    uint64_t offset = 0;
};

// "parse/success": one card's timeline is ready (module "timeline").
class ParseSuccessEvent : public Event {
public:
    ParseSuccessEvent() : Event(EVENT_PARSE_SUCCESS) {}

    // Kind of the top unit ("card"). Hides the base's message type: reach that one as
    // ProtocolMessage::type.
    std::string type;
    std::string cardId;
    std::string cardAlias;
    std::vector<std::unique_ptr<UnitTrack>> children;
    std::vector<ThreadGroup> threadGroupList;
    bool startTimeUpdated = false;
    bool isFullDb = false;
    bool isRl = false;
    bool isFtrace = false;
    uint64_t maxTimeStamp = 0;  // longest registered time range, ns
    uint64_t startTime = 0;     // global minimum timestamp, ns; written as decimal text
    uint64_t offset = 0;        // start time registered for this card, ns
    std::string dbPath;
    std::vector<RankInfo> rankList;
    // What the user should know of the imported data ("the file has no table STRING_IDS");
    // written only when not empty.
    std::string note;
};

// "parse/fail": parsing a file or project failed (module "timeline").
class ParseFailEvent : public Event {
public:
    ParseFailEvent() : Event(EVENT_PARSE_FAIL) {}

    std::string rankId;
    std::string error;
    std::string fileId;  // kept beside the rank, never written
};

// "parse/progress": how far a large file is (module "timeline").
class ParseProgressEvent : public Event {
public:
    ParseProgressEvent() : Event(EVENT_PARSE_PROGRESS) {}

    std::string fileId;
    uint64_t parsedSize = 0;
    uint64_t totalSize = 0;
    int32_t progress = 0;
};

// "parse/unitCompleted": one post-import parse unit finished (module "timeline").
class ParseUnitCompletedEvent : public Event {
public:
    ParseUnitCompletedEvent() : Event(EVENT_PARSE_UNIT_COMPLETED) {}

    bool parseResult = false;
    std::string errorMsg;
    std::string unitName;
    std::string dbId;
};

// "parse/clusterCompleted": the cluster analysis finished (module "timeline").
// Written as parseResult, isAllPageParsed, isShowCluster, clusterPath.
class ParseClusterCompletedEvent : public Event {
public:
    ParseClusterCompletedEvent() : Event(EVENT_PARSE_CLUSTER_COMPLETED) {}

    std::string parseResult;  // the outcome text, unlike the unit and heat-map flags
    std::string clusterPath;
    bool isShowCluster = false;
    bool isAllPageParsed = false;
};

// "parse/clusterStep2Completed": the second cluster step finished (module "timeline").
// Written as parseResult, isAllPageParsed, clusterPath.
class ParseClusterStep2CompletedEvent : public Event {
public:
    ParseClusterStep2CompletedEvent() : Event(EVENT_PARSE_CLUSTER_STEP2_COMPLETED) {}

    std::string parseResult;
    std::string clusterPath;
    bool isShowCluster = false;  // never written
    bool isAllPageParsed = false;
};

// "parse/heatmapCompleted": heat-map data is ready (module "timeline").
class ParseHeatmapCompletedEvent : public Event {
public:
    ParseHeatmapCompletedEvent() : Event(EVENT_PARSE_HEATMAP_COMPLETED) {}

    bool parseResult = false;
    std::string errorMsg;
};

// "parse/statisticCompleted": inference-service statistics merged (module "QLV").
class ParseStatisticCompletedEvent : public Event {
public:
    ParseStatisticCompletedEvent() : Event(EVENT_PARSE_STATISTIC_COMPLETED) {}

    std::vector<std::string> rankIds;
    std::string dbPath;
    std::string error;  // why a failed folder failed; written only when not empty
};

// "allPagesSuccess": every file of the import is parsed (module "memory").
class AllSuccessEvent : public Event {
public:
    AllSuccessEvent() : Event(EVENT_ALL_PAGES_SUCCESS) {}

    bool isAllPageParsed = false;
    std::vector<CardOffset> cardOffsets;
    uint64_t minTime = 0;  // global minimum timestamp, ns; written as decimal text
};

// "module.reset": the module named in `moduleName` must drop its cached views.
class ModuleResetEvent : public Event {
public:
    ModuleResetEvent() : Event(EVENT_MODULE_RESET) {}

    bool reset = false;
};

}  // namespace Vorn::Protocol
