/*
 * Turns the operator module's JSON requests into typed request objects and files the converters of
 * its requests, responses and events. A reader first lets NewRequest build the object with its
 * base fields, gives up on null, and then copies the members of "params" into it. Category and
 * compute unit share one template, statistic and details another, while more info and export have
 * readers of their own. The three Register methods fill the lookup tables by command or event
 * name, each under the mutex.
 */
#include "modules/operator/OperatorProtocol.h"

#include "modules/operator/OperatorResponseWriters.h"
#include "modules/timeline/protocol/TimelineProtocol.h"
#include "protocol/JsonFields.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

// rankId, group, topK: the parameters of the two duration views.
template <typename CategoryRequest>
void ReadCategoryMembers(const rapidjson::Value& params, CategoryRequest& request)
{
    // These members lie directly on the two duration requests, not in a `params` record as with
    // the other requests, so this helper takes the request itself.
    Json::ReadText(params, "rankId", request.rankId);
    Json::ReadText(params, "group", request.group);
    Json::ReadInteger(params, "topK", request.topK);
}

// Takes the four fields one by one because its callers keep them in two different record types,
// OperatorStatisticReqParams and OperatorMoreInfoParams.
void ReadPageMembers(const rapidjson::Value& params, int64_t& current, int64_t& pageSize, std::string& orderBy,
                     std::string& order)
{
    Json::ReadInteger(params, "current", current);
    Json::ReadInteger(params, "pageSize", pageSize);
    Json::ReadText(params, "orderBy", orderBy);
    Json::ReadText(params, "order", order);
}

// The statistic and detail pages share one parameter record.
template <typename PageRequest>
std::unique_ptr<Request> ReadPageRequest(const rapidjson::Value& json, std::string& error, const char* failureText)
{
    // On failure NewRequest has already dealt with `error`, so null is simply passed on.
    auto request = NewRequest<PageRequest>(json, error, failureText);
    if (request == nullptr) {
        return nullptr;
    }
    const rapidjson::Value& params = Json::ParamsOf(json);
    // An alias into the request: the reads below fill the request directly. Both page requests
    // must therefore hold their parameters as this record type.
    OperatorStatisticReqParams& fields = request->params;
    Json::ReadBool(params, "isCompare", fields.isCompare);
    Json::ReadText(params, "rankId", fields.rankId);
    Json::ReadText(params, "group", fields.group);
    Json::ReadInteger(params, "topK", fields.topK);
    ReadPageMembers(params, fields.current, fields.pageSize, fields.orderBy, fields.order);
    // Gets the whole message, not just `params`, and runs last. A false result discards the
    // request filled so far, and the caller receives null.
    if (!ReadOperatorFilters(*request, json, fields.filters, error)) {
        return nullptr;
    }
    // The pointer to the concrete request is moved into a pointer to the base class; the caller
    // gets sole ownership.
    return request;
}

template <typename CategoryRequest>
std::unique_ptr<Request> ReadDurationRequest(const rapidjson::Value& json, std::string& error, const char* failureText)
{
    auto request = NewRequest<CategoryRequest>(json, error, failureText);
    // A null request skips the members and is returned as it is, so success and failure share one
    // exit.
    if (request != nullptr) {
        ReadCategoryMembers(Json::ParamsOf(json), *request);
    }
    return request;
}

}  // namespace

// Differs from the compute unit reader only in the request type and the failure text; a new
// duration parameter belongs in ReadCategoryMembers, where both pick it up.
std::unique_ptr<Request> OperatorProtocol::ReadCategoryRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadDurationRequest<OperatorCategoryInfoRequest>(json, error,
                                                            "Failed to set request base info of Category Info.");
}

std::unique_ptr<Request> OperatorProtocol::ReadComputeUnitRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadDurationRequest<OperatorComputeUnitInfoRequest>(json, error,
                                                               "Failed to set request base info of Compute Unit Info.");
}

std::unique_ptr<Request> OperatorProtocol::ReadStatisticRequest(const rapidjson::Value& json, std::string& error)
{
    // The same body serves the details reader, so a parameter added to ReadPageRequest is read for
    // both commands.
    return ReadPageRequest<OperatorStatisticInfoRequest>(json, error,
                                                         "Failed to set request base info of Statistic Info.");
}

std::unique_ptr<Request> OperatorProtocol::ReadDetailRequest(const rapidjson::Value& json, std::string& error)
{
    return ReadPageRequest<OperatorDetailInfoRequest>(json, error, "Failed to set request base info of Detail Info.");
}

