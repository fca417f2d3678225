// The database manager's trace side: aliases, lookups with their fallbacks, deletion and
// clearing, and the creation of connection pools.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/NormalizeFilePath.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/snapshot/MemSnapshotDatabases.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DataBaseManagerTestSupport.h"
#include "tests/support/SqlFixture.h"

namespace Timeline = Vorn::Module::Timeline;

using DatabaseTest::CountExact;
using DatabaseTest::HasExact;
using DatabaseTest::LogCapture;
using Vorn::LogLevel;
using Vorn::Module::CommunicationDetailSourceMode;
using Vorn::Module::ParseFileRegistry;
using Vorn::Module::Timeline::SearchSliceCacheManager;
using Vorn::Module::Timeline::TrackInfoManager;

namespace {

// Checks how an id is turned into a trace connection and how the records behind that are kept and
// cleared. An id is first replaced by its alias, or used as the key itself when it has none; lane
// sources, a walk over normalised paths, host patterns and track entries give further ways in.
// Creating a pool fills the alias, file and path records that lookups and deletions then read, so
// most tests create first, look up next and delete last. Handles taken before a clear are held on
// purpose, so that a later comparison shows whether an object was kept or made anew. The last
// tests cover pool limits, replacement and waiting borrowers.
class DataBaseManagerTest : public DatabaseTest::ManagerFixture {};

// ---- Defaults and records ----

TEST_F(DataBaseManagerTest, UnrecordedIdsAndPathsReadAsDefaults)
{
    // The capture starts before the reads, since reading an unknown id must not only give a
    // default but also stay silent.
    LogCapture log;
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("never")).Text(), "");
    EXPECT_EQ(manager.GetDataType("never"), DataType::TEXT);
    EXPECT_EQ(manager.GetFileFlag("never"), 1);
    EXPECT_EQ(manager.GetFileFlagByAlias("never"), 1);
    EXPECT_EQ(resolver.FileOfPath(DbPath("never")).Text(), "");
    EXPECT_TRUE(resolver.PathsOfFile(FileId("never")).empty());
    EXPECT_FALSE(manager.IsRegisteredDbPath("never"));
    EXPECT_FALSE(manager.HasDatabase(DatabaseKind::TRACE, "never"));
    EXPECT_EQ(manager.GetFirstTraceDbPath(), "");
    EXPECT_TRUE(log.Records().empty());

    // The empty id gets the same default as an unknown one, but it counts as a caller's mistake
    // and is logged.
    EXPECT_EQ(manager.GetDataType(""), DataType::TEXT);
    EXPECT_TRUE(HasExact(log, "Failed to get data type: fileId is empty.", LogLevel::ERROR));
}

TEST_F(DataBaseManagerTest, DataTypeAndFileFlagAreReadThroughAliases)
{
    const std::string path = folder.Path("a.db");
    manager.SetDataType(DataType::DB, path);
    manager.SetFileFlag(0, path);
    // Type and flag are stored under the path. The alias only lets file-1 reach them, so the plain
    // getter takes the path and the alias getters take the id.
    resolver.RegisterFileIdAlias(FileId("file-1"), DbPath(path));
    EXPECT_EQ(manager.GetDataType(path), DataType::DB);
    EXPECT_EQ(manager.GetDataTypeByAlias("file-1"), DataType::DB);
    // The stored 0 differs from the default 1, so a lookup that missed the alias would be noticed.
    EXPECT_EQ(manager.GetFileFlagByAlias("file-1"), 0);
    // Values outside the two named ones are kept as given.
    manager.SetDataType(static_cast<DataType>(7), path);
    EXPECT_EQ(static_cast<int32_t>(manager.GetDataType(path)), 7);
}

TEST_F(DataBaseManagerTest, PathMutexIsSharedPerPath)
{
    const auto first = manager.GetOrCreateDbMutex("p");
    // Getting the same handle matters because two callers lock each other out only if they hold
    // the very same mutex.
    EXPECT_EQ(manager.GetDbMutex("p"), first);
    EXPECT_NE(manager.GetOrCreateDbMutex("q"), first);
}

// ---- Trace lookup ----

