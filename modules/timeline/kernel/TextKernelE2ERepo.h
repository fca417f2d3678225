#pragma once
// Kernel end-to-end events of an imported trace: slices of the "Python", "VRAX" and
// "Zorbel Hardware" processes classified by name, and flows of the three chain categories
// read whole from their points, each point bound to a slice of its track and the two slices
// relabelled by the flow's category. Imported traces carry no connection ids (-1).
//
// The class is written in several files, one concern each (TextKernelE2ERepoParts.h names
// them): the entry points, the stage rules, the flow points, the shared slice scan and the
// slice cache.

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/kernel/KernelE2EPartedRead.h"
#include "modules/timeline/kernel/KernelE2ERepoInterface.h"

namespace Vorn::Module {
class SqliteResultSet;
}

namespace Vorn::Module::Timeline {

class TextKernelE2ERepo : public KernelE2ERepoInterface {
public:
    struct SliceKind;  // the slices one event list takes
    // Flow ids bound per statement; endpoint slices are read by id in batches of the same size.
    static constexpr size_t FLOW_ID_BATCH_SIZE = 900;

    // One point of the flow table as read here: the columns the chains use, its texts viewing
    // the arenas of the read that made it, so a million points move as plain bytes.
    struct TextFlowRow {
        uint64_t id = 0;
        KernelE2EText flowId;
        KernelE2EText cat;
        uint64_t trackId = 0;
        uint64_t timestamp = 0;
        KernelE2EText type;  // "s", "t" or "f"
    };
    // A point as a read gave it, with whether it makes its flow a chain flow.
    struct PartFlowPoint {
        TextFlowRow row;
        bool plain = false;       // keys order as a text and non-negative integers
        bool chainPoint = false;  // of a chain category, in the window
    };
    // The arenas a read of flow points keeps its texts in.
    using FlowTexts = std::vector<std::shared_ptr<KernelE2ETextArena>>;

    // An empty `database` answers every query with nothing.
    TextKernelE2ERepo(std::shared_ptr<Database> database, std::string fileId);
    ~TextKernelE2ERepo() override;

    std::vector<KernelE2EStageEvent> QueryPythonApiEvents(const KernelE2EQueryWindow& window) override;
    std::vector<KernelE2EStageEvent> QueryVraxApiEvents(const KernelE2EQueryWindow& window) override;
    std::vector<KernelE2EStageEvent> QueryHardwareTasks(const KernelE2EQueryWindow& window,
                                                        const std::vector<KernelE2EStageEvent>& pythonEvents,
                                                        const std::vector<KernelE2EStageEvent>& apiEvents) override;
    std::vector<KernelE2EFlow> QueryFlows(const KernelE2EQueryWindow& window,
                                          const std::vector<KernelE2EStageEvent>& pythonEvents,
                                          const std::vector<KernelE2EStageEvent>& apiEvents,
                                          const std::vector<KernelE2EStageEvent>& hardwareTasks) override;
    // Borrows three more connections of the file's pool; without them the reads run one by one.
    bool PrepareParallelReads() override;
    // Reads the hardware tasks, and the flow points with the slices they bind to.
    void ReadAhead(const KernelE2EQueryWindow& window) override;
    bool HadFailure() const override { return failed; }
    KernelE2ETextArenas Texts() const override { return texts.All(); }

private:
    // The borrowed connections: one for the VRAX API events, one for tasks, one for flows.
    enum Reader : size_t { VRAX_READER, TASK_READER, FLOW_READER, READER_COUNT };
    // The three event lists of slices.
    enum SliceList : size_t { PYTHON_LIST, VRAX_LIST, TASK_LIST, LIST_COUNT };
    // What one scan of the slice table gives; see ScanSlices.
    struct SliceScan;

