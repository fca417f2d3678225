// The inference-service registry, the service-database search, the merge of a folder's
// source databases and the curve-view statement runner.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/ParseStatusManager.h"
#include "database/Database.h"
#include "modules/inference/ServitizationContext.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::QLV::ServitizationContext;
using Vorn::Module::QLV::ServitizationOpenApi;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::TempDir;
using Vorn::Test::TraceDbBuilder;

namespace fs = std::filesystem;

// A source database with the three merged tables and one row each, marked by `tag`.
void WriteSource(const fs::path& path, const std::string& tag)
{
    // The same tag goes into slice, counter and thread, so a test can read from any of the three
    // tables which sources were merged and in what order.
    TraceDbBuilder()
        .Schema()
        .Sql("INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES (1, 2, '" + tag +
             "', 0, 1, 3);"
             "INSERT INTO counter (name, pid, timestamp) VALUES ('" + tag + "', '1', 5);"
             "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '1', '1', '" + tag + "');")
        .Build(path);
}

// Runs the registry and the import calls within the test process. `context` is a registry of the
// test's own, while tests of `api` look at the one from GetContext(). The recording session in
// `scope` keeps the events that an import sends, and Reset before and after each test keeps ids
// and connections from leaking into the next.
class ServitizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        api->Reset();
        Vorn::Module::ParseStatusManager::Instance().SetImportResponded();
    }
    void TearDown() override { api->Reset(); }

    // The pointers belong to the recording session and must not outlive it. Events of other
    // classes are left out by the cast, so a count of the result speaks for this event alone.
    std::vector<const Vorn::Protocol::ParseStatisticCompletedEvent*> StatisticEvents()
    {
        std::vector<const Vorn::Protocol::ParseStatisticCompletedEvent*> events;
        for (const auto* event : scope.session->SentEvents()) {
            if (const auto* completed = dynamic_cast<const Vorn::Protocol::ParseStatisticCompletedEvent*>(event)) {
                events.push_back(completed);
            }
        }
        return events;
    }

    std::shared_ptr<ServitizationOpenApi> api = ServitizationOpenApi::Create();
    ServitizationContext context;
    Vorn::Test::SessionScope scope;
    TempDir data{"pendrask-servitization"};
};

TEST_F(ServitizationTest, FileIdsCountTheIdsThatHoldTheFolderName)
{
    // The order of the cases matters, as the number counts the ids given so far that contain the
    // folder name. After run1_0 and run1_1, the name "run" is found in both and gets run_2. A
    // known path gets its old id again, while the backslash spelling is a new path and becomes
    // run1_2. A trailing slash leaves an empty name, which all five earlier ids contain, hence _5.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/svc/run1", "run1_0"}, {"/old/run1", "run1_1"}, {"/x/run", "run_2"},
        {"/svc/run1", "run1_0"}, {"\\svc\\run1", "run1_2"}, {"plain", "plain_0"},
        {"/ends/with/", "_5"},
    };
    for (const auto& [folder, id] : cases) {
        EXPECT_EQ(context.GetFileId(folder), id) << folder;
    }
    // After Reset the count starts again, so the path that was run1_1 above now becomes run1_0.
    context.Reset();
    EXPECT_EQ(context.GetFileId("/old/run1"), "run1_0");
}

TEST_F(ServitizationTest, RegistryRefusesSecondPathAndUnknownIds)
{
    const auto db = data.Path() / "profiler.db";
    TraceDbBuilder().Schema().Build(db);
    LogCapture log;
    EXPECT_TRUE(context.CreateConnectionPool("a_0", db.string()));
    // An id that has a connection is refused even with the same path; the refusal is logged and
    // the first connection stays usable.
    EXPECT_FALSE(context.CreateConnectionPool("a_0", db.string()));
    EXPECT_TRUE(log.Contains("The file id has a connection. id:a_0, old path:" + db.string() +
                             ", new path:" + db.string()));
    EXPECT_NE(context.GetConnection("a_0"), nullptr);

    EXPECT_EQ(context.GetConnection("nobody"), nullptr);
    EXPECT_FALSE(context.ExecuteSql("nobody", "SELECT 1;"));
    // GetConnection and ExecuteSql each look up the id and each log the miss once, which makes
    // two.
    EXPECT_EQ(log.Count("Can't find connection pool. fileId:nobody"), 2u);

    context.Reset();
    EXPECT_EQ(context.GetConnection("a_0"), nullptr);
}