std::unique_ptr<Request> OperatorProtocol::ReadMoreInfoRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<OperatorMoreInfoRequest>(json, error, "Failed to set request base info of More Info.");
    if (request == nullptr) {
        return nullptr;
    }
    const rapidjson::Value& params = Json::ParamsOf(json);
    // A record of its own: it adds the operator's type, name, shape and core to the usual rank,
    // group and topK, and "isCompare" is not read here.
    OperatorMoreInfoParams& fields = request->params;
    Json::ReadText(params, "rankId", fields.rankId);
    Json::ReadText(params, "group", fields.group);
    Json::ReadInteger(params, "topK", fields.topK);
    Json::ReadText(params, "opType", fields.opType);
    Json::ReadText(params, "opName", fields.opName);
    Json::ReadText(params, "shape", fields.shape);
    Json::ReadText(params, "accCore", fields.accCore);
    ReadPageMembers(params, fields.current, fields.pageSize, fields.orderBy, fields.order);
    // As in ReadPageRequest, the filters come from the whole message and a false result drops the
    // request.
    if (!ReadOperatorFilters(*request, json, fields.filters, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> OperatorProtocol::ReadExportDetailsRequest(const rapidjson::Value& json, std::string& error)
{
    auto request =
        NewRequest<OperatorExportDetailsRequest>(json, error, "Failed to set request base info in export op detail.");
    if (request == nullptr) {
        return nullptr;
    }
    const rapidjson::Value& params = Json::ParamsOf(json);
    // Reads no page, order or filter members, so once the base fields are accepted nothing further
    // can refuse an export request.
    OperatorExportParams& fields = request->params;
    Json::ReadBool(params, "isCompare", fields.isCompare);
    Json::ReadText(params, "rankId", fields.rankId);
    Json::ReadText(params, "group", fields.group);
    Json::ReadInteger(params, "topK", fields.topK);
    return request;
}

void OperatorProtocol::RegisterRequestParsers()
{
    // Held until the method returns, so another thread that takes the same mutex sees none or all
    // of these entries. A std::mutex cannot be locked twice by one thread, so the Register methods
    // must not call each other and AddRequestParser must not lock it again.
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_OPERATOR_CATEGORY, ReadCategoryRequest);
    AddRequestParser(CMD_OPERATOR_COMPUTE_UNIT, ReadComputeUnitRequest);
    AddRequestParser(CMD_OPERATOR_STATISTIC, ReadStatisticRequest);
    AddRequestParser(CMD_OPERATOR_DETAILS, ReadDetailRequest);
    AddRequestParser(CMD_OPERATOR_MORE_INFO, ReadMoreInfoRequest);
    AddRequestParser(CMD_OPERATOR_EXPORT_DETAILS, ReadExportDetailsRequest);
}

void OperatorProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    // The template pairs a concrete response class with its writer, which gives writers of
    // different parameter types one common form for the table. The class named first must be the
    // one the writer beside it accepts.
    AddResponseWriter(CMD_OPERATOR_CATEGORY,
                      WriteResponseOfClass<OperatorCategoryInfoResponse, OperatorCategoryResponseToJson>);
    AddResponseWriter(CMD_OPERATOR_COMPUTE_UNIT,
                      WriteResponseOfClass<OperatorComputeUnitInfoResponse, OperatorComputeUnitResponseToJson>);
    AddResponseWriter(CMD_OPERATOR_STATISTIC,
                      WriteResponseOfClass<OperatorStatisticInfoResponse, OperatorStatisticResponseToJson>);
    AddResponseWriter(CMD_OPERATOR_DETAILS,
                      WriteResponseOfClass<OperatorDetailInfoResponse, OperatorDetailResponseToJson>);
    AddResponseWriter(CMD_OPERATOR_MORE_INFO,
                      WriteResponseOfClass<OperatorMoreInfoResponse, OperatorMoreInfoResponseToJson>);
    AddResponseWriter(CMD_OPERATOR_EXPORT_DETAILS,
                      WriteResponseOfClass<OperatorExportDetailsResponse, OperatorExportResponseToJson>);
}

void OperatorProtocol::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_OPERATOR_COMPLETED,
                   WriteEventOfClass<OperatorParseStatusEvent, OperatorParseStatusEventToJson>);
    // This event has base fields only; its writer adds no body.
    AddEventWriter(EVENT_PARSE_OPERATOR_CLEAR, WriteEventOfClass<OperatorParseClearEvent, OperatorParseClearEventToJson>);
    // Filed directly, without the WriteEventOfClass wrapper that the two events above need for
    // their concrete types.
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
}

}  // namespace Vorn::Protocol
