// ROUND and the text of a real as worked out in memory, against the linked SQLite itself.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/SqliteNumbers.h"
#include "database/SqliteHandle.h"

namespace {

using Vorn::Module::RoundLikeSqlite;
using Vorn::Module::RoundQuotientLikeSqlite;
using Vorn::Module::SqliteRounding;
using Outcome = SqliteRounding::Outcome;

// Holds rounding and number texts worked out in C++ against one prepared statement on an in-memory
// SQLite connection. The fixture opens the connection and prepares the statement for each test,
// and Sqlite() runs it again for each value. A rounding is either DONE, with a count of units of
// the last kept digit, or another outcome that carries no answer to compare. The tests therefore
// compare DONE results with SQLite and check separately that the other outcomes appear where they
// must and stay rare. The random engines have fixed seeds, so a failing value comes up again on
// the next run.
class SqliteNumbersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        // The handle takes the connection before the next assertion, which can leave SetUp early.
        db.reset(raw);
        sqlite3_stmt* round = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT ROUND(?1, ?2), CAST(?1 AS TEXT)", -1, &round, nullptr), SQLITE_OK);
        statement.reset(round);
    }

    // SQLite's ROUND(value, digits) and its text of `value`.
    std::pair<double, std::string> Sqlite(double value, int digits)
    {
        // The call before left the statement on its row, and SQLite refuses to bind to a statement
        // that has been stepped and not reset.
        sqlite3_reset(statement.get());
        sqlite3_bind_double(statement.get(), 1, value);
        sqlite3_bind_int(statement.get(), 2, digits);
        EXPECT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
        // The text pointer belongs to the statement and lasts only until the next step or reset,
        // so the returned pair holds a std::string copy.
        return {sqlite3_column_double(statement.get(), 0),
                reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1))};
    }

    // Members are destroyed in reverse order, so the statement is released before the connection
    // it was prepared on.
    Vorn::Module::SqliteConnectionHandle db;
    Vorn::Module::SqliteStatementHandle statement;
};

TEST_F(SqliteNumbersTest, RoundingAndTextsAgreeWithSqlite)
{
    std::mt19937_64 random(160);
    std::vector<double> values = {0.0,      -0.0,        0.5,        1.5,       2.5,          -2.5,   0.0005,
                                  0.0015,   1.2345,      1.2355,     0.1,       1e-5,         1e15,   1e16,
                                  123456.0, 99999.9995,  1.0 / 3.0,  -7.0006,   68719476735.9, 1e300,
                                  100.0,    0.30000000000000004,     123456789012345.6};
    for (int draw = 0; draw < 2000; ++draw) {
        // A whole number divided by a power of two from 2^0 to 2^29 is exact in a double, so true
        // binary halves turn up among the draws: 3 at a shift of 1 is 1.5.
        values.push_back(std::ldexp(static_cast<double>(random() % 100000000) - 50000000, -static_cast<int>(random() % 30)));
    }
    int asked = 0;
    for (const double value : values) {
        for (const int digits : {0, 2, 3}) {
            int64_t power = 1;
            for (int i = 0; i < digits; ++i) {
                power *= 10;
            }
            const auto [rounded, text] = Sqlite(value, digits);
            const SqliteRounding mine = RoundLikeSqlite(value, power);
            if (mine.outcome == Outcome::DONE) {
                // The units are a magnitude, so the sign comes back from the value: -7.0006 to 3
                // digits is 7001 units, and -7001 / 1000 is -7.001. A zero of either sign compares
                // equal.
                const double signedUnits = static_cast<double>(value < 0 ? -mine.units : mine.units);
                EXPECT_EQ(signedUnits / static_cast<double>(power), rounded) << value << " to " << digits;
            } else {
                ++asked;
            }
            char written[40];
            bool shortest = false;
            // The text is taken by the returned size, not up to a terminator, and is compared only
            // when the call sets shortest.
            const size_t size = Vorn::Module::WriteRealLikeSqlite(value, written, sizeof written, shortest);
            if (shortest) {
                EXPECT_EQ(std::string(written, size), text) << value;
            }
        }
    }
    // Each value is tried with three digit counts, so fewer than a third of the tries may go
    // without an answer. Without this bound, a function that never reported DONE would pass the
    // loop.
    EXPECT_LT(asked, static_cast<int>(values.size()));
    // 2.345 to two digits is 234.5 units, a half in decimal that the nearest double can only
    // approximate.
    EXPECT_EQ(RoundLikeSqlite(2.345, 100).outcome, Outcome::NEAR_HALF);
    EXPECT_EQ(RoundLikeSqlite(std::numeric_limits<double>::infinity(), 1).outcome, Outcome::OUT_OF_RANGE);
}

