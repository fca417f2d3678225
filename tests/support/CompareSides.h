#pragma once
// Reading the two sides of a compare page, so that a test can hold each against the plain page
// of its file alone: the rows of a plain page, the filled rows of one side, the curves of one side.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/MemoryViewSession.h"

namespace Vorn::Test {

// A cell as a number: a JSON number, or a text ("" and "NA" read as 0).
double CellNumber(const rapidjson::Value& value);

// The rows of a plain page (their "compare" parts) as texts, sorted.
std::vector<std::string> PlainRows(const rapidjson::Value& body, const char* list);

// The parts `side` of a compare page's rows that `present` tells filled, as texts, sorted.
template <typename Present>
std::vector<std::string> SideRows(const rapidjson::Value& body, const char* list, const char* side, Present present);

// Legend -> time -> value of the curves whose legend ends with `suffix` (all when empty), the
// suffix taken off; missing cells left out.
std::map<std::string, std::map<std::string, std::string>> SideCurves(const rapidjson::Value& body,
                                                                     const std::string& suffix);

template <typename Present>
std::vector<std::string> SideRows(const rapidjson::Value& body, const char* list, const char* side, Present present)
{
    std::vector<std::string> rows;
    for (const auto& row : body[list].GetArray()) {
        if (present(row[side])) {
            rows.push_back(JsonText(row[side]));
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace Vorn::Test
