#pragma once
// The memory-dump database of the memory-leak analysis. One shared object per database
// path, handed out by the database manager.

#include <memory>
#include <mutex>

#include "database/SharedDatabase.h"

namespace Vorn::Module::FullDb {

class LodrinDatabase : public SharedDatabase {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit LodrinDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~LodrinDatabase() override;
};

}  // namespace Vorn::Module::FullDb
