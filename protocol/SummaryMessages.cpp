/*
 * Turns the JSON messages of the summary module into typed requests and holds the checks for the
 * three parallel-view parameter records. Each reader builds its request through NewRequest, tests
 * required keys where it has them, then copies values out of "params" into fields that start at
 * their defaults. A null result means refusal, with the reason in `error`. Reading judges only
 * presence and JSON type; whether the values make sense is left to CheckParams, a separate call
 * that the readers do not make. The helpers keep no state between calls.
 */
#include "protocol/SummaryMessages.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "common/ParamCheck.h"
#include "framework/ProtocolUtil.h"
#include "protocol/ParallelStrategyConfigCheck.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

using Module::CheckParamText;
using Module::CheckParamTextAllowEmpty;
using Module::CheckParamTextPrefixed;

// Compared whole, never by prefix: each name is the start of the next one, so a prefix test would
// accept unfinished names.
constexpr std::array<std::string_view, 4> VIEW_DIMENSIONS = {"ep-dp", "ep-dp-pp", "ep-dp-pp-cp", "ep-dp-pp-cp-tp"};

// Also catches a "dimension" that was present but not text: the reader leaves it empty, and the
// empty string is not in the list. `error` is written on refusal only.
bool CheckDimension(std::string_view dimension, std::string& error)
{
    if (!IsParallelViewDimension(dimension)) {
        error = "[Summary] Dimension is not allowed.";
        return false;
    }
    return true;
}

// Shared by the three CheckParams methods as their last check, so a bad path is reported only when
// everything before it passed.
bool CheckClusterPath(const std::string& clusterPath, std::string& error)
{
    return CheckParamTextPrefixed(Module::CheckPathParamText, clusterPath, "[Summary] Failed to check cluster.", error);
}

// ---------------------------------------------------------------------------------------
// Reading

const rapidjson::Value& Params(const rapidjson::Value& json)
{
    // Hands back a reference into existing JSON, not a copy. The readers use it only while `json`
    // is alive and store text in std::string fields.
    return Json::ParamsOf(json);
}

// true when "params" has every key; otherwise `error` is `text` followed by the first key
// it lacks. A message without "params" lacks the first key.
bool HasKeys(const rapidjson::Value& json, std::initializer_list<std::string_view> keys, const char* text,
             std::string& error)
{
    // The order of `keys` decides which name is reported: with tpSize and dpSize both absent from
    // the set request, the text ends in tpSize, because it is listed first.
    const std::optional<std::string_view> missing = Json::FirstMissingMember(Params(json), keys);
    if (missing.has_value()) {
        // The view is turned into a std::string first, because a C string and a string_view cannot
        // be joined with +.
        error = text + std::string(*missing);
        return false;
    }
    return true;
}

// The algorithm and the six sizes; a size that is not an integer in 0..2^32-1 keeps its
// default, which the configuration check then judges.
void ReadStrategyConfig(const rapidjson::Value& params, ParallelStrategyConfig& config)
{
    // The defaults differ: tpSize, ppSize and dpSize start at 0, the other three at 1. So
    // "dpSize": "4" (text) leaves 0, while an absent cpSize leaves 1. The level, the Sabrel
    // settings, worldSize and sequenceParallel are not read here and keep their defaults.
    Json::ReadText(params, "algorithm", config.algorithm);
    Json::ReadInteger(params, "tpSize", config.tpSize);
    Json::ReadInteger(params, "ppSize", config.ppSize);
    Json::ReadInteger(params, "dpSize", config.dpSize);
    Json::ReadInteger(params, "cpSize", config.cpSize);
    Json::ReadInteger(params, "epSize", config.epSize);
    Json::ReadInteger(params, "moeTpSize", config.moeTpSize);
}

// Only the integer elements that fit int32, in order: [1, "x", 3, 2.5] -> {1, 3}.
void ReadInt32List(const rapidjson::Value& params, std::string_view key, std::vector<int32_t>& field)
{
    const rapidjson::Value* member = Json::FindMember(params, key);
    // An absent key and a value that is not an array end the same way: the list stays as it was,
    // and no error is raised.
    if (member == nullptr || !member->IsArray()) {
        return;
    }
    for (const auto& element : member->GetArray()) {
        // IsInt goes by how the number is stored, so 2.0 is skipped as a double and 3000000000 as
        // too large for int32.
        if (element.IsInt()) {
            // Appends without clearing, so the caller must pass an empty list, as a new request
            // has. Duplicates are kept.
            field.push_back(element.GetInt());
        }
    }
}

