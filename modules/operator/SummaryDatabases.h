#pragma once
// The summary (operator) databases the database manager keeps, one shared object per path,
// typed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::Timeline {

using SummaryDatabase = std::shared_ptr<Summary::VirtualSummaryDataBase>;

// Registers the path and the file id's alias; empty when the path's DataType is neither TEXT
// nor DB.
SummaryDatabase CreateSummaryDatabase(const std::string& fileId, const std::string& path);
// Under the key, else under its lane source.
SummaryDatabase GetSummaryDatabaseByResolvedId(const std::string& key, bool logMissing);
// Through the file id's alias only (an id without one looks under the empty key).
SummaryDatabase GetSummaryDatabase(const FileId& file, bool logMissing);
// Through the track-information entry of the file name (last path component) and rank.
SummaryDatabase GetSummaryDatabaseByFileName(const std::string& pathOrName, const RankId& rank, bool logMissing = true);
std::vector<SummaryDatabase> GetAllSummaryDatabases();

// Typed: the file's database by its path, the rank's as `project` means it (RankResolver; a
// text rank "[DRAVIK]<file>__<device>" through its file), and the creation under a file id.
SummaryDatabase GetSummaryDatabase(const DbPath& path, bool logMissing);
SummaryDatabase GetSummaryDatabase(const ProjectName& project, const RankId& rank, bool logMissing);
SummaryDatabase CreateSummaryDatabase(const FileId& fileId, const DbPath& path);

// The factory of the summary kind: over imported kernel data for DataType::TEXT, over a
// profiler database for DataType::DB, none for other values.
std::unique_ptr<Database> MakeSummaryDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
