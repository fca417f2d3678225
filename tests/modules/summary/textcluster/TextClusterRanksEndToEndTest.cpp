// What leads from a text cluster's Summary views to its ranks, as the front end meets it
// after a real "import/action": the rank databases of "parallelism/arrangement/all", and the
// compute and communication detail pages of a rank over its imported kernel file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/modules/summary/textcluster/TextClusterProject.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::SummarySession;
using Strings = std::vector<std::string>;

// Rank 2's kernels on device 2. Times in us; the traces start at 10 us, the global minimum.
const char* const RANK_TWO_KERNELS =
    "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),"
    "Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output Formats\n"
    "2,1,1,Conv,Conv2D,static,AI_CORE,1010,12.5,0.5,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW\n"
    "2,1,2,MatMul,MatMul,static,AI_CORE,2010,4,0,2,\"2,2\",FLOAT16,ND,\"2,2\",FLOAT16,ND\n"
    "2,1,3,Add,Add,static,AI_VECTOR_CORE,3010,2,0,1,\"8,16\",FLOAT,ND,\"8,16\",FLOAT,ND\n"
    "2,1,4,hesk_allReduce,allReduce,static,TRELL,4010,5,1.25,0,,,,,,\n"
    "2,1,5,hesk_broadcast,broadcast,static,COMMUNICATION,0,3,0,0,,,,,,\n";

std::string Plain(int value)
{
    return std::to_string(value);
}

class TextClusterRanksEndToEnd : public ::testing::Test {
protected:
    // The order matters: the cluster's folders must exist before rank 2's kernel file goes into
    // them, and that file must be there before the import reads the job folder. A failed ASSERT
    // here is fatal, and GoogleTest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
        std::vector<Vorn::Test::StepRow> rows;
        for (int r = 0; r < 4; ++r) {
            rows.push_back({Plain(r), Plain(100 + r), "20", "5", "25", "8", "0", "0", "15", "1"});
        }
        cluster = Vorn::Test::WriteFourRankTextCluster(data.Path() / "job", Vorn::Test::StepFile(rows));
        // Only rank 2 gets a kernel file; the last check of the detail test needs rank 1 to have
        // none.
        Vorn::Test::WriteFile(RankOutput(2) / "kernel_details.csv", RANK_TWO_KERNELS);
        ASSERT_FALSE(session.Import("job", data.Path() / "job", "parse/clusterStep2Completed").empty())
            << session.Server().ReadLog();
    }

    fs::path RankOutput(int rank) const { return cluster / ("run" + Plain(rank)) / "ZORBEL_PROFILER_OUTPUT"; }
    // The tests compare this text with the server's dbPath character for character, so another
    // spelling of the same path would fail.
    std::string RankDb(int rank) const { return (RankOutput(rank) / "morvenic_data.db").string(); }

    // A detail page as a cluster page asks it: the rank, no file id.
    rapidjson::Document Detail(const std::string& command, const std::string& params, const std::string& fileId = "")
    {
        const int id = ++requestId;
        // EXPECT and not ASSERT: the fatal macros return without a value, which a function
        // returning a Document cannot do. The answer is matched by id, so the id sent and the id
        // awaited must be the same.
        EXPECT_TRUE(session.SendText(Vorn::Test::RequestJsonForFile(id, "summary", command, params, fileId)));
        return session.AnswerTo(id);
    }

    std::string PageParams(const std::string& rankId, const std::string& more) const
    {
        // `more` is spliced in as it stands between two commas, so it must hold at least one whole
        // "key":value pair and no outer braces: "pageSize":1 gives
        // {"rankId":"2","pageSize":1,"clusterPath":"..."}. An empty `more` would leave two commas
        // in a row, which is not valid JSON.
        return R"({"rankId":)" + SummarySession::Quote(rankId) + "," + more +
               R"(,"clusterPath":)" + SummarySession::Quote(cluster.string()) + "}";
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-text-ranks"};
    fs::path cluster;
    // Raised before use, so the first detail request of a test goes out as 5001 and each later one
    // gets a new id.
    int requestId = 5000;
};

// (name, startTime) of a compute or communication page.
std::vector<std::pair<std::string, std::string>> NamesAndStarts(const rapidjson::Value& rows)
{
    // Keeps the order of the rows, so comparing the result also checks the page's sorting. The
    // start is read as a string because the server sends it as text, which can be NA.
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& row : rows.GetArray()) {
        found.emplace_back(row["name"].GetString(), row["startTime"].GetString());
    }
    return found;
}

TEST_F(TextClusterRanksEndToEnd, EveryBoxOfTheArrangementLeadsToItsRanksDatabase)
{
    // tp = 2 times pp = 2 makes four positions, one for each rank of the cluster.
    const auto view = session.Ask("parallelism/arrangement/all",
                                  "{" + Vorn::Test::ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .pp = 2}) +
                                      R"(,"dimension":"ep-dp-pp-cp-tp","clusterPath":)" +
                                      SummarySession::Quote(cluster.string()) + "}");
    ASSERT_TRUE(view.IsObject());
    ASSERT_TRUE(view["result"].GetBool()) << session.Server().ReadLog();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& entry : view["body"]["rankDbPathList"].GetArray()) {
        listed.emplace_back(entry["rankId"].GetString(), entry["dbPath"].GetString());
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"0", RankDb(0)}, {"1", RankDb(1)}, {"2", RankDb(2)}, {"3", RankDb(3)}}));
}

