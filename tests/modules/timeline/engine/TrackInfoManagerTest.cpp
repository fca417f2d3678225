// The track-information cache: ids, records, lane registrations, clusters, and its use from
// many threads at once.

#include <atomic>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

class TrackInfoManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager.Clear(); }
    void TearDown() override { manager.Clear(); }

    TrackInfo InfoOf(uint64_t id, const std::string& filter = "")
    {
        TrackInfo info;
        EXPECT_TRUE(manager.QueryTrackInfo(id, info, filter)) << id;
        return info;
    }

    TrackInfoManager& manager = TrackInfoManager::Instance();
};

TEST_F(TrackInfoManagerTest, IdsStartAtOneAndRepeatForTheSameTriple)
{
    EXPECT_EQ(manager.GetTrackId("a", "1", "2"), 1U);
    EXPECT_EQ(manager.GetTrackId("a", "1", "2"), 1U);
    EXPECT_EQ(manager.GetTrackId("b", "1", "2"), 2U);
    EXPECT_EQ(manager.GetTrackId("a", "2", "1"), 3U);
    EXPECT_EQ(InfoOf(2), (TrackInfo{"", "b", "b", "b", "1", "2", 2}));

    manager.Clear();
    {
        LogCapture log;
        TrackInfo untouched;
        untouched.pid = "kept";
        EXPECT_FALSE(manager.QueryTrackInfo(2, untouched, ""));
        EXPECT_EQ(untouched.pid, "kept");
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to query track info, track id is: 2"});
    }
    EXPECT_EQ(manager.GetTrackId("b", "1", "2"), 1U);

    manager.SetLastIdForTesting(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(manager.GetTrackId("c", "1", "2"), 1U);  // wraps to 1
}

TEST_F(TrackInfoManagerTest, RegisteredTraceTracksMoveTheLastIdAndTheFileFilterTellsEqualIdsApart)
{
    manager.RegisterTraceTracks("trace-1", {{5, {"t5", "p5"}}, {9, {"t9", "p9"}}});
    EXPECT_EQ(manager.GetTrackId("lane", "p", "t"), 10U);
    EXPECT_EQ(manager.GetTrackId("trace-1", "p9", "t9"), 9U);

    manager.RegisterTraceTracks("trace-2", {{10, {"t", "p"}}});  // the id GetTrackId handed out above
    EXPECT_EQ(InfoOf(10).fileId, "trace-2");  // newest record first
    EXPECT_EQ(InfoOf(10, "lane").fileId, "lane");
    EXPECT_EQ(InfoOf(10, "trace-2").tid, "t");
    {
        LogCapture log;
        TrackInfo info;
        EXPECT_FALSE(manager.QueryTrackInfo(10, info, "trace-3"));
        EXPECT_TRUE(log.Records().empty());  // a known id of another file is not logged
    }

    // The same pair twice in one file keeps its first id but records both ids.
    manager.RegisterTraceTracks("trace-1", {{20, {"t5", "p5"}}});
    EXPECT_EQ(manager.GetTrackId("trace-1", "p5", "t5"), 5U);
    EXPECT_EQ(InfoOf(20, "trace-1").pid, "p5");
    EXPECT_EQ(manager.GetTrackId("x", "y", "z"), 21U);
}

// Lanes a request names: on an imported trace whose tracks are all registered an unknown lane
// is none and leaves nothing; elsewhere (lanes made on first use) it gets its id.
TEST_F(TrackInfoManagerTest, UnknownLanesOfCompleteTracesCreateNothing)
{
    manager.RegisterTraceTracks("trace", {{4, {"t", "p"}}});
    manager.MarkTracksComplete("trace");
    EXPECT_EQ(manager.GetLaneTrackId("trace", "p", "t"), 4U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager.GetLaneTrackId("trace", "p", "unknown"), 0U);
    }
    EXPECT_EQ(manager.FindTrackId("trace", "p", "unknown"), 0U);
    EXPECT_EQ(manager.FindTrackId("profiler", "p", "t"), 0U);
    EXPECT_EQ(manager.GetLaneTrackId("profiler", "p", "t"), 5U);  // nothing was handed out in between
    EXPECT_EQ(manager.FindTrackId("profiler", "p", "t"), 5U);

    manager.Clear();  // the reset forgets which traces are complete
    EXPECT_EQ(manager.GetLaneTrackId("trace", "p", "unknown"), 1U);
}

