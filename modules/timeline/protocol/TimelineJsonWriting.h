#pragma once
// Shared steps of the timeline writers: a document holding the framework's base fields,
// then "body" built straight in the document's allocator. Keys are string literals and
// are referenced, not copied; values are always copied.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol::TimelineJson {

using Allocator = rapidjson::Document::AllocatorType;

// The message's base fields, then "body" (framework/ProtocolUtil.h).
using Protocol::WithBody;

// An array with toJson(item, allocator) of every item, in order.
template <typename Range, typename ItemToJson>
rapidjson::Value EachToJson(const Range& items, Allocator& allocator, ItemToJson toJson)
{
    return Json::ArrayOf(items, allocator, [&allocator, &toJson](const auto& item) { return toJson(item, allocator); });
}

// "children" of a tree node at `depth`, each written by toJson(child, allocator, depth + 1):
// only while `depth` is below `maxDepth`, and only when there is a child.
template <typename Node, typename NodeToJson>
void AddChildrenBelow(rapidjson::Value& object, const std::vector<Node>& children, uint32_t depth, uint32_t maxDepth,
                      Allocator& allocator, NodeToJson toJson)
{
    if (depth >= maxDepth || children.empty()) {
        return;
    }
    Json::AddFixed(
        object, "children",
        Json::ArrayOf(children, allocator, [&](const Node& child) { return toJson(child, allocator, depth + 1); }),
        allocator);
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
