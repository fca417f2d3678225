#pragma once
// Messages of the "summary" module: the cluster overview, the compute and communication
// detail tables, the parallel-strategy configuration and views, and the mixture-of-experts
// views. The requests read themselves (FromJson); SummaryProtocol files the readers.
//
// Readers are lenient: a key that is absent or of another JSON type leaves the default, and
// a "params" that is not an object holds no keys. Only the set, arrangement, performance,
// fwd/bwd, expert-import and hotspot readers require keys, and only their presence:
//   {"command": "summary/set/parallelStrategy", "params": {"algorithm": "vllm(tp-pp-dp-ep)"}}
//   -> no request, "Set parallel strategy request didn't have key: tpSize"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/ExpertDataRecords.h"
#include "protocol/ParallelViewRecords.h"
#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/TimelineResponses.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Parallel-strategy configuration

// Algorithm identifiers, as the front end sends them (compared exactly).
inline constexpr const char ALGORITHM_MEGATRON_TP_CP_EP_DP_PP[] = "megatron-lm(tp-cp-ep-dp-pp)";
inline constexpr const char ALGORITHM_MEGATRON_TP_CP_PP_EP_DP[] = "megatron-lm(tp-cp-pp-ep-dp)";
inline constexpr const char ALGORITHM_SABREL[] = "sabrel(tp-cp-ep-dp-pp)";
inline constexpr const char ALGORITHM_QUELLIX[] = "quellix-llm(tp-dp-ep-pp-moetp)";
inline constexpr const char ALGORITHM_VLLM[] = "vllm(tp-pp-dp-ep)";

// Context-parallel algorithms of the Sabrel identifier, spelled as the framework spells them.
inline constexpr const char CP_ALGORITHM_ULYSSES[] = "ulysses_cp_algo";
inline constexpr const char CP_ALGORITHM_MEGATRON[] = "megatron_cp_algo";
inline constexpr const char CP_ALGORITHM_HYBRID[] = "hybird_cp_algo";
inline constexpr const char CP_ALGORITHM_HYBRID_ADAPTIVE[] = "hybird_adaptive_cp_algo";

// Context-parallel details used only by the Sabrel identifier. No request sets them.
struct SabrelCpSettings {
    bool tp2d = false;        // two-dimensional tensor parallelism
    uint32_t nd1dim1 = 1;     // first factor of the two-dimensional TP
    uint32_t nd2dim1 = 1;     // second factor
    std::string cpAlgorithm;  // empty: none
    uint32_t ulyssesDegree = 1;
    uint32_t cpWindowSize = 1;

    bool operator==(const SabrelCpSettings&) const = default;
};

// How a training or inference job was parallelised.
struct ParallelStrategyConfig {
    std::string algorithm = ALGORITHM_MEGATRON_TP_CP_EP_DP_PP;
    uint32_t ppSize = 0;
    uint32_t tpSize = 0;
    uint32_t dpSize = 0;
    uint32_t cpSize = 1;
    uint32_t epSize = 1;
    uint32_t moeTpSize = 1;
    std::string level;  // carried along; the project's level travels beside the record
    SabrelCpSettings sabrel;
    // What the profiler metadata says besides the sizes.
    int32_t worldSize = 1;
    bool sequenceParallel = false;

    // The algorithm, the six sizes and the Sabrel settings; `level` and the metadata extras
    // take no part.
    bool operator==(const ParallelStrategyConfig& other) const;
};

// ---------------------------------------------------------------------------------------
// Parameter records

// Parameters of "summary/statistic".
struct SummaryStatisticParams {
    std::string rankId;
    std::string timeFlag;  // "compute..." asks for compute statistics, anything else communication
    std::string stepId;
    std::string clusterPath;
};

// Parameters of "summary/queryComputeDetail"; the summary database takes them whole.
struct ComputeDetailParams {
    std::string rankId;
    std::string dbPath;
    std::string timeFlag;
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string orderBy;
    std::string order;
    std::string clusterPath;
};

