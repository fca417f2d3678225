// ROUND and the text of a real as worked out in memory, against the linked SQLite itself.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "common/SqliteNumbers.h"
#include "database/SqliteHandle.h"

namespace {

using Vorn::Module::RoundLikeSqlite;
using Vorn::Module::RoundQuotientLikeSqlite;
using Vorn::Module::SqliteRounding;
using Outcome = SqliteRounding::Outcome;

class SqliteNumbersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        db.reset(raw);
        sqlite3_stmt* round = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT ROUND(?1, ?2), CAST(?1 AS TEXT)", -1, &round, nullptr), SQLITE_OK);
        statement.reset(round);
    }

    // SQLite's ROUND(value, digits) and its text of `value`.
    std::pair<double, std::string> Sqlite(double value, int digits)
    {
        sqlite3_reset(statement.get());
        sqlite3_bind_double(statement.get(), 1, value);
        sqlite3_bind_int(statement.get(), 2, digits);
        EXPECT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
        return {sqlite3_column_double(statement.get(), 0),
                reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1))};
    }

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
                const double signedUnits = static_cast<double>(value < 0 ? -mine.units : mine.units);
                EXPECT_EQ(signedUnits / static_cast<double>(power), rounded) << value << " to " << digits;
            } else {
                ++asked;
            }
            char written[40];
            bool shortest = false;
            const size_t size = Vorn::Module::WriteRealLikeSqlite(value, written, sizeof written, shortest);
            if (shortest) {
                EXPECT_EQ(std::string(written, size), text) << value;
            }
        }
    }
    EXPECT_LT(asked, static_cast<int>(values.size()));
    EXPECT_EQ(RoundLikeSqlite(2.345, 100).outcome, Outcome::NEAR_HALF);
    EXPECT_EQ(RoundLikeSqlite(std::numeric_limits<double>::infinity(), 1).outcome, Outcome::OUT_OF_RANGE);
}

TEST_F(SqliteNumbersTest, QuotientsRoundAsSqliteDividesThem)
{
    for (const int64_t magnitude : {int64_t{0}, int64_t{1234567}, int64_t{1234500}, int64_t{999999999},
                                    int64_t{1} << 40, int64_t{7}}) {
        for (const int64_t divisor : {int64_t{1}, int64_t{1000}, int64_t{1000000}}) {
            const SqliteRounding mine = RoundQuotientLikeSqlite(magnitude, divisor, 1000);
            const double rounded = Sqlite(static_cast<double>(magnitude) / static_cast<double>(divisor), 3).first;
            if (mine.outcome == Outcome::DONE) {
                EXPECT_EQ(static_cast<double>(mine.units) / 1000.0, rounded) << magnitude << "/" << divisor;
            }
        }
    }
    EXPECT_EQ(RoundQuotientLikeSqlite(1234500, 1000000, 1000).outcome, Outcome::NEAR_HALF);
    EXPECT_EQ(RoundQuotientLikeSqlite(1, 0, 1000).outcome, Outcome::OUT_OF_RANGE);
    EXPECT_EQ(RoundQuotientLikeSqlite(int64_t{1} << 62, 1, 1000).outcome, Outcome::OUT_OF_RANGE);
}

}  // namespace
