#pragma once
// The metric items of the NUMA overview: one item per metric row, keyed and labelled after a
// fixed table of the platform's metric titles, and the operations on metric lists.
//   "DRAM Read Bandwidth" -> key "dramRead", label "DRAM Read Traffic"
//   "Cross Socket Bandwidth" (not in the table) -> key "crosssocketbandwidth", same label
// A rate ("GB/s", "GOps/s", exact) becomes an amount ("GB", "GOps") over the selected range:
// the sum of its samples times the mean sampling interval in seconds.
//   GOps/s, 3 samples summing to 6 over 0..2 s -> 6 GOps

#include <string>
#include <vector>

#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/NumaOverviewRecords.h"

namespace Vorn::Module::Numa {

// The title table's key of the title; else its ASCII letters and digits in lower case; the
// title itself when that leaves nothing.
std::string GetMetricKey(const std::string& title);
// The title table's label of the title; else the title itself.
std::string GetMetricLabel(const std::string& title);
// Only the ASCII letters (lower-cased) and digits of the text, in their order.
std::string NormalizeTitle(const std::string& text);

// A value that is no finite number (an infinite sample, an overflowing sum) has no value:
// such a number cannot be written as JSON.
NumaMetricItem BuildMetricFromRow(const NumaMetricRow& row);

// The first metric of the list with the key (whole and case-sensitive); null when none.
const NumaMetricItem* FindMetricByKey(const std::vector<NumaMetricItem>& metrics, const std::string& key);
// A metric with no value (0) and no description.
NumaMetricItem MakePlaceholderMetric(const std::string& key, const std::string& label, const std::string& unit);
// Appends the metric unless the list already holds its key (the stored one stays).
void AddMetricIfAbsent(std::vector<NumaMetricItem>& metrics, NumaMetricItem metric);
// Overwrites the first entry with the metric's key in place, else appends.
void UpsertMetric(std::vector<NumaMetricItem>& metrics, NumaMetricItem metric);

// A sum over the metrics that have values; the first of them gives its unit and description.
struct MetricSum {
    double value = 0;
    bool hasValue = false;  // a metric added to it
    std::string unit;
    std::string description;

    // Adds the metric when it exists and has a value.
    void Add(const NumaMetricItem* metric);
    // The sum as a metric: `fallbackUnit` when nothing was added; no value (0) when nothing was
    // added or the sum is not a finite number.
    NumaMetricItem ToMetric(const std::string& key, const std::string& label, const std::string& metricDescription,
                            const std::string& fallbackUnit) const;
};

// A row of the platform's cross-socket bandwidth counters: its NUMA name normalizes to
// "crosssocketbandwidth".
bool IsCrossSocketBandwidthRow(const NumaMetricRow& row);

}  // namespace Vorn::Module::Numa
