#pragma once
// JSON readers and writers of the communication module's twelve commands. Three commands share
// the duration-list reader; the message's own command still names the request. The module
// sends no events.

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Protocol {

class CommunicationProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override {}
};

// Readers: texts only from strings (cut at NUL), flags only from true, the first of two
// duplicate keys; a missing or non-object "params" leaves every default. Null, with `error`
// set to the class's text, when the message lacks its base information.
std::unique_ptr<Request> ReadBandwidthDataRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadDistributionDataRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadIterationsRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadCommunicationAdvisorRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadMatrixGroupRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadMatrixBandwidthRequest(const rapidjson::Value& json, std::string& error);
// Pages as 32-bit integers.
std::unique_ptr<Request> ReadOperatorDetailsRequest(const rapidjson::Value& json, std::string& error);
// Pages as 64-bit integers; also "communication/operatorLists" and the slow-rank list.
std::unique_ptr<Request> ReadDurationListRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadMatrixSortOpNamesRequest(const rapidjson::Value& json, std::string& error);
std::unique_ptr<Request> ReadOperatorNamesRequest(const rapidjson::Value& json, std::string& error);

// Writers: the envelope, then "body". A double that is NaN or infinite is written as 0, with
// one warning per response naming the command and the field.
rapidjson::Document WriteBandwidthDataResponse(const BandwidthDataResponse& response);
rapidjson::Document WriteDistributionResponse(const DistributionResponse& response);
// The document of the streamed text (MatrixListResponse::WriteText).
rapidjson::Document WriteMatrixListResponse(const MatrixListResponse& response);
rapidjson::Document WriteMatrixGroupResponse(const MatrixGroupResponse& response);
// Both operator-name lists: "operatorName", texts cut at NUL.
rapidjson::Document WriteOperatorNamesResponse(const Response& response, const std::vector<std::string>& names);
rapidjson::Document WriteIterationsOrRanksResponse(const IterationsOrRanksResponse& response);
rapidjson::Document WriteDurationResponse(const DurationResponse& response);
rapidjson::Document WriteOperatorDetailsResponse(const OperatorDetailsResponse& response);
rapidjson::Document WriteOperatorListsResponse(const OperatorListsResponse& response);
rapidjson::Document WriteCommunicationAdvisorResponse(const CommunicationAdvisorResponse& response);
rapidjson::Document WriteSlowRankAnalysisResponse(const CommunicationSlowRankAnalysisResponse& response);

}  // namespace Vorn::Protocol
