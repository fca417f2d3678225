// Which file a rank id means: two projects importing one rank id, the newest import within a
// project, the sources of one import, the baseline's own id, what goes when files and cards go,
// the records of aliases and devices the resolver keeps for every id, and the manager's look-ups
// by id following the project of the request served on the thread.
#include "database/RankResolver.h"

#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "database/NormalizeFilePath.h"
#include "framework/RequestProject.h"
#include "tests/database/DataBaseManagerTestSupport.h"

using Vorn::RequestProject;
namespace Timeline = Vorn::Module::Timeline;
using Vorn::Module::DbPath;
using Vorn::Module::FileId;
using Vorn::Module::ProjectName;
using Vorn::Module::RankId;
using Vorn::Module::RankResolver;

namespace {

// One id is never taken for another, nor made from a bare text without saying which it is.
static_assert(!std::is_convertible_v<DbPath, RankId> && !std::is_constructible_v<RankId, DbPath>);
static_assert(!std::is_convertible_v<FileId, DbPath> && !std::is_constructible_v<DbPath, FileId>);
static_assert(!std::is_convertible_v<RankId, FileId> && !std::is_constructible_v<FileId, RankId>);
static_assert(!std::is_convertible_v<std::string, RankId> && !std::is_convertible_v<ProjectName, RankId>);

class RankResolverTest : public DatabaseTest::ManagerFixture {
protected:
    // Registered as the imports do: the project's record, the id's alias, which follows the
    // latest import, and the rank's device in the file.
    void Import(const std::string& project, const std::string& path, uint64_t import)
    {
        resolver.RegisterImport(ProjectName(project), rank, DbPath(path), import);
        resolver.RegisterFileIdAlias(FileId(rank.Text()), DbPath(path));
        resolver.SetRankDeviceId(DbPath(path), rank, project == "cur" ? "3" : "5");
    }

    std::string PathIn(const std::string& project) { return resolver.Resolve(ProjectName(project), rank).dbPath.Text(); }

