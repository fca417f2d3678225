// Sorting the comparison rows of the details command: 10^5 rows by "duration" through the
// comparator of the module's table (it reads both texts as numbers on every comparison),
// against a sort of the same rows on doubles parsed once per row, in the same run. Both
// sorts must give the same order; the figure is the median of several rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/NumberUtil.h"
#include "modules/operator/OperatorTables.h"

using Vorn::Protocol::OperatorDetailCmpInfoRes;

namespace {

constexpr size_t kRows = 100000;
constexpr int kRounds = 5;

std::vector<OperatorDetailCmpInfoRes> MakeRows()
{
    std::mt19937_64 random(20261219);
    std::uniform_real_distribution<double> duration(-5000.0, 5000.0);
    std::vector<OperatorDetailCmpInfoRes> rows(kRows);
    char text[32];
    for (size_t i = 0; i < kRows; ++i) {
        if (i % 50 == 0) {
            rows[i].diff.duration = "NA";
        } else {
            std::snprintf(text, sizeof(text), "%.3f", duration(random));
            rows[i].diff.duration = text;
        }
        rows[i].diff.name = "kernel_" + std::to_string(i % 997);
    }
    return rows;
}

template <typename Sort>
double MedianMilliseconds(const std::vector<OperatorDetailCmpInfoRes>& input, Sort sort,
                          std::vector<OperatorDetailCmpInfoRes>& sorted)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<OperatorDetailCmpInfoRes> rows = input;
        const auto start = std::chrono::steady_clock::now();
        sort(rows);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        sorted = std::move(rows);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main()
{
    const auto input = MakeRows();
    const auto& byDuration = Vorn::Module::Operator::DetailDescCompareFunctions().at("duration");

    std::vector<OperatorDetailCmpInfoRes> viaTable;
    const double table = MedianMilliseconds(
        input, [&byDuration](auto& rows) { std::stable_sort(rows.begin(), rows.end(), byDuration); }, viaTable);

    std::vector<OperatorDetailCmpInfoRes> viaKeys;
    const double keys = MedianMilliseconds(
        input,
        [](auto& rows) {
            // Non-numbers after every number, as the table orders them.
            std::vector<std::pair<std::pair<bool, double>, size_t>> order(rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                const std::string& text = rows[i].diff.duration;
                const bool number = Vorn::StringUtil::IsNumber(text);
                order[i] = {{!number, number ? -Vorn::StringUtil::StringToFloat<double>(text) : 0.0}, i};
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<OperatorDetailCmpInfoRes> sorted;
            sorted.reserve(rows.size());
            for (const auto& entry : order) {
                sorted.push_back(std::move(rows[entry.second]));
            }
            rows = std::move(sorted);
        },
        viaKeys);

    bool same = viaTable.size() == viaKeys.size();
    for (size_t i = 0; same && i < viaTable.size(); ++i) {
        same = viaTable[i].diff.duration == viaKeys[i].diff.duration && viaTable[i].diff.name == viaKeys[i].diff.name;
    }
    std::printf("operator sort: %zu detail rows by duration\n", kRows);
    std::printf("  table comparator      %9.1f ms\n", table);
    std::printf("  pre-parsed keys       %9.1f ms\n", keys);
    std::printf("  ratio                 %9.1fx\n", table / keys);
    std::printf("  same order            %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
