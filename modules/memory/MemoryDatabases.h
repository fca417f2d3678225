#pragma once
// The memory databases the database manager keeps, one shared object per path, typed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::Timeline {

using MemoryDatabase = std::shared_ptr<Memory::VirtualMemoryDataBase>;

// Registers the path and the file id's alias; a database not open yet takes the path.
MemoryDatabase CreateMemoryDatabase(const std::string& fileId, const std::string& path);
// Under the key, else under its lane source; a miss, or a database not open yet, is logged and
// gives null.
MemoryDatabase GetMemoryDatabaseByResolvedId(const std::string& key);
// Through the id's alias only (an id without one looks under the empty key); a miss, or a
// database not open yet, is logged and gives null.
MemoryDatabase GetMemoryDatabase(const FileId& file);
std::vector<MemoryDatabase> GetAllMemoryDatabases();

// Typed: the file's database by its path, the rank's as `project` means it (RankResolver), and
// the creation under a file id. A miss is logged.
MemoryDatabase GetMemoryDatabase(const DbPath& path);
MemoryDatabase GetMemoryDatabase(const ProjectName& project, const RankId& rank);
MemoryDatabase CreateMemoryDatabase(const FileId& fileId, const DbPath& path);

// The factory of the memory kind: over a profiler database for DataType::DB, over imported
// memory data otherwise.
std::unique_ptr<Database> MakeMemoryDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
