#pragma once
// Text <-> number conversions for values that arrive as text (CSV cells, JSON strings,
// SQLite text columns, request parameters). Text-to-number conversions never throw: an
// empty text, a text that does not start with a number and a value out of range give 0.
//
//   StringToInt("12abc") -> 12          StringToInt<uint32_t>("-5") -> 0
//   StringToInt<uint64_t>("-1") -> 18446744073709551615 (the C library's wrap-around)
//   StringToFloat<double>("Cost: 12.5 ms", true) -> 12.5
//   TextToThousandths("12.3456") -> 12345     ValueToThousandths(1.5L) -> 1500

#include <cstdint>
#include <string>
#include <type_traits>

namespace Vorn::StringUtil {

namespace Detail {
int32_t TextToInt32(const std::string& text);
uint32_t TextToNonNegativeInt32(const std::string& text);
int64_t TextToInt64(const std::string& text);
uint64_t TextToUint64(const std::string& text);
double TextToDouble(const std::string& text);
long double TextToLongDouble(const std::string& text);

template <typename>
inline constexpr bool kUnsupported = false;
}  // namespace Detail

// The leading decimal integer of the text (leading white space and a sign allowed, trailing
// characters ignored), by result type:
//   int32_t  (also the plain StringToInt(text))   signed 32-bit range
//   uint32_t                                      signed 32-bit conversion; negatives give 0
//   int64_t / long long                           signed 64-bit range
//   uint64_t / unsigned long long                 unsigned 64-bit; "-n" wraps modulo 2^64
// Nothing is logged.
template <typename T = int32_t>
T StringToInt(const std::string& text)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "StringToInt converts to integers");
    if constexpr (sizeof(T) == 4 && std::is_signed_v<T>) {
        return Detail::TextToInt32(text);
    } else if constexpr (sizeof(T) == 4) {
        return Detail::TextToNonNegativeInt32(text);
    } else if constexpr (sizeof(T) == 8 && std::is_signed_v<T>) {
        return static_cast<T>(Detail::TextToInt64(text));
    } else if constexpr (sizeof(T) == 8) {
        return static_cast<T>(Detail::TextToUint64(text));
    } else {
        static_assert(Detail::kUnsupported<T>, "StringToInt has 32- and 64-bit results only");
    }
}

// The text's first character that is a digit, "+" or "-", up to its last digit:
// "ver1.2.3" -> "1.2.3", "x-5y" -> "-5", "10kg" -> "10"; "" and "abc" -> "0"; "a-b" -> "".
std::string ExtractNumber(const std::string& text);

// The leading floating-point number of the text (double or long double); with `extract`
// the text is first cut down by ExtractNumber. The long-double member logs a failure
// ("Value out of range: stold" for no number, "Out of range: stold" for out of range).
template <typename T = double>
T StringToFloat(const std::string& text, bool extract = false)
{
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, long double>,
                  "StringToFloat converts to double or long double");
    if (extract) {
        return StringToFloat<T>(ExtractNumber(text), false);
    }
    if constexpr (std::is_same_v<T, double>) {
        return Detail::TextToDouble(text);
    } else {
        return Detail::TextToLongDouble(text);
    }
}

// first - second (each read as long double; a bad text counts as 0 and is logged) in
// fixed-point notation with `precision` fraction digits: ("10.5", "3.25", 2) -> "7.25".
std::string SubtractToString(const std::string& first, const std::string& second, int precision);
// The same, with more fraction digits for small fractions: a difference of 0.0005 with
// precision 2 is written "0.00050".
std::string SubtractToStringAdaptive(const std::string& first, const std::string& second, int precision);

// value * 1000 rounded half away from zero (microseconds with a fraction to nanoseconds).
// Values from 10^12 up are scaled through their decimal text so the low digits stay exact.
// A result outside the signed 64-bit range, or a value that is not finite, gives 0.
int64_t ValueToThousandths(long double value);
// The decimal text * 1000, cut after the third fraction digit, by text manipulation only.
// Trims " \t\n\r" from `text` itself first. "12.3456" -> 12345, ".5" -> 500, "1.5e3" -> 0.
int64_t TextToThousandths(std::string& text);
// The integer part of a plain decimal number text, clamped to the signed 64-bit range:
// " 12.9 " -> "12", "-0.5" -> "0", "1e5" -> "0" (no exponents), else "0".
std::string ToIntegerText(const std::string& text);

// True when the whole text reads as a double through a stream (leading white space
// allowed; trailing characters, hexadecimal, "inf" and "nan" are not).
bool IsNumber(const std::string& text);
// The decimal text of value with "0" put in front up to `width` characters: (7, 3) -> "007".
std::string PadNumber(int32_t value, int width);

}  // namespace Vorn::StringUtil
