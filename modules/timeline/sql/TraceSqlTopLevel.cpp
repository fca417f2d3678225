#include "modules/timeline/sql/TraceSqlTopLevel.h"

namespace Vorn::Module::Timeline::TraceSql {

void SelectTopLevelSlices(const std::vector<Protocol::FlowDetailItem>& slices,
                          const std::function<bool(const std::string&)>& isListed,
                          std::vector<Protocol::FlowDetailItem>& topLevel, std::vector<uint32_t>& matches)
{
    // The end time of the last call on each nesting level, outermost first. Levels are only
    // opened: a deeper level is reused by the first later call that finds it free and no
    // level above it free.
    std::vector<uint64_t> levelEnds;
    uint32_t kept = 0;
    for (const Protocol::FlowDetailItem& slice : slices) {
        const uint64_t start = slice.timestamp;
        const uint64_t end = slice.duration;
        size_t level = 0;
        while (level < levelEnds.size() && levelEnds[level] > start) {
            ++level;
        }
        if (level == levelEnds.size()) {
            levelEnds.push_back(end);
        } else {
            levelEnds[level] = end;
        }
        if (level != 0) {
            continue;
        }
        topLevel.push_back(slice);
        if (isListed(slice.name)) {
            matches.push_back(kept);
        }
        ++kept;
    }
}

}  // namespace Vorn::Module::Timeline::TraceSql