// A file imported anew under its lane key starts from none of the ids of the file before it;
// other lanes keep theirs, also where an id of theirs equals one of the forgotten lane's.
TEST_F(TrackInfoManagerTest, AForgottenLaneNumbersItsThreadsAnewAndLeavesTheOthers)
{
    EXPECT_EQ(manager.GetTrackId("rank", "p", "plane"), 1U);
    EXPECT_EQ(manager.GetTrackId("rank", "p", "group"), 2U);
    EXPECT_EQ(manager.GetTrackId("other", "p", "plane"), 3U);
    manager.RegisterTraceTracks("shared", {{2, {"t", "q"}}});
    manager.MarkTracksComplete("rank");

    manager.ForgetLaneTracks("rank");
    EXPECT_EQ(manager.FindTrackId("rank", "p", "plane"), 0U);
    {
        LogCapture log;
        TrackInfo info;
        EXPECT_FALSE(manager.QueryTrackInfo(1, info, ""));
        EXPECT_FALSE(manager.QueryTrackInfo(2, info, "rank"));
    }
    EXPECT_EQ(InfoOf(2).fileId, "shared");
    EXPECT_EQ(InfoOf(3).fileId, "other");
    // Not complete any more, and numbered in the order the new file names its threads.
    EXPECT_EQ(manager.GetLaneTrackId("rank", "p", "group"), 4U);
    EXPECT_EQ(manager.GetTrackId("rank", "p", "plane"), 5U);
    EXPECT_EQ(manager.GetTrackId("other", "p", "plane"), 3U);
}

// A trace opened again under a lane key another file numbered meanwhile: its own ids replace
// what the key held, a lane of the other file only is none, and the key is complete.
TEST_F(TrackInfoManagerTest, ReplacedLaneTracksAreTheTracesOwn)
{
    manager.RegisterTraceTracks("rank", {{7, {"main", "1"}}, {8, {"other", "1"}}});
    manager.ReplaceLaneTracks("rank", {{2, {"main", "1"}}, {3, {"worker", "1"}}});
    EXPECT_EQ(manager.GetLaneTrackId("rank", "1", "main"), 2U);
    EXPECT_EQ(manager.GetLaneTrackId("rank", "1", "worker"), 3U);
    EXPECT_EQ(manager.GetLaneTrackId("rank", "1", "other"), 0U);
    EXPECT_EQ(InfoOf(2, "rank").tid, "main");
    LogCapture log;
    TrackInfo info;
    EXPECT_FALSE(manager.QueryTrackInfo(7, info, "rank"));
    EXPECT_EQ(manager.GetTrackId("another", "1", "main"), 9U);
}

// Two traces that both name their rank "0", one per project: each file numbers its own
// tracks, and the rank id reads the tracks of the file the request's project means. A
// profiler database's lane, which has a host, stays under its rank's key.
TEST_F(TrackInfoManagerTest, ATraceRankReadsTheTracksOfTheFileItsProjectMeans)
{
    using Vorn::Module::DbPath;
    using Vorn::Module::ProjectName;
    using Vorn::Module::RankId;
    auto& databases = DataBaseManager::Instance();
    databases.ClearAllDatabases();
    auto& resolver = Vorn::Module::RankResolver::Instance();
    resolver.RegisterImport(ProjectName("a"), RankId("0"), DbPath("/a/trace.db"), 1);
    resolver.RegisterImport(ProjectName("b"), RankId("0"), DbPath("/b/trace.db"), 2);
    resolver.RegisterFileIdAlias(Vorn::Module::FileId("0"), DbPath("/b/trace.db"));
    manager.ReplaceLaneTracks("/a/trace.db", {{1, {"main", "1"}}, {2, {"worker", "1"}}});
    manager.StartFileTracks("/b/trace.db");
    EXPECT_EQ(manager.GetTrackId("/b/trace.db", "1", "worker"), 3U);
    EXPECT_EQ(manager.GetTrackId("/b/trace.db", "1", "main"), 4U);
    manager.MarkTracksComplete("/b/trace.db");
    manager.SetLaneHost("host0", "host");
    const uint64_t profilerLane = manager.GetTrackId("host0", "1", "main");
    const std::map<std::string, std::vector<uint64_t>> expected{{"a", {1, 2}}, {"b", {4, 3}}};
    for (const auto& [project, ids] : expected) {
        SCOPED_TRACE(project);
        const Vorn::RequestProject::Scope scope{ProjectName(project)};
        EXPECT_EQ(manager.GetLaneTrackId("0", "1", "main"), ids[0]);
        EXPECT_EQ(manager.FindTrackId("0", "1", "worker"), ids[1]);
        EXPECT_EQ(InfoOf(ids[1], "0").tid, "worker");
        EXPECT_EQ(InfoOf(ids[1], "0").fileId, "/" + project + "/trace.db");
        EXPECT_EQ(manager.GetTrackId("host0", "1", "main"), profilerLane);
    }
    // No project: the latest import.
    EXPECT_EQ(manager.GetLaneTrackId("0", "1", "main"), 4U);
    databases.ClearAllDatabases();
}