// Indexed by the number of digits kept, 0 to 6: POWERS[3] is 1000.
constexpr int64_t POWERS[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The band RoundLikeSqlite asks SQLite within, in units of the last kept digit.
long double Band(long double units)
{
    // The floor holds up to 64 units, where 64 * 2^-46 is just 2^-40. Above that the band grows
    // with the value, as the spacing of doubles does: 2^20 units give 2^-26.
    return std::max(0x1p-40L, units * 0x1p-46L);
}

TEST_F(SqliteNumbersTest, EveryDoneRoundingIsSqlitesOverTheFollowedRange)
{
    // Whatever is worked out here must be SQLite's ROUND to the bit (a zero of either sign, which
    // SQLite gives as it likes).
    int differing = 0;
    // Returns the outcome so that callers can count the values left unanswered; a DONE result is
    // compared here.
    const auto check = [&](double value, int digits) {
        const SqliteRounding mine = RoundLikeSqlite(value, POWERS[digits]);
        if (mine.outcome != Outcome::DONE) {
            return mine.outcome;
        }
        const double rounded = Sqlite(value, digits).first;
        // signbit also sees the sign of -0.0, which a test for value < 0 would miss.
        const double real = Vorn::Module::RoundedRealLikeSqlite(mine.units, POWERS[digits], std::signbit(value));
        // The count goes up for every difference, but only the first 20 are printed, so the final
        // check is complete while the log stays short.
        if (real != rounded && ++differing <= 20) {
            ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " (" << value << ") to " << digits
                          << ": " << mine.units << " units, SQLite " << rounded;
        }
        return mine.outcome;
    };

    // Random doubles of full significands, log-uniform over 1e-6 .. 2^36, either sign.
    std::mt19937_64 random(1604);
    std::uniform_real_distribution<double> exponent(std::log2(1e-6), 36.0);
    int within = 0;
    int asked = 0;
    for (int draw = 0; draw < 1400000; ++draw) {
        const double magnitude = std::exp2(exponent(random));
        const double value = (random() & 1) != 0 ? -magnitude : magnitude;
        // The digit count cycles with the draw, which gives each of the seven counts 200000
        // values.
        const bool done = check(value, draw % 7) == Outcome::DONE;
        // Below 2^30 units only a hair about each half is asked.
        if (magnitude * static_cast<double>(POWERS[draw % 7]) < 0x1p30) {
            ++within;
            asked += done ? 0 : 1;
        }
    }
    // The band is widest at the top, 2^-16 at 2^30 units. Both sides of a half then cover 2^-15 of
    // the values, about 0.00003, which is under the one in 10000 allowed.
    EXPECT_LT(asked, within / 10000);

    // About the halves: k bands and k ulps to either side, at many magnitudes of either sign.
    std::vector<long double> wholes = {0, 1, 2, 7, 9, 99, 12344, 999999};
    for (const double magnitude : {1e-3, 0.3, 1.0, 12.0, 1e3, 86399.0, 1e6, 0x1p24, 1e8, 0x1p30, 1e9, 1e10,
                                   3e10, 0x1p36 - 1.0}) {
        for (const int digits : {0, 3, 6}) {
            wholes.push_back(std::floor(static_cast<long double>(magnitude) * POWERS[digits]));
        }
    }
    for (int digits = 0; digits <= 6; ++digits) {
        const long double power = POWERS[digits];
        for (const long double whole : wholes) {
            const long double half = whole + 0.5L;
            // Each whole is tried with every power, so some land past the range: 1e16 units are
            // 1e10 at six digits and stay, but 1e16 at none and are skipped.
            if (half / power >= 0x1p36L) {
                continue;
            }
            const double nearest = static_cast<double>(half / power);
            // A value at the half to the double: the decimal halves such as 2.345 among them.
            EXPECT_NE(RoundLikeSqlite(nearest, POWERS[digits]).outcome, Outcome::DONE) << nearest << " to " << digits;
            for (const double sign : {1.0, -1.0}) {
                // 0.9 and 1.1 lie just inside and just outside the edge of the band, where an
                // answer given too early would show.
                for (const long double k : {0.25L, 0.5L, 0.9L, 1.0L, 1.1L, 2.0L, 4.0L, 16.0L, 256.0L}) {
                    for (const long double side : {-1.0L, 1.0L}) {
                        check(sign * static_cast<double>((half + side * k * Band(half)) / power), digits);
                    }
                }
                double up = nearest;
                double down = nearest;
                for (int step = 0; step < 8; ++step) {
                    up = std::nextafter(up, INFINITY);
                    // Stepping toward zero and applying the sign afterwards mirrors the same
                    // neighbours for negative values.
                    down = std::nextafter(down, 0.0);
                    check(sign * up, digits);
                    check(sign * down, digits);
                }
            }
        }
    }

    // Halves exact in binary and decimal halves, tiny values, zeros and the end of the range.
    for (const auto& [value, digits] : std::vector<std::pair<double, int>>{
             {2.345, 2}, {0.125, 2}, {1.5, 0}, {2.5, 0}, {0.5, 0}, {0.0625, 3}, {1.0005, 3}, {0.0000005, 6},
             {0x1p36 - 0.5, 0}, {0x1p35 + 0.25, 1}, {86399.9995, 3}, {1.2345675, 6}}) {
        for (const double sign : {1.0, -1.0}) {
            // 0.0625 to three digits is 62.5 units, and 1.5 to none is a half as it stands.
            // Neither sign may be answered.
            EXPECT_EQ(RoundLikeSqlite(sign * value, POWERS[digits]).outcome, Outcome::NEAR_HALF)
                << sign * value << " to " << digits;
        }
    }
    // At six digits 4.99e-7 and 5.01e-7 are 0.499 and 0.501 units, either side of the first half.
    // 2^36 - 2^-16 is two doubles below 2^36.
    for (const double value : {0.0, -0.0, 1e-300, -1e-300, 4.9e-324, 4.99e-7, -4.99e-7, 5.01e-7, 1e-6, 0x1p36 - 0x1p-16,
                               -(0x1p36 - 0x1p-16), 0x1p36 - 1.25, 9999999999.9999995, 12345678901.123456}) {
        for (int digits = 0; digits <= 6; ++digits) {
            check(value, digits);
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(SqliteNumbersTest, QuotientsRoundAsSqliteDividesThem)
{
    for (const int64_t magnitude : {int64_t{0}, int64_t{1234567}, int64_t{1234500}, int64_t{999999999},
                                    int64_t{1} << 40, int64_t{7}}) {
        for (const int64_t divisor : {int64_t{1}, int64_t{1000}, int64_t{1000000}}) {
            // 1234567 / 1000000 to three digits is 1234.567 units, so a DONE answer has to be 1235
            // units, or 1.235.
            const SqliteRounding mine = RoundQuotientLikeSqlite(magnitude, divisor, 1000);
            const double rounded = Sqlite(static_cast<double>(magnitude) / static_cast<double>(divisor), 3).first;
            if (mine.outcome == Outcome::DONE) {
                EXPECT_EQ(static_cast<double>(mine.units) / 1000.0, rounded) << magnitude << "/" << divisor;
            }
        }
    }
    // Quotients up to 2^33 to 6 digits, where the double quotient is a unit off, and quotients
    // about a half, against SQLite's ROUND of the double quotient.
    std::mt19937_64 random(1605);
    int differing = 0;
    constexpr std::array<int64_t, 8> DIVISORS = {1, 3, 7, 1000, 12345, 1000000, 999983, int64_t{1} << 31};
    for (int draw = 0; draw < 200000; ++draw) {
        const int64_t divisor = DIVISORS[draw % 8];
        // Dividing by 8 moves the digits on only after all eight divisors have had a turn, so
        // every pairing of divisor and digits comes up.
        const int digits = static_cast<int>((draw / 8) % 7);
        // A quarter of the draws up to the largest quotient followed, the others spread below it.
        const int64_t top = std::min<int64_t>(INT64_MAX / POWERS[digits], divisor << 33) - 1;
        // The shift can leave 0, and the remainder taken next needs at least 1. For divisor 1 and
        // no digits, top is 2^33 - 1, which a shift of 33 or more empties.
        const int64_t below = std::max<int64_t>(1, random() % 4 == 0 ? top : top >> (random() % 40));
        int64_t magnitude = static_cast<int64_t>(random() % static_cast<uint64_t>(below));
        if (draw % 4 == 0) {
            // At a half of the last digit give or take a little: (whole + 1/2) * divisor / power.
            const __int128 whole = static_cast<__int128>(magnitude) * POWERS[digits] / divisor;
            // The product can reach about twice INT64_MAX, hence __int128. Divisor 12345, power 10
            // and magnitude 100000 give whole 81 and half 163 * 12345 / 20 = 100611, which is
            // 81.4994 units.
            const __int128 half = (whole * 2 + 1) * divisor / (2 * POWERS[digits]);
            magnitude = static_cast<int64_t>(half) + static_cast<int64_t>(random() % 5) - 2;
        }
        const SqliteRounding mine = RoundQuotientLikeSqlite(magnitude, divisor, POWERS[digits]);
        if (mine.outcome != Outcome::DONE) {
            continue;
        }
        const double quotient = static_cast<double>(magnitude) / static_cast<double>(divisor);
        const double rounded = Sqlite(quotient, digits).first;
        if (Vorn::Module::RoundedRealLikeSqlite(mine.units, POWERS[digits], false) != rounded && ++differing <= 20) {
            ADD_FAILURE() << magnitude << "/" << divisor << " to " << digits << ": " << mine.units << " units, SQLite "
                          << rounded;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(RoundQuotientLikeSqlite(1234500, 1000000, 1000).outcome, Outcome::NEAR_HALF);
    // A zero divisor is reported as an outcome and not divided by.
    EXPECT_EQ(RoundQuotientLikeSqlite(1, 0, 1000).outcome, Outcome::OUT_OF_RANGE);
    // 2^62 * 1000 does not fit in 64 bits, so the scaled quotient cannot be followed.
    EXPECT_EQ(RoundQuotientLikeSqlite(int64_t{1} << 62, 1, 1000).outcome, Outcome::OUT_OF_RANGE);
}

}  // namespace
