// Status table, metadata table and the schema version.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/Database.h"
#include "tests/database/DatabaseTestSupport.h"

using DatabaseTest::HasExact;
using DatabaseTest::LogCapture;
using DatabaseTest::OpenedDatabase;
using Vorn::LogLevel;
using Vorn::Module::Database;

namespace {

// Runs `write(connection, thread, round)` on `threads` threads, each on its own connection to
// the fixture's file (sharing the path lock), `rounds` times.
void WriteConcurrently(OpenedDatabase& fixture, int threads, int rounds,
                       const std::function<bool(Database&, int, int)>& write)
{
    // The connections are opened on the calling thread before a worker starts, and the vector is
    // not changed afterwards, so `*connections[i]` stays valid without a lock.
    std::vector<std::unique_ptr<Database>> connections;
    for (int i = 0; i < threads; ++i) {
        connections.push_back(fixture.OpenAnother());
    }
    std::vector<std::thread> workers;
    // Workers only count their failures; the single check comes after they have all ended.
    std::atomic<int> failures{0};
    for (int i = 0; i < threads; ++i) {
        // `i` is copied because the loop goes on changing it while the thread runs. The rest is
        // captured by reference, which holds because every worker is joined before these locals go
        // away.
        workers.emplace_back([&, i] {
            for (int round = 0; round < rounds; ++round) {
                if (!write(*connections[i], i, round)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(StatusTableTest, SetCreatesTheTableThenUpdatesTheSameRow)
{
    OpenedDatabase fixture;
    // A new file has no status table, so the first write has to create it.
    EXPECT_FALSE(fixture.db.CheckTableExist("status_info"));
    // An empty value is accepted for writing. The next write to the same key replaces it, hence
    // the count of 1 below.
    ASSERT_TRUE(fixture.db.SetStatusValue("parse", ""));
    ASSERT_TRUE(fixture.db.SetStatusValue("parse", "FINISH"));
    ASSERT_TRUE(fixture.db.SetStatusValue("other", "x"));
    EXPECT_EQ(fixture.db.GetStatusValue("parse"), "FINISH");
    EXPECT_EQ(fixture.Column("SELECT count(*) FROM status_info WHERE key = 'parse';"),
              std::vector<std::string>{"1"});
    EXPECT_TRUE(fixture.db.CheckStatusValue("parse", "FINISH"));
    EXPECT_FALSE(fixture.db.CheckStatusValue("parse", "finish"));
    EXPECT_FALSE(fixture.db.CheckStatusValue("absent", "FINISH"));
    // An absent key reads as "", just like a key stored with an empty value, so this call alone
    // cannot tell the two apart.
    EXPECT_EQ(fixture.db.GetStatusValue("absent"), "");
}

TEST(StatusTableTest, ReadsWithoutTheTableOrWithEmptyArgumentsLogAndGiveNothing)
{
    OpenedDatabase fixture;
    LogCapture log;
    EXPECT_EQ(fixture.db.GetStatusValue("k"), "");
    // An empty expected value is refused before any comparison. It does not match the "" that a
    // missing entry reads as.
    EXPECT_FALSE(fixture.db.CheckStatusValue("k", ""));
    EXPECT_FALSE(fixture.db.CheckStatusValue("", "v"));
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].level, LogLevel::WARN);
    EXPECT_EQ(records[0].message, "Get empty value from info table because table is not exist.");
    EXPECT_EQ(records[1].message,
              "Failed to get status for checking value from StatusInfoTable due to empty key or value.");
}

TEST(StatusTableTest, ConcurrentWritersLeaveOneRowPerKey)
{
    OpenedDatabase fixture;
    // 8 threads of 20 rounds make 160 writes on only four keys. All threads walk the keys in the
    // same order, starting with key0, so they also race to create the table.
    WriteConcurrently(fixture, 8, 20, [](Database& db, int thread, int round) {
        return db.SetStatusValue("key" + std::to_string(round % 4), std::to_string(thread));
    });
    // Key and count are joined into one text column; a duplicated row would show up as "key0=2".
    EXPECT_EQ(fixture.Column("SELECT key || '=' || count(*) FROM status_info GROUP BY key ORDER BY key;"),
              (std::vector<std::string>{"key0=1", "key1=1", "key2=1", "key3=1"}));
}

TEST(MetaDataTableTest, UpsertAndSetKeepOneRowPerName)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.CreateMetaDataTable());
    // Creating the table again is not an error.
    ASSERT_TRUE(fixture.db.CreateMetaDataTable());
    ASSERT_TRUE(fixture.db.UpsertMetaValue("card", "a"));
    ASSERT_TRUE(fixture.db.UpsertMetaValue("card", "b"));
    // Both write calls replace an existing value, so four writes to two names leave two rows.
    ASSERT_TRUE(fixture.db.SetMetaValue("alias", "x"));
    ASSERT_TRUE(fixture.db.SetMetaValue("alias", "y"));
    EXPECT_EQ(fixture.db.GetMetaDataValue("card"), "b");
    EXPECT_EQ(fixture.db.GetMetaDataValue("alias"), "y");
    EXPECT_EQ(fixture.db.GetMetaDataValue("absent"), "");
    EXPECT_EQ(fixture.db.QueryValueByName("card"), "b");
    EXPECT_EQ(fixture.Column("SELECT count(*) FROM META_DATA;"), std::vector<std::string>{"2"});
}

TEST(MetaDataTableTest, ConcurrentUpsertsAndSetsLeaveOneRowPerName)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.CreateMetaDataTable());
    WriteConcurrently(fixture, 8, 20, [](Database& db, int thread, int round) {
        const std::string value = std::to_string(thread);
        // Even threads upsert and odd ones set, so the two ways of writing race for the same names
        // n0 to n2.
        return thread % 2 == 0 ? db.UpsertMetaValue("n" + std::to_string(round % 3), value)
                               : db.SetMetaValue("n" + std::to_string(round % 3), value);
    });
    // The names are not grouped, so a second row for one name would appear as a repeated entry.
    EXPECT_EQ(fixture.Column("SELECT name FROM META_DATA ORDER BY name;"),
              (std::vector<std::string>{"n0", "n1", "n2"}));
}

TEST(MetaDataTableTest, FailuresLogTheirStep)
{
    OpenedDatabase fixture;
    LogCapture log;
    // Without the table the two write calls fail at different steps: the upsert at its own
    // statement, the set at the check it makes first. Each message names the step.
    EXPECT_FALSE(fixture.db.UpsertMetaValue("n", "v"));
    EXPECT_TRUE(HasExact(log, "Failed to create prepared stmt: name=n, value=v", LogLevel::ERROR));
    EXPECT_FALSE(fixture.db.SetMetaValue("n", "v"));
    EXPECT_TRUE(HasExact(log, "Failed to create check stmt: name=n", LogLevel::ERROR));
    EXPECT_EQ(fixture.db.GetMetaDataValue("n"), "");
    EXPECT_TRUE(HasExact(log, "Get empty value from meta data table because table is not exist.", LogLevel::WARN));

    // The next check compares the whole list of messages, so the earlier ones must go.
    log.Clear();
    ASSERT_TRUE(fixture.db.CreateMetaDataTable());
    // A name with a space is refused even though the table exists: the result is empty and there
    // is one record.
    EXPECT_EQ(fixture.db.GetMetaDataValue("a name"), "");
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"There is an SQL injection attack on this parameter, param: name."});

    Database closed(fixture.lock);
    log.Clear();
    EXPECT_FALSE(closed.CreateMetaDataTable());
    // On a closed connection this read gets as far as preparing its statement, so the log reports
    // the failed prepare.
    EXPECT_EQ(closed.QueryValueByName("x"), "");
    EXPECT_TRUE(HasExact(log, "Failed to create meta data table. Database is not open.", LogLevel::ERROR));
    EXPECT_TRUE(HasExact(log, "Get Meta data Fail, name:x, error:Failed to prepare sql.", LogLevel::ERROR));
}

