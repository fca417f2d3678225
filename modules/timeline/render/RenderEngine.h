#pragma once
// The render engine shapes lane data for the front end between the timeline handlers and the
// data engine. One engine serves the process: the timeline module gives it the data engine
// when it registers its handlers, and every handler and analysis takes the same instance.
//
// Thread traces of one lane: the lane layout (SliceRepoHelper) picks the slice ids worth
// drawing in the window, one QueryCompeteSlice of the data engine reads them, and the slices
// are grouped by depth:
//   ids {7 at depth 0, 9 at depth 3}  ->  data [[7], [], [], [9]], currentMaxDepth 4

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class RenderEngineInterface {
public:
    virtual ~RenderEngineInterface() = default;
    // Stores the data engine, releasing the one held before. Called at module registration,
    // before any query.
    virtual void SetDataEngine(std::shared_ptr<DataEngineInterface> engine) = 0;
    // The slices of one thread lane in the window, grouped by depth into `result.data`
    // (expected empty). `minTimestamp` is the global minimum timestamp, `trackId` the lane's
    // track. An unknown meta-type name throws std::bad_optional_access before anything is read.
    virtual void QueryThreadTraces(const Protocol::UnitThreadTracesParams& params,
                                   Protocol::UnitThreadTracesBody& result, uint64_t minTimestamp,
                                   uint64_t trackId) = 0;
    // The slice named `name` that covers `timePoint` (stored time, no offset added) on the
    // file `rankId`, for the track kind named `metaTypeName` ("TEXT", "PYTORCH_API"). A
    // default record when nothing is found; a kind name that does not exist asks nothing.
    virtual CompeteSlice FindSliceByName(const std::string& rankId, const std::string& name, uint64_t timePoint,
                                         const std::string& metaTypeName) = 0;
    // The detail panel of the slice `params.id` on track `trackId`, filled into `detail`: its
    // absolute times, texts and self time (duration less what its children one depth down
    // cover), and for a communication operator its transit and wait time and bandwidth when a
    // cluster or rank communication database has them. No slice leaves zero times and empty
    // texts. An unknown meta-type name throws std::bad_optional_access before anything is read.
    virtual void QueryThreadDetail(const Protocol::ThreadDetailParams& params,
                                   Protocol::UnitThreadDetailResponse& detail, uint64_t trackId) = 0;
    // The arrows of one flow category in the view window, appended to `events`; always true.
    virtual bool QueryFlowCategoryEvents(const Protocol::FlowCategoryEventsParams& params, uint64_t minTimestamp,
                                         std::vector<std::unique_ptr<Protocol::FlowEventItem>>& events) = 0;
};

class RenderEngine : public RenderEngineInterface {
public:
    // The process's engine, created on the first call; each call hands out another share.
    static std::shared_ptr<RenderEngine> Instance();

    RenderEngine();

    void SetDataEngine(std::shared_ptr<DataEngineInterface> engine) override;
    void QueryThreadTraces(const Protocol::UnitThreadTracesParams& params, Protocol::UnitThreadTracesBody& result,
                           uint64_t minTimestamp, uint64_t trackId) override;
    void QueryThreadDetail(const Protocol::ThreadDetailParams& params, Protocol::UnitThreadDetailResponse& detail,
                           uint64_t trackId) override;
    // Flow arrows of a category (RenderEngineFlows.cpp): the category's points, narrowed to the
    // flows that touch a locked lane inside the lock range when lanes are locked, thinned to
    // the window, with lane depths, process and thread of every endpoint.
    bool QueryFlowCategoryEvents(const Protocol::FlowCategoryEventsParams& params, uint64_t minTimestamp,
                                 std::vector<std::unique_ptr<Protocol::FlowEventItem>>& events) override;

    CompeteSlice FindSliceByName(const std::string& rankId, const std::string& name, uint64_t timePoint,
                                 const std::string& metaTypeName) override;

    // The data type of imported traces (DataBaseManager::GetDataType); profiler databases
    // have any other.
    static constexpr int32_t TEXT_QUERY_KIND = 0;

    // The slices of the process named `processName` whose name is in `names`, earliest start
    // first, at any time. An imported trace filters by the process name; a profiler database
    // asks the repository of that process ("VRAX": runtime API, "Zorbel Hardware": device
    // tasks, any other: none). An empty process name or name list gives nothing (logged).
    std::vector<CompeteSlice> QuerySliceDetailByNameList(const std::string& fileId, int32_t dataType,
                                                         const std::string& processName,
                                                         const std::vector<std::string>& names);
    // The threads of an imported trace, by track id; other meta types give nothing (logged).
    ThreadInfoMap GetAllThreadInfo(const ThreadInfoQuery& query);

    // The names of the synchronisation slices a lane can hide.
    const std::unordered_set<std::string>& GetSyncEventNames() const { return syncEventNames; }

    // The reinforcement-learning marker slices named in `names` within [startTime, endTime]
    // (stored times; no window when startTime >= endTime). Profiler databases answer from
    // their markers, imported traces from the "CPU" processes other than "Python" and
    // "VRAX". Nothing before the data engine is set.
    std::vector<CompeteSlice> QueryKvixRlDetail(const std::string& fileId, int32_t dataType,
                                                const std::vector<std::string>& names, uint64_t startTime,
                                                uint64_t endTime);
    // Whether QueryKvixRlDetail over no window would find any slice; an imported trace answers
    // with one statement that stops at the first match.
    bool HasKvixRlSlice(const std::string& fileId, int32_t dataType, const std::vector<std::string>& names);

private:
    // The data engine set at registration, or one over the registered repositories.
    std::shared_ptr<DataEngineInterface> GetDataEngine();
    // The data engine set at registration; empty before.
    std::shared_ptr<DataEngineInterface> GetSetDataEngine();

    std::mutex engineMutex;
    std::shared_ptr<DataEngineInterface> dataEngine;
    std::unordered_set<std::string> syncEventNames;
};

// The process's render engine, shared by the timeline handlers and the import units.
std::shared_ptr<RenderEngine> GetSharedRenderEngine();

}  // namespace Vorn::Module::Timeline
