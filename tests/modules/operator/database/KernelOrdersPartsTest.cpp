// The background read of a file's kernel orders in task row parts: a small file is read in one
// part, on one connection, and keeps the orders the four parts of the large-file road give.
#include "modules/operator/KernelOrders.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/SqliteHandle.h"
#include "tests/support/FileDescriptors.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::SqliteConnectionHandle;
using Vorn::Module::KeptMemory;
using Vorn::Module::ReadAhead::Scheduler;
using Vorn::Module::Summary::KernelOrderQuery;
using Vorn::Module::Summary::KernelOrders;
using Vorn::Module::Summary::KernelOrdersScan;
using Vorn::Module::Summary::KernelOrdersStatement;

// Equal durations and starts, a NULL duration, a text start, a NULL device, a kernel whose name
// is not among the string ids, two devices.
constexpr const char* KERNELS =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE STRING_IDS(id INTEGER PRIMARY KEY, value TEXT);"
    "INSERT INTO STRING_IDS VALUES (1, 'matmul'), (2, 'add'), (3, 'core0');"
    "CREATE TABLE TASK(deviceId, startNs, endNs, nameId, typeId, coreId);"
    "INSERT INTO TASK VALUES (0, 100, 300, 1, 2, 3), (0, 100, 300, 2, 2, 3), (0, 50, 60, 1, 2, 3),"
    " (0, 400, NULL, 1, 2, 3), (0, '70', 90, 2, 2, 3), (NULL, 10, 20, 1, 2, 3), (0, 80, 90, 9, 2, 3),"
    " (1, 100, 200, 1, 2, 3), (1, 100, 200, 1, 2, 3), (1, 20, 500, 2, 2, 3), (0, 5, 205, 1, 2, 3);";

SqliteConnectionHandle Open(const std::string& path, int flags)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    return SqliteConnectionHandle(raw);
}

std::shared_ptr<const KernelOrders> ReadOrders(const std::string& path, int64_t minPartRows,
                                               uint64_t keptBytes = 1U << 20U)
{
    KernelOrdersStatement statement;
    statement.sql = "SELECT deviceId, rowid, endNs - startNs, startNs - ?, nameId, typeId, coreId, coreId FROM TASK "
                    "WHERE rowid BETWEEN ? AND ?";
    statement.minPartRows = minPartRows;
    const auto scan = KernelOrdersScan::Start(path, statement, std::nullopt,
                                              {std::make_shared<Scheduler>(1, 4), std::make_shared<KeptMemory>(keptBytes)});
    return scan->Wait();
}

std::vector<KernelOrderQuery> Queries()
{
    std::vector<KernelOrderQuery> queries;
    using Key = KernelOrderQuery::Key;
    for (const Key key : {Key::NONE, Key::START, Key::DURATION, Key::BLOCK}) {
        for (const bool ascending : {true, false}) {
            for (const int64_t topK : {int64_t{-1}, int64_t{3}}) {
                KernelOrderQuery query;
                query.key = key;
                query.ascending = ascending;
                query.topK = topK;
                queries.push_back(query);
            }
        }
    }
    KernelOrderQuery named;
    named.key = KernelOrderQuery::Key::DURATION;
    named.filters = {{0, {1}}};
    queries.push_back(named);
    return queries;
}

