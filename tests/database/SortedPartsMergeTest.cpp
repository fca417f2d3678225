// Sorted parts merged in pieces on several threads come in the order of one merge on one
// thread, ties and empty runs included.

#include "database/SortedPartsMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Vorn::Module::MergeSortedParts;

using Runs = std::vector<std::vector<int>>;
using Row = std::pair<size_t, size_t>;  // part, row

std::vector<Row> Merge(const Runs& runs, size_t minPiece)
{
    return MergeSortedParts<Row>(
        runs.size(), [&runs](size_t part) { return runs[part].size(); },
        [&runs](size_t a, size_t rowA, size_t b, size_t rowB) { return runs[a][rowA] < runs[b][rowB]; },
        [](size_t part, size_t row) { return Row{part, row}; }, minPiece);
}

// Every row by key, of equal keys the earlier part's first, each part's in its order.
std::vector<Row> Expected(const Runs& runs)
{
    std::vector<std::tuple<int, size_t, size_t>> rows;
    for (size_t part = 0; part < runs.size(); ++part) {
        for (size_t row = 0; row < runs[part].size(); ++row) {
            rows.emplace_back(runs[part][row], part, row);
        }
    }
    std::sort(rows.begin(), rows.end());
    std::vector<Row> order;
    for (const auto& [key, part, row] : rows) {
        order.emplace_back(part, row);
    }
    return order;
}

// `parts` sorted runs of keys in [0, range), `lengths` rows each.
Runs RandomRuns(const std::vector<size_t>& lengths, int range, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> key(0, range - 1);
    Runs runs;
    for (const size_t length : lengths) {
        std::vector<int> run(length);
        for (int& value : run) {
            value = key(random);
        }
        std::sort(run.begin(), run.end());
        runs.push_back(std::move(run));
    }
    return runs;
}

TEST(SortedPartsMergeTest, MergeInPiecesKeepsTheOrderOfOneMerge)
{
    struct Case {
        const char* what;
        Runs runs;
    };
    const std::vector<Case> cases = {
        {"nothing", {}},
        {"empty runs only", {{}, {}, {}}},
        {"one run", RandomRuns({500}, 20, 1)},
        {"every key equal", RandomRuns({300, 200, 400}, 1, 2)},
        {"few keys, many ties", RandomRuns({700, 300, 0, 900, 50, 600, 0, 800}, 7, 3)},
        {"longest run last, others empty", {{}, {}, std::vector<int>(257, 4)}},
        {"distinct keys", RandomRuns({400, 410, 390, 420}, 1 << 30, 4)},
        {"runs one after another", {{1, 2, 3}, {3, 4, 5}, {5, 6, 7, 8, 9}}},
        {"runs in reverse", {{7, 8, 9}, {4, 5, 6}, {1, 2, 3, 3}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::vector<Row> expected = Expected(test.runs);
        // One piece is one merge on one thread; pieces of a row or a few cut the runs everywhere.
        for (const size_t minPiece : {size_t{1} << 30, size_t{1}, size_t{3}, size_t{64}}) {
            SCOPED_TRACE(minPiece);
            EXPECT_EQ(Merge(test.runs, minPiece), expected);
        }
    }
}

}  // namespace
