/*
 * Turns the JSON parameters of a table request into filters, an order and range filters, accepting
 * a column when the view's list has its key and flags it for that use. ParseTableViewParams reads
 * page values, filters, order and range filters in that order and stops at the first failure.
 * Outputs are written as members are accepted, so after a false return they can hold part of the
 * request. Page values are read there without a range check; callers run the page checks
 * separately. The last two functions go the other way and describe the columns as JSON for a
 * response.
 */
#include "protocol/TableViewParams.h"

#include "common/StringFormat.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

constexpr int64_t MIN_PAGE_SIZE = 1;
constexpr int64_t MAX_PAGE_SIZE = 1000;
constexpr int64_t MIN_CURRENT_PAGE = 1;
// Beyond 32 bits, so page numbers stay int64_t throughout. The largest page times the largest page
// size is 10^13, which still fits int64_t.
constexpr int64_t MAX_CURRENT_PAGE = 10000000000;

// The view points into the JSON value and is valid only while that value lives unchanged. Passing
// the length keeps a name with an embedded zero byte whole.
std::string_view KeyOf(const rapidjson::Value& name)
{
    return std::string_view(name.GetString(), name.GetStringLength());
}

std::string NonExistColumnText(std::string_view key)
{
    return StringUtil::FormatString("Invalid filter, detail: Non-exist column '{}'", key);
}

// "`Event Type`" -> "Event Type"; names shorter than three bytes stay as they are.
std::string_view WithoutBackticks(std::string_view name)
{
    // Three bytes is the shortest name with something between the backticks: "`A`" gives substr(1,
    // 1), "A", while "``" would become an empty name and is left alone.
    if (name.size() >= 3 && name.front() == '`' && name.back() == '`') {
        return name.substr(1, name.size() - 2);
    }
    return name;
}

}  // namespace

// Counts bytes, not characters, so multi-byte UTF-8 text reaches the limit sooner. 16384 bytes
// pass, 16385 fail; `error` is written only on failure.
bool CheckFilterTextLength(std::string_view name, std::string_view text, std::string& error)
{
    if (text.size() <= MAX_FILTER_TEXT_BYTES) {
        return true;
    }
    error = StringUtil::FormatString("Filter of '{}' is too long: {} bytes, at most {}.", name,
                                     std::to_string(text.size()), std::to_string(MAX_FILTER_TEXT_BYTES));
    return false;
}

// Returns a pointer into the caller's list, so that list must outlive its use. If two columns
// share a key, the first in list order wins.
const ColumnAttr* FindColumnByKey(ColumnAttrs columns, std::string_view key)
{
    for (const auto& column : columns) {
        if (column.key == key) {
            return &column;
        }
    }
    return nullptr;
}

// Each parser writes its text to `detail`, and the step's own prefix goes in front: an unknown
// filter column "x" yields "Failed set filters from json param: Invalid filter, detail: Non-exist
// column 'x'".
bool ParseTableViewParams(const rapidjson::Value& params, TableViewParams& tableParams, ColumnAttrs columns,
                          std::string& error)
{
    ReadPageParams(tableParams, params);
    std::string detail;
    if (!ParseFilters(tableParams.filters, params, columns, detail)) {
        error = "Failed set filters from json param: " + detail;
        return false;
    }
    if (!ParseOrderBy(tableParams.orderBy, tableParams.desc, params, columns, detail)) {
        error = "Failed set order by json param: " + detail;
        return false;
    }
    if (!ParseRangeFilters(tableParams.rangeFilters, params, columns, detail)) {
        error = "Failed set range filters from json param: " + detail;
        return false;
    }
    return true;
}

bool ParseFilters(std::map<std::string, std::string>& filters, const rapidjson::Value& params, ColumnAttrs columns,
                  std::string& error)
{
    const std::string prefix = "Failed to set filters params from param json object: ";
    if (!params.IsObject()) {
        error = prefix + "json is null or type invalid";
        return false;
    }
    const rapidjson::Value* filterJson = Json::FindMember(params, "filters");
    // Leaving the member off is valid and adds no filters; a member of another type, such as an
    // array, is refused below.
    if (filterJson == nullptr) {
        return true;
    }
    if (!filterJson->IsObject()) {
        error = prefix + "filter json is null or type invalid";
        return false;
    }
    for (const auto& member : filterJson->GetObject()) {
        if (!member.value.IsString()) {
            error = prefix + "invalid type";
            return false;
        }
        const std::string_view key = KeyOf(member.name);
        const ColumnAttr* column = FindColumnByKey(columns, key);
        if (column == nullptr) {
            error = NonExistColumnText(key);
            return false;
        }
        if (!column->searchable) {
            error = StringUtil::FormatString("Invalid filter, detail: column '{}' is not searchable", key);
            return false;
        }
        std::string text = Json::TextOf(member.value);
        if (!CheckFilterTextLength(key, text, error)) {
            return false;
        }
        // The map owns copies of key and text, so it does not depend on the request's JSON.
        // emplace keeps an existing entry: when a key is repeated in the request, its first text
        // stays.
        filters.emplace(std::string(column->key), std::move(text));
    }
    return true;
}

