// The database manager's other kinds: summary, memory, platform, leak, snapshot and cluster
// databases, the device id of each rank and the baseline release.
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/RankResolver.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/memory/DbMemoryDataBase.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/snapshot/MemSnapshotDatabases.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DataBaseManagerTestSupport.h"

namespace Timeline = Vorn::Module::Timeline;

using DatabaseTest::CountExact;
using DatabaseTest::HasExact;
using DatabaseTest::LogCapture;
using Vorn::LogLevel;
using Vorn::Module::CommunicationDetailSourceMode;

namespace {

// Checks how databases are shared, found and dropped across the manager, the resolver and the
// Timeline functions, which work on common records. A typical test creates databases for paths in
// the fixture's folder, finds them again by id, lane key, file name or enumeration, and compares
// handles, so that equality proves one shared object. An id reaches a database through the path
// the resolver holds for it, so types, aliases and lane sources have to be in place before the
// call that depends on them. Log captures begin just before the calls whose records count. Later
// tests cover device ids kept per database and rank, and what a baseline release may take away.
class DataBaseManagerKindsTest : public DatabaseTest::ManagerFixture {};

// ---- Summary and memory ----

TEST_F(DataBaseManagerKindsTest, SummaryClassFollowsTheDataTypeAndOtherTypesGetNone)
{
    const std::string text = folder.Path("text.db");
    const std::string profiler = folder.Path("profiler.db");
    const std::string odd = folder.Path("odd.db");
    // The type is stored under the path and has to be there before the create call, which picks
    // the class from it. text.db gets no entry and so takes the TEXT default.
    manager.SetDataType(DataType::DB, profiler);
    // The value 2 has no summary class. The manager keeps it as given, so creation for odd.db ends
    // with a null handle.
    manager.SetDataType(static_cast<DataType>(2), odd);

    const auto textDatabase = Timeline::CreateSummaryDatabase("t", text);
    const auto profilerDatabase = Timeline::CreateSummaryDatabase("p", profiler);
    EXPECT_NE(dynamic_cast<Vorn::Module::Summary::TextSummaryDataBase*>(textDatabase.get()), nullptr);
    EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbSummaryDataBase*>(profilerDatabase.get()), nullptr);
    EXPECT_EQ(Timeline::CreateSummaryDatabase("o", odd), nullptr);
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("o")).Text(), odd)
        << "the aliases are recorded before the class is chosen";
    // The path is registered before the refusal as well, so a caller that got null still leaves an
    // alias and a registered path behind.
    EXPECT_TRUE(manager.IsRegisteredDbPath(odd));

    // A database belongs to its path and not to the id. A second id for text.db gets the existing
    // object back.
    EXPECT_EQ(Timeline::CreateSummaryDatabase("t2", text), textDatabase);
    EXPECT_EQ(Timeline::GetSummaryDatabase(Vorn::Module::FileId("t"), true), textDatabase);
    EXPECT_TRUE(manager.HasDatabase(DatabaseKind::SUMMARY, "p"));
    // Four create calls leave two databases: t and t2 share one, p has its own, and the refused o
    // adds no entry.
    EXPECT_EQ(Timeline::GetAllSummaryDatabases().size(), 2U);
}

TEST_F(DataBaseManagerKindsTest, MissingSummaryLogsOnlyWhenAskedAndMissingMemoryAlways)
{
    LogCapture log;
    EXPECT_EQ(Timeline::GetSummaryDatabase(Vorn::Module::FileId("none"), false), nullptr);
    EXPECT_TRUE(log.Records().empty());
    // This lookup takes its key as already resolved, which is why the message can still name none.
    EXPECT_EQ(Timeline::GetSummaryDatabaseByResolvedId("none", true), nullptr);
    EXPECT_TRUE(HasExact(log, "Can't find summary database. FileId=none", LogLevel::ERROR));

    // An id without alias is looked up under the empty key.
    EXPECT_EQ(Timeline::GetMemoryDatabase(Vorn::Module::FileId("none")), nullptr);
    // The expected text stops at the colon, because the key printed is the one the alias lookup
    // gave and not the id that was asked for.
    EXPECT_TRUE(HasExact(log, "Can't find memory database. FileId:", LogLevel::ERROR));
    EXPECT_EQ(Timeline::GetPlatformDatabase(Vorn::Module::FileId("none")), nullptr);
    EXPECT_TRUE(HasExact(log, "Can't find platform database. FileId:", LogLevel::ERROR));
}

