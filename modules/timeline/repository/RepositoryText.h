#pragma once
// Small text helpers of the repositories.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::Timeline {

// The text of an id from a lookup result; empty when the id is absent.
inline std::string TextOf(const std::unordered_map<uint64_t, std::string>& texts, uint64_t id)
{
    const auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
}

// The ids of a lookup result, in its iteration order.
inline std::vector<uint64_t> IdsOf(const std::unordered_map<uint64_t, std::string>& texts)
{
    std::vector<uint64_t> ids;
    ids.reserve(texts.size());
    for (const auto& entry : texts) {
        ids.push_back(entry.first);
    }
    return ids;
}

// Ids in decimal, in the given order, separated by ", ": {3, 1} -> "3, 1".
std::string JoinIds(const std::vector<uint64_t>& ids);

}  // namespace Vorn::Module::Timeline
