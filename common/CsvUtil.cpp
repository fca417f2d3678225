/*
 * Splits a line in one pass, counting the quotes seen in the current field to tell commas that
 * separate from commas that belong to the text.
 */
#include "common/CsvUtil.h"

#include <cstdint>

namespace Vorn::StringUtil {

std::vector<std::string> SplitCsvLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    uint64_t quotes = 0;
    for (const char c : line) {
        // An odd count means a quote is still open: in "a,b" the comma comes after one quote and
        // stays.
        if (c == ',' && quotes % 2 != 0) {
            field.push_back(c);
        } else if (c == ',') {
            fields.push_back(quotes != 0 ? "\"" + field + "\"" : field);
            field.clear();
            quotes = 0;
        } else if (c == '"') {
            ++quotes;
        } else if (c == '\r' || c == '\n') {
            break;
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty()) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace Vorn::StringUtil
