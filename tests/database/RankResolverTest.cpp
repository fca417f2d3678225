// Which file a rank id means: two projects importing one rank id, the newest import within a
// project, the sources of one import, the baseline's own id, what goes when files and cards go,
// and the manager's look-ups by id following the project of the request served on the thread.
#include "database/RankResolver.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "framework/RequestProject.h"
#include "tests/database/DataBaseManagerTestSupport.h"

using Vorn::RequestProject;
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
    // Registered as the imports do: the project's record, and the manager's alias, which
    // follows the latest import.
    void Import(const std::string& project, const std::string& path, uint64_t import)
    {
        resolver.RegisterImport(ProjectName(project), rank, DbPath(path), import);
        resolver.RegisterFileIdAlias(FileId(rank.Text()), DbPath(path));
        resolver.SetRankDeviceId(DbPath(path), RankId(rank.Text()), project == "cur" ? "3" : "5");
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
    // No project, or one that never imported the rank: as the manager's records name the id.
    EXPECT_EQ(PathIn(""), "/runs/base/x.db");
    EXPECT_EQ(PathIn("other"), "/runs/base/x.db");
    EXPECT_EQ(resolver.Resolve(ProjectName(), rank).fileId, FileId(rank.Text()));
    EXPECT_EQ(resolver.ProjectOf(rank, DbPath("/runs/cur/x.db")), ProjectName("cur"));
    EXPECT_EQ(resolver.ProjectOf(rank, DbPath("/runs/else/x.db")), ProjectName());

    // The manager's look-ups by id follow the project of the request served on the thread.
    {
        const RequestProject::Scope asked(ProjectName("cur"));
        EXPECT_EQ(resolver.PathOf(Vorn::RequestProject::Current(), RankId(rank.Text())).Text(), "/runs/cur/x.db");
        EXPECT_EQ(resolver.DeviceOf(Vorn::RequestProject::Current(), RankId(rank.Text()), false), "3");
        EXPECT_EQ(resolver.PathOf(ProjectName(), RankId(rank.Text())).Text(), "/runs/base/x.db");
    }
    EXPECT_EQ(resolver.PathOf(Vorn::RequestProject::Current(), RankId(rank.Text())).Text(), "/runs/base/x.db");
    EXPECT_EQ(resolver.DeviceOf(Vorn::RequestProject::Current(), RankId(rank.Text()), false), "5");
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
    resolver.SetRankDeviceId(DbPath("/runs/base/x.db"), RankId(baseline.Text()), "7");
    EXPECT_EQ(resolver.ResolveBaseline(baseline).dbPath, DbPath("/runs/base/x.db"));
    EXPECT_EQ(resolver.ResolveBaseline(baseline).deviceId, "7");
    EXPECT_EQ(PathIn("cur"), "/runs/cur/x.db");
    // Another id than the registered baseline's is read through the manager's alias.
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
    {
        const RequestProject::Scope asked(ProjectName("base"));
        EXPECT_EQ(resolver.PathOf(Vorn::RequestProject::Current(), RankId(rank.Text())).Text(), "");
    }
    Import("base", "/runs/base/x.db", 4);
    EXPECT_EQ(PathIn("base"), "/runs/base/x.db");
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
