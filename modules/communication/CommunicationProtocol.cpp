/*
 * Fills the two tables that connect a communication command to its JSON code: one function reads
 * the request, another writes the response. Parsers go in as plain functions. Writers get a
 * response as the base class, so a small template casts it down to the class filed for that
 * command before the real writer runs. Both registrations hold the same mutex while they add their
 * entries.
 */
#include "modules/communication/CommunicationProtocol.h"

#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

// A writer filed for one response class: the down-cast throws std::bad_cast for another.
template <typename ResponseClass, rapidjson::Document (*Write)(const ResponseClass&)>
std::optional<rapidjson::Document> WriterEntry(const Response& response)
{
    // Write is a template argument, so each instantiation is an ordinary function without state
    // that can be put in the table. The cast is on a reference, which has no null result to test.
    return Write(dynamic_cast<const ResponseClass&>(response));
}

// The names writer takes the list as a second argument and so does not fit WriterEntry. This entry
// casts first, because operatorNames belongs to the derived classes, then passes the response for
// the envelope and the list for the body.
template <typename ResponseClass>
std::optional<rapidjson::Document> OperatorNamesEntry(const Response& response)
{
    const auto& names = dynamic_cast<const ResponseClass&>(response);
    return WriteOperatorNamesResponse(names, names.operatorNames);
}

}  // namespace

void CommunicationProtocol::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_COMMUNICATION_OPERATOR_DETAILS, ReadOperatorDetailsRequest);
    AddRequestParser(CMD_COMMUNICATION_DISTRIBUTION, ReadDistributionDataRequest);
    AddRequestParser(CMD_COMMUNICATION_BANDWIDTH, ReadBandwidthDataRequest);
    AddRequestParser(CMD_COMMUNICATION_DURATION_ITERATIONS, ReadIterationsRequest);
    AddRequestParser(CMD_COMMUNICATION_DURATION_OPERATOR_NAMES, ReadOperatorNamesRequest);
    AddRequestParser(CMD_COMMUNICATION_MATRIX_SORT_OP_NAMES, ReadMatrixSortOpNamesRequest);
    AddRequestParser(CMD_COMMUNICATION_DURATION_LIST, ReadDurationListRequest);
    AddRequestParser(CMD_COMMUNICATION_MATRIX_GROUP, ReadMatrixGroupRequest);
    AddRequestParser(CMD_COMMUNICATION_MATRIX_BANDWIDTH_INFO, ReadMatrixBandwidthRequest);
    // Shares its reader with the duration list, yet has its own writer below: equal parameters do
    // not mean equal answers.
    AddRequestParser(CMD_COMMUNICATION_OPERATOR_LISTS, ReadDurationListRequest);
    AddRequestParser(CMD_COMMUNICATION_ADVISOR, ReadCommunicationAdvisorRequest);
    AddRequestParser(CMD_COMMUNICATION_SLOW_RANK_LIST, ReadDurationListRequest);
}

void CommunicationProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddResponseWriter(CMD_COMMUNICATION_OPERATOR_DETAILS,
                      WriterEntry<OperatorDetailsResponse, WriteOperatorDetailsResponse>);
    AddResponseWriter(CMD_COMMUNICATION_DISTRIBUTION, WriterEntry<DistributionResponse, WriteDistributionResponse>);
    AddResponseWriter(CMD_COMMUNICATION_BANDWIDTH, WriterEntry<BandwidthDataResponse, WriteBandwidthDataResponse>);
    AddResponseWriter(CMD_COMMUNICATION_DURATION_ITERATIONS,
                      WriterEntry<IterationsOrRanksResponse, WriteIterationsOrRanksResponse>);
    // The two name lists differ in response class only, so the class given here must be the one
    // the command's handler creates.
    AddResponseWriter(CMD_COMMUNICATION_DURATION_OPERATOR_NAMES, OperatorNamesEntry<OperatorNamesResponse>);
    AddResponseWriter(CMD_COMMUNICATION_MATRIX_SORT_OP_NAMES, OperatorNamesEntry<MatrixSortOpNamesResponse>);
    AddResponseWriter(CMD_COMMUNICATION_DURATION_LIST, WriterEntry<DurationResponse, WriteDurationResponse>);
    AddResponseWriter(CMD_COMMUNICATION_OPERATOR_LISTS, WriterEntry<OperatorListsResponse, WriteOperatorListsResponse>);
    AddResponseWriter(CMD_COMMUNICATION_MATRIX_GROUP, WriterEntry<MatrixGroupResponse, WriteMatrixGroupResponse>);
    AddResponseWriter(CMD_COMMUNICATION_MATRIX_BANDWIDTH_INFO, WriterEntry<MatrixListResponse, WriteMatrixListResponse>);
    AddResponseWriter(CMD_COMMUNICATION_ADVISOR,
                      WriterEntry<CommunicationAdvisorResponse, WriteCommunicationAdvisorResponse>);
    AddResponseWriter(CMD_COMMUNICATION_SLOW_RANK_LIST,
                      WriterEntry<CommunicationSlowRankAnalysisResponse, WriteSlowRankAnalysisResponse>);
}

}  // namespace Vorn::Protocol
