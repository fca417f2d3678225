#pragma once
// The process-wide time bounds of everything imported. Importers report the earliest and
// latest timestamps they see, each file's earliest timestamp and each key's (rank or file
// id's) range; queries subtract GetMinTimestamp() so the front end sees times from 0.
//
// Key ranges are merged into disjoint intervals; a key's offset is measured from the start
// of the merged interval that holds it, which lines up keys whose recordings overlap:
//   keys (100, 200) and (150, 300), minimum 50 -> both keys start at 100 - 50 = 50.
// A key "Baseline_<id>" without entries of its own borrows those of <id>.
//
// A trace rank's range is kept under its file too (UpdateRankFileRange): one rank id may name
// files of several projects, and the registry's key of the id holds the latest import's. A
// view asked in a project whose import of the id is another, earlier file than the one the key
// holds reads that file's range: its start lowers the view's minimum and gives the rank's
// offset, so the project's timeline still begins where its own file does.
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
    // Reset, except that the per-file minima, aliases and rank file ranges stay (the minima
    // lower the minimum again) unless `leaving` names the file or the alias: a rebuild from
    // the trace databases does not register what the memory imports of the remaining files
    // did, nor the files of a rank id imported again in another project.
    void ResetKeepingFilesOutside(const std::set<std::string>& leaving);
    // `id` has a key range, a file minimum, an alias or a rank file range of its own.
    bool HasEntriesOf(const std::string& id);
    // A start of 0 leaves the minimum alone; the end is always taken into the maximum.
    void UpdateMinMax(uint64_t start, uint64_t end);
    // The minimum of the views asked on this thread: the registry's, lowered by the start of
    // each file the request's project imported under a rank id whose key now holds another file.
    uint64_t GetMinTimestamp();
    // The minimum as the front end is told it: 0 while no rank has a time (the minimum is
    // still all ones).
    uint64_t GetReportedMinTimestamp();
    // The longest merged interval; 0 when there is none.
    uint64_t GetMaxDuration();

    // A new key gets (start, end); a known key keeps the smaller start and the smaller end.
    // The range also joins the merged intervals, and their first start lowers the minimum.
    void UpdateKeyRange(const std::string& key, uint64_t start, uint64_t end);
    // UpdateKeyRange(rank, ...), the range also kept under `file`, the file the rank was read
    // from: the rank's key holds that file's range from now on.
    void UpdateRankFileRange(const std::string& rank, const std::string& file, uint64_t start, uint64_t end);
    // The key's offset from the minimum of GetMinTimestamp; 0 for an unknown key. A rank id
    // whose file in the request's project is not the one its key holds answers for that file.
    uint64_t GetKeyStart(const std::string& key);
    // (key, offset) of every key, in no particular order.
    std::vector<std::pair<std::string, uint64_t>> GetAllKeyStarts();

    // The file's minimum becomes the smaller of it and `timestamp` (which also lowers the
    // global minimum).
    void UpdateFileMin(const std::string& fileId, uint64_t timestamp);
    // The file's minimum minus the minimum of GetMinTimestamp (0 when not larger, or for an
    // unknown id).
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
    // A trace rank's range kept under the file it was read from.
    struct FileRange {
        std::string file;
        std::string rank;
        Range range;
    };

    TraceTimeManager();

    void ResetLocked();
    void AddRange(uint64_t start, uint64_t end);
    uint64_t KeyStartLocked(const Range& keyRange, uint64_t minimum) const;
    // The kept files whose rank's key holds another file's range now.
    std::vector<FileRange> OutgrownFileRangesLocked() const;
    // Those of them the request's project imported its rank from (none without a project).
    // Called without the lock held: it asks the rank resolver.
    std::vector<FileRange> OutgrownFileRangesOfTheRequestsProject();
    uint64_t ViewMinimumLocked(const std::vector<FileRange>& ownFiles) const;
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
    std::unordered_map<std::string, FileRange> rankFileRanges;  // file -> its rank's range
    std::unordered_map<std::string, std::string> rankKeyFiles;  // rank -> file its key holds
    std::vector<Range> ranges;  // sorted by start, disjoint, never touching
    bool flag = false;
};

}  // namespace Vorn::Module
