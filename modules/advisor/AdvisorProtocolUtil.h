#pragma once

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the advisor module's messages. The readers are lenient: a
// missing or mistyped parameter keeps its default, and the handlers judge the values.
class AdvisorProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override {}

    // Visible for testing.
    template <typename QueryRequest>
    static std::unique_ptr<Request> ParseRequestParams(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ParseExportAffinityAPIRequest(const rapidjson::Value& json, std::string& error);
};

}  // namespace Vorn::Protocol
