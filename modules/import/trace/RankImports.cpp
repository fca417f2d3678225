/*
 * Tracks which import owns a rank and hands the rank from one import to the next. The map holds
 * weak pointers, so an import lives only as long as something such as a task holds it, and its
 * destructor starts the import queued behind it. Begin registers the newcomer and stops the
 * earlier one, and After then queues the start. The map's mutex is released before an import is
 * stopped, because Stop can wait for a running step.
 */
#include "modules/import/trace/RankImports.h"

#include <utility>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

RankImport::RankImport(std::string rankId, std::string fileId) : rankId(std::move(rankId)), fileId(std::move(fileId))
{
}

RankImport::~RankImport()
{
    // Runs on whichever thread drops the last reference. A queued follower takes precedence, as it
    // will handle the rank's state itself.
    if (next) {
        next();
    } else if (takenOver) {
        ParseStatusManager::Instance().CompleteIfStopped(rankId);
    }
}

bool RankImport::WhileCurrent(const std::function<void()>& step)
{
    // Held for the whole step, so Stop cannot return halfway through one. The mutex is not
    // recursive: a step must not call Stop or WhileCurrent on its own import.
    std::lock_guard<std::mutex> guard(mutex);
    if (stopped.load()) {
        return false;
    }
    step();
    return true;
}

void RankImport::Stop(bool isTakenOver)
{
    std::lock_guard<std::mutex> guard(mutex);
    stopped = true;
    // Once set, the flag stays: a later StopAll, which passes false, does not undo a take-over.
    takenOver = takenOver || isTakenOver;
}

void RankImport::After(std::shared_ptr<RankImport> previous, std::function<void()> next)
{
    if (!previous) {
        next();
        return;
    }
    {
        // The inner scope frees this mutex before the reset below, which may destroy the import
        // that owns it.
        std::lock_guard<std::mutex> guard(previous->mutex);
        if (previous->next) {
            // Followers queued earlier run first; a second one is chained on instead of replacing
            // them.
            previous->next = [first = std::move(previous->next), second = std::move(next)] {
                first();
                second();
            };
        } else {
            previous->next = std::move(next);
        }
    }
    // The last holder may be this one: the import then follows at once.
    previous.reset();
}

std::shared_ptr<RankImport> RankImports::Find(const std::string& rankId)
{
    const auto found = imports.find(rankId);
    return found == imports.end() ? nullptr : found->second.lock();
}

std::shared_ptr<RankImport> RankImports::TakeOver(const std::string& rankId, const std::string& fileId,
                                                  bool fileReplaced)
{
    std::shared_ptr<RankImport> earlier;
    {
        std::lock_guard<std::mutex> guard(mutex);
        earlier = Find(rankId);
    }
    // The same file without fileReplaced leaves the earlier import running, yet it is still
    // returned.
    if (earlier && earlier->IsCurrent() && (fileReplaced || earlier->FileId() != fileId)) {
        StopEarlier(*earlier, fileId);
    }
    return earlier;
}

void RankImports::StopEarlier(RankImport& earlier, const std::string& fileId)
{
    earlier.Stop(true);
    // Its tasks now end at their next step; the rank is the newer import's to queue.
    auto& statuses = ParseStatusManager::Instance();
    statuses.TakeFinalStatus(earlier.RankId());
    // With the same file, the kernel and memory entries keyed by file id are left alone.
    if (earlier.FileId() == fileId) {
        return;
    }
    Server::ServerLog::Info("A newer import takes the rank over; the parse of its earlier file stops. rankId:",
                            earlier.RankId(), ", earlier file:", earlier.FileId(), ", newer file:", fileId);
    statuses.TakeFinalStatus(std::string(KERNEL_PARSE_PREFIX) + earlier.FileId());
    statuses.TakeFinalStatus(std::string(MEMORY_PARSE_PREFIX) + earlier.FileId());
}

std::shared_ptr<RankImport> RankImports::Current(const std::string& rankId, const std::string& fileId)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto found = Find(rankId);
    return found && found->IsCurrent() && found->FileId() == fileId ? found : nullptr;
}

std::shared_ptr<RankImport> RankImports::Begin(const std::string& rankId, const std::string& fileId,
                                               std::shared_ptr<RankImport>& previous)
{
    auto current = std::make_shared<RankImport>(rankId, fileId);
    {
        std::lock_guard<std::mutex> guard(mutex);
        previous = Find(rankId);
        // Lookup and replacement share one lock, so of two concurrent calls for a rank the later
        // sees the earlier's import.
        imports[rankId] = current;
    }
    if (previous && previous->IsCurrent()) {
        StopEarlier(*previous, fileId);
    }
    return current;
}

void RankImports::StopAll()
{
    // Strong references let the imports be stopped after the lock is released. If one proves to be
    // the last, the destructor and its follower also run without the map's mutex held.
    std::vector<std::shared_ptr<RankImport>> live;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (auto entry = imports.begin(); entry != imports.end();) {
            if (auto import = entry->second.lock()) {
                live.push_back(std::move(import));
                ++entry;
            } else {
                // Entries of finished imports are dropped here; Find merely reports them as null.
                entry = imports.erase(entry);
            }
        }
    }
    for (const auto& import : live) {
        import->Stop(false);
    }
}

}  // namespace Vorn::Module::Timeline