// These three texts end in a colon and a space because HasKeys appends the key name directly.
constexpr const char kSetKeyMissing[] = "Set parallel strategy request didn't have key: ";
constexpr const char kArrangementKeyMissing[] = "Query parallelism arrangement request didn't have key: ";
constexpr const char kPerformanceKeyMissing[] = "Query parallelism performance request didn't have key: ";

}  // namespace

// Written out by hand because a defaulted comparison would also take in `level`, worldSize and
// sequenceParallel. Two configurations that differ only in worldSize, 1 against 8, are equal here.
// A new field that should count as a change must be added to this list.
bool ParallelStrategyConfig::operator==(const ParallelStrategyConfig& other) const
{
    return algorithm == other.algorithm && ppSize == other.ppSize && tpSize == other.tpSize && dpSize == other.dpSize &&
           cpSize == other.cpSize && epSize == other.epSize && moeTpSize == other.moeTpSize && sabrel == other.sabrel;
}

bool IsParallelViewDimension(std::string_view dimension)
{
    // An exact, case-sensitive match: "ep-dp-pp" is found, while "dp-ep" and the empty string are
    // not.
    return std::find(VIEW_DIMENSIONS.begin(), VIEW_DIMENSIONS.end(), dimension) != VIEW_DIMENSIONS.end();
}

// ---------------------------------------------------------------------------------------
// Checks

bool ParallelismArrangementParams::CheckParams(std::string& error) const
{
    // The && chain stops at the first failure, so `error` describes that one and no later check
    // can overwrite it. Reordering the calls changes which problem the caller sees.
    return Module::Summary::CheckParallelStrategyConfig(config, error) && CheckDimension(dimension, error) &&
           CheckClusterPath(clusterPath, error);
}

bool ParallelismPerformanceParams::CheckParams(std::string& error) const
{
    // The three texts go through the check that allows empty ones: no key fills orderBy, and the
    // reader does not require baselineStep. isCompare, a plain bool, has nothing to check.
    return Module::Summary::CheckParallelStrategyConfig(config, error) && CheckDimension(dimension, error) &&
           CheckParamTextPrefixed(CheckParamTextAllowEmpty, orderBy, "[Summary] Failed to check orderBy.", error) &&
           CheckParamTextPrefixed(CheckParamTextAllowEmpty, step, "[Summary] Failed to check step.", error) &&
           CheckParamTextPrefixed(CheckParamTextAllowEmpty, baselineStep, "[Summary] Failed to check baselineStep.",
                                  error) &&
           CheckClusterPath(clusterPath, error);
}

bool FwdBwdTimelineParams::CheckParams(std::string& error) const
{
    // stageId lists ranks, so its length grows with the size of the stage; that is why it gets the
    // check without a length limit while stepId does not.
    return CheckParamTextPrefixed(CheckParamTextAllowEmpty, stepId, "[Summary] Failed to check step id.", error) &&
           CheckParamTextPrefixed(Module::CheckParamTextNoLimit, stageId, "[Summary] Failed to check stage id.",
                                  error) &&
           CheckClusterPath(clusterPath, error);
}

// ---------------------------------------------------------------------------------------
// Readers

std::unique_ptr<SummaryTopRankRequest> SummaryTopRankRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<SummaryTopRankRequest>(json, error, "Failed to set request base info of topN request.");
    // Nothing is required beyond the base info. Without "params" the request still comes back,
    // with isCompare false and an empty path; a null request falls through to the return.
    if (request != nullptr) {
        Json::ReadBool(Params(json), "isCompare", request->isCompare);
        Json::ReadText(Params(json), "clusterPath", request->clusterPath);
    }
    return request;
}

std::unique_ptr<SummaryStatisticRequest> SummaryStatisticRequest::FromJson(const rapidjson::Value& json,
                                                                           std::string& error)
{
    auto request =
        NewRequest<SummaryStatisticRequest>(json, error, "Failed to set request base info of statistics request.");
    if (request != nullptr) {
        const auto& params = Params(json);
        auto& fields = request->params;
        Json::ReadText(params, "rankId", fields.rankId);
        Json::ReadText(params, "stepId", fields.stepId);
        // An absent timeFlag stays empty, which does not begin with "compute" and therefore asks
        // for communication statistics.
        Json::ReadText(params, "timeFlag", fields.timeFlag);
        Json::ReadText(params, "clusterPath", fields.clusterPath);
    }
    return request;
}

