// The service-database pool, the registry's pool side (a replaced database's pools made anew
// included), the merge's failure handling, the curve reduction's value reading and the
// range-bound reading of the curve repository.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ParseStatusManager.h"
#include "database/Database.h"
#include "database/FileResetRegistry.h"
#include "modules/inference/CurveReduction.h"
#include "modules/inference/CurveRepo.h"
#include "modules/inference/QLVConnectionPool.h"
#include "modules/inference/ServitizationContext.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::Database;
using Vorn::Module::QLV::CurveRepo;
using Vorn::Module::QLV::MakeQLVConnectionPool;
using Vorn::Module::QLV::ServitizationContext;
using Vorn::Module::QLV::ServitizationOpenApi;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::TraceDbBuilder;

// Gives each test a new profiler.db with sample rows and the view a_curve. CurveRepo is never
// handed `context`, yet it finds the pools created there, so they are shared beyond this object.
// They are reset before and after each test, or an id such as a_0 could carry over.
class CurvePoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context.Reset();
        Vorn::Module::ParseStatusManager::Instance().SetImportResponded();
        TraceDbBuilder().Schema().SampleRows().Sql("CREATE VIEW a_curve AS SELECT timestamp, duration FROM slice;")
            .Build(db);
    }
    void TearDown() override
    {
        // The hook is static and may refer to locals of the test that set it, so it must not
        // outlive that test.
        CurveRepo::SetHoldHook(nullptr);
        context.Reset();
    }

    Vorn::Test::TempDir data{"pendrask-curve-pool"};
    // Declared after `data`, whose path its initializer reads.
    fs::path db = data.Path() / "profiler.db";
    ServitizationContext context;
};

TEST_F(CurvePoolTest, TwentyConnectionsThenOneBoundedWait)
{
    auto pool = MakeQLVConnectionPool(db.string(), std::make_shared<std::recursive_mutex>());
    std::vector<std::shared_ptr<Database>> lent;
    for (int i = 0; i < 20; ++i) {
        // Keeping each connection in `lent` makes the next borrow open another one; a returned one
        // would be reused.
        lent.push_back(pool->GetConnection());
        ASSERT_NE(lent.back(), nullptr) << i;
    }
    EXPECT_EQ(pool->GetActiveCount(), 20u);

    LogCapture log;
    auto waiting = std::async(std::launch::async, [&pool] { return pool->GetConnection(); });
    // The log line proves that the 21st borrow is waiting before a connection goes back; otherwise
    // it could find an idle one and never wait.
    ASSERT_TRUE(log.WaitFor("Wait idle connection."));
    lent.pop_back();
    const auto handed = waiting.get();
    EXPECT_NE(handed, nullptr);
    EXPECT_EQ(pool->GetActiveCount(), 20u);

    pool->SetWaitTimeout(std::chrono::milliseconds(20));
    // The other 19 connections and `handed` are still lent, so nothing comes back within 20 ms and
    // the borrow ends with null.
    EXPECT_EQ(pool->GetConnection(), nullptr);
    EXPECT_TRUE(log.Contains("Get connection failed."));

}

TEST_F(CurvePoolTest, BorrowsInSequenceShareOneConnection)
{
    auto pool = MakeQLVConnectionPool(db.string(), std::make_shared<std::recursive_mutex>());
    // The temporary shared_ptr dies at the end of the statement, which returns the connection; the
    // raw pointer is kept only for comparison.
    const Database* first = pool->GetConnection().get();
    const Database* second = pool->GetConnection().get();
    EXPECT_EQ(first, second);
    // The active count covers open connections, idle ones included: both borrows are over and it
    // is still 1.
    EXPECT_EQ(pool->GetActiveCount(), 1u);
}

TEST_F(CurvePoolTest, MissingFileIsTriedThreeTimesPerBorrowAndNeverCreated)
{
    const auto missing = data.Path() / "gone" / "profiler.db";
    // With the folder in place only the file is missing, so an open that may create files would
    // succeed here and leave one behind.
    fs::create_directories(missing.parent_path());
    auto pool = MakeQLVConnectionPool(missing.string(), std::make_shared<std::recursive_mutex>());
    LogCapture log;
    EXPECT_EQ(pool->GetConnection(), nullptr);
    EXPECT_EQ(log.Count("The service database does not exist. path:"), 3u);
    EXPECT_EQ(log.Count("Failed create connect. path:" + missing.string()), 1u);
    EXPECT_EQ(pool->GetConnection(), nullptr);
    // A failed borrow is not remembered: the second one makes its own three tries, 3 + 3 = 6.
    EXPECT_EQ(log.Count("The service database does not exist. path:"), 6u);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CurvePoolTest, ContextLendsPooledConnectionsAndResetClosesThePools)
{
    LogCapture log;
    ASSERT_TRUE(context.CreateConnectionPool("a_0", db.string()));
    const Database* first = context.GetConnection("a_0").get();
    EXPECT_EQ(context.GetConnection("a_0").get(), first);
    EXPECT_TRUE(context.ExecuteSql("a_0", "SELECT 1;"));
    EXPECT_FALSE(context.ExecuteSql("a_0", "SELEC 1;"));
    context.Reset();
    // One open connection, idle by now, served both borrows and both statements.
    EXPECT_TRUE(log.Contains("Wait all connection released. path:" + db.string() + ", idle size:1, active size:1"));
    EXPECT_TRUE(log.Contains("All connection released."));
    EXPECT_EQ(context.GetConnection("a_0"), nullptr);
    EXPECT_TRUE(log.Contains("Can't find connection pool. fileId:a_0"));
}