TEST(SchemaVersionTest, LoadsTheSchemaVersionOrFallsBack)
{
    OpenedDatabase fixture;
    // Returning true does not mean that a version was found. Without the table the call succeeds
    // and the version stays empty.
    EXPECT_TRUE(fixture.db.LoadSchemaVersion());
    EXPECT_FALSE(fixture.db.HasMetaData());
    EXPECT_EQ(fixture.db.GetSchemaVersion(), "");

    ASSERT_TRUE(fixture.db.CreateMetaDataTable());
    LogCapture log;
    // A table without the version row gives the fallback "1.0.0" and an error record, and the call
    // still succeeds.
    EXPECT_TRUE(fixture.db.LoadSchemaVersion());
    EXPECT_TRUE(fixture.db.HasMetaData());
    EXPECT_EQ(fixture.db.GetSchemaVersion(), "1.0.0");
    EXPECT_TRUE(HasExact(log, "Get Meta Version Fail", LogLevel::ERROR));

    ASSERT_TRUE(fixture.db.SetMetaValue("SCHEMA_VERSION", "2.1"));
    EXPECT_TRUE(fixture.db.LoadSchemaVersion());
    EXPECT_EQ(fixture.db.GetSchemaVersion(), "2.1");
}

TEST(SchemaVersionTest, NewDatabaseIsStampedWithTheBuildsVersion)
{
    OpenedDatabase fixture;
    // SQLite keeps user_version as a signed 32-bit number, so the expected version must not exceed
    // 2147483647; 2026102317 fits.
    EXPECT_EQ(Database::GetExpectedVersion(), "2026102317");
    EXPECT_EQ(fixture.db.GetUserVersion(), "0");
    EXPECT_TRUE(fixture.db.IsVersionChanged());
    // An empty argument stands for the expected version.
    ASSERT_TRUE(fixture.db.SetUserVersion(""));
    EXPECT_EQ(fixture.db.GetUserVersion(), "2026102317");
    EXPECT_FALSE(fixture.db.IsVersionChanged());
    ASSERT_TRUE(fixture.db.SetUserVersion("12"));
    EXPECT_EQ(fixture.db.GetUserVersion(), "12");
}

