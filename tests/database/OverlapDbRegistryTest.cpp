// Shared in-memory overlap databases: contents, registration with the database manager,
// replacement, clearing, and connections that outlive a clear.
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DataBaseManagerTestSupport.h"

namespace Timeline = Vorn::Module::Timeline;

using DatabaseTest::QueryColumn;
using Vorn::Module::OverlapDbRegistry;
using Vorn::Module::OverlapRow;

namespace {

// Adds a probe to the manager fixture that looks at the shared memory directly. It can tell
// whether a database is really gone, which the registry and the manager cannot show once they have
// dropped their records of it.
class OverlapDbRegistryTest : public DatabaseTest::ManagerFixture {
protected:
    // A fresh connection of our own to the URI; it sees the rows only while the database lives.
    static bool TableExistsInMemory(const std::string& uri)
    {
        sqlite3* raw = nullptr;
        // SQLITE_OPEN_URI is needed for the name to be read as a URI. If the shared database no
        // longer exists, this call creates an empty one under the same name and still succeeds, so
        // the test must be for the table and not for the open.
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
        Vorn::Module::SqliteConnectionHandle connection(raw);
        sqlite3_stmt* statement = nullptr;
        // Preparing is enough, because SQLite resolves table names at that point and fails if the
        // table is missing.
        const bool prepared =
            sqlite3_prepare_v2(raw, "SELECT count(*) FROM OVERLAP_ANALYSIS", -1, &statement, nullptr) == SQLITE_OK;
        // Must come before the connection handle goes out of scope. After a failed prepare the
        // pointer is null, which sqlite3_finalize accepts.
        sqlite3_finalize(statement);
        return prepared;
    }

    OverlapDbRegistry& registry = OverlapDbRegistry::Instance();
};

TEST_F(OverlapDbRegistryTest, UriNamesTheKeyHashAndTheSequence)
{
    const std::string uri = OverlapDbRegistry::BuildOverlapUri("node1 3", 42);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(uri.rfind("file:quorlet_overlap_", 0), 0U);
    EXPECT_NE(uri.find("_42?mode=memory&cache=shared"), std::string::npos);
    EXPECT_EQ(uri, OverlapDbRegistry::BuildOverlapUri("node1 3", 42));
    // With the sequence equal, the difference has to come from the key, so two ranks cannot share
    // a database by accident of numbering.
    EXPECT_NE(uri, OverlapDbRegistry::BuildOverlapUri("node1 4", 42));
}

TEST_F(OverlapDbRegistryTest, EmptyKeyOrDeviceCreatesNothing)
{
    EXPECT_EQ(registry.CreateOverlapDb("", "3", {}), "");
    EXPECT_EQ(registry.CreateOverlapDb("node1 3", "", {}), "");
    EXPECT_EQ(registry.GetDbId("node1 3"), "");
    EXPECT_TRUE(manager.GetAllTracePools().empty());
}

TEST_F(OverlapDbRegistryTest, EmptyInputGivesAnEmptyTableAndTheStatusRow)
{
    const std::string id = registry.CreateOverlapDb("node1 3", "3", {});
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(registry.GetDbId("node1 3"), id);
    EXPECT_EQ(manager.GetDataType(id), DataType::DB);
    // The device is recorded under the database's own URI, so a rank can be resolved from the
    // overlap database like from a file on disk.
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(id), RankId("node1 3")), "3");

    const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(id));
    ASSERT_NE(connection, nullptr);
    // The pool must hand out the connection type used for profiler databases, as callers may cast
    // to it.
    EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbTraceDataBase*>(connection.get()), nullptr);
    EXPECT_EQ(QueryColumn(*connection, "SELECT count(*) FROM OVERLAP_ANALYSIS"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(QueryColumn(*connection, "SELECT key || '=' || value FROM status_info"),
              (std::vector<std::string>{"OVERLAP_ANALYSIS=FINISH"}));
}

TEST_F(OverlapDbRegistryTest, RowsAreStoredInInputOrderWithTheDeviceAsAnInteger)
{
    // The starts are out of order to show that ids follow the input and not the time. The last row
    // uses a negative start and 2^63 - 1, the largest integer SQLite can store.
    const std::vector<OverlapRow> rows = {{30, 40, 2}, {10, 20, 1}, {-5, 9223372036854775807LL, 0}};
    const std::string id = registry.CreateOverlapDb("node1 3", "7", rows);
    const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(id));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(QueryColumn(*connection,
                     "SELECT id || ',' || typeof(deviceId) || ',' || deviceId || ',' || startNs || ',' || endNs || "
                     "',' || type FROM OVERLAP_ANALYSIS ORDER BY id"),
              (std::vector<std::string>{"1,integer,7,30,40,2", "2,integer,7,10,20,1",
                                        "3,integer,7,-5,9223372036854775807,0"}));
}