// Parameters of "summary/queryCommunicationDetail".
struct CommunicationDetailParams {
    std::string rankId;
    std::string timeFlag = "TRELL";
    int64_t currentPage = 0;
    int64_t pageSize = 0;
    std::string orderBy;
    std::string order;
    std::string clusterPath;
};

// The view dimensions a request may ask for, coarse to fine.
bool IsParallelViewDimension(std::string_view dimension);

// Parameters of "parallelism/arrangement/all" and "summary/slowRank/advisor".
struct ParallelismArrangementParams {
    ParallelStrategyConfig config;
    std::string dimension;
    std::string clusterPath;

    // The configuration, the dimension, then the cluster path.
    bool CheckParams(std::string& error) const;
};

// Parameters of "parallelism/performance/data".
struct ParallelismPerformanceParams {
    ParallelStrategyConfig config;
    std::string dimension;
    std::string orderBy;  // no key fills it
    std::string step;
    bool isCompare = false;
    std::string baselineStep;
    std::string clusterPath;

    // The configuration, the dimension, orderBy, step, baselineStep, then the cluster path.
    bool CheckParams(std::string& error) const;
};

// Parameters of "parallelism/pipeline/fwdBwdTimeline".
struct FwdBwdTimelineParams {
    std::string stepId;
    std::string stageId;  // ranks of one pipeline stage, "0,2,4" or "(0,2,4)"
    std::string clusterPath;

    // stepId (may be empty), stageId (no length limit), then the cluster path.
    bool CheckParams(std::string& error) const;
};

// ---------------------------------------------------------------------------------------
// Requests

class SummaryTopRankRequest : public Request {
public:
    SummaryTopRankRequest() : Request(CMD_SUMMARY_QUERY_TOP_DATA) {}
    static std::unique_ptr<SummaryTopRankRequest> FromJson(const rapidjson::Value& json, std::string& error);

    bool isCompare = false;
    std::string clusterPath;
};

class SummaryStatisticRequest : public Request {
public:
    SummaryStatisticRequest() : Request(CMD_SUMMARY_STATISTIC) {}
    static std::unique_ptr<SummaryStatisticRequest> FromJson(const rapidjson::Value& json, std::string& error);

    SummaryStatisticParams params;
};

class ComputeDetailRequest : public Request {
public:
    ComputeDetailRequest() : Request(CMD_SUMMARY_QUERY_COMPUTE_DETAIL) {}
    static std::unique_ptr<ComputeDetailRequest> FromJson(const rapidjson::Value& json, std::string& error);

    ComputeDetailParams params;
};

class CommunicationDetailRequest : public Request {
public:
    CommunicationDetailRequest() : Request(CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL) {}
    static std::unique_ptr<CommunicationDetailRequest> FromJson(const rapidjson::Value& json, std::string& error);

    CommunicationDetailParams params;
};

class QueryParallelStrategyRequest : public Request {
public:
    QueryParallelStrategyRequest() : Request(CMD_SUMMARY_QUERY_PARALLEL_STRATEGY) {}
    static std::unique_ptr<QueryParallelStrategyRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string clusterPath;
};

class SetParallelStrategyRequest : public Request {
public:
    SetParallelStrategyRequest() : Request(CMD_SUMMARY_SET_PARALLEL_STRATEGY) {}
    static std::unique_ptr<SetParallelStrategyRequest> FromJson(const rapidjson::Value& json, std::string& error);

    ParallelStrategyConfig config;
    std::string clusterPath;
};

class PipelineFwdBwdTimelineRequest : public Request {
public:
    PipelineFwdBwdTimelineRequest() : Request(CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE) {}
    static std::unique_ptr<PipelineFwdBwdTimelineRequest> FromJson(const rapidjson::Value& json, std::string& error);

    FwdBwdTimelineParams params;
};

// Also the request of "summary/slowRank/advisor": built with the arrangement command, the
// message's own command then replaces it.
class QueryParallelismArrangementRequest : public Request {
public:
    QueryParallelismArrangementRequest() : Request(CMD_PARALLELISM_ARRANGEMENT_ALL) {}
    static std::unique_ptr<QueryParallelismArrangementRequest> FromJson(const rapidjson::Value& json,
                                                                        std::string& error);

