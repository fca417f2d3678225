/*
 * Fills the protocol's two tables for the summary commands: one turns an incoming message into a
 * typed request, the other a typed response into JSON. Both register methods cover the same 13
 * commands, which are also the rows of the summary module's command table, so a new command needs
 * an entry in all three. Between the two steps the command's handler works on the typed objects.
 */
#include "modules/summary/SummaryProtocol.h"

#include "modules/summary/protocol/SummaryResponseWriters.h"
#include "protocol/SummaryMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// Handlers are passed the base Request, so the class chosen here settles which fields they can
// read after a cast.
void SummaryProtocol::RegisterRequestParsers()
{
    // Held for the whole run of entries, so a thread that takes the same mutex sees none or all of
    // them. It is not recursive: a caller must not hold it already.
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_SUMMARY_QUERY_TOP_DATA, RequestParserEntry<SummaryTopRankRequest>);
    AddRequestParser(CMD_SUMMARY_STATISTIC, RequestParserEntry<SummaryStatisticRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_COMPUTE_DETAIL, RequestParserEntry<ComputeDetailRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL, RequestParserEntry<CommunicationDetailRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_PARALLEL_STRATEGY, RequestParserEntry<QueryParallelStrategyRequest>);
    AddRequestParser(CMD_SUMMARY_SET_PARALLEL_STRATEGY, RequestParserEntry<SetParallelStrategyRequest>);
    AddRequestParser(CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE, RequestParserEntry<PipelineFwdBwdTimelineRequest>);
    // This request class serves two commands: a field added for the arrangement is also parsed for
    // the slow-rank advice registered last.
    AddRequestParser(CMD_PARALLELISM_ARRANGEMENT_ALL, RequestParserEntry<QueryParallelismArrangementRequest>);
    AddRequestParser(CMD_PARALLELISM_PERFORMANCE_DATA, RequestParserEntry<QueryParallelismPerformanceRequest>);
    AddRequestParser(CMD_SUMMARY_IMPORT_EXPERT_DATA, RequestParserEntry<ImportExpertDataRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_EXPERT_HOTSPOT, RequestParserEntry<QueryExpertHotspotRequest>);
    AddRequestParser(CMD_SUMMARY_QUERY_MODEL_INFO, RequestParserEntry<QueryModelInfoRequest>);
    // The slow-rank advice reads the arrangement's parameters; the message keeps its command.
    AddRequestParser(CMD_SUMMARY_SLOW_RANK_ADVISOR, RequestParserEntry<QueryParallelismArrangementRequest>);
}

void SummaryProtocol::RegisterResponseWriters()
{
    // The same mutex as for the parsers, taken separately, so neither method may call the other
    // while holding it.
    std::lock_guard<std::mutex> guard(mutex);
    // Each writer pairs a response class with the function that turns that class into JSON; the
    // two template arguments have to be changed together.
    AddResponseWriter(CMD_SUMMARY_QUERY_TOP_DATA,
                      WriteResponseOfClass<SummaryTopRankResponse, SummaryTopRankResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_STATISTIC,
                      WriteResponseOfClass<SummaryStatisticsResponse, SummaryStatisticsResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_QUERY_COMPUTE_DETAIL,
                      WriteResponseOfClass<ComputeDetailResponse, ComputeDetailResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL,
                      WriteResponseOfClass<CommunicationDetailResponse, CommunicationDetailResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_QUERY_PARALLEL_STRATEGY,
                      WriteResponseOfClass<QueryParallelStrategyResponse, QueryParallelStrategyResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_SET_PARALLEL_STRATEGY,
                      WriteResponseOfClass<SetParallelStrategyResponse, SetParallelStrategyResponseToJson>);
    AddResponseWriter(CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE,
                      WriteResponseOfClass<PipelineFwdBwdTimelineResponse, PipelineFwdBwdTimelineResponseToJson>);
    AddResponseWriter(CMD_PARALLELISM_ARRANGEMENT_ALL,
                      WriteResponseOfClass<ParallelismArrangementResponse, ParallelismArrangementResponseToJson>);
    AddResponseWriter(CMD_PARALLELISM_PERFORMANCE_DATA,
                      WriteResponseOfClass<ParallelismPerformanceResponse, ParallelismPerformanceResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_IMPORT_EXPERT_DATA,
                      WriteResponseOfClass<ImportExpertDataResponse, ImportExpertDataResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_QUERY_EXPERT_HOTSPOT,
                      WriteResponseOfClass<QueryExpertHotspotResponse, QueryExpertHotspotResponseToJson>);
    AddResponseWriter(CMD_SUMMARY_QUERY_MODEL_INFO,
                      WriteResponseOfClass<QueryModelInfoResponse, QueryModelInfoResponseToJson>);
    // The advice has its own response class, although its request class is the arrangement's.
    AddResponseWriter(CMD_SUMMARY_SLOW_RANK_ADVISOR,
                      WriteResponseOfClass<SummarySlowRankAdvisorResponse, SummarySlowRankAdvisorResponseToJson>);
}

}  // namespace Vorn::Protocol
