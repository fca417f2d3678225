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

bool KernelParse::Parse(const std::vector<std::string>& /*files*/, const std::string& /*rankId*/,
                        const std::string& /*parsePath*/, const std::string& /*fileId*/)
{
    // No kernel import exists yet: nothing is started and no parse state is left behind.
    return false;
}

void KernelParse::Reset() {}

}  // namespace Vorn::Module::Summary
