#pragma once

#include <optional>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the leaks module's messages.
class LodrinProtocolUtil : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    // Events: the timeline converter's writers of the module-reset and all-pages events, and
    // "parse/leaksMemoryCompleted".
    void RegisterEventWriters() override;
};

// Visible for testing: the writer of "parse/leaksMemoryCompleted".
std::optional<rapidjson::Document> LodrinParseEventToJson(const Event& event);

}  // namespace Vorn::Protocol
