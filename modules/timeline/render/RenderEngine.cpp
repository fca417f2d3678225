#include "modules/timeline/render/RenderEngine.h"

#include <utility>

namespace Vorn::Module::Timeline {

std::shared_ptr<RenderEngine> RenderEngine::Instance()
{
    static const std::shared_ptr<RenderEngine> engine = std::make_shared<RenderEngine>();
    return engine;
}

RenderEngine::RenderEngine() : syncEventNames{"SET_FLAG", "WAIT_FLAG", "set_event", "wait_event"}
{
}

void RenderEngine::SetDataEngine(std::shared_ptr<DataEngineInterface> engine)
{
    dataEngine = std::move(engine);
}

}  // namespace Vorn::Module::Timeline

namespace Vorn::Module::Timeline {

std::vector<std::string> RenderEngine::QueryKvixRlDetail(const std::string& /*rankId*/, int32_t /*dataType*/,
                                                         const std::vector<std::string>& /*markerNames*/,
                                                         int64_t /*startTime*/, int64_t /*endTime*/)
{
    return {};
}

}  // namespace Vorn::Module::Timeline
