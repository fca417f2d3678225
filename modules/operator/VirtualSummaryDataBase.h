#pragma once
// The common interface of the summary (operator) databases: kernel data imported from CSV
// (Summary::TextSummaryDataBase) or read from a profiler database (FullDb::DbSummaryDataBase).
// One shared object per database path, handed out by the database manager.

#include <memory>
#include <mutex>

#include "database/SharedDatabase.h"

namespace Vorn::Module::Summary {

class VirtualSummaryDataBase : public SharedDatabase {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualSummaryDataBase() override;
};

}  // namespace Vorn::Module::Summary
