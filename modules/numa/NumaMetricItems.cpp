/*
 * Turns the rows of the metric query into keyed, labelled items and offers the list operations
 * that work on them. BuildMetricFromRow names an item through the title table, then either copies
 * the row's value or, for a rate, scales the summed samples to an amount. The key is the identity
 * of an item: finding, adding and overwriting all compare it and nothing else. Values set from a
 * row or a sum pass through SetValue, which keeps the value and its flag consistent.
 */
#include "modules/numa/NumaMetricItems.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

namespace Vorn::Module::Numa {

namespace {

struct TitleEntry {
    const char* key;
    const char* label;
};

// Built on the first call and shared afterwards. The lookup is exact, so "dram read bandwidth"
// misses the table and gets the key "dramreadbandwidth", not "dramRead".
const std::map<std::string, TitleEntry, std::less<>>& TitleTable()
{
    static const std::map<std::string, TitleEntry, std::less<>> table = {
        {"Cross Socket Read Bandwidth", {"crossSocketRead", "Cross Socket Read Traffic"}},
        {"Cross SCCL Read Bandwidth", {"crossScclRead", "Cross SCCL Read Traffic"}},
        {"Total Read Bandwidth", {"totalRead", "Total Read Traffic"}},
        {"Inner Read Bandwidth", {"innerRead", "Inner Read Traffic"}},
        {"DRAM Read Bandwidth", {"dramRead", "DRAM Read Traffic"}},
        {"DRAM Write Bandwidth", {"dramWrite", "DRAM Write Traffic"}},
        {"LLC Bandwidth", {"llcTraffic", "LLC Traffic"}},
    };
    return table;
}

constexpr double NANOSECONDS_PER_SECOND = 1000000000.0;
constexpr std::string_view CROSS_SOCKET_BANDWIDTH_KEY = "crosssocketbandwidth";

// Sets both fields together, so an item flagged as having no value holds 0 rather than an infinity
// or NaN.
void SetValue(NumaMetricItem& metric, double value)
{
    metric.hasValue = std::isfinite(value);
    metric.value = metric.hasValue ? value : 0;
}

// Explicit ranges keep the result independent of the locale and accept negative char values, which
// std::isalnum must not be given; the bytes of a multi-byte UTF-8 character are all rejected.
bool IsAsciiLetterOrDigit(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

}  // namespace

std::string NormalizeTitle(const std::string& text)
{
    std::string normalized;
    for (const char byte : text) {
        if (IsAsciiLetterOrDigit(byte)) {
            normalized += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
        }
    }
    return normalized;
}

std::string GetMetricKey(const std::string& title)
{
    if (const auto found = TitleTable().find(title); found != TitleTable().end()) {
        return found->second.key;
    }
    std::string key = NormalizeTitle(title);
    // A title without ASCII letters or digits stays its own key; otherwise all such titles would
    // share the empty key and replace or hide one another in the lists.
    return key.empty() ? title : key;
}

std::string GetMetricLabel(const std::string& title)
{
    const auto found = TitleTable().find(title);
    return found != TitleTable().end() ? std::string(found->second.label) : title;
}

NumaMetricItem BuildMetricFromRow(const NumaMetricRow& row)
{
    NumaMetricItem metric;
    metric.key = GetMetricKey(row.metricName);
    metric.label = GetMetricLabel(row.metricName);
    metric.description = row.description;
    const bool isRate = row.measurementUnit == "GB/s" || row.measurementUnit == "GOps/s";
    if (!isRate) {
        metric.unit = row.measurementUnit;
        if (row.hasValue) {
            SetValue(metric, row.metricValue);
        }
        return metric;
    }
    metric.unit = row.measurementUnit.substr(0, row.measurementUnit.size() - 2);  // drop "/s"
    // Two samples make at least one interval, so the division below never meets zero, and ordered
    // times keep the unsigned subtraction from wrapping. A row failing this keeps its amount unit
    // but has no value.
    if (row.hasValue && row.sampleCount >= 2 && row.minTs < row.maxTs) {
        const auto span = static_cast<double>(row.maxTs - row.minTs);
        const auto intervals = static_cast<double>(row.sampleCount - 1);
        // The row's value is the sum of the samples here. Five samples summing to 40 GB/s over 2
        // s: 2e9 / 4 / 1e9 = 0.5 s per interval, times 40 gives 20 GB.
        SetValue(metric, span / intervals / NANOSECONDS_PER_SECOND * row.metricValue);
    }
    return metric;
}

const NumaMetricItem* FindMetricByKey(const std::vector<NumaMetricItem>& metrics, const std::string& key)
{
    const auto found = std::find_if(metrics.begin(), metrics.end(),
                                    [&key](const NumaMetricItem& metric) { return metric.key == key; });
    // Points into the caller's vector, so it must not be used after an append that reallocates it.
    return found != metrics.end() ? &*found : nullptr;
}

NumaMetricItem MakePlaceholderMetric(const std::string& key, const std::string& label, const std::string& unit)
{
    NumaMetricItem metric;
    metric.key = key;
    metric.label = label;
    metric.unit = unit;
    return metric;
}

void AddMetricIfAbsent(std::vector<NumaMetricItem>& metrics, NumaMetricItem metric)
{
    if (FindMetricByKey(metrics, metric.key) == nullptr) {
        metrics.push_back(std::move(metric));
    }
}

void UpsertMetric(std::vector<NumaMetricItem>& metrics, NumaMetricItem metric)
{
    const auto found = std::find_if(metrics.begin(), metrics.end(),
                                    [&metric](const NumaMetricItem& stored) { return stored.key == metric.key; });
    if (found != metrics.end()) {
        *found = std::move(metric);
    } else {
        metrics.push_back(std::move(metric));
    }
}

void MetricSum::Add(const NumaMetricItem* metric)
{
    if (metric == nullptr || !metric->hasValue) {
        return;
    }
    // The flag doubles as the "first metric" test, so it is raised only after this check. Later
    // values are added as they are, with no unit conversion.
    if (!hasValue) {
        unit = metric->unit;
        description = metric->description;
    }
    value += metric->value;
    hasValue = true;
}

NumaMetricItem MetricSum::ToMetric(const std::string& key, const std::string& label,
                                   const std::string& metricDescription, const std::string& fallbackUnit) const
{
    NumaMetricItem metric = MakePlaceholderMetric(key, label, hasValue ? unit : fallbackUnit);
    // The description comes from the caller; the one collected by Add is not used here.
    metric.description = metricDescription;
    if (hasValue) {
        SetValue(metric, value);
    }
    return metric;
}

bool IsCrossSocketBandwidthRow(const NumaMetricRow& row)
{
    return NormalizeTitle(row.numaName) == CROSS_SOCKET_BANDWIDTH_KEY;
}

}  // namespace Vorn::Module::Numa
