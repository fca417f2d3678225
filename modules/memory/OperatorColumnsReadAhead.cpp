#include "modules/memory/OperatorColumnsReadAhead.h"

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/RankResolver.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::Memory {

OperatorColumnsReadAhead& OperatorColumnsReadAhead::Instance()
{
    static OperatorColumnsReadAhead readAhead(ReadAhead::Scheduler::Shared());
    return readAhead;
}

void OperatorColumnsReadAhead::Announce(const std::string& rankId, const std::string& dbPath)
{
    // Held throughout, so that the reads an import stops here are all of the earlier imports'.
    std::lock_guard<std::mutex> guard(mutex);
    if (!ranks.FollowImport().empty()) {
        ForgetAll();  // the ranks of an earlier import are not what the user looks at now
    }
    // Two runs of one machine share the rank id: the file is the one the data came from.
    auto& resolver = RankResolver::Instance();
    const RankFile file = resolver.Resolve(resolver.ProjectOf(RankId(rankId), DbPath(dbPath)), RankId(rankId));
    const auto database = Timeline::GetMemoryDatabase(file.dbPath);
    const std::string& deviceId = file.deviceId;
    if (database == nullptr || deviceId.empty() || !database->HasMemoryData().operatorTable) {
        return;
    }
    // The time base of the rank's pages (its earliest time), as the page statements form it.
    auto& times = TraceTimeManager::Instance();
    const uint64_t minimum = times.GetMinTimestamp();
    const uint64_t timeBase = minimum + times.GetFileOffset(rankId);
    if (timeBase < minimum) {
        return;  // such a page reads no rows
    }
    if (ranks.Note(rankId).admitted) {
        Queue(database, deviceId, timeBase);
    }
}

void OperatorColumnsReadAhead::Queue(const std::shared_ptr<VirtualMemoryDataBase>& database,
                                     const std::string& deviceId, uint64_t timeBase)
{
    // The database goes with a reset, which stops the read first; a read left queued when it has
    // gone reads nothing.
    ahead.Queue({database->GetDbPath(), deviceId, timeBase},
                [weak = std::weak_ptr(database), deviceId, timeBase](const std::atomic<bool>& stopped) {
                    if (const auto kept = weak.lock(); kept != nullptr && !stopped.load()) {
                        ReadAhead::ReadsFrom(kept->GetDbPath());
                        kept->KeptOperatorColumns(deviceId, timeBase, &stopped);
                    }
                });
}

}  // namespace Vorn::Module::Memory
