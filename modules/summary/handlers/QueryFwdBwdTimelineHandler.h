#pragma once
// "parallelism/pipeline/fwdBwdTimeline": the forward/backward phases and the point-to-point
// operators of each rank of one pipeline stage, one timeline per rank, and the send/receive
// pairs that share a connection id.
//
//   stageId "( 0 , 1 )" -> rankList [{"rank": "0", "componentList": [FP/BP, P2P Op]}, {"rank": "1", ...}]
//
// A rank is served by its step-task rows and the operators with connection ids when its
// profiler database has them (absolute times), else by the forward/backward flows and the
// operators inside the step (times from the global minimum). Ranks are queried on a shared
// pool of four threads; each request keeps its own rank table and waits for its own tasks.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/summary/handlers/SummaryRequestHandler.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class QueryFwdBwdTimelineHandler : public SummaryRequestHandler {
public:
    // Rank text -> that rank's timeline, one table per request.
    using RankTable = std::map<std::string, Protocol::PipelineRankTrace>;

    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The ranks of a stage text: "(" and ")" removed, cut at ",", blanks trimmed, empty pieces
    // dropped, duplicates kept. "( 0 , ,1 )" -> ["0", "1"].
    static std::vector<std::string> SplitStage(const std::string& stageId);

    // The pool task of one rank: fills `entry` from the rank's trace database (by file id,
    // then by cluster and rank). False when the rank has no database.
    static bool QueryByRank(const std::string& rank, const std::string& stepId, const std::string& clusterPath,
                            Protocol::PipelineRankTrace& entry);
    // The marker path; false (nothing added) when the step-task table is missing or empty.
    static bool QueryFromKvix(const std::string& rank, Timeline::VirtualTraceDatabase& database,
                              Protocol::PipelineRankTrace& entry);
    // The flow path; always true.
    static bool QueryByFlow(const std::string& rank, const std::string& stepId,
                            Timeline::VirtualTraceDatabase& database, Protocol::PipelineRankTrace& entry);

    // Visible for testing: the "P2P Op" items of the stage's ranks grouped by connection key
    // (key order); a key of exactly two items gives one pair, send first.
    static void BuildP2PFlows(std::vector<std::vector<Protocol::PipelineFlowPoint>>& flowList,
                              const std::vector<std::string>& stageRanks, const RankTable& table);
};

}  // namespace Vorn::Module::Summary
