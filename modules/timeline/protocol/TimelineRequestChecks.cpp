/*
 * Validates the parameters of timeline requests that have already been read, before they are used
 * for a query. Each public check runs its rules in a fixed order, stops at the first that fails
 * and leaves that rule's text in the caller's `error`; the parameters are not changed. The checks
 * are built from shared helpers for pages, time windows, depths and sort directions, with rules
 * for custom categories on top. Time windows are judged together with a minimum timestamp, so that
 * adding it to either end cannot wrap. All but the kernel detail check also return the verdict as
 * a bool.
 */
#include "modules/timeline/protocol/TimelineRequestChecks.h"

#include <limits>
#include <set>
#include <string_view>

#include "common/ParamCheck.h"
#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {

namespace {

// Limits of the custom classification rules. All are inclusive: 50 rules pass and 51 are refused.
// Category and keyword lengths are counted in characters, not in bytes.
constexpr size_t kMaxRules = 50;
constexpr size_t kMaxCategoryCharacters = 50;
constexpr size_t kMaxKeywordsPerRule = 20;
constexpr int64_t kKeywordCharacterBudget = 200;

constexpr char kInvalidRule[] = "Invalid custom classification rule.";
// ASCII white space only; a no-break space or another Unicode space counts as content, so a text
// made of those is not blank.
constexpr char kWhitespace[] = " \t\n\r\f\v";

// Names are matched exactly, case included. The set is built on the first call and shared
// afterwards; initialising a local static is thread-safe.
const std::set<std::string, std::less<>>& SystemViewLayers()
{
    static const std::set<std::string, std::less<>> layers = {"Python", "VRAX",          "Zorbel Hardware", "TRELL",
                                                              "CCU",    "COMMUNICATION", "Overlap Analysis"};
    return layers;
}

// Names a custom category may not take. The transparent comparator std::less<> lets a string_view
// be looked up without building a string. The caller trims first, so " Conv " is refused, while
// "conv" differs in case and passes.
const std::set<std::string, std::less<>>& ReservedCategories()
{
    static const std::set<std::string, std::less<>> categories = {"Computing Time",  "Paged Attention", "SDMA",
                                                                  "Flash Attention", "Matmul",          "Conv",
                                                                  "Other Cube",      "Other Vector",    "Other"};
    return categories;
}

const std::set<std::string, std::less<>>& KernelMfuOrderColumns()
{
    static const std::set<std::string, std::less<>> columns = {
        "rankId",       "opName",         "kernelName", "kernelStartNs", "kernelEndNs", "kernelDurationNs", "mfu",
        "actualTflops", "chipPeakTflops", "flops",      "flopsOpName",   "inputShapes", "outputShapes"};
    return columns;
}

// A scan over a constant array of eight names, with no allocation. The match is exact and an empty
// column is not known.
bool IsKernelOverallOrderColumn(std::string_view column)
{
    static constexpr std::string_view columns[] = {"type",    "acceleratorCore", "number",  "totalTime",
                                                   "avgTime", "minTime",         "maxTime", "ratio"};
    for (std::string_view known : columns) {
        if (column == known) {
            return true;
        }
    }
    return false;
}

// Only these two spellings count: "asc", "ASCEND" and "" all give false, so callers for whom an
// empty order is allowed must deal with it first.
bool IsSortDirection(std::string_view order)
{
    return order == "ascend" || order == "descend";
}

// Page size, then current page, must not be 0; no upper bound.
bool CheckNoZeroPage(uint64_t pageSize, uint64_t current, std::string& error)
{
    if (pageSize == 0) {
        error = "Failed to check page parameter. Page size cannot be zero.";
        return false;
    }
    if (current == 0) {
        error = "Failed to check page parameter. Current cannot be zero.";
        return false;
    }
    return true;
}

// Depths are texts: each must be a harmless text (or empty); when both are given the end
// must not be below the start, each read as its leading number ("a" and "-1" count as 0).
bool CheckDepthRange(const std::string& startDepth, const std::string& endDepth, const char* prefix, std::string& error)
{
    // Receives the helper's own text, which is dropped in favour of the shorter message that names
    // the request and the depth at fault.
    std::string detail;
    if (!Module::CheckParamTextAllowEmpty(startDepth, detail)) {
        error = std::string(prefix) + " start depth is invalid";
        return false;
    }
    if (!Module::CheckParamTextAllowEmpty(endDepth, detail)) {
        error = std::string(prefix) + " end depth is invalid";
        return false;
    }
    // Compared as numbers because text order would be wrong: "10" sorts before "9" as text, yet a
    // range from "9" to "10" is valid. With only one depth given there is no range to compare.
    if (!startDepth.empty() && !endDepth.empty() &&
        StringUtil::StringToInt<uint32_t>(endDepth) < StringUtil::StringToInt<uint32_t>(startDepth)) {
        error = std::string(prefix) + " start depth is bigger than end depth";
        return false;
    }
    return true;
}

// Signed 64-bit page fields as the page-range rule sees them: negative ones are "too big".
bool CheckSignedPageRange(int64_t pageSize, int64_t current, std::string& error)
{
    return CheckPageRange(static_cast<uint64_t>(pageSize), static_cast<uint64_t>(current), error);
}

std::string_view Trimmed(std::string_view text)
{
    // Gives a view into the caller's text, which must outlive it. For " a b " the first kept index
    // is 1 and the last is 3, so substr(1, 3) returns "a b"; inner spaces stay.
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// Characters of a UTF-8 text: bytes that are not continuation bytes (10xxxxxx).
size_t CharacterCount(std::string_view text)
{
    size_t count = 0;
    for (const char byte : text) {
        // Counts the lead byte of each character: "é" is 0xC3 0xA9, and only 0xC3 is counted,
        // giving 1. The encoding itself is not validated.
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) {
            ++count;
        }
    }
    return count;
}

// The keywords, joined with a one-character separator, take at most 200 characters.
bool CheckKeywords(const std::vector<std::string>& keywords, std::string& error)
{
    // Starts with the separators, one fewer than the keywords. Three keywords of 100, 60 and 38
    // characters go 2, 102, 162, 200 and just fit; with 39 as the last, 39 exceeds the 38 left and
    // the rule is refused. The type is signed because an empty list would start at -1.
    auto used = static_cast<int64_t>(keywords.size()) - 1;
    for (const auto& keyword : keywords) {
        if (Trimmed(keyword).empty()) {
            error = "Invalid custom classification keyword.";
            return false;
        }
        // Measured on the untrimmed keyword, so surrounding spaces use up the budget too.
        const auto length = static_cast<int64_t>(CharacterCount(keyword));
        if (used > kKeywordCharacterBudget || length > kKeywordCharacterBudget - used) {
            error = "Custom classification keywords are too long.";
            return false;
        }
        used += length;
    }
    return true;
}

bool CheckCustomClassificationRules(const std::vector<CustomClassificationRule>& rules, std::string& error)
{
    if (rules.size() > kMaxRules) {
        error = "Too many custom classification rules.";
        return false;
    }
    std::set<std::string, std::less<>> seen;
    for (const auto& rule : rules) {
        // Blank, reserved and duplicate names are judged on the trimmed text, but the length limit
        // counts the category as sent, spaces included.
        const std::string_view category = Trimmed(rule.category);
        if (category.empty() || ReservedCategories().contains(category) ||
            CharacterCount(rule.category) > kMaxCategoryCharacters || rule.keywords.empty() ||
            rule.keywords.size() > kMaxKeywordsPerRule) {
            error = kInvalidRule;
            return false;
        }
        // emplace reports false when the trimmed name is already there, so "A" and " A " collide
        // while "A" and "a" do not.
        if (!seen.emplace(category).second) {
            error = "Duplicate custom classification category.";
            return false;
        }
        if (!CheckKeywords(rule.keywords, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Both times are compared as unsigned, matching fields that carry a 64-bit unsigned value in a
// signed type: -1 stands for 2^64-1 and not for a time before 0. An equal start and end is a
// valid, empty-length window.
bool CheckTimeWindow(int64_t startTime, int64_t endTime, uint64_t minTimestamp, const char* prefix, std::string& error)
{
    const auto start = static_cast<uint64_t>(startTime);
    const auto end = static_cast<uint64_t>(endTime);
    if (end < start) {
        error = std::string(prefix) + " start time is bigger than end time";
        return false;
    }
    // Asks whether end + minTimestamp would exceed 64 bits, written as a subtraction because the
    // sum itself would wrap. With a minimum of 100, an end of max-100 passes and max-99 is
    // refused. The start is not above the end, so it fits as well.
    if (end > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        error = std::string(prefix) + " end time is invalid";
        return false;
    }
    return true;
}

// The verdict is only in `error`, which is not written on success. A caller that judges by the
// text must pass it in empty.
void CheckKernelDetailParams(const KernelDetailsParams& params, uint64_t minTimestamp, std::string& error)
{
    if (params.current == 0) {
        error = "current is invalid";
        return;
    }
    if (params.pageSize == 0) {
        error = "pageSize is invalid";
        return;
    }
    CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "kernel detail", error);
}

bool CheckSystemViewParams(const SystemViewParams& params, uint64_t minTimestamp, std::string& error)
{
    if (!SystemViewLayers().contains(params.layer)) {
        error = "Layer is invalid";
        return false;
    }
    // The && chain stops at the first failure, so a later check cannot overwrite the text of an
    // earlier one. Reordering the operands changes which message a doubly wrong request gets.
    return CheckSignedPageRange(params.pageSize, params.current, error) &&
           CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "system view", error);
}

bool CheckUnitThreadsParams(const UnitThreadsParams& params, uint64_t minTimestamp, std::string& error)
{
    return CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "unit threads", error) &&
           CheckDepthRange(params.startDepth, params.endDepth, "unit threads", error);
}

bool CheckMemcpyOverallParams(const MemcpyOverallParams& params, uint64_t minTimestamp, std::string& error)
{
    return CheckNoZeroPage(params.pageSize, params.current, error) &&
           CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "memcpy overall", error);
}

bool CheckKernelOverallParams(const KernelOverallParams& params, uint64_t minTimestamp, std::string& error)
{
    if (!CheckNoZeroPage(params.pageSize, params.current, error) ||
        !CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "kernel overall", error)) {
        return false;
    }
    // Without a direction the check ends here, so "orderBy" is judged only when "order" is given.
    if (params.order.empty()) {
        return true;
    }
    if (!IsSortDirection(params.order)) {
        error = "kernel overall order is invalid";
        return false;
    }
    if (!IsKernelOverallOrderColumn(params.orderBy)) {
        error = "kernel overall orderBy is invalid";
        return false;
    }
    return true;
}

