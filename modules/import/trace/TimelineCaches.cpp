/*
 * Keeps the timeline's shared results behind two separate guards: a spin flag for the two pending
 * maps and a mutex for the overall results. Emptying overall results also raises a generation
 * counter, by which caches elsewhere notice that their content is outdated. The first request for
 * the instance also registers it for file resets, so a replaced file drops its results here.
 */
#include "modules/import/trace/TimelineCaches.h"

#include <mutex>
#include <thread>

#include "database/FileResetRegistry.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/kernel/KernelE2ECache.h"

namespace Vorn::Module::Timeline {

TimelineCaches& TimelineCaches::Instance()
{
    static TimelineCaches caches;
    static const FileResetRegistration reset("overall results",
                                             [](const ReplacedFile& file) { caches.ClearFile(file.Ids()); });
    return caches;
}

TimelineCaches::SpinGuard::SpinGuard(std::atomic<bool>& flag) : flag(flag)
{
    // exchange returns the previous value, so the loop ends for the one thread that saw false;
    // acquire makes the last holder's map changes visible to it.
    while (flag.exchange(true, std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

TimelineCaches::SpinGuard::~SpinGuard()
{
    flag.store(false, std::memory_order_release);
}

void TimelineCaches::ErasePendingFile(const std::string& fileId)
{
    WithPendingMaps([&fileId](FilePendingSlices& setMap, FilePendingSlices& waitMap) {
        setMap.erase(fileId);
        waitMap.erase(fileId);
    });
}

void TimelineCaches::ClearPending()
{
    WithPendingMaps([](FilePendingSlices& setMap, FilePendingSlices& waitMap) {
        setMap.clear();
        waitMap.clear();
    });
}

std::optional<std::vector<Protocol::SystemViewStatItem>> TimelineCaches::GetOverallResult(const std::string& fileId,
                                                                                 const std::string& rankId)
{
    const std::lock_guard<std::mutex> lock(overallLock);
    const auto found = overallResults.find({fileId, rankId});
    if (found == overallResults.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TimelineCaches::PutOverallResult(const std::string& fileId, const std::string& rankId,
                                      const std::vector<Protocol::SystemViewStatItem>& items)
{
    const std::lock_guard<std::mutex> lock(overallLock);
    overallResults[{fileId, rankId}] = items;
}

void TimelineCaches::ClearOverallResults()
{
    // Takes the old entries under the lock and frees them at the end of the function, so readers
    // do not wait for the release.
    decltype(overallResults) released;
    {
        const std::lock_guard<std::mutex> lock(overallLock);
        released.swap(overallResults);
    }
    ++overallGeneration;
    // Kernel chains are built from the same files: a re-imported file must not be answered
    // from the chains of its previous contents.
    KernelE2ECache::Clear();
}

void TimelineCaches::ClearFile(const std::set<std::string>& ids)
{
    decltype(overallResults) released;
    {
        const std::lock_guard<std::mutex> lock(overallLock);
        for (auto entry = overallResults.begin(); entry != overallResults.end();) {
            // A path or a rank id in ids is enough, since either half of the key may name the
            // file.
            const bool ofFile = ids.count(entry->first.first) != 0 || ids.count(entry->first.second) != 0;
            if (ofFile) {
                // The iterator moves on before extract unlinks its node, which goes to released
                // without a copy.
                released.insert(overallResults.extract(entry++));
            } else {
                ++entry;
            }
        }
    }
    // The overall repository's name cache is filled per generation: it reads the names anew.
    ++overallGeneration;
}

void TimelineCaches::ClearAll()
{
    ClearPending();
    RepoSliceCache::Instance().Clear();
    ClearOverallResults();
}

}  // namespace Vorn::Module::Timeline
