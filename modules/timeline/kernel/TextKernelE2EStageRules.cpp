// The stage rules of the text kernel chains: which slices each event list keeps and the stage
// it gives them, the stage a flow's category gives its two ends, and SQLite's LIKE as the lists'
// statements judge slice names, repeated here for the scan that reads every slice once.

#include <algorithm>
#include <string>
#include <string_view>

#include "modules/timeline/kernel/TextKernelE2ERepoParts.h"

namespace Vorn::Module::Timeline {

namespace {

void ClassifyPythonEvent(KernelE2EStageEvent& event)
{
    event.stage = PythonStageOf(event.name);
}

void ClassifyRuntimeApiEvent(KernelE2EStageEvent& event)
{
    if (event.name.find("brqopCompileAndExecute") != std::string::npos) {
        event.stage = KernelE2EStage::VRAX_API;
        event.apiKind = KernelE2EPathType::BRQOP;
    } else if (IsBrqnnName(event.name)) {
        event.stage = KernelE2EStage::VRAX_API;
        event.apiKind = KernelE2EPathType::BRQNN;
    } else if (event.name == "launch" || event.name == "Node@launch" || event.name.starts_with("launch")) {
        event.stage = KernelE2EStage::LAUNCH;
    }
}

void ClassifyHardwareEvent(KernelE2EStageEvent& event)
{
    event.stage = KernelE2EStage::HARDWARE;
    if (IsBrqnnName(event.name)) {
        event.apiKind = KernelE2EPathType::BRQNN;
    }
}

bool KeepPythonEvent(KernelE2EStageEvent& event)
{
    ClassifyPythonEvent(event);
    return !event.stage.empty();
}

bool KeepRuntimeApiEvent(KernelE2EStageEvent& event)
{
    ClassifyRuntimeApiEvent(event);
    return !event.stage.empty();
}

bool KeepHardwareTask(KernelE2EStageEvent& task)
{
    ClassifyHardwareEvent(task);
    return true;
}

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// SQLite's LIKE for a pattern of plain ASCII with '%' at either end only: letters match in
// either case, and a text ends at its first NUL (LIKE reads it as a C string).
bool MatchesLike(std::string_view text, std::string_view pattern)
{
    text = text.substr(0, text.find('\0'));
    const bool anyBefore = pattern.starts_with('%');
    const bool anyAfter = pattern.size() > 1 && pattern.ends_with('%');
    const std::string_view literal = pattern.substr(anyBefore ? 1 : 0, pattern.size() - anyBefore - anyAfter);
    if (text.size() < literal.size()) {
        return false;
    }
    const auto matchesAt = [text, literal](size_t at) {
        for (size_t i = 0; i < literal.size(); ++i) {
            if (FoldAscii(text[at + i]) != FoldAscii(literal[i])) {
                return false;
            }
        }
        return true;
    };
    if (!anyBefore) {
        return (anyAfter || text.size() == literal.size()) && matchesAt(0);
    }
    if (!anyAfter) {
        return matchesAt(text.size() - literal.size());
    }
    for (size_t at = 0; at + literal.size() <= text.size(); ++at) {
        if (matchesAt(at)) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view PYTHON_NAMES[] = {"Enqueue%", "Dequeue%", "<built-in%", "aten::%", "npu::%", "vllm::%"};
// "launch" and "Node@launch" are LIKE '%launch%' as well.
constexpr std::string_view VRAX_NAMES[] = {"%brqopCompileAndExecute%", "brqnn%", "ZorbelCL@brqnn%", "%launch%"};

}  // namespace

std::string TextKernelE2ERepo::SliceKind::JoinedCondition() const
{
    std::string condition = std::string("(p.process_name = '") + process + "'";
    for (size_t i = 0; i < names.size(); ++i) {
        condition += std::string(i == 0 ? " AND (" : " OR ") + "s.name LIKE '" + std::string(names[i]) + "'";
    }
    return condition + (names.empty() ? ")" : "))");
}

bool TextKernelE2ERepo::SliceKind::WantsName(std::string_view name) const
{
    return names.empty() ||
           std::any_of(names.begin(), names.end(), [name](std::string_view like) { return MatchesLike(name, like); });
}

namespace TextKernelE2EParts {

// By SliceList.
const TextKernelE2ERepo::SliceKind SLICE_KINDS[3] = {
    {"Python", PYTHON_NAMES, TRACK_ORDER, true, KeepPythonEvent},
    {"VRAX", VRAX_NAMES, TRACK_ORDER, true, KeepRuntimeApiEvent},
    {"Zorbel Hardware", {}, HARDWARE_ORDER, false, KeepHardwareTask},
};

void RelabelByCategory(KernelE2EFlow& flow)
{
    const auto markTask = [](KernelE2EStageEvent& event) {
        event.stage = KernelE2EStage::HARDWARE;
        if (IsBrqnnName(event.name)) {
            event.apiKind = KernelE2EPathType::BRQNN;
        }
    };
    if (flow.category == KernelE2EFlowCategory::ASYNC_TASK_QUEUE) {
        flow.from.stage = KernelE2EStage::ENQUEUE;
        flow.to.stage = KernelE2EStage::DEQUEUE;
    } else if (flow.category == KernelE2EFlowCategory::ASYNC_NPU) {
        flow.from.stage = KernelE2EStage::PYTHON_OP;
        markTask(flow.to);
    } else if (flow.category == KernelE2EFlowCategory::HOST_TO_DEVICE) {
        if (IsBrqnnName(flow.from.name)) {
            flow.from.stage = KernelE2EStage::VRAX_API;
            flow.from.apiKind = KernelE2EPathType::BRQNN;
        }
        markTask(flow.to);
    }
}

void ClassifyAnySlice(KernelE2EStageEvent& event)
{
    ClassifyPythonEvent(event);
    if (event.stage.empty()) {
        ClassifyRuntimeApiEvent(event);
    }
    if (event.stage.empty()) {
        ClassifyHardwareEvent(event);
    }
}

}  // namespace TextKernelE2EParts

}  // namespace Vorn::Module::Timeline
