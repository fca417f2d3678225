#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

std::string MakeEventKey(const KernelE2EStageEvent& event)
{
    std::string key = event.sourceId.empty() ? std::string("unknown") : event.sourceId;
    key += ':';
    key += event.stage;
    key += ':';
    key += std::to_string(event.id);
    return key;
}

bool IsBrqnnName(std::string_view name)
{
    return name.starts_with("brqnn") || name.starts_with("ZorbelCL@brqnn");
}

std::string_view PythonStageOf(std::string_view name)
{
    if (name.starts_with("Enqueue")) {
        return KernelE2EStage::ENQUEUE;
    }
    if (name.starts_with("Dequeue")) {
        return KernelE2EStage::DEQUEUE;
    }
    if (name.starts_with("<built-in")) {
        return KernelE2EStage::PYTHON_CALL;
    }
    if (name.starts_with("aten::") || name.starts_with("npu::") || name.starts_with("vllm::")) {
        return KernelE2EStage::PYTHON_OP;
    }
    return {};
}

}  // namespace Vorn::Module::Timeline
