/*
 * Builds the connections inside one socket by copying metrics out of its nodes, which are only
 * read. The nodes must therefore still be in the group, with their metrics already filed. A
 * missing metric becomes a placeholder, so connections of one type carry the same metric keys
 * whether or not the platform reported them.
 */
#include "modules/numa/NumaTopology.h"

#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "modules/numa/NumaMetricItems.h"

namespace Vorn::Module::Numa {

namespace {

constexpr const char* NUMA_ENDPOINT = "numa-";
constexpr const char* MEMORY_ENDPOINT = "memory-";

// The node's metric of the key, or the placeholder of that key.
NumaMetricItem MetricOrPlaceholder(const NumaNodeItem& node, const std::string& key, const std::string& label,
                                   const std::string& unit)
{
    const NumaMetricItem* found = FindMetricByKey(node.metrics, key);
    // A stored metric without a value is returned as it is; only a missing key gives the
    // placeholder.
    return found != nullptr ? *found : MakePlaceholderMetric(key, label, unit);
}

// The node's "crossScclRead" when it has a value.
const NumaMetricItem* CountedScclRead(const NumaNodeItem& node)
{
    const NumaMetricItem* metric = FindMetricByKey(node.metrics, "crossScclRead");
    return metric != nullptr && metric->hasValue ? metric : nullptr;
}

// Sums what the two nodes counted: 3 and 4 give 7, while 3 and a node without a value give 3.
// Everything but the value is copied from the first node that has one.
NumaMetricItem ScclReadOfPair(const NumaNodeItem& a, const NumaNodeItem& b)
{
    const NumaMetricItem* first = CountedScclRead(a);
    const NumaMetricItem* second = CountedScclRead(b);
    if (first == nullptr && second == nullptr) {
        return MakePlaceholderMetric("crossScclRead", "Cross SCCL Read Traffic", "GOps");
    }
    NumaMetricItem metric = first != nullptr ? *first : *second;
    if (first != nullptr && second != nullptr) {
        metric.value = first->value + second->value;
        // An overflowing sum is no number JSON can carry.
        if (!std::isfinite(metric.value)) {
            metric.value = 0;
            metric.hasValue = false;
        }
    }
    return metric;
}

}  // namespace

void BuildNumaTopology(const NumaSocketGroup& group, std::vector<NumaConnectionItem>& connections)
{
    BuildMemoryLinks(group, connections);
    BuildNumaLink(group, connections);
}

void BuildMemoryLinks(const NumaSocketGroup& group, std::vector<NumaConnectionItem>& connections)
{
    for (const NumaNodeItem& node : group.numas) {
        NumaConnectionItem connection;
        connection.id = MEMORY_ENDPOINT + std::to_string(node.id);
        connection.type = "memory";
        connection.source = NUMA_ENDPOINT + std::to_string(node.id);
        // The id doubles as the endpoint name of the memory, so node 2 gives "memory-2" for both.
        connection.target = connection.id;
        connection.label = node.name + " <-> DRAM";
        connection.description = "Traffic between the NUMA node and its directly attached memory.";
        connection.metrics.push_back(MetricOrPlaceholder(node, "dramRead", "DRAM Read Traffic", "GB"));
        connection.metrics.push_back(MetricOrPlaceholder(node, "dramWrite", "DRAM Write Traffic", "GB"));
        connections.push_back(std::move(connection));
    }
}

void BuildNumaLink(const NumaSocketGroup& group, std::vector<NumaConnectionItem>& connections)
{
    // One node, or three and more, get no link, and the two accesses below rely on there being
    // two.
    if (group.numas.size() != 2) {
        return;
    }
    const NumaNodeItem* a = &group.numas[0];
    const NumaNodeItem* b = &group.numas[1];
    // Names compare bytewise, so "NUMA 10" comes before "NUMA 9". Groups from BuildSocketGroups
    // are already in this order; the swap gives any other group the same direction.
    if (std::tie(b->name, b->id) < std::tie(a->name, a->id)) {
        std::swap(a, b);
    }
    NumaConnectionItem connection;
    connection.id = "numa-link-" + std::to_string(a->id) + "-" + std::to_string(b->id);
    connection.type = "numa";
    connection.source = NUMA_ENDPOINT + std::to_string(a->id);
    connection.target = NUMA_ENDPOINT + std::to_string(b->id);
    connection.label = a->name + " <-> " + b->name;
    connection.description = "Bidirectional cross-SCCL traffic inside one socket.";
    connection.metrics.push_back(ScclReadOfPair(*a, *b));
    connections.push_back(std::move(connection));
}

}  // namespace Vorn::Module::Numa
