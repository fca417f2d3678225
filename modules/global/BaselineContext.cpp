/*
 * Keeps the id and cluster path of the current baseline, and lets readers use the id only once its
 * parse has finished. The two texts are guarded by rwLock. A Change marks a switch of baseline by
 * holding changeGate and counting at both ends, and ReadSettled uses that count to notice a switch
 * during its wait. CancelCurrentBaseline runs under a Change: it waits for the parse, releases the
 * databases, forgets the parse state where needed and clears the context last.
 */
#include "modules/global/BaselineContext.h"

#include "modules/source/SourceFileParser.h"

#include <thread>
#include <vector>

#include "common/ParseStatusManager.h"
#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Global {

BaselineContext& BaselineContext::Instance()
{
    static BaselineContext instance;
    return instance;
}

// Blocks for up to FILE_ID_CHECKS checks, a second apart. Empty means no baseline was set at the
// start or none finished in time.
std::string BaselineContext::GetBaselineFileId()
{
    {
        std::shared_lock<std::shared_mutex> guard(rwLock);
        if (baselineFileId.empty()) {
            return {};
        }
    }
    const BaselineClock waitClock = CurrentClock();
    for (int check = 0; check < FILE_ID_CHECKS; ++check) {
        {
            // Locked for each check and released before the sleep, so the baseline can be set or
            // reset meanwhile; the id is read afresh each time.
            std::shared_lock<std::shared_mutex> guard(rwLock);
            if (!baselineFileId.empty() && ParseStatusManager::Instance().IsParseFinished(baselineFileId)) {
                return baselineFileId;
            }
        }
        SleepOneSecond(waitClock);
    }
    return {};
}

BaselineContext::Change::Change(BaselineContext& changed) : context(changed), hold(changed.changeGate)
{
    // The gate is already held here, so the count is odd exactly while a change runs.
    ++context.changeCount;
}

BaselineContext::Change::~Change()
{
    // Runs before the gate is released, so whoever enters next sees an even count.
    ++context.changeCount;
}

void BaselineContext::ReadSettled(const std::function<void(const std::string& id)>& read)
{
    // A round waits for the parse outside the gate; it is taken again only when a change began
    // or ended meanwhile, which a user does not repeat faster than a parse ends.
    constexpr int kRounds = 3;
    for (int round = 1;; ++round) {
        // Taken before the wait: if 4 has become 6 afterwards, a whole change went by and the id
        // may be old. An odd value means one was already running.
        const uint64_t seen = changeCount.load();
        const std::string id = GetBaselineFileId();
        const std::shared_lock<std::shared_mutex> gate(changeGate);
        const bool unchanged = seen % 2 == 0 && changeCount.load() == seen;
        if (unchanged || round == kRounds) {
            // The gate stays held during the callback, so read must not start a Change on this
            // thread. The last round does not wait again and passes whatever id is usable now.
            read(unchanged ? id : UsableFileId());
            return;
        }
    }
}

std::string BaselineContext::UsableFileId()
{
    std::shared_lock<std::shared_mutex> guard(rwLock);
    return baselineFileId.empty() || ParseStatusManager::Instance().IsParseFinished(baselineFileId) ? baselineFileId
                                                                                                  : std::string();
}

std::string BaselineContext::GetStoredFileId()
{
    std::shared_lock<std::shared_mutex> guard(rwLock);
    return baselineFileId;
}

bool BaselineContext::IsBaselineFileId(const std::string& id)
{
    std::shared_lock<std::shared_mutex> guard(rwLock);
    return !id.empty() && !baselineFileId.empty() && id == baselineFileId;
}

void BaselineContext::SetBaseline(const BaselineInfo& info)
{
    std::unique_lock<std::shared_mutex> guard(rwLock);
    // The card id wins when both are given; the rank id is only the fallback.
    baselineFileId = info.cardId.empty() ? info.rankId : info.cardId;
}

void BaselineContext::Reset()
{
    std::unique_lock<std::shared_mutex> guard(rwLock);
    baselineFileId.clear();
    if (!baselineClusterPath.empty()) {
        ParseStatusManager::Instance().EraseClusterStatuses(baselineClusterPath);
        baselineClusterPath.clear();
    }
}

void BaselineContext::SetBaselineText(const std::string& clusterPath)
{
    std::unique_lock<std::shared_mutex> guard(rwLock);
    baselineClusterPath = clusterPath;
}

std::string BaselineContext::GetBaselineText()
{
    std::shared_lock<std::shared_mutex> guard(rwLock);
    return baselineClusterPath;
}

void BaselineContext::SetClock(BaselineClock replacement)
{
    std::lock_guard<std::mutex> guard(clockMutex);
    clock = std::move(replacement);
}

// Returns a copy, so a waiting reader keeps its clock when SetClock replaces it.
BaselineClock BaselineContext::CurrentClock()
{
    std::lock_guard<std::mutex> guard(clockMutex);
    return clock;
}

void BaselineContext::SleepOneSecond(const BaselineClock& clock)
{
    const auto deadline = clock.now() + std::chrono::seconds(1);
    // Sleeps again for the remainder if sleepFor returns early.
    for (auto left = deadline - clock.now(); left > BaselineClock::Clock::duration::zero();
         left = deadline - clock.now()) {
        clock.sleepFor(left);
    }
}

void CancelCurrentBaseline(bool releaseTraceDatabases)
{
    const BaselineContext::Change change(BaselineContext::Instance());
    CancelCurrentBaseline(releaseTraceDatabases, change);
}

// The unnamed parameter makes the caller show that it holds a Change; taking a second one here
// would lock the gate twice.
void CancelCurrentBaseline(bool releaseTraceDatabases, const BaselineContext::Change& /*change*/)
{
    auto& context = BaselineContext::Instance();
    auto& statuses = ParseStatusManager::Instance();
    // Read before the database manager's lock.
    const std::string fileId = context.GetStoredFileId();
    if (!fileId.empty() && !statuses.WaitParseFinishedFor({fileId}, BaselineContext::CANCEL_WAIT)) {
        Server::ServerLog::Warn("The baseline's parse has not ended in ", BaselineContext::CANCEL_WAIT.count(),
                                " s; the baseline ends without waiting longer: ", fileId);
    }
    Timeline::DataBaseManager::Instance().ReleaseBaselineDatabases(releaseTraceDatabases, fileId);
    // A later baseline of the same id (the same machine's other run) starts from no state: what
    // this one's parse left must neither hold that one's waits nor count as its end. A baseline
    // read under its project's own id leaves that project's states alone.
    if (RankOfBaselineId(fileId)) {
        statuses.Forget({fileId});
    }
    context.Reset();
    Source::SourceFileParser::Instance().ResetBaseline();
}

}  // namespace Vorn::Module::Global