TEST(KernelOrdersPartsTest, ASmallFileIsReadOnOneConnectionWithTheOrdersOfFourParts)
{
    Vorn::Test::TempDir dir("pendrask-kernel-orders-parts");
    const std::string path = (dir.Path() / "rank.db").string();
    {
        const SqliteConnectionHandle writer = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_EQ(sqlite3_exec(writer.get(), KERNELS, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // As the rank's own connections do, this one holds the file's lock: a closed reader's
    // descriptor then stays with the file.
    const SqliteConnectionHandle holder = Open(path, SQLITE_OPEN_READONLY);
    ASSERT_EQ(sqlite3_exec(holder.get(), "SELECT count(*) FROM TASK", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto onePart = ReadOrders(path, KernelOrdersStatement{}.minPartRows);
    ASSERT_TRUE(onePart);
    EXPECT_LE(Vorn::Test::DescriptorsOn(path), 2U) << "the holder's and one reader's";

    const auto fourParts = ReadOrders(path, 1);
    ASSERT_TRUE(fourParts);
    EXPECT_EQ(onePart->KernelCount(), fourParts->KernelCount());
    EXPECT_EQ(onePart->TimeBase(), fourParts->TimeBase());
    for (const int64_t device : {0, 1, 2}) {
        for (const KernelOrderQuery& query : Queries()) {
            SCOPED_TRACE("device " + std::to_string(device) + ", key " + std::to_string(static_cast<int>(query.key)));
            EXPECT_EQ(onePart->Ids(device, query), fourParts->Ids(device, query));
        }
    }
    EXPECT_FALSE(onePart->Ids(0, Queries().front()).empty());
}

// Orders are kept up to the budget's last byte, and a file with more kernels than the budget
// holds stops its read early with nothing kept, as when its orders would be dropped once built.
TEST(KernelOrdersPartsTest, OrdersWithinTheBudgetAreKeptAndNoneBeyondIt)
{
    Vorn::Test::TempDir dir("pendrask-kernel-orders-budget");
    const std::string path = (dir.Path() / "rank.db").string();
    {
        const SqliteConnectionHandle writer = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_EQ(sqlite3_exec(writer.get(), KERNELS, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const auto generous = ReadOrders(path, 1);
    ASSERT_TRUE(generous);
    const uint64_t bytes = generous->Bytes();
    // Task row, duration, start and block count as plain numbers, string ids of 4 bytes and place
    // in the start order: the least a kernel keeps.
    const uint64_t leastPerKernel = 8 + 8 + 8 + 8 + 12 + 4;
    ASSERT_GE(bytes, generous->KernelCount() * leastPerKernel);
    for (const int64_t minPartRows : {int64_t{1}, KernelOrdersStatement{}.minPartRows}) {
        SCOPED_TRACE("parts of at least " + std::to_string(minPartRows) + " rows");
        const auto exact = ReadOrders(path, minPartRows, bytes);
        ASSERT_TRUE(exact);
        for (const KernelOrderQuery& query : Queries()) {
            EXPECT_EQ(exact->Ids(0, query), generous->Ids(0, query));
            EXPECT_EQ(exact->Ids(1, query), generous->Ids(1, query));
        }
        EXPECT_FALSE(ReadOrders(path, minPartRows, bytes - 1));
        EXPECT_FALSE(ReadOrders(path, minPartRows, generous->KernelCount() * leastPerKernel - 1));
        EXPECT_FALSE(ReadOrders(path, minPartRows, 0));
    }
}

// A file without kernels has orders known to be empty: the pages need not scan it.
TEST(KernelOrdersPartsTest, AnEmptyTaskTableGivesEmptyOrders)
{
    Vorn::Test::TempDir dir("pendrask-kernel-orders-empty");
    const std::string path = (dir.Path() / "rank.db").string();
    {
        const SqliteConnectionHandle writer = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_EQ(sqlite3_exec(writer.get(),
                               "CREATE TABLE STRING_IDS(id INTEGER PRIMARY KEY, value TEXT);"
                               "CREATE TABLE TASK(deviceId, startNs, endNs, nameId, typeId, coreId);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    for (const int64_t minPartRows : {int64_t{1}, KernelOrdersStatement{}.minPartRows}) {
        const auto orders = ReadOrders(path, minPartRows);
        ASSERT_TRUE(orders) << "parts of at least " << minPartRows << " rows";
        EXPECT_EQ(orders->KernelCount(), 0U);
        EXPECT_TRUE(orders->Ids(0, Queries().front()).empty());
    }
}

}  // namespace
