#pragma once
// The track tree of a platform (NUMA metrics) card, built from the platform database's level
// hierarchy: a "Platform Metrics" process holding one counter per shown level, grouped under
// process tracks of their titles. A level is (title0, title1, title2), 0 meaning no title at
// that depth; a title0 with a counter of its own shows only that counter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/numa/DbPlatformDataBase.h"
#include "protocol/ParseEvents.h"

namespace Vorn::Module {

struct PlatformTables {
    std::map<int64_t, Platform::PlatformLevel> levels;
    std::map<int64_t, Platform::PlatformTitle> titles;
    std::map<int64_t, double> scaling;
    std::vector<Platform::PlatformMetricValue> values;
};

// The root track; its tracks carry `cardId`.
std::unique_ptr<Protocol::UnitTrack> BuildPlatformTracks(const std::string& cardId, const PlatformTables& tables);

}  // namespace Vorn::Module