TEST_F(DataBaseManagerKindsTest, LaneSourcesServeSummaryAndMemoryLookups)
{
    const std::string source = folder.Path("source.db");
    const auto summary = Timeline::CreateSummaryDatabase("file", source);
    // Summary and memory databases are stored apart, so the same id and path can serve both
    // without one replacing the other.
    const auto memory = Timeline::CreateMemoryDatabase("file", source);
    // A memory database is found once it is open.
    std::ofstream{source};
    // If the open failed, the memory lookup below would miss for a reason that has nothing to do
    // with lanes, so the test stops here.
    ASSERT_TRUE(memory->OpenDb(source, false));
    // Both databases were created under the id file. This lane source is the only link from node1
    // 3 to their path.
    resolver.RegisterRankLaneSource(RankId("node1 3"), DbPath(source), "node1 Host");
    EXPECT_EQ(Timeline::GetSummaryDatabaseByResolvedId("node1 3", true), summary);
    EXPECT_EQ(Timeline::GetMemoryDatabaseByResolvedId("node1 3"), memory);
}

TEST_F(DataBaseManagerKindsTest, SummaryByFileNameGoesThroughTheTrackEntries)
{
    const std::string path = folder.Path("rank.db");
    const auto summary = Timeline::CreateSummaryDatabase("node1 3", path);
    // The entry holds the bare file name and the full rank key. The lookup below cuts the folder
    // off kernel.csv, matches the short rank 3 to node1 3, and follows that key's alias to
    // rank.db.
    Vorn::Module::Timeline::TrackInfoManager::Instance().AddClusterRank("kernel.csv", "node1 3");
    EXPECT_EQ(Timeline::GetSummaryDatabaseByFileName("D:\\runs\\kernel.csv", Vorn::Module::RankId("3")), summary);
}

TEST_F(DataBaseManagerKindsTest, MemoryDatabaseIsOnePerPathAndKeepsItsPathOnceOpen)
{
    const std::string profiler = folder.Path("profiler.db");
    const std::string text = folder.Path("text.db");
    manager.SetDataType(DataType::DB, profiler);
    const auto profilerDatabase = Timeline::CreateMemoryDatabase("p", profiler);
    const auto textDatabase = Timeline::CreateMemoryDatabase("t", text);
    // The cast gives a plain pointer into the object that profilerDatabase owns, so it must not be
    // used after that handle is gone.
    auto* fullDb = dynamic_cast<Vorn::Module::FullDb::DbMemoryDataBase*>(profilerDatabase.get());
    ASSERT_NE(fullDb, nullptr);
    EXPECT_EQ(fullDb->GetDeviceColumn(), "");
    // The keys are compared as a set, so their order does not matter, but a key added to or
    // removed from the class has to be changed here too.
    EXPECT_EQ(fullDb->GetTimeColumnKeys(),
              (std::set<std::string>{"allocationTime", "releaseTime", "activeReleaseTime", "duration",
                                     "activeDuration"}));
    EXPECT_NE(dynamic_cast<Vorn::Module::Memory::TextMemoryDataBase*>(textDatabase.get()), nullptr);
    EXPECT_EQ(textDatabase->GetDbPath(), text) << "a closed database is given its path";
    EXPECT_FALSE(textDatabase->IsOpen());

    const std::string elsewhere = folder.Path("elsewhere.db");
    // Opening under another path replaces the path the object reports, while the manager still
    // files the object under text.db.
    ASSERT_TRUE(textDatabase->OpenDb(elsewhere, false));
    // Asking again for text.db finds the same object by its old key. Setting the path again is
    // skipped because the database is open; otherwise it would report a file other than the one it
    // reads.
    EXPECT_EQ(Timeline::CreateMemoryDatabase("t", text), textDatabase);
    EXPECT_EQ(textDatabase->GetDbPath(), elsewhere) << "an open database keeps its path";
    EXPECT_EQ(Timeline::GetMemoryDatabase(Vorn::Module::FileId("t")), textDatabase);
    EXPECT_TRUE(manager.HasDatabase(DatabaseKind::MEMORY, "t"));
}