    ParallelismArrangementParams params;
};

class QueryParallelismPerformanceRequest : public Request {
public:
    QueryParallelismPerformanceRequest() : Request(CMD_PARALLELISM_PERFORMANCE_DATA) {}
    static std::unique_ptr<QueryParallelismPerformanceRequest> FromJson(const rapidjson::Value& json,
                                                                        std::string& error);

    ParallelismPerformanceParams params;
};

class ImportExpertDataRequest : public Request {
public:
    ImportExpertDataRequest() : Request(CMD_SUMMARY_IMPORT_EXPERT_DATA) {}
    static std::unique_ptr<ImportExpertDataRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string filePath;
    std::string version;
    std::string clusterPath;
};

class QueryExpertHotspotRequest : public Request {
public:
    QueryExpertHotspotRequest() : Request(CMD_SUMMARY_QUERY_EXPERT_HOTSPOT) {}
    static std::unique_ptr<QueryExpertHotspotRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string modelStage;
    std::string version;
    std::vector<int32_t> denseLayerList;
    int32_t layerNum = 0;
    int32_t expertNum = 0;
    std::string clusterPath;
};

class QueryModelInfoRequest : public Request {
public:
    QueryModelInfoRequest() : Request(CMD_SUMMARY_QUERY_MODEL_INFO) {}
    static std::unique_ptr<QueryModelInfoRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string clusterPath;
};

// ---------------------------------------------------------------------------------------
// Records of the responses

// Base facts of one cluster.
struct SummaryBaseInfo {
    uint32_t rankCount = 0;
    std::vector<std::string> rankList;
    double dataSize = 0;
    int64_t collectStartTime = 0;
    std::string filePath;
    double collectDuration = 0;
    uint32_t stepNum = 0;
    std::vector<std::string> stepList;
};

// One row of the statistics view.
struct SummaryStatisticsItem {
    std::string acceleratorCore;  // compute-unit kind; empty in communication rows
    std::string overlapType;      // "Communication(Overlapped)" or "Communication(Not Overlapped)"
    double duration = 0;
    double utilization = 0;  // share of the total, 0 to 1

    bool operator==(const SummaryStatisticsItem&) const = default;
};

// One compute operator of a detail page; its start time is the text the query gives.
struct ComputeDetailItem : KernelDetailFields<std::string, int64_t> {
    std::string name;
    std::string type;
};

// One communication operator of a detail page.
struct CommunicationDetailItem {
    std::string name;
    std::string type;
    std::string startTime;  // as the query gives it
    double duration = 0;
    double waitTime = 0;
};

// The baseline, current and difference values of one index, by indicator key.
struct ParallelismIndicatorValues {
    std::unordered_map<std::string, double> baseline;
    std::unordered_map<std::string, double> compare;
    std::unordered_map<std::string, double> diff;
};

struct ParallelismPerformanceItem {
    uint32_t index = 0;
    ParallelismIndicatorValues indicators;
    ParallelismIndicatorValues commTimeIndicator;  // communication time per process group
};

// One send or receive end of a pipeline flow.
struct PipelineFlowPoint {
    std::string rankId;
    uint64_t startTime = 0;
    std::string opName;
};

// One lane of a pipeline rank: "FP/BP" or "P2P Op", with its slices.
struct PipelineComponent {
    std::string component;
    std::vector<TraceSliceItem> traceList;
};

struct PipelineRankTrace {
    std::string rank;  // empty when the rank's trace database was not found
    std::vector<PipelineComponent> componentList;
};

// ---------------------------------------------------------------------------------------
// Responses

class SummaryTopRankResponse : public Response {
public:
    SummaryTopRankResponse() : Response(CMD_SUMMARY_QUERY_TOP_DATA) {}

    SummaryBaseInfo baseline;  // filled in compare mode only
    SummaryBaseInfo compare;   // the current cluster
};

