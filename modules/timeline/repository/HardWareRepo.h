#pragma once
// The device-task lanes of a profiler database (meta type 0): one lane per stream of a
// device, and one per marker domain on a stream. The lane's TrackInfo carries the device id
// in `deviceId` and the stream key in `tid`:
//   tid "3"     stream 3: its tasks that no "KVIX_EVENTS" row links to (by connectionId)
//   tid "3_7"   stream 3, marker domain 7: only its tasks linked to a marker of domain 7
//
// Windows include both ends; results carry stored times. Compete names come, in this order,
// from the task's compute info, a linked marker's message, its schedule info or its task type,
// turned into text through the strings cache (an id the cache lacks gives its digits).
//
// Stateless apart from its four table objects; one instance serves every thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "database/ComputeTaskInfoTable.h"
#include "database/StringIdsTable.h"
#include "database/TaskPmuInfoTable.h"
#include "database/TaskTable.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "modules/timeline/repository/SideIndexWindows.h"
#include "modules/timeline/repository/LentStatement.h"

namespace Vorn::Module::Timeline {

class HardWareRepo : public IBaseSliceRepo, public IFindSliceByNameList, public ILaneFirstWindow {
public:
    // Builds its own table objects.
    HardWareRepo();
    HardWareRepo(std::unique_ptr<TaskTable> taskTable, std::unique_ptr<TaskPmuInfoTable> taskPmuInfoTable,
                 std::unique_ptr<ComputeTaskInfoTable> computeTaskInfoTable,
                 std::unique_ptr<StringIdsTable> stringIdsTable);
    ~HardWareRepo() override;

    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override;
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                           std::vector<CompeteSlice>& out) override;
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override;
    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override;
    // Stream lanes, through the file's side index.
    bool QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out) override;

    // `sql` prepared on the trace database of the query (its dbPath when set, else its
    // fileId); the connection stays lent while the statement lives. Empty when there is no
    // database or the statement does not prepare.
    virtual LentStatement OpenDatabase(const std::string& sql, const SliceQuery& query);
    // The path of that database; empty when there is none.
    std::string GetDbPath(const SliceQuery& query);

private:
    // The detail steps; each works on the task row read first.
    std::string BuildTaskArgs(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task);
    void AddKernelDims(const SliceQuery& query, rapidjson::Document& args, const TaskPO& task);
    // Fills the detail's memcpyDirection and memcpySize; true when the task copied memory.
    bool QueryMemcpyInfo(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task);
    void QueryModelStreamIds(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task);
    void FillTensorInfo(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task);
    void FillPmuData(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task);
    void AddPmuValues(const SliceQuery& query, CompeteSlice& detail, const std::vector<TaskPmuInfoPO>& samples);

    std::unique_ptr<TaskTable> taskTable;
    std::unique_ptr<TaskPmuInfoTable> taskPmuInfoTable;
    std::unique_ptr<ComputeTaskInfoTable> computeTaskInfoTable;
    std::unique_ptr<StringIdsTable> stringIdsTable;
};

}  // namespace Vorn::Module::Timeline
