// Our round(x, n) against SQLite's own on a plain connection: the same value bit for bit (sign of
// zero included) or the same NULL, for values near halves, far from them, odd types and bounds.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "database/SqlFunctions.h"
#include "database/SqliteHandle.h"

namespace {

using Vorn::Module::SqliteConnectionHandle;
using Vorn::Module::SqliteStatementHandle;

struct Case {
    // Both texts are pasted into the statement as they stand, so a case can pass NULL, a quoted
    // string or a blob as easily as a number.
    std::string value;  // an SQL expression
    std::string digits;
};

// Each call opens an in-memory database of its own, so the functions registered on one connection
// leave the other with SQLite's built-in round.
SqliteConnectionHandle OpenMemory(bool ours)
{
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    SqliteConnectionHandle connection(raw);
    if (ours) {
        EXPECT_TRUE(Vorn::Module::RegisterSqlFunctions(raw));
    }
    return connection;
}

// The answer's type and, for a number, its bits.
std::string Answer(sqlite3* connection, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
    SqliteStatementHandle statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) {
        // A refusal becomes text too, so a case that fails on one connection matches only if the
        // other fails with the same message.
        return "error: " + std::string(sqlite3_errmsg(connection));
    }
    // This must come before the read as a double, which would turn NULL into 0.0.
    if (sqlite3_column_type(raw, 0) == SQLITE_NULL) {
        return "NULL";
    }
    const double value = sqlite3_column_double(raw, 0);
    // The bits are compared because 0.0 == -0.0 holds for doubles. With the type code 2 of a real
    // in front, 0.0 gives "2:0" and -0.0 gives "2:9223372036854775808".
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return std::to_string(sqlite3_column_type(raw, 0)) + ":" + std::to_string(bits);
}

