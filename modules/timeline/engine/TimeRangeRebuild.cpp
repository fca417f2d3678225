#include "modules/timeline/engine/TimeRangeRebuild.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

// As the text import registers a rank (its parse end): the global bounds and the rank's key
// range. False when the database has no time range.
bool RegisterExtremes(const std::string& id, VirtualTraceDatabase& database)
{
    uint64_t min = std::numeric_limits<uint64_t>::max();
    uint64_t max = 0;
    if (!database.QueryExtremumTimestamp(min, max)) {
        Server::ServerLog::Error("Failed to query the time range again. rankId:", id);
        return false;
    }
    Server::ServerLog::Info("update time. rankId:", id, ", min:", min, ", max:", max);
    if (min > max || (min == 0 && max == 0)) {
        return false;
    }
    auto& times = TraceTimeManager::Instance();
    times.UpdateMinMax(min, max);
    times.UpdateKeyRange(id, min, max);
    return true;
}

// A database whose file was taken off the disk holds a run the user removed: a backend that
// imports the project now would not know it.
bool FileIsGone(const std::string& path)
{
    std::error_code error;
    return !path.empty() && !std::filesystem::exists(path, error) && !error;
}

// A rank with registered times whose database was taken off the disk since (a run removed
// from a folder that is read again).
bool HasTimesOfAGoneFile()
{
    auto& manager = DataBaseManager::Instance();
    auto& times = TraceTimeManager::Instance();
    for (const std::string& id : manager.GetAllTraceFileIds()) {
        if (id.empty() || !times.HasEntriesOf(id)) {
            continue;
        }
        const auto database = GetTraceDatabase(FileId(id));
        if (database && FileIsGone(database->GetDbPath())) {
            return true;
        }
    }
    return false;
}

}  // namespace

RebuiltTimeRange RebuildTimeRange(const std::set<std::string>& leaving)
{
    auto& manager = DataBaseManager::Instance();
    auto& statuses = ParseStatusManager::Instance();
    auto& times = TraceTimeManager::Instance();
    RebuiltTimeRange rebuilt;
    std::set<std::string> seen;
    times.ResetKeepingFilesOutside(leaving);
    for (const std::string& id : manager.GetAllTraceFileIds()) {
        if (id.empty() || leaving.count(id) != 0 || !seen.insert(id).second ||
            statuses.GetStatus(id) != ParseState::COMPLETED) {
            continue;
        }
        const auto database = GetTraceDatabase(FileId(id));
        if (!database) {
            Server::ServerLog::Error("Remote delete failed to get connection.");
            continue;
        }
        if (FileIsGone(database->GetDbPath())) {
            Server::ServerLog::Info("The file of the rank is gone; its time range is left out. rankId:", id);
            continue;
        }
        // A profiler database registers its session's bounds; its extreme timestamps are not
        // what its import took.
        if (auto* profiler = dynamic_cast<FullDb::DbTraceDataBase*>(database.get()); profiler != nullptr) {
            profiler->UpdateSessionTime(id);
            rebuilt.startTimeUpdated = true;
            continue;
        }
        rebuilt.startTimeUpdated = RegisterExtremes(id, *database) || rebuilt.startTimeUpdated;
    }
    if (rebuilt.startTimeUpdated) {
        rebuilt.maxDuration = times.GetMaxDuration();
    }
    return rebuilt;
}

bool ForgetTimesOf(const std::set<std::string>& ids)
{
    auto& times = TraceTimeManager::Instance();
    if (std::none_of(ids.begin(), ids.end(), [&times](const std::string& id) { return times.HasEntriesOf(id); }) &&
        !HasTimesOfAGoneFile()) {
        return false;
    }
    Server::ServerLog::Info("Ranks imported again: the time range is built anew without their earlier files.");
    RebuildTimeRange(ids);
    return true;
}

}  // namespace Vorn::Module::Timeline