// The cheap page and time tests run first; the rules, which need a loop over each keyword, are
// reached only when those pass.
bool CheckSystemViewOverallParams(const SystemViewOverallParams& params, uint64_t minTimestamp, std::string& error)
{
    return CheckNoZeroPage(params.pageSize, params.current, error) &&
           CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "system view overall", error) &&
           CheckCustomClassificationRules(params.customClassificationRules, error);
}

bool CheckEventsViewParams(const EventsViewParams& params, uint64_t minTimestamp, std::string& error)
{
    if (params.pid.empty()) {
        error = "Can not to query events view data while process id is empty.";
        return false;
    }
    if (!CheckSignedPageRange(params.pageSize, params.currentPage, error)) {
        return false;
    }
    for (const auto& filter : params.filterCondition) {
        if (!StringUtil::IsValidName(filter.columnName)) {
            error = "filters exist invalid string value";
            return false;
        }
    }
    return CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "event view", error);
}

bool CheckThreadsSameOperatorParams(const UnitThreadsOperatorsParams& params, uint64_t minTimestamp, std::string& error)
{
    if (!StringUtil::IsValidName(params.orderBy)) {
        error = "There is an SQL injection attack in request parameter orderBy in unit threads operators. ";
        return false;
    }
    if (!CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "unit threads operators", error) ||
        !CheckDepthRange(params.startDepth, params.endDepth, "unit threads operators", error)) {
        return false;
    }
    if (params.processes.empty()) {
        error = "Failed to query threads same operator. process list is empty.";
        return false;
    }
    // One process without a pid or without threads refuses the whole request; it is not skipped.
    for (const auto& process : params.processes) {
        if (process.pid.empty() || process.tidList.empty()) {
            error = "Failed to query threads same operator. process list is invalid.";
            return false;
        }
    }
    return CheckSignedPageRange(params.pageSize, params.current, error);
}