TEST(SchemaVersionTest, SetUserVersionAcceptsDigitsOnly)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE keep(a);"));
    // The rule is stricter than SQLite, which would take -1 as a user_version; even a leading
    // space is refused.
    for (const std::string version : {"1; DROP TABLE keep", "-1", "1.5", " 7"}) {
        LogCapture log;
        EXPECT_FALSE(fixture.db.SetUserVersion(version)) << version;
        EXPECT_EQ(log.Records().size(), 1U) << version;
    }
    // The table would be gone if the text after the semicolon had run.
    EXPECT_TRUE(fixture.db.CheckTableExist("keep"));
    EXPECT_EQ(fixture.db.GetUserVersion(), "0");
}

TEST(SchemaVersionTest, AnotherVersionIsResetAndStamped)
{
    OpenedDatabase fixture;
    // 5 differs from the expected 2026102317, so CheckVersion drops both tables and then writes
    // the expected number.
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE a(x);CREATE TABLE b(x);PRAGMA user_version = 5;"));
    LogCapture log;
    EXPECT_TRUE(fixture.db.CheckVersion());
    EXPECT_TRUE(HasExact(log, "The database version has changed, the table structure and data will be reset.",
                        LogLevel::INFO));
    std::vector<std::string> tables;
    fixture.db.GetTableList(tables);
    EXPECT_TRUE(tables.empty());
    EXPECT_EQ(fixture.db.GetUserVersion(), "2026102317");

    // The same version again: nothing is touched.
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE c(x);"));
    // The versions are equal now, so table c survives the check.
    EXPECT_TRUE(fixture.db.CheckVersion());
    EXPECT_TRUE(fixture.db.CheckTableExist("c"));
}

TEST(SchemaVersionTest, ClosedConnectionReportsAndResetsNothing)
{
    Database closed(std::make_shared<std::recursive_mutex>());
    LogCapture log;
    // CheckVersion gives true here although it could neither read nor stamp a version, so its
    // result does not prove that the database is usable.
    EXPECT_TRUE(closed.CheckVersion());
    EXPECT_FALSE(closed.IsVersionChanged());
    EXPECT_FALSE(closed.SetUserVersion(""));
    EXPECT_EQ(closed.GetUserVersion(), "");
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"The db file is not opened.", "The db file is not opened.",
                                        "Failed to set db version. Database is not open.", "Fail to get version."}));
}

}  // namespace