TEST_F(DataBaseManagerTest, LookupUsesTheAliasAndOtherwiseTheIdItself)
{
    const std::string aliased = folder.Path("aliased.db");
    const std::string direct = folder.Path("direct.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", aliased));
    // A pool under the id text itself is never used while the id has an alias.
    ASSERT_TRUE(manager.CreateDerivedTraceConnectionPool("file-1", direct, false));
    // This pool is filed under the path of direct.db, which has no alias of its own, so the second
    // lookup below can succeed only by using the id as the key.
    ASSERT_TRUE(manager.CreateTraceConnectionPool("", direct));

    // The derived pool filed under the text file-1 would have opened direct.db. Getting aliased.db
    // shows that the alias goes first.
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabase(Vorn::Module::FileId("file-1"))), aliased);
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabase(Vorn::Module::FileId(direct))), direct);
}

TEST_F(DataBaseManagerTest, MissLogsAndGivesAnEmptyHandle)
{
    LogCapture log;
    // A miss is reported by an empty handle and a log record, so callers have to test the handle
    // before using it.
    EXPECT_EQ(Timeline::GetTraceDatabase(Vorn::Module::FileId("unknown")), nullptr);
    EXPECT_TRUE(HasExact(log, "Can't find connection pool. fileId:unknown", LogLevel::ERROR));
}

TEST_F(DataBaseManagerTest, NormalisedWalkFindsAPoolUnderAnotherSpelling)
{
    // The folder has to exist, because the system may resolve sub/../trace.db step by step when
    // the file is opened.
    std::filesystem::create_directories(folder.Path("sub"));
    // Both spellings normalise to trace.db in the test folder, yet they differ as text, so a
    // lookup by exact key misses.
    const std::string registered = folder.Path("sub/../trace.db");
    const std::string requested = folder.Path("./trace.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", registered));

    LogCapture log;
    // The pool found keeps its own spelling, so the opened path is the registered one and not the
    // one asked for.
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabaseByResolvedId(requested)), registered);
    // The walk is a fallback and says so: one warning that names both spellings, so that differing
    // keys can be traced.
    EXPECT_EQ(CountExact(log,
                         "Resolved trace database by normalized fileId. requested:" + requested +
                             ", actual:" + registered,
                         LogLevel::WARN),
              1U);
}

TEST_F(DataBaseManagerTest, LaneSourcesAreTheSecondChanceKey)
{
    const std::string source = folder.Path("source.db");
    // The pool belongs to source-file. The lane key gets no pool of its own and has to reach this
    // one through its source path.
    ASSERT_TRUE(manager.CreateTraceConnectionPool("source-file", source));
    resolver.RegisterRankLaneSource(RankId("node1 3"), DbPath(source), "node1 Host");
    resolver.RegisterRankLaneSource(RankId("node1 4"), DbPath(folder.Path("no-pool.db")), "node1 Host");

    // The resolver already answers for the lane key, although no alias was registered for it.
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node1 3")).Text(), source);
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabaseByResolvedId("node1 3")), source);

    // A lane source without a pool falls through to the normalised walk with the lane key.
    LogCapture log;
    EXPECT_EQ(Timeline::GetTraceDatabaseByResolvedId("node1 4"), nullptr);
    // The message names the lane key that was asked for, not the source path that had no pool.
    EXPECT_TRUE(HasExact(log, "Can't find connection pool. fileId:node1 4", LogLevel::ERROR));
}

TEST_F(DataBaseManagerTest, HostPatternTriesHostsInKeyOrder)
{
    const std::string second = folder.Path("b.db");
    const std::string third = folder.Path("c.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("b", second));
    ASSERT_TRUE(manager.CreateTraceConnectionPool("c", third));
    // A lane key is the host's text followed by the rank, such as hostB and 3, and the lookup by
    // rank 3 goes through the hosts to find such keys.
    resolver.RegisterRankLaneSource(RankId("hostB3"), DbPath(second), "hostBHost");
    resolver.RegisterRankLaneSource(RankId("hostC3"), DbPath(third), "hostCHost");
    // hostA is registered last but sorts first, and its source has no pool. The search must
    // therefore begin with a miss and go on from there.
    resolver.RegisterRankLaneSource(RankId("hostA3"), DbPath(folder.Path("none.db")), "hostAHost");

    LogCapture log;
    // hostA fails, hostB delivers b.db and the search ends there; c.db would have matched too but
    // comes later.
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabaseByHostPattern(Vorn::Module::RankId("3"))), second);
    EXPECT_TRUE(HasExact(log, "Can't find connection pool. fileId:" + folder.Path("none.db"), LogLevel::ERROR))
        << "hostA comes first and misses";
    // No host has a lane for rank 9, so every candidate fails and the handle stays empty.
    EXPECT_EQ(Timeline::GetTraceDatabaseByHostPattern(Vorn::Module::RankId("9")), nullptr);
}

