/*
 * Records rank entries per trace file and finds the full entry for a rank text, all under one
 * mutex. A file's entries form a set, so adding one twice changes nothing.
 */
#include "modules/timeline/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

TrackInfoManager& TrackInfoManager::Instance()
{
    static TrackInfoManager instance;
    return instance;
}

void TrackInfoManager::AddRankEntry(const std::string& fileName, const std::string& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    rankEntriesByFile[fileName].insert(entry);
}

std::string TrackInfoManager::FindRankEntry(const std::string& fileName, const std::string& rank)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto file = rankEntriesByFile.find(fileName);
    if (file == rankEntriesByFile.end()) {
        return "";
    }
    for (const std::string& entry : file->second) {
        if (entry == rank) {
            return entry;
        }
        // For "node1 3" the last blank is at 5, so "3" matches from 6; "node1 13" does not match
        // "3", because the whole tail is compared.
        const size_t blank = entry.rfind(' ');
        if (blank != std::string::npos && entry.compare(blank + 1, std::string::npos, rank) == 0) {
            return entry;
        }
    }
    return "";
}

void TrackInfoManager::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    rankEntriesByFile.clear();
}

}  // namespace Vorn::Module::Timeline
