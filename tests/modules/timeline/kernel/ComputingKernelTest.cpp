// Computing categories of the system overview, the whole-word test and operator-library names.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/kernel/ComputingKernel.h"

namespace {

using Vorn::Module::Timeline::ComputingKernel;
using Vorn::Module::Timeline::ContainsWholeWord;
using Vorn::Module::Timeline::IsBrqnnApiName;
using Vorn::Protocol::CustomClassificationRule;
using Path = std::vector<std::string>;

// Checks how a kernel is sorted into a category path, how whole words are found in a text and how
// operator-library names are recognised. The sorting test is a table of these cases: Kernel turns
// each one into a ComputingKernel, Classify runs on it with the case's rules, and the resulting
// path is compared with the expected one. The first step that applies decides, so some cases carry
// input for several steps to pin their order. A launch time of 0 stands for a kernel without a
// launch, for which the built-in operator tests are skipped.
struct Case {
    std::string what;
    std::string name;
    std::string type;
    std::string hostOp;
    uint64_t launch = 0;
    bool backward = false;
    double cube = 0.0;  // placed in one of the three cube measures, see `cubeField`
    int cubeField = 0;
    std::vector<CustomClassificationRule> rules;
    Path expected;
};

// The number in cubeField picks the measure that gets the value: 0 is cubeTime, 1 is aicoreTime
// and 2 is macTime. The other two keep their defaults, so the cases show that one measure above
// zero is enough for "Cube".
ComputingKernel Kernel(const Case& c)
{
    ComputingKernel kernel;
    kernel.opName = c.name;
    kernel.opType = c.type;
    kernel.hostOpName = c.hostOp;
    kernel.flowStartTime = c.launch;
    kernel.isBackward = c.backward;
    (c.cubeField == 0 ? kernel.cubeTime : c.cubeField == 1 ? kernel.aicoreTime : kernel.macTime) = c.cube;
    return kernel;
}

TEST(ComputingKernel, ClassifiesByTheFirstStepThatApplies)
{
    // The last value of a rule says whether the path gets a direction. This rule has false, so
    // "optimizer.adam_step" gives Optimizer and Cube with nothing between them.
    const CustomClassificationRule adam{"Optimizer", {"Adam"}, false};
    // Keywords match inside a word and without regard to case, so "GRAD" takes "gradient_clip"
    // too. The direction follows a stricter test: it needs "grad" as a whole word or a kernel on
    // the backward track, so "gradient_clip" is Forward and "zero_grad" is Backward.
    const CustomClassificationRule grads{"Grads", {"GRAD"}, true};
    // Cube or Vector mostly follows the measured activity, but the flash attention, convolution
    // and MatMulV2 kernels are expected as Cube with a measure of 0. NaN must not count as
    // activity, so that kernel ends under Other Vector.
    const std::vector<Case> cases{
        {"paged attention wins over everything", "fa", "PagedAttentionScore", "aten::matmul", 5, true, 1.0, 0, {adam},
         {"Paged Attention"}},
        {"tensor move copy", "brqnnInplaceCopy_TensorMove_1", "Identity", "", 0, false, 0.0, 0, {},
         {"SDMA", "Tensor Move"}},
        {"plain inplace copy falls through", "brqnnInplaceCopy_1", "Identity", "", 0, false, 0.0, 0, {},
         {"Other Vector", "No Trans"}},
        {"no launch: operator tests skipped", "k", "Add", "aten::matmul", 0, false, 0.0, 0, {},
         {"Other Vector", "No Trans"}},
        {"no launch: custom rules still read the operator", "k", "Add", "aten::matmul", 0, false, 0.0, 0,
         {{"Mine", {"matmul"}, true}}, {"Mine", "Forward", "Vector"}},
        {"linear over MatMulV2 is a matmul kernel", "k", "MatMulV2", "aten::linear", 5, false, 0.0, 0, {},
         {"Matmul", "Cube"}},
        {"matmul operator without cube activity", "k", "Add", "aten::matmul", 5, false, 0.0, 0, {},
         {"Matmul", "Vector"}},
        {"convolution backward by name", "k", "Add", "aten::convolution_backward", 5, false, 2.0, 1, {},
         {"Conv", "Backward", "Cube"}},
        {"convolution on the backward track", "k", "Add", "aten::convolution", 5, true, 0.0, 0, {},
         {"Conv", "Backward", "Vector"}},
        {"convolution forward", "k", "Add", "aten::convolution", 5, false, 1.0, 2, {}, {"Conv", "Forward", "Cube"}},
        {"attention operator backward", "k", "Add", "npu_fusion_attention_grad", 5, false, 1.0, 2, {},
         {"Flash Attention", "Backward", "Cube"}},
        {"attention operator forward", "k", "Add", "Flash_Attention_fwd", 5, false, 0.0, 0, {},
         {"Flash Attention", "Forward", "Vector"}},
        {"flash attention kernel backward", "k", "FlashAttentionScoreGrad", "", 0, false, 0.0, 0, {},
         {"Flash Attention", "Backward", "Cube"}},
        {"flash attention kernel: only bwd and grad count", "k", "FlashAttentionBack", "", 0, false, 0.0, 0, {},
         {"Flash Attention", "Forward", "Cube"}},
        {"conv kernel forward", "k", "Conv2D", "", 0, false, 0.0, 0, {}, {"Conv", "Forward", "Cube"}},
        {"conv kernel backward", "k", "Conv2DBackpropInput", "", 0, false, 0.0, 0, {}, {"Conv", "Backward", "Cube"}},
        {"custom rule, keyword lowered, no direction", "k", "Add", "optimizer.adam_step", 5, false, 1.0, 1, {adam},
         {"Optimizer", "Cube"}},
        {"custom rule, whole-word grad", "k", "Add", "zero_grad", 5, false, 0.0, 0, {grads},
         {"Grads", "Backward", "Vector"}},
        {"custom rule, grad inside a word", "k", "Add", "gradient_clip", 5, false, 0.0, 0, {grads},
         {"Grads", "Forward", "Vector"}},
        {"custom rule on the backward track", "k", "Add", "my_grads_op", 5, true, 0.0, 0, {grads},
         {"Grads", "Backward", "Vector"}},
        {"first matching rule; empty keywords never match", "k", "Add", "foo_op", 5, false, 0.0, 0,
         {{"Empty", {""}, true}, {"Foo", {"x", "FOO"}, false}, {"Other foo", {"foo"}, false}}, {"Foo", "Vector"}},
        {"no rule matches", "k", "Add", "foo_op", 5, false, 1.0, 0, {adam}, {"Other Cube"}},
        {"transpose-like vector kernel", "k", "TransData", "", 0, false, 0.0, 0, {}, {"Other Vector", "Trans"}},
        {"cast kernel", "k", "Cast", "", 0, false, 0.0, 0, {}, {"Other Vector", "Trans"}},
        {"NaN is no cube activity", "k", "Add", "", 0, false, std::nan(""), 1, {}, {"Other Vector", "No Trans"}},
    };
    for (const Case& c : cases) {
        // A new kernel for each case keeps the path empty at the start, which matters because
        // Classify appends.
        ComputingKernel kernel = Kernel(c);
        kernel.Classify(c.rules);
        EXPECT_EQ(kernel.categoryPath, c.expected) << c.what;
    }
}

TEST(ComputingKernel, ClassifyAppendsToThePath)
{
    ComputingKernel kernel;
    kernel.opType = "Add";
    // An entry already there must survive, so a caller that classifies the same kernel again has
    // to clear the path first.
    kernel.categoryPath = {"kept"};
    kernel.Classify({});
    EXPECT_EQ(kernel.categoryPath, (Path{"kept", "Other Vector", "No Trans"}));
}

TEST(ComputingKernel, WholeWords)
{
    // Letters and digits next to the word spoil a match, while an underscore, a dot, a colon, a
    // space or the end of the text bounds it. In "grad1 x.grad" the first hit fails on the digit
    // and the search has to go on to the second.
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"zero_grad", "grad", true},   {"gradient", "grad", false}, {"grad", "grad", true},
        {"a grad b", "grad", true},    {"gradgrad", "grad", false}, {"grad1 x.grad", "grad", true},
        {"backward2", "backward", false}, {"x::bwd", "bwd", true},  {"", "grad", false},
    };
    for (const auto& [text, word, expected] : cases) {
        EXPECT_EQ(ContainsWholeWord(text, word), expected) << text << " / " << word;
    }
}

// The library prefix is accepted at the start of the name or right after an "@". It is
// case-sensitive and does not count after another letter.
TEST(ComputingKernel, OperatorLibraryNames)
{
    EXPECT_TRUE(IsBrqnnApiName("brqnnMatmul"));
    EXPECT_TRUE(IsBrqnnApiName("ZorbelCL@brqnnAdd"));
    EXPECT_FALSE(IsBrqnnApiName("BRQNNMatmul"));
    EXPECT_FALSE(IsBrqnnApiName("xbrqnn"));
}

}  // namespace