TEST_F(DataBaseManagerTest, FileNameLookupGoesThroughTheTrackEntries)
{
    const std::string path = folder.Path("rank3.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("node1 3", path));
    // The entry ties the bare file name to the full rank key. The lookups cut off the folder and
    // then match the rank.
    TrackInfoManager::Instance().AddClusterRank("trace.db", "node1 3");

    // A path with backslashes and the short rank 3 must lead to the same key as the next call,
    // which has forward slashes and the full rank key.
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabaseByFileName("C:\\runs\\trace.db", Vorn::Module::RankId("3"))), path);
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabaseByFileName("/runs/trace.db", Vorn::Module::RankId("node1 3"))), path);
    // The rank is known but other.db has no track entry, so the file name alone makes this lookup
    // fail.
    EXPECT_EQ(Timeline::GetTraceDatabaseByFileName("/runs/other.db", Vorn::Module::RankId("3")), nullptr);
}

TEST_F(DataBaseManagerTest, HasDatabaseLooksOnlyThroughTheAlias)
{
    const std::string path = folder.Path("t.db");
    ASSERT_TRUE(manager.CreateDerivedTraceConnectionPool("file-1", path, false));
    EXPECT_FALSE(manager.HasDatabase(DatabaseKind::TRACE, "file-1")) << "pool under the id itself, no alias";
    // The alias points at the text file-1, which is the derived pool's key and not a path on disk.
    // This check only needs the alias to give a key that has a pool.
    resolver.RegisterFileIdAlias(FileId("file-2"), DbPath("file-1"));
    EXPECT_TRUE(manager.HasDatabase(DatabaseKind::TRACE, "file-2"));
    // The kind counts as well: a trace pool under the key does not make a platform database.
    EXPECT_FALSE(manager.HasDatabase(DatabaseKind::PLATFORM, "file-2"));
}

TEST_F(DataBaseManagerTest, EnumerationFollowsKeyOrder)
{
    const std::string b = folder.Path("b.db");
    const std::string a = folder.Path("a.db");
    // The pool for b.db is made first, so the order a, b below has to come from the keys.
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-b", b));
    ASSERT_TRUE(manager.CreateDerivedTraceConnectionPool(a, a, false));

    EXPECT_EQ(manager.GetFirstTraceDbPath(), a);
    // The ids stand in the order of the pools. The derived pool for a.db has no file id on record
    // but still takes its place in the list.
    EXPECT_EQ(manager.GetAllTraceFileIds(), (std::vector<std::string>{"", "file-b"}));
    const auto pools = manager.GetAllTracePools();
    ASSERT_EQ(pools.size(), 2U);
    EXPECT_EQ(pools[0]->GetPath(), a);
    EXPECT_EQ(pools[1]->GetPath(), b);
}

// ---- Deletion and clearing ----

