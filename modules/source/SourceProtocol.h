#pragma once
// JSON readers and writers of the source module's messages: one reader per command (all
// thirteen), one writer per response class; the module sends no events.

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

class SourceProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override {}

    // A plain request of `command` with its base fields; reads no parameters.
    static std::unique_ptr<Request> PlainRequestFromJson(const rapidjson::Value& json, std::string& error,
                                                         const std::string& command);
    static std::unique_ptr<Request> CachelineRecordsRequestFromJson(const rapidjson::Value& json, std::string& error);
};

}  // namespace Vorn::Protocol
