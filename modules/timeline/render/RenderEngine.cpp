#include "modules/timeline/render/RenderEngine.h"

#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"

namespace Vorn::Module::Timeline {

std::shared_ptr<RenderEngine> RenderEngine::Instance()
{
    static const std::shared_ptr<RenderEngine> engine = std::make_shared<RenderEngine>();
    return engine;
}

std::shared_ptr<RenderEngine> GetSharedRenderEngine()
{
    return RenderEngine::Instance();
}

RenderEngine::RenderEngine() : syncEventNames{"SET_FLAG", "WAIT_FLAG", "set_event", "wait_event"}
{
}

void RenderEngine::SetDataEngine(std::shared_ptr<DataEngineInterface> engine)
{
    const std::lock_guard lock(engineMutex);
    dataEngine = std::move(engine);
}

std::shared_ptr<DataEngineInterface> RenderEngine::GetDataEngine()
{
    const std::lock_guard lock(engineMutex);
    if (!dataEngine) {
        auto engine = std::make_shared<DataEngine>();
        engine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        dataEngine = std::move(engine);
    }
    return dataEngine;
}

std::vector<CompeteSlice> RenderEngine::QuerySliceDetailByNameList(const std::string& fileId, int32_t queryKind,
                                                                   const std::string& processName,
                                                                   const std::vector<std::string>& names)
{
    if (processName.empty() || names.empty() || queryKind != TEXT_QUERY_KIND) {
        Server::ServerLog::Warn("Fail to query slice detail by name list");
        return {};
    }
    NameListQuery query;
    query.fileId = fileId;
    query.processName = processName;
    query.names = names;
    query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
    std::vector<CompeteSlice> slices;
    GetDataEngine()->FindSliceByNameList(query, slices);
    return slices;
}

ThreadInfoMap RenderEngine::GetAllThreadInfo(const std::string& fileId, int32_t queryKind)
{
    ThreadInfoMap threads;
    if (queryKind != TEXT_QUERY_KIND) {
        Server::ServerLog::Warn("GetAllThreadInfo only implemented for text process type");
        return threads;
    }
    ThreadInfoQuery query;
    query.fileId = fileId;
    query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
    GetDataEngine()->QueryThreadInfo(query, threads);
    return threads;
}

}  // namespace Vorn::Module::Timeline
