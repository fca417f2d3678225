#pragma once
// The records of one NUMA overview: the result the "numa/overview" response carries and the
// working state of its assembly. The items themselves (metric, NUMA node, socket, connection)
// are the response's (protocol/NumaMessages.h).
//
// Ids: a socket group's id is its position (0, 1, ...); NUMA node ids run over all groups
// together (socket 0's nodes 0 and 1, socket 1's nodes 2 and 3, ...). Graph endpoints are
// "numa-<node id>", "memory-<node id>" and "socket-<socket id>".

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/NumaMessages.h"

namespace Vorn::Module::Numa {

using Protocol::NumaConnectionItem;
using Protocol::NumaMetricItem;
using Protocol::NumaNodeItem;
using Protocol::NumaSocketItem;

struct NumaOverviewData {
    // The span of the samples that carry values, relative to the table's earliest sample.
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    std::vector<NumaMetricItem> totalMetrics;
    std::vector<NumaSocketItem> sockets;
    std::vector<NumaConnectionItem> connections;
};

// One socket while the overview is assembled.
struct NumaSocketGroup {
    int32_t id = 0;
    std::string name;
    std::vector<NumaMetricItem> metrics;
    std::vector<NumaNodeItem> numas;
    std::vector<NumaMetricItem> socketMetrics;  // depth-1 metrics, gathered during the row pass
    std::map<std::string, size_t> numaIndex;    // NUMA node name -> position in `numas`
};

// Traffic of one direction between two sockets.
struct SocketTrafficEntry {
    NumaMetricItem metric;
    bool isOutgoing = false;  // from a row of the source socket; false: of the target socket
};

// All state of one assembly; its first five members become the NumaOverviewData.
struct NumaOverviewAccumulator {
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    std::vector<NumaMetricItem> totalMetrics;
    std::vector<NumaSocketItem> sockets;
    std::vector<NumaConnectionItem> connections;
    std::vector<NumaSocketGroup> socketGroups;
    std::map<std::string, size_t> socketIndex;  // socket name -> position in `socketGroups`
    // (source key, target key) -> traffic; keys are NormalizeTitle forms of socket names.
    std::map<std::pair<std::string, std::string>, SocketTrafficEntry> socketLinks;
    bool hasTimeRange = false;
};

}  // namespace Vorn::Module::Numa
