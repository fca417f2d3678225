// A table's row ids are cut from its first to its last without gaps, as finely as the budget
// allows; the parts are read side by side, each on a connection of its own, and one failing
// part fails the read.

#include "database/PartedRead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/Database.h"
#include "database/SqliteHandle.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Database;
using Vorn::Module::OpenOuterEnds;
using Vorn::Module::PlanRowIdParts;
using Vorn::Module::PrivateReadConnection;
using Vorn::Module::PrivateReaders;
using Vorn::Module::ReadRowIdParts;
using Vorn::Module::ReadTableRowIds;
using Vorn::Module::RowIdPartBudget;
using Vorn::Module::RowIdPartRoom;
using Vorn::Module::RowIdRange;
using Vorn::Module::SplitRowIds;
using Vorn::Module::SplitTableRowIds;
using Vorn::Module::TableRowIds;

// SQLite row ids are signed 64-bit integers, so these two are the outermost ids a range can name.
constexpr int64_t SMALLEST = std::numeric_limits<int64_t>::min();
constexpr int64_t LARGEST = std::numeric_limits<int64_t>::max();

// Consecutive parts that together hold [first, last].
void ExpectCovers(const std::vector<RowIdRange>& parts, int64_t first, int64_t last)
{
    // Stops here on an empty list, because front() and back() below would be undefined on it.
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front().first, first);
    EXPECT_EQ(parts.back().last, last);
    for (size_t part = 0; part < parts.size(); ++part) {
        EXPECT_LE(parts[part].first, parts[part].last) << part;
        if (part > 0) {
            // Adding 1 cannot overflow for properly ordered parts: only the final part may end at
            // the largest id, and it is never the previous one here.
            EXPECT_EQ(parts[part].first, parts[part - 1].last + 1) << part;
        }
    }
}

