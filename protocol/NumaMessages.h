#pragma once
// Messages of the NUMA module ("numa"): "numa/overview", the NUMA topology of a rank's machine
// over a time window, each element with its metrics, and totals over the window. Both
// messages read or write themselves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// {"params": {"rankId": "0", "startTime": 5, "endTime": 9}}; members of another type keep
// the defaults, a "params" that is not an object holds none, no "params" is refused.
class NumaOverviewRequest : public Request {
public:
    NumaOverviewRequest() : Request(CMD_NUMA_OVERVIEW) {}
    static std::unique_ptr<NumaOverviewRequest> FromJson(const rapidjson::Value& json, std::string& error);

    std::string rankId;
    uint64_t startTime = 0;
    uint64_t endTime = 0;
};

// One metric of an element. Without a measured value `value` is 0 and still written.
struct NumaMetricItem {
    std::string key;
    std::string label;
    std::string description;
    std::string unit;
    double value = 0;
    bool hasValue = false;
};

struct NumaNodeItem {
    int32_t id = 0;
    std::string name;
    std::vector<NumaMetricItem> metrics;
};

struct NumaSocketItem {
    int32_t id = 0;
    std::string name;
    std::vector<NumaMetricItem> metrics;
    std::vector<NumaNodeItem> numas;
};

// One link of the topology; endpoints are "numa-<id>", "memory-<id>" or "socket-<id>".
struct NumaConnectionItem {
    std::string id;
    std::string type;
    std::string source;
    std::string target;
    std::string label;
    std::string description;
    std::vector<NumaMetricItem> metrics;
};

// [{"key", "label", "description", "unit", "value", "hasValue"}...]
rapidjson::Value NumaMetricsToJson(const std::vector<NumaMetricItem>& metrics,
                                   rapidjson::Document::AllocatorType& allocator);

// {"range": {"startTime", "endTime"}, "totalMetrics", "sockets", "connections"}; every member
// is always written.
class NumaOverviewResponse : public JsonResponse {
public:
    NumaOverviewResponse() : JsonResponse(CMD_NUMA_OVERVIEW) {}
    std::optional<rapidjson::Document> ToJson() const override;

    uint64_t startTime = 0;
    uint64_t endTime = 0;
    std::vector<NumaMetricItem> totalMetrics;
    std::vector<NumaSocketItem> sockets;
    std::vector<NumaConnectionItem> connections;
};

}  // namespace Vorn::Protocol