TEST_F(OverlapDbRegistryTest, ReplacementDropsTheOldDatabaseAndItsRecords)
{
    const std::string first = registry.CreateOverlapDb("node1 3", "3", {{1, 2, 0}});
    const std::string second = registry.CreateOverlapDb("node1 3", "3", {{3, 4, 0}});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The sequence number differs, so the new database can be filled while the old one still
    // exists under its own name.
    EXPECT_NE(first, second);
    EXPECT_EQ(registry.GetDbId("node1 3"), second);

    EXPECT_EQ(manager.GetAllTracePools().size(), 1U);
    EXPECT_EQ(Timeline::GetTraceDatabase(Vorn::Module::FileId(first)), nullptr);
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(first), RankId("node1 3")), "");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(second), RankId("node1 3")), "3");
    EXPECT_FALSE(TableExistsInMemory(first));
    EXPECT_TRUE(TableExistsInMemory(second));
}

TEST_F(OverlapDbRegistryTest, AFailedCreationKeepsTheEarlierDatabase)
{
    const std::string first = registry.CreateOverlapDb("node1 3", "3", {{1, 2, 0}});
    ASSERT_FALSE(first.empty());
    // Take the id the next creation will get, so its pool is refused.
    const std::string sequence = first.substr(first.rfind('_') + 1, first.find('?') - first.rfind('_') - 1);
    const std::string next = OverlapDbRegistry::BuildOverlapUri("node1 3", std::stoull(sequence) + 1);
    ASSERT_TRUE(manager.CreateDerivedTraceConnectionPool(next, folder.Path("occupied.db"), false));

    // The failure is reported by an empty id, and the earlier database stays registered with its
    // row.
    EXPECT_EQ(registry.CreateOverlapDb("node1 3", "3", {{5, 6, 0}}), "");
    EXPECT_EQ(registry.GetDbId("node1 3"), first);
    const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(first));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(QueryColumn(*connection, "SELECT startNs FROM OVERLAP_ANALYSIS"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(manager.GetAllTracePools().size(), 2U) << "the pool that was in the way is not ours to drop";
    EXPECT_FALSE(TableExistsInMemory(next));
}

TEST_F(OverlapDbRegistryTest, ClearForgetsEveryKey)
{
    registry.CreateOverlapDb("a", "0", {});
    registry.CreateOverlapDb("b", "1", {});
    registry.Clear();
    EXPECT_EQ(registry.GetDbId("a"), "");
    EXPECT_EQ(registry.GetDbId("b"), "");
    // A key that was never created gives the same empty answer as one that was cleared.
    EXPECT_EQ(registry.GetDbId("never"), "");
    EXPECT_TRUE(manager.GetAllTracePools().empty());
}

TEST_F(OverlapDbRegistryTest, AConnectionBorrowedBeforeAClearSurvivesUntilReleased)
{
    const std::string id = registry.CreateOverlapDb("node1 3", "3", {{1, 2, 0}, {3, 4, 0}});
    // Borrowed before the clear, this connection keeps the shared memory database alive by itself.
    auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(id));
    ASSERT_NE(connection, nullptr);

    registry.Clear();
    EXPECT_EQ(Timeline::GetTraceDatabase(Vorn::Module::FileId(id)), nullptr);
    EXPECT_EQ(QueryColumn(*connection, "SELECT count(*) FROM OVERLAP_ANALYSIS"), (std::vector<std::string>{"2"}));
    // A new connection to the URI still finds the table, although the manager no longer knows the
    // id.
    EXPECT_TRUE(TableExistsInMemory(id));

    connection.reset();  // the last connection: its pool closes it and the rows go
    EXPECT_FALSE(TableExistsInMemory(id));
}

TEST_F(OverlapDbRegistryTest, ConcurrentCreationsForOneKeyLeaveExactlyOne)
{
    constexpr int threads = 8;
    // Futures from std::async wait for their thread when destroyed, so an early return from a
    // failed assertion does not leave threads using the fixture.
    std::vector<std::future<std::string>> creations;
    for (int i = 0; i < threads; ++i) {
        creations.push_back(std::async(std::launch::async, [this, i] {
            return registry.CreateOverlapDb("node1 3", "3", {{i, i + 1, 0}});
        }));
    }
    std::set<std::string> ids;
    for (auto& creation : creations) {
        const std::string id = creation.get();
        ASSERT_FALSE(id.empty());
        ids.insert(id);
    }
    // Eight different ids mean that no sequence number was given out twice.
    EXPECT_EQ(ids.size(), static_cast<size_t>(threads));
    const std::string kept = registry.GetDbId("node1 3");
    // Which creation wins depends on timing, so the test requires just that the kept id is one of
    // those returned.
    EXPECT_EQ(ids.count(kept), 1U);
    EXPECT_EQ(manager.GetAllTracePools().size(), 1U);
    for (const std::string& id : ids) {
        // The seven replaced databases must be gone from memory too, not merely unregistered.
        EXPECT_EQ(TableExistsInMemory(id), id == kept) << id;
    }
}

}  // namespace
