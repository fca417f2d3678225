#pragma once
// The memory database interface of the Memory module: memory data imported from CSV
// (Memory::TextMemoryDataBase) or read from a profiler database (FullDb::DbMemoryDataBase).
// One shared object per database path, handed out by the database manager.

#include <memory>
#include <mutex>

#include "database/SharedDatabase.h"

namespace Vorn::Module::Memory {

class VirtualMemoryDataBase : public SharedDatabase {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualMemoryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualMemoryDataBase() override;
};

}  // namespace Vorn::Module::Memory
