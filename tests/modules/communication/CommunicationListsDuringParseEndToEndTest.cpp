// Paged communication lists of a text cluster asked while its second parse step is still
// writing the time rows: a page asked after the parse ends is cut from the whole cluster, not
// from the part written when the first page was asked.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ClusterOutputModel;

constexpr int RANKS = 7;
constexpr const char HOLD_LINE[] = "A cluster parse holds after a batch of rows.";

// Seven ranks of one group running 200 operators. The communication file lists each operator's
// ranks in turn, one time row and two bandwidth rows each, so the first 1000-row batch of time
// rows and the second of bandwidth rows end with operator 143 on ranks 0 to 5: its lists have
// six ranks while the parse holds there, seven at the end.
ClusterOutputModel ManyOperatorModel()
{
    ClusterOutputModel model;
    for (int rank = 0; rank < RANKS; ++rank) {
        model.ranks.push_back(std::to_string(rank));
    }
    model.steps = {1};
    model.groups = {{model.ranks, "gP", "dp", "dp", "0"}};
    for (int op = 0; op < 200; ++op) {
        model.operators.push_back({"allreduce_" + std::to_string(op + 1), 0});
    }
    return model;
}

struct ListCase {
    const char* command;
    const char* rowsKey;  // the array of the body that is paged
    const char* heldTable;  // the parse holds after the `heldBatch`-th batch of its rows
    int heldBatch;
};

class CommunicationListsDuringParse : public ::testing::TestWithParam<ListCase> {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

    rapidjson::Document List(const std::string& cluster, int page, int size)
    {
        return backend.AskModule("communication", GetParam().command,
                                 R"({"iterationId":"1","operatorName":"allreduce_143","stage":"s","pgName":"dp",)"
                                 R"("groupIdHash":"gP","currentPage":)" +
                                     std::to_string(page) + R"(,"pageSize":)" + std::to_string(size) +
                                     R"(,"clusterPath":)" + Quoted(cluster) + "}");
    }

    static std::vector<std::string> Rows(const rapidjson::Value& rows, size_t from, size_t count)
    {
        std::vector<std::string> texts;
        for (size_t index = from; index < rows.Size() && index < from + count; ++index) {
            texts.push_back(BackendSession::Text(rows[static_cast<rapidjson::SizeType>(index)]));
        }
        return texts;
    }

    Vorn::Test::TempDir data{"pendrask-lists-during-parse"};
    BackendSession backend;
};

TEST_P(CommunicationListsDuringParse, APageAskedAfterTheParseIsCutFromTheWholeCluster)
{
    const fs::path release = data.Path() / "release";
    const auto hold = backend.AskModule("commtest", "commtest/holdBatch",
                                        R"({"releaseFile":)" + Quoted(release.string()) + R"(,"table":)" +
                                            Quoted(GetParam().heldTable) +
                                            R"(,"batch":)" + std::to_string(GetParam().heldBatch) + "}");
    ASSERT_TRUE(hold.IsObject() && hold["result"].GetBool()) << BackendSession::Text(hold);

    const fs::path root = data.Path() / "job";
    Vorn::Test::WriteTextClusterProject(root, ManyOperatorModel());
    const std::string cluster = (root / "cluster").string();
    // The import ends only after the cluster's second step: wait for the first step's event.
    ASSERT_FALSE(backend
                     .SendUntil("timeline", "import/action", Vorn::Test::ImportParams("job", root.string(), "1"),
                                "parse/clusterCompleted")
                     .empty());
    ASSERT_TRUE(backend.Server().WaitForLog(HOLD_LINE, BackendSession::IMPORT_WAIT)) << backend.Server().ReadLog();

    // The first page while the lists have six ranks.
    const auto during = List(cluster, 1, 2);
    ASSERT_TRUE(during.IsObject() && during["result"].GetBool()) << BackendSession::Text(during);
    EXPECT_EQ(during["body"]["total"].GetUint64(), static_cast<uint64_t>(RANKS - 1));

    Vorn::Test::WriteFile(release, "");
    ASSERT_FALSE(Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/clusterStep2Completed", 1,
                                                  BackendSession::IMPORT_WAIT)
                     .empty());

    const auto after = List(cluster, 2, 2);
    const auto whole = List(cluster, 0, 0);
    ASSERT_TRUE(after.IsObject() && after["result"].GetBool()) << BackendSession::Text(after);
    ASSERT_TRUE(whole.IsObject() && whole["result"].GetBool()) << BackendSession::Text(whole);
    const char* rows = GetParam().rowsKey;
    ASSERT_EQ(whole["body"][rows].Size(), static_cast<rapidjson::SizeType>(RANKS));
    EXPECT_EQ(after["body"]["total"].GetUint64(), static_cast<uint64_t>(RANKS));
    EXPECT_EQ(Rows(after["body"][rows], 0, 2), Rows(whole["body"][rows], 2, 2));
}

INSTANTIATE_TEST_SUITE_P(Lists, CommunicationListsDuringParse,
                         ::testing::Values(ListCase{"communication/duration/list", "items",
                                                    "communication_bandwidth_info", 2},
                                           ListCase{"communication/operatorLists", "data",
                                                    "communication_time_info", 1}),
                         [](const auto& info) { return info.index == 0 ? "Durations" : "Operators"; });

}  // namespace
