// Communication times of ranks merged to the boxes of a view dimension.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

namespace {

// A rank key as the number it starts with; above the 32-bit range (negative ones included,
// taken as unsigned) it is the largest rank. Throws for a key that is no number.
uint32_t RankOfKey(const std::string& key)
{
    const auto value = static_cast<uint64_t>(std::stoll(key));
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                         : static_cast<uint32_t>(value);
}

}  // namespace

CommInfoMap BaseParallelStrategyAlgorithm::ReduceCommunicationDataByDimension(const CommInfoMap& data,
                                                                              const std::string& dimensionText)
{
    const auto lock = Lock();
    const auto it = reducerMap.find(dimensionText);
    return it == reducerMap.end() ? CommInfoMap{} : it->second(data);
}

CommInfoMap BaseParallelStrategyAlgorithm::CopyCommunicationData(const CommInfoMap& data) const
{
    return data;
}

CommInfoMap BaseParallelStrategyAlgorithm::ReduceCommunicationDataByTp(const CommInfoMap& data) const
{
    return ReduceCommunicationData(data, tpStride, 1);
}

CommInfoMap BaseParallelStrategyAlgorithm::ReduceCommunicationDataByTpCp(const CommInfoMap& data) const
{
    return ReduceCommunicationData(data, cpStride, 1);
}

CommInfoMap BaseParallelStrategyAlgorithm::ReduceCommunicationData(const CommInfoMap& data, uint32_t groupSize,
                                                                   uint32_t innerSize) const
{
    if (data.empty()) {
        Server::ServerLog::Error("Fail to reduce communication data, input is empty.");
        return {};
    }
    const uint32_t span = dpStride;
    const uint32_t pp = config.ppSize;
    if (pp == 0 || span == 0 || groupSize == 0 || innerSize == 0 || pp % innerSize != 0 || span % groupSize != 0) {
        Server::ServerLog::Error("Fail to reduce communication data, param error.");
        return {};
    }
    // Group key -> kind -> summed time, and group key + "-" + kind -> members that reported it.
    std::map<std::string, std::map<std::string, double>> sums;
    std::unordered_map<std::string, int64_t> counts;
    for (const auto& [key, list] : data) {
        const uint32_t rank = RankOfKey(key);
        const uint32_t group = (rank / span / innerSize) * (span / groupSize) + (rank % span) / groupSize;
        const std::string groupKey = std::to_string(group);
        for (const auto& entry : list) {
            sums[groupKey][entry.type] += entry.time;
            ++counts[groupKey + "-" + entry.type];
        }
    }
    CommInfoMap result;
    for (const auto& [groupKey, kinds] : sums) {
        auto& reduced = result[groupKey];
        for (const auto& [type, total] : kinds) {
            const double average = total / static_cast<double>(counts[groupKey + "-" + type]);
            reduced.push_back({std::round(average * 1000) / 1000, groupKey, "", type, ""});
        }
    }
    return result;
}

}  // namespace Vorn::Module::Summary
