#pragma once
// Checks of request parameters. Every handler passes the free-text parameters it
// receives through CheckParamText (or a variant) before using them, and the request
// validators share the bound and range checks below. A refusal replaces the caller's
// error text with a detail message; the caller puts its own prefix in front, e.g.
// "Invalid deviceId, detail: " + "Parameter is empty.".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vorn::Module {

// Bytes a parameter text must not hold: shell metacharacters, quotes and control bytes.
inline constexpr std::string_view ILLEGAL_PARAM_CHARS{"|;&$><`!\n\"'\t\r\f\0", 15};
inline constexpr size_t MAX_PARAM_TEXT_LENGTH = 500;  // bytes, as received

// Refuses a text that is longer than 500 bytes, empty, or holds an illegal byte (tested in
// that order).
bool CheckParamText(std::string_view text, std::string& error);
// The same, but an empty text is accepted (optional fields).
bool CheckParamTextAllowEmpty(std::string_view text, std::string& error);
// The same as CheckParamText without the length limit.
bool CheckParamTextNoLimit(std::string_view text, std::string& error);
// Paths and ids built from paths, such as the text rank id "[DRAVIK]<database path>__0":
// any path the file system accepts passes ("/data/run's/a;b", "x$y|z", "a&b"), with room for
// an id's decoration around the longest path. Refused, in this order: longer than
// MAX_PATH_PARAM_LENGTH bytes, empty, holding NUL or another control character.
inline constexpr size_t MAX_PATH_PARAM_LENGTH = 4096 + 255;
bool CheckPathParamText(std::string_view text, std::string& error);
// CheckPathParamText on each element in order, stopping at the first refusal.
bool CheckPathParamTexts(const std::vector<std::string>& texts, std::string& error);
// One of the checks above, for tables of checks.
using ParamTextCheck = bool (*)(std::string_view text, std::string& error);
// `check` on `text`; a refusal's detail follows `prefix`:
//   "Invalid deviceId, detail: " + "Parameter is empty."
bool CheckParamTextPrefixed(ParamTextCheck check, std::string_view text, std::string_view prefix,
                            std::string& error);
// CheckParamText on each element in order, stopping at the first refusal.
bool CheckParamTexts(const std::vector<std::string>& texts, std::string& error);

}  // namespace Vorn::Module

namespace Vorn::Protocol {

// Paging checks (CheckPageParams, CheckPageRange) live with the table-view parameters in
// protocol/TableViewParams.h.

inline constexpr uint64_t MAX_SIGNED_64 = 9223372036854775807ULL;
inline constexpr double MAX_RANGE_FILTER_VALUE = 1000000000000.0;

// Ordered bounds: the end must not be smaller than the start (equal values pass).
bool CheckTimestampOrder(uint64_t startTimestamp, uint64_t endTimestamp, std::string& error);
bool CheckIndexOrder(uint64_t startIndex, uint64_t endIndex, std::string& error);
bool CheckSizeOrder(uint64_t minSize, uint64_t maxSize, std::string& error);

// An end value above the largest signed 64-bit value is refused: with "Invalid timestamp,
// detail: exceeds the maximum limit of ...", "Invalid idx, detail: ..." or, for table views,
// "Invalid timestamp, detail: exceeds the range of [0,9223372036854775807]".
bool CheckTimestampLimit(uint64_t endTimestamp, std::string& error);
bool CheckIndexLimit(uint64_t endIndex, std::string& error);
bool CheckTimestampRange(uint64_t endTimestamp, std::string& error);

// Every filter's two bounds must lie in [0, 10^12]; filters are tested in key order, the
// lower-bound rule before the upper-bound rule.
bool CheckRangeFilters(const std::map<std::string, std::pair<double, double>>& rangeFilters, std::string& error);

}  // namespace Vorn::Protocol