TEST_F(TrackInfoManagerTest, LaneKeysResolveToTheirRankAndDevice)
{
    manager.SetLaneHost("Baseline_node13", "node1");
    manager.SetRankDeviceMap("Baseline_node13", {{"3", "7"}});
    manager.SetLaneHost("Baseline_other5", "node1");  // the host does not start the rest
    manager.SetLaneHost("node15", "node1");
    struct Case {
        std::string laneKey;
        TrackInfo expected;
    };
    const std::vector<Case> cases{
        {"Baseline_node13", {"node1", "Baseline_node13", "3", "7", "p", "t", 0}},
        {"Baseline_other5", {"node1", "Baseline_other5", "other5", "other5", "p", "t", 0}},
        {"node15", {"node1", "node15", "5", "5", "p", "t", 0}},
        {"unregistered", {"", "unregistered", "unregistered", "unregistered", "p", "t", 0}},
    };
    for (const Case& testCase : cases) {
        TrackInfo expected = testCase.expected;
        expected.trackId = manager.GetTrackId(testCase.laneKey, "p", "t");
        EXPECT_EQ(InfoOf(expected.trackId), expected) << testCase.laneKey;
    }
    // A rank-to-device map alone registers an empty host: "Baseline_" is still stripped.
    manager.SetRankDeviceMap("Baseline_x", {{"Baseline_x", "9"}});
    EXPECT_EQ(InfoOf(manager.GetTrackId("Baseline_x", "p", "t")).rankId, "x");
}

TEST_F(TrackInfoManagerTest, DeviceRanksRankInfosAndClusters)
{
    manager.SetLaneHost("node13", "node1");
    manager.SetRankDeviceMap("node13", {{"3", "7"}});
    EXPECT_EQ(manager.QueryRankIdByDeviceId("node1", "7"), "3");
    manager.SetDeviceRank("node28", "2");
    manager.SetDeviceRank("", "4");
    manager.SetDeviceRank("node29", "");
    EXPECT_EQ(manager.QueryRankIdByDeviceId("node2", "8"), "2");
    {
        LogCapture log;
        EXPECT_EQ(manager.QueryRankIdByDeviceId("node2", "9"), "");
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to query rank id by device id, device id is: 9"});
    }

    const RankInfo info{"cluster", "node1", "node13", "7", "3"};
    manager.AddRankInfo("file", info);
    manager.AddRankInfo("file", info);
    RankInfo changed = info;
    changed.rankName = "other";
    manager.AddRankInfo("file", changed);
    EXPECT_EQ(manager.GetRankInfos("file", "node13"), (std::vector<RankInfo>{info, changed}));
    EXPECT_TRUE(manager.GetRankInfos("file", "node1").empty());

    manager.AddClusterMember("c1", "f1");
    manager.AddClusterMember("c1", "f2");
    manager.AddClusterMember("c2", "f2");
    EXPECT_EQ(manager.FindClusterOfFile("f1"), "c1");
    EXPECT_EQ(manager.FindClusterOfFile("f2"), "");  // listed by two clusters
    EXPECT_EQ(manager.FindClusterOfFile("f3"), "");
    manager.SetClusterPath("f1", "c1");
    EXPECT_EQ(manager.GetClusterPath("f1"), "c1");
    EXPECT_EQ(manager.GetClusterPath("f9"), "");

    manager.AddClusterRank("c1", "node1 3");
    manager.AddClusterRank("c1", "node0 3");
    manager.AddClusterRank("c1", "");
    manager.AddClusterRank("", "3");
    EXPECT_EQ(manager.FindClusterRank("c1", "3"), "node0 3");  // the smaller text wins
    manager.AddClusterRank("c1", "3");
    EXPECT_EQ(manager.FindClusterRank("c1", "3"), "3");
    EXPECT_EQ(manager.FindClusterRank("c1", "4"), "");
    EXPECT_EQ(manager.FindClusterRank("c9", "3"), "");

    manager.Clear();
    EXPECT_EQ(manager.FindClusterOfFile("f1"), "");
    EXPECT_TRUE(manager.GetRankInfos("file", "node13").empty());
    EXPECT_EQ(manager.FindClusterRank("c1", "3"), "");
}