std::unique_ptr<ComputeDetailRequest> ComputeDetailRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    auto request =
        NewRequest<ComputeDetailRequest>(json, error, "Failed to set request base info of compute detail request.");
    if (request != nullptr) {
        const auto& params = Params(json);
        auto& fields = request->params;
        Json::ReadText(params, "rankId", fields.rankId);
        Json::ReadText(params, "dbPath", fields.dbPath);
        // Page number and page size stay 0 when absent or sent as text, so "pageSize": "10" reads
        // as 0, not 10.
        Json::ReadInteger(params, "currentPage", fields.currentPage);
        Json::ReadText(params, "timeFlag", fields.timeFlag);
        Json::ReadInteger(params, "pageSize", fields.pageSize);
        Json::ReadText(params, "orderBy", fields.orderBy);
        Json::ReadText(params, "order", fields.order);
        Json::ReadText(params, "clusterPath", fields.clusterPath);
    }
    return request;
}

std::unique_ptr<CommunicationDetailRequest> CommunicationDetailRequest::FromJson(const rapidjson::Value& json,
                                                                                 std::string& error)
{
    auto request = NewRequest<CommunicationDetailRequest>(json, error,
                                                          "Failed to set request base info of communication request.");
    if (request != nullptr) {
        const auto& params = Params(json);
        auto& fields = request->params;
        Json::ReadText(params, "rankId", fields.rankId);
        Json::ReadInteger(params, "currentPage", fields.currentPage);
        // This record's timeFlag starts as "TRELL", not empty as in the compute detail record, and
        // keeps that value when the key is absent or not text.
        Json::ReadText(params, "timeFlag", fields.timeFlag);
        Json::ReadInteger(params, "pageSize", fields.pageSize);
        Json::ReadText(params, "orderBy", fields.orderBy);
        Json::ReadText(params, "order", fields.order);
        Json::ReadText(params, "clusterPath", fields.clusterPath);
    }
    return request;
}

std::unique_ptr<QueryParallelStrategyRequest> QueryParallelStrategyRequest::FromJson(const rapidjson::Value& json,
                                                                                     std::string& error)
{
    auto request = NewRequest<QueryParallelStrategyRequest>(
        json, error, "Failed to set request base info of query parallel strategy request.");
    if (request != nullptr) {
        Json::ReadText(Params(json), "clusterPath", request->clusterPath);
    }
    return request;
}

std::unique_ptr<SetParallelStrategyRequest> SetParallelStrategyRequest::FromJson(const rapidjson::Value& json,
                                                                                 std::string& error)
{
    auto request = NewRequest<SetParallelStrategyRequest>(
        json, error, "Failed to set request base info of set parallel strategy request.");
    // The null test must come first: it keeps the error of a failed NewRequest from being replaced
    // by a missing-key text. epSize, cpSize and moeTpSize are not demanded, and each counts as 1
    // when absent.
    if (request == nullptr || !HasKeys(json, {"algorithm", "tpSize", "ppSize", "dpSize"}, kSetKeyMissing, error)) {
        return nullptr;
    }
    const auto& params = Params(json);
    ReadStrategyConfig(params, request->config);
    Json::ReadText(params, "clusterPath", request->clusterPath);
    return request;
}

std::unique_ptr<PipelineFwdBwdTimelineRequest> PipelineFwdBwdTimelineRequest::FromJson(const rapidjson::Value& json,
                                                                                       std::string& error)
{
    auto request = NewRequest<PipelineFwdBwdTimelineRequest>(
        json, error, "Failed to set request base info of query fwd/bwd timeline request.");
    if (request == nullptr) {
        return nullptr;
    }
    // Both cases share one text that does not name the key, which is why HasKeys is not used here.
    if (Json::FindMember(json, "params") == nullptr ||
        Json::FirstMissingMember(Params(json), {"stepId", "stageId"}).has_value()) {
        error = "Failed to set request parameter of query fwd/bwd timeline request due to missing parameter.";
        return nullptr;
    }
    const auto& params = Params(json);
    auto& fields = request->params;
    Json::ReadText(params, "stepId", fields.stepId);
    // Presence was tested above, but not type: "stageId": 3 gets this far and leaves the field
    // empty, for CheckParams to judge.
    Json::ReadText(params, "stageId", fields.stageId);
    Json::ReadText(params, "clusterPath", fields.clusterPath);
    return request;
}

