// The request readers of the communication module.

#include <memory>
#include <string>

#include "modules/communication/CommunicationProtocol.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

// The base information, then `readParams` over "params" (an empty object when absent).
template <typename RequestClass, typename ReadParams>
std::unique_ptr<Request> ReadRequest(const rapidjson::Value& json, std::string& error, const char* failureText,
                                     ReadParams readParams)
{
    // NewRequest gets the error and the failure text, so a message without base information is
    // reported in the words of the request class being read.
    std::unique_ptr<RequestClass> request = NewRequest<RequestClass>(json, error, failureText);
    // This must come before readParams, which is handed a reference to the request and could not
    // work on a null one.
    if (request == nullptr) {
        return nullptr;
    }
    readParams(Json::ParamsOf(json), *request);
    // Ownership passes to the caller as a pointer to the base class; the concrete type stays
    // behind it for the handler to cast to.
    return request;
}

// Reads a table of key and target pairs, which keeps each reader a plain list of its members. The
// targets are raw pointers into the request being filled and are used only during the call. The
// order of the pairs has no effect on the result, since each key has its own target.
void ReadTexts(const rapidjson::Value& params, std::initializer_list<std::pair<const char*, std::string*>> fields)
{
    for (const auto& [key, field] : fields) {
        Json::ReadText(params, key, *field);
    }
}

// The rule for entries that are not strings is chosen here once, so the duration-list and
// operator-name requests treat a mixed rankList alike.
void ReadRankList(const rapidjson::Value& params, std::vector<std::string>& rankList)
{
    Json::ReadTextList(params, "rankList", rankList, Json::NonText::SKIP);
}

// Shared by the two operator-name requests, whose params have the same type. A key added here is
// read for both commands.
void ReadOperatorNamesParams(const rapidjson::Value& params, OperatorNamesParams& fields)
{
    Json::ReadText(params, "iterationId", fields.iterationId);
    ReadRankList(params, fields.rankList);
    ReadTexts(params, {{"stage", &fields.stage},
                       {"pgName", &fields.pgName},
                       {"clusterPath", &fields.clusterPath},
                       {"groupIdHash", &fields.groupIdHash}});
}

}  // namespace

// The lambda captures nothing: it gets the params object and the new request as arguments, and
// runs only once the base information has been read. The seven texts land in the nested params
// structure, not in the request itself.
std::unique_ptr<Request> ReadBandwidthDataRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<BandwidthDataRequest>(
        json, error, "Failed to set request base info of bandwidth data request.",
        [](const rapidjson::Value& params, BandwidthDataRequest& request) {
            BandwidthDataParams& p = request.params;
            ReadTexts(params, {{"iterationId", &p.iterationId},
                               {"rankId", &p.rankId},
                               {"operatorName", &p.operatorName},
                               {"stage", &p.stage},
                               {"pgName", &p.pgName},
                               {"clusterPath", &p.clusterPath},
                               {"groupIdHash", &p.groupIdHash}});
        });
}

// Takes the same keys as the bandwidth request plus transportType, which has to be filled
// separately because the two params structures are different types.
std::unique_ptr<Request> ReadDistributionDataRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<DistributionDataRequest>(
        json, error, "Failed to set request base info of distribution request.",
        [](const rapidjson::Value& params, DistributionDataRequest& request) {
            DistributionDataParams& p = request.params;
            ReadTexts(params, {{"iterationId", &p.iterationId},
                               {"rankId", &p.rankId},
                               {"operatorName", &p.operatorName},
                               {"transportType", &p.transportType},
                               {"stage", &p.stage},
                               {"pgName", &p.pgName},
                               {"clusterPath", &p.clusterPath},
                               {"groupIdHash", &p.groupIdHash}});
        });
}

// This request has no nested params structure, so the flag and the path are stored directly in it.
std::unique_ptr<Request> ReadIterationsRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<IterationsRequest>(json, error, "Failed to set request base info of iterations request.",
                                          [](const rapidjson::Value& params, IterationsRequest& request) {
                                              Json::ReadBool(params, "isCompare", request.isCompare);
                                              Json::ReadText(params, "clusterPath", request.clusterPath);
                                          });
}

// The cluster path is the one parameter of this command, so a message without "params" still gives
// a request, with the path at its default.
std::unique_ptr<Request> ReadCommunicationAdvisorRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<CommunicationAdvisorRequest>(
        json, error, "Failed to set request base info of communication advisor request.",
        [](const rapidjson::Value& params, CommunicationAdvisorRequest& request) {
            Json::ReadText(params, "clusterPath", request.clusterPath);
        });
}