TEST_F(ServitizationTest, SearchFindsServiceDatabasesDownToFiveLevels)
{
    const auto root = data.Path() / "tree";
    // The files are empty, so the search can go by names and file kinds but not by contents.
    const auto write = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        Vorn::Test::WriteFile(path, "");
    };
    write(root / "A" / "profiler.db");
    write(root / "A" / "B" / "grevlo_service_parsed.db");
    write(root / "A" / "B" / "profiler.db");
    // Names must match in case, and folders starting with a dot are not entered, so nothing below
    // C counts.
    write(root / "C" / "Profiler.db");
    write(root / "C" / ".hidden" / "profiler.db");
    // Five folders below the root is the deepest level searched; the same file six folders down is
    // not found.
    write(root / "1" / "2" / "3" / "4" / "5" / "profiler.db");
    write(root / "L1" / "L2" / "L3" / "L4" / "L5" / "L6" / "profiler.db");
    fs::create_directories(root / "D" / "profiler.db");  // a folder of that name is no database

    const auto found = api->FindDatabases(root.string());
    std::vector<std::string> paths;
    for (const auto& [id, path] : found) {
        paths.push_back(fs::relative(path, root).string() + "=" + id);
    }
    // Two databases in one folder share the id B_0, because the id comes from the folder.
    // Shallower folders come first, which puts 1/2/3/4/5 last although "1" sorts before "A".
    EXPECT_EQ(paths, (std::vector<std::string>{"A/profiler.db=A_0", "A/B/grevlo_service_parsed.db=B_0",
                                               "A/B/profiler.db=B_0", "1/2/3/4/5/profiler.db=5_0"}));

    // A path naming a database file is taken by its name alone, even when it does not exist.
    const auto single = api->FindDatabases((data.Path() / "x" / "grevlo_service_parsed.db").string());
    ASSERT_EQ(single.size(), 1u);
    // The id is taken from the folder part of the path, "x", which was never created.
    EXPECT_EQ(single.front().first, "x_0");
    EXPECT_TRUE(api->FindDatabases((root / "C").string()).empty());
    EXPECT_TRUE(api->FindDatabases((root / "D" / "profiler.db").string()).empty());
}

TEST_F(ServitizationTest, MergeAppendsEverySourceInListingOrder)
{
    const auto folder = data.Path() / "run";
    fs::create_directories(folder);
    TraceDbBuilder().Schema().Sql("CREATE TABLE keep (v TEXT); INSERT INTO keep VALUES ('stays');").Build(
        folder / "grevlo_service_parsed.db");
    // The merge should take these two sources alone. The next four files stay out: by the case of
    // the extension, by the name, by the "--" in the name, and by contents that are no database.
    // The last of them must not make the whole merge fail.
    WriteSource(folder / "grevlo_service_1.db", "one");
    WriteSource(folder / "grevlo_service_2.db", "two");
    WriteSource(folder / "grevlo_service_1.DB", "upper");
    WriteSource(folder / "other.db", "other");
    WriteSource(folder / "grevlo_service_a--b.db", "dashes");
    Vorn::Test::WriteFile(folder / "grevlo_service_3.db", "not a database");

    const auto parsed = folder / "grevlo_service_parsed.db";
    ASSERT_TRUE(api->ParseDatabases({{"run_0", parsed.string()}}));

    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM slice;"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM counter;"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT thread_name FROM thread;"), (std::vector<std::string>{"one", "two"}));
    // The merge replaces the three trace tables and leaves other tables of the parsed database as
    // they were.
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT v FROM keep;"), (std::vector<std::string>{"stays"}));

    const auto events = StatisticEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front()->moduleName, "QLV");
    EXPECT_EQ(events.front()->rankIds, (std::vector<std::string>{"run_0"}));
    EXPECT_EQ(events.front()->dbPath, parsed.string());

    // A second import rebuilds the tables instead of appending again.
    api->Reset();
    ASSERT_TRUE(api->ParseDatabases({{"run_0", parsed.string()}}));
    // Had the rows been appended to those of the first import, this would read one, two, one, two.
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM slice;"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ServitizationTest, FoldersBeyondTheAttachLimitMergeEverySource)
{
    const auto folder = data.Path() / "many";
    fs::create_directories(folder);
    const auto parsed = folder / "grevlo_service_parsed.db";
    TraceDbBuilder().Schema().Build(parsed);
    std::vector<std::string> expected;
    // Twelve sources exceed the ten databases that SQLite attaches to one connection by default,
    // so they cannot be merged in a single round. Numbers from 10 to 21 all have two digits, which
    // makes the order of the names equal to the order of the numbers.
    for (int i = 10; i < 22; ++i) {
        WriteSource(folder / ("grevlo_service_" + std::to_string(i) + ".db"), "s" + std::to_string(i));
        expected.push_back("s" + std::to_string(i));
    }
    ASSERT_TRUE(api->MergeFolder(folder.string(), "many_0"));
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM slice;"), expected);
    // However many rounds the merge takes, the folder reports its completion once.
    EXPECT_EQ(StatisticEvents().size(), 1u);
}