TEST_F(TrackInfoManagerTest, RankGroupsMapAliasesToTheirFiles)
{
    auto& databases = DataBaseManager::Instance();
    databases.ClearAllDatabases();
    EXPECT_TRUE(manager.GetRankGroups("cluster").empty());
    manager.AddClusterMember("cluster", "fileA");
    manager.AddClusterMember("cluster", "fileB");
    EXPECT_EQ(manager.GetRankGroups("cluster"), (std::map<std::string, std::string>{{"", "fileB"}}));
    Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId("fileA"),
                                                               Vorn::Module::DbPath("/p/a.db"));
    EXPECT_EQ(manager.GetRankGroups("cluster"),
              (std::map<std::string, std::string>{{"", "fileB"}, {"/p/a.db", "fileA"}}));
    databases.ClearAllDatabases();
}

// Records are kept under file id + rank id, so "f1" + "0" and "f" + "10" share a key: each record
// still goes to its own file, and files outside the cluster give none.
TEST_F(TrackInfoManagerTest, ClusterRankInfosGoToTheFileTheyWereAddedFor)
{
    manager.AddClusterMember("cluster", "f1");
    manager.AddClusterMember("cluster", "f");
    manager.AddClusterMember("cluster", "bare");
    manager.AddRankInfo("f1", {"", "", "0", "0", "0"});
    manager.AddRankInfo("f", {"", "", "10", "10", "10"});
    manager.AddRankInfo("other", {"", "", "1", "1", "1"});
    const auto records = manager.GetClusterRankInfos("cluster");
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records.at("f1"), (std::vector<RankInfo>{{"", "", "0", "0", "0"}}));
    EXPECT_EQ(records.at("f"), (std::vector<RankInfo>{{"", "", "10", "10", "10"}}));
    EXPECT_TRUE(manager.GetClusterRankInfos("nowhere").empty());
}

TEST_F(TrackInfoManagerTest, SixteenThreadsAskingForOverlappingTriplesGetOneIdPerTriple)
{
    constexpr int threads = 16;
    constexpr int triples = 200;
    std::vector<std::vector<uint64_t>> seen(threads, std::vector<uint64_t>(triples));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < triples; ++i) {
                const int triple = (i + t * 13) % triples;  // each thread in its own order
                seen[t][triple] = manager.GetTrackId("lane" + std::to_string(triple % 7), std::to_string(triple), "t");
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::set<uint64_t> ids(seen[0].begin(), seen[0].end());
    EXPECT_EQ(ids.size(), static_cast<size_t>(triples));
    EXPECT_EQ(*ids.begin(), 1U);
    EXPECT_EQ(*ids.rbegin(), static_cast<uint64_t>(triples));
    for (int t = 1; t < threads; ++t) {
        EXPECT_EQ(seen[t], seen[0]) << t;
    }
}

TEST_F(TrackInfoManagerTest, RankGroupsWhileOtherThreadsRegisterAliasesAndTracks)
{
    auto& databases = DataBaseManager::Instance();
    databases.ClearAllDatabases();
    for (int i = 0; i < 20; ++i) {
        manager.AddClusterMember("cluster", "file" + std::to_string(i));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; !stop.load(); ++i) {
                const std::string fileId = "file" + std::to_string(i % 20);
                Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(
                    Vorn::Module::FileId(fileId), Vorn::Module::DbPath("/p/" + fileId + ".db"));
                manager.GetTrackId(fileId, std::to_string(w), std::to_string(i % 50));
                manager.AddClusterMember("cluster", fileId);
            }
        });
    }
    size_t largest = 0;
    for (int round = 0; round < 300; ++round) {
        const auto groups = manager.GetRankGroups("cluster");
        largest = std::max(largest, groups.size());
        for (const auto& [alias, fileId] : groups) {
            EXPECT_TRUE(alias.empty() || alias == "/p/" + fileId + ".db") << alias;
        }
    }
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int i = 0; i < 20; ++i) {
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(
            Vorn::Module::FileId("file" + std::to_string(i)),
            Vorn::Module::DbPath("/p/file" + std::to_string(i) + ".db"));
    }
    EXPECT_EQ(manager.GetRankGroups("cluster").size(), 20U);
    EXPECT_GE(largest, 1U);
    databases.ClearAllDatabases();
}

}  // namespace
