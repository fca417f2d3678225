/*
 * Turns advisor requests from JSON into request objects and responses back into JSON. The two
 * registrations pair each command with a function: the six paged queries share one parser template
 * and one writer template, and overloads of AddRowMembers supply what differs between their rows.
 * The export has a parser and a writer of its own, since it asks for no page and answers with a
 * file path instead of rows. A parser returns null only when NewRequest does; the values it reads
 * are not judged here.
 */
#include "modules/advisor/AdvisorProtocolUtil.h"

#include <optional>

#include "protocol/AdvisorMessages.h"
#include "protocol/JsonFields.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

using Json::AddFixed;
using Json::Allocator;

// Takes the slice type that the rows of the six queries have in common, so one function serves
// them all. Its members come first in a row's object.
void AddSliceMembers(rapidjson::Value& object, const AdvisorSliceItem& row, Allocator& allocator)
{
    AddFixed(object, "id", row.id, allocator);
    AddFixed(object, "rankId", row.rankId, allocator);
    AddFixed(object, "startTime", row.startTime, allocator);
    AddFixed(object, "duration", row.duration, allocator);
    AddFixed(object, "pid", row.pid, allocator);
    AddFixed(object, "tid", row.tid, allocator);
    AddFixed(object, "depth", row.depth, allocator);
}

// The overload is picked at compile time by the row type, and an exact match wins over one for a
// base class. A new row type with members of its own therefore needs an overload here, or those
// members stay out of the JSON.
void AddRowMembers(rapidjson::Value& object, const AdvisorNoteItem& row, Allocator& allocator)
{
    AddFixed(object, "name", row.name, allocator);
    AddFixed(object, "note", row.note, allocator);
}

void AddRowMembers(rapidjson::Value& object, const AffinityOptimizerItem& row, Allocator& allocator)
{
    AddFixed(object, "originOptimizer", row.originOptimizer, allocator);
    AddFixed(object, "replaceOptimizer", row.replaceOptimizer, allocator);
}

void AddRowMembers(rapidjson::Value& object, const AffinityAPIItem& row, Allocator& allocator)
{
    AddFixed(object, "name", row.name, allocator);
    AddFixed(object, "originAPI", row.originAPI, allocator);
    AddFixed(object, "replaceAPI", row.replaceAPI, allocator);
    AddFixed(object, "note", row.note, allocator);
}

void AddRowMembers(rapidjson::Value& object, const FusibleOperatorItem& row, Allocator& allocator)
{
    AddFixed(object, "name", row.name, allocator);
    AddFixed(object, "originOpList", row.originOpList, allocator);
    AddFixed(object, "fusedOp", row.fusedOp, allocator);
    AddFixed(object, "note", row.note, allocator);
}

// "body": {"count", "dbPath", "data": [rows]}.
template <typename QueryResponse>
std::optional<rapidjson::Document> QueryResponseToJson(const QueryResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // For the affinity query this is the total over all pages, so it can exceed the number of
        // rows in "data".
        AddFixed(body, "count", response.count, allocator);
        AddFixed(body, "dbPath", response.dbPath, allocator);
        AddFixed(body, "data", Json::ArrayOf(response.data, allocator, [&allocator](const auto& row) {
                     // rapidjson moves values instead of copying them, so each row has to be built
                     // with the allocator of the document that will hold it.
                     rapidjson::Value object(rapidjson::kObjectType);
                     AddSliceMembers(object, row, allocator);
                     AddRowMembers(object, row, allocator);
                     return object;
                 }),
                 allocator);
    });
}

std::optional<rapidjson::Document> ExportAffinityAPIResponseToJson(const ExportAffinityAPIResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "count", response.count, allocator);
        AddFixed(body, "filePath", response.filePath, allocator);
        AddFixed(body, "exceedingFileLimit", response.exceedingFileLimit, allocator);
    });
}

}  // namespace

// Defined here and not in the header, so it is instantiated for the request types registered
// below; a call from another source file with a further type would not link.
template <typename QueryRequest>
std::unique_ptr<Request> AdvisorProtocolUtil::ParseRequestParams(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<QueryRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const rapidjson::Value& params = Json::ParamsOf(json);
    // A reference into the request, so the reads below fill the object that is returned.
    AdvisorQueryParams& fields = request->params;
    Json::ReadText(params, "rankId", fields.rankId);
    Json::ReadInteger(params, "current", fields.current);
    Json::ReadInteger(params, "pageSize", fields.pageSize);
    Json::ReadText(params, "orderBy", fields.orderBy);
    Json::ReadText(params, "order", fields.order);
    Json::ReadInteger(params, "startTime", fields.startTime);
    Json::ReadInteger(params, "endTime", fields.endTime);
    return request;
}

