#include "modules/timeline/systemview/CpuCubeOperatorMatch.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/StringUtil.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr std::array<std::string_view, 6> ATTENTION_NAMES = {"flash_attention", "fusion_attention", "flashattn",
                                                             "xformers_flash", "efficient_attention", "flsh2atten"};
constexpr std::array<std::string_view, 4> MATMUL_NAMES = {"aten::addmm", "aten::bmm", "aten::mm", "aten::matmul"};
constexpr std::string_view CONV_PREFIX = "aten::conv";

template <size_t N>
bool ContainsAny(std::string_view text, const std::array<std::string_view, N>& names)
{
    return std::any_of(names.begin(), names.end(),
                       [text](std::string_view name) { return text.find(name) != std::string_view::npos; });
}

}  // namespace

bool IsBuiltinCubeOperator(std::string_view loweredName)
{
    return ContainsAny(loweredName, ATTENTION_NAMES) || ContainsAny(loweredName, MATMUL_NAMES) ||
           loweredName.substr(0, CONV_PREFIX.size()) == CONV_PREFIX;
}

std::optional<size_t> FirstMatchingRule(std::string_view loweredName,
                                        const std::vector<Protocol::CustomClassificationRule>& rules)
{
    for (size_t index = 0; index < rules.size(); ++index) {
        for (const auto& keyword : rules[index].keywords) {
            if (!keyword.empty() && loweredName.find(StringUtil::ToLower(keyword)) != std::string_view::npos) {
                return index;
            }
        }
    }
    return std::nullopt;
}

}  // namespace Vorn::Module::Timeline
