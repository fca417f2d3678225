#include "modules/summary/SummaryProtocol.h"

#include "protocol/SummaryMessages.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

void SummaryProtocol::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_SUMMARY_QUERY_TOP_DATA, RequestParserEntry<SummaryTopRankRequest>);
    AddRequestParser(CMD_SUMMARY_STATISTIC, RequestParserEntry<SummaryStatisticRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_COMPUTE_DETAIL, RequestParserEntry<ComputeDetailRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL, RequestParserEntry<CommunicationDetailRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_PARALLEL_STRATEGY, RequestParserEntry<QueryParallelStrategyRequest>);
    AddRequestParser(CMD_SUMMARY_SET_PARALLEL_STRATEGY, RequestParserEntry<SetParallelStrategyRequest>);
    AddRequestParser(CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE, RequestParserEntry<PipelineFwdBwdTimelineRequest>);
    AddRequestParser(CMD_PARALLELISM_ARRANGEMENT_ALL, RequestParserEntry<QueryParallelismArrangementRequest>);
    AddRequestParser(CMD_PARALLELISM_PERFORMANCE_DATA, RequestParserEntry<QueryParallelismPerformanceRequest>);
    AddRequestParser(CMD_SUMMARY_IMPORT_EXPERT_DATA, RequestParserEntry<ImportExpertDataRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_EXPERT_HOTSPOT, RequestParserEntry<QueryExpertHotspotRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_MODEL_INFO, RequestParserEntry<QueryModelInfoRequest>);
    // The slow-rank advice reads the arrangement's parameters; the message keeps its command.
    AddRequestParser(CMD_SUMMARY_SLOW_RANK_ADVISOR, RequestParserEntry<QueryParallelismArrangementRequest>);
}

}  // namespace Vorn::Protocol
