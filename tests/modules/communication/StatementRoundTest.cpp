// The matrix figures rounded in the reader are the doubles ROUND(x, 4) gave: every value the
// reader works out itself is SQLite's own, bit for bit, on halves, values beside them, negatives,
// tiny, large and random values; those it cannot tell it leaves to the statement.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "modules/communication/StatementRound.h"

namespace {

using Vorn::Module::Communication::RoundFourLikeStatement;

class SqliteRound {
public:
    SqliteRound()
    {
        sqlite3_open(":memory:", &db);
        sqlite3_prepare_v2(db, "SELECT ROUND(?1, 4)", -1, &statement, nullptr);
    }
    ~SqliteRound()
    {
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    SqliteRound(const SqliteRound&) = delete;
    SqliteRound& operator=(const SqliteRound&) = delete;

    double operator()(double value)
    {
        sqlite3_reset(statement);
        sqlite3_bind_double(statement, 1, value);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        return sqlite3_column_double(statement, 0);
    }

private:
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
};

std::vector<double> EdgeValues()
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0,        -0.0,       0.5,          1.5,          2.5,       -2.5,
                                  0.00005,    0.00015,    0.00025,      -0.00005,     -0.00004,  0.00004999,
                                  0.12345,    2.00005,    3.00005,      -3.00005,     1e-7,      -1e-7,
                                  5e-324,     -5e-324,    1e-300,       0.03125,      -0.03125,  0.09375,
                                  1.0 / 3.0,  -2.0 / 3.0, 0.123456789,  9.99995,      99999.99995,
                                  8589934591.99995,       8589934592.0, -8589934592.5, 1e10,     1e12,
                                  1e15,       4503599627370496.0,       4503599627370497.0,    -4503599627370497.0,
                                  9007199254740993.0,     1e300,        -1.7976931348623157e308, inf, -inf};
    // Every odd multiple of 1/32 below 4 is a half of the fourth place held exactly.
    for (int odd = 1; odd < 128; odd += 2) {
        values.push_back(odd / 32.0);
        values.push_back(-odd / 32.0);
    }
    // Figures of five places (many a half), of two, and the doubles next to them.
    for (int k = -20000; k <= 20000; k += 7) {
        for (const double value : {k / 100000.0, k / 100.0 + 0.00005, k * 12.34565}) {
            values.push_back(value);
            values.push_back(std::nextafter(value, inf));
            values.push_back(std::nextafter(value, -inf));
        }
    }
    return values;
}

std::vector<double> RandomValues()
{
    std::mt19937_64 random(145);
    std::vector<double> values;
    std::uniform_real_distribution<double> exponent(-9.0, 11.0);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    for (int i = 0; i < 150000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
        values.push_back(i % 2 == 0 ? value : -value);
    }
    // Any bits at all that make a finite double.
    for (int i = 0; i < 50000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    return values;
}

TEST(StatementRound, WhatIsWorkedOutIsTheStatementsDoubleAndTheRestIsLeftToIt)
{
    SqliteRound sqlite;
    for (const auto& [what, values] : {std::pair{"edge values", EdgeValues()}, std::pair{"random", RandomValues()}}) {
        SCOPED_TRACE(what);
        size_t workedOut = 0;
        size_t mismatches = 0;
        for (const double value : values) {
            const std::optional<double> rounded = RoundFourLikeStatement(value);
            if (!rounded) {
                continue;
            }
            ++workedOut;
            const double expected = sqlite(value);
            if (std::bit_cast<uint64_t>(*rounded) != std::bit_cast<uint64_t>(expected) && ++mismatches <= 10) {
                ADD_FAILURE() << std::hexfloat << "ROUND(" << value << ", 4) is " << expected << ", worked out "
                              << *rounded;
            }
        }
        EXPECT_EQ(mismatches, 0U);
        if (std::string(what) == "random") {
            // Values below 2^33 not made near a half are worked out without the statement.
            EXPECT_GT(workedOut, values.size() * 9 / 10);
        }
    }
}

}  // namespace
