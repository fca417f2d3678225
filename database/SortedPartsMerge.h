#pragma once
// The k-way merge of a parted read: runs sorted each on its own, put into one order in pieces
// on several threads. Of equal rows the earlier run's comes first, so runs read in row-id
// order merge into the order one stable sort of the whole read gives.
//
//   auto merged = MergeSortedParts<Row>(runs.size(), sizeOf, less, rowAt);

#include <cstddef>
#include <vector>

#include "common/WorkerThreads.h"

namespace Vorn::Module {

// Rows of a merge below which a piece is not worth a thread of its own.
inline constexpr size_t MIN_MERGE_PIECE_ROWS = 65536;

// Merges `parts` runs, each sorted, into one order: `size(part)` is a run's length,
// `less(partA, a, partB, b)` compares two rows, `at(part, row)` gives a row. Of equal rows the
// earlier part's comes first, which keeps row-id order across parts. The order is cut at rows
// of the longest run into pieces of about `minPiece` rows or more, each merged into its place
// on a thread of its own: one thread would otherwise copy every row.
template <typename T, typename Size, typename Less, typename At>
std::vector<T> MergeSortedParts(size_t parts, const Size& size, const Less& less, const At& at,
                                size_t minPiece = MIN_MERGE_PIECE_ROWS)
{
    size_t total = 0;
    size_t longest = 0;
    for (size_t part = 0; part < parts; ++part) {
        total += size(part);
        longest = size(part) > size(longest) ? part : longest;
    }
    const size_t pieces = WorkerPartCount(total, minPiece);
    // How many rows of `part` come before row `cut` of the longest run in the merged order.
    const auto rowsBefore = [&](size_t part, size_t cut) {
        if (part == longest) {
            return cut;
        }
        size_t low = 0;
        size_t high = size(part);
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            const bool before = part < longest ? !less(longest, cut, part, middle) : less(part, middle, longest, cut);
            if (before) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    };
    // starts[piece][part]: the first row of `part` in `piece`; the last entry ends every run.
    std::vector<std::vector<size_t>> starts(pieces + 1, std::vector<size_t>(parts, 0));
    for (size_t piece = 1; piece < pieces; ++piece) {
        for (size_t part = 0; part < parts; ++part) {
            starts[piece][part] = rowsBefore(part, size(longest) * piece / pieces);
        }
    }
    for (size_t part = 0; part < parts; ++part) {
        starts[pieces][part] = size(part);
    }
    std::vector<T> merged(total);
    ForEachPart(
        pieces,
        [&](size_t, size_t firstPiece, size_t lastPiece) {
            for (size_t piece = firstPiece; piece < lastPiece; ++piece) {
                std::vector<size_t> next = starts[piece];
                const std::vector<size_t>& end = starts[piece + 1];
                size_t out = 0;
                for (const size_t row : next) {
                    out += row;
                }
                while (true) {
                    size_t best = parts;
                    for (size_t part = 0; part < parts; ++part) {
                        if (next[part] < end[part] && (best == parts || less(part, next[part], best, next[best]))) {
                            best = part;
                        }
                    }
                    if (best == parts) {
                        break;
                    }
                    merged[out++] = at(best, next[best]++);
                }
            }
        },
        1);
    return merged;
}

}  // namespace Vorn::Module
