// A rank's memory views count from the rank's own first timestamp, as the front end meets them
// after real imports: an older project of the same kind, recorded an hour earlier, is imported
// first, then the current one; compare mode lines both runs up at 0.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::MemoryRankFiles;
using Vorn::Test::MemoryViewSession;
using Vorn::Test::RankParams;

constexpr double OLD_START_US = 3600e6;      // the older run starts at 1 h
constexpr double CURRENT_START_US = 7200e6;  // the current run one hour later

std::string Us(double value)
{
    return std::to_string(static_cast<int64_t>(value));
}

// A run starting at `startUs`: its trace, its usage samples at the start and 0.5 ms later, a
// component peak 0.25 ms in, and one operator allocated `allocationUs` after the start.
MemoryRankFiles RunFiles(double startUs, double allocationUs)
{
    MemoryRankFiles files;
    files.trace = Vorn::Test::TraceOf({{"step", startUs, 5}});
    files.records = {"APP," + Us(startUs) + ",1,200,0.5,s1,NPU:0", "APP," + Us(startUs + 500) + ",2,300,0.5,s1,NPU:0"};
    const std::string allocated = Us(startUs + allocationUs);
    const std::string released = Us(startUs + allocationUs + 100);
    files.operators = std::vector<std::string>{"opA,1," + allocated + "," + released + "," + released +
                                               ",100,100,1,1,1,1,1,1,s1,NPU:0"};
    files.modules = std::vector<std::string>{"APP," + Us(startUs + 250) + ",150,NPU:0"};
    return files;
}

class MemoryRankTimesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
        Vorn::Test::WriteMemoryRank(data.Path() / "old", RunFiles(OLD_START_US, 20));
        Vorn::Test::WriteMemoryRank(data.Path() / "cur", RunFiles(CURRENT_START_US, 80));
        ASSERT_EQ(session.Import("old", data.Path() / "old", 1).size(), 1u) << session.Server().ReadLog();
        const auto ranks = session.Import("cur", data.Path() / "cur", 1);
        ASSERT_EQ(ranks.size(), 1u) << session.Server().ReadLog();
        rank = ranks.front();
    }

    rapidjson::Document Ask(const std::string& command, const std::string& more)
    {
        auto answer = session.Ask(command, RankParams(rank, more), "cur");
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << command << ": " << JsonText(answer);
        return answer;
    }

    MemoryViewSession session;
    Vorn::Test::TempDir data{"pendrask-memory-times"};
    std::string rank;
};

}  // namespace

TEST_F(MemoryRankTimesEndToEnd, ViewsCountFromTheRanksOwnStartWhateverElseIsLoaded)
{
    const auto operators = Ask("Memory/view/operator", R"("type":"Overall")");
    ASSERT_TRUE(operators.IsObject());
    const auto& row = operators["body"]["operatorDetail"][0]["compare"];
    EXPECT_EQ(std::string(row["allocationTime"].GetString()), "0.08") << JsonText(row);
    EXPECT_EQ(std::string(row["releaseTime"].GetString()), "0.18") << JsonText(row);

    const auto usage = Ask("Memory/view/memoryUsage", R"("type":"Overall")");
    ASSERT_TRUE(usage.IsObject());
    ASSERT_GE(usage["body"]["lines"].Size(), 2u) << JsonText(usage);
    EXPECT_EQ(std::stod(usage["body"]["lines"][0][0].GetString()), 0.0) << JsonText(usage["body"]["lines"]);
    EXPECT_EQ(std::stod(usage["body"]["lines"][1][0].GetString()), 0.5) << JsonText(usage["body"]["lines"]);
    // The rank starts an hour after the first thing loaded.
    EXPECT_EQ(usage["body"]["rankOffsetNs"].GetUint64(), 3600000000000u);

    const auto components = Ask("Memory/view/component", R"("currentPage":1,"pageSize":10)");
    ASSERT_TRUE(components.IsObject());
    ASSERT_EQ(components["body"]["componentDetail"].Size(), 1u) << JsonText(components);
    EXPECT_EQ(std::stod(components["body"]["componentDetail"][0]["compare"]["timestamp"].GetString()), 0.25)
        << JsonText(components);
}

TEST_F(MemoryRankTimesEndToEnd, CompareModeLinesBothRunsUpAtZero)
{
    ASSERT_TRUE(session.SetBaseline("old", data.Path() / "old", "cur")) << session.Server().ReadLog();
    const auto operators = Ask("Memory/view/operator", R"("type":"Overall","isCompare":true)");
    ASSERT_TRUE(operators.IsObject());
    const auto& row = operators["body"]["operatorDetail"][0];
    EXPECT_EQ(std::string(row["compare"]["allocationTime"].GetString()), "0.08") << JsonText(row);
    EXPECT_EQ(std::string(row["baseline"]["allocationTime"].GetString()), "0.02") << JsonText(row);
    EXPECT_EQ(std::string(row["diff"]["allocationTime"].GetString()), "0.060") << JsonText(row);

    const auto components = Ask("Memory/view/component", R"("currentPage":1,"pageSize":10,"isCompare":true)");
    ASSERT_TRUE(components.IsObject());
    ASSERT_EQ(components["body"]["componentDetail"].Size(), 1u) << JsonText(components);
    const auto& component = components["body"]["componentDetail"][0];
    EXPECT_EQ(std::stod(component["diff"]["timestamp"].GetString()), 0.0) << JsonText(component);
}