TEST_F(DataBaseManagerTest, DeletingOneOfTwoPathsMovesTheAliasAndTheLastRemovesIt)
{
    const std::string first = folder.Path("1.db");
    const std::string second = folder.Path("2.db");
    // Both paths belong to file-1, and after the second call its alias names 1.db. Deleting 1.db
    // therefore forces the alias to move, while deleting 2.db first would not test that.
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", second));
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", first));
    ASSERT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), first);
    resolver.SetRankDeviceId(DbPath(first), RankId("file-1"), "0");
    ParseFileRegistry::Instance().RegisterFile("file-1", first);
    // The cache is looked up further down by its fields joined with bars, so file-1, an empty
    // field and MatMul give file-1||MatMul.
    SearchSliceCacheManager::Instance().GetOrCreateCache({"file-1", "", "MatMul"});
    using namespace Vorn::Module::MemSnapshot;
    // Three cached states whose keys all begin with the path of 1.db. Only the exact key may go
    // with the file, so the other two would expose a deletion that matches by prefix.
    PutCachedMemoryState(first, "0", 15, {});
    PutCachedMemoryState(first + "#slice=1", "0", 15, {});
    PutCachedMemoryState(first + "2", "0", 15, {});

    manager.DeleteFileDatabases(first);
    // One path is left for file-1, so the alias moves to 2.db instead of vanishing, and lookups by
    // the id go on working.
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), second);
    EXPECT_EQ(resolver.PathsOfFile(FileId("file-1")), (std::vector<DbPath>{DbPath(second)}));
    EXPECT_EQ(resolver.FileOfPath(DbPath(first)).Text(), "");
    EXPECT_EQ(manager.GetAllTracePools().size(), 1U);
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(first), RankId("file-1")), "");
    // The deletion also reaches the parse registry and the search caches of the file id, which
    // would otherwise keep answers about a file that is gone.
    EXPECT_EQ(ParseFileRegistry::Instance().GetFileCount("file-1"), 0U);
    EXPECT_FALSE(SearchSliceCacheManager::Instance().HasCache("file-1||MatMul"));
    EXPECT_FALSE(GetCachedMemoryState(first, "0", 15).has_value());
    EXPECT_TRUE(GetCachedMemoryState(first + "#slice=1", "0", 15).has_value());
    EXPECT_TRUE(GetCachedMemoryState(first + "2", "0", 15).has_value());
    EXPECT_EQ(OpenedPath(Timeline::GetTraceDatabase(Vorn::Module::FileId("file-1"))), second);

    // With its last path gone the file id has nothing left to name, so the alias and the list of
    // paths both end.
    manager.DeleteFileDatabases(second);
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), "");
    EXPECT_TRUE(resolver.PathsOfFile(FileId("file-1")).empty());
    EXPECT_TRUE(manager.GetAllTracePools().empty());
    // The two states under longer keys outlived the deletion by design, so the process-wide cache
    // is emptied by hand.
    MemoryStateCache::Instance().Clear();
}

TEST_F(DataBaseManagerTest, DeletingAnAliasThatNamesAnotherPathKeepsIt)
{
    const std::string first = folder.Path("1.db");
    const std::string second = folder.Path("2.db");
    // 1.db is listed as a path of file-1 while the alias on the next line names 2.db. A deletion
    // may touch the alias only if it names the deleted path.
    resolver.RegisterFilePath(FileId("file-1"), DbPath(first));
    resolver.RegisterFileIdAlias(FileId("file-1"), DbPath(second));
    manager.DeleteFileDatabases(first);
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), second);
}

TEST_F(DataBaseManagerTest, ClearingTraceKindKeepsTypesFlagsAndPathMutexes)
{
    const std::string path = folder.Path("t.db");
    manager.SetDataType(DataType::DB, path);
    manager.SetFileFlag(0, path);
    // The handle is held across the clear, so that the comparison below tells the kept mutex from
    // a new one.
    const auto pathMutex = manager.GetOrCreateDbMutex(path);
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", path));
    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool("file-1", path,
                                                                CommunicationDetailSourceMode::SliceDetail, false));

    // The clear takes what depends on open pools: aliases, file records and the detail pool. The
    // type, the flag, the mutex and the registration describe the path itself and stay.
    manager.ClearDatabases(DatabaseKind::TRACE);
    EXPECT_TRUE(manager.GetAllTracePools().empty());
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), "");
    EXPECT_TRUE(resolver.PathsOfFile(FileId("file-1")).empty());
    EXPECT_EQ(resolver.FileOfPath(DbPath(path)).Text(), "");
    EXPECT_FALSE(manager.GetCommunicationDetailPool("file-1").found);
    // Keeping the type means that a new pool for this path gets the same connection class without
    // setting it again.
    EXPECT_EQ(manager.GetDataType(path), DataType::DB);
    EXPECT_EQ(manager.GetFileFlag(path), 0);
    EXPECT_EQ(manager.GetOrCreateDbMutex(path), pathMutex);
    EXPECT_TRUE(manager.IsRegisteredDbPath(path));
}

