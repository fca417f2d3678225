#include "modules/summary/parallel/OrthogonalRankGroups.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

namespace {

constexpr const char MASK_FAILED[] =
    "Failed to get mask for generate orthogonal rank groups. Unexpected order or token.";
constexpr const char SIZE_OR_MASK_FAILED[] =
    "Failed to generate orthogonal rank groups. Unexpected parallel size or rank groups mask.";
constexpr const char NOT_DIVISIBLE[] =
    "Failed to generate orthogonal rank groups. Word size is not divisible by group size.";
constexpr const char INNER_PRODUCT_FAILED[] =
    "Failed to get inner product for generate orthogonal rank groups. Input vectors are not of the same length.";

RankGroups FailGeneration(const char* text)
{
    Server::ServerLog::Error(text);
    SetRequestError(GENERATE_RANK_GROUPS_FAILED);
    return {};
}

}  // namespace

std::vector<uint32_t> PrefixProducts(const std::vector<uint32_t>& values, uint32_t init)
{
    std::vector<uint32_t> result;
    result.reserve(values.size() + 1);
    result.push_back(init);
    for (uint32_t value : values) {
        result.push_back(result.back() * value);
    }
    return result;
}

std::vector<uint32_t> DecomposeIndex(uint32_t index, const std::vector<uint32_t>& shape)
{
    const std::vector<uint32_t> stride = PrefixProducts(shape, 1);
    std::vector<uint32_t> digits(shape.size(), 0);
    for (size_t i = 0; i < shape.size(); ++i) {
        // A zero radix, or a stride that wrapped to 0, has no digit to give.
        if (shape[i] != 0 && stride[i] != 0) {
            digits[i] = (index / stride[i]) % shape[i];
        }
    }
    return digits;
}

uint32_t InnerProduct(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) {
        Server::ServerLog::Error(INNER_PRODUCT_FAILED);
        return 0;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

std::vector<bool> ComputeRankGroupMask(const std::vector<std::string>& order, const std::vector<std::string>& tokens)
{
    if (order.size() < tokens.size()) {
        Server::ServerLog::Error(MASK_FAILED);
        SetRequestError(GET_RANK_GROUPS_MASK_FAILED);
        return {};
    }
    std::vector<bool> mask(order.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
        mask[i] = std::find(tokens.begin(), tokens.end(), order[i]) != tokens.end();
    }
    return mask;
}

RankGroups GenerateMaskedOrthogonalGroups(const std::vector<uint32_t>& sizes, const std::vector<bool>& mask,
                                          uint32_t worldSize)
{
    if (sizes.size() != mask.size()) {
        return FailGeneration(SIZE_OR_MASK_FAILED);
    }
    std::vector<uint32_t> maskedShape;
    std::vector<uint32_t> unmaskedShape;
    std::vector<uint32_t> maskedStride;
    std::vector<uint32_t> unmaskedStride;
    const std::vector<uint32_t> globalStride = PrefixProducts(sizes, 1);
    for (size_t i = 0; i < mask.size(); ++i) {
        auto& shape = mask[i] ? maskedShape : unmaskedShape;
        auto& stride = mask[i] ? maskedStride : unmaskedStride;
        shape.push_back(sizes[i]);
        stride.push_back(globalStride[i]);
    }
    const uint32_t groupSize = PrefixProducts(maskedShape, 1).back();
    // A size of 0 (or a group size that wrapped to 0) would divide by zero below.
    if (std::find(sizes.begin(), sizes.end(), 0u) != sizes.end() || groupSize == 0) {
        return FailGeneration(SIZE_OR_MASK_FAILED);
    }
    if (worldSize % groupSize != 0) {
        return FailGeneration(NOT_DIVISIBLE);
    }
    const uint32_t groupCount = worldSize / groupSize;
    if (groupCount == 0) {
        return {};
    }
    // Every group adds the same in-group offsets to its own base.
    std::vector<uint32_t> offsets(groupSize);
    for (uint32_t r = 0; r < groupSize; ++r) {
        offsets[r] = InnerProduct(DecomposeIndex(r, maskedShape), maskedStride);
    }
    RankGroups groups;
    groups.reserve(groupCount);
    for (uint32_t g = 0; g < groupCount; ++g) {
        const uint32_t base = InnerProduct(DecomposeIndex(g, unmaskedShape), unmaskedStride);
        RankGroup group;
        group.reserve(groupSize);
        for (uint32_t offset : offsets) {
            group.push_back(base + offset);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

RankGroups GenerateOrthogonalRankGroups(const std::vector<std::string>& tokens, const std::vector<uint32_t>& sizes,
                                        const std::vector<std::string>& order, uint32_t worldSize)
{
    const std::vector<bool> mask = ComputeRankGroupMask(order, tokens);
    if (mask.empty()) {
        return {};
    }
    return GenerateMaskedOrthogonalGroups(sizes, mask, worldSize);
}

}  // namespace Vorn::Module::Summary
