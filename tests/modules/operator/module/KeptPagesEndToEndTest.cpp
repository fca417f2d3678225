// Kept operator pages over the WebSocket across a reset and a re-import of other kernels: every
// page, order and the statistic answer as a backend that never kept the old rows answers.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::OperatorSession;
using Vorn::Test::WriteFile;

// Checks that a backend which has answered operator pages once does not answer from them after the
// rows beneath them change. The test imports fourteen "Old" kernels and asks the same fixed
// request list twice. It then resets, replaces the kernel file with eleven "New" ones and asks
// again. A second backend that has seen nothing but the new file supplies the expected bodies,
// compared by position in the request list. The order matters: the reset must be answered before
// the database and file are replaced, and both imports must yield the same rank id.
constexpr const char* HEADER = Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS;

// Kernels named `prefix`-n with tied durations, a start of 0 and "NA" counters among them.
std::string Kernels(const std::string& prefix, int count)
{
    std::string text = std::string(HEADER) + "\n";
    for (int i = 0; i < count; ++i) {
        // The kernel at i = 3 starts at "0" while its neighbours start at "3.000" and "5.000", so
        // file order and start order differ.
        const std::string start = i == 3 ? "0" : std::to_string(1 + i) + ".000";
        // For i = 3 the row is named prefix3, has type T0, start 0, duration 2 and counter 3; for
        // i = 5 the first counter is "NA". Names repeat every four rows and types every three, so
        // names and types pair up differently along the file.
        text += "0,1," + std::to_string(i) + "," + prefix + std::to_string(i % 4) + ",T" + std::to_string(i % 3) +
                ",static,AI_CORE," + start + "," + std::to_string(1 + i % 2) + ",0,1,\"8,16\",FLOAT,ND,\"8,16\"," +
                "FLOAT,ND," + (i % 5 == 0 ? "NA" : std::to_string(i)) + ",0.5\n";
    }
    return text;
}

fs::path MakeRank(const fs::path& folder, const std::string& kernels)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
    WriteFile(folder / "trace_view.json", trace.Text());
    WriteFile(folder / "kernel_details.csv", kernels);
    return folder;
}

const std::vector<std::pair<std::string, std::string>>& Requests()
{
    // Answers() returns bodies in this order and the test prints a failing request by its index,
    // so the rounds stay comparable as long as they share this one list. The three types T0 to T2
    // fill two statistic pages of size 2, the second with one row.
    static const std::vector<std::pair<std::string, std::string>> requests = {
        {"operator/details", R"("group":"Operator","topK":-1,"current":1,"pageSize":4)"},
        {"operator/details", R"("group":"Operator","topK":-1,"current":2,"pageSize":4)"},
        {"operator/details", R"("group":"Operator","topK":5,"current":2,"pageSize":2,"orderBy":"startTime",)"
                             R"("order":"ascend","filters":[{"columnName":"name","value":"1"}])"},
        {"operator/details", R"("group":"Operator","topK":-1,"current":3,"pageSize":3,"orderBy":"name",)"
                             R"("order":"descend")"},
        {"operator/statistic", R"("group":"Operator Type","topK":-1,"current":1,"pageSize":2)"},
        {"operator/statistic", R"("group":"Operator Type","topK":-1,"current":2,"pageSize":2)"},
    };
    return requests;
}

// The bodies of every request, each answered with "result" true.
std::vector<std::string> Answers(OperatorSession& session, const std::string& rankId)
{
    std::vector<std::string> bodies;
    for (const auto& [command, rest] : Requests()) {
        const auto answer = session.Ask(command, R"({"rankId":")" + rankId + R"(",)" + rest + "}");
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << Vorn::Test::BackendSession::Text(answer);
        // An answer that is no object still adds an empty body, so later bodies keep the index of
        // their request.
        bodies.push_back(answer.IsObject() ? Vorn::Test::BackendSession::Text(answer["body"]) : "");
    }
    return bodies;
}

std::string ImportedRank(OperatorSession& session, const fs::path& folder, const std::string& action)
{
    const auto messages = session.Import("job", folder, 1, action);
    return Vorn::Test::DeviceZeroRank(messages);
}

TEST(KeptPagesEndToEnd, AResetAndReimportNeverServeTheKeptPagesOfTheOldRows)
{
    Vorn::Test::TempDir data{"pendrask-kept-pages"};
    const fs::path folder = MakeRank(data.Path() / "job", Kernels("Old", 14));
    OperatorSession session;
    ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
    const std::string rank = ImportedRank(session, folder, "1");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto old = Answers(session, rank);
    // The second round asks for pages already answered once, and must match the first exactly.
    EXPECT_EQ(Answers(session, rank), old);

    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(901, "timeline", "remote/reset", "{}")));
    // Waiting for the reset's answer keeps the file changes below from running alongside the
    // reset.
    Vorn::Test::ReceiveUntil(session.Client(), "remote/reset");
    // Without the old database the next import cannot take its rows from the table of the first
    // one.
    fs::remove(folder / "morvenic_data.db");
    WriteFile(folder / "kernel_details.csv", Kernels("New", 11));
    // The rank id has to stay the same: under another id the requests could not meet pages kept
    // for the old rows.
    ASSERT_EQ(ImportedRank(session, folder, "1"), rank) << session.Server().ReadLog();
    const auto renewed = Answers(session, rank);

    OperatorSession fresh;
    ASSERT_TRUE(fresh.IsReady()) << fresh.Server().ReadLog();
    ASSERT_EQ(ImportedRank(fresh, folder, "1"), rank) << fresh.Server().ReadLog();
    const auto expected = Answers(fresh, rank);
    ASSERT_EQ(renewed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(renewed[i], expected[i]) << Requests()[i].first << " " << Requests()[i].second;
        // Guards the comparison above from passing on unchanged data. Names differ by prefix, and
        // the statistic differs by counts: T0 has five kernels among 14 rows and four among 11.
        EXPECT_NE(renewed[i], old[i]) << Requests()[i].first << " " << Requests()[i].second;
    }
}

}  // namespace
