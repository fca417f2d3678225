#pragma once

#include <optional>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the triton module's messages.
class TritonProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    // "parse/tritonCompleted".
    void RegisterEventWriters() override;
};

// Visible for testing: the writer of "parse/tritonCompleted" (base fields, empty "body").
std::optional<rapidjson::Document> TritonParseEventToJson(const Event& event);

}  // namespace Vorn::Protocol
