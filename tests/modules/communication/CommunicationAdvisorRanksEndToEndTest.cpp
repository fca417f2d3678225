// "communication/advisor" over the WebSocket after "import/action" of a generated text cluster
// whose ranks carry their own traces and kernel tables, as a real cluster folder holds them:
// the two rank-reading tables are checked row by row against what the generated files say.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Rows = std::vector<std::vector<std::string>>;

std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// The rank ids 0..count-1 in the byte-wise order the analyzers visit them.
std::vector<std::string> RanksInTextOrder(int count)
{
    std::vector<std::string> ranks;
    for (int rank = 0; rank < count; ++rank) {
        ranks.push_back(std::to_string(rank));
    }
    std::sort(ranks.begin(), ranks.end());
    return ranks;
}

rapidjson::Document ParsedFile(const fs::path& path)
{
    rapidjson::Document document;
    document.Parse(Vorn::Test::ReadFile(path).c_str());
    EXPECT_FALSE(document.HasParseError()) << path;
    return document;
}

// Byte alignment: the generated memory-copy task of every third operator moves 1000 bytes,
// the one of every fifth runs on the on-chip link.
Rows ExpectedByteAlignment(const fs::path& cluster, int ranks)
{
    Rows rows;
    for (const std::string& rank : RanksInTextOrder(ranks)) {
        const auto trace = ParsedFile(cluster / ("run" + rank) / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json");
        int index = 0;
        for (const auto& event : trace.GetArray()) {
            const std::string name = event["name"].GetString();
            if (name.rfind("trellop_", 0) != 0) {
                continue;
            }
            if (index % 3 == 0 && index % 5 != 0) {
                rows.push_back({rank, name});
            }
            ++index;
        }
    }
    return rows;
}

// Bandwidth contention: each rank's matrix multiplication starts 50 us into each operator and
// runs 20 us, so an SDMA operator of at least 50 us below 14.4 GB/s is reported.
Rows ExpectedContention(const fs::path& cluster, int ranks)
{
    const auto communication = ParsedFile(cluster / "cluster_analysis_output" / "cluster_communication.json");
    // (rank, start, name, duration, bandwidth) of every contended operator.
    std::vector<std::tuple<std::string, double, std::string, std::string, std::string>> found;
    for (const auto& group : communication.GetObject()) {
        for (const auto& step : group.value.GetObject()) {
            for (const auto& op : step.value.GetObject()) {
                const std::string key = op.name.GetString();
                if (key.find('@') == std::string::npos) {
                    continue;
                }
                for (const auto& rank : op.value.GetObject()) {
                    const auto& time = rank.value["Communication Time Info"];
                    const auto& sdma = rank.value["Communication Bandwidth Info"]["SDMA"];
                    char rounded[64];
                    std::snprintf(rounded, sizeof(rounded), "%.3f", time["Elapse Time(ms)"].GetDouble() * 1000.0);
                    const double duration = std::stod(rounded);
                    const double bandwidth = sdma["Bandwidth(GB/s)"].GetDouble();
                    if (duration >= 50.0 && bandwidth < 14.4) {
                        found.emplace_back(rank.name.GetString(), time["Start Timestamp(us)"].GetDouble(),
                                           key.substr(0, key.find('@')), Fixed(duration), Fixed(bandwidth));
                    }
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    Rows rows;
    for (const auto& [rank, start, name, duration, bandwidth] : found) {
        rows.push_back({rank, name, duration, bandwidth});
    }
    EXPECT_EQ(RanksInTextOrder(ranks).size(), static_cast<size_t>(ranks));
    return rows;
}

Rows TableRows(const rapidjson::Value& item, const std::vector<const char*>& columns)
{
    Rows rows;
    const auto& statistics = item["statistics"];
    for (rapidjson::SizeType row = 0; row < statistics[columns.front()].Size(); ++row) {
        std::vector<std::string> cells;
        for (const char* column : columns) {
            cells.emplace_back(statistics[column][row].GetString());
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(CommunicationAdvisorRanksEndToEnd, EveryTableHoldsTheRowsTheRanksFilesSay)
{
    constexpr int RANKS = 12;  // 10 and 11 come before 2 in the analyzers' order
    Vorn::Test::TempDir data("pendrask-advisor-ranks");
    const fs::path root = data.Path() / "job";
    ASSERT_TRUE(Vorn::Test::WriteGeneratedClusterProject(
        root, {"--ranks", std::to_string(RANKS), "--group-size", "4", "--steps", "1", "--ops", "7", "--files",
               "group,communication,steps"}));
    const fs::path cluster = root / "cluster";
    const Rows alignment = ExpectedByteAlignment(cluster, RANKS);
    const Rows contention = ExpectedContention(cluster, RANKS);
    ASSERT_EQ(alignment.size(), static_cast<size_t>(RANKS) * 2);  // operators 3 and 6 of each rank
    ASSERT_FALSE(contention.empty());

    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    ASSERT_FALSE(backend.Import("job", root).empty()) << backend.Server().ReadLog();
    const auto ask = [&] {
        return backend.AskModule("communication", "communication/advisor",
                                 R"({"clusterPath":")" + cluster.string() + "\"}");
    };
    // The ranks' kernel tables may land after the import's last page: ask until they did.
    const std::vector<const char*> contentionColumns = {"rankId", "name", "duration(us)", "bandwidth(GB/s)"};
    rapidjson::Document answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
        answer = ask();
        ASSERT_TRUE(answer.IsObject());
        if (answer["body"]["items"].Size() == 4 &&
            TableRows(answer["body"]["items"][0], contentionColumns).size() == contention.size() &&
            TableRows(answer["body"]["items"][1], {"rankId", "name"}).size() == alignment.size()) {
            break;
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(answer["body"]["items"].Size(), 4U) << BackendSession::Text(answer);
    const auto& items = answer["body"]["items"];
    EXPECT_EQ(TableRows(items[0], contentionColumns), contention);
    EXPECT_EQ(TableRows(items[1], {"rankId", "name"}), alignment);
    EXPECT_STREQ(items[2]["name"].GetString(), "Communication Retransmission Analysis");
    EXPECT_EQ(items[3]["statistics"]["Category"].Size(), 2U);
    // Kept: the repeat is the same answer.
    EXPECT_EQ(BackendSession::Text(ask()["body"]), BackendSession::Text(answer["body"]));
}

}  // namespace