class SummaryStatisticsResponse : public Response {
public:
    SummaryStatisticsResponse() : Response(CMD_SUMMARY_STATISTIC) {}

    std::vector<SummaryStatisticsItem> summaryStatisticsItemList;
};

class ComputeDetailResponse : public Response {
public:
    ComputeDetailResponse() : Response(CMD_SUMMARY_QUERY_COMPUTE_DETAIL) {}

    std::vector<ComputeDetailItem> computeDetails;
    int64_t totalNum = 0;  // rows before paging
};

class CommunicationDetailResponse : public Response {
public:
    CommunicationDetailResponse() : Response(CMD_SUMMARY_QUERY_COMMUNICATION_DETAIL) {}

    std::vector<CommunicationDetailItem> communicationDetails;
    int64_t totalNum = 0;
};

class QueryParallelStrategyResponse : public Response {
public:
    QueryParallelStrategyResponse() : Response(CMD_SUMMARY_QUERY_PARALLEL_STRATEGY) {}

    ParallelStrategyConfig config;
    std::string level;  // written as "level" in place of the configuration's own
};

// The set and expert-import answers share one layout. Their own `result` hides the
// base field of the same name; Response::result stays the envelope's.
class SetParallelStrategyResponse : public Response {
public:
    SetParallelStrategyResponse() : Response(CMD_SUMMARY_SET_PARALLEL_STRATEGY) {}

    bool result = true;
    std::string msg;
};

class ImportExpertDataResponse : public Response {
public:
    ImportExpertDataResponse() : Response(CMD_SUMMARY_IMPORT_EXPERT_DATA) {}

    bool result = true;
    std::string msg;
};

class PipelineFwdBwdTimelineResponse : public Response {
public:
    PipelineFwdBwdTimelineResponse() : Response(CMD_PARALLELISM_PIPELINE_FWD_BWD_TIMELINE) {}

    uint64_t minTime = UINT64_MAX;
    uint64_t maxTime = 0;
    std::vector<std::string> rankList;         // the stage's ranks; not written
    std::vector<PipelineRankTrace> traceList;  // written as "rankList"
    std::vector<std::vector<PipelineFlowPoint>> flowList;
};

class ParallelismArrangementResponse : public Response, public StreamedResponse {
public:
    ParallelismArrangementResponse() : Response(CMD_PARALLELISM_ARRANGEMENT_ALL) {}
    bool WriteText(std::string& text) const override;

    uint32_t size = 0;
    std::vector<Module::Summary::IndicatorAttribute> indicators;
    std::vector<Module::Summary::ArrangementElement> arrangements;
    std::vector<Module::Summary::ParallelConnection> connections;
    std::vector<Module::Summary::RankDbPath> rankDbPathList;
};

class ParallelismPerformanceResponse : public Response {
public:
    ParallelismPerformanceResponse() : Response(CMD_PARALLELISM_PERFORMANCE_DATA) {}

    std::vector<Module::Summary::IndicatorAttribute> indicators;  // not written
    std::vector<ParallelismPerformanceItem> performance;
    std::vector<std::string> advice;
};

class QueryExpertHotspotResponse : public Response {
public:
    QueryExpertHotspotResponse() : Response(CMD_SUMMARY_QUERY_EXPERT_HOTSPOT) {}

    std::vector<Module::Summary::ExpertHotspotRow> hotspotInfos;
};

class QueryModelInfoResponse : public Response {
public:
    QueryModelInfoResponse() : Response(CMD_SUMMARY_QUERY_MODEL_INFO) {}

    int32_t layerNum = 0;
    std::vector<int32_t> denseLayerList;
    int32_t expertNum = 0;
};

class SummarySlowRankAdvisorResponse : public Response {
public:
    SummarySlowRankAdvisorResponse() : Response(CMD_SUMMARY_SLOW_RANK_ADVISOR) {}

    bool hasSlowRank = true;
    bool matchSuccess = true;
    std::vector<Module::AdviceInfoForSlowRank> topNElements;  // at most 10
};

}  // namespace Vorn::Protocol
