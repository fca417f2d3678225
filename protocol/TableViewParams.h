#pragma once
// Paging, ordering and filter parameters of table views, checked against the constant
// column list of the view.
//
//   params {"currentPage": 2, "pageSize": 50, "orderBy": "size", "order": "descend",
//           "filters": {"owner": "PTA"}, "rangeFilters": {"size": [0, 4096]}}
//   -> currentPage 2, pageSize 50, orderBy "size", desc true,
//      filters {owner: "PTA"}, rangeFilters {size: (0, 4096)}
//
// Parse operations stop at the first bad member with one error text; none throws.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>

namespace Vorn::Protocol {

// Page number (1-based) and rows per page; ReadPageParams fills them on their own.
struct PageParams {
    int64_t currentPage = 0;
    int64_t pageSize = 0;
};

struct TableViewParams : PageParams {
    std::map<std::string, std::string> filters;  // column key -> filter text
    std::string orderBy;                         // column key; empty: no requested order
    bool desc = false;
    std::map<std::string, std::pair<double, double>> rangeFilters;  // column key -> bounds as given
};

// One column of a table view. Modules keep constant lists of them.
struct ColumnAttr {
    std::string_view name;  // as the queries use it, possibly in backticks: "`Event Type`"
    std::string_view key;   // as requests and responses name it: "eventType"
    bool shown = false;
    bool sortable = false;
    bool searchable = false;
    bool rangeFilterable = false;
};

using ColumnAttrs = std::span<const ColumnAttr>;

// The column whose key equals `key` exactly; null when there is none.
const ColumnAttr* FindColumnByKey(ColumnAttrs columns, std::string_view key);

// The longest text a table view filters by. Filters become LIKE patterns ("%" + the text,
// wildcards escaped, + "%"), and SQLite refuses patterns beyond 50,000 bytes.
inline constexpr size_t MAX_FILTER_TEXT_BYTES = 16384;

// False, with `error` saying so, when the filter text of `name` (a column key or the
// request member) is longer than MAX_FILTER_TEXT_BYTES:
//   "Filter of 'name' is too long: 102400 bytes, at most 16384."
bool CheckFilterTextLength(std::string_view name, std::string_view text, std::string& error);

// Page values, filters, order and range filters of one request.
bool ParseTableViewParams(const rapidjson::Value& params, TableViewParams& tableParams, ColumnAttrs columns,
                          std::string& error);
// "filters": {key: text, ...}; every key a searchable column, every text within
// MAX_FILTER_TEXT_BYTES.
bool ParseFilters(std::map<std::string, std::string>& filters, const rapidjson::Value& params, ColumnAttrs columns,
                  std::string& error);
// "orderBy": key of a sortable column; the direction from "order" ("descend") or "desc".
bool ParseOrderBy(std::string& orderBy, bool& desc, const rapidjson::Value& params, ColumnAttrs columns,
                  std::string& error);
// "rangeFilters": {key: [first, second], ...}; every key a range-filterable column.
bool ParseRangeFilters(std::map<std::string, std::pair<double, double>>& rangeFilters,
                       const rapidjson::Value& params, ColumnAttrs columns, std::string& error);
// "currentPage" and "pageSize" when they are integers within int64; never fails.
void ReadPageParams(PageParams& page, const rapidjson::Value& params);

// Page size 1..1000, then current page 1..10000000000.
bool CheckPageParams(int64_t pageSize, int64_t currentPage, std::string& error);
// Paging that a request may leave off: both 0 passes; otherwise CheckPageParams, its text
// after "Invalid pagination params, detail: ".
bool CheckOptionalPageParams(int64_t pageSize, int64_t currentPage, std::string& error);
// The same for unsigned values, refusing first any value beyond int64.
bool CheckPageRange(uint64_t pageSize, uint64_t currentPage, std::string& error);

// {"name", "key", "sortable", "searchable", "rangeFilterable"}; "name" loses one enclosing
// pair of backticks: "`Event Type`" -> "Event Type", "``" stays "``".
rapidjson::Value ColumnAttrToJson(const ColumnAttr& column, rapidjson::Document::AllocatorType& allocator);
// Array of the shown columns, in list order.
rapidjson::Value ColumnAttrsToJson(rapidjson::Document::AllocatorType& allocator, ColumnAttrs columns);

}  // namespace Vorn::Protocol