TEST_F(DataBaseManagerKindsTest, DeletingAFileDropsItsSummaryAndMemoryButNotItsPlatform)
{
    const std::string path = folder.Path("rank.db");
    Timeline::CreateSummaryDatabase("file", path);
    Timeline::CreateMemoryDatabase("file", path);
    // The platform database has the same path as the other two, so it is the kind, and not a
    // different path, that spares it below.
    const auto platform = Timeline::CreatePlatformDatabase("file#platform", path);
    manager.DeleteFileDatabases(path);
    EXPECT_TRUE(Timeline::GetAllSummaryDatabases().empty());
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
    // Deleting by path does not reach this kind. Platform entries go when their own kind is
    // cleared.
    EXPECT_EQ(Timeline::GetAllPlatformDatabases(), (std::vector<Vorn::Module::Timeline::PlatformDatabase>{platform}));
}

// ---- Platform, leak and snapshot ----

TEST_F(DataBaseManagerKindsTest, PlatformAliasEndsAtTheSmallestNormalisedPath)
{
    const std::string small = folder.Path("a/../a.db");  // normalises to <folder>/a.db
    const std::string large = folder.Path("b.db");
    // Both creation orders must end at the same alias. With one order only, a rule such as the
    // last one wins could pass by chance.
    for (const bool smallFirst : {true, false}) {
        // Without the reset the second pass would find the databases and the alias of the first,
        // and its creation order would mean nothing.
        ResetAll();
        LogCapture log;
        const std::string first = smallFirst ? small : large;
        const std::string second = smallFirst ? large : small;
        const auto firstDatabase = Timeline::CreatePlatformDatabase("node1 3#platform", first);
        Timeline::CreatePlatformDatabase("node1 3#platform", second);
        // Normalising serves the comparison only. The alias keeps the spelling that was
        // registered, a/../a.db.
        EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node1 3#platform")).Text(), small);
        // Creating under x serves as a lookup by path here: small already has a database, so that
        // object comes back and x becomes one more key for it.
        EXPECT_EQ(Timeline::GetPlatformDatabase(Vorn::Module::FileId("node1 3#platform")), Timeline::CreatePlatformDatabase("x", small));
        EXPECT_NE(dynamic_cast<Vorn::Module::FullDb::DbPlatformDataBase*>(firstDatabase.get()), nullptr);
        // Each of the two creates for this rank key leaves a record. The call for x does not add
        // to this count, and the capture starts anew in each pass.
        EXPECT_EQ(log.Count("[Platform] Database created for rankId: node1 3#platform"), 2U);
        // In the first pass this path is small, to which x was added just above, so the check
        // shows that a later key does not take the path over.
        EXPECT_EQ(resolver.FileOfPath(DbPath(first)).Text(), "node1 3#platform")
            << "the first rank key of a path stays";
        // Three create calls on two paths leave two databases.
        EXPECT_EQ(Timeline::GetAllPlatformDatabases().size(), 2U);
    }
}