// Loads the same values into a table on each connection, then steps one query on both side by side
// and compares the rounded results bit for bit.
void ExpectSameRounds(const std::vector<double>& values, int digits)
{
    const SqliteConnectionHandle ours = OpenMemory(true);
    const SqliteConnectionHandle builtIn = OpenMemory(false);
    for (sqlite3* connection : {ours.get(), builtIn.get()}) {
        // The transaction stays open until the COMMIT below, so the inserts do not each run in one
        // of their own.
        ASSERT_EQ(sqlite3_exec(connection, "CREATE TABLE v (x REAL); BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(connection, "INSERT INTO v VALUES (?)", -1, &raw, nullptr), SQLITE_OK);
        SqliteStatementHandle insert(raw);
        for (const double value : values) {
            // Binding hands over the double itself; written as decimal text, a value next to a
            // half could land on its neighbour.
            sqlite3_bind_double(raw, 1, value);
            ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE);
            sqlite3_reset(raw);
        }
        ASSERT_EQ(sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The order by rowid is the order of insertion, so the n-th row of both statements holds the
    // same x.
    const std::string sql = "SELECT x, round(x, " + std::to_string(digits) + ") FROM v ORDER BY rowid";
    sqlite3_stmt* rawOurs = nullptr;
    sqlite3_stmt* rawBuiltIn = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(ours.get(), sql.c_str(), -1, &rawOurs, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(builtIn.get(), sql.c_str(), -1, &rawBuiltIn, nullptr), SQLITE_OK);
    SqliteStatementHandle fromOurs(rawOurs);
    SqliteStatementHandle fromBuiltIn(rawBuiltIn);
    size_t differing = 0;
    while (sqlite3_step(rawOurs) == SQLITE_ROW) {
        ASSERT_EQ(sqlite3_step(rawBuiltIn), SQLITE_ROW);
        const double mine = sqlite3_column_double(rawOurs, 1);
        const double theirs = sqlite3_column_double(rawBuiltIn, 1);
        // The count goes up only when the bits differ, and every difference is counted, but only
        // the first five are printed; the total is checked after the loop.
        if (std::memcmp(&mine, &theirs, sizeof(mine)) != 0 && ++differing <= 5) {
            ADD_FAILURE() << "round(" << sqlite3_column_double(rawOurs, 0) << ", " << digits << "): " << mine
                          << " against SQLite's " << theirs;
        }
    }
    EXPECT_EQ(differing, 0U);
}

// Deterministic values over many magnitudes: x = m * 10^e, with m spread over [0, 1).
std::vector<double> SpreadValues(size_t count, uint64_t seed)
{
    std::vector<double> values;
    values.reserve(count);
    uint64_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so a seed gives the same sequence
        // on every platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so
        // the result is at least 0 and below 1.
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
        // The remainder 0 to 15 less 6 gives exponents from -6 to 9.
        const int exponent = static_cast<int>((state >> 3) % 16) - 6;
        const double value = unit * std::pow(10.0, exponent);
        values.push_back((state & 1) != 0 ? -value : value);
    }
    return values;
}

// Values at and a few steps around every half of the last place: (k + 0.5) / 10^n.
std::vector<double> HalfValues(int digits)
{
    std::vector<double> values;
    const double power = std::pow(10.0, digits);
    for (const double k : {0.0, 1.0, 2.0, 28.0, 267.0, 1004.0, 123456.0, 99999999.0, 4503599.0, 987654321.0}) {
        // For two digits and k = 2 this is 2.5 / 100 = 0.025. Most such halves have no exact
        // double, so the result lies slightly to one side, where a rounding shortcut errs most
        // easily.
        double half = (k + 0.5) / power;
        // Four steps down, then nine values going up: four below the half, the half as computed
        // and four above it, each with both signs.
        for (int step = 0; step < 4; ++step) {
            half = std::nextafter(half, 0.0);
        }
        for (int step = 0; step < 9; ++step) {
            values.push_back(half);
            values.push_back(-half);
            half = std::nextafter(half, INFINITY);
        }
    }
    return values;
}

TEST(SqlRound, SameAsSqlitesOwnForEveryValueAndDigits)
{
    for (const int digits : {1, 2, 3, 4, 5, 6, 9}) {
        // The seed changes with the digits, so each precision meets a different set of values.
        ExpectSameRounds(SpreadValues(100000, 7 + static_cast<uint64_t>(digits)), digits);
        ExpectSameRounds(HalfValues(digits), digits);
    }
    // Curves divide whole numbers: bytes into MB, nanoseconds into ms.
    std::vector<double> quotients;
    for (int64_t i = 0; i < 30000; ++i) {
        quotients.push_back(static_cast<double>(i * 7919) / (1024.0 * 1024.0));
        // The 64-bit counter matters: 29999 * 104729 is 3141765271, more than a signed 32-bit
        // integer holds.
        quotients.push_back(static_cast<double>(i * 104729 + 17) / (1000.0 * 1000.0));
    }
    ExpectSameRounds(quotients, 2);
    ExpectSameRounds(quotients, 3);
}

TEST(SqlRound, SameAsSqlitesOwnForOddArgumentsAndBounds)
{
    // No expected results are listed, since SQLite's own answer is the reference. The cases cover
    // text and blobs, negative, fractional and large digit counts, signed zeros, the ends of the
    // 64-bit integers, and 9e999, which overflows to infinity.
    const std::vector<Case> cases = {
        {"NULL", "2"},           {"1.25", "NULL"},        {"'12.345abc'", "2"},    {"'abc'", "2"},
        {"x'00'", "2"},          {"7", "2"},              {"-7", "3"},             {"0.0", "3"},
        {"-0.0", "3"},           {"-0.0004", "3"},        {"-0.0006", "3"},        {"0.0005", "3"},
        {"2.675", "2"},          {"1.005", "2"},          {"0.285", "2"},          {"-2.5", "0"},
        {"2.5", "0"},            {"-0.4", "0"},           {"123.456", "-1"},       {"123.456", "31"},
        {"123.456", "2.9"},      {"123.456", "'2'"},      {"1e-300", "3"},         {"4503599627370495.5", "1"},
        {"4503599627370497.0", "2"}, {"-1e300", "2"},     {"9e999", "2"},          {"-9e999", "2"},
        {"999999999999.9995", "3"},  {"12345678901.23456", "4"}, {"0.1", "20"},   {"1.5", "16"},
        {"9223372036854775807", "2"}, {"-9223372036854775808", "2"},
    };
    const SqliteConnectionHandle ours = OpenMemory(true);
    const SqliteConnectionHandle builtIn = OpenMemory(false);
    for (const Case& one : cases) {
        const std::string sql = "SELECT round(" + one.value + ", " + one.digits + ")";
        EXPECT_EQ(Answer(ours.get(), sql), Answer(builtIn.get(), sql)) << sql;
    }
    // SQLite tells functions apart by name and number of arguments, so the form without digits is
    // checked separately.
    EXPECT_EQ(Answer(ours.get(), "SELECT round(2.5)"), Answer(builtIn.get(), "SELECT round(2.5)"));
}

}  // namespace