    const RankId rank{"host-a 0"};
};

TEST_F(RankResolverTest, EachProjectMeansItsOwnFileAndNoProjectTheLatestImport)
{
    Import("cur", "/runs/cur/x.db", 1);
    Import("base", "/runs/base/x.db", 2);
    EXPECT_EQ(PathIn("cur"), "/runs/cur/x.db");
    EXPECT_EQ(resolver.Resolve(ProjectName("cur"), rank).deviceId, "3");
    EXPECT_EQ(resolver.Resolve(ProjectName("cur"), rank).fileId, FileId("/runs/cur/x.db"));
    EXPECT_EQ(PathIn("base"), "/runs/base/x.db");
    EXPECT_EQ(resolver.Resolve(ProjectName("base"), rank).deviceId, "5");
    // No project, or one that never imported the rank: as the id's alias names it.
    EXPECT_EQ(PathIn(""), "/runs/base/x.db");
    EXPECT_EQ(PathIn("other"), "/runs/base/x.db");
    EXPECT_EQ(resolver.Resolve(ProjectName(), rank).fileId, FileId(rank.Text()));
    EXPECT_EQ(resolver.ProjectOf(rank, DbPath("/runs/cur/x.db")), ProjectName("cur"));
    EXPECT_EQ(resolver.ProjectOf(rank, DbPath("/runs/else/x.db")), ProjectName());

    EXPECT_EQ(resolver.DeviceOf(ProjectName("cur"), rank, false), "3");
    EXPECT_EQ(resolver.DeviceOf(ProjectName(), rank, false), "5");
    EXPECT_EQ(resolver.PathOf(ProjectName(), rank), DbPath("/runs/base/x.db"));

    // The manager's look-ups by id ask the resolver in the project of the request served on
    // the thread.
    manager.SetDataType(DataType::DB, "/runs/cur/x.db");
    manager.SetFileFlag(0, "/runs/cur/x.db");
    {
        const RequestProject::Scope asked(ProjectName("cur"));
        EXPECT_EQ(manager.GetDataTypeByAlias(rank.Text()), DataType::DB);
        EXPECT_EQ(manager.GetFileFlagByAlias(rank.Text()), 0);
    }
    EXPECT_EQ(manager.GetDataTypeByAlias(rank.Text()), DataType::TEXT);
    EXPECT_EQ(manager.GetFileFlagByAlias(rank.Text()), Manager::DEFAULT_FILE_FLAG);
}

TEST_F(RankResolverTest, TheNewestImportWithinAProjectHoldsItsSourcesTogether)
{
    Import("cur", "/runs/b/x.db", 4);
    Import("cur", "/runs/a/x.db", 4);  // a second file of one import: the smaller path stands for the rank
    EXPECT_EQ(PathIn("cur"), "/runs/a/x.db");
    resolver.ChooseSource(rank, DbPath("/runs/b/x.db"));  // the parse end chose another source
    EXPECT_EQ(PathIn("cur"), "/runs/b/x.db");
    Import("cur", "/runs/c/x.db", 5);  // the project imported again: its newer file
    EXPECT_EQ(PathIn("cur"), "/runs/c/x.db");
    resolver.RegisterImport(ProjectName("cur"), rank, DbPath("/runs/a/x.db"), 4);  // late, of the older import
    EXPECT_EQ(resolver.FindRegistered(ProjectName("cur"), rank), DbPath("/runs/c/x.db"));
    // An empty project, rank or path registers nothing.
    resolver.RegisterImport(ProjectName(), rank, DbPath("/runs/d/x.db"), 6);
    resolver.RegisterImport(ProjectName("cur"), rank, DbPath(), 6);
    EXPECT_EQ(resolver.FindRegistered(ProjectName("cur"), rank), DbPath("/runs/c/x.db"));
    EXPECT_FALSE(resolver.FindRegistered(ProjectName(), rank).has_value());
}

TEST_F(RankResolverTest, TheBaselineIsItsOwnFileUnderItsOwnId)
{
    Import("cur", "/runs/cur/x.db", 1);
    const FileId baseline("Baseline_" + rank.Text());
    resolver.RegisterBaseline(baseline, DbPath("/runs/base/x.db"));
    resolver.SetRankDeviceId(DbPath("/runs/base/x.db"), baseline, "7");
    EXPECT_EQ(resolver.ResolveBaseline(baseline).dbPath, DbPath("/runs/base/x.db"));
    EXPECT_EQ(resolver.ResolveBaseline(baseline).deviceId, "7");
    EXPECT_EQ(PathIn("cur"), "/runs/cur/x.db");
    // Another id than the registered baseline's is read through its alias.
    resolver.RegisterFileIdAlias(FileId("json-rank"), DbPath("/runs/json/trace.db"));
    EXPECT_EQ(resolver.ResolveBaseline(FileId("json-rank")).dbPath, DbPath("/runs/json/trace.db"));
    resolver.ForgetBaseline();
    EXPECT_TRUE(resolver.ResolveBaseline(baseline).dbPath.Empty());
}

TEST_F(RankResolverTest, WhatGoesWithFilesCardsAndResets)
{
    Import("cur", "/runs/cur/x.db", 1);
    Import("base", "/runs/base/x.db", 2);
    resolver.RegisterBaseline(FileId("Baseline_x"), DbPath("/runs/base/x.db"));
    manager.DeleteFileDatabases("/runs/base/x.db");
    EXPECT_FALSE(resolver.FindRegistered(ProjectName("base"), rank).has_value());
    EXPECT_TRUE(resolver.ResolveBaseline(FileId("Baseline_x")).dbPath.Empty());
    EXPECT_EQ(PathIn("cur"), "/runs/cur/x.db");
    manager.DeleteRankDatabases({rank.Text()});
    EXPECT_FALSE(resolver.FindRegistered(ProjectName("cur"), rank).has_value());

    Import("cur", "/runs/cur/x.db", 3);
    manager.ClearDatabases(DatabaseKind::TRACE);
    EXPECT_FALSE(resolver.FindRegistered(ProjectName("cur"), rank).has_value());
}

// A project whose import of the rank went (the view reset, its card deleted in it) means no
// file for the rank, never the other project's or the latest import's, until it imports again.
TEST_F(RankResolverTest, AProjectWhoseImportWentMeansNoFileTillItImportsAgain)
{
    Import("cur", "/runs/cur/x.db", 1);
    Import("base", "/runs/base/x.db", 2);
    EXPECT_TRUE(resolver.HeldByAnotherProject(ProjectName("base"), rank));
    EXPECT_EQ(resolver.ForgetProjectRank(ProjectName("base"), rank), DbPath("/runs/base/x.db"));
    EXPECT_FALSE(resolver.ForgetProjectRank(ProjectName("base"), rank).has_value());
    EXPECT_TRUE(resolver.IsKnownIn(ProjectName("base"), rank));
    EXPECT_EQ(PathIn("base"), "");
    EXPECT_EQ(resolver.Resolve(ProjectName("base"), rank).deviceId, "");
    EXPECT_EQ(PathIn("cur"), "/runs/cur/x.db");
    EXPECT_FALSE(resolver.HeldByAnotherProject(ProjectName("cur"), rank));
    EXPECT_FALSE(resolver.IsKnownIn(ProjectName("other"), rank));

    resolver.Clear();  // the view reset, then only cur imported again
    Import("cur", "/runs/cur/x.db", 3);
    EXPECT_EQ(PathIn("cur"), "/runs/cur/x.db");
    EXPECT_EQ(PathIn("base"), "");
    EXPECT_EQ(resolver.ResolveOperatorRank(ProjectName("base"), rank).dbPath, DbPath());
    EXPECT_EQ(resolver.PathOf(ProjectName("base"), rank), DbPath());
    Import("base", "/runs/base/x.db", 4);
    EXPECT_EQ(PathIn("base"), "/runs/base/x.db");
}

// ---- Records of ids and paths ----

TEST_F(RankResolverTest, FilePathsKeepTheFirstPathOfEachNormalisedForm)
{
    const std::string b = folder.Path("b.db");
    const std::string a = folder.Path("a.db");
    const std::string aAgain = folder.Path("x/../a.db");
    resolver.RegisterFilePath(FileId("file-1"), DbPath(b));
    resolver.RegisterFilePath(FileId("file-1"), DbPath(a));
    resolver.RegisterFilePath(FileId("file-1"), DbPath(aAgain));
    resolver.RegisterFilePath(FileId(""), DbPath(a));
    resolver.RegisterFilePath(FileId("file-2"), DbPath(""));

    EXPECT_EQ(resolver.PathsOfFile(FileId("file-1")), (std::vector<DbPath>{DbPath(a), DbPath(b)}));
    EXPECT_EQ(resolver.FileOfPath(DbPath(aAgain)).Text(), "file-1");
    EXPECT_EQ(resolver.FileOfPath(DbPath(Vorn::Module::NormalizeFilePath(aAgain))).Text(), "file-1");
    EXPECT_TRUE(resolver.PathsOfFile(FileId("file-2")).empty());
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("file-1")).Text(), "")
        << "recording a path sets no alias";
}

