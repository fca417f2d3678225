#pragma once
// Shared steps of the timeline writers: a document holding the framework's base fields,
// then "body" built straight in the document's allocator. Keys are string literals and
// are referenced, not copied; values are always copied.

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol::TimelineJson {

using Allocator = rapidjson::Document::AllocatorType;

inline constexpr char BODY[] = "body";

// The response's base fields, then "body" as fillBody(body, allocator) builds it.
template <typename FillBody>
rapidjson::Document ResponseWithBody(const Response& response, FillBody fillBody)
{
    rapidjson::Document document;
    ProtocolUtil::SetResponseJsonBaseInfo(response, document);
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    fillBody(body, allocator);
    Json::AddFixed(document, BODY, std::move(body), allocator);
    return document;
}

// The event's base fields, then "body" as fillBody(body, allocator) builds it.
template <typename FillBody>
rapidjson::Document EventWithBody(const Event& event, FillBody fillBody)
{
    rapidjson::Document document;
    ProtocolUtil::SetEventJsonBaseInfo(event, document);
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    fillBody(body, allocator);
    Json::AddFixed(document, BODY, std::move(body), allocator);
    return document;
}

// Unsigned decimal digits, no sign, no leading zeros: 0 -> "0".
inline std::string DecimalText(uint64_t value)
{
    return std::to_string(value);
}

// "count", "pageSize", "currentPage" of a paged list response.
template <typename PagedResponse>
void AddPageFields(rapidjson::Value& body, const PagedResponse& response, Allocator& allocator)
{
    Json::AddFixed(body, "count", response.count, allocator);
    Json::AddFixed(body, "pageSize", response.pageSize, allocator);
    Json::AddFixed(body, "currentPage", response.currentPage, allocator);
}

// Writes the "id" of rows whose id text may be empty: the text when there is one, else
// the number of earlier rows of the same list without one.
//   ids "", "12", "" -> 0, "12", 1
class RowIdWriter {
public:
    void Add(rapidjson::Value& row, const std::string& id, Allocator& allocator)
    {
        if (id.empty()) {
            Json::AddFixed(row, "id", emptyIds++, allocator);
        } else {
            Json::AddFixed(row, "id", id, allocator);
        }
    }

private:
    uint64_t emptyIds = 0;
};

}  // namespace Vorn::Protocol::TimelineJson