TEST_F(DataBaseManagerTest, ClearingSnapshotKindDropsItsPathMutexes)
{
    const std::string path = folder.Path("snap.db");
    const auto snapshot = Timeline::CreateMemSnapshotDatabase(path);
    const auto pathMutex = manager.GetOrCreateDbMutex(path);
    const auto otherMutex = manager.GetOrCreateDbMutex("other");
    manager.ClearDatabases(DatabaseKind::MEM_SNAPSHOT);
    // The old mutex is still held here, so a new one cannot end up at the same address and the
    // comparison can be relied on.
    EXPECT_NE(manager.GetOrCreateDbMutex(path), pathMutex);
    // Only mutexes of paths with a snapshot database are dropped. The path other has none and
    // keeps its mutex.
    EXPECT_EQ(manager.GetOrCreateDbMutex("other"), otherMutex);
    EXPECT_NE(Timeline::CreateMemSnapshotDatabase(path), snapshot);
}

TEST_F(DataBaseManagerTest, ClearAllEmptiesEveryRecord)
{
    const std::string path = folder.Path("t.db");
    // The type and flag are set to values other than the defaults TEXT and 1, because after the
    // clear a read returns the default and the difference must show.
    manager.SetDataType(DataType::DB, path);
    manager.SetFileFlag(0, path);
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", path));
    resolver.RegisterRankLaneSource(RankId("node1 3"), DbPath(path), "node1 Host");
    manager.CreateClusterConnectionPool("cluster", folder.Path("c.db"), DataType::TEXT);
    Timeline::CreateMemoryDatabase("file-1", path);
    resolver.SetRankDeviceId(DbPath(path), RankId("node1 3"), "3");
    const auto pathMutex = manager.GetOrCreateDbMutex(path);
    SearchSliceCacheManager::Instance().GetOrCreateCache({"file-1", "", "MatMul"});

    manager.ClearAllDatabases();
    EXPECT_TRUE(manager.GetAllTracePools().empty());
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), "");
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node1 3")).Text(), "");
    EXPECT_EQ(manager.GetDataType(path), DataType::TEXT);
    EXPECT_EQ(manager.GetFileFlag(path), 1);
    EXPECT_FALSE(manager.IsRegisteredDbPath(path));
    EXPECT_FALSE(manager.HasClusterDatabase("cluster"));
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(path), RankId("node1 3")), "");
    EXPECT_NE(manager.GetOrCreateDbMutex(path), pathMutex);
    EXPECT_FALSE(SearchSliceCacheManager::Instance().HasCache("file-1||MatMul"));
    // With the lane sources gone there is no host left to try for rank 3, so the search ends
    // without a connection.
    EXPECT_EQ(Timeline::GetTraceDatabaseByHostPattern(Vorn::Module::RankId("3")), nullptr);
}

// ---- Pool creation ----

TEST_F(DataBaseManagerTest, SecondTracePoolForAPathIsRefusedButTheAliasIsRecorded)
{
    const std::string path = folder.Path("t.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", path));
    const auto original = manager.GetAllTracePools();

    LogCapture log;
    // The alias is recorded before the pool is refused. A false result therefore still leaves
    // file-2 pointing at the path, where the first pool serves it.
    EXPECT_FALSE(manager.CreateTraceConnectionPool("file-2", path));
    // The pool's key is the path itself, so the id, the old path and the new path in the message
    // are all the same text.
    EXPECT_TRUE(HasExact(log,
                         "The file id has a connection. id:" + path + ", old path:" + path + ", new path:" + path,
                         LogLevel::ERROR));
    EXPECT_EQ(manager.GetAllTracePools(), original);
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-2")).Text(), path);
    // The path now names the id that came last. Platform databases do it the other way round and
    // keep the first one.
    EXPECT_EQ(resolver.FileOfPath(DbPath(path)).Text(), "file-2");
    EXPECT_TRUE(manager.IsRegisteredDbPath(path));
}