// The export keeps its fields directly on the request instead of in a params record, and reads
// neither "current" nor "pageSize".
std::unique_ptr<Request> AdvisorProtocolUtil::ParseExportAffinityAPIRequest(const rapidjson::Value& json,
                                                                            std::string& error)
{
    auto request = NewRequest<ExportAffinityAPIRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const rapidjson::Value& params = Json::ParamsOf(json);
    Json::ReadText(params, "rankId", request->rankId);
    Json::ReadText(params, "orderBy", request->orderBy);
    Json::ReadText(params, "order", request->order);
    Json::ReadInteger(params, "startTime", request->startTime);
    Json::ReadInteger(params, "endTime", request->endTime);
    return request;
}

void AdvisorProtocolUtil::RegisterRequestParsers()
{
    // Held for the whole registration, so a thread that takes the same lock sees either none or
    // all of these parsers. RegisterResponseWriters takes it too, and std::mutex is not recursive:
    // neither function may call the other.
    std::lock_guard<std::mutex> guard(mutex);
    // The template argument decides which class a command's request gets. A wrong pairing still
    // compiles, but HandleAdvisorQuery casts the request by reference, so it would throw
    // std::bad_cast at run time.
    AddRequestParser(CMD_ADVISOR_AFFINITY_OPTIMIZER, ParseRequestParams<AffinityOptimizerRequest>);
    AddRequestParser(CMD_ADVISOR_AFFINITY_API, ParseRequestParams<AffinityAPIRequest>);
    AddRequestParser(CMD_ADVISOR_OPERATOR_FUSION, ParseRequestParams<OperatorFusionRequest>);
    AddRequestParser(CMD_ADVISOR_AICPU_OPERATOR, ParseRequestParams<AICpuOperatorRequest>);
    AddRequestParser(CMD_ADVISOR_BRQNN_OPERATOR, ParseRequestParams<BrqnnOperatorRequest>);
    AddRequestParser(CMD_ADVISOR_OPERATOR_DISPATCH, ParseRequestParams<OperatorDispatchRequest>);
    AddRequestParser(CMD_ADVISOR_EXPORT_AFFINITY_API, ParseExportAffinityAPIRequest);
}

void AdvisorProtocolUtil::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    // The response class appears twice, as the class expected and as the argument of its JSON
    // function. Both must name the type that the command's handler sends.
    AddResponseWriter(CMD_ADVISOR_AFFINITY_OPTIMIZER,
                      WriteResponseOfClass<AffinityOptimizerResponse, QueryResponseToJson<AffinityOptimizerResponse>>);
    AddResponseWriter(CMD_ADVISOR_AFFINITY_API,
                      WriteResponseOfClass<AffinityAPIResponse, QueryResponseToJson<AffinityAPIResponse>>);
    AddResponseWriter(CMD_ADVISOR_OPERATOR_FUSION,
                      WriteResponseOfClass<OperatorFusionResponse, QueryResponseToJson<OperatorFusionResponse>>);
    AddResponseWriter(CMD_ADVISOR_AICPU_OPERATOR,
                      WriteResponseOfClass<AICpuOperatorResponse, QueryResponseToJson<AICpuOperatorResponse>>);
    AddResponseWriter(CMD_ADVISOR_BRQNN_OPERATOR,
                      WriteResponseOfClass<BrqnnOperatorResponse, QueryResponseToJson<BrqnnOperatorResponse>>);
    AddResponseWriter(CMD_ADVISOR_OPERATOR_DISPATCH,
                      WriteResponseOfClass<OperatorDispatchResponse, QueryResponseToJson<OperatorDispatchResponse>>);
    AddResponseWriter(CMD_ADVISOR_EXPORT_AFFINITY_API,
                      WriteResponseOfClass<ExportAffinityAPIResponse, ExportAffinityAPIResponseToJson>);
}

}  // namespace Vorn::Protocol
