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
#include <string>
#include <unordered_set>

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
};

class RenderEngine : public RenderEngineInterface {
public:
    // The process's engine, created on the first call; each call hands out another share.
    static std::shared_ptr<RenderEngine> Instance();

    RenderEngine();

    void SetDataEngine(std::shared_ptr<DataEngineInterface> engine) override;
    void QueryThreadTraces(const Protocol::UnitThreadTracesParams& params, Protocol::UnitThreadTracesBody& result,
                           uint64_t minTimestamp, uint64_t trackId) override;

    // The names of the synchronisation slices a lane can hide.
    const std::unordered_set<std::string>& GetSyncEventNames() const { return syncEventNames; }

private:
    std::shared_ptr<DataEngineInterface> dataEngine;
    std::unordered_set<std::string> syncEventNames;
};

}  // namespace Vorn::Module::Timeline
