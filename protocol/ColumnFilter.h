#pragma once
// Column filters that travel as JSON texts inside a request: each element of the list is a
// string holding an object {"columnName": ..., "value": ...}.
//   ["{\"columnName\":\"name\",\"value\":\"Conv\"}", 5, "{bad"] -> (name, Conv); 5 is skipped,
//   "{bad" is skipped and reported.

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Protocol {

struct ColumnFilter {
    std::string columnName;
    std::string value;
};

// Appends the filters of the array member `key` of `params` to `filters`. An element that is
// not a string is skipped; one whose text does not parse (JsonUtil::TryParse, with its depth
// limit) is skipped, the rest are still read, and `error` becomes "Failed to set request base
// info because invalid filter json, command is: " + command. A parsed value that is no object
// reads as one without members, or, with `nonObjectIsInvalid`, is skipped and reported like
// a text that does not parse. False when an element did not parse.
bool ReadColumnFilterTexts(const rapidjson::Value& params, std::string_view key, const std::string& command,
                           std::vector<ColumnFilter>& filters, std::string& error, bool nonObjectIsInvalid = false);

// False, with `error` naming the column, when a filter's value is longer than a table view
// takes (CheckFilterTextLength): the reader then refuses its request.
bool CheckColumnFilterLengths(const std::vector<ColumnFilter>& filters, std::string& error);

}  // namespace Vorn::Protocol
