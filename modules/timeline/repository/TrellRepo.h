#pragma once
// The communication lanes of a profiler database (meta type 1). The lane's thread key says
// which kind of lane a query is about:
//   "12group"   group lane of group 12: its COMMUNICATION_OP rows, one slice per opId
//   "12_3"      plane lane of group 12, plane 3: the TASK rows that COMMUNICATION_TASK_INFO
//               lists for that group and plane, one slice per TASK rowid
// A key of at least five characters ending in "group" is a group lane (the group id is the
// rest, possibly empty); any other key splits at its last "_" ("1_2_3" -> group "1_2", plane
// "3"; no "_": both ids are the whole key).
//
// A slice overlaps the window when it starts at or before the window's end and ends strictly
// after its start. Results carry stored times.
//
// A plane task's detail pairs the TASK row with its own COMMUNICATION_TASK_INFO row: several
// info rows may share one globalTaskId, so tasks and info rows of one globalTaskId are paired
// by order of time (MatchTasksToTaskInfos); a detail built from a row that was not matched
// uniquely lists its row-derived members in "_ambiguousKeys".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/CommucationOpTable.h"
#include "database/CommucationTaskInfoTable.h"
#include "database/EnumTypeTable.h"
#include "database/StringIdsTable.h"
#include "database/TaskTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/repository/SideIndexWindows.h"

namespace Vorn::Module::Timeline {

class TrellRepo : public IBaseSliceRepo, public ILaneFirstWindow {
public:
    // TASK rowid -> position in the info rows.
    using TaskInfoMatches = std::unordered_map<uint64_t, size_t>;

    struct Tables {
        std::unique_ptr<TaskTable> taskTable;
        std::unique_ptr<CommucationOpTable> operationTable;
        std::unique_ptr<NpuInfoRepo> npuInfoRepo;
        std::unique_ptr<CommucationTaskInfoTable> taskInfoTable;
        std::unique_ptr<StringIdsTable> stringIdsTable;
        std::unique_ptr<EnumTrellDataTypeTable> dataTypeTable;
        std::unique_ptr<EnumTrellTransportTypeTable> transportTypeTable;
        std::unique_ptr<EnumTrellLinkTypeTable> linkTypeTable;
        std::unique_ptr<EnumTrellRdmaTypeTable> rdmaTypeTable;

        // Every table object, freshly made.
        static Tables Create();
    };

    // Builds its own table objects, with the texts "group", "globalSrcRank", "globalDstRank".
    TrellRepo();
    TrellRepo(Tables tables, std::string groupSuffix, std::string sourceRankKey, std::string destinationRankKey);
    ~TrellRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
    // Plane lanes, through the file's side index.
    bool QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out) override;
    // The group's COMMUNICATION_OP rows on the track's device that overlap the window; only
    // startNs, endNs and opId are set.
    virtual void QueryGroupOpsInRange(std::vector<CommucationTaskOpPO>& out, const TrackInfo& track,
                                      const std::string& groupId, const SliceQuery& query);

    // Pairs the TASK rows with the info rows of their globalTaskId (RecoverTaskInfoRows per id).
    static TaskInfoMatches MatchTasksToTaskInfos(const std::vector<TaskPO>& tasks,
                                                 const std::vector<CommucationTaskInfoPO>& infos);
    // Pairs the tasks of one globalTaskId with at most one info row each, by the rows'
    // timestampNs: in order when the counts agree and the ordinal row lies inside the task,
    // otherwise the single free row inside the task; logs what it cannot pair.
    static void RecoverTaskInfoRows(uint64_t globalTaskId, std::vector<TaskPO> tasks,
                                    std::vector<size_t> infoPositions, const std::vector<CommucationTaskInfoPO>& infos,
                                    TaskInfoMatches& matches);

private:
    struct LaneKey {
        bool isGroup = false;
        std::string groupId;
        std::string planeId;
    };

    LaneKey ParseLaneKey(const std::string& tid) const;
    void QueryGroupSlices(const SliceQuery& query, const TrackInfo& track, const std::string& groupId,
                          std::vector<SimpleSlice>& out);
    void QueryPlaneSlices(const SliceQuery& query, const TrackInfo& track, const LaneKey& lane,
                          std::vector<SimpleSlice>& out);
    void QueryGroupCompeteSlices(const TrackInfo& track, const std::vector<uint64_t>& ids,
                                 std::vector<CompeteSlice>& out);
    void QueryPlaneCompeteSlices(const TrackInfo& track, const std::vector<uint64_t>& ids,
                                 std::vector<CompeteSlice>& out);
    // globalTaskId -> taskType for the distinct ids that have an info row (a later row wins).
    void QueryTaskTypes(const TrackInfo& track, const std::vector<uint64_t>& globalTaskIds,
                        std::unordered_map<uint64_t, uint64_t>& out);
    bool QueryGroupDetail(const SliceQuery& query, const TrackInfo& track, CompeteSlice& out);
    bool QueryPlaneDetail(const SliceQuery& query, CompeteSlice& out);
    std::vector<CommucationTaskInfoPO> QueryTaskInfoRows(const SliceQuery& query, uint64_t globalTaskId,
                                                         bool hasTimestamp);
    std::vector<TaskPO> QueryDeviceTasksOfGlobalTask(const SliceQuery& query, const TaskPO& task);
    bool FillPlaneSliceDetail(const SliceQuery& query, const TaskPO& task, const CommucationTaskInfoPO& info,
                              bool ambiguous, CompeteSlice& out);
    std::string BuildPlaneDetailArgs(const SliceQuery& query, const TaskPO& task, const CommucationTaskInfoPO& info,
                                     const std::string& name, bool ambiguous);
    // The global ranks of the info row's group from the metadata cache; empty when unknown.
    std::optional<std::vector<std::string>> QueryGroupRanks(const SliceQuery& query,
                                                            const CommucationTaskInfoPO& info);
    template <typename EnumTable>
    std::string QueryTrellTypeName(EnumTable& table, uint64_t id, const std::string& fileId);

    Tables tables;
    std::string groupSuffix;
    std::string sourceRankKey;
    std::string destinationRankKey;
};

}  // namespace Vorn::Module::Timeline
