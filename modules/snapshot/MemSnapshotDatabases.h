#pragma once
// The memory-snapshot databases the database manager keeps, one shared object per path,
// typed.

#include <memory>
#include <mutex>
#include <string>

#include "database/DataBaseManager.h"
#include "modules/snapshot/MemSnapshotDatabase.h"

namespace Vorn::Module::Timeline {

using MemSnapshotDatabaseHandle = std::shared_ptr<FullDb::MemSnapshotDatabase>;

// An empty path gives the first existing database (key order), if any.
MemSnapshotDatabaseHandle CreateMemSnapshotDatabase(const std::string& path);

// The factory of the snapshot kind: one class, whatever the DataType.
std::unique_ptr<Database> MakeMemSnapshotDatabase(DataType type,
                                                  const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
