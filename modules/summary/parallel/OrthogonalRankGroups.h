#pragma once
// The communication groups of a parallel layout by masked orthogonal rank groups. A layout is
// an order of dimension names, fastest-varying first, with one size per name; a group kind is
// the list of names that vary inside one group.
//
//   order tp, pp, dp with sizes 2, 2, 2, world size 8:
//   tokens "tp"       -> [0,1] [2,3] [4,5] [6,7]
//   tokens "dp"       -> [0,4] [1,5] [2,6] [3,7]
//   tokens "tp", "dp" -> [0,1,4,5] [2,3,6,7]
//
// Failures are logged at error level, recorded for the current request (2103 or 2301, empty
// detail) and give an empty result. All arithmetic is unsigned 32-bit.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Summary {

using RankGroup = std::vector<uint32_t>;
using RankGroups = std::vector<RankGroup>;

// The groups of the kind `tokens` over the layout (`sizes`, `order`) for `worldSize` ranks.
// An empty order gives no groups and no message.
RankGroups GenerateOrthogonalRankGroups(const std::vector<std::string>& tokens, const std::vector<uint32_t>& sizes,
                                        const std::vector<std::string>& order, uint32_t worldSize);

// True at each entry of `order` named among `tokens`; empty (2103) when the order has fewer
// entries than the token list.
std::vector<bool> ComputeRankGroupMask(const std::vector<std::string>& order, const std::vector<std::string>& tokens);

// The groups of the masked dimensions. Empty (2301) when sizes and mask differ in length, a
// size is 0, or `worldSize` is not a multiple of the group size. A world size above the
// product of the sizes repeats the groups.
RankGroups GenerateMaskedOrthogonalGroups(const std::vector<uint32_t>& sizes, const std::vector<bool>& mask,
                                          uint32_t worldSize);

// [init, init*v0, init*v0*v1, ...]: one element more than `values`.
std::vector<uint32_t> PrefixProducts(const std::vector<uint32_t>& values, uint32_t init);

// Mixed-radix digits of `index` over `shape`, first entry fastest. A digit whose radix or
// stride is 0 reads 0.
std::vector<uint32_t> DecomposeIndex(uint32_t index, const std::vector<uint32_t>& shape);

// Sum of a[i] * b[i]; 0 (with a log line) when the lengths differ.
uint32_t InnerProduct(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace Vorn::Module::Summary
