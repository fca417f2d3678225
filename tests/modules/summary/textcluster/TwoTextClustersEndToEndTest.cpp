// Two text clusters open at once, as a user who imports one and then the other into the same
// backend meets them: each cluster's arrangement leads every box to that cluster's own rank
// databases, whichever was imported first. Both clusters' folders are named alike and number
// their ranks alike, so any list the two share shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/modules/summary/textcluster/TextClusterProject.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::SummarySession;
using RankDatabases = std::vector<std::pair<std::string, std::string>>;

class TwoTextClustersEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady());
        std::vector<Vorn::Test::StepRow> rows;
        for (int r = 0; r < 4; ++r) {
            const std::string rank = std::to_string(r);
            rows.push_back({rank, std::to_string(100 + r), "20", "5", "25", "8", "0", "0", "15", "1"});
        }
        for (const char* name : {"first", "second"}) {
            clusters.push_back(Vorn::Test::WriteFourRankTextCluster(data.Path() / name, Vorn::Test::StepFile(rows)));
        }
    }

    // What the arrangement of `cluster` lists, in its order.
    RankDatabases Listed(const fs::path& cluster)
    {
        const auto view = session.Ask("parallelism/arrangement/all",
                                      "{" + Vorn::Test::ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .pp = 2}) +
                                          R"(,"dimension":"ep-dp-pp-cp-tp","clusterPath":)" +
                                          SummarySession::Quote(cluster.string()) + "}");
        RankDatabases listed;
        if (!view.IsObject() || !view["result"].GetBool()) {
            ADD_FAILURE() << "no arrangement of " << cluster;
            return listed;
        }
        for (const auto& entry : view["body"]["rankDbPathList"].GetArray()) {
            listed.emplace_back(entry["rankId"].GetString(), entry["dbPath"].GetString());
        }
        return listed;
    }

    static RankDatabases OwnDatabases(const fs::path& cluster)
    {
        RankDatabases own;
        for (int rank = 0; rank < 4; ++rank) {
            const fs::path db = cluster / ("run" + std::to_string(rank)) / "ZORBEL_PROFILER_OUTPUT" / "morvenic_data.db";
            own.emplace_back(std::to_string(rank), db.string());
        }
        return own;
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-two-clusters"};
    std::vector<fs::path> clusters;
};

TEST_P(TwoTextClustersEndToEnd, EachClusterListsItsOwnRanksDatabases)
{
    const std::vector<fs::path> order = GetParam() ? std::vector<fs::path>{clusters[0], clusters[1]}
                                                   : std::vector<fs::path>{clusters[1], clusters[0]};
    for (const fs::path& cluster : order) {
        // No project is open in the request: the second import joins the first.
        const std::string project = cluster.parent_path().filename().string();
        ASSERT_FALSE(session.Import(project, cluster.parent_path(), "parse/clusterStep2Completed").empty())
            << project;
    }
    for (const fs::path& cluster : clusters) {
        EXPECT_EQ(Listed(cluster), OwnDatabases(cluster)) << cluster;
    }
}

INSTANTIATE_TEST_SUITE_P(BothImportOrders, TwoTextClustersEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FirstThenSecond") : std::string("SecondThenFirst");
                         });

}  // namespace
