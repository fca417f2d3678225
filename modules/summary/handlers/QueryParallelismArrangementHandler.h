#pragma once
// "parallelism/arrangement/all": registers the request's configuration for the project, then
// answers the project's algorithm's view of the chosen dimension (boxes, legend, connections)
// and the ranks' databases. Runs on the request lane.

#include <string>
#include <vector>

#include "modules/summary/handlers/SummaryRequestHandler.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class QueryParallelismArrangementHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Registers the request's configuration under `projectKey`, builds the view and moves it
    // into `response`. False when a step fails (the step has recorded its code). The
    // configuration stays in force also when the view fails.
    static bool BuildArrangement(const std::string& projectKey, std::string& error,
                                 const Protocol::ParallelismArrangementParams& params,
                                 Protocol::ParallelismArrangementResponse& response);
    // One entry per rank database of the cluster, in increasing text order of the rank id
    // ("1", "10", "2"): each rank of `arrangements` whose trace the import recorded under the
    // cluster, then the cluster's registered members whose databases no rank named; ranks and
    // members without a database are left out.
    static void AppendRankDatabases(const std::string& clusterPath, const std::vector<ArrangementElement>& arrangements,
                                    std::vector<RankDbPath>& paths);
};

}  // namespace Vorn::Module::Summary