TEST_F(TextClusterRanksEndToEnd, DetailPagesOfARankComeFromItsKernelFile)
{
    // The compute page of one core, by duration, one row a page.
    const std::string compute = R"("dbPath":)" + SummarySession::Quote(RankDb(2)) +
                                R"(,"timeFlag":"AI_CORE","pageSize":1,"orderBy":"duration","order":"descend")";
    // Two kernels ran on AI_CORE, Conv with 12.5 and MatMul with 4, so by falling duration page 1
    // holds Conv alone.
    const auto first = Detail("summary/queryComputeDetail", PageParams("2", compute + R"(,"currentPage":1)"));
    ASSERT_TRUE(first.IsObject());
    ASSERT_TRUE(first["result"].GetBool()) << session.Server().ReadLog();
    const auto& row = first["body"]["computeDetails"][0];
    // Start times come back in ms from the trace's beginning: 1010 us - 10 us = 1000 us, shown as
    // "1.0". The shape keeps the quotes it has in the CSV, and blockNum is the Block Dim column.
    EXPECT_EQ(std::make_tuple(std::string(row["name"].GetString()), std::string(row["type"].GetString()),
                              std::string(row["startTime"].GetString()), row["duration"].GetDouble(),
                              row["waitTime"].GetDouble(), row["blockNum"].GetInt64(),
                              std::string(row["inputShapes"].GetString())),
              std::make_tuple(std::string("Conv"), std::string("Conv2D"), std::string("1.0"), 12.5, 0.5, int64_t{8},
                              std::string("\"1,3\"")));
    // The total counts the matching rows, not those on the page: 2 although pageSize is 1. Add is
    // left out, as its core is AI_VECTOR_CORE.
    EXPECT_EQ(first["body"]["totalNum"].GetInt64(), 2);
    const auto second = Detail("summary/queryComputeDetail", PageParams("2", compute + R"(,"currentPage":2)"));
    ASSERT_TRUE(second.IsObject() && second["result"].GetBool());
    EXPECT_EQ(NamesAndStarts(second["body"]["computeDetails"]),
              (std::vector<std::pair<std::string, std::string>>{{"MatMul", "2.0"}}));

    // Every communication kernel of the rank, a start of 0 shown as NA.
    const std::string communication =
        R"("timeFlag":"Communication","currentPage":1,"pageSize":10,"orderBy":"startTime","order":"ascend")";
    // Both the TRELL and the COMMUNICATION row count as communication. In ascending order the
    // broadcast still comes last: its start of 0 does not sort as the smallest time.
    const auto kernels = Detail("summary/queryCommunicationDetail", PageParams("2", communication));
    ASSERT_TRUE(kernels.IsObject());
    ASSERT_TRUE(kernels["result"].GetBool()) << session.Server().ReadLog();
    EXPECT_EQ(NamesAndStarts(kernels["body"]["communicationDetails"]),
              (std::vector<std::pair<std::string, std::string>>{{"hesk_allReduce", "4.0"}, {"hesk_broadcast", "NA"}}));
    EXPECT_EQ(kernels["body"]["communicationDetails"][0]["waitTime"].GetDouble(), 1.25);
    EXPECT_EQ(kernels["body"]["totalNum"].GetInt64(), 2);

    // The operator module's id of the rank, and the rank's file id, name the same database.
    const std::string operatorRank = "[DRAVIK]" + RankDb(2) + "__2";
    // This request carries neither clusterPath nor dbPath, so the database has to be found from
    // the rank id alone, which has the path inside it.
    const auto byOperatorId = Detail("summary/queryCommunicationDetail",
                                     R"({"rankId":)" + SummarySession::Quote(operatorRank) + "," + communication + "}");
    ASSERT_TRUE(byOperatorId.IsObject() && byOperatorId["result"].GetBool()) << session.Server().ReadLog();
    EXPECT_EQ(byOperatorId["body"]["totalNum"].GetInt64(), 2);
    // Rank id "x" is none of the cluster's ranks, so the rows cannot come from it; the file id and
    // the dbPath inside `compute` both name rank 2's database.
    const auto byFileId = Detail("summary/queryComputeDetail", PageParams("x", compute + R"(,"currentPage":1)"),
                                 RankDb(2));
    ASSERT_TRUE(byFileId.IsObject() && byFileId["result"].GetBool());
    EXPECT_EQ(byFileId["body"]["totalNum"].GetInt64(), 2);

    // A rank without a kernel file has no detail pages.
    const auto none = Detail("summary/queryComputeDetail",
                             PageParams("1", R"("timeFlag":"AI_CORE","currentPage":1,"pageSize":10)"));
    // The refusal is still a full answer with an error code of its own, so a caller can tell it
    // from a page with zero rows.
    ASSERT_TRUE(none.IsObject());
    EXPECT_FALSE(none["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorCode(none), 3105);
}

}  // namespace
