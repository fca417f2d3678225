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
    // Most values are far from a half: a double product, off by 2^-53 of the units at most, tells
    // them apart without the long double arithmetic below and gives the same units.
    const double quick = std::fabs(value) * static_cast<double>(power);
    if (quick < 1e15) {
        const double quickWhole = std::floor(quick);
        const double quickFraction = quick - quickWhole;
        if (std::fabs(quickFraction - 0.5) > std::max(0x1p-40, quick * 0x1p-46) + quick * 0x1p-51) {
            rounding.outcome = SqliteRounding::Outcome::DONE;
            rounding.units = static_cast<int64_t>(quickFraction > 0.5 ? quickWhole + 1 : quickWhole);
            return rounding;
        }
    }
    // The value in units of the last digit. The product is rounded (53 bits times 5^6's 14 do
    // not fit a long double's 64) by up to 2^-64 of it; SQLite's printf adds 3e-16 of the value
    // (about 2^-51.6) to its rounder for most values, then errs by a few long-double ulps. A
    // band of 2^-46 of the units, 2^-40 of a unit at the least, is some 47 times the widest.
    const long double units = std::fabs(static_cast<long double>(value) * static_cast<long double>(power));
    // printf writes 16 significant digits and zeros after them: more units than that it cuts.
    if (units >= 1e16L - 1) {
        return rounding;
    }
    const long double whole = std::floor(units);
    const long double fraction = units - whole;
    if (std::fabs(fraction - 0.5L) < std::max(0x1p-40L, units * 0x1p-46L)) {
        rounding.outcome = SqliteRounding::Outcome::NEAR_HALF;
        return rounding;
    }
    rounding.outcome = SqliteRounding::Outcome::DONE;
    rounding.units = static_cast<int64_t>(fraction > 0.5L ? whole + 1 : whole);
    return rounding;
}

double RoundedRealLikeSqlite(int64_t units, int64_t power, bool negative)
{
    // Up to 10^4 the long double quotient never lands on a double's half-way point, so rounding
    // it again gives the double quotient itself.
    if (power <= 10000 && units >= 0 && units < (int64_t{1} << 53)) {
        const double real = static_cast<double>(units) / static_cast<double>(power);
        return negative ? -real : real;
    }
    const auto real = static_cast<double>(static_cast<long double>(units) / static_cast<long double>(power));
    return negative ? -real : real;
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
    // The double quotient errs by up to 2^-52 of itself, SQLite's ROUND then as RoundLikeSqlite
    // says: 2^-45 of the units is some 50 times both.
    const int64_t fromHalf = std::llabs(2 * left - divisor);
    const long double band = 2.0L * static_cast<long double>(divisor) * static_cast<long double>(whole) * 0x1p-45L;
    if (32 * fromHalf < 3 * divisor || static_cast<long double>(fromHalf) < band) {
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
