#pragma once
// The process-wide record of the tracks' ranks: for each trace file name, the rank entries
// ("<host> <rankId>" or a bare rank id) of the ranks it holds.
//
//   AddRankEntry("a.db", "node1 3");
//   FindRankEntry("a.db", "3")  ->  "node1 3"   (the part after the last blank matches)

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Vorn::Module::Timeline {

class TrackInfoManager {
public:
    static TrackInfoManager& Instance();

    void AddRankEntry(const std::string& fileName, const std::string& entry);
    // Among the entries of the file name, in key order, the first that equals the rank text
    // or whose part after its last blank equals it; empty when none.
    std::string FindRankEntry(const std::string& fileName, const std::string& rank);
    void Clear();

    TrackInfoManager(const TrackInfoManager&) = delete;
    TrackInfoManager& operator=(const TrackInfoManager&) = delete;

private:
    TrackInfoManager() = default;

    std::mutex mutex;
    std::map<std::string, std::set<std::string>> rankEntriesByFile;
};

}  // namespace Vorn::Module::Timeline
