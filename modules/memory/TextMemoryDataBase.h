#pragma once
// The memory database over memory data imported from a rank's CSV files.

#include <memory>
#include <mutex>

#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::Memory {

class TextMemoryDataBase : public VirtualMemoryDataBase {
public:
    explicit TextMemoryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextMemoryDataBase() override;
};

}  // namespace Vorn::Module::Memory