TEST_F(CurvePoolTest, ResetWaitsForTheQueryThatHoldsAConnection)
{
    ASSERT_TRUE(context.CreateConnectionPool("a_0", db.string()));
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Stops QueryAllViews while it holds its connection: `entered` tells the test that it got
    // there, `released` keeps it there.
    CurveRepo::SetHoldHook([&entered, released](const std::string& operation) {
        if (operation == "QueryAllViews") {
            entered.set_value();
            released.wait();
        }
    });
    CurveRepo repo;
    auto query = std::async(std::launch::async, [&repo] { return repo.QueryAllViews("a_0"); });
    entered.get_future().wait();
    // Cleared once the query is inside, since a second call of the hook would set `entered` again
    // and throw.
    CurveRepo::SetHoldHook(nullptr);

    LogCapture log;
    std::atomic<bool> resetDone{false};
    auto reset = std::async(std::launch::async, [this, &resetDone] {
        context.Reset();
        resetDone = true;
    });
    ASSERT_TRUE(log.WaitFor("Wait all connection released."));
    // Checked before the release, while the lent connection still keeps Reset from finishing.
    EXPECT_FALSE(resetDone.load());
    release.set_value();
    EXPECT_EQ(query.get(), std::vector<std::string>{"a_curve"});
    reset.get();
    EXPECT_TRUE(resetDone.load());
    EXPECT_TRUE(repo.QueryAllViews("a_0").empty());
}

// A database replaced on disk and released: its pools close once their lent connections are
// back, then its ids read the new file; a pool of another file is left as it was.
TEST_F(CurvePoolTest, AReleasedReplacedDatabaseIsReadThroughNewPools)
{
    const auto kept = data.Path() / "kept.db";
    TraceDbBuilder().Schema().Build(kept);
    ASSERT_TRUE(context.CreateConnectionPool("a_0", db.string()));
    ASSERT_TRUE(context.CreateConnectionPool("k_0", kept.string()));
    const Database* keptConnection = context.GetConnection("k_0").get();
    // Held across the swap so that the release has a connection to wait for.
    auto held = context.GetConnection("a_0");
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(context.IsOnReplacedFile(db.string()));

    const auto incoming = data.Path() / "incoming.db";
    TraceDbBuilder().Schema().Sql("CREATE VIEW b_curve AS SELECT timestamp, duration FROM slice;").Build(incoming);
    // Puts another file at the same path, while `held` was opened on the former one.
    fs::rename(incoming, db);
    EXPECT_TRUE(context.IsOnReplacedFile(db.string()));
    EXPECT_FALSE(context.IsOnReplacedFile(kept.string()));

    LogCapture log;
    // Needs its own thread because ResetFile waits for `held`, which this thread gives back. For
    // the same reason held.reset() must come before release.get().
    auto release = std::async(std::launch::async, [this] {
        Vorn::Module::FileResetRegistry::Instance().ResetFile(Vorn::Module::ReplacedFile(db.string(), {}));
    });
    ASSERT_TRUE(log.WaitFor("Wait all connection released. path:" + db.string()));
    held.reset();
    release.get();
    EXPECT_FALSE(context.IsOnReplacedFile(db.string()));
    // Only the incoming file has b_curve, so this name shows that the new file is being read.
    EXPECT_EQ(CurveRepo().QueryAllViews("a_0"), std::vector<std::string>{"b_curve"});
    EXPECT_EQ(context.GetConnection("k_0").get(), keptConnection);
}

