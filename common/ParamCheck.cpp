#include "common/ParamCheck.h"

#include <algorithm>

#include "common/StringFormat.h"
#include "framework/FileUtil.h"

namespace Vorn::Module {

namespace {

constexpr const char* kEmptyMessage = "Parameter is empty.";
constexpr const char* kIllegalCharMessage = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";

constexpr const char* kControlCharMessage = "Parameter contains a control character or NUL.";

std::string LengthMessage(size_t limit)
{
    return "Parameter length exceeds the upper limit " + std::to_string(limit) + ".";
}

bool HasIllegalChar(std::string_view text)
{
    return text.find_first_of(ILLEGAL_PARAM_CHARS) != std::string_view::npos;
}

bool CheckText(std::string_view text, bool allowEmpty, bool limitLength, std::string& error)
{
    if (limitLength && text.size() > MAX_PARAM_TEXT_LENGTH) {
        error = LengthMessage(MAX_PARAM_TEXT_LENGTH);
        return false;
    }
    if (!allowEmpty && text.empty()) {
        error = kEmptyMessage;
        return false;
    }
    if (HasIllegalChar(text)) {
        error = kIllegalCharMessage;
        return false;
    }
    return true;
}

// `check` on each text in order, stopping at the first refusal.
bool CheckEach(bool (*check)(std::string_view, std::string&), const std::vector<std::string>& texts,
               std::string& error)
{
    return std::all_of(texts.begin(), texts.end(), [check, &error](const std::string& text) { return check(text, error); });
}

}  // namespace

bool CheckParamText(std::string_view text, std::string& error)
{
    return CheckText(text, false, true, error);
}

bool CheckParamTextAllowEmpty(std::string_view text, std::string& error)
{
    return CheckText(text, true, true, error);
}

bool CheckParamTextNoLimit(std::string_view text, std::string& error)
{
    return CheckText(text, false, false, error);
}

bool CheckPathParamText(std::string_view text, std::string& error)
{
    if (text.size() > MAX_PATH_PARAM_LENGTH) {
        error = LengthMessage(MAX_PATH_PARAM_LENGTH);
        return false;
    }
    if (text.empty()) {
        error = kEmptyMessage;
        return false;
    }
    if (FileUtil::CheckPathInvalidChar(text)) {
        error = kControlCharMessage;
        return false;
    }
    return true;
}

bool CheckPathParamTexts(const std::vector<std::string>& texts, std::string& error)
{
    return CheckEach(CheckPathParamText, texts, error);
}

bool CheckParamTextPrefixed(ParamTextCheck check, std::string_view text, std::string_view prefix,
                            std::string& error)
{
    std::string detail;
    if (check(text, detail)) {
        return true;
    }
    error = std::string(prefix) + detail;
    return false;
}

bool CheckParamTexts(const std::vector<std::string>& texts, std::string& error)
{
    return CheckEach(CheckParamText, texts, error);
}

}  // namespace Vorn::Module

namespace Vorn::Protocol {

bool CheckTimestampOrder(uint64_t startTimestamp, uint64_t endTimestamp, std::string& error)
{
    if (endTimestamp < startTimestamp) {
        error = "The start timestamp (startTimestamp) should be less than the end timestamp (endTimestamp).";
        return false;
    }
    return true;
}

bool CheckIndexOrder(uint64_t startIndex, uint64_t endIndex, std::string& error)
{
    if (endIndex < startIndex) {
        error = "The start idx should be less than the end idx.";
        return false;
    }
    return true;
}

bool CheckSizeOrder(uint64_t minSize, uint64_t maxSize, std::string& error)
{
    if (maxSize < minSize) {
        error = "[minSize] must be less than [maxSize].";
        return false;
    }
    return true;
}

bool CheckTimestampLimit(uint64_t endTimestamp, std::string& error)
{
    if (endTimestamp > MAX_SIGNED_64) {
        error = "Invalid timestamp, detail: exceeds the maximum limit of " + std::to_string(MAX_SIGNED_64);
        return false;
    }
    return true;
}

bool CheckIndexLimit(uint64_t endIndex, std::string& error)
{
    if (endIndex > MAX_SIGNED_64) {
        error = "Invalid idx, detail: exceeds the maximum limit of " + std::to_string(MAX_SIGNED_64);
        return false;
    }
    return true;
}

bool CheckTimestampRange(uint64_t endTimestamp, std::string& error)
{
    if (endTimestamp > MAX_SIGNED_64) {
        error = StringUtil::FormatString("Invalid timestamp, detail: exceeds the range of [{},{}]", "0",
                                         std::to_string(MAX_SIGNED_64));
        return false;
    }
    return true;
}

bool CheckRangeFilters(const std::map<std::string, std::pair<double, double>>& rangeFilters, std::string& error)
{
    for (const auto& [key, bounds] : rangeFilters) {
        if (bounds.first < 0 || bounds.second < 0) {
            error = "Invalid range value, detail: less than 0";
            return false;
        }
        if (bounds.first > MAX_RANGE_FILTER_VALUE || bounds.second > MAX_RANGE_FILTER_VALUE) {
            error = "Invalid range value, detail: greater than 1000000000000";
            return false;
        }
    }
    return true;
}

}  // namespace Vorn::Protocol