TEST_F(ServitizationTest, AParsedDatabaseWithoutTheMergedTablesLeavesTheSourcesWhole)
{
    // With the sources attached, dropping the old tables must not reach a source's own.
    const auto folder = data.Path() / "fresh";
    fs::create_directories(folder);
    const auto parsed = folder / "grevlo_service_parsed.db";
    // The parsed database has no slice, counter or thread table. SQLite looks up an unqualified
    // table name in main first and then in the attached databases, so a plain DROP TABLE slice
    // would here delete the table of the source.
    TraceDbBuilder().Sql("CREATE TABLE keep (v TEXT);").Build(parsed);
    WriteSource(folder / "grevlo_service_1.db", "one");
    ASSERT_TRUE(api->MergeFolder(folder.string(), "fresh_0"));
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM slice;"), (std::vector<std::string>{"one"}));
    EXPECT_EQ(ReadSqlColumn(folder / "grevlo_service_1.db", "SELECT name FROM slice;"),
              (std::vector<std::string>{"one"}));
}

TEST_F(ServitizationTest, ParsedDatabaseWithoutSourcesKeepsItsTables)
{
    const auto folder = data.Path() / "alone";
    fs::create_directories(folder);
    const auto parsed = folder / "grevlo_service_parsed.db";
    TraceDbBuilder().Schema().SampleRows().Build(parsed);
    const auto before = Vorn::Test::ReadSqlColumn(parsed, "SELECT count(*) FROM slice");
    // With an empty table the comparison below would hold even if the merge had cleared it, so
    // there must be rows to lose.
    ASSERT_NE(before.at(0), "0");
    // With no source to copy from, rebuilding the tables would just empty them, so the database is
    // registered as it is.
    ASSERT_TRUE(api->MergeFolder(folder.string(), "alone_0"));
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(parsed, "SELECT count(*) FROM slice"), before);
}

TEST_F(ServitizationTest, ProfilerDatabaseIsRegisteredWithoutMerge)
{
    const auto both = data.Path() / "both";
    const auto none = data.Path() / "none";
    fs::create_directories(both);
    fs::create_directories(none);
    TraceDbBuilder().Schema().SampleRows().Build(both / "profiler.db");
    TraceDbBuilder().Schema().Build(both / "grevlo_service_parsed.db");
    WriteSource(both / "grevlo_service_1.db", "one");

    // Where both kinds of database are present profiler.db wins: the parsed one keeps its empty
    // slice table although a source lies beside it.
    EXPECT_TRUE(api->MergeFolder(both.string(), "both_0"));
    EXPECT_TRUE(ReadSqlColumn(both / "grevlo_service_parsed.db", "SELECT name FROM slice;").empty());
    EXPECT_EQ(api->GetContext()->GetDbPath("both_0"), (both / "profiler.db").string());
    // A folder without any database fails, registers no path and sends no event, so the single
    // event below belongs to the other folder.
    EXPECT_FALSE(api->MergeFolder(none.string(), "none_0"));
    EXPECT_EQ(api->GetContext()->GetDbPath("none_0"), "");
    const auto events = StatisticEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front()->dbPath, (both / "profiler.db").string());

    // An empty list counts as a failure and not as a success with nothing to do.
    EXPECT_FALSE(api->ParseDatabases({}));
}

TEST_F(ServitizationTest, ViewStatementsRunOnlyForCurveViewsOfRegisteredDatabases)
{
    const auto db = data.Path() / "profiler.db";
    TraceDbBuilder().Schema().SampleRows().Build(db);
    const std::string view = "DROP VIEW IF EXISTS 'x_curve'; CREATE VIEW 'x_curve' AS SELECT name FROM slice;";
    LogCapture log;
    // The view name 'x' is refused before the registry is asked, as the missing log line shows.
    // The same id with 'x_curve' gets as far as the lookup and fails there.
    EXPECT_FALSE(api->CreateCurveView("a_0", "CREATE VIEW 'x' AS SELECT 1;"));
    EXPECT_FALSE(log.Contains("Can't find connection pool."));
    EXPECT_FALSE(api->CreateCurveView("a_0", view));
    EXPECT_TRUE(log.Contains("Can't find connection pool. fileId:a_0"));

    ASSERT_TRUE(api->GetContext()->CreateConnectionPool("a_0", db.string()));
    EXPECT_TRUE(api->CreateCurveView("a_0", view));
    EXPECT_EQ(ReadSqlColumn(db, "SELECT name FROM sqlite_master WHERE type = 'view';"),
              (std::vector<std::string>{"x_curve"}));
    // The name and the registered id are accepted here, and the misspelt SELECT makes SQLite
    // reject the statement. The result has to report that failure too.
    EXPECT_FALSE(api->CreateCurveView("a_0", "DROP VIEW IF EXISTS 'y_curve'; CREATE VIEW 'y_curve' AS SELEC 1;"));
}

}  // namespace