TEST_F(DataBaseManagerKindsTest, LeakAndSnapshotDatabasesWithAnEmptyPathGiveTheFirstOne)
{
    // With no leak database to fall back on, the caller gets an object of its own that the manager
    // does not keep.
    const auto unregistered = Timeline::CreateLodrinDatabase("");
    ASSERT_NE(unregistered, nullptr);
    EXPECT_TRUE(Timeline::GetAllLodrinDatabases().empty()) << "nothing is registered under the empty key";
    // b is made before a, so that first by key and first by creation are different databases.
    const auto b = Timeline::CreateLodrinDatabase(folder.Path("b.db"));
    const auto a = Timeline::CreateLodrinDatabase(folder.Path("a.db"));
    // The first one means the smallest path: a.db is returned although b.db was created earlier.
    EXPECT_EQ(Timeline::CreateLodrinDatabase(""), a);
    EXPECT_EQ(Timeline::CreateLodrinDatabase(folder.Path("b.db")), b);
    EXPECT_EQ(Timeline::GetAllLodrinDatabases(), (std::vector<Vorn::Module::Timeline::LodrinDatabaseHandle>{a, b}));
    // Leak databases do not enter their path among the registered ones, unlike the summary
    // databases above.
    EXPECT_FALSE(manager.IsRegisteredDbPath(folder.Path("a.db")));

    // Snapshots differ from leak databases here: the object made for an empty path is kept and can
    // be found again.
    const auto emptyKeyed = Timeline::CreateMemSnapshotDatabase("");
    ASSERT_NE(emptyKeyed, nullptr) << "with no snapshot database yet, one is made under the empty key";
    const auto snapshot = Timeline::CreateMemSnapshotDatabase(folder.Path("s.db"));
    // The empty key sorts before s.db, so the earlier object remains the first one even after a
    // real snapshot was added.
    EXPECT_EQ(Timeline::CreateMemSnapshotDatabase(""), emptyKeyed);
    EXPECT_NE(snapshot, emptyKeyed);
    EXPECT_EQ(snapshot->GetBlockTablePrefix(), "block_");
    EXPECT_EQ(snapshot->GetTraceEntryTablePrefix(), "trace_entry_");
    EXPECT_EQ(snapshot->GetDictionaryTableName(), "dictionary");
}

TEST_F(DataBaseManagerKindsTest, ClearingOneKindLeavesTheOthers)
{
    const std::string path = folder.Path("x.db");
    Timeline::CreateSummaryDatabase("s", path);
    Timeline::CreateMemoryDatabase("m", path);
    Timeline::CreateLodrinDatabase(path);
    Timeline::CreatePlatformDatabase("p", path);
    // The kinds are cleared one by one with the summary last, so the summary database has to
    // survive three clears of other kinds before its own.
    manager.ClearDatabases(DatabaseKind::LODRIN);
    EXPECT_TRUE(Timeline::GetAllLodrinDatabases().empty());
    manager.ClearDatabases(DatabaseKind::PLATFORM);
    EXPECT_TRUE(Timeline::GetAllPlatformDatabases().empty());
    manager.ClearDatabases(DatabaseKind::MEMORY);
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
    EXPECT_EQ(Timeline::GetAllSummaryDatabases().size(), 1U);
    // The value 9 matches no kind, and such a call must change nothing instead of falling into
    // some kind's branch.
    manager.ClearDatabases(static_cast<DatabaseKind>(9));
    EXPECT_EQ(Timeline::GetAllSummaryDatabases().size(), 1U);
    manager.ClearDatabases(DatabaseKind::SUMMARY);
    EXPECT_TRUE(Timeline::GetAllSummaryDatabases().empty());
}

TEST_F(DataBaseManagerKindsTest, ADroppedSharedDatabaseStaysUsableForItsHolder)
{
    const std::string path = folder.Path("mem.db");
    // This handle shares ownership with the manager, which is what keeps the object alive after
    // the clear.
    auto memory = Timeline::CreateMemoryDatabase("m", path);
    ASSERT_TRUE(memory->OpenDb(path, false));
    // The clear drops the manager's reference but must not close the database, or the statement
    // below would fail for a holder in the middle of its work.
    manager.ClearAllDatabases();
    EXPECT_TRUE(memory->ExecSql("CREATE TABLE t(a INTEGER);"));
    // Closing is left to the holder, since the manager no longer knows the object.
    memory->Close();
    EXPECT_FALSE(memory->IsOpen());
}

