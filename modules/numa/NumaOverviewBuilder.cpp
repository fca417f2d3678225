/*
 * Turns the rows of one query into the finished overview, with a single accumulator carried from
 * step to step. Groups are made from the rows first, because filing a row only looks up sockets
 * and nodes and creates none. The rows are then filed in sorted order and each group is completed
 * into a socket. Totals and socket pairs come last, since they read the finished sockets.
 */
#include "modules/numa/NumaOverviewBuilder.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "modules/numa/NumaMetricItems.h"
#include "modules/numa/NumaSocketGroups.h"
#include "modules/numa/NumaSocketLinks.h"
#include "modules/numa/NumaTopology.h"

namespace Vorn::Module::Numa {

namespace {

struct PlaceholderDefinition {
    const char* key;
    const char* label;
    const char* unit;
};

// Offered to each node after its own metrics are filed, so a node without such a metric still
// shows the key.
constexpr PlaceholderDefinition NODE_PLACEHOLDERS[] = {
    {"llcTraffic", "LLC Traffic", "GB"},
    {"innerRead", "Inner Read Traffic", "GOps"},
    {"totalRead", "Total Read Traffic", "GOps"},
    {"crossSocketRead", "Cross Socket Read Traffic", "GOps"},
};

// Rows without a value are skipped because their times come from no sample. The first row with one
// sets both ends and the flag, as the initial 0 would otherwise win every minimum. Spans 10 to 30
// and 5 to 20 give 5 to 30.
void WidenTimeSpan(NumaOverviewAccumulator& accumulator, const NumaMetricRow& row)
{
    if (!row.hasValue) {
        return;
    }
    if (!accumulator.hasTimeRange) {
        accumulator.startTime = row.minTs;
        accumulator.endTime = row.maxTs;
        accumulator.hasTimeRange = true;
        return;
    }
    accumulator.startTime = std::min(accumulator.startTime, row.minTs);
    accumulator.endTime = std::max(accumulator.endTime, row.maxTs);
}

// Files the row's metric where it belongs: overall, socket traffic, socket or NUMA node.
void FileRow(NumaOverviewAccumulator& accumulator, const NumaMetricRow& row)
{
    WidenTimeSpan(accumulator, row);
    if (row.hierarchyDepth < 1) {
        accumulator.totalMetrics.push_back(BuildMetricFromRow(row));
        return;
    }
    const auto socket = accumulator.socketIndex.find(row.socketName);
    if (socket == accumulator.socketIndex.end()) {
        return;
    }
    // Tested before the depth, since the second title of such a row is a group of counters and
    // BuildSocketGroups made no node for it.
    if (IsCrossSocketBandwidthRow(row)) {
        RecordSocketTraffic(row, BuildMetricFromRow(row), accumulator.socketLinks);
        return;
    }
    NumaSocketGroup& group = accumulator.socketGroups[socket->second];
    if (row.hierarchyDepth == 1) {
        group.socketMetrics.push_back(BuildMetricFromRow(row));
        return;
    }
    const auto node = group.numaIndex.find(row.numaName);
    if (node != group.numaIndex.end()) {
        group.numas[node->second].metrics.push_back(BuildMetricFromRow(row));
    }
}

// The socket's own total of its nodes' first "crossSocketRead" values.
NumaMetricItem SocketCrossSocketTotal(const NumaSocketGroup& group)
{
    MetricSum sum;
    for (const NumaNodeItem& node : group.numas) {
        sum.Add(FindMetricByKey(node.metrics, "crossSocketRead"));
    }
    return sum.ToMetric("totalCrossSocketRead", "Total Cross Socket Read Traffic", sum.description, "GOps");
}

// The order matters: the socket total and the topology both read the group's nodes, so they run
// before the nodes are moved into the socket. The group is spent afterwards.
void CompleteGroup(NumaOverviewAccumulator& accumulator, NumaSocketGroup& group)
{
    for (NumaNodeItem& node : group.numas) {
        for (const auto& placeholder : NODE_PLACEHOLDERS) {
            AddMetricIfAbsent(node.metrics, MakePlaceholderMetric(placeholder.key, placeholder.label, placeholder.unit));
        }
    }
    std::move(group.socketMetrics.begin(), group.socketMetrics.end(), std::back_inserter(group.metrics));
    group.metrics.push_back(SocketCrossSocketTotal(group));
    BuildNumaTopology(group, accumulator.connections);
    NumaSocketItem socket;
    socket.id = group.id;
    socket.name = std::move(group.name);
    socket.metrics = std::move(group.metrics);
    socket.numas = std::move(group.numas);
    accumulator.sockets.push_back(std::move(socket));
}

}  // namespace

NumaOverviewData BuildNumaOverview(const std::vector<NumaMetricRow>& rows)
{
    NumaOverviewAccumulator accumulator;
    BuildSocketGroups(accumulator, rows);
    std::vector<std::reference_wrapper<const NumaMetricRow>> ordered(rows.begin(), rows.end());
    // Sorting fixes the order of the metric lists and which of two equally ranked traffic rows is
    // filed first. Only references are sorted, so the caller's rows stay in place.
    std::sort(ordered.begin(), ordered.end(), CompareMetricRows);
    for (const NumaMetricRow& row : ordered) {
        FileRow(accumulator, row);
    }
    for (NumaSocketGroup& group : accumulator.socketGroups) {
        CompleteGroup(accumulator, group);
    }
    BuildMetricDefinitions(accumulator);
    BuildSocketLinks(accumulator.sockets, accumulator.socketLinks, accumulator.connections);

    NumaOverviewData overview;
    overview.startTime = accumulator.startTime;
    overview.endTime = accumulator.endTime;
    overview.totalMetrics = std::move(accumulator.totalMetrics);
    overview.sockets = std::move(accumulator.sockets);
    overview.connections = std::move(accumulator.connections);
    return overview;
}

}  // namespace Vorn::Module::Numa
