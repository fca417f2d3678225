#pragma once
// The leak (memory-dump) databases the database manager keeps, one shared object per path,
// typed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/leaks/LodrinDatabase.h"

namespace Vorn::Module::Timeline {

using LodrinDatabaseHandle = std::shared_ptr<FullDb::LodrinDatabase>;

// An empty path gives the first existing database (key order), or, with none, a new unopened
// one that is not registered.
LodrinDatabaseHandle CreateLodrinDatabase(const std::string& path);
std::vector<LodrinDatabaseHandle> GetAllLodrinDatabases();

// The factory of the leak kind: one class, whatever the DataType.
std::unique_ptr<Database> MakeLodrinDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
