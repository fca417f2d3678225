#include "modules/triton/TritonParser.h"

namespace Vorn::Module::Triton {

TritonParser& TritonParser::Instance()
{
    static TritonParser instance;
    return instance;
}

}  // namespace Vorn::Module::Triton
