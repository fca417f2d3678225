#pragma once

#include <optional>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

// JSON readers and writers of the inference module's messages.
class QLVProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override {}
    void RegisterResponseWriters() override {}
    void RegisterEventWriters() override;

    // {base fields..., "body": {"rankIds": [...], "dbPath": "..."}}
    static std::optional<rapidjson::Document> ToStatisticCompletedEventJson(const Event& event);
};

}  // namespace Vorn::Protocol