// As with the iterations request, the fields sit directly in the request. The flag is read apart
// from the texts because ReadTexts takes string targets only.
std::unique_ptr<Request> ReadMatrixGroupRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<MatrixGroupRequest>(json, error, "Failed to set request base info of matrix group request.",
                                           [](const rapidjson::Value& params, MatrixGroupRequest& request) {
                                               ReadTexts(params, {{"iterationId", &request.iterationId},
                                                                  {"baselineIterationId", &request.baselineIterationId},
                                                                  {"clusterPath", &request.clusterPath}});
                                               Json::ReadBool(params, "isCompare", request.isCompare);
                                           });
}

// Carries two iteration ids and two group hashes, one for the cluster itself and one for the
// baseline. They have separate keys, so reading one never fills the other.
std::unique_ptr<Request> ReadMatrixBandwidthRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<MatrixBandwidthRequest>(
        json, error, "Failed to set request base info to matrix list request.",
        [](const rapidjson::Value& params, MatrixBandwidthRequest& request) {
            MatrixBandwidthParams& p = request.params;
            ReadTexts(params, {{"stage", &p.stage},
                               {"operatorName", &p.operatorName},
                               {"iterationId", &p.iterationId},
                               {"pgName", &p.pgName},
                               {"groupIdHash", &p.groupIdHash},
                               {"baselineIterationId", &p.baselineIterationId},
                               {"clusterPath", &p.clusterPath},
                               {"baselineGroupIdHash", &p.baselineGroupIdHash}});
            Json::ReadBool(params, "isCompare", p.isCompare);
        });
}

// The sort column and its direction arrive as plain texts in orderBy and order. Nothing is checked
// here against known columns or ranges; the reader only moves values from the JSON into the
// structure.
std::unique_ptr<Request> ReadOperatorDetailsRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<OperatorDetailsRequest>(
        json, error, "Failed to set request base info of operator details.",
        [](const rapidjson::Value& params, OperatorDetailsRequest& request) {
            OperatorDetailsParams& p = request.params;
            ReadTexts(params, {{"iterationId", &p.iterationId},
                               {"rankId", &p.rankId},
                               {"orderBy", &p.orderBy},
                               {"order", &p.order},
                               {"stage", &p.stage},
                               {"queryType", &p.queryType},
                               {"pgName", &p.pgName},
                               {"clusterPath", &p.clusterPath},
                               {"groupIdHash", &p.groupIdHash}});
            // The integer width is named explicitly and is smaller than the one the duration list
            // uses for the same two keys, so the two readers cannot simply share these lines.
            Json::ReadInteger<int32_t>(params, "pageSize", p.pageSize);
            Json::ReadInteger<int32_t>(params, "currentPage", p.currentPage);
        });
}

// Serves the duration list, the operator lists and the slow-rank list. A key added or renamed here
// changes all three commands, and a message without base information gets the same "duration
// request" error text for each of them.
std::unique_ptr<Request> ReadDurationListRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<DurationListRequest>(
        json, error, "Failed to set request base info of duration request.",
        [](const rapidjson::Value& params, DurationListRequest& request) {
            DurationListParams& p = request.params;
            ReadTexts(params, {{"iterationId", &p.iterationId},
                               {"operatorName", &p.operatorName},
                               {"stage", &p.stage},
                               {"targetOperatorName", &p.targetOperatorName},
                               {"baselineIterationId", &p.baselineIterationId},
                               {"pgName", &p.pgName},
                               {"clusterPath", &p.clusterPath},
                               {"groupIdHash", &p.groupIdHash},
                               {"baselineGroupIdHash", &p.baselineGroupIdHash}});
            // The rank list is an array and goes through its own helper; the remaining calls read
            // the flag and the two page numbers, which ReadTexts cannot take either.
            ReadRankList(params, p.rankList);
            Json::ReadBool(params, "isCompare", p.isCompare);
            Json::ReadInteger<int64_t>(params, "currentPage", p.currentPage);
            Json::ReadInteger<int64_t>(params, "pageSize", p.pageSize);
        });
}

// Differs from ReadOperatorNamesRequest in the request class and the failure text. The separate
// class lets each command's handler cast to its own request type.
std::unique_ptr<Request> ReadMatrixSortOpNamesRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<MatrixSortOpNamesRequest>(
        json, error, "Failed to set request base info of matrix op names request.",
        [](const rapidjson::Value& params, MatrixSortOpNamesRequest& request) {
            ReadOperatorNamesParams(params, request.params);
        });
}

// The parameters are filled by the same helper as for the matrix names, so both lists accept
// identical messages.
std::unique_ptr<Request> ReadOperatorNamesRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadRequest<OperatorNamesRequest>(json, error, "Failed to set request base info of operator names request.",
                                             [](const rapidjson::Value& params, OperatorNamesRequest& request) {
                                                 ReadOperatorNamesParams(params, request.params);
                                             });
}

}  // namespace Vorn::Protocol