// Several threads ask for the shared memory database (which sets its path while closed) while
// its module opens and closes it: the state lock keeps the two apart.
TEST_F(DataBaseManagerKindsTest, SharedDatabaseStateIsSafeAcrossThreads)
{
    const std::string path = folder.Path("shared.db");
    const auto memory = Timeline::CreateMemoryDatabase("m", path);
    // The flag is atomic because the main thread writes it while the askers read it without a
    // lock.
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
        askers.emplace_back([this, &path, &stop] {
            while (!stop) {
                // For a path already known this returns the shared object and, if that is closed,
                // sets its path again. Both outcomes have to get along with the open and close
                // running in the main loop.
                const auto database = Timeline::CreateMemoryDatabase("m", path);
                // A close in between empties the path; it is never anything else.
                const std::string seen = database->GetDbPath();
                EXPECT_TRUE(seen.empty() || seen == path) << seen;
            }
        });
    }
    // Fifty rounds of open and close give the askers many chances to meet the object in either
    // state and in between.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(memory->OpenDb(path, false));
        memory->Close();
    }
    // The flag has to be set before the joins, because the askers loop until they see it.
    stop = true;
    for (auto& asker : askers) {
        asker.join();
    }
}

// ---- Cluster pools ----

TEST_F(DataBaseManagerKindsTest, ClusterLookupsAndRemoval)
{
    const std::string a = folder.Path("a.db");
    const std::string b = folder.Path("b.db");
    // The second cluster is created first, so the order a, b checked below cannot come from the
    // order of creation.
    manager.CreateClusterConnectionPool("cluster-b", b, DataType::TEXT);
    manager.CreateClusterConnectionPool("cluster-a", a, DataType::TEXT);

    LogCapture log;
    EXPECT_EQ(Timeline::GetClusterDatabase("none"), nullptr);
    EXPECT_TRUE(log.Records().empty()) << "a missing cluster pool is not logged";

    // This borrows a connection from each pool, and the handles stay held for the rest of the
    // test, across the removal and the clear.
    const auto all = Timeline::GetAllClusterDatabases();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0]->GetDbPath(), a);
    EXPECT_EQ(all[1]->GetDbPath(), b);

    // Pools are removed by path and not by cluster key. A path without a pool is ignored.
    manager.RemoveClusterPool(folder.Path("none.db"));
    EXPECT_TRUE(manager.HasClusterDatabase("cluster-a"));
    manager.RemoveClusterPool(a);
    EXPECT_FALSE(manager.HasClusterDatabase("cluster-a"));
    EXPECT_TRUE(manager.HasClusterDatabase("cluster-b"));
    // The connection lent before the removal is still usable.
    EXPECT_TRUE(all[0]->ExecSql("CREATE TABLE t(a INTEGER);"));

    // A connection of the second pool is still lent out here, so the clear must cope with pools in
    // use.
    manager.ClearClusterPools();
    EXPECT_FALSE(manager.HasClusterDatabase("cluster-b"));
    EXPECT_TRUE(Timeline::GetAllClusterDatabases().empty());
}

// ---- Ranks and devices ----

TEST_F(DataBaseManagerKindsTest, DeviceIdsFollowTheBaselineRule)
{
    // Each row gives what is passed to SetRankDeviceId and what FindRankDeviceId must then return.
    struct Case {
        std::string rankKey;
        std::string deviceId;
        std::string stored;
    };
    // Without a given device the text after Baseline_ is taken, so Baseline_3 gives 3, even when a
    // host stands before it. A given device wins over the key, and a key without the marker stays
    // without a device.
    const std::vector<Case> cases = {
        {"Baseline_3", "", "3"},
        {"Baseline_3", "5", "5"},
        {"host Baseline_7", "", "7"},
        {"node1 3", "", ""},
    };
    // Baseline_3 occurs twice under the same database key, so the second row also shows that a
    // plain set overwrites: 3 becomes 5.
    for (const Case& c : cases) {
        resolver.SetRankDeviceId(DbPath("db"), RankId(c.rankKey), c.deviceId);
        EXPECT_EQ(resolver.FindRankDeviceId(DbPath("db"), RankId(c.rankKey)), c.stored)
            << c.rankKey << " / " << c.deviceId;
    }
    // An entry needs both halves of its key. With either half empty the set is dropped, so the
    // lookups below do not return 1.
    resolver.SetRankDeviceId(DbPath(""), RankId("r"), "1");
    resolver.SetRankDeviceId(DbPath("db"), RankId(""), "1");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(""), RankId("r")), "");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("db"), RankId("")), "");
}

