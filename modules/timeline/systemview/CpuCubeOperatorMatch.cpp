/*
 * Picks the first user rule, in list order, that has a keyword inside an operator name; only the
 * keywords are lowered here, so the name must arrive lowered.
 */
#include "modules/timeline/systemview/CpuCubeOperatorMatch.h"

#include <string>

#include "common/StringUtil.h"

namespace Vorn::Module::Timeline {

std::optional<size_t> FirstMatchingRule(std::string_view loweredName,
                                        const std::vector<Protocol::CustomClassificationRule>& rules)
{
    for (size_t index = 0; index < rules.size(); ++index) {
        for (const auto& keyword : rules[index].keywords) {
            // An empty keyword would be found at position 0 of any name.
            if (!keyword.empty() && loweredName.find(StringUtil::ToLower(keyword)) != std::string_view::npos) {
                return index;
            }
        }
    }
    return std::nullopt;
}

}  // namespace Vorn::Module::Timeline
