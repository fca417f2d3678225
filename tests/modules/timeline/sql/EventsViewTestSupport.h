#pragma once
// Readers of events-view answers shared by the tests of both database kinds.

#include <string>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace SqlBuilderTest {

// The names of the page's details, in order.
inline std::vector<std::string> Names(const Vorn::Protocol::EventsViewResponse& body)
{
    std::vector<std::string> names;
    for (const auto& detail : body.eventDetails) {
        names.push_back(detail->name);
    }
    return names;
}

// The display names of the column list.
inline std::vector<std::string> Headers(const Vorn::Protocol::EventsViewResponse& body)
{
    std::vector<std::string> headers;
    for (const auto& column : body.columnList) {
        headers.push_back(column.name);
    }
    return headers;
}

}  // namespace SqlBuilderTest
