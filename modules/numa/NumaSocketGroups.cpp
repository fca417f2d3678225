/*
 * Derives sockets and NUMA nodes from the titles in the rows, and later sums node metrics into the
 * overall totals. Names are gathered in ordered containers first, so duplicates collapse and the
 * ids do not depend on the order of the rows. The totals read the finished sockets, so they can
 * only be made once the groups have been turned into sockets.
 */
#include "modules/numa/NumaSocketGroups.h"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "modules/numa/NumaMetricItems.h"

namespace Vorn::Module::Numa {

namespace {

constexpr const char* CROSS_SOCKET_READ_KEY = "crossSocketRead";
constexpr const char* DRAM_READ_KEY = "dramRead";
constexpr const char* DRAM_WRITE_KEY = "dramWrite";

struct TotalDefinition {
    const char* key;
    const char* label;
    const char* description;
    const char* fallbackUnit;
};

// A stored total that has a value wins; one that is missing or has no value gives way to the sum.
void PutTotal(std::vector<NumaMetricItem>& totals, const TotalDefinition& definition, const MetricSum& sum)
{
    if (const auto* stored = FindMetricByKey(totals, definition.key); stored != nullptr && stored->hasValue) {
        return;
    }
    UpsertMetric(totals, sum.ToMetric(definition.key, definition.label, definition.description,
                                      definition.fallbackUnit));
}

}  // namespace

void BuildSocketGroups(NumaOverviewAccumulator& accumulator, const std::vector<NumaMetricRow>& rows)
{
    std::map<std::string, std::set<std::string>> numaNamesBySocket;
    for (const NumaMetricRow& row : rows) {
        if (row.hierarchyDepth <= 0 || row.socketName.empty()) {
            continue;
        }
        // Indexing creates the socket's entry even if no node follows, so a socket with only
        // depth-1 or cross-socket rows still becomes a group, with no nodes.
        auto& numaNames = numaNamesBySocket[row.socketName];
        if (row.hierarchyDepth > 1 && !row.numaName.empty() && !IsCrossSocketBandwidthRow(row)) {
            numaNames.insert(row.numaName);
        }
    }
    // Counts across all sockets, since the ids name graph endpoints and must not repeat. With two
    // nodes per socket, those of the second socket have positions 0 and 1 but ids 2 and 3, and
    // numaIndex stores the positions.
    int32_t nextNodeId = 0;
    for (const auto& [socketName, numaNames] : numaNamesBySocket) {
        NumaSocketGroup group;
        group.id = static_cast<int32_t>(accumulator.socketGroups.size());
        group.name = socketName;
        for (const std::string& numaName : numaNames) {
            // The size before the push is the position the node is about to take.
            group.numaIndex.emplace(numaName, group.numas.size());
            NumaNodeItem node;
            node.id = nextNodeId++;
            node.name = numaName;
            group.numas.push_back(std::move(node));
        }
        accumulator.socketIndex.emplace(socketName, accumulator.socketGroups.size());
        accumulator.socketGroups.push_back(std::move(group));
    }
}

bool CompareMetricRows(const NumaMetricRow& a, const NumaMetricRow& b)
{
    // Strictly less: two rows equal in all four fields are not ordered either way, as std::sort
    // requires.
    return std::tie(a.levelId, a.socketName, a.numaName, a.metricName) <
           std::tie(b.levelId, b.socketName, b.numaName, b.metricName);
}

void BuildMetricDefinitions(NumaOverviewAccumulator& accumulator)
{
    MetricSum crossSocket;
    MetricSum dram;
    for (const NumaSocketItem& socket : accumulator.sockets) {
        for (const NumaNodeItem& node : socket.numas) {
            crossSocket.Add(FindMetricByKey(node.metrics, CROSS_SOCKET_READ_KEY));
            dram.Add(FindMetricByKey(node.metrics, DRAM_READ_KEY));
            dram.Add(FindMetricByKey(node.metrics, DRAM_WRITE_KEY));
        }
    }
    PutTotal(accumulator.totalMetrics,
             {"totalCrossSocketRead", "Total Cross Socket Read Operations",
              "Total cross-socket read operations for all NUMA nodes during the selected time range.", "GOps"},
             crossSocket);
    PutTotal(accumulator.totalMetrics,
             {"totalDramTraffic", "Total DRAM traffic",
              "Total data read from and written to DRAM by all NUMA nodes during the selected time range.", "GB"},
             dram);
}

}  // namespace Vorn::Module::Numa