std::unique_ptr<QueryParallelismArrangementRequest> QueryParallelismArrangementRequest::FromJson(
    const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<QueryParallelismArrangementRequest>(
        json, error, "Failed to set request base info of query parallelism arrangement request.");
    // Asks for epSize and dimension on top of the set request's keys. All four view dimensions
    // contain "ep", and without this test an absent epSize would pass silently as 1. The slow-rank
    // advisor shares this reader, so its refusals carry the arrangement wording too.
    if (request == nullptr || !HasKeys(json, {"algorithm", "tpSize", "ppSize", "dpSize", "epSize", "dimension"},
                                       kArrangementKeyMissing, error)) {
        return nullptr;
    }
    const auto& params = Params(json);
    auto& fields = request->params;
    ReadStrategyConfig(params, fields.config);
    Json::ReadText(params, "dimension", fields.dimension);
    Json::ReadText(params, "clusterPath", fields.clusterPath);
    return request;
}

std::unique_ptr<QueryParallelismPerformanceRequest> QueryParallelismPerformanceRequest::FromJson(
    const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<QueryParallelismPerformanceRequest>(
        json, error, "Failed to set request base info of query parallelism performance request.");
    // Same keys as the arrangement request plus "step". isCompare and baselineStep are optional:
    // without them the request is a plain, non-compare query with an empty baseline step.
    if (request == nullptr || !HasKeys(json, {"algorithm", "tpSize", "ppSize", "dpSize", "epSize", "dimension", "step"},
                                       kPerformanceKeyMissing, error)) {
        return nullptr;
    }
    const auto& params = Params(json);
    auto& fields = request->params;
    ReadStrategyConfig(params, fields.config);
    Json::ReadText(params, "dimension", fields.dimension);
    Json::ReadBool(params, "isCompare", fields.isCompare);
    Json::ReadText(params, "baselineStep", fields.baselineStep);
    Json::ReadText(params, "step", fields.step);
    Json::ReadText(params, "clusterPath", fields.clusterPath);
    return request;
}

std::unique_ptr<ImportExpertDataRequest> ImportExpertDataRequest::FromJson(const rapidjson::Value& json,
                                                                           std::string& error)
{
    auto request = NewRequest<ImportExpertDataRequest>(
        json, error, "Failed to set request base info of import expert data request.");
    if (request == nullptr) {
        return nullptr;
    }
    // Only the presence of "params" counts. An empty object passes and leaves the path, version
    // and cluster path empty.
    if (Json::FindMember(json, "params") == nullptr) {
        error = "Failed to set request parameter of import expert data request due to missing parameter.";
        return nullptr;
    }
    const auto& params = Params(json);
    Json::ReadText(params, "filePath", request->filePath);
    Json::ReadText(params, "version", request->version);
    Json::ReadText(params, "clusterPath", request->clusterPath);
    return request;
}

std::unique_ptr<QueryExpertHotspotRequest> QueryExpertHotspotRequest::FromJson(const rapidjson::Value& json,
                                                                               std::string& error)
{
    auto request = NewRequest<QueryExpertHotspotRequest>(
        json, error, "Failed to set request base info of query expert hotspot data request.");
    if (request == nullptr) {
        return nullptr;
    }
    // As with the expert import, "params" must exist but none of its keys must: absent counts stay
    // 0 and absent texts stay empty.
    if (Json::FindMember(json, "params") == nullptr) {
        error = "Failed to set request parameter of query expert hotspot data request due to missing parameter.";
        return nullptr;
    }
    const auto& params = Params(json);
    Json::ReadText(params, "modelStage", request->modelStage);
    Json::ReadText(params, "version", request->version);
    Json::ReadInteger(params, "layerNum", request->layerNum);
    Json::ReadInteger(params, "expertNum", request->expertNum);
    // Elements that do not fit are dropped silently, so the list can end up shorter than the one
    // sent.
    ReadInt32List(params, "denseLayerList", request->denseLayerList);
    Json::ReadText(params, "clusterPath", request->clusterPath);
    return request;
}

std::unique_ptr<QueryModelInfoRequest> QueryModelInfoRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    auto request =
        NewRequest<QueryModelInfoRequest>(json, error, "Failed to set request base info of query model info request.");
    // The cluster path is the one parameter and is optional; a message without it still yields a
    // request.
    if (request != nullptr) {
        Json::ReadText(Params(json), "clusterPath", request->clusterPath);
    }
    return request;
}

}  // namespace Vorn::Protocol
