/*
 * Turns the JSON of a NUMA overview request into a typed object and the typed response back into
 * JSON. Reading is lenient about single members but refuses a message without "params". Writing
 * nests the data as it is held: sockets contain their nodes, while connections form a flat list
 * beside them that names its endpoints by text. NumaMetricsToJson serves the totals, sockets,
 * nodes and connections alike, so a change to a metric's fields shows in all four places.
 */
#include "protocol/NumaMessages.h"

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

// Returns null when the request cannot be built or "params" is absent; the second case sets its
// own text in `error`.
std::unique_ptr<NumaOverviewRequest> NumaOverviewRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<NumaOverviewRequest>(json, error, "Failed to set NUMA overview request base info");
    if (request == nullptr) {
        return nullptr;
    }
    // Absence has to be caught here, because the reads below report nothing: without this test
    // such a message would pass as a request for rank "" and the window 0 to 0.
    if (Json::FindMember(json, "params") == nullptr) {
        error = "NUMA overview request lacks params";
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    // Each read stands alone, so one unusable member does not spoil the others: {"rankId": 7,
    // "startTime": 5} gives an empty rankId, startTime 5 and endTime 0.
    Json::ReadText(params, "rankId", request->rankId);
    Json::ReadInteger(params, "startTime", request->startTime);
    Json::ReadInteger(params, "endTime", request->endTime);
    return request;
}

// The values built here take their memory from `allocator`, so it must be the one of the document
// that receives the array, and must live as long as that document. An empty vector gives an empty
// array.
rapidjson::Value NumaMetricsToJson(const std::vector<NumaMetricItem>& metrics,
                                   rapidjson::Document::AllocatorType& allocator)
{
    return Json::ArrayOf(metrics, allocator, [&allocator](const NumaMetricItem& metric) {
        rapidjson::Value json(rapidjson::kObjectType);
        Json::AddFixed(json, "key", metric.key, allocator);
        Json::AddFixed(json, "label", metric.label, allocator);
        Json::AddFixed(json, "description", metric.description, allocator);
        Json::AddFixed(json, "unit", metric.unit, allocator);
        Json::AddFixed(json, "value", metric.value, allocator);
        // Lets the reader tell a measured zero (value 0, hasValue true) from no measurement (value
        // 0, hasValue false).
        Json::AddFixed(json, "hasValue", metric.hasValue, allocator);
        return json;
    });
}

std::optional<rapidjson::Document> NumaOverviewResponse::ToJson() const
{
    return WithBody(*this, [this](rapidjson::Value& body, Json::Allocator& allocator) {
        rapidjson::Value range(rapidjson::kObjectType);
        Json::AddFixed(range, "startTime", startTime, allocator);
        Json::AddFixed(range, "endTime", endTime, allocator);
        // Moving hands over the finished object without a copy and leaves `range` null, so members
        // have to be added to it before this line.
        Json::AddFixed(body, "range", std::move(range), allocator);
        Json::AddFixed(body, "totalMetrics", NumaMetricsToJson(totalMetrics, allocator), allocator);
        Json::AddFixed(
            body, "sockets",
            Json::ArrayOf(sockets, allocator,
                          [&allocator](const NumaSocketItem& socket) {
                              rapidjson::Value json(rapidjson::kObjectType);
                              Json::AddFixed(json, "id", socket.id, allocator);
                              Json::AddFixed(json, "name", socket.name, allocator);
                              Json::AddFixed(json, "metrics", NumaMetricsToJson(socket.metrics, allocator), allocator);
                              // Nodes sit inside their socket, which also has metrics of its own:
                              // a socket with two nodes is written with one "metrics" array and a
                              // "numas" array of two objects, each with a further "metrics".
                              Json::AddFixed(json, "numas",
                                             Json::ArrayOf(socket.numas, allocator,
                                                           [&allocator](const NumaNodeItem& node) {
                                                               rapidjson::Value numa(rapidjson::kObjectType);
                                                               Json::AddFixed(numa, "id", node.id, allocator);
                                                               Json::AddFixed(numa, "name", node.name, allocator);
                                                               Json::AddFixed(
                                                                   numa, "metrics",
                                                                   NumaMetricsToJson(node.metrics, allocator),
                                                                   allocator);
                                                               return numa;
                                                           }),
                                             allocator);
                              return json;
                          }),
            allocator);
        // Endpoints are written as held, with no check against the sockets above. Whoever fills
        // the response must keep both in step: a source "numa-1" means the node written with "id"
        // 1.
        Json::AddFixed(body, "connections",
                       Json::ArrayOf(connections, allocator,
                                     [&allocator](const NumaConnectionItem& connection) {
                                         rapidjson::Value json(rapidjson::kObjectType);
                                         Json::AddFixed(json, "id", connection.id, allocator);
                                         Json::AddFixed(json, "type", connection.type, allocator);
                                         Json::AddFixed(json, "source", connection.source, allocator);
                                         Json::AddFixed(json, "target", connection.target, allocator);
                                         Json::AddFixed(json, "label", connection.label, allocator);
                                         Json::AddFixed(json, "description", connection.description, allocator);
                                         Json::AddFixed(json, "metrics",
                                                        NumaMetricsToJson(connection.metrics, allocator), allocator);
                                         return json;
                                     }),
                       allocator);
    });
}

}  // namespace Vorn::Protocol