TEST_F(DataBaseManagerKindsTest, DeviceKeysDoNotCollideWhenConcatenationsWould)
{
    // Database and rank join to abc in both entries. A key made by plain joining would let the
    // second set overwrite the first, and both lookups would give 2.
    resolver.SetRankDeviceId(DbPath("ab"), RankId("c"), "1");
    resolver.SetRankDeviceId(DbPath("a"), RankId("bc"), "2");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("ab"), RankId("c")), "1");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("a"), RankId("bc")), "2");
    // Removal matches the exact pair too, so the entry of the other pair must survive it.
    resolver.RemoveRankDeviceId(DbPath("a"), RankId("bc"));
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("ab"), RankId("c")), "1");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("a"), RankId("bc")), "");
}

TEST_F(DataBaseManagerKindsTest, DeviceLookupsByRankWarnAsAsked)
{
    const std::string path = folder.Path("rank.db");
    resolver.SetRankDeviceId(DbPath(""), RankId("unaliased"), "9");  // ignored: empty database key
    // DeviceOf goes from the rank to its path and from there to the device, so it needs this alias
    // as well as the device entry below.
    resolver.RegisterRankAlias(RankId("node1 3"), DbPath(path));
    resolver.SetRankDeviceId(DbPath(path), RankId("node1 3"), "3");

    LogCapture log;
    EXPECT_EQ(resolver.DeviceOf(ProjectName(), RankId("node1 3"), true), "3");
    EXPECT_EQ(resolver.GetDeviceIdByDbKey(DbPath(path), RankId("node1 3")), "3");
    EXPECT_TRUE(log.Records().empty());

    EXPECT_EQ(resolver.DeviceOf(ProjectName(), RankId("unaliased"), false), "");
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(resolver.DeviceOf(ProjectName(), RankId("unaliased"), true), "");
    EXPECT_EQ(resolver.GetDeviceIdByDbKey(DbPath(path), RankId("other")), "");
    // The two records come from the DeviceOf call that asked for a warning and from
    // GetDeviceIdByDbKey, which takes no such flag. The call with false adds none.
    EXPECT_EQ(CountExact(log, "Don't find deviceId in rankIdToDeviceIdMap", LogLevel::WARN), 2U);
}

// The parses of one rank that learn its device (trace labels, kernel rows, memory rows) each
// offer it: the first one stays, and the views find it as GetDeviceIdByRankId looks it up.
TEST_F(DataBaseManagerKindsTest, AMissingDeviceIsRecordedOnceForTheRanksLookUp)
{
    const std::string path = folder.Path("rank.db");
    resolver.RegisterRankAlias(RankId("node1 3"), DbPath(path));
    // An empty device is refused and leaves no entry. If it were stored, the offer of 3 that
    // follows would come too late.
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName(), RankId("node1 3"), ""));
    // The rank has an alias, so the device goes under rank.db and the extra key is not used.
    EXPECT_TRUE(resolver.SetRankDeviceIdIfMissing(ProjectName(), RankId("node1 3"), "3",
                                                  DbPath("ignored.db")));
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName(), RankId("node1 3"), "5"));
    EXPECT_EQ(resolver.DeviceOf(ProjectName(), RankId("node1 3"), false), "3");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("ignored.db"), RankId("node1 3")), "");

    // A rank key without an alias: recorded under the key given for it, or not at all.
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName(), RankId("unaliased"), "1"));
    // Without an alias the extra key decides where the device is stored. The offer before it had
    // no such key and was refused.
    EXPECT_TRUE(
        resolver.SetRankDeviceIdIfMissing(ProjectName(), RankId("unaliased"), "1", DbPath(path)));
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(path), RankId("unaliased")), "1");

    // One recorded beforehand stays.
    resolver.RegisterRankAlias(RankId("node1 4"), DbPath(path));
    resolver.SetRankDeviceId(DbPath(path), RankId("node1 4"), "4");
    // Entries made by a plain set count as well: 0 is offered after 4 and does not replace it.
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName(), RankId("node1 4"), "0"));
    EXPECT_EQ(resolver.DeviceOf(ProjectName(), RankId("node1 4"), false), "4");
}

