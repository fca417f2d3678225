// "systemView/overall" in process over a registered profiler database: the tree, the result
// cache per file and rank, and the refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/handler/QuerySystemViewOverallHandler.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::QuerySystemViewOverallHandler;
using Vorn::Module::Timeline::TimelineCaches;
using namespace Vorn::Protocol;

// The rank that Register ties to device "0", so its answers are built from the deviceId 0 rows.
constexpr const char* RANK = "0";
// Registered for the same file as RANK but never given a device id, which is what the 9113 refusal
// relies on.
constexpr const char* RANK_WITHOUT_DEVICE = "rank-without-device";

// Device 0: 2 µs computing, 1 µs communication not overlapped, 1 µs free. One group (STRING_IDS
// 5 -> '7') with a Notify_Wait followed by two RDMASend on plane 0.
const char* ROWS = R"SQL(
CREATE TABLE IF NOT EXISTS status_info (key TEXT PRIMARY KEY, value TEXT);
INSERT INTO STRING_IDS (id, value) VALUES (1, 'Notify_Wait'), (2, 'RDMASend'), (3, 'trellop_allReduce_'), (5, '7');
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES
    (0, 0, 1000, 3000), (0, 1, 2500, 3000), (0, 2, 3000, 4000), (0, 3, 4000, 5000), (1, 0, 1000, 9000);
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, streamId) VALUES
    (3000, 3300, 0, 1, 10, 42, 1, 5), (3300, 3600, 0, 1, 11, 42, 2, 5), (3600, 3900, 0, 1, 12, 42, 2, 5);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, deviceId) VALUES
    (3, 3000, 4000, 1, 5, 1, 0);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, planeId, groupName, opId) VALUES
    (10, 1, 0, 5, 1), (11, 2, 0, 5, 1), (12, 2, 0, 5, 1);
)SQL";

// Runs the handler directly, without a server. Register builds and registers a database, Overall
// makes a request for it, and Handle runs the request and returns what the session recorded. The
// managers and caches are process-wide singletons, so whatever one test leaves in them would be
// seen by the next.
class SystemViewOverallHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vorn::Module::Timeline::MetadataCache::Instance().Clear();
        TimelineCaches::Instance().ClearAll();
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
        // The range 500 to 9000 encloses the time of every row in ROWS, which run from 1000 to
        // 9000.
        TraceTimeManager::Instance().UpdateMinMax(500, 9000);
    }

    // Runs before the fixture's members are destroyed, so the databases are cleared while the
    // temporary folder still exists.
    void TearDown() override
    {
        Manager().ClearAllDatabases();
        TimelineCaches::Instance().ClearAll();
        TraceTimeManager::Instance().Reset();
    }

    static DataBaseManager& Manager() { return DataBaseManager::Instance(); }

    // The status is stored under the OVERLAP_ANALYSIS key and decides whether the handler treats
    // the overlap rows as ready. A test that registers twice passes another run, which gives the
    // second database a folder of its own. extraSql runs last, after ROWS and the status row.
    std::string Register(const std::string& status = "FINISH", const std::string& run = "run",
                         const std::string& extraSql = "")
    {
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        // ROWS inserts into OVERLAP_ANALYSIS without creating it, so the schema has to bring the
        // table.
        options.withOverlapAnalysis = true;
        // The path is kept in the fixture because Overall uses it as the file id and RunSql opens
        // it. After a second Register both mean the newer file.
        path = (folder.Path() / run / "PROF_1" / "device_0" / "rank.db").string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        Vorn::Test::ProfilerDbBuilder()
            .Schema(options)
            .Sql(ROWS)
            .Sql("INSERT INTO status_info VALUES ('OVERLAP_ANALYSIS', '" + status + "');" + extraSql)
            .Build(path);
        TraceImportTest::ImportOwner::RegisterProfiler({RANK, RANK_WITHOUT_DEVICE}, path);
        // Without this the rank has no device. It also keeps the deviceId 1 row out of the answer:
        // its 8 µs would otherwise swell the 2 µs of computing time.
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId(RANK),
                                                               "0");
        return path;
    }

    // Changes the file through a connection of its own, behind the handler's back, so a cached
    // tree can be told from a computed one.
    void RunSql(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // EXPECT and not ASSERT, so that a failing statement still reaches the close below.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Defaults to a request that passes every check on its parameters. Start and end both 0 mean
    // no time window, which is the form the cache can answer.
    std::unique_ptr<SystemViewOverallRequest> Overall(const std::string& rank, int64_t start = 0,
                                                             int64_t end = 0)
    {
        auto request = std::make_unique<SystemViewOverallRequest>();
        request->fileId = path;
        request->params.rankId = rank;
        request->params.current = 1;
        request->params.pageSize = 10;
        request->params.startTime = start;
        request->params.endTime = end;
        return request;
    }

    // The flag is the expected return value of HandleRequest, not the response's result: a loading
    // file returns true with result false. The reference points into last, so the next call to
    // Handle invalidates it.
    const SystemViewOverallResponse& Handle(std::unique_ptr<SystemViewOverallRequest> typed, bool expected)
    {
        // HandleRequest takes the base class pointer by name, so the typed request is first moved
        // into one.
        std::unique_ptr<Request> request = std::move(typed);
        QuerySystemViewOverallHandler handler;
        EXPECT_EQ(handler.HandleRequest(request), expected);
        EXPECT_EQ(scope.session->responses.size(), 1U);
        last = std::move(scope.session->responses.back());
        // Emptied so that the next call can again expect exactly one response.
        scope.session->responses.clear();
        // A cast to a reference throws std::bad_cast on another response type, so a wrong answer
        // cannot be read as this one.
        return dynamic_cast<const SystemViewOverallResponse&>(*last);
    }

    // 0 stands for a response without an error.
    static int32_t ErrorCode(const Response& response) { return response.error ? response.error->code : 0; }

    Vorn::Test::TempDir folder{"pendrask-overall-handler"};
    Vorn::Test::SessionScope scope;
    // Owns the response that Handle's returned reference refers to.
    std::unique_ptr<Response> last;
    std::string path;
};

