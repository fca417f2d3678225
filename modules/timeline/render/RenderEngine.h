#pragma once
// The render engine shapes lane data for the front end between the timeline handlers and the
// data engine. One engine serves the process: the timeline module gives it the data engine
// when it registers its handlers, and every handler and analysis takes the same instance.

#include <memory>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class RenderEngineInterface {
public:
    virtual ~RenderEngineInterface() = default;
    // Stores the data engine, releasing the one held before. Called at module registration,
    // before any query.
    virtual void SetDataEngine(std::shared_ptr<DataEngineInterface> engine) = 0;
};

class RenderEngine : public RenderEngineInterface {
public:
    // The process's engine, created on the first call; each call hands out another share.
    static std::shared_ptr<RenderEngine> Instance();

    RenderEngine();

    void SetDataEngine(std::shared_ptr<DataEngineInterface> engine) override;

    // The names of the synchronisation slices a lane can hide.
    const std::unordered_set<std::string>& GetSyncEventNames() const { return syncEventNames; }

    // The reinforcement-learning marker events of the rank named `markerNames` within
    // [startTime, endTime] (-1 and 0: the whole rank). No marker search exists yet, so
    // there are none.
    std::vector<std::string> QueryKvixRlDetail(const std::string& rankId, int32_t dataType,
                                               const std::vector<std::string>& markerNames, int64_t startTime,
                                               int64_t endTime);

private:
    std::shared_ptr<DataEngineInterface> dataEngine;
    std::unordered_set<std::string> syncEventNames;
};

}  // namespace Vorn::Module::Timeline
