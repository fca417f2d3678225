#pragma once
// The process-wide time bounds of everything imported. Importers report the earliest and
// latest timestamps they see, each file's earliest timestamp and each key's (rank or file
// id's) range; queries subtract GetMinTimestamp() so the front end sees times from 0.
//
// Key ranges are merged into disjoint intervals; a key's offset is measured from the start
// of the merged interval that holds it, which lines up keys whose recordings overlap:
//   keys (100, 200) and (150, 300), minimum 50 -> both keys start at 100 - 50 = 50.
// A key "Baseline_<id>" without entries of its own borrows those of <id>.
// Timestamps are in the unit of the data (nanoseconds in the trace databases).

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vorn::Module {

class TraceTimeManager {
public:
    using Range = std::pair<uint64_t, uint64_t>;  // (start, end)

    static TraceTimeManager& Instance();

    TraceTimeManager(const TraceTimeManager&) = delete;
    TraceTimeManager& operator=(const TraceTimeManager&) = delete;

    // Minimum all ones, maximum 0, every key, file and interval forgotten, flag false.
    void Reset();
    // Reset, except that the per-file minima and aliases stay (and lower the minimum again)
    // unless `leaving` names the file or the alias: a rebuild from the trace databases does
    // not register what the memory imports of the remaining files did.
    void ResetKeepingFilesOutside(const std::set<std::string>& leaving);
    // `id` has a key range, a file minimum or an alias of its own.
    bool HasEntriesOf(const std::string& id);
    // A start of 0 leaves the minimum alone; the end is always taken into the maximum.
    void UpdateMinMax(uint64_t start, uint64_t end);
    uint64_t GetMinTimestamp();
    // The minimum as the front end is told it: 0 while no rank has a time (the minimum is
    // still all ones).
    uint64_t GetReportedMinTimestamp();
    // The longest merged interval; 0 when there is none.
    uint64_t GetMaxDuration();

    // A new key gets (start, end); a known key keeps the smaller start and the smaller end.
    // The range also joins the merged intervals, and their first start lowers the minimum.
    void UpdateKeyRange(const std::string& key, uint64_t start, uint64_t end);
    // The key's offset from the minimum; 0 for an unknown key.
    uint64_t GetKeyStart(const std::string& key);
    // (key, offset) of every key, in no particular order.
    std::vector<std::pair<std::string, uint64_t>> GetAllKeyStarts();

    // The file's minimum becomes the smaller of it and `timestamp` (which also lowers the
    // global minimum).
    void UpdateFileMin(const std::string& fileId, uint64_t timestamp);
    // The file's minimum minus the global minimum (0 when not larger, or for an unknown id).
    // An id without a minimum of its own answers for the file it is an alias of.
    uint64_t GetFileOffset(const std::string& fileId);
    // `alias` names the file `fileId` too: a text rank's views ask by the rank's key, while
    // its memory import registers the rank's earliest time under its database's id.
    void AddFileAlias(const std::string& alias, const std::string& fileId);

    void SetFlag(bool value);
    bool GetFlag();

    // "Baseline_<id>" -> "<id>"; anything else (and "Baseline_" alone) -> "".
    // Visible for testing.
    static std::string StripBaselinePrefix(const std::string& text);

private:
    TraceTimeManager();

    void ResetLocked();
    void AddRange(uint64_t start, uint64_t end);
    uint64_t KeyStartLocked(const Range& keyRange) const;
    template <typename Map>
    static const typename Map::mapped_type* Lookup(const Map& map, const std::string& key);
    // The minimum registered under `id`, or under the file `id` is an alias of.
    const uint64_t* FileMinOf(const std::string& id) const;

    std::mutex mutex;
    uint64_t maxTimestamp = 0;
    uint64_t minTimestamp = UINT64_MAX;
    std::unordered_map<std::string, Range> keyRanges;
    std::unordered_map<std::string, uint64_t> fileMinTimestamps;
    std::unordered_map<std::string, std::string> fileAliases;  // alias -> file id
    std::vector<Range> ranges;  // sorted by start, disjoint, never touching
    bool flag = false;
};

}  // namespace Vorn::Module
