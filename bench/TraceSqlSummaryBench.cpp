// The in-memory steps after the lane SQL: the summary by name must find each slice's item
// through its index, so its cost per slice must not grow with the number of distinct names
// (a search over the items would); windows visited in time order must read the span list
// once in all, so the uncovered-time check grows linearly with windows plus spans.
//
// Baseline in the same run: summing the durations by name in a bare hash map.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "modules/timeline/sql/TraceSqlByName.h"
#include "modules/timeline/sql/UncoveredTime.h"

namespace {

using Vorn::Module::Timeline::TraceQueryUtil;
using Vorn::Protocol::NamedSliceItem;
using Vorn::Protocol::TraceSliceItem;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

constexpr int64_t SLICES = 100000;

std::vector<NamedSliceItem> Slices(int64_t names)
{
    std::vector<NamedSliceItem> slices(SLICES);
    uint64_t state = 7;
    for (NamedSliceItem& slice : slices) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        slice.name = "aten::operator_" + std::to_string((state >> 33) % static_cast<uint64_t>(names));
        slice.duration = (state >> 20) % 1000;
        slice.pid = "42";
        slice.tid = std::to_string((state >> 40) % 8);
        slice.metaType = "PYTORCH_API";
    }
    return slices;
}

TraceQueryUtil::DurationMap SelfTimes(int64_t names)
{
    TraceQueryUtil::DurationMap selfTimes;
    for (int64_t name = 0; name < names; ++name) {
        selfTimes["aten::operator_" + std::to_string(name)] = 1;
    }
    return selfTimes;
}

void BM_SummarizeSlicesByName(benchmark::State& state)
{
    const std::vector<NamedSliceItem> slices = Slices(state.range(0));
    const TraceQueryUtil::DurationMap selfTimes = SelfTimes(state.range(0));
    for (auto _ : state) {
        std::vector<Vorn::Protocol::UnitThreadsRow> data;
        TraceSql::SummarizeSlicesByName(slices, selfTimes, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * SLICES);
}
BENCHMARK(BM_SummarizeSlicesByName)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BareHashSumByName(benchmark::State& state)
{
    const std::vector<NamedSliceItem> slices = Slices(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, uint64_t> totals;
        for (const NamedSliceItem& slice : slices) {
            totals[slice.name] += slice.duration;
        }
        benchmark::DoNotOptimize(totals.size());
    }
    state.SetItemsProcessed(state.iterations() * SLICES);
}
BENCHMARK(BM_BareHashSumByName)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n windows of 100 ns every 150 ns over n spans of 80 ns every 100 ns.
void BM_UncoveredTimeInTimeOrder(benchmark::State& state)
{
    const int64_t count = state.range(0);
    std::vector<TraceSliceItem> spans(static_cast<size_t>(count));
    std::vector<TraceSliceItem> windows(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        spans[static_cast<size_t>(i)].startTime = static_cast<uint64_t>(i) * 100;
        spans[static_cast<size_t>(i)].endTime = static_cast<uint64_t>(i) * 100 + 80;
        windows[static_cast<size_t>(i)].startTime = static_cast<uint64_t>(i) * 150;
        windows[static_cast<size_t>(i)].endTime = static_cast<uint64_t>(i) * 150 + 100;
    }
    for (auto _ : state) {
        size_t cursor = 0;
        uint64_t total = 0;
        for (const TraceSliceItem& window : windows) {
            total += TraceSql::QueryUncoveredTime(spans, cursor, window);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetComplexityN(count);
}
BENCHMARK(BM_UncoveredTimeInTimeOrder)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
