/*
 * Takes the second space-separated piece of the rank text, or the whole text when there is none,
 * and strips one leading cluster prefix: cluster "x" and rank "h x_12" give "x_12", then "12".
 */
#include "modules/timeline/render/CommunicationDeviceKey.h"

#include <vector>

#include "common/StringUtil.h"

namespace Vorn::Module::Timeline {

std::optional<std::string> DeviceIdOfRankRecord(const RankInfo& record)
{
    const std::vector<std::string> pieces = StringUtil::SplitByRegex(record.rankId, " ");
    std::string taken = pieces.size() >= 2 ? pieces[1] : record.rankId;
    const std::string prefix = record.clusterId + "_";
    if (!record.clusterId.empty() && taken.starts_with(prefix)) {
        taken.erase(0, prefix.size());
    }
    if (taken.empty() || taken.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return taken;
}

}  // namespace Vorn::Module::Timeline
