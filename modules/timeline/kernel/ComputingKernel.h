#pragma once
// Names of device kernels and the framework calls behind them, as the kernel analyses tell
// them apart, and the computing categories of the system overview.
//
// Classification examples (no matched framework operator unless named):
//   type "PagedAttentionScore"                        -> Paged Attention
//   name "brqnnInplaceCopy_TensorMove_1"              -> SDMA, Tensor Move
//   operator "aten::matmul", no cube activity         -> Matmul, Vector
//   type "FlashAttentionScoreGrad"                    -> Flash Attention, Backward, Cube
//   type "TransData", no cube activity                -> Other Vector, Trans

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// An operator-library call or kernel: the name starts with "brqnn" or with
// "ZorbelCL@brqnn", case-sensitive. "brqnnMatmul" -> true, "BRQNNMatmul" -> false,
// "xbrqnn" -> false.
bool IsBrqnnApiName(std::string_view name);

// True when `word` occurs in `text` with no letter or digit right before or after it:
// "grad" in "zero_grad" -> true, in "gradient" -> false.
bool ContainsWholeWord(std::string_view text, std::string_view word);

// A framework operator known to launch cube work, by its lower-cased name: it contains an
// attention or matrix-multiply name, or begins with "aten::conv". "aten::conv2d" -> true,
// "aten::con" -> false, "aten::add" -> false.
bool IsBuiltinCubeOperator(std::string_view loweredName);

// One device kernel of the system overview (or one overlap-category row).
struct OverallKernelEvent {
    std::string opName;        // kernel name
    std::string opType;        // kernel type
    std::string hostOpName;    // framework operator that launched the kernel; empty when none matched
    bool isBackward = false;   // the matched operator ran backward: the direction is "Backward"
    uint64_t startTime = 0;    // ns, absolute
    double duration = 0.0;     // microseconds
    uint64_t flowStartTime = 0;     // launch time; 0 when the kernel has no known launch
    uint64_t flowStartTrackId = 0;  // launch thread
    double cubeTime = 0.0;     // cube-unit activity, from any of three sources
    double aicoreTime = 0.0;
    double macTime = 0.0;
    std::vector<std::string> categoryPath;  // from the coarsest category down

    // Appends the kernel's category path (see the examples above); `rules` are the user's
    // categories, tried on the operator name after the built-in kernel tests.
    void Classify(const std::vector<Protocol::CustomClassificationRule>& rules);
    // "Cube" when any cube measure is above 0 (a NaN is not), else "Vector".
    void AppendCubeOrVector();
    // "Backward" when `text` contains "bwd", "backward", "back" or "grad", else "Forward".
    void AppendDirection(std::string_view text);
    // The first rule with a keyword (lowered, not empty) inside `loweredOpName` appends its
    // category, the direction when the rule splits by it, and Cube/Vector. False, nothing
    // appended, when no rule matches.
    bool MatchCustomRules(std::string_view loweredOpName, const std::vector<Protocol::CustomClassificationRule>& rules);

    bool UsesCube() const;
};

// The system overview's name for the same record.
using ComputingKernel = OverallKernelEvent;

}  // namespace Vorn::Module::Timeline
