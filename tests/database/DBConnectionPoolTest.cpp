// Connection pools: lazy opening, first-in first-out reuse, the bounded wait, retries, Close,
// handles that outlive their pool, a pool that stays on the file its connections opened, and an
// open that waits (for the file's writer) holding up no other borrow, return or Close.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/DBConnectionPool.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/SqlFixture.h"

using DatabaseTest::HasExact;
using DatabaseTest::LogCapture;
using DatabaseTest::PollUntil;
using DatabaseTest::QueryColumn;
using DatabaseTest::TempFolder;
using Vorn::LogLevel;
using Vorn::Module::Database;
using Pool = Vorn::Module::Timeline::DBConnectionPool<Database>;

namespace {

// The test framework builds this fixture anew for each test, so a test starts with an empty
// folder, its own lock and a factory count of zero.
class DBConnectionPoolTest : public ::testing::Test {
protected:
    // The factory captures copies of the shared pointers and not the fixture itself. The pool
    // calls it once per attempt to open a connection, so the counter tells attempts, failed ones
    // included.
    std::shared_ptr<Pool> MakePool(const std::string& path, bool sharedMemory = false)
    {
        auto lock = pathLock;
        auto made = factoryCalls;
        return Pool::Create(
            path,
            [lock, made] {
                ++*made;
                return std::make_unique<Database>(lock);
            },
            sharedMemory);
    }

    TempFolder folder;
    // Initialised from `folder`, so it has to stay declared after it: members are initialised in
    // the order of declaration.
    std::string path = folder.Path("pool.db");
    std::shared_ptr<std::recursive_mutex> pathLock = std::make_shared<std::recursive_mutex>();
    // Atomic because borrowing threads raise it inside the factory while the test's thread polls
    // it.
    std::shared_ptr<std::atomic<int>> factoryCalls = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DBConnectionPoolTest, OpensLazilyAndReusesConnectionsFirstInFirstOut)
{
    auto pool = MakePool(path);
    // Creating the pool opens nothing; the first borrow does.
    EXPECT_EQ(*factoryCalls, 0);
    EXPECT_EQ(pool->GetMaxActiveConnections(), 30U);

    Database* first = nullptr;
    {
        auto connection = pool->GetConnection();
        ASSERT_NE(connection, nullptr);
        EXPECT_TRUE(connection->IsOpen());
        EXPECT_EQ(connection->GetDbPath(), path);
        ASSERT_TRUE(connection->ExecSql("CREATE TABLE t(v);"));
        // The raw pointer is kept only to compare identities. The handle itself ends with this
        // block, which gives the connection back.
        first = connection.get();
    }
    // Released still open, and lent again unchanged.
    auto again = pool->GetConnection();
    EXPECT_EQ(again.get(), first);
    EXPECT_TRUE(again->CheckTableExist("t"));

    auto second = pool->GetConnection();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), first);
    Database* secondRaw = second.get();
    // The active count covers every connection the pool has open, lent or idle: both are lent
    // here, and it would still be 2 with both returned.
    EXPECT_EQ(pool->GetActiveCount(), 2U);

    // Returned first is lent first.
    again.reset();
    // The idle queue now holds `first`, then `second`. A pool that reused the latest return would
    // lend `second` first and fail the comparisons below.
    second.reset();
    EXPECT_EQ(pool->GetIdleCount(), 2U);
    auto a = pool->GetConnection();
    auto b = pool->GetConnection();
    EXPECT_EQ(a.get(), first);
    EXPECT_EQ(b.get(), secondRaw);
    // Five borrows in all, but only the first and the one made while `first` was lent had to open
    // a connection.
    EXPECT_EQ(*factoryCalls, 2);
}

