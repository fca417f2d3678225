#include "modules/operator/KernelParse.h"

namespace Vorn::Module::Summary {

KernelParse& KernelParse::Instance()
{
    static KernelParse instance;
    return instance;
}

bool KernelParse::ParseBaseline(const std::vector<std::string>& kernelFiles, std::string& error)
{
    error = kernelFiles.empty() ? "Kernel file is empty." : "Failed to get thread pool in kernel parse.";
    return false;
}

void KernelParse::Reset() {}

}  // namespace Vorn::Module::Summary
