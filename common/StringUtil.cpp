#include "common/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

#include "common/NumberUtil.h"
#include "platform/CodePage.h"

namespace Vorn::StringUtil {

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Integer value as strtoll reads it (leading blanks, sign, leading digits); nothing when no
// digit is read or the value does not fit.
std::optional<long long> LeadingInteger(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

// Text up to its first NUL.
std::string UpToNul(const std::string& text)
{
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '@' || c == ':' || c == '-';
}

}  // namespace

// A scan, not a regular expression: texts come from requests, and std::regex recurses once per
// character, so a long one exhausts the stack.
bool IsValidName(const std::string& text)
{
    char previous = '\0';
    for (const char c : text) {
        if (!IsNameCharacter(c) || (c == '-' && previous == '-')) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ToLower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), LowerAscii);
    return result;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part)
{
    return ToLower(text).find(ToLower(part)) != std::string::npos;
}

std::string ReplaceNonPrintable(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            c = '_';
        }
    }
    return result;
}

std::string Join(const std::vector<std::string>& texts, const char* separator)
{
    const std::string_view sep = separator == nullptr ? std::string_view() : std::string_view(separator);
    std::string result;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            result += sep;
        }
        result += texts[i];
    }
    return result;
}

std::string Join(const std::vector<int64_t>& numbers, const char* separator)
{
    std::vector<std::string> texts;
    texts.reserve(numbers.size());
    for (int64_t number : numbers) {
        texts.push_back(std::to_string(number));
    }
    return Join(texts, separator);
}

std::string JoinQuoted(const std::vector<std::string>& texts)
{
    std::string result;
    for (const auto& text : texts) {
        if (text.empty()) {
            continue;
        }
        if (!result.empty()) {
            result += ',';
        }
        result += '\'';
        for (char c : text) {
            if (c == '\'') {
                result += '\'';
            }
            result += c;
        }
        result += '\'';
    }
    return result;
}

std::string JoinSortedNumbers(const std::vector<std::string>& texts)
{
    std::vector<std::pair<int32_t, std::string>> keyed;
    keyed.reserve(texts.size());
    for (const auto& text : texts) {
        keyed.emplace_back(StringToInt<int32_t>(text), text);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::string result = "(";
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0) {
            result += ", ";
        }
        result += keyed[i].second;
    }
    result += ")";
    return result;
}

std::string MakePlaceholders(uint64_t count)
{
    std::string result;
    if (count == 0) {
        return result;
    }
    result.reserve(count * 2);
    result += '?';
    for (uint64_t i = 1; i < count; ++i) {
        result += ",?";
    }
    return result;
}

std::vector<std::string> SplitByRegex(const std::string& text, const std::string& pattern)
{
    const std::regex separator(pattern, std::regex::ECMAScript);
    std::vector<std::string> pieces;
    auto next = std::sregex_iterator(text.begin(), text.end(), separator);
    const auto end = std::sregex_iterator();
    if (next == end) {
        pieces.push_back(text);
        return pieces;
    }
    std::string tail;
    for (; next != end; ++next) {
        pieces.push_back(next->prefix().str());
        tail = next->suffix().str();
    }
    if (!tail.empty()) {
        pieces.push_back(tail);
    }
    return pieces;
}

std::vector<std::string> SplitParenthesisList(std::string& text)
{
    text.erase(std::remove(text.begin(), text.end(), '('), text.end());
    text.erase(std::remove(text.begin(), text.end(), ')'), text.end());
    std::vector<std::string> items;
    for (auto& piece : SplitByRegex(text, ",")) {
        const size_t first = piece.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = piece.find_last_not_of(' ');
        items.push_back(piece.substr(first, last - first + 1));
    }
    return items;
}

std::optional<std::smatch> RegexMatch(const std::string& text, const std::string& pattern)
{
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        std::smatch match;
        if (std::regex_match(text, match, expression)) {
            return match;
        }
    } catch (const std::regex_error&) {
    }
    return std::nullopt;
}

std::optional<std::smatch> RegexSearch(const std::string& text, const std::string& pattern)
{
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        std::smatch match;
        if (std::regex_search(text, match, expression)) {
            return match;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string ToTwoDecimals(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(2) << value;
    return out.str();
}

std::string MaxNumberText(const std::string& first, const std::string& second)
{
    const auto left = LeadingInteger(first);
    const auto right = LeadingInteger(second);
    if (!left || !right || *left >= *right) {
        return first;
    }
    return second;
}

bool IsUtf8(std::string_view text)
{
    size_t i = 0;
    const size_t size = text.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t continuation = 0;
        if (lead <= 0x7F) {
            continuation = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
        } else {
            return false;
        }
        if (continuation >= size - i) {
            return false;
        }
        for (size_t k = 1; k <= continuation; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += continuation + 1;
    }
    return true;
}

std::string ToUtf8(const std::string& text)
{
    if (IsUtf8(text) || Platform::GetACP() != Platform::CP_GBK_CODE_PAGE) {
        return text;
    }
    const auto converted =
        Platform::ConvertCodePage(UpToNul(text), Platform::CP_GBK_CODE_PAGE, Platform::CP_UTF8_CODE_PAGE, false);
    return converted ? UpToNul(*converted) : std::string();
}

std::string Utf8ToGbk(const char* text)
{
    if (text == nullptr) {
        return {};
    }
    const std::string input(text);
    if (input.empty()) {
        return input;
    }
    const auto converted =
        Platform::ConvertCodePage(input, Platform::CP_UTF8_CODE_PAGE, Platform::CP_GBK_CODE_PAGE, true);
    if (!converted || converted->empty()) {
        return input;
    }
    const std::string result = UpToNul(*converted);
    return IsUtf8(result) ? result : input;
}

std::string Utf8ToAnsi(const char* text)
{
    if (text == nullptr) {
        return {};
    }
    const auto converted =
        Platform::ConvertCodePage(std::string(text), Platform::CP_UTF8_CODE_PAGE, Platform::CP_ACP_CODE_PAGE, false);
    return converted ? UpToNul(*converted) : std::string();
}

std::string Utf8ToLocal(const std::string& text)
{
    if (!IsUtf8(text)) {
        return text;
    }
    return Utf8ToAnsi(Utf8ToGbk(text.c_str()).c_str());
}

}  // namespace Vorn::StringUtil