TEST_F(RankResolverTest, RankAliasesWithThePlatformSuffixRecordNoPath)
{
    const std::string path = folder.Path("rank.db");
    resolver.RegisterRankAlias(RankId("node1 3#platform"), DbPath(path));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node1 3#platform")).Text(), path);
    EXPECT_TRUE(resolver.PathsOfFile(FileId("node1 3#platform")).empty());
    EXPECT_EQ(resolver.FileOfPath(DbPath(path)).Text(), "");

    resolver.RegisterRankAlias(RankId("node1 3"), DbPath(path));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node1 3")).Text(), path);
    EXPECT_EQ(resolver.PathsOfFile(FileId("node1 3")), (std::vector<DbPath>{DbPath(path)}));
    EXPECT_EQ(resolver.FileOfPath(DbPath(path)).Text(), "node1 3");

    resolver.RegisterRankAlias(RankId(""), DbPath(path));
    resolver.RegisterRankAlias(RankId("node2 1"), DbPath(""));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("")).Text(), "");
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("node2 1")).Text(), "");
}

// A rank's device is recorded per file: each project gets the device of its own file for the
// rank, a request that names no project the latest import's, and the first parse that learns
// a device records it where the project means the rank.
TEST_F(RankResolverTest, DevicesAreRecordedPerFileAndFollowTheFileEachProjectMeans)
{
    Import("cur", "/runs/cur/x.db", 1);
    resolver.RegisterImport(ProjectName("base"), rank, DbPath("/runs/base/x.db"), 2);
    resolver.RegisterFileIdAlias(FileId(rank.Text()), DbPath("/runs/base/x.db"));
    EXPECT_EQ(resolver.DeviceOf(ProjectName("base"), rank, false), "") << "cur's device is not base's";

    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName("cur"), rank, "9")) << "cur's device stays";
    EXPECT_TRUE(resolver.SetRankDeviceIdIfMissing(ProjectName("base"), rank, "5"));
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName("base"), rank, "6"));
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("/runs/base/x.db"), rank), "5");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("/runs/cur/x.db"), rank), "3");
    EXPECT_EQ(resolver.DeviceOf(ProjectName(), rank, false), "5");

    // An id without alias or import records under the path its parse gives, or nowhere.
    const RankId trace("trace-rank");
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName("cur"), trace, "2"));
    EXPECT_FALSE(resolver.SetRankDeviceIdIfMissing(ProjectName("cur"), trace, "", DbPath("/runs/t.db")));
    EXPECT_TRUE(resolver.SetRankDeviceIdIfMissing(ProjectName("cur"), trace, "2", DbPath("/runs/t.db")));
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("/runs/t.db"), trace), "2");
    resolver.RemoveRankDeviceId(DbPath("/runs/t.db"), trace);
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("/runs/t.db"), trace), "");

    // A baseline id with no device of its own stands for the device it names.
    resolver.SetRankDeviceId(DbPath("/runs/b.db"), FileId("Baseline_3"), "");
    resolver.SetRankDeviceId(DbPath("/runs/b.db"), RankId("host 1"), "");
    resolver.SetRankDeviceId(DbPath(), RankId("host 1"), "4");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("/runs/b.db"), FileId("Baseline_3")), "3");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath("/runs/b.db"), RankId("host 1")), "");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(), RankId("host 1")), "");
}

