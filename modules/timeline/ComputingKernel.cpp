/*
 * Recognises operator-library names by prefix; the longer prefix covers names that carry ZorbelCL@
 * in front.
 */
#include "modules/timeline/ComputingKernel.h"

#include "common/StringUtil.h"

namespace Vorn::Module::Timeline {

bool IsBrqnnApiName(std::string_view name)
{
    return StringUtil::StartsWith(name, "brqnn") || StringUtil::StartsWith(name, "ZorbelCL@brqnn");
}

}  // namespace Vorn::Module::Timeline
