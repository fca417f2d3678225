#include "modules/memory/MemoryParse.h"

namespace Vorn::Module::Memory {

MemoryParse& MemoryParse::Instance()
{
    static MemoryParse instance;
    return instance;
}

bool MemoryParse::ParseBaseline(const std::vector<std::string>& /*memoryFiles*/, std::string& error)
{
    // No memory import exists yet, so every rank counts as one without memory files.
    error = "Memory file is empty.";
    return false;
}

bool MemoryParse::Parse(const std::vector<std::string>& /*files*/, const std::string& /*rankId*/,
                        const std::string& /*parsePath*/, const std::string& /*fileId*/)
{
    // No memory import exists yet: nothing is started and no parse state is left behind.
    return false;
}

void MemoryParse::Reset() {}

}  // namespace Vorn::Module::Memory
