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

}  // namespace Vorn::Module::Timeline