TEST_F(DBConnectionPoolTest, AnExhaustedPoolWaitsOnceAndThenReportsItsState)
{
    auto pool = MakePool(path);
    // Shortens the wait of the borrow that is bound to fail.
    pool->SetWaitTimeout(std::chrono::milliseconds(50));
    std::vector<std::shared_ptr<Database>> lent;
    // The handles are kept in `lent`, so all 30 places are taken and no connection is idle when
    // the next borrow comes.
    for (int i = 0; i < 30; ++i) {
        lent.push_back(pool->GetConnection());
        ASSERT_NE(lent.back(), nullptr);
    }
    // Started only after the loop, so the log holds the records of the failing borrow alone.
    LogCapture log;
    EXPECT_EQ(pool->GetConnection(), nullptr);
    const auto records = log.Records();
    // One notice when the wait begins and one error when it runs out; a notice repeated on each
    // wake-up would make more than two.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].level, LogLevel::INFO);
    EXPECT_EQ(records[0].message, "Wait idle connection.");
    EXPECT_EQ(records[1].level, LogLevel::ERROR);
    EXPECT_EQ(records[1].parts,
              (std::vector<std::string>{"Get connection failed. path:", path, ", active pool size:", "30",
                                        ", idle pool size:", "0", ", max active connections:", "30"}));
}