// The first request computes the tree. The rows behind it are then deleted, so each later answer
// shows by its size whether it came from the cache (four nodes) or from the file (none).
TEST_F(SystemViewOverallHandlerTest, AnswersTheTopNodesWithTheGroupBreakdownThenFromTheCache)
{
    Register();
    const auto& first = Handle(Overall(RANK), true);
    ASSERT_TRUE(first.result) << ErrorCode(first) << " " << (first.error ? first.error->message : "");
    EXPECT_EQ(first.count, 4U);
    ASSERT_EQ(first.data.size(), 4U);
    EXPECT_EQ(first.data[0].name, "Computing Time");
    // The type 0 row runs from 1000 to 3000 ns, which is 2 µs. The total is 2 + 1 + 1 = 4 µs,
    // hence the ratio of 50; the 0.5 µs row of type 1 is not added.
    EXPECT_DOUBLE_EQ(first.data[0].totalTime, 2.0);
    EXPECT_DOUBLE_EQ(first.data[0].ratio, 50.0);
    EXPECT_EQ(first.data[1].name, "Communication(Not Overlapped) Time");
    EXPECT_EQ(first.data[3].name, "E2E Time");
    EXPECT_DOUBLE_EQ(first.data[3].totalTime, 4.0);
    for (size_t index = 0; index < 4; ++index) {
        // The ids of the top nodes are their positions as text, "0" to "3".
        EXPECT_EQ(first.data[index].id, std::to_string(index));
    }
    ASSERT_EQ(first.data[1].children.size(), 1U);
    const auto& group = first.data[1].children[0];
    // Without a schema version the profiler's first one applies: groups are numbered.
    EXPECT_EQ(group.name, "Group 0 Communication");
    ASSERT_EQ(group.children.size(), 2U);
    EXPECT_EQ(group.children[0].name, "Wait Time");
    EXPECT_EQ(group.children[1].name, "Transmit Time");
    // Copied, because first refers to a response that the next Handle call replaces.
    const auto firstData = first.data;

    // With the overlap rows gone, only the cache can answer the unfiltered request.
    RunSql("DELETE FROM OVERLAP_ANALYSIS;");
    const auto& cached = Handle(Overall(RANK), true);
    ASSERT_EQ(cached.data.size(), 4U);
    for (size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(cached.data[index].id, firstData[index].id);
        EXPECT_EQ(cached.data[index].totalTime, firstData[index].totalTime);
    }
    // A windowed request, or one with rules, computes (and finds nothing to show now) ...
    EXPECT_TRUE(Handle(Overall(RANK, 10, 20), true).data.empty());
    auto withRules = Overall(RANK);
    // ROWS has no name containing "fused", so it is the presence of a rule, not a match, that
    // takes the request past the cache.
    withRules->params.customClassificationRules = {{"Fused", {"fused"}, true}};
    EXPECT_TRUE(Handle(std::move(withRules), true).data.empty());
    // ... and leaves the cached tree in place.
    EXPECT_EQ(Handle(Overall(RANK, 3000, 3000), true).data.size(), 4U);
    // A parser reset empties the cache: the next request computes again.
    TimelineCaches::Instance().ClearAll();
    // No overlap rows at all is a successful answer without nodes, unlike a partly filled table,
    // which the Refusals test expects to be refused.
    EXPECT_TRUE(Handle(Overall(RANK), true).data.empty());
}

