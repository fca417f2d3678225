/*
 * Sorts device kernels into category paths by testing lower-cased names against keyword tables.
 * Classify runs the tests in a fixed order and the first match ends it: two special kernel kinds,
 * the framework operator of a matched launch, the kernel type, the user's rules, and last the cube
 * measures. The Append helpers and MatchCustomRules add levels to the same categoryPath, so the
 * order of calls is the order of the levels. The keyword tables are lower-case and need lowered
 * input.
 */
#include "modules/timeline/kernel/ComputingKernel.h"

#include <array>

#include "common/StringUtil.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr std::array<std::string_view, 6> ATTENTION_OPERATORS = {
    "flash_attention", "fusion_attention", "flashattn", "xformers_flash", "efficient_attention", "flsh2atten"};
constexpr std::array<std::string_view, 4> MATRIX_OPERATORS = {"aten::addmm", "aten::bmm", "aten::mm", "aten::matmul"};
// Found anywhere in a text, whereas BACKWARD_WHOLE_WORDS needs a boundary on both sides:
// "gradient" counts as backward here and not there.
constexpr std::array<std::string_view, 4> BACKWARD_WORDS = {"bwd", "backward", "back", "grad"};
constexpr std::array<std::string_view, 2> FLASH_ATTENTION_BACKWARD_WORDS = {"bwd", "grad"};
constexpr std::array<std::string_view, 3> BACKWARD_WHOLE_WORDS = {"backward", "bwd", "grad"};
constexpr std::array<std::string_view, 3> TRANSPOSE_KERNELS = {"cast", "transdata", "transpose"};

constexpr const char* PAGED_ATTENTION = "Paged Attention";
constexpr const char* SDMA = "SDMA";
constexpr const char* TENSOR_MOVE = "Tensor Move";
constexpr const char* FLASH_ATTENTION = "Flash Attention";
constexpr const char* MATMUL = "Matmul";
constexpr const char* CONV = "Conv";
constexpr const char* FORWARD = "Forward";
constexpr const char* BACKWARD = "Backward";
constexpr const char* CUBE = "Cube";
constexpr const char* VECTOR = "Vector";
constexpr const char* OTHER_CUBE = "Other Cube";
constexpr const char* OTHER_VECTOR = "Other Vector";
constexpr const char* TRANS = "Trans";
constexpr const char* NO_TRANS = "No Trans";

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

template <size_t N>
bool ContainsAny(std::string_view text, const std::array<std::string_view, N>& parts)
{
    for (std::string_view part : parts) {
        if (Contains(text, part)) {
            return true;
        }
    }
    return false;
}