TEST_F(CurvePoolTest, FailedMergeBatchKeepsTheTablesAndReportsFalse)
{
    const auto folder = data.Path() / "run";
    fs::create_directories(folder);
    const auto parsed = folder / "grevlo_service_parsed.db";
    TraceDbBuilder().Schema().SampleRows().Build(parsed);
    TraceDbBuilder().Schema().SampleRows().Build(folder / "grevlo_service_1.db");
    // Same three tables, another column layout: its rows cannot be appended.
    Vorn::Test::WriteSqlDatabase((folder / "grevlo_service_2.db").string(),
                                 "CREATE TABLE slice (a, b); CREATE TABLE counter (a); CREATE TABLE thread (a);"
                                 "INSERT INTO slice VALUES (1, 2);");
    Vorn::Test::SessionScope scope;
    LogCapture log;
    auto api = ServitizationOpenApi::Create();
    EXPECT_FALSE(api->MergeFolder(folder.string(), "run_0"));
    EXPECT_TRUE(log.Contains("Failed to merge the service databases."));
    // Four is one set of sample slices. The rows of grevlo_service_1.db do fit, so had they stayed
    // appended to the parsed ones, the count would be 8.
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT count(*) FROM slice;"), std::vector<std::string>{"4"});
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT count(*) FROM pragma_database_list;"), std::vector<std::string>{"1"});
    std::vector<bool> results;
    for (const auto* event : scope.session->SentEvents()) {
        if (const auto* completed = dynamic_cast<const Vorn::Protocol::ParseStatisticCompletedEvent*>(event)) {
            results.push_back(completed->result);
        }
    }
    // Comparing the whole list checks the number of completion events as well as their value:
    // exactly one, with false.
    EXPECT_EQ(results, std::vector<bool>{false});
}

TEST_F(CurvePoolTest, MergeOfAnOlderImportStopsBeforeItsFolders)
{
    const auto folder = data.Path() / "late";
    fs::create_directories(folder);
    TraceDbBuilder().Schema().Build(folder / "profiler.db");
    Vorn::Test::SessionScope scope;
    const uint64_t current = Vorn::Module::ParseStatusManager::Instance().GetImportGeneration();
    auto api = ServitizationOpenApi::Create();
    // The generation is the only difference from the later call that succeeds: current + 1 does
    // not match, so no path is recorded and no event is sent.
    EXPECT_FALSE(api->ParseDatabasesOf({{"late_0", (folder / "profiler.db").string()}}, current + 1));
    EXPECT_EQ(api->GetContext()->GetDbPath("late_0"), "");
    EXPECT_TRUE(scope.session->SentEvents().empty());
    EXPECT_TRUE(api->ParseDatabasesOf({{"late_0", (folder / "profiler.db").string()}}, current));
    EXPECT_EQ(api->GetContext()->GetDbPath("late_0"), (folder / "profiler.db").string());
}

TEST(CurveValueTest, TextsReadAsTheReductionCountsThem)
{
    struct Case {
        const char* text;
        double value;
    };
    // A leading number counts and the text behind it is dropped, so " 7.5x" gives 7.5. Text
    // without a number gives 0, and so does 1e999, which overflows a double.
    for (const auto& item : {Case{"", 0}, Case{"NULL", 0}, Case{"abc", 0}, Case{"12", 12}, Case{" 7.5x", 7.5},
                             Case{"-3", -3}, Case{"1e999", 0}, Case{"1e3", 1000}}) {
        EXPECT_EQ(Vorn::Module::QLV::CurveValue(item.text), item.value) << item.text;
    }
    // NaN is unequal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(Vorn::Module::QLV::CurveValue("nan")));
}

TEST(CurveValueTest, EqualBucketGivesItsFirstRowOnly)
{
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < 1002; ++i) {
        lines.push_back({std::to_string(i), "4"});
    }
    // 1002 rows shrink to 501, so a bucket holds two: rows 0 and 1 give "0", rows 2 and 3 give
    // "2". With the value 4 throughout, a bucket's second row adds nothing.
    const auto reduced = Vorn::Module::QLV::ReduceCurve(lines);
    ASSERT_EQ(reduced.size(), 501u);
    EXPECT_EQ(reduced[1].front(), "2");
}

// SQLite sorts numbers before texts, so a numeric bound sent as text could compare wrongly where
// no column affinity converts it.
TEST(CurveBoundTest, DecimalTextsAreBoundAsNumbers)
{
    using Kind = CurveRepo::BoundKind;
    struct Case {
        const char* text;
        Kind kind;
    };
    // A dot needs digits on one side only (".5", "2."), but an exponent needs digits after it, and
    // a leading plus or a second dot makes the whole bound a text.
    for (const auto& item : {Case{"100", Kind::INTEGER}, Case{"-5", Kind::INTEGER}, Case{"1e3", Kind::REAL},
                             Case{"1.5", Kind::REAL}, Case{".5", Kind::REAL}, Case{"2.", Kind::REAL},
                             Case{"1.2.3", Kind::TEXT}, Case{"ts", Kind::TEXT}, Case{"1 OR 1=1", Kind::TEXT},
                             Case{"", Kind::TEXT}, Case{"+1", Kind::TEXT}, Case{"1e", Kind::TEXT}}) {
        EXPECT_EQ(CurveRepo::ClassifyBound(item.text), item.kind) << item.text;
    }
}

}  // namespace