// The operator's groupName is 5, and STRING_IDS maps 5 to '7'. With the schema version set, that
// text names the group, where the test above gets the running number 0.
TEST_F(SystemViewOverallHandlerTest, LaterSchemasNameGroupsByTheirText)
{
    Register("FINISH", "run", "INSERT INTO META_DATA(name, value) VALUES ('SCHEMA_VERSION', '1.0.2');");
    const auto& response = Handle(Overall(RANK), true);
    ASSERT_EQ(response.data.size(), 4U);
    ASSERT_EQ(response.data[1].children.size(), 1U);
    EXPECT_EQ(response.data[1].children[0].name, "Group 7 Communication");
}

// Walks through the cases without data to show. Each reference from Handle is read before the next
// call, because that call replaces the response behind it.
TEST_F(SystemViewOverallHandlerTest, Refusals)
{
    Register("NOT_FINISH");
    // A file still being prepared is not a failure of the request: the handler returns true, and
    // isLoading tells the client apart from the real refusals below.
    const auto& loading = Handle(Overall(RANK), true);
    EXPECT_FALSE(loading.result);
    EXPECT_TRUE(loading.isLoading);
    EXPECT_EQ(ErrorCode(loading), 3112);
    // Cleared because the same two ranks are registered again, this time for another file.
    Manager().ClearAllDatabases();

    Register("FINISH", "second");
    // The file is ready here, so the refusal comes from the rank having no device, and isLoading
    // stays false.
    const auto& noDevice = Handle(Overall(RANK_WITHOUT_DEVICE), false);
    EXPECT_EQ(ErrorCode(noDevice), 9113);
    EXPECT_FALSE(noDevice.isLoading);

    auto badPage = Overall(RANK);
    // A page size of 0 is refused with a code of its own, although file and rank are valid.
    badPage->params.pageSize = 0;
    EXPECT_EQ(ErrorCode(Handle(std::move(badPage), false)), 1101);

    // Two overlap categories only: the overlap information is incomplete.
    RunSql("DELETE FROM OVERLAP_ANALYSIS WHERE type = 3;");
    EXPECT_EQ(ErrorCode(Handle(Overall(RANK), false)), 9113);

    auto unknownFile = Overall(RANK);
    // Only the file id is changed; the rank stays a registered one, so the code 3001 is due to the
    // file.
    unknownFile->fileId = "no-such-file";
    EXPECT_EQ(ErrorCode(Handle(std::move(unknownFile), false)), 3001);
}

}  // namespace
