#pragma once
// Lane windows of a profiler database through an index of our own. The profiler's file is the
// user's: no index may be added to it, so every window over TASK would be a full scan. Instead
// a side database in the backend's cache folder holds, per lane, the (start, end, row id, depth)
// entries in start order:
//
//   <logPath>/sideindex/<64-bit digest of the source's path>.sidx
//     meta     source path, size, modification time (ns), format
//     lanes    laneId, kind (stream, plane, or a stream's marker domain), deviceId, key1, key2,
//              maxDuration
//     blocks   laneId, firstStartNs, lastStartNs, a summary (entries, levels, minRowId,
//              minEndNs), data: the lane's (start, end, row id, depth) entries in start order,
//              256 to a row, indexed by (laneId, lastStartNs); a window reads the blocks from its
//              start less the lane's longest task to its end, and a window that holds a block
//              whole can count it by its summary alone
//     task_types  globalTaskId, the taskType of its last COMMUNICATION_TASK_INFO row (plane
//              lanes name their tasks by it; the source has no index on globalTaskId)
//     counter_tables, counter_blocks  per counter table and device, (timestampNs, rowId) pairs in
//              time order, 256 to a row
//
// A window reads its tasks there with the values the lane reads need (row id, start, end,
// depth), so the user's file is not read again for them. The side file is trusted only while
// the source's path, size and modification time match what it was built from; otherwise (or
// when it is gone) the next query rebuilds it. When no
// fresh index can be had (a build failed, another thread is building, a lane kind could not be
// indexed) the window answers nothing here and the caller keeps its full scan.
//
//   auto& index = DbTraceSideIndex::Instance();
//   index.Build(path);                                   // the import, once
//   auto ids = index.StreamWindow(path, "0", "3", start, end);   // nullopt: take the full scan

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Module::FullDb {

class DbTraceSideIndex {
public:
    // What a side file is keyed by.
    struct SourceKey {
        std::string path;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const SourceKey& other) const = default;
    };

    // One task of a lane as the side file keeps it: the integer values the source stores.
    struct LaneEntry {
        int64_t start = 0;
        int64_t end = 0;
        int64_t rowId = 0;
        int64_t depth = 0;
    };

    static DbTraceSideIndex& Instance();

    // The folder side files go to; by default "sideindex" in the backend's log folder.
    void SetFolder(const std::filesystem::path& folder);
    std::filesystem::path Folder();
    // The side file of the source at `sourcePath` (which need not exist).
    std::filesystem::path SideFilePath(const std::string& sourcePath);

    // Makes the side index of the source fresh: kept when its key still matches, else built
    // again (waiting for a build another thread runs). False when it cannot be had. A window
    // query builds too, unless another thread is building or a build of the same key failed
    // within the last minute.
    bool Build(const std::string& sourcePath);

    // Row ids of the stream lane's tasks (not linked to a marker) with startNs <= end and
    // endNs >= start, ordered by startNs, then row id. Nullopt: no fresh index here.
    std::optional<std::vector<int64_t>> StreamWindow(const std::string& sourcePath, const std::string& deviceId,
                                                     const std::string& streamId, uint64_t start, uint64_t end);
    // Row ids of the plane lane's tasks of the device with startNs <= end and endNs > start,
    // in row-id order. Nullopt: no fresh index here.
    std::optional<std::vector<int64_t>> PlaneWindow(const std::string& sourcePath, const std::string& deviceId,
                                                    const std::string& groupName, const std::string& planeId,
                                                    uint64_t start, uint64_t end);

    // The same windows with each task's stored values, so its rows need not be read again.
    std::optional<std::vector<LaneEntry>> StreamEntries(const std::string& sourcePath, const std::string& deviceId,
                                                        const std::string& streamId, uint64_t start, uint64_t end);
    std::optional<std::vector<LaneEntry>> PlaneEntries(const std::string& sourcePath, const std::string& deviceId,
                                                       const std::string& groupName, const std::string& planeId,
                                                       uint64_t start, uint64_t end);
    // The tasks of a stream joined to the markers of one domain on their connection, once per
    // marker joined, with startNs <= end and endNs >= start, by startNs then row id (the marker
    // lane's scan). Nullopt: no fresh index here.
    std::optional<std::vector<LaneEntry>> MarkerEntries(const std::string& sourcePath, const std::string& deviceId,
                                                        const std::string& streamId, const std::string& domainId,
                                                        uint64_t start, uint64_t end);

    // What a window of a lane holds as a whole: its tasks, the greatest of their LevelsOf and
    // their smallest row id (the largest int64 for none).
    struct WindowShape {
        uint64_t entries = 0;
        int64_t levels = 0;
        int64_t minRowId = std::numeric_limits<int64_t>::max();
    };
    // The first request of a lane, which is shown from [start, end] while its cache fills from
    // the outer window around it: the tasks that overlap [start, end] with both ends counting and
    // that a read of the outer window holds, in the order of the lane's reads, and the shape of
    // that outer read. Nullopt: no fresh index here.
    struct FirstWindow {
        std::vector<LaneEntry> entries;
        WindowShape outer;
    };
    std::optional<FirstWindow> StreamFirstWindow(const std::string& sourcePath, const std::string& deviceId,
                                                 const std::string& streamId, uint64_t start, uint64_t end,
                                                 uint64_t outerStart, uint64_t outerEnd);
    std::optional<FirstWindow> PlaneFirstWindow(const std::string& sourcePath, const std::string& deviceId,
                                                const std::string& groupName, const std::string& planeId,
                                                uint64_t start, uint64_t end, uint64_t outerStart,
                                                uint64_t outerEnd);
    std::optional<FirstWindow> MarkerFirstWindow(const std::string& sourcePath, const std::string& deviceId,
                                                 const std::string& streamId, const std::string& domainId,
                                                 uint64_t start, uint64_t end, uint64_t outerStart,
                                                 uint64_t outerEnd);
    // The depth levels a stored depth makes a lane have, as its rows read it (negative as 0, the
    // low 32 bits): one more than the depth, or 0 above 2^31-1 (a lane layout ignores those).
    static int64_t LevelsOf(int64_t depth);

    // The stored taskType of each globalTaskId's last COMMUNICATION_TASK_INFO row (in table
    // order), NO_TASK_TYPE for an id without a row. Nullopt: no fresh index here, or the table
    // could answer a lookup in another order (it has an index on globalTaskId) or holds an id
    // that is no integer. (A stored type equal to NO_TASK_TYPE names a task as no row does: both
    // read as type 0.)
    static constexpr int64_t NO_TASK_TYPE = std::numeric_limits<int64_t>::min();
    std::optional<std::vector<int64_t>> TaskTypes(const std::string& sourcePath,
                                                  const std::vector<int64_t>& globalTaskIds);

    // Row ids, ascending, of the samples of the counter table on the device with
    // from <= timestampNs <= to. Nullopt: the table is not indexed here, or the window holds
    // more than an eighth of its samples (reading the table is then cheaper).
    std::optional<std::vector<int64_t>> CounterWindow(const std::string& sourcePath, const std::string& table,
                                                      const std::string& deviceId, int64_t from, int64_t to);

    // While the import itself writes into the source after the side index was built (tables
    // and columns the side file does not hold: the post-import units), that side index stays
    // the one windows read, whatever the file's size and time do; when the last holder lets go,
    // it is keyed by the file as it is then. Null when the source has no fresh side index.
    class OwnWrites;
    std::shared_ptr<OwnWrites> KeepThroughOwnWrites(const std::string& sourcePath);

    // Forgets every side index and deletes its file; a build under way gives up.
    void Reset();
    // Forgets the side index of one source and deletes its file (the source was replaced on
    // disk by another file, which its key may not tell apart).
    void Forget(const std::string& sourcePath);

    // Visible for testing: how many builds ran (finished or not) since the start.
    uint64_t BuildCount() const;

    // The key of the file at `path` now; nullopt when it cannot be read.
    static std::optional<SourceKey> ReadSourceKey(const std::string& path);

    struct Source;

private:
    DbTraceSideIndex();

    struct Borrowed;

    std::shared_ptr<Source> FindSource(const std::string& sourcePath);
    // A connection to the fresh side file when it indexes the lane kind; null otherwise.
    std::unique_ptr<Borrowed> Borrow(const std::string& sourcePath, int kind);
    std::optional<FirstWindow> First(const std::string& sourcePath, int kind, const std::string& deviceId,
                                     const std::string& key1, const std::string& key2, int64_t start, int64_t end,
                                     int64_t outerStart, int64_t outerEnd);
    // Fresh, or made fresh when `wait` or nobody else is building; false otherwise.
    bool MakeFresh(Source& source, bool wait);
    std::optional<std::vector<LaneEntry>> Window(const std::string& sourcePath, int kind, const std::string& deviceId,
                                                 const std::string& key1, const std::string& key2, int64_t start,
                                                 int64_t end);

    std::mutex lock;
    std::filesystem::path folder;
    std::vector<std::string> counterTables;
    std::map<std::string, std::shared_ptr<Source>> sources;
};

}  // namespace Vorn::Module::FullDb