TEST_F(DataBaseManagerTest, TraceConnectionClassFollowsTheDataType)
{
    const std::string profiler = folder.Path("profiler.db");
    const std::string imported = folder.Path("imported.db");
    Vorn::Test::WriteSqlDatabase(profiler, "");  // profiler databases are read in place, never created
    // The type has to be set before the pool is made, because the pool's connections take their
    // class from it. imported.db has no type and gets the text class by default.
    manager.SetDataType(DataType::DB, profiler);
    ASSERT_TRUE(manager.CreateTraceConnectionPool("p", profiler));
    ASSERT_TRUE(manager.CreateTraceConnectionPool("i", imported));

    const auto profilerConnection = Timeline::GetTraceDatabase(Vorn::Module::FileId("p"));
    const auto importedConnection = Timeline::GetTraceDatabase(Vorn::Module::FileId("i"));
    EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbTraceDataBase*>(profilerConnection.get()), nullptr);
    EXPECT_NE(dynamic_cast<Vorn::Module::Timeline::TextTraceDatabase*>(importedConnection.get()), nullptr);
}

TEST_F(DataBaseManagerTest, DerivedPoolIsAlwaysProfilerStyleAndRefusedSilentlyWhenTaken)
{
    const std::string path = folder.Path("derived.db");
    Vorn::Test::WriteSqlDatabase(path, "");
    ASSERT_TRUE(manager.CreateDerivedTraceConnectionPool("key", path, false));
    // Unlike an ordinary trace pool, a derived one records no alias. It is found only because an
    // id without alias is used as the key.
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("key")).Text(), "");
    EXPECT_TRUE(manager.IsRegisteredDbPath(path));
    const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId("key"));
    // No type was set for this path, and the TEXT default would have led to the text class.
    // Derived pools do not consult the type.
    EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbTraceDataBase*>(connection.get()), nullptr);

    LogCapture log;
    // The refusal depends on the key and not on the path: key is taken, so even a different file
    // is turned down. The earlier pool stays as it is.
    EXPECT_FALSE(manager.CreateDerivedTraceConnectionPool("key", folder.Path("other.db"), false));
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(DataBaseManagerTest, EveryCreatedPoolGetsTheMachineMaximum)
{
    // The maximum is the number of cores but at least 30: 64 stays 64 and 8 becomes 30. The 0
    // matters because hardware_concurrency may return it when the number is unknown.
    EXPECT_EQ(Manager::PoolMaximumFor(64), 64U);
    EXPECT_EQ(Manager::PoolMaximumFor(8), 30U);
    EXPECT_EQ(Manager::PoolMaximumFor(0), 30U);

    // The expected value is worked out from the running machine, so the test holds whatever its
    // number of cores.
    const uint32_t expected = Manager::PoolMaximumFor(std::thread::hardware_concurrency());
    const std::string trace = folder.Path("t.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("t", trace));
    ASSERT_TRUE(manager.CreateDerivedTraceConnectionPool("d", folder.Path("d.db"), false));
    // The trace pool required here is the one keyed by the same text.
    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool(trace, folder.Path("c.db"),
                                                                CommunicationDetailSourceMode::SliceDetail, true));
    const auto pools = manager.GetAllTracePools();
    ASSERT_EQ(pools.size(), 2U);
    for (const auto& pool : pools) {
        EXPECT_EQ(pool->GetMaxActiveConnections(), expected);
    }
    EXPECT_EQ(manager.GetCommunicationDetailPool(trace).pool->GetMaxActiveConnections(), expected);
}

TEST_F(DataBaseManagerTest, CommunicationDetailPoolIsKeptWhenIdenticalAndReplacedOtherwise)
{
    const std::string path = folder.Path("detail.db");
    EXPECT_FALSE(manager.CreateCommunicationDetailConnectionPool("file-1", path,
                                                                 CommunicationDetailSourceMode::SliceDetail, true))
        << "a trace pool is required and there is none";
    EXPECT_FALSE(manager.GetCommunicationDetailPool("file-1").found);

    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool("file-1", path,
                                                                CommunicationDetailSourceMode::SliceDetail, false));
    // The returned copy keeps the first pool alive, so the comparisons that follow cannot be
    // fooled by a reused address.
    const auto first = manager.GetCommunicationDetailPool("file-1");
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.mode, CommunicationDetailSourceMode::SliceDetail);

    // Same key, path and mode: the call succeeds and keeps the pool, so asking again costs no
    // connections.
    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool("file-1", path,
                                                                CommunicationDetailSourceMode::SliceDetail, false));
    EXPECT_EQ(manager.GetCommunicationDetailPool("file-1").pool, first.pool);

    // Only the mode differs now, and that is enough to replace the pool, since the mode is stored
    // with it.
    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool(
        "file-1", path, CommunicationDetailSourceMode::ProfilerBaseline, false));
    const auto otherMode = manager.GetCommunicationDetailPool("file-1");
    EXPECT_NE(otherMode.pool, first.pool);
    EXPECT_EQ(otherMode.mode, CommunicationDetailSourceMode::ProfilerBaseline);

    // Here the mode stays and only the path differs, which must replace the pool as well.
    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool(
        "file-1", folder.Path("other.db"), CommunicationDetailSourceMode::ProfilerBaseline, false));
    EXPECT_NE(manager.GetCommunicationDetailPool("file-1").pool, otherMode.pool);

    auto connection = manager.GetCommunicationDetailPool("file-1").pool->GetConnection();
    EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbClusterDataBase*>(connection.get()), nullptr);
}

