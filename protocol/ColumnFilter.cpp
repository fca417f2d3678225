/*
 * Turns a request's list of JSON texts into column filters and checks their lengths. Reading
 * carries on past bad elements, while the length check stops at the first filter that fails.
 */
#include "protocol/ColumnFilter.h"

#include <optional>

#include "common/JsonUtil.h"
#include "protocol/JsonFields.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {

bool ReadColumnFilterTexts(const rapidjson::Value& params, std::string_view key, const std::string& command,
                           std::vector<ColumnFilter>& filters, std::string& error, bool nonObjectIsInvalid)
{
    const rapidjson::Value* list = Json::FindMember(params, key);
    // A missing list or one that is no array means no filters, not an error; filters and error
    // stay untouched.
    if (list == nullptr || !list->IsArray()) {
        return true;
    }
    bool allParsed = true;
    for (const auto& element : list->GetArray()) {
        if (!element.IsString()) {
            continue;
        }
        std::string parseError;
        const std::optional<rapidjson::Document> filter = JsonUtil::TryParse(Json::TextOf(element), parseError);
        if (!filter.has_value() || (nonObjectIsInvalid && !filter->IsObject())) {
            error = "Failed to set request base info because invalid filter json, command is: " + command;
            // Remembered instead of returned, so filters after the bad one are still appended; the
            // caller can get false together with a partly filled list.
            allParsed = false;
            continue;
        }
        filters.push_back({Json::TextOrEmpty(*filter, "columnName"), Json::TextOrEmpty(*filter, "value")});
    }
    return allParsed;
}

bool CheckColumnFilterLengths(const std::vector<ColumnFilter>& filters, std::string& error)
{
    for (const auto& filter : filters) {
        if (!CheckFilterTextLength(filter.columnName, filter.value, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace Vorn::Protocol
