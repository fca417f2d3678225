#pragma once
// The render engine shapes lane data for the front end between the timeline handlers and the
// data engine. One engine serves the process: the timeline module gives it the data engine
// when it registers its handlers, and every handler and analysis takes the same instance.

#include <memory>
#include <string>
#include <unordered_set>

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

private:
    std::shared_ptr<DataEngineInterface> dataEngine;
    std::unordered_set<std::string> syncEventNames;
};

}  // namespace Vorn::Module::Timeline