bool IsAsciiLetterOrDigit(char c)
{
    // ASCII ranges keep the result independent of the locale. Underscores, colons and bytes above
    // 127 therefore count as word boundaries.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsBrqnnApiName(std::string_view name)
{
    return StringUtil::StartsWith(name, "brqnn") || StringUtil::StartsWith(name, "ZorbelCL@brqnn");
}

bool ContainsWholeWord(std::string_view text, std::string_view word)
{
    // The search resumes one character after a rejected hit, so an early partial match does not
    // hide a later whole one. In "gradient_grad" the hit at 0 is followed by a letter and fails,
    // and the hit at 9 ends the text and is accepted.
    for (size_t position = text.find(word); position != std::string_view::npos;
         position = text.find(word, position + 1)) {
        const size_t after = position + word.size();
        const bool boundaryBefore = position == 0 || !IsAsciiLetterOrDigit(text[position - 1]);
        const bool boundaryAfter = after >= text.size() || !IsAsciiLetterOrDigit(text[after]);
        if (boundaryBefore && boundaryAfter) {
            return true;
        }
    }
    return false;
}

// Shares its operator tables with Classify, so a name added to them changes both results.
bool IsBuiltinCubeOperator(std::string_view loweredName)
{
    return ContainsAny(loweredName, ATTENTION_OPERATORS) || ContainsAny(loweredName, MATRIX_OPERATORS) ||
           StringUtil::StartsWith(loweredName, "aten::conv");
}

bool OverallKernelEvent::UsesCube() const
{
    return cubeTime > 0 || aicoreTime > 0 || macTime > 0;
}

void OverallKernelEvent::AppendCubeOrVector()
{
    categoryPath.emplace_back(UsesCube() ? CUBE : VECTOR);
}

void OverallKernelEvent::AppendDirection(std::string_view text)
{
    categoryPath.emplace_back(ContainsAny(text, BACKWARD_WORDS) ? BACKWARD : FORWARD);
}

bool OverallKernelEvent::MatchCustomRules(std::string_view loweredOpName,
                                          const std::vector<Protocol::CustomClassificationRule>& rules)
{
    // Rule order decides before keyword length: with rule A on "mat" ahead of rule B on "matmul",
    // the operator "my_matmul" goes to A.
    for (const Protocol::CustomClassificationRule& rule : rules) {
        for (const std::string& keyword : rule.keywords) {
            // An empty keyword would be found in every name and make its rule catch all operators,
            // so it is skipped.
            if (keyword.empty() || !Contains(loweredOpName, StringUtil::ToLower(keyword))) {
                continue;
            }
            categoryPath.push_back(rule.category);
            if (rule.splitByDirection) {
                // A backward launch settles the direction. Otherwise the name needs a whole word,
                // so "zero_grad" is Backward and "gradient_clip" is Forward.
                bool backward = isBackward;
                for (std::string_view word : BACKWARD_WHOLE_WORDS) {
                    backward = backward || ContainsWholeWord(loweredOpName, word);
                }
                categoryPath.emplace_back(backward ? BACKWARD : FORWARD);
            }
            AppendCubeOrVector();
            return true;
        }
    }
    return false;
}

// Appends to categoryPath without clearing it, so a second call on the same event would add a
// second path behind the first.
void OverallKernelEvent::Classify(const std::vector<Protocol::CustomClassificationRule>& rules)
{
    const std::string name = StringUtil::ToLower(opName);
    const std::string type = StringUtil::ToLower(opType);
    const std::string hostName = StringUtil::ToLower(hostOpName);

    if (Contains(type, "pagedattention")) {
        categoryPath.emplace_back(PAGED_ATTENTION);
        return;
    }
    if (StringUtil::StartsWith(name, "brqnninplacecopy") && Contains(name, "tensormove")) {
        categoryPath.emplace_back(SDMA);
        categoryPath.emplace_back(TENSOR_MOVE);
        return;
    }
    // The framework operator decides first, when the kernel's launch matched one.
    if (flowStartTime != 0 && !hostName.empty()) {
        if (ContainsAny(hostName, ATTENTION_OPERATORS)) {
            categoryPath.emplace_back(FLASH_ATTENTION);
            categoryPath.emplace_back(ContainsAny(hostName, BACKWARD_WORDS) ? BACKWARD : FORWARD);
            AppendCubeOrVector();
            return;
        }
        if (ContainsAny(hostName, MATRIX_OPERATORS)) {
            categoryPath.emplace_back(MATMUL);
            AppendCubeOrVector();
            return;
        }
        if (StringUtil::StartsWith(hostName, "aten::conv")) {
            categoryPath.emplace_back(CONV);
            // An operator such as "aten::conv2d" shows no direction in its name, so a backward
            // launch is taken from isBackward first. "aten::convolution_backward" is recognised by
            // its name in AppendDirection.
            if (isBackward) {
                categoryPath.emplace_back(BACKWARD);
            } else {
                AppendDirection(hostName);
            }
            AppendCubeOrVector();
            return;
        }
    }
    // Reached without a matched launch, or with an operator outside the built-in tables. From here
    // to the matmul test the last level is Cube whatever the measured times say.
    if (Contains(type, "flashattention")) {
        categoryPath.emplace_back(FLASH_ATTENTION);
        categoryPath.emplace_back(ContainsAny(type, FLASH_ATTENTION_BACKWARD_WORDS) ? BACKWARD : FORWARD);
        categoryPath.emplace_back(CUBE);
        return;
    }
    if (StringUtil::StartsWith(type, "conv")) {
        categoryPath.emplace_back(CONV);
        // "Conv2DBackpropInput" contains "back" once lowered, which gives Conv, Backward, Cube.
        AppendDirection(type);
        categoryPath.emplace_back(CUBE);
        return;
    }
    if (Contains(type, "matmul")) {
        categoryPath.emplace_back(MATMUL);
        categoryPath.emplace_back(CUBE);
        return;
    }
    // This needs an operator name but no launch time. When no rule matches, the path is still
    // untouched and the tests below can start it.
    if (!hostName.empty() && MatchCustomRules(hostName, rules)) {
        return;
    }
    if (UsesCube()) {
        categoryPath.emplace_back(OTHER_CUBE);
        return;
    }
    categoryPath.emplace_back(OTHER_VECTOR);
    // Type "TransposeD" gives Other Vector, Trans, and type "Add" gives Other Vector, No Trans.
    categoryPath.emplace_back(ContainsAny(type, TRANSPOSE_KERNELS) ? TRANS : NO_TRANS);
}

}  // namespace Vorn::Module::Timeline
