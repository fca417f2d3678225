#include "modules/import/trace/TimelineCaches.h"

#include <thread>

namespace Vorn::Module::Timeline {

TimelineCaches& TimelineCaches::Instance()
{
    static TimelineCaches caches;
    return caches;
}

TimelineCaches::SpinGuard::SpinGuard(std::atomic<bool>& flag) : flag(flag)
{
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

}  // namespace Vorn::Module::Timeline
