/*
 * Turns a host, folder and time span into a numbered key by searching a mutex-guarded list of
 * earlier spans, widening the entry that matches or appending a new one.
 */
#include "modules/timeline/dbtrace/HostKeyRegistry.h"

#include <algorithm>

namespace Vorn::Module::Timeline {

HostKeyRegistry& HostKeyRegistry::Instance()
{
    static HostKeyRegistry registry;
    return registry;
}

std::string HostKeyRegistry::AssignHostKey(const std::string& host, const std::string& resultFolder, uint64_t start,
                                           uint64_t end)
{
    const std::lock_guard<std::mutex> lock(mutex);
    int32_t sameHostCount = 0;
    const HostKeyEntry* match = nullptr;
    for (HostKeyEntry& entry : entries) {
        if (entry.host != host) {
            continue;
        }
        // Counted before the folder and span tests, so numbering runs across all folders of a
        // host: with two entries and no match, the new one gets number 2.
        ++sameHostCount;
        if (entry.resultFolder != resultFolder || entry.end < start || end < entry.start) {
            continue;
        }
        entry.start = std::min(entry.start, start);
        entry.end = std::max(entry.end, end);
        // The pointer stays valid because push_back, which may reallocate, runs only when nothing
        // matched.
        match = &entry;
        break;
    }
    if (match == nullptr) {
        entries.push_back({host, resultFolder, start, end, sameHostCount});
        match = &entries.back();
    }
    return host + "_" + std::to_string(match->number) + " ";
}

void HostKeyRegistry::Clear()
{
    const std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
}

std::vector<HostKeyEntry> HostKeyRegistry::GetEntries() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return entries;
}

}  // namespace Vorn::Module::Timeline