bool CheckKernelMfuListParams(const KernelMfuListParams& params, std::string& error)
{
    if (!Module::CheckParamTexts(params.rankIds, error) ||
        !CheckSignedPageRange(params.pageSize, params.current, error) ||
        !Module::CheckParamTextAllowEmpty(params.opName, error) ||
        !Module::CheckParamTextAllowEmpty(params.kernelName, error)) {
        return false;
    }
    // Comparing the two empty() results is an exclusive or: "mfu" without a direction fails, and
    // so does "ascend" without a column. Both empty means no sorting was asked for. The two tests
    // below therefore see either both values or neither.
    if (params.orderBy.empty() != params.order.empty()) {
        error = "Kernel MFU orderBy and order must be provided together.";
        return false;
    }
    if (!params.orderBy.empty() && !KernelMfuOrderColumns().contains(params.orderBy)) {
        error = "Kernel MFU orderBy is invalid.";
        return false;
    }
    if (!params.order.empty() && !IsSortDirection(params.order)) {
        error = "Kernel MFU order is invalid.";
        return false;
    }
    return true;
}

bool CheckFtraceStatParams(const SystemViewFtraceStatParams& params, std::string& error)
{
    if (!CheckNoZeroPage(static_cast<uint64_t>(params.pageSize), static_cast<uint64_t>(params.current), error)) {
        return false;
    }
    if (!StringUtil::IsValidName(params.orderBy)) {
        error = "There is an SQL injection attack in request parameter orderBy for ftrace stat.";
        return false;
    }
    for (const auto& filter : params.filterCondition) {
        // The filter's value has to pass the same name rule as its column, and one bad filter
        // refuses the request.
        if (!StringUtil::IsValidName(filter.columnName) || !StringUtil::IsValidName(filter.value)) {
            error = "filters contain invalid string value for ftrace stat.";
            return false;
        }
    }
    return true;
}

}  // namespace Vorn::Protocol