// The manager's removals reach the resolver's records: a deleted file's alias moves to the
// file id's other path and its device goes; a deleted card takes its alias, lane source and
// devices with it in every project; a view reset forgets the aliases and keeps the devices;
// a full clear forgets everything; a released baseline takes its alias.
TEST_F(RankResolverTest, TheManagersRemovalsForgetTheRecordsOfWhatWent)
{
    const std::string first = folder.Path("a.db");
    const std::string second = folder.Path("b.db");
    manager.CreateTraceConnectionPool("file-1", first);
    manager.CreateTraceConnectionPool("file-1", second);
    resolver.SetRankDeviceId(DbPath(first), FileId("file-1"), "1");
    resolver.SetRankDeviceId(DbPath(second), FileId("file-1"), "2");
    EXPECT_EQ(resolver.PathOfFile(FileId("file-1")), DbPath(second));
    EXPECT_EQ(resolver.FileOfPath(DbPath(first)), FileId("file-1"));
    manager.DeleteFileDatabases(second);
    EXPECT_EQ(resolver.PathOfFile(FileId("file-1")), DbPath(first));
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(second), FileId("file-1")), "");
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(first), FileId("file-1")), "1");
    EXPECT_TRUE(resolver.FileOfPath(DbPath(second)).Empty());

    const std::string lanes = folder.Path("lanes.db");
    Import("cur", lanes, 1);
    Import("base", lanes, 2);
    resolver.RegisterRankLaneSource(rank, DbPath(lanes), "host-aHost");
    EXPECT_EQ(manager.DeleteRankDatabases({rank.Text()}), (std::vector<std::string>{lanes}));
    EXPECT_TRUE(resolver.PathOf(ProjectName(), rank).Empty());
    EXPECT_FALSE(resolver.LaneSourceOf(rank).has_value());
    EXPECT_TRUE(resolver.HostLaneMembers("host-aHost").empty());
    EXPECT_EQ(resolver.DeviceOf(ProjectName("cur"), rank, false), "");
    EXPECT_FALSE(resolver.FindRegistered(ProjectName("base"), rank).has_value());
    EXPECT_EQ(resolver.PathOfFile(FileId("file-1")), DbPath(first)) << "another card's records stay";

    resolver.RegisterRankLaneSource(RankId("host-a1"), DbPath(first), "host-aHost");
    manager.ClearDatabases(DatabaseKind::TRACE);
    EXPECT_TRUE(resolver.PathOfFile(FileId("file-1")).Empty());
    EXPECT_TRUE(resolver.FileOfPath(DbPath(first)).Empty());
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(first), FileId("file-1")), "1");
    EXPECT_EQ(resolver.LaneSourceOf(RankId("host-a1")), DbPath(first));
    manager.ClearAllDatabases();
    EXPECT_EQ(resolver.FindRankDeviceId(DbPath(first), FileId("file-1")), "");
    EXPECT_FALSE(resolver.LaneSourceOf(RankId("host-a1")).has_value());
    EXPECT_TRUE(resolver.HostKeys().empty());

    const FileId baseline("Baseline_host-a 0");
    manager.CreateTraceConnectionPool(baseline.Text(), second);
    resolver.RegisterBaseline(baseline, DbPath(second));
    manager.ReleaseBaselineDatabases(false, baseline.Text());
    EXPECT_EQ(resolver.PathOfFile(baseline), DbPath(second)) << "the trace is kept";
    EXPECT_TRUE(manager.HasTracePool(second));
    manager.ReleaseBaselineDatabases(true, baseline.Text());
    EXPECT_TRUE(resolver.PathOfFile(baseline).Empty());
    EXPECT_TRUE(resolver.FileOfPath(DbPath(second)).Empty());
    EXPECT_TRUE(resolver.ResolveBaseline(baseline).dbPath.Empty());
    EXPECT_FALSE(manager.HasTracePool(second));
}

