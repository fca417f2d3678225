#pragma once
// The repository of imported traces (meta type 27): every capability of the data engine over
// the imported-trace database of one rank (tables slice, thread, process, flow and
// kernel_detail). It reads, never writes, and keeps no per-file state, so several instances
// may serve side by side (the factory registers three).
//
// Track ids are the database's own track_id values: the import registers each imported thread
// with the track manager under that id and the rank's file id. A track operation asks the
// manager for the track only to learn which database to read; the id itself is bound to
// "track_id = ?":
//
//   thread (track_id 3, file "rank-0")  ->  QuerySimpleSlice({trackId 3, fileId "rank-0"})
//   reads  SELECT ... FROM slice WHERE track_id = 3 ... on the database of "rank-0"
//
// Windows are offset times; slices and the by-range / by-flow-id flow points carry the stored
// absolute times, QueryFlowPoint's points carry offset times.
//
// Failures give the empty result (nothing appended, false, or 0); a missing track is logged
// by the track manager, statement failures by the table template. No lock: every chained
// query lives on the calling thread (database/Table.h).

#include <cstdint>
#include <string>
#include <vector>

#include "database/FlowTable.h"
#include "database/KernelDetailTable.h"
#include "database/ProcessTable.h"
#include "database/SliceTable.h"
#include "database/ThreadTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

struct TrackInfo;

class TextRepository : public IBaseSliceRepo,
                       public IPythonFuncSlice,
                       public ITextSlice,
                       public IFindSliceByTimepointAndName,
                       public IFindSliceByNameList,
                       public FlowRepoInterface,
                       public SimulationSliceRepoInterface {
public:
    TextRepository();
    ~TextRepository() override;

    // Every slice of the track but its python-function slices, whatever the window, by
    // (timestamp, id); the name is the slice's group_id.
    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    // The listed slices of the track's database, whatever their track.
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    // The slice of the query's sliceId in the database of its fileId, with the kernel shapes
    // and the communication flag of the query's track; false when the slice is not there.
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;

    // The ids of the track's slices of the query's category, increasing.
    void QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out) override;
    // The track's slices of the query's category that overlap the closed window; true
    // whenever the track is registered.
    bool QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    // The number of the track's slices of the query's category.
    uint64_t QueryPythonFunction(const SliceQuery& query) override;

    // The track's slices that start at or before the window end and end after its start.
    void QueryCompeteSliceByRange(const SliceQuery& query, std::vector<CompeteSlice>& out) override;
    // Every thread of the file: track id -> (pid, tid), replacing existing entries.
    void QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out) override;

    // A slice of the query's name covering its time point (both ends count).
    bool FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out) override;
    // The slices named in the list on the threads of the processes that pass the filters;
    // false when no process or no thread passes.
    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override;

    // Every point of the category, by track then time, in offset time; points before the
    // offset are dropped.
    void QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    // Every point of the track inside the closed window, absolute times.
    void QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out) override;
    // Every point of the listed flows on any track, absolute times.
    void QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out) override;

    // The track's slices whose flag id is set and not empty.
    void QuerySliceFlag(const SliceQuery& query, std::vector<CompeteSlice>& out) override;

    // Visible for testing: the kernel_detail core types of communication kernels.
    const std::vector<std::string>& GetCommunicationCoreTypes() const { return communicationCoreTypes; }

private:
    // The track's record restricted to the file; false (logged by the manager for an unknown
    // id) when there is none.
    static bool FindTrack(uint64_t trackId, const std::string& fileId, TrackInfo& track);

    // The slice row of the detail; false, with a warning, when there is none.
    bool QuerySliceById(const SliceQuery& query, CompeteSlice& out);
    // The shapes of a computing kernel with the detail's start and name, when there is one.
    void FillKernelDetail(const RankId& rank, CompeteSlice& detail);
    // Whether the track is the thread of a communication group ("Group 3 Communication").
    bool IsCommunicationTrack(const std::string& fileId, uint64_t trackId);

    // A row's fields as a record. A column a query did not select is at its default in the
    // row, so each operation's record carries exactly the fields it selected.
    static CompeteSlice ToCompeteSlice(SlicePO& row);
    static FlowPoint ToFlowPoint(FlowPO& row);

    std::vector<std::string> communicationCoreTypes;
    SliceTable sliceTable;
    ThreadTable threadTable;
    ProcessTable processTable;
    KernelDetailTable kernelDetailTable;
    FlowTable flowTable;
};

}  // namespace Vorn::Module::Timeline
