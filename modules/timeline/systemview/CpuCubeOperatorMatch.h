#pragma once
// Which host operators can launch cube work: the built-in attention, matrix-multiply and
// convolution names, then the user's categories.
//
//   "Npu_Flash_Attention_Grad" -> built-in       "aten::Conv2d" -> built-in (name lowered first)
//   "Linear" with rules [{"", "LIN"}] -> rule 0  (empty keywords are skipped)

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/timeline/kernel/ComputingKernel.h"  // IsBuiltinCubeOperator
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// The position of the first rule with a non-empty keyword whose lower-cased form occurs in
// `loweredName`; nothing when no rule matches.
std::optional<size_t> FirstMatchingRule(std::string_view loweredName,
                                        const std::vector<Protocol::CustomClassificationRule>& rules);

}  // namespace Vorn::Module::Timeline