TEST_F(DataBaseManagerTest, ClusterPoolForATakenPathReplacesItAndItsFirstKey)
{
    const std::string path = folder.Path("cluster.db");
    manager.CreateClusterConnectionPool("b-key", path, DataType::TEXT);
    manager.CreateClusterConnectionPool("c-key", folder.Path("other.db"), DataType::TEXT);
    // The path already has a pool under b-key and the new type is DB. The old pool is replaced,
    // since its connections are of the text class, and the unrelated c-key must not be touched.
    manager.CreateClusterConnectionPool("a-key", path, DataType::DB);

    // The replaced pool takes the key that named its path with it.
    EXPECT_TRUE(manager.HasClusterDatabase("a-key"));
    EXPECT_FALSE(manager.HasClusterDatabase("b-key"));
    EXPECT_TRUE(manager.HasClusterDatabase("c-key"));
    const auto connection = Timeline::GetClusterDatabase("a-key");
    ASSERT_NE(connection, nullptr);
    EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbClusterDataBase*>(connection.get()), nullptr);
    const auto textConnection = Timeline::GetClusterDatabase("c-key");
    EXPECT_NE(dynamic_cast<Vorn::Module::TextClusterDatabase*>(textConnection.get()), nullptr);
}

TEST_F(DataBaseManagerTest, ABorrowThatWaitsDoesNotHoldTheManager)
{
    const std::string path = folder.Path("busy.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("file-1", path));
    const auto pool = manager.GetAllTracePools().front();
    // With a limit of one, the handle taken below uses up the pool and the next borrower has to
    // wait.
    pool->SetMaxActiveConnections(1);
    // The wait limit of 60 seconds is longer than the 30 seconds allowed for the other caller
    // below, so the borrower is still waiting while the manager is tested.
    pool->SetWaitTimeout(std::chrono::seconds(60));
    auto held = Timeline::GetTraceDatabase(Vorn::Module::FileId("file-1"));
    ASSERT_NE(held, nullptr);

    LogCapture log;
    // The launch policy is needed: a deferred call would not run until its result is asked for,
    // and nobody would be waiting in the meantime.
    auto waiting = std::async(std::launch::async, [] { return Timeline::GetTraceDatabase(Vorn::Module::FileId("file-1")); });
    // The log record proves that the borrower has reached its wait. Without it the other caller
    // might run first and the test would pass without any contention.
    ASSERT_TRUE(log.WaitFor("Wait idle connection."));
    // The waiting borrower must not keep other callers out of the manager.
    auto other = std::async(std::launch::async, [this] {
        resolver.RegisterFileIdAlias(FileId("file-2"), DbPath("x"));
        return resolver.PathOf(ProjectName(), RankId("file-2")).Text();
    });
    // If the borrower held the manager's lock while waiting, this call could not finish in time
    // and the test would stop here.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(other.get(), "x");

    // The address has to be noted before the handle is reset, as it is needed for the comparison
    // at the end.
    const auto* heldConnection = held.get();
    // Letting go of the handle returns the connection to the pool, which lets the waiting borrower
    // go on.
    held.reset();
    const auto borrowed = waiting.get();
    // The borrower receives the very connection that was returned, so the limit of one held
    // throughout.
    EXPECT_EQ(borrowed.get(), heldConnection);
}

}  // namespace
