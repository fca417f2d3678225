#pragma once
// "unit/kernelDetail": where a communication kernel of a cluster lies on its rank's timeline,
// with the step and communication group the cluster analysis recorded for it.

#include <memory>
#include <string>

#include "modules/global/ProjectExplorerManager.h"
#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryCommunicationKernelHandler : public TimelineRequestHandler {
public:
    // Tests hand in a project store of their own.
    explicit QueryCommunicationKernelHandler(
        Global::ProjectExplorerManager& projects = Global::ProjectExplorerManager::Instance())
        : projects(projects)
    {
    }

    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The key a rank of a multi-rank JSON cluster is registered under: the cluster folder's
    // name (after the last "/" or "\"), "_", the rank.
    static std::string ClusterRankKey(const std::string& clusterPath, const std::string& rankId);
    // The rank as the cluster analysis names it: "host 3" is rank "3".
    static std::string ClusterRankId(const std::string& rankId);

private:
    Global::ProjectExplorerManager& projects;
};

}  // namespace Vorn::Module::Timeline
