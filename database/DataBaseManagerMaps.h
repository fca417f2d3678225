#pragma once
// Map helpers shared by the two source files of DataBaseManager; not for other callers.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/RankIds.h"

namespace Vorn::Module::Timeline::DataBaseManagerMaps {

// Whatever a removal takes out of the maps. Declared before the manager's lock is taken,
// so it is released after that lock: a pool's close may wait for its lent connections.
using ReleaseList = std::vector<std::shared_ptr<void>>;

// Moves the entry of `key` (if any) out of `map` into `released`.
template <typename Map>
void TakeEntry(Map& map, const std::string& key, ReleaseList& released)
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return;
    }
    released.push_back(std::move(found->second));
    map.erase(found);
}

// Moves every entry of `map` into `released`.
template <typename Map>
void TakeAll(Map& map, ReleaseList& released)
{
    for (auto& entry : map) {
        released.push_back(std::move(entry.second));
    }
    map.clear();
}

// The handle under `key`, else under the key's lane source (RankResolver::LaneSourceOf, read
// before the manager's lock); null when neither has one.
template <typename Map>
typename Map::mapped_type FindWithLaneSource(const Map& map, const std::optional<DbPath>& laneSource,
                                             const std::string& key)
{
    if (const auto direct = map.find(key); direct != map.end()) {
        return direct->second;
    }
    if (laneSource) {
        if (const auto source = map.find(laneSource->Text()); source != map.end()) {
            return source->second;
        }
    }
    return nullptr;
}

template <typename Map>
std::vector<typename Map::mapped_type> AllValues(const Map& map)
{
    std::vector<typename Map::mapped_type> values;
    values.reserve(map.size());
    for (const auto& entry : map) {
        values.push_back(entry.second);
    }
    return values;
}

}  // namespace Vorn::Module::Timeline::DataBaseManagerMaps
