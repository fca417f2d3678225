#pragma once
// Names of device kernels and the framework calls behind them, as the kernel analyses
// tell them apart.

#include <string_view>

namespace Vorn::Module::Timeline {

// An operator-library call or kernel: the name starts with "brqnn" or with
// "ZorbelCL@brqnn", case-sensitive. "brqnnMatmul" -> true, "BRQNNMatmul" -> false,
// "xbrqnn" -> false.
bool IsBrqnnApiName(std::string_view name);

}  // namespace Vorn::Module::Timeline
