#pragma once
// The "operator" module's JSON converter: six request readers, six response writers
// (OperatorResponseWriters.h) and the writers of its three events.
//
// Readers copy what they find and check nothing: a text only from a JSON string (cut at its
// first NUL), a signed 64-bit field only from an integer that fits, "isCompare" only from
// a JSON boolean. Anything else, and a "params" that is not an object, leaves the default.
//   {"params": {"topK": 10.0, "current": -3, "isCompare": 1}} -> topK 0, current -3, false
// A reader refuses only when the base fields cannot be read, with its command's text.

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

class OperatorProtocol : public ProtocolUtil {
public:
    // Each files its entries in a fixed order; a name filed twice keeps its first entry.
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override;

    // (whole message, error text) -> request, or null with the text set. The readers of
    // "operator/statistic", "operator/details" and "operator/more_info" also read "filters"
    // and return the request when a filter is bad, with the error text set.
    static std::unique_ptr<Request> ReadCategoryRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadComputeUnitRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadStatisticRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadDetailRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadMoreInfoRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadExportDetailsRequest(const rapidjson::Value& json, std::string& error);
};

}  // namespace Vorn::Protocol
