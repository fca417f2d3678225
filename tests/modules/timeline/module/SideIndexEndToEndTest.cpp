// Lane windows of a generated profiler database over the WebSocket (streams, their marker
// domains, planes, groups, counters), answered through the side index the import builds in the backend's cache folder, against a second backend whose cache
// folder cannot be written (so every window is a full scan of the user's file): the same
// answers. A touched source (time, then size) is indexed again by the next window, a cache
// folder deleted mid-session is built again, and the user's file gains no index and no file of
// ours beside it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;

constexpr int STREAMS = 8;

std::string FileKey(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "missing";
    }
    return std::to_string(info.st_size) + "|" +
           std::to_string(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
}

// "size|modifiedNs" the only side file in `folder` was built from; empty when there is none.
std::string SideKey(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".sidx") {
            const auto rows = ReadSqlRows(entry.path(), "SELECT size, modifiedNs FROM meta");
            return rows.empty() ? "" : rows.front();
        }
    }
    return "";
}

// Polls until the side file in `folder` was built from the file as it is now.
bool WaitForSideIndex(const fs::path& folder, const fs::path& source)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (SideKey(folder) == FileKey(source)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> SourceIndexes(const fs::path& db)
{
    return ReadSqlColumn(db, "SELECT tbl_name || '.' || name FROM sqlite_master WHERE type = 'index' ORDER BY 1");
}

class SideIndexEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        data = std::make_unique<Vorn::Test::TempDir>("pendrask-side-index-e2e");
        fs::create_directories(data->Path() / "job" / "node");
        const auto generated = Vorn::Test::RunCommand(
            "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", "6000",
                        "--devices", "1", "--streams", std::to_string(STREAMS), "--communication-ops", "60",
                        "--tasks-per-op", "10", "--groups", "2", "--planes", "3", "--linked-markers", "40",
                        "--kernel-names", "40", "--hbm-samples", "3000", "--seed", "61", "--out", Db().string()});
        ASSERT_EQ(generated.exitCode, 0);
    }
    static void TearDownTestSuite() { data.reset(); }

    static fs::path Db() { return data->Path() / "job" / "node" / "dravik_1.db"; }

    // A backend that imported the job; with `blockCache` its cache folder is a plain file.
    static std::string Import(BackendSession& backend, bool blockCache)
    {
        EXPECT_TRUE(backend.IsReady());
        if (blockCache) {
            fs::create_directories(backend.Server().LogFolder());
            std::ofstream(backend.Server().LogFolder() / "sideindex") << "not a folder";
        }
        const auto cards = BackendSession::Cards(backend.Import("job", data->Path() / "job"));
        EXPECT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
        return cards.empty() ? "" : cards.front();
    }

    struct Request {
        std::string command;
        std::string params;
        bool markerLane = false;  // sparse: most of its windows are empty
    };

    // Windows of every stream lane but the last three (left for the rebuild checks), of every
    // plane and group lane, and of two counter lanes: starts, middles, the whole trace.
    static std::vector<Request> Requests(const std::string& rank)
    {
        const uint64_t span = std::stoull(
            ReadSqlColumn(Db(), "SELECT max(endNs) - (SELECT min(startTimeNs) FROM SESSION_TIME_INFO) FROM TASK").at(0));
        const std::vector<std::pair<uint64_t, uint64_t>> windows{
            {0, span / 50}, {span / 3, span / 3 + span / 200}, {span / 2, span / 2 + span / 20}, {0, span}};
        const auto lane = [&rank](const std::string& metaType, const std::string& tid, uint64_t start, uint64_t end) {
            return R"({"cardId":")" + rank + R"(","processId":"0","threadId":")" + tid + R"(","metaType":")" +
                   metaType + R"(","startTime":)" + std::to_string(start) + R"(,"endTime":)" + std::to_string(end) +
                   R"(,"timePerPx":1})";
        };
        std::vector<Request> requests;
        for (const auto& [start, end] : windows) {
            for (int stream = 0; stream < STREAMS - 3; ++stream) {
                requests.push_back({"unit/threadTraces", lane("Zorbel Hardware", std::to_string(stream), start, end)});
            }
            // The streams' marker-domain lanes ("<stream>_<domain>").
            for (const std::string& tid : ReadSqlColumn(
                     Db(), "SELECT DISTINCT t.streamId || '_' || k.domainId FROM TASK t JOIN KVIX_EVENTS k ON "
                           "t.connectionId = k.connectionId WHERE t.deviceId = 0 ORDER BY 1")) {
                requests.push_back({"unit/threadTraces", lane("Zorbel Hardware", tid, start, end), true});
            }
            for (const std::string& group : ReadSqlColumn(Db(), "SELECT DISTINCT groupName FROM COMMUNICATION_OP")) {
                for (int plane = 0; plane < 3; ++plane) {
                    requests.push_back({"unit/threadTraces", lane("TRELL", group + "_" + std::to_string(plane), start,
                                                                  end)});
                }
                requests.push_back({"unit/threadTraces", lane("TRELL", group + "group", start, end)});
            }
            for (const std::string name : {"HBM 0 read/Bandwidth", "HBM 1 write/Bandwidth"}) {
                requests.push_back({"unit/counter", R"({"rankId":")" + rank + R"(","pid":"0","threadName":")" + name +
                                                        R"(","threadId":")" + name + R"(","metaType":"HBM",)"
                                                        R"("startTime":)" + std::to_string(start) + R"(,"endTime":)" +
                                                        std::to_string(end) + R"(,"dbPath":""})"});
            }
        }
        return requests;
    }

    // The body of each answer as text; "failed" for a failed or missing one.
    static std::vector<std::string> Answers(BackendSession& backend, const std::vector<Request>& requests)
    {
        std::vector<std::string> answers;
        for (const Request& request : requests) {
            const auto answer = backend.Ask(request.command, request.params);
            const bool ok = answer.IsObject() && answer["result"].GetBool();
            answers.push_back(ok ? BackendSession::Text(answer["body"]) : "failed");
        }
        return answers;
    }

    static std::string StreamWindow(BackendSession& backend, const std::string& rank, int stream)
    {
        const auto answer = backend.Ask(
            "unit/threadTraces", R"({"cardId":")" + rank + R"(","processId":"0","threadId":")" +
                                     std::to_string(stream) + R"(","metaType":"Zorbel Hardware","startTime":0,)"
                                                              R"("endTime":1000000000,"timePerPx":1})");
        const bool ok = answer.IsObject() && answer["result"].GetBool();
        return ok ? BackendSession::Text(answer["body"]) : "failed";
    }

    static std::unique_ptr<Vorn::Test::TempDir> data;
};

