// The keys under which results read from a database are kept: what pending work empties each,
// and a write of the database (or of its write-ahead log) giving another key.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/ParseStatusManager.h"
#include "common/SettledDatabaseKey.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace Vorn::Module;

// Compares the keys SettledDatabaseKey and SettledClusterKey give for one small file while
// different work is registered in the ParseStatusManager singleton. The registry outlives a single
// test, so the fixture empties it before and after each one, and the loops empty it again between
// cases. One test holds the file still and changes the registry; the other leaves the registry
// empty and changes the files. The file holds a few plain characters, not a real database.
class SettledDatabaseKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry.Reset();
        Vorn::Test::WriteFile(database, "rows");
    }
    void TearDown() override { registry.Reset(); }

    ParseStatusManager& registry = ParseStatusManager::Instance();
    Vorn::Test::TempDir folder{"pendrask-settled-key"};
    // Declared after folder, because members are initialized in declaration order and this one
    // calls folder.Path().
    std::filesystem::path database = folder.Path() / "cluster.db";
};

TEST_F(SettledDatabaseKeyTest, OnlyAPendingClusterParseEmptiesTheClusterKey)
{
    struct Case {
        const char* what;
        std::function<void(ParseStatusManager&)> pend;
        // True where the cluster key must keep its settled value, false where it must turn empty.
        // The database key must be empty in both kinds of case.
        bool clusterKept;
    };
    const Case cases[] = {
        {"a card the front end has not asked for", [](ParseStatusManager& r) { r.SetParseCard("rank3", {1, {"/r3"}}); },
         true},
        {"a rank parse queued", [](ParseStatusManager& r) { r.SetStatus("rank4", ParseState::QUEUED); }, true},
        {"a rank parse running",
         [](ParseStatusManager& r) {
             r.SetStatus("rank5", ParseState::QUEUED);
             r.TryStart("rank5");
         },
         true},
        {"a cluster parse queued", [](ParseStatusManager& r) { r.UpdateClusterStatus("cluster#1", ParseState::QUEUED); },
         false},
        {"a cluster parse running",
         [](ParseStatusManager& r) {
             r.UpdateClusterStatus("cluster#2", ParseState::QUEUED);
             r.UpdateClusterStatus("cluster#2", ParseState::RUNNING);
         },
         false},
    };
    const std::string settled = SettledClusterKey(database.string());
    // An empty reference would make a kept key and an emptied one look alike in the loop below, so
    // the test stops here.
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(SettledDatabaseKey(database.string()), settled);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Work left pending by the case before would empty the keys of this one too.
        registry.Reset();
        c.pend(registry);
        EXPECT_TRUE(SettledDatabaseKey(database.string()).empty());
        EXPECT_EQ(SettledClusterKey(database.string()), c.clusterKept ? settled : std::string());
    }
    // A cluster parse that ended, however it ended, leaves the key as it was.
    for (const int32_t end : {ParseState::COMPLETED, ParseState::FAILED, ParseState::STOPPED}) {
        registry.Reset();
        registry.UpdateClusterStatus("cluster#3", ParseState::QUEUED);
        registry.UpdateClusterStatus("cluster#3", end);
        EXPECT_EQ(SettledClusterKey(database.string()), settled) << end;
    }
}

TEST_F(SettledDatabaseKeyTest, AWriteOfTheDatabaseOrItsLogGivesAnotherKey)
{
    const auto later = [](const std::filesystem::path& file) {
        // Moving the time stamp by a whole second needs no sleep and shows even where file times
        // are coarse. Size and content stay as they were, so only the time can change the key.
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
    };
    const std::string first = SettledClusterKey(database.string());
    later(database);
    const std::string rewritten = SettledClusterKey(database.string());
    EXPECT_NE(rewritten, first);
    const std::filesystem::path log = database.string() + "-wal";
    Vorn::Test::WriteFile(log, "frames");
    const std::string logged = SettledClusterKey(database.string());
    EXPECT_NE(logged, rewritten);
    later(log);
    EXPECT_NE(SettledClusterKey(database.string()), logged);
    // With nothing pending the two functions agree, also when a log lies beside the database.
    EXPECT_EQ(SettledClusterKey(database.string()), SettledDatabaseKey(database.string()));
    // Another file is another key, whatever its times.
    EXPECT_NE(SettledClusterKey((folder.Path() / "other.db").string()), SettledClusterKey(database.string()));
}

}  // namespace