    // A flow's points, bound to the slices they name on their tracks.
    struct FlowEndpoints {
        const TextFlowRow* start = nullptr;
        const TextFlowRow* end = nullptr;
        std::optional<uint64_t> startSlice;
        std::optional<uint64_t> endSlice;
    };
    // What QueryFlows reads before it looks at the events.
    struct FlowPoints {
        // The points as each read part gave them; the rows point into them, so a million
        // points are put in order without being copied.
        std::vector<std::vector<PartFlowPoint>> parts;
        std::vector<const TextFlowRow*> rows;  // grouped by flow id, each group in its order
        FlowTexts texts;                        // what the rows' texts view
        std::vector<std::pair<size_t, size_t>> pointsByFlow;  // [first, last) of each flow's rows
        std::vector<FlowEndpoints> endpoints;                 // one per flow
        std::vector<uint64_t> sliceIds;                       // every bound slice
        // Room for every flow with both points, made empty while a read ahead waits for the
        // slices: making that many flows on one thread is as long as copying their events.
        std::vector<KernelE2EFlow> flows;
    };

    // What an event takes from its thread, read once per track.
    struct TrackTexts {
        KernelE2EText pid;
        KernelE2EText tid;
        KernelE2EText stackTid;  // the tid a Python stack slice shows
    };

    bool ReadsInParallel() const { return readers.size() == READER_COUNT; }
    Database* ReaderFor(Reader reader) const;
    // The slices of `list` in its order: from the shared scan when it could read them, else by
    // the list's ordered statement on `reader`.
    std::vector<KernelE2EStageEvent> QuerySliceEvents(Database* reader, const KernelE2EQueryWindow& window,
                                                      SliceList list);
    // The list as the ordered statement joining each slice's thread and process gives it.
    std::vector<KernelE2EStageEvent> QueryOrderedSliceEvents(Database& reader, const KernelE2EQueryWindow& window,
                                                             SliceList list);
    // One scan of the slice table in row-id parts gives all three lists and the slices of
    // their tracks; whichever read asks first runs it, the others wait for it and take their
    // part. A part taken twice, or of another window, scans again. Nullopt for a list the scan
    // could not give (its statement reads it then).
    std::optional<std::vector<KernelE2EStageEvent>> TakeScannedList(SliceList list,
                                                                     const KernelE2EQueryWindow& window);
    // The slices of the scanned tracks among `trackIds`, each as ReadTrackSlices gives them.
    std::unordered_map<uint64_t, std::vector<SimpleSlice>> TakeScannedTrackSlices(
        const KernelE2EQueryWindow& window, const std::vector<uint64_t>& trackIds);
    std::unique_ptr<SliceScan> ScanSlices(const KernelE2EQueryWindow& window);
    // The tracks of the three processes with their texts, kept in an arena of their own;
    // nullopt when they cannot be read.
    struct ScanTrack;
    struct ScanTracks;
    std::optional<ScanTracks> ReadScanTracks(Database& reader);
    // What one row-id part of the scan keeps; false when the part cannot be read.
    struct ScanPart;
    bool ReadScanPart(Database& database, const KernelE2EQueryWindow& window, const RowIdRange& rowIds,
                      const ScanTracks& tracks, KernelE2ETextArena& arena, ScanPart& part) const;
    // Hands a row of the window on a scanned track to the lists that take it; `plainKeys` when
    // its start and id are integers.
    void KeepScannedEvents(const SqliteResultSet& row, const EventStatementColumns& columns, bool plainKeys,
                           const ScanTrack& track, KernelE2ETextArena& arena, ScanPart& part) const;
    // Frees what the scan holds; a later read of its track slices finds none.
    void ReleaseScan();
    static std::string PythonStackTid(std::string_view tid);
    std::vector<KernelE2EStageEvent> ReadHardwareTasks(const KernelE2EQueryWindow& window);
    // A slice row's own columns, without its thread's texts.
    KernelE2EStageEvent ReadSliceFields(const SqliteResultSet& row, const EventStatementColumns& columns,
                                        KernelE2ETextArena& arena) const;
    // A row of a statement that joins the slice's thread and process.
    KernelE2EStageEvent ReadSliceEvent(const SqliteResultSet& row, const EventStatementColumns& columns,
                                       KernelE2ETextArena& arena) const;
    // Every point of the flows of the three chain categories that touch the window, into the
    // parts, rows and texts of `points`.
    void QueryChainFlowRows(const KernelE2EQueryWindow& window, FlowPoints& points);
    // The same points read in row-id parts at once and put in order; false, `points` left as
    // it was, when that fails.
    bool ReadChainFlowRowsInParts(const KernelE2EQueryWindow& window, FlowPoints& points);
    FlowPoints ReadFlowPoints(const KernelE2EQueryWindow& window);
    // Notes the events already read, by slice id, so their slices need no second read.
    void KeepKnownSliceEvents(const std::vector<KernelE2EStageEvent>& pythonEvents,
                              const std::vector<KernelE2EStageEvent>& apiEvents,
                              const std::vector<KernelE2EStageEvent>& hardwareTasks);
    // A track's slices by start, then id; nullopt (logged) when they cannot be read.
    std::optional<std::vector<SimpleSlice>> ReadTrackSlices(Database* reader, uint64_t trackId);
    // Read once per track and kept: a track's endpoints all search the same slices.
    const std::vector<SimpleSlice>& QueryTrackSlices(uint64_t trackId);
    // The slices of every track of `trackIds` (each as ReadTrackSlices gives them) in one scan of
    // row-id parts; nullopt when that fails.
    std::optional<std::vector<std::vector<SimpleSlice>>> ReadTrackSlicesInParts(
        const std::vector<uint64_t>& trackIds) const;
    // Takes the tracks not kept yet from the scan of `window`'s slices, and reads the others at
    // once, a few to a borrowed connection; true when every track of `trackIds` is kept afterwards.
    bool PreloadTrackSlices(const KernelE2EQueryWindow& window, const std::vector<uint64_t>& trackIds);
    // The id of the slice a flow point binds to on its track.
    std::optional<uint64_t> FindEndpointSlice(const TextFlowRow& row);
    // The same among the kept tracks only; never reads, so threads may share it.
    std::optional<uint64_t> FindKeptEndpointSlice(const TextFlowRow& row) const;
    static std::optional<uint64_t> FindSliceIn(const TextFlowRow& row, const std::vector<SimpleSlice>& slices);
    // Reads the slices of `sliceIds` neither in sliceEventCache nor known into the cache, many
    // to a statement.
    void LoadSliceEvents(const std::vector<uint64_t>& sliceIds);