TEST_F(DataBaseManagerKindsTest, DbPathOfARankComesFromItsTracePool)
{
    const std::string path = folder.Path("rank.db");
    // Creating the pool records the alias and the pool together, and the lookup by rank needs no
    // other setup.
    ASSERT_TRUE(manager.CreateTraceConnectionPool("node1 3", path));
    EXPECT_EQ(manager.GetDbPathByRankId("node1 3"), path);

    LogCapture log;
    EXPECT_EQ(manager.GetDbPathByRankId("node1 4"), "");
    EXPECT_TRUE(HasExact(log, "Can't find db path for rank: node1 4", LogLevel::ERROR));
}

// ---- Baseline ----

TEST_F(DataBaseManagerKindsTest, BaselineReleaseDropsOnlyWhenAsked)
{
    const std::string path = folder.Path("baseline.db");
    // The trace pool has to come first: the detail pool below is keyed by the same path and, with
    // true as its last argument, is refused when no trace pool has that key.
    ASSERT_TRUE(manager.CreateTraceConnectionPool("Baseline_1", path));
    ASSERT_TRUE(manager.CreateCommunicationDetailConnectionPool(path, folder.Path("detail.db"),
                                                                CommunicationDetailSourceMode::ProfilerBaseline, true));
    const auto lent = Timeline::GetTraceDatabase(Vorn::Module::FileId("Baseline_1"));

    // With false the call reports success and leaves the alias and the pool in place, so the
    // result does not tell whether anything was dropped.
    EXPECT_TRUE(manager.ReleaseBaselineDatabases(false, "Baseline_1"));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("Baseline_1")).Text(), path);
    EXPECT_EQ(manager.GetAllTracePools().size(), 1U);

    EXPECT_TRUE(manager.ReleaseBaselineDatabases(true, "Baseline_1"));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("Baseline_1")).Text(), "");
    EXPECT_TRUE(manager.GetAllTracePools().empty());
    // The detail pool goes with the trace pool, although its own file is detail.db, because it is
    // filed under the baseline's path.
    EXPECT_FALSE(manager.GetCommunicationDetailPool(path).found);
    EXPECT_EQ(resolver.FileOfPath(DbPath(path)).Text(), "");
    EXPECT_FALSE(manager.IsRegisteredDbPath(path));
    ASSERT_NE(lent, nullptr);
    EXPECT_TRUE(lent->ExecSql("CREATE TABLE t(a INTEGER);")) << "a lent connection outlives the release";

    EXPECT_TRUE(manager.ReleaseBaselineDatabases(true, ""));
}

// A baseline read from a file a project has open: under an id of its own only that id goes, and
// under the project's own id nothing does; the project keeps reading its file.
TEST_F(DataBaseManagerKindsTest, BaselineReleaseLeavesAProjectItsOpenFile)
{
    const std::string path = folder.Path("run.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("node1 3", path));
    auto& resolver = Vorn::Module::RankResolver::Instance();
    // The import ties the file to a project. That is what makes the releases below spare the pool
    // and the path.
    resolver.RegisterImport(Vorn::Module::ProjectName("kinds-open"), Vorn::Module::RankId("node1 3"),
                            Vorn::Module::DbPath(path), 1);
    // The baseline shares the project's file under a second id, so two aliases now lead to one
    // pool.
    resolver.RegisterRankAlias(RankId("Baseline_node1 3"), DbPath(path));

    // Success here means that the baseline's own id is gone. The pool and the registered path stay
    // for the project.
    EXPECT_TRUE(manager.ReleaseBaselineDatabases(true, "Baseline_node1 3"));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("Baseline_node1 3")).Text(), "");
    EXPECT_EQ(manager.GetAllTracePools().size(), 1U);
    EXPECT_TRUE(manager.IsRegisteredDbPath(path));

    // This id is the one the project itself uses, so the release must leave even the alias alone.
    EXPECT_TRUE(manager.ReleaseBaselineDatabases(true, "node1 3"));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node1 3")).Text(), path);
    EXPECT_NE(Timeline::GetTraceDatabase(Vorn::Module::RankId("node1 3")), nullptr);
    // The import was recorded in a process-wide instance, so it is taken out here and does not
    // reach the tests that follow.
    resolver.ForgetFile(Vorn::Module::DbPath(path));
}

}  // namespace
