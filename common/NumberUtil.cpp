#include "common/NumberUtil.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string_view>

#include "framework/ServerLog.h"

namespace Vorn::StringUtil {

namespace {

constexpr const char* kBlanks = " \t\n\r";
constexpr long double kMinInt64 = -9223372036854775808.0L;
constexpr long double kMaxInt64 = 9223372036854775807.0L;
constexpr long double kTextScalingFrom = 1e12L;

// The C library's conversion: `convert` is one of the strto* functions. Returns false when
// nothing could be read or the value is out of the function's range.
template <typename T, typename Convert>
bool ConvertLeading(const std::string& text, Convert convert, T& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = convert(begin, &end);
    return end != begin && errno != ERANGE;
}

bool InInt32Range(long long value)
{
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t SkipDigits(const std::string& text, size_t at)
{
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
    }
    return at;
}

// The whole text matches [+-]?(\d+\.?\d*|\.\d+).
bool IsPlainDecimal(const std::string& text)
{
    size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (at < text.size() && IsDigit(text[at])) {
        at = SkipDigits(text, at);
        if (at < text.size() && text[at] == '.') {
            at = SkipDigits(text, at + 1);
        }
        return at == text.size();
    }
    if (at < text.size() && text[at] == '.') {
        const size_t digitsEnd = SkipDigits(text, at + 1);
        return digitsEnd > at + 1 && digitsEnd == text.size();
    }
    return false;
}

int64_t RoundToInt64OrZero(long double value)
{
    const long double rounded = std::round(value);
    if (!std::isfinite(rounded) || rounded < kMinInt64 || rounded > kMaxInt64) {
        return 0;
    }
    return static_cast<int64_t>(rounded);
}

std::string FixedText(long double value, int precision)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(precision) << value;
    return out.str();
}

}  // namespace

namespace Detail {

int32_t TextToInt32(const std::string& text)
{
    long long value = 0;
    if (text.empty() || !ConvertLeading(text, [](const char* s, char** e) { return std::strtoll(s, e, 10); }, value) ||
        !InInt32Range(value)) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

uint32_t TextToNonNegativeInt32(const std::string& text)
{
    const int32_t value = TextToInt32(text);
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

int64_t TextToInt64(const std::string& text)
{
    long long value = 0;
    if (text.empty() || !ConvertLeading(text, [](const char* s, char** e) { return std::strtoll(s, e, 10); }, value)) {
        return 0;
    }
    return static_cast<int64_t>(value);
}

uint64_t TextToUint64(const std::string& text)
{
    unsigned long long value = 0;
    if (text.empty() ||
        !ConvertLeading(text, [](const char* s, char** e) { return std::strtoull(s, e, 10); }, value)) {
        return 0;
    }
    return static_cast<uint64_t>(value);
}

double TextToDouble(const std::string& text)
{
    double value = 0;
    if (text.empty() || !ConvertLeading(text, [](const char* s, char** e) { return std::strtod(s, e); }, value)) {
        return 0;
    }
    return value;
}

long double TextToLongDouble(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long double value = std::strtold(begin, &end);
    if (end == begin) {
        Server::ServerLog::Error("Value out of range: ", "stold");
        return 0;
    }
    if (errno == ERANGE) {
        Server::ServerLog::Error("Out of range: ", "stold");
        return 0;
    }
    return value;
}

}  // namespace Detail

std::string ExtractNumber(const std::string& text)
{
    const size_t start = text.find_first_of("0123456789+-");
    if (start == std::string::npos) {
        return "0";
    }
    const size_t last = text.find_last_of("0123456789");
    if (last == std::string::npos || last < start) {
        return {};
    }
    return text.substr(start, last - start + 1);
}

std::string SubtractToString(const std::string& first, const std::string& second, int precision)
{
    const long double difference = StringToFloat<long double>(first) - StringToFloat<long double>(second);
    return FixedText(difference, precision);
}

std::string SubtractToStringAdaptive(const std::string& first, const std::string& second, int precision)
{
    const long double difference = StringToFloat<long double>(first) - StringToFloat<long double>(second);
    if (std::isfinite(difference)) {
        const long double fraction = std::fabs(difference - std::trunc(difference));
        if (fraction != 0) {
            const auto magnitude = static_cast<int>(std::trunc(std::log10(fraction)));
            if (magnitude < 0) {
                precision -= magnitude;
            }
        }
    }
    return FixedText(difference, precision);
}

int64_t ValueToThousandths(long double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    if (value < kTextScalingFrom) {
        return RoundToInt64OrZero(value * 1000);
    }
    // Move the decimal point three places right in the text, so that no binary rounding
    // touches the digits that become the integer part.
    char buffer[128];
    const int length = std::snprintf(buffer, sizeof(buffer), "%Lf", value);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return 0;
    }
    const std::string_view printed(buffer, static_cast<size_t>(length));
    const size_t dot = printed.find('.');
    if (dot == std::string_view::npos) {
        return 0;
    }
    std::string fraction(printed.substr(dot + 1));
    fraction += "000";
    std::string text(printed.substr(0, dot));
    text.append(fraction, 0, 3);
    text += '.';
    text.append(fraction, 3);
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long double scaled = std::strtold(begin, &end);
    if (end == begin || errno == ERANGE) {
        return 0;
    }
    return RoundToInt64OrZero(scaled);
}

int64_t TextToThousandths(std::string& text)
{
    text = Trim(text);
    if (text.empty()) {
        return 0;
    }
    const size_t dot = text.find('.');
    const std::string integerPart = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (fraction.size() > 2) {
        fraction.resize(3);
    } else {
        fraction.append(3 - fraction.size(), '0');
    }
    std::istringstream in(integerPart + fraction);
    int64_t value = 0;
    in >> value;
    if (in.fail() || !in.eof()) {
        return 0;
    }
    return value;
}

std::string ToIntegerText(const std::string& text)
{
    if (!IsPlainDecimal(Trim(text))) {
        return "0";
    }
    const long double value = StringToFloat<long double>(text);
    int64_t integer = 0;
    if (value > kMaxInt64) {
        integer = std::numeric_limits<int64_t>::max();
    } else if (value < kMinInt64) {
        integer = std::numeric_limits<int64_t>::min();
    } else {
        integer = static_cast<int64_t>(value);
    }
    return std::to_string(integer);
}

bool IsNumber(const std::string& text)
{
    std::istringstream in(text);
    double value = 0;
    in >> value;
    return !in.fail() && in.eof();
}

std::string PadNumber(int32_t value, int width)
{
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    }
    return text;
}

}  // namespace Vorn::StringUtil
