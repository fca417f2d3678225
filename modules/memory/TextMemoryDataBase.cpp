#include "modules/memory/TextMemoryDataBase.h"

#include <utility>

namespace Vorn::Module::Memory {

TextMemoryDataBase::TextMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualMemoryDataBase(std::move(lock))
{
}

TextMemoryDataBase::~TextMemoryDataBase() = default;

}  // namespace Vorn::Module::Memory