TEST_F(DBConnectionPoolTest, TheWaitLastsTwoSecondsByDefault)
{
    auto pool = MakePool(path);
    pool->SetMaxActiveConnections(1);
    auto held = pool->GetConnection();
    const auto start = std::chrono::steady_clock::now();
    // `held` takes the only place and stays in scope, so this borrow can end only by its timeout.
    // Just the lower bound is checked, as a busy machine may take longer.
    EXPECT_EQ(pool->GetConnection(), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(DBConnectionPoolTest, AWaitingBorrowerGetsTheConnectionReturnedMeanwhile)
{
    auto pool = MakePool(path);
    pool->SetMaxActiveConnections(1);
    // Long enough that a slow machine does not end the wait by timeout before the connection comes
    // back.
    pool->SetWaitTimeout(std::chrono::seconds(60));
    auto held = pool->GetConnection();
    Database* raw = held.get();
    LogCapture log;
    auto waiting = std::async(std::launch::async, [&] { return pool->GetConnection(); });
    // The notice shows that the borrower has found the pool exhausted. Without this step the
    // return could come first, and the test would pass with nobody having waited.
    ASSERT_TRUE(log.WaitFor("Wait idle connection."));
    held.reset();
    auto received = waiting.get();
    EXPECT_EQ(received.get(), raw);
    EXPECT_FALSE(HasExact(log, "Get connection failed. path:" + path + ", active pool size:1, idle pool size:0, "
                         "max active connections:1",
                         LogLevel::ERROR));
}

// A connection whose open waits until the test lets it go on, as one waits for the file's writer.
class GatedOpenDatabase : public Database {
public:
    // Each connection keeps its own copy of the shared future, so one promise can let any number
    // of them go on.
    GatedOpenDatabase(std::shared_ptr<std::recursive_mutex> lock, std::shared_future<void> gate)
        : Database(std::move(lock)), openGate(std::move(gate))
    {
    }
    bool OpenDb(const std::string& file, bool clear) override
    {
        // The wait sits in the open and not in the constructor: the factory has then already
        // returned and counted the connection, which lets a test see that the open is due.
        openGate.wait();
        return Database::OpenDb(file, clear);
    }

private:
    std::shared_future<void> openGate;
};

class GatedPoolTest : public DBConnectionPoolTest {
protected:
    // The first `ungated` connections open at once, every later one at the gate.
    std::shared_ptr<Pool> MakeGatedPool(int ungated)
    {
        auto lock = pathLock;
        auto made = factoryCalls;
        // A promise gives out its future only once and throws on a second request, so a test can
        // call this method a single time.
        std::shared_future<void> gate = opened.get_future().share();
        return Pool::Create(path, [lock, made, ungated, gate]() -> std::unique_ptr<Database> {
            // With `ungated` 1 the first call counts 1 and gets a plain connection, the second
            // counts 2 and gets a gated one; with 0 even the first is gated. Counting and
            // comparing use one atomic result, so two threads never get the same number.
            if (++*made <= ungated) {
                return std::make_unique<Database>(lock);
            }
            return std::make_unique<GatedOpenDatabase>(lock, gate);
        });
    }

    template <typename Result>
    static bool Ready(std::future<Result>& result, std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        // Waits for a limited time and leaves the result in the future, so the caller can still
        // take it with get.
        return result.wait_for(within) == std::future_status::ready;
    }

    std::promise<void> opened;
};

TEST_F(GatedPoolTest, AnOpenThatWaitsHoldsUpNoOtherBorrowNorReturn)
{
    auto pool = MakeGatedPool(1);
    auto first = pool->GetConnection();
    ASSERT_NE(first, nullptr);
    auto opening = std::async(std::launch::async, [&] { return pool->GetConnection(); });
    // The count reaches 2 in the factory, before the open. From here the second connection cannot
    // be finished until the gate is opened.
    ASSERT_TRUE(PollUntil([&] { return *factoryCalls == 2; }));

    // Return and borrow each run on a thread of their own, so that a blocked one shows as a
    // timeout. The return goes first because the borrow needs the idle connection it leaves.
    auto returned = std::async(std::launch::async, [&] { first.reset(); });
    EXPECT_TRUE(Ready(returned)) << "a connection coming back waits for another's open";
    auto borrowed = std::async(std::launch::async, [&] { return pool->GetConnection(); });
    ASSERT_TRUE(Ready(borrowed)) << "a borrow of an idle connection waits for another's open";
    EXPECT_NE(borrowed.get(), nullptr);
    // The open is still pending, which proves that the return and the borrow were completed during
    // it and not after it.
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    opened.set_value();
    ASSERT_TRUE(Ready(opening));
    EXPECT_NE(opening.get(), nullptr);
    // The borrowed handle was a temporary and has gone back already, but its idle connection still
    // counts beside the one just opened.
    EXPECT_EQ(pool->GetActiveCount(), 2U);
}

TEST_F(GatedPoolTest, CloseWaitsForAnOpenUnderWayAndItsBorrowerGetsNone)
{
    auto pool = MakeGatedPool(0);
    auto opening = std::async(std::launch::async, [&] { return pool->GetConnection(); });
    ASSERT_TRUE(PollUntil([&] { return *factoryCalls == 1; }));
    auto closing = std::async(std::launch::async, [&] { pool->Close(); });
    // The pool reports itself closed before Close returns, so this tells that Close has begun and
    // the gate may be opened afterwards.
    ASSERT_TRUE(PollUntil([&] { return !pool->IsOpen(); }));
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    opened.set_value();
    ASSERT_TRUE(Ready(opening));
    // The open itself was let through, yet the borrower gets nothing because the pool was closed
    // in the meantime.
    EXPECT_EQ(opening.get(), nullptr);
    ASSERT_TRUE(Ready(closing));
    closing.get();
    EXPECT_EQ(pool->GetActiveCount(), 0U);
}

TEST_F(DBConnectionPoolTest, AFailingOpenIsTriedThreeTimesPerBorrow)
{
    // The subfolder is never created, and SQLite creates a missing file but not a missing folder.
    const std::string unreachable = folder.Path("missing/pool.db");
    auto pool = MakePool(unreachable);
    LogCapture log;
    EXPECT_EQ(pool->GetConnection(), nullptr);
    EXPECT_EQ(*factoryCalls, 3);
    std::vector<std::vector<std::string>> poolRecords;
    for (const auto& record : log.Records()) {
        // Keeps only the pool's own records by their prefix, since other records may be logged
        // during a failing open.
        if (record.message.rfind("Failed create connect.", 0) == 0 || record.message.rfind("Get connection", 0) == 0) {
            poolRecords.push_back(record.parts);
        }
    }
    EXPECT_EQ(poolRecords,
              (std::vector<std::vector<std::string>>{
                  {"Failed create connect. path:", unreachable, ", retry count:", "3"},
                  {"Get connection failed. path:", unreachable, ", active pool size:", "0", ", idle pool size:", "0",
                   ", max active connections:", "30"}}));
    // A failure is not remembered: the next borrow makes three new attempts, 6 in all. Failed
    // opens give their places back, so the active count stays 0.
    EXPECT_EQ(pool->GetConnection(), nullptr);
    EXPECT_EQ(*factoryCalls, 6);
    EXPECT_EQ(pool->GetActiveCount(), 0U);
}

TEST_F(DBConnectionPoolTest, CloseWaitsForLentConnectionsThenStopsLending)
{
    auto pool = MakePool(path);
    auto held = pool->GetConnection();
    ASSERT_NE(held, nullptr);
    LogCapture log;
    auto closing = std::async(std::launch::async, [&] { pool->Close(); });
    ASSERT_TRUE(PollUntil([&] { return !pool->IsOpen(); }));
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Close takes nothing away from a borrower: the lent connection works until its handle is
    // released.
    EXPECT_TRUE(held->ExecSql("CREATE TABLE still_usable(x);"));
    held.reset();
    closing.get();
    // The returned connection went back to the idle ones first, and Close then released it from
    // there, hence the size of 1.
    EXPECT_TRUE(HasExact(log, "Release connection. idle pool size:1", LogLevel::INFO));
    EXPECT_EQ(pool->GetPath(), "");
    EXPECT_EQ(pool->GetActiveCount(), 0U);

    log.Clear();
    // A second Close and a borrow from a closed pool both return quietly, with no wait notice and
    // no error.
    pool->Close();
    EXPECT_EQ(pool->GetConnection(), nullptr);
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(DBConnectionPoolTest, AHandleThatOutlivesItsPoolStaysUsable)
{
    auto pool = MakePool(path);
    auto held = pool->GetConnection();
    ASSERT_NE(held, nullptr);
    // Observes the pool without owning it, so only the lent handle can keep it alive once `pool`
    // is reset.
    std::weak_ptr<Pool> watch = pool;
    pool.reset();  // the owner lets go while a connection is lent: no wait, no dangling pool
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(held->ExecSql("CREATE TABLE t(v);INSERT INTO t VALUES (1);"));
    held.reset();  // the last handle returns the connection and the pool goes with it
    EXPECT_TRUE(watch.expired());

    // A separate connection reads the file afterwards, showing that what the handle wrote is in
    // the database on disk.
    Database check(pathLock);
    ASSERT_TRUE(check.OpenDb(path, false));
    EXPECT_TRUE(check.CheckTableExist("t"));
}

TEST_F(DBConnectionPoolTest, ManyThreadsShareABoundedPool)
{
    {
        Database setup(pathLock);
        ASSERT_TRUE(setup.OpenDb(path, false));
        ASSERT_TRUE(setup.ExecSql("CREATE TABLE hits(thread INTEGER);"));
    }
    auto pool = MakePool(path);
    // Sixteen workers share four connections, so borrowers have to wait for each other; the long
    // timeout keeps such waits from counting as failures.
    pool->SetMaxActiveConnections(4);
    pool->SetWaitTimeout(std::chrono::seconds(60));
    constexpr int threads = 16;
    constexpr int rounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                // The handle goes back at the end of each round. A worker never holds one
                // connection while waiting for another, so the workers cannot block each other for
                // good.
                auto connection = pool->GetConnection();
                if (!connection || !connection->ExecSql("INSERT INTO hits VALUES (" + std::to_string(t) + ");")) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool->GetActiveCount(), 4U);
    // With all workers joined, every open connection must be back among the idle ones; a lost
    // return would make the two counts differ.
    EXPECT_EQ(pool->GetIdleCount(), pool->GetActiveCount());
    auto connection = pool->GetConnection();
    // Each insert leaves one row, so 16 workers with 25 rounds must give 400.
    EXPECT_EQ(QueryColumn(*connection, "SELECT count(*) FROM hits;"),
              std::vector<std::string>{std::to_string(threads * rounds)});
}

TEST_F(DBConnectionPoolTest, SharedMemoryPoolConnectionsSeeOneDatabase)
{
    // With a shared cache, connections of one process that open the same name see the same memory
    // database; without it each would get an empty one of its own.
    auto pool = MakePool("file:quorlet_overlap_pooltest_1?mode=memory&cache=shared", true);
    EXPECT_TRUE(pool->IsSharedMemory());
    auto writer = pool->GetConnection();
    auto reader = pool->GetConnection();
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer.get(), reader.get());
    ASSERT_TRUE(writer->ExecSql("CREATE TABLE t(v);INSERT INTO t VALUES (3);"));
    EXPECT_EQ(QueryColumn(*reader, "SELECT v FROM t;"), std::vector<std::string>{"3"});
}

// Another file at the path shares nothing with the open connections: they go on with their
// own file, the pool opens none beside them, and once closed it opens the new file.
TEST_F(DBConnectionPoolTest, APoolStaysOnTheFileItsConnectionsOpened)
{
    namespace fs = std::filesystem;
    const std::pair<const char*, bool> cases[] = {{"renamed over", true}, {"deleted and written anew", false}};
    for (const auto& [what, renamed] : cases) {
        const std::string file = folder.Path(std::string(renamed ? "renamed" : "deleted") + ".db");
        // Both rounds use this name. Each moves or removes the file before it ends, so the next
        // one writes it from nothing.
        const std::string other = folder.Path("other.db");
        Vorn::Test::WriteSqlDatabase(file, "CREATE TABLE old_rows (x);");
        auto pool = MakePool(file);
        EXPECT_FALSE(pool->IsOnReplacedFile()) << what;
        auto held = pool->GetConnection();
        ASSERT_NE(held, nullptr) << what;
        ASSERT_TRUE(held->ExecSql("PRAGMA journal_mode = WAL; INSERT INTO old_rows VALUES (1);")) << what;
        // The pool's own writes, and the change to WAL mode, do not count as a replacement.
        EXPECT_FALSE(pool->IsOnReplacedFile()) << what;

        Vorn::Test::WriteSqlDatabase(other, "CREATE TABLE new_rows (y);");
        if (renamed) {
            fs::rename(other, file);
        } else {
            fs::remove(file);
            fs::copy_file(other, file);
            fs::remove(other);
        }
        EXPECT_TRUE(pool->IsOnReplacedFile()) << what;
        LogCapture log;
        // Only one of the 30 places is taken, so the refusal comes from the replaced file and not
        // from an exhausted pool.
        EXPECT_EQ(pool->GetConnection(), nullptr) << what;
        EXPECT_TRUE(log.Contains("The database file was replaced since the pool opened it")) << what;
        EXPECT_EQ(QueryColumn(*held, "SELECT count(*) FROM old_rows;"), std::vector<std::string>{"1"}) << what;

        // Has to come before Close, which waits for lent connections and would otherwise never
        // return on this thread.
        held.reset();
        pool->Close();
        EXPECT_FALSE(pool->IsOnReplacedFile()) << what;
        auto reopened = MakePool(file);
        auto connection = reopened->GetConnection();
        ASSERT_NE(connection, nullptr) << what;
        // The table names tell the files apart: `new_rows` exists only in the replacement,
        // `old_rows` only in the file it replaced.
        EXPECT_TRUE(connection->CheckTableExist("new_rows")) << what;
        EXPECT_FALSE(connection->CheckTableExist("old_rows")) << what;
        EXPECT_FALSE(reopened->IsOnReplacedFile()) << what;
    }
}

}  // namespace
