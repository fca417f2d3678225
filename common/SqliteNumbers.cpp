#include "common/SqliteNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Vorn::Module {

SqliteRounding RoundLikeSqlite(double value, int64_t power)
{
    SqliteRounding rounding;
    if (!std::isfinite(value) || std::fabs(value) >= SQLITE_ROUND_LARGEST_FOLLOWED) {
        return rounding;
    }
    // The value in units of the last digit, exactly: a double times 10^digits fits the 64 bits
    // of a long double's significand.
    const long double units = std::fabs(static_cast<long double>(value) * static_cast<long double>(power));
    const long double whole = std::floor(units);
    const long double fraction = units - whole;
    if (std::fabs(fraction - 0.5L) < 1.0L / 32) {
        rounding.outcome = SqliteRounding::Outcome::NEAR_HALF;
        return rounding;
    }
    rounding.outcome = SqliteRounding::Outcome::DONE;
    rounding.units = static_cast<int64_t>(fraction > 0.5L ? whole + 1 : whole);
    return rounding;
}

SqliteRounding RoundQuotientLikeSqlite(int64_t magnitude, int64_t divisor, int64_t power)
{
    SqliteRounding rounding;
    int64_t units = 0;
    if (divisor < 1 || divisor > (int64_t{1} << 31) || magnitude < 0 || magnitude / divisor >= (int64_t{1} << 33) ||
        __builtin_mul_overflow(magnitude, power, &units)) {
        return rounding;
    }
    const int64_t whole = units / divisor;
    const int64_t left = units % divisor;
    if (32 * std::llabs(2 * left - divisor) < 3 * divisor) {
        rounding.outcome = SqliteRounding::Outcome::NEAR_HALF;
        return rounding;
    }
    rounding.outcome = SqliteRounding::Outcome::DONE;
    rounding.units = whole + (2 * left > divisor ? 1 : 0);
    return rounding;
}

size_t WriteRealLikeSqlite(double value, char* out, size_t room, bool& shortest)
{
    constexpr int MOST_DIGITS = 15;
    char scientific[40];
    char digits[24];
    size_t count = 0;
    int exponent = 0;
    // The digits of "-d.ddde-XX" without trailing zeros, and its exponent.
    const auto split = [&](std::to_chars_result written) {
        if (written.ec != std::errc()) {
            return false;
        }
        count = 0;
        const char* at = scientific + (scientific[0] == '-' ? 1 : 0);
        for (; at < written.ptr && *at != 'e'; ++at) {
            if (*at != '.' && count < sizeof digits) {
                digits[count++] = *at;
            }
        }
        if (at + 1 >= written.ptr) {
            return false;
        }
        const char* from = at + 1 + (at[1] == '+' ? 1 : 0);
        std::from_chars(from, written.ptr, exponent);
        while (count > 1 && digits[count - 1] == '0') {
            --count;
        }
        return true;
    };
    if (!split(std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific))) {
        return 0;
    }
    shortest = count <= static_cast<size_t>(MOST_DIGITS);
    if (!shortest && !split(std::to_chars(scientific, scientific + sizeof scientific, value,
                                          std::chars_format::scientific, MOST_DIGITS - 1))) {
        return 0;
    }
    // At most a sign, 15 digits, "0." and 4 zeros, or 14 zeros and ".0", or ".0e-308".
    if (room < 24) {
        return 0;
    }
    size_t size = 0;
    const auto put = [&](char c) { out[size++] = c; };
    const auto putDigits = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; ++at) {
            put(at < count ? digits[at] : '0');
        }
    };
    if (value < 0) {
        put('-');
    }
    if (exponent < -4 || exponent >= MOST_DIGITS) {
        putDigits(0, 1);
        put('.');
        putDigits(1, std::max<size_t>(count, 2));
        put('e');
        put(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) {
            put(static_cast<char>('0' + magnitude / 100));
        }
        put(static_cast<char>('0' + magnitude / 10 % 10));
        put(static_cast<char>('0' + magnitude % 10));
    } else if (exponent >= 0) {
        const auto whole = static_cast<size_t>(exponent) + 1;
        putDigits(0, whole);
        put('.');
        putDigits(whole, std::max(count, whole + 1));
    } else {
        put('0');
        put('.');
        for (int zero = -1; zero > exponent; --zero) {
            put('0');
        }
        putDigits(0, count);
    }
    return size;
}

}  // namespace Vorn::Module