std::unique_ptr<Vorn::Test::TempDir> SideIndexEndToEnd::data;

TEST_F(SideIndexEndToEnd, WindowsAnswerAsTheFullScanAndTheIndexFollowsTheFile)
{
    std::vector<std::string> indexed;
    std::vector<std::string> rebuilt;
    std::vector<std::string> indexesWithSideIndex;
    {
        BackendSession backend;
        const std::string rank = Import(backend, false);
        ASSERT_FALSE(rank.empty());
        const fs::path cache = backend.Server().LogFolder() / "sideindex";
        ASSERT_TRUE(WaitForSideIndex(cache, Db())) << SideKey(cache) << " against " << FileKey(Db());
        indexed = Answers(backend, Requests(rank));

        // A new time: the next window of a lane not asked yet builds the index again.
        const auto time = fs::last_write_time(Db());
        fs::last_write_time(Db(), time + std::chrono::seconds(5));
        rebuilt.push_back(StreamWindow(backend, rank, STREAMS - 3));
        EXPECT_TRUE(WaitForSideIndex(cache, Db())) << SideKey(cache) << " against " << FileKey(Db());
        // A new size at the same time (bytes past the database's end, which SQLite ignores).
        const auto touched = fs::last_write_time(Db());
        std::ofstream(Db(), std::ios::app | std::ios::binary) << std::string(4096, '\0');
        fs::last_write_time(Db(), touched);
        rebuilt.push_back(StreamWindow(backend, rank, STREAMS - 2));
        EXPECT_TRUE(WaitForSideIndex(cache, Db())) << SideKey(cache) << " against " << FileKey(Db());
        // The cache folder deleted mid-session: built again, no error. The rebuild may be the
        // one a background fill of the lane before started, so the test waits for it.
        fs::remove_all(cache);
        rebuilt.push_back(StreamWindow(backend, rank, STREAMS - 1));
        EXPECT_TRUE(WaitForSideIndex(cache, Db())) << SideKey(cache) << " against " << FileKey(Db());
        const std::string log = backend.Server().ReadLog();
        EXPECT_EQ(log.find("Side index not built"), std::string::npos);
        EXPECT_EQ(log.find("stay full scans"), std::string::npos);
        indexesWithSideIndex = SourceIndexes(Db());
    }

    BackendSession scanning;
    const std::string rank = Import(scanning, true);
    ASSERT_FALSE(rank.empty());
    EXPECT_TRUE(scanning.Server().ReadLog().find("stay full scans") != std::string::npos);
    const auto scanned = Answers(scanning, Requests(rank));
    ASSERT_EQ(indexed.size(), scanned.size());
    const auto requests = Requests(rank);
    ASSERT_EQ(requests.size(), indexed.size());
    size_t withRows = 0;
    size_t markerWithRows = 0;
    size_t markerRequests = 0;
    for (size_t i = 0; i < indexed.size(); ++i) {
        EXPECT_EQ(indexed[i], scanned[i]) << "request " << i;
        EXPECT_NE(indexed[i], "failed") << "request " << i;
        const bool rows = indexed[i].find("\"data\":[]") == std::string::npos;
        markerRequests += requests[i].markerLane ? 1 : 0;
        (requests[i].markerLane ? markerWithRows : withRows) += rows ? 1 : 0;
    }
    EXPECT_GT(withRows, (indexed.size() - markerRequests) / 2);
    EXPECT_GT(markerRequests, 0u);
    EXPECT_GT(markerWithRows, 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rebuilt[i], StreamWindow(scanning, rank, STREAMS - 3 + i));
        EXPECT_NE(rebuilt[i].find("\"data\":[["), std::string::npos) << rebuilt[i];
    }

    // Nothing of the side index in the user's file (its indexes are those an import without
    // one leaves, none on the tasks) or beside it.
    EXPECT_EQ(indexesWithSideIndex, SourceIndexes(Db()));
    for (const std::string& index : indexesWithSideIndex) {
        EXPECT_NE(index.rfind("TASK.", 0), 0u) << index;
    }
    for (const auto& entry : fs::recursive_directory_iterator(data->Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".sidx"), std::string::npos) << entry.path();
    }
}

}  // namespace