// The manager asks the resolver while other threads register and forget records, and while
// it removes databases that the resolver's records name: neither lock is ever taken against
// the other's order, nor the manager's twice on one thread.
TEST_F(RankResolverTest, TheManagerAndTheResolverAreUsedTogetherFromManyThreads)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t] {
            const std::string path = folder.Path("t" + std::to_string(t) + ".db");
            const std::string id = "rank-" + std::to_string(t);
            const ProjectName project(t % 2 == 0 ? "cur" : "base");
            for (int round = 0; round < ROUNDS; ++round) {
                const RequestProject::Scope asked(project);
                manager.CreateTraceConnectionPool(id, path);
                resolver.RegisterImport(project, RankId(id), DbPath(path), round + 1);
                resolver.SetRankDeviceIdIfMissing(project, RankId(id), std::to_string(t));
                resolver.RegisterRankLaneSource(RankId(id + "-lane"), DbPath(path), "hostHost");
                Timeline::GetTraceDatabase(RankId(id));
                Timeline::GetTraceDatabaseByHostPattern(RankId(std::to_string(t)));
                manager.GetDataTypeByAlias(id);
                manager.GetAllTraceFileIds();
                if (round % 3 == 0) {
                    manager.DeleteFileDatabases(path);
                } else if (round % 3 == 1) {
                    manager.DeleteRankDatabases({id});
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(manager.GetAllTracePools().size() <= static_cast<size_t>(THREADS));
}

// One encoder and one decoder of the composed ids, whichever module asks.
TEST(RankIds, TextRankAndBaselineIdsDecodeWhatTheirEncodersMake)
{
    using namespace Vorn::Module;
    const struct {
        const char* rank;
        const char* file;
        const char* device;
    } cases[] = {
        {"[DRAVIK]run1__3", "run1", "3"},
        {"[DRAVIK]run1_3", "run1_3", ""},
        {"[DRAVIK]_3", "_3", ""},
        {"[DRAVIK]/a__b/x.db__10", "/a__b/x.db", "10"},
        {"[DRAVIK]run1__", "run1__", ""},
        {"[DRAVIK]", "[DRAVIK]", ""},
        {"run1__3", "run1__3", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileOfTextRank(RankId(c.rank)), FileId(c.file)) << c.rank;
        EXPECT_EQ(DeviceOfTextRank(RankId(c.rank)), c.device) << c.rank;
        EXPECT_EQ(RankResolver::FileOfTextRank(RankId(c.rank)), FileId(c.file)) << c.rank;
    }
    const RankId made = TextRankId(FileId("/a__b/x.db"), "7");
    EXPECT_EQ(made, RankId("[DRAVIK]/a__b/x.db__7"));
    EXPECT_EQ(FileOfTextRank(made), FileId("/a__b/x.db"));
    EXPECT_EQ(DeviceOfTextRank(made), "7");

    EXPECT_EQ(BaselineFileId(RankId("host 0")), FileId("Baseline_host 0"));
    EXPECT_EQ(RankOfBaselineId("Baseline_host 0"), std::optional<std::string>("host 0"));
    EXPECT_FALSE(RankOfBaselineId("host Baseline_0").has_value());
    EXPECT_TRUE(RankResolver::Instance().IsBaseline(FileId("Baseline_host 0")));
    EXPECT_FALSE(RankResolver::Instance().IsBaseline(FileId("host 0")));
}

}  // namespace