bool ParseOrderBy(std::string& orderBy, bool& desc, const rapidjson::Value& params, ColumnAttrs columns,
                  std::string& error)
{
    const std::string prefix = "Failed to set orderBy param from param json object: ";
    if (!params.IsObject()) {
        error = prefix + "json is null or type invalid";
        return false;
    }
    const rapidjson::Value* orderByJson = Json::FindMember(params, "orderBy");
    if (orderByJson == nullptr) {
        return true;
    }
    if (!orderByJson->IsString()) {
        error = prefix + "orderBy is null or type invalid";
        return false;
    }
    const std::string key = Json::TextOf(*orderByJson);
    // An empty key counts as no requested order: `orderBy` and `desc` keep the caller's values,
    // and "order" and "desc" are not looked at.
    if (key.empty()) {
        return true;
    }
    const ColumnAttr* column = FindColumnByKey(columns, key);
    if (column == nullptr) {
        error = prefix + "Non-exist column " + key;
        return false;
    }
    if (!column->sortable) {
        error = StringUtil::FormatString("Invalid order, detail: column '{}' is not sortable", column->name);
        return false;
    }
    orderBy = std::string(column->key);

    const std::string order = Json::TextOrEmpty(params, "order");
    // A non-empty "order" overrides "desc". Only the exact text "descend" sorts downwards;
    // "ascend", or any other text, sets `desc` to false.
    if (!order.empty()) {
        desc = order == "descend";
    } else {
        Json::ReadBool(params, "desc", desc);
    }
    return true;
}

bool ParseRangeFilters(std::map<std::string, std::pair<double, double>>& rangeFilters,
                       const rapidjson::Value& params, ColumnAttrs columns, std::string& error)
{
    const std::string prefix = "Failed to set range filters params from param json object: ";
    if (!params.IsObject()) {
        error = prefix + "json is null or type invalid";
        return false;
    }
    const rapidjson::Value* rangeJson = Json::FindMember(params, "rangeFilters");
    if (rangeJson == nullptr) {
        return true;
    }
    if (!rangeJson->IsObject()) {
        error = prefix + "filter json is null or type invalid";
        return false;
    }
    for (const auto& member : rangeJson->GetObject()) {
        if (!member.value.IsArray()) {
            error = prefix + "format error.";
            return false;
        }
        const auto bounds = member.value.GetArray();
        // The size is tested first because indexing past the end of a rapidjson array is not
        // allowed. The shape is checked before the column, so an unknown key with malformed bounds
        // reports the bounds.
        if (bounds.Size() != 2 || !bounds[0].IsNumber() || !bounds[1].IsNumber()) {
            error = "Invalid range array size or range array type.";
            return false;
        }
        // Integers become doubles here, exact up to 2^53. The bounds are not compared or swapped:
        // [4096, 0] is stored as (4096, 0).
        const std::pair<double, double> range(bounds[0].GetDouble(), bounds[1].GetDouble());
        const std::string_view key = KeyOf(member.name);
        const ColumnAttr* column = FindColumnByKey(columns, key);
        if (column == nullptr) {
            error = NonExistColumnText(key);
            return false;
        }
        if (!column->rangeFilterable) {
            error = StringUtil::FormatString("Invalid range filter, detail: column '{}' is not range filterable",
                                             key);
            return false;
        }
        rangeFilters.emplace(std::string(column->key), range);
    }
    return true;
}

void ReadPageParams(PageParams& page, const rapidjson::Value& params)
{
    Json::ReadInteger(params, "currentPage", page.currentPage);
    Json::ReadInteger(params, "pageSize", page.pageSize);
}

// Both limits are inclusive. The page size is tested first, so when both values are out of range
// the text names the page size alone.
bool CheckPageParams(int64_t pageSize, int64_t currentPage, std::string& error)
{
    if (pageSize < MIN_PAGE_SIZE || pageSize > MAX_PAGE_SIZE) {
        error = "pagesize: " + std::to_string(pageSize) + " is invalid";
        return false;
    }
    if (currentPage < MIN_CURRENT_PAGE || currentPage > MAX_CURRENT_PAGE) {
        error = "current page: " + std::to_string(currentPage) + " is invalid";
        return false;
    }
    return true;
}

bool CheckOptionalPageParams(int64_t pageSize, int64_t currentPage, std::string& error)
{
    // Both must be 0 to count as left off. With page size 0 and current page 3 the full check runs
    // and fails with "Invalid pagination params, detail: pagesize: 0 is invalid".
    if (pageSize == 0 && currentPage == 0) {
        return true;
    }
    std::string detail;
    if (!CheckPageParams(pageSize, currentPage, detail)) {
        error = "Invalid pagination params, detail: " + detail;
        return false;
    }
    return true;
}

bool CheckPageRange(uint64_t pageSize, uint64_t currentPage, std::string& error)
{
    // Must come before the casts below: 2^63 does not fit int64_t and would turn negative, and the
    // error text would then show a number the request never sent.
    if (!std::in_range<int64_t>(pageSize) || !std::in_range<int64_t>(currentPage)) {
        error = "page size or current page is too big";
        return false;
    }
    return CheckPageParams(static_cast<int64_t>(pageSize), static_cast<int64_t>(currentPage), error);
}

// `allocator` must be the one of the document the result ends up in, since the object's memory
// comes from it.
rapidjson::Value ColumnAttrToJson(const ColumnAttr& column, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    Json::Add(json, "name", WithoutBackticks(column.name), allocator);
    Json::Add(json, "key", column.key, allocator);
    Json::Add(json, "sortable", column.sortable, allocator);
    Json::Add(json, "searchable", column.searchable, allocator);
    Json::Add(json, "rangeFilterable", column.rangeFilterable, allocator);
    return json;
}

rapidjson::Value ColumnAttrsToJson(rapidjson::Document::AllocatorType& allocator, ColumnAttrs columns)
{
    rapidjson::Value json(rapidjson::kArrayType);
    for (const auto& column : columns) {
        // Hidden columns are left out of the response, but the parsers do not look at `shown`, so
        // a request can still filter or sort by one.
        if (column.shown) {
            json.PushBack(ColumnAttrToJson(column, allocator), allocator);
        }
    }
    return json;
}

}  // namespace Vorn::Protocol
