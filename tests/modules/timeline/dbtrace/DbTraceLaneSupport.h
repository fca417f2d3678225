#pragma once
// Lane trees of profiler databases written as compact indented text, one node per line, two
// blanks per level:
//
//   type|processId|processName|threadId|threadName|metaType|maxDepth|dataType,dataType

#include <memory>
#include <string>
#include <vector>

#include "protocol/ParseEvents.h"

namespace DbTraceTest {

using UnitTrackList = std::vector<std::unique_ptr<Vorn::Protocol::UnitTrack>>;

inline void RenderLaneNode(const Vorn::Protocol::UnitTrack& node, int level, std::string& text)
{
    text += std::string(static_cast<size_t>(level) * 2, ' ');
    text += node.type + "|" + node.processId + "|" + node.processName + "|" + node.threadId + "|" + node.threadName +
            "|" + node.metaType + "|" + std::to_string(node.maxDepth) + "|";
    for (size_t i = 0; i < node.dataType.size(); ++i) {
        text += (i == 0 ? "" : ",") + node.dataType[i];
    }
    text += "\n";
    for (const auto& child : node.children) {
        RenderLaneNode(*child, level + 1, text);
    }
}

inline std::string RenderLanes(const UnitTrackList& roots)
{
    std::string text;
    for (const auto& root : roots) {
        RenderLaneNode(*root, 0, text);
    }
    return text;
}

// The first line of each root: "process|7|Process 0|..." -> "Process 0" (processName).
inline std::vector<std::string> RootNames(const UnitTrackList& roots)
{
    std::vector<std::string> names;
    for (const auto& root : roots) {
        names.push_back(root->processName);
    }
    return names;
}

}  // namespace DbTraceTest
