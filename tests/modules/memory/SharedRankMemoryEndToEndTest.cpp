// Two runs of one machine in one cluster folder: two profiler databases naming the same rank,
// prepared at once by one import. While one file's memory database waits to be opened, the
// other file's memory parse ends and reads ahead for the rank, which resolves to the file still
// closed. Once that file is open its memory views answer its rows, as if nothing had looked
// early.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

constexpr const char* MEMORY_COMPLETED = "parse/memoryCompleted";
constexpr const char* HELD_FILE = "zorbel_pytorch_profiler_0.db";
constexpr std::chrono::seconds WAIT{60};

// The first of the two files by path: the one the rank id resolves to.
fs::path WriteTwoRuns(const fs::path& root)
{
    const fs::path first = root / "cluster" / "a" / HELD_FILE;
    for (const fs::path& database : {first, root / "cluster" / "b" / "zorbel_pytorch_profiler_1.db"}) {
        fs::create_directories(database.parent_path());
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(database);
    }
    fs::create_directories(root / "cluster" / "cluster_analysis_output");
    return first;
}

// The next message named `name`; the ones before it go to `seen`.
std::optional<NamedMessage> Await(BackendSession& backend, const std::string& name, std::vector<NamedMessage>& seen)
{
    while (auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), WAIT)) {
        if (message->name == name) {
            return message;
        }
        seen.push_back(std::move(*message));
    }
    return std::nullopt;
}

}  // namespace

TEST(SharedRankMemoryEndToEnd, AMemoryDatabaseLookedAtBeforeItsOpenAnswersItsRowsOnceOpen)
{
    Vorn::Test::TempDir data("pendrask-shared-rank-memory");
    const fs::path held = WriteTwoRuns(data.Path() / "job");
    const fs::path release = data.Path() / "release-open";
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto hold = backend.AskModule("memtest", "memtest/holdOpen",
                                        R"({"releaseFile":")" + release.string() + R"(","fileName":")" + HELD_FILE +
                                            "\"}");
    ASSERT_TRUE(hold.IsObject() && hold["result"].GetBool());

    ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action",
                                                     Vorn::Test::ImportParams("twoRuns", (data.Path() / "job").string(),
                                                                              "1"))));
    ASSERT_TRUE(backend.Server().WaitForLog("A memory database open holds.")) << backend.Server().ReadLog();
    // The other file's memory parse ends (and reads ahead for the rank) while the first waits.
    std::vector<NamedMessage> seen;
    const auto other = Await(backend, MEMORY_COMPLETED, seen);
    ASSERT_TRUE(other.has_value()) << backend.Server().ReadLog();
    ASSERT_TRUE(other->json["result"].GetBool()) << other->text;
    const std::string rank = other->json["body"]["memoryResult"][0]["rankId"].GetString();
    EXPECT_NE(std::string(other->json["body"]["dbPath"].GetString()), held.string()) << "the held file has not ended";
    std::ofstream(release) << "go";
    ASSERT_TRUE(Await(backend, "allPagesSuccess", seen).has_value()) << backend.Server().ReadLog();

    // The rank of the project answers from its first file, the one that was held.
    const auto page = backend.SendUntil("memory", "Memory/view/operator",
                                        R"({"rankId":")" + rank + R"(","type":"Overall","currentPage":1,"pageSize":100})",
                                        "Memory/view/operator", "twoRuns");
    ASSERT_FALSE(page.empty()) << backend.Server().ReadLog();
    const auto& answer = page.back().json;
    ASSERT_TRUE(answer["result"].GetBool()) << page.back().text;
    ASSERT_TRUE(answer["body"].HasMember("operatorDetail")) << page.back().text;
    EXPECT_EQ(answer["body"]["operatorDetail"].Size(), 1u) << page.back().text;
    EXPECT_EQ(answer["body"]["totalNum"].GetInt64(), 1) << page.back().text;
    // Nothing read the file's tables through its connection before it was opened.
    const std::string log = backend.Server().ReadLog();
    EXPECT_EQ(log.find("Failed Check Table"), std::string::npos) << log;
}
