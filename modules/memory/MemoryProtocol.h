#pragma once
// JSON readers and writers of the "memory" module's messages. Every reader takes its members
// from "params" with the shared lenient readers (a missing or mistyped member keeps the
// field's default; the handlers' checks decide):
//
//   {"params": {"rankId": "3", "type": "Overall", "start": "1.5", "end": 7}}
//   -> MemoryViewRequest{rankId "3", type "Overall", start "1.5", end "" (a number is no text)}
//
// A response is its base fields, then "body" with the command's members in their fixed order.

#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Protocol {

class MemoryProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    // Events: the timeline converter's writers of the module-reset and all-pages events.
    void RegisterEventWriters() override;

    // ---- Readers ----
    static std::unique_ptr<Request> ReadTypeRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadResourceTypeRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadFindSliceRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadViewRequest(const rapidjson::Value& json, std::string& error);
    // Refused (logged) when "filters", the order or "rangeFilters" name no fitting column.
    static std::unique_ptr<Request> ReadOperatorRequest(const rapidjson::Value& json, std::string& error);
    // Refused when "params" or its "rankId" is missing.
    static std::unique_ptr<Request> ReadComponentRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadOperatorSizeRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadStaticGraphRequest(const rapidjson::Value& json, std::string& error);
    static std::unique_ptr<Request> ReadStaticSizeRequest(const rapidjson::Value& json, std::string& error);

    // ---- Writers ----
    static rapidjson::Document WriteTypeResponse(const MemoryTypeResponse& response);
    static rapidjson::Document WriteResourceTypeResponse(const MemoryResourceTypeResponse& response);
    static rapidjson::Document WriteViewResponse(const MemoryViewResponse& response);
    static rapidjson::Document WriteFindSliceResponse(const MemoryFindSliceResponse& response);
    static rapidjson::Document WriteOperatorResponse(const MemoryOperatorComparisonResponse& response);
    static rapidjson::Document WriteComponentResponse(const MemoryComponentComparisonResponse& response);
    static rapidjson::Document WriteOperatorSizeResponse(const MemoryOperatorSizeResponse& response);
    static rapidjson::Document WriteStaticGraphResponse(const MemoryStaticOperatorGraphResponse& response);
    static rapidjson::Document WriteStaticSizeResponse(const MemoryStaticOperatorSizeResponse& response);

    // One operator row: "id", "name" ("Unknown" when empty), "size", ... "streamPtr".
    static rapidjson::Value WriteOperatorRow(const MemoryOperator& row, rapidjson::Document::AllocatorType& allocator);
};

}  // namespace Vorn::Protocol