    std::shared_ptr<Database> database;
    std::string fileId;
    KernelE2ETextKeeper texts;
    KernelE2EText fileIdText;  // every event's source, kept once
    std::vector<std::shared_ptr<Database>> readers;  // all three, or none
    std::optional<std::vector<KernelE2EStageEvent>> tasksAhead;
    std::optional<FlowPoints> flowPointsAhead;
    std::unordered_map<uint64_t, std::vector<SimpleSlice>> trackSliceCache;
    const std::vector<SimpleSlice> noSlices;
    std::unordered_map<uint64_t, KernelE2EStageEvent> sliceEventCache;
    // The events the event reads gave, by slice id. Slice ids are row ids, nearly always close
    // together: then a table indexed by id, which fills many times faster than a hash map.
    class KnownSliceEvents {
    public:
        // Notes the events of this file's slices, the first of each id.
        void Keep(std::initializer_list<const std::vector<KernelE2EStageEvent>*> lists, std::string_view sourceId);
        const KernelE2EStageEvent* Find(uint64_t id) const;
        void Clear();

    private:
        uint64_t firstId = 0;
        std::vector<const KernelE2EStageEvent*> byOffset;  // by id - firstId, when close together
        std::unordered_map<uint64_t, const KernelE2EStageEvent*> byId;  // else
    };
    KnownSliceEvents knownSliceEvents;  // valid during QueryFlows
    std::mutex scanLock;
    std::unique_ptr<SliceScan> scan;  // guarded by scanLock
    std::atomic<bool> failed{false};
};

}  // namespace Vorn::Module::Timeline