TEST(PartedReadTest, SplitCutsTheBoundsAsFinelyAsTheBudgetAllows)
{
    struct Case {
        const char* what;
        RowIdRange bounds;
        // The first number is the most parts wanted, the second the fewest row ids a part should
        // span; empty braces take the defaults.
        RowIdPartBudget budget;
        size_t parts;
    };
    // The default cases fit a smallest part of 65536 ids: 131072 ids give 2 parts, while 1000000
    // would give 15 and are held to 8. With {40, 1} forty parts are asked for, but three ids can
    // fill only three. The whole row-id space has 2^64 ids, a count that does not fit in 64 bits.
    const std::vector<Case> cases = {
        {"one row id", {7, 7}, {}, 1},
        {"fewer row ids than a part", {1, 65535}, {}, 1},
        {"two parts' worth", {1, 131072}, {}, 2},
        {"a million row ids, at most eight parts", {1, 1000000}, {}, 8},
        {"negative to positive", {-500000, 500000}, {}, 8},
        {"the whole row-id space", {SMALLEST, LARGEST}, {}, 8},
        {"the caller's count, however small the parts", {1, 3}, {40, 1}, 3},
        {"the caller's count", {1, 1000}, {5, 1}, 5},
        {"no part asked for is one part", {1, 1000}, {0, 0}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::vector<RowIdRange> parts = SplitRowIds(test.bounds, test.budget);
        EXPECT_EQ(parts.size(), test.parts);
        ExpectCovers(parts, test.bounds.first, test.bounds.last);
    }
}

TEST(PartedReadTest, RoomIsTheSpanCappedAndOuterEndsOpen)
{
    EXPECT_EQ(RowIdPartRoom({5, 5}), 1U);
    EXPECT_EQ(RowIdPartRoom({1, 1000}), 1000U);
    // The room is last - first + 1, held to 1048576 however wide the range is.
    EXPECT_EQ(RowIdPartRoom({SMALLEST, LARGEST}), size_t{1} << 20);
    std::vector<RowIdRange> parts = SplitRowIds({10, 200000});
    // The copy must be taken first, since opening the ends changes the list in place. The 199991
    // ids give three parts, so one inner part is left to compare.
    const std::vector<RowIdRange> closed = parts;
    OpenOuterEnds(parts);
    EXPECT_EQ(parts.front().first, SMALLEST);
    EXPECT_EQ(parts.back().last, LARGEST);
    // Written as part + 1 < size() because size() - 1 would wrap round on an empty list.
    for (size_t part = 1; part + 1 < parts.size(); ++part) {
        EXPECT_EQ(parts[part], closed[part]);
    }
    std::vector<RowIdRange> none;
    OpenOuterEnds(none);
    EXPECT_TRUE(none.empty());
}

class PartedReadFileTest : public ::testing::Test {
protected:
    // Writes through a connection of its own and closes it before the test opens its reader. A
    // failed assertion leaves only this helper, not the calling test.
    void Fill(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Must stay above path, whose initialiser uses it: members are initialised in the order they
    // are declared.
    Vorn::Test::TempDir folder{"pendrask-parted-read"};
    std::string path = (folder / "rows.db").string();
};

TEST_F(PartedReadFileTest, PartsRunFromTheFirstRowIdToTheLastWithoutGaps)
{
    Fill("CREATE TABLE sparse(value); CREATE TABLE empty(value);"
         "INSERT INTO sparse(ROWID, value) VALUES (-5, 1), (70000, 2), (300007, 3), (9, 4);");
    const auto database = Database::OpenPrivateReader(path);
    ASSERT_NE(database, nullptr);
    const std::vector<RowIdRange> parts = SplitTableRowIds(*database, "sparse");
    // The span from -5 to 300007 is 300013 ids, which holds four parts of 65536. Parts are cut by
    // id and not by row count, so in a sparse table some may hold no row.
    ASSERT_EQ(parts.size(), 4U);
    ExpectCovers(parts, -5, 300007);
    EXPECT_TRUE(SplitTableRowIds(*database, "empty").empty());
    EXPECT_TRUE(SplitTableRowIds(*database, "missing").empty());
    // An empty table is read, a missing one is not: a caller may fall back only for the latter.
    const TableRowIds sparse = ReadTableRowIds(*database, "sparse");
    EXPECT_TRUE(sparse.readable);
    EXPECT_EQ(sparse.bounds, (RowIdRange{-5, 300007}));
    const TableRowIds empty = ReadTableRowIds(*database, "empty");
    EXPECT_TRUE(empty.readable);
    EXPECT_FALSE(empty.bounds.has_value());
    EXPECT_FALSE(ReadTableRowIds(*database, "missing").readable);
}

// Every row read once, each part on its own connection; a part that fails, or a connection
// that cannot be had, fails the whole read.
TEST_F(PartedReadFileTest, EveryPartIsReadOnceAndOneFailureFailsTheRead)
{
    Fill("CREATE TABLE rows(value); INSERT INTO rows(ROWID, value) VALUES (1, 1), (400000, 2), (800000, 3);");
    const auto plan = PlanRowIdParts(PrivateReaders(path), "rows", {4, 1});
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->parts.size(), 4U);
    // One set per part, allocated before the read starts: parts run side by side, and each
    // callback then writes only to its own set without a lock.
    std::vector<std::set<int64_t>> seen(plan->parts.size());
    const bool read = ReadRowIdParts(*plan, PrivateReaders(path), [&](Database& reader, size_t part) {
        // BETWEEN includes both ends, as the ranges do, so neighbouring parts neither skip nor
        // share the id at a cut.
        auto statement = reader.CreatePreparedStatement("SELECT ROWID FROM rows WHERE ROWID BETWEEN ? AND ?");
        statement->BindInt64(statement->TakeNextParamIndex(), plan->parts[part].first);
        statement->BindInt64(statement->TakeNextParamIndex(), plan->parts[part].last);
        auto rows = statement->ExecuteQuery();
        while (rows && rows->Next()) {
            seen[part].insert(rows->GetInt64At(0));
        }
        // A null result means the query failed and must fail the read; a part without rows still
        // has a result and counts as read.
        return rows != nullptr;
    });
    EXPECT_TRUE(read);
    std::set<int64_t> all;
    for (const auto& part : seen) {
        all.insert(part.begin(), part.end());
    }
    EXPECT_EQ(all, (std::set<int64_t>{1, 400000, 800000}));

    // Atomic because the callback may run on several threads at once.
    std::atomic<size_t> calls{0};
    EXPECT_FALSE(ReadRowIdParts(*plan, PrivateReaders(path), [&](Database&, size_t part) {
        ++calls;
        return part != 2;
    }));
    // Only an upper bound can be checked, as parts not yet started when one fails may be skipped.
    EXPECT_LE(calls.load(), plan->parts.size());
    // The callback would succeed, so the failure can only come from the missing connection.
    EXPECT_FALSE(ReadRowIdParts(*plan, [] { return std::shared_ptr<Database>(); },
                                [](Database&, size_t) { return true; }));
    EXPECT_FALSE(PlanRowIdParts([] { return std::shared_ptr<Database>(); }, "rows").has_value());
    EXPECT_FALSE(PlanRowIdParts(PrivateReaders(path), "missing").has_value());
}

// A part's own connection reads the file and never writes it; a statement that does not
// prepare, or a file that is not there, gives no statement, and SQLite's message stays on
// the connection for the caller's log line.
TEST_F(PartedReadFileTest, APrivateReadConnectionReadsRawStatementsAndNeverWrites)
{
    Fill("CREATE TABLE rows(value); INSERT INTO rows(value) VALUES (7), (8);");
    const PrivateReadConnection reader(path);
    ASSERT_TRUE(reader.Opened());
    ASSERT_NE(reader.Connection(), nullptr);
    // Declared after the reader and so destroyed before it, which means the statement goes before
    // the connection it was prepared on.
    const Vorn::Module::SqliteStatementHandle sum = reader.Prepare("SELECT SUM(value) FROM rows");
    ASSERT_NE(sum, nullptr);
    ASSERT_EQ(sqlite3_step(sum.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(sum.get(), 0), 15);

    const Vorn::Module::SqliteStatementHandle insert = reader.Prepare("INSERT INTO rows(value) VALUES (9)");
    // Preparing a write succeeds on a read-only connection; SQLite refuses it when it is stepped.
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(sqlite3_step(insert.get()), SQLITE_READONLY);

    EXPECT_EQ(reader.Prepare("SELECT value FROM missing"), nullptr);
    // Read straight after the failed prepare, because the next SQLite call on this connection may
    // replace the message.
    EXPECT_NE(std::string(sqlite3_errmsg(reader.Connection())).find("missing"), std::string::npos)
        << sqlite3_errmsg(reader.Connection());

    const PrivateReadConnection absent((folder / "absent.db").string());
    EXPECT_FALSE(absent.Opened());
    EXPECT_EQ(absent.Connection(), nullptr);
    EXPECT_EQ(absent.Prepare("SELECT 1"), nullptr);
    // Opening for reading must not create the file, as a plain sqlite3_open would be able to; a
    // mistyped path would otherwise leave an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "absent.db"));
}

}  // namespace
