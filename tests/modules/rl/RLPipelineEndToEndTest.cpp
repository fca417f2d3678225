// "RL/pipeline" over the WebSocket after real imports of generated profiler databases and traces:
//   job/a2 (host-a, device 2), job/a10 (host-a, device 10), job/b0 (host-b, device 0)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// Times and the end built from it must pass through the database and the JSON without being cut to
// 32 bits.
constexpr uint64_t BIG = 5000000000ULL;  // above 2^32

// Unsigned, so that a test can also place times past the signed 64-bit range.
struct Marker {
    std::string name;
    uint64_t start;
    uint64_t end;
};

// Doubles single quotes, as SQL literals need: update'actor becomes 'update''actor'. Without it
// such a name would end the literal early and break the whole statement text.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return quoted + "'";
}

// A rank's profiler database: one device, markers on host thread 7, optional Python-API slices
// on thread 8 (thread 7's sample slice would hold them one level down).
fs::path RankDb(const fs::path& folder, const std::string& host, const std::string& uid, int device,
                const std::vector<Marker>& markers, const std::vector<Marker>& pythonSlices = {})
{
    fs::create_directories(folder);
    const auto path = folder / "zorbel_pytorch_profiler_0.db";
    // These updates need the sample rows to be there already, so the builder below calls
    // SampleRows before Sql. Host name and uid together later form the lane's host, as in
    // "host-a1111".
    std::string sql = "UPDATE HOST_INFO SET hostName = " + Quoted(host) + ", hostUid = " + Quoted(uid) + ";"
                      "UPDATE NPU_INFO SET id = " + std::to_string(device) + ";"
                      "DELETE FROM RANK_DEVICE_MAP;";
    // One counter for markers and slices, raised before use, so that the first id is 1001 and no
    // text id is given twice.
    int id = 1000;
    for (const auto& marker : markers) {
        ++id;
        // The same number serves as text id, range id and message, which ties the event to the
        // name just inserted.
        const std::string number = std::to_string(id);
        sql += "INSERT INTO STRING_IDS (id, value) VALUES (" + number + ", " + Quoted(marker.name) + ");";
        sql += "INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid,"
               " domainId, connectionId, depth) VALUES (" + std::to_string(marker.start) + ", " +
               std::to_string(marker.end) + ", 2, " + number + ", 0, " + number + ", 7, 7, 0, " +
               std::to_string(5000 + id) + ", 0);";
    }
    for (const auto& slice : pythonSlices) {
        // The id is raised here and only read in the next statement, so both rows speak of the
        // same id. Swapping the two statements would point the slice at the previous name.
        sql += "INSERT INTO STRING_IDS (id, value) VALUES (" + std::to_string(++id) + ", " + Quoted(slice.name) + ");";
        // Times go in as quoted texts here, unlike those of the markers. The connection ids start
        // from 9000 plus the id, clear of the markers' 5000 plus the id for the few rows a test
        // uses.
        sql += "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES ('" +
               std::to_string(slice.start) + "', '" + std::to_string(slice.end) + "', 8, 50001, " +
               std::to_string(9000 + id) + ", " + std::to_string(id) + ", 0);";
    }
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.singleDevice = true;
    Vorn::Test::ProfilerDbBuilder().Schema(options).SampleRows().Sql(sql).Build(path);
    // The path is returned for tests that delete the database after its import.
    return path;
}

// All four task names that the store matches to "verl" in full. The windows adjoin without gaps,
// so an operator placed in one of them belongs to one task; micro-batch tests use update_actor,
// from 3000 to 4000.
const std::vector<Marker> VERL_TASKS = {{"generate_sequences", 1000, 2000},
                                        {"compute_log_prob", 2000, 3000},
                                        {"update_actor", 3000, 4000},
                                        {"compute_ref_log_prob", 4000, 5000}};

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Moves on by one character, so overlapping occurrences would count too; the log texts
    // searched here don't overlap themselves.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Keeps the order of the lanes, since the order is part of what the tests compare.
std::vector<std::string> LaneKeys(const rapidjson::Value& lanes)
{
    std::vector<std::string> keys;
    for (const auto& lane : lanes.GetArray()) {
        keys.push_back(std::string(lane["hostName"].GetString()) + "/" + lane["rankId"].GetString());
    }
    return keys;
}

// Each test gets a backend and a data folder of its own, so imports and kept views can't leak from
// one test to another.
class RLPipelineEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, which would otherwise talk
    // to a backend that isn't up.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    // Uses EXPECT throughout, since the ASSERT macros can't be used in a function that returns a
    // value. The answer is handed back even after a failure.
    rapidjson::Document Pipeline(const std::string& params = "{}")
    {
        auto answer = backend.AskModule("rl", "RL/pipeline", params);
        EXPECT_TRUE(answer.IsObject()) << params;
        if (answer.IsObject()) {
            EXPECT_TRUE(answer["result"].GetBool()) << BackendSession::Text(answer);
        }
        return answer;
    }

    // Declared before the backend and thus destroyed after it: the backend is gone before the
    // folder with its databases is removed.
    Vorn::Test::TempDir data{"pendrask-rl-pipeline"};
    BackendSession backend;
};

TEST_F(RLPipelineEndToEnd, NothingImportedGivesTheEmptyView)
{
    // The request takes no parameters, so wrong types and unknown members must give the same
    // successful answer as an empty object.
    for (const char* params : {"{}", "[]", "\"x\"", "7", "null", "true", R"({"rankId":"a"})"}) {
        const auto answer = Pipeline(params);
        // Without tasks minTime stays at -1 and maxTime at 0; a client can tell the empty view by
        // the former.
        EXPECT_EQ(BackendSession::Text(answer["body"]),
                  R"({"minTime":-1,"maxTime":0,"taskData":[],"microBatchData":[],"stageTypeList":[],)"
                  R"("backendType":"unknown","framework":""})")
            << params;
    }
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(RLPipelineEndToEnd, TaskLanesOfEveryRankSortedByHostAndRank)
{
    const auto job = data.Path() / "job";
    RankDb(job / "a2", "host-a", "1111", 2, VERL_TASKS);
    // The second task ends before it starts and must come out with duration 0, not a negative or
    // wrapped one. It is also inserted after the later task, to show that nodes are sorted by
    // start.
    RankDb(job / "a10", "host-a", "1111", 10,
           {{"update_actor", BIG, BIG + 7}, {"compute_ref_log_prob", 900, 800}});
    RankDb(job / "b0", "host-b", "2222", 0, VERL_TASKS);
    const auto imported = backend.Import("job", job);
    ASSERT_FALSE(imported.empty());
    size_t rlRanks = 0;
    for (const auto& message : imported) {
        // A rank's import message carries the RL flag, so three flagged messages mean that all
        // three databases were recognized as RL ranks.
        if (message.name == "parse/success" && message.json["body"]["isRl"].GetBool()) {
            ++rlRanks;
        }
    }
    EXPECT_EQ(rlRanks, 3u);

    auto answer = Pipeline();
    const auto& body = answer["body"];
    EXPECT_EQ(Vorn::Test::MemberNames(body),
              (std::vector<std::string>{"minTime", "maxTime", "taskData", "microBatchData", "stageTypeList",
                                        "backendType", "framework"}));
    // Hosts and ranks come greatest first, with ranks compared as numbers: 10 before 2.
    EXPECT_EQ(LaneKeys(body["taskData"]),
              (std::vector<std::string>{"host-b2222/0", "host-a1111/10", "host-a1111/2"}));
    // Both limits come from the rank with two tasks: 900 is below the others' 1000, and BIG + 7 is
    // above their 5000.
    EXPECT_EQ(body["minTime"].GetInt64(), 900);
    EXPECT_EQ(body["maxTime"].GetUint64(), BIG + 7);
    EXPECT_STREQ(body["backendType"].GetString(), "Megatron");
    EXPECT_STREQ(body["framework"].GetString(), "verl");
    std::vector<std::string> stages;
    for (const auto& stage : body["stageTypeList"].GetArray()) {
        stages.emplace_back(stage.GetString());
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"Actor", "ActorRollout", "Reference", "Reward"}));

    // Index 1 is "host-a1111/10" in the order checked above, the lane with the reversed and the
    // large task.
    const auto& partial = body["taskData"][1];
    ASSERT_EQ(partial["lists"].Size(), 2u);
    const auto& bigTask = partial["lists"][1];
    EXPECT_EQ(Vorn::Test::MemberNames(bigTask),
              (std::vector<std::string>{"fileId", "nodeType", "startTime", "duration", "name", "stageType"}));
    EXPECT_EQ(bigTask["startTime"].GetInt64(), static_cast<int64_t>(BIG));
    EXPECT_EQ(bigTask["duration"].GetInt64(), 7);
    EXPECT_STREQ(bigTask["stageType"].GetString(), "Actor");
    EXPECT_STREQ(partial["lists"][0]["name"].GetString(), "compute_ref_log_prob");
    EXPECT_EQ(partial["lists"][0]["duration"].GetInt64(), 0);
    EXPECT_STREQ(partial["lists"][0]["nodeType"].GetString(), "Task");
    // Searching backwards from position 0 makes this a test for the prefix: host and uid, then an
    // underscore.
    EXPECT_EQ(std::string(partial["lists"][0]["fileId"].GetString()).rfind("host-a1111_", 0), 0u);
    EXPECT_TRUE(backend.Server().WaitForLog("No total matching config could be found"));

    // One rank removed: the next call no longer shows it.
    const std::string removed = body["taskData"][0]["lists"][0]["fileId"].GetString();
    ASSERT_TRUE(backend.Ask("remote/delete", R"({"rankId":[")" + removed + R"("]})").IsObject());
    // Assigning the new answer replaces the document that "body" refers to, so from here on only
    // "answer" may be used. The id was copied into a string for the same reason.
    answer = Pipeline();
    EXPECT_EQ(LaneKeys(answer["body"]["taskData"]), (std::vector<std::string>{"host-a1111/10", "host-a1111/2"}));
}

// A repeat is answered from the kept view, the same text as the first, queried answer; a new
// import or a removed rank is never answered from a view kept before it.
TEST_F(RLPipelineEndToEnd, RepeatsAreKeptAndNeverStale)
{
    const auto job = data.Path() / "job";
    RankDb(job / "a2", "host-a", "1111", 2, VERL_TASKS);
    // The second name has a quote and a non-ASCII letter and is close to a task name without being
    // one.
    RankDb(job / "b0", "host-b", "2222", 0, {{"update_actor", 10, 20}, {"update'actor \u00e9", 30, 40}});
    ASSERT_FALSE(backend.Import("job", job).empty());
    // The backend logs this line when it really queries a rank, so the number of lines tells a
    // query from an answer out of the kept view.
    const auto queries = [this]() { return Count(backend.Server().ReadLog(), "Start query the rankId:"); };
    const std::string first = BackendSession::Text(Pipeline()["body"]);
    // Two ranks were imported, so the first answer costs two queries; it is taken as the mark for
    // the repeats.
    const size_t queried = queries();
    EXPECT_EQ(queried, 2u);
    for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_EQ(BackendSession::Text(Pipeline()["body"]), first);
    }
    // Equal texts alone would not prove that the view was kept, since a new query gives the same
    // text; the unchanged count does.
    EXPECT_EQ(queries(), queried);

    const auto more = data.Path() / "more";
    RankDb(more / "c5", "host-c", "3333", 5, VERL_TASKS);
    ASSERT_FALSE(backend.Import("more", more).empty());
    auto answer = Pipeline();
    const auto keys = LaneKeys(answer["body"]["taskData"]);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "host-c3333/5"), keys.end()) << BackendSession::Text(answer);
    // The import must have dropped the kept view. How many ranks are read again is left open.
    EXPECT_GT(queries(), queried);

    const std::string removed = answer["body"]["taskData"][0]["lists"][0]["fileId"].GetString();
    ASSERT_TRUE(backend.Ask("remote/delete", R"({"rankId":[")" + removed + R"("]})").IsObject());
    answer = Pipeline();
    // Looks at the first node of the remaining lanes only, which is enough because a lane's nodes
    // here share one file id.
    for (const auto& lane : answer["body"]["taskData"].GetArray()) {
        EXPECT_NE(std::string(lane["lists"][0]["fileId"].GetString()), removed);
    }

    // A reset, then the job's files changed in place and imported again: the view is read anew.
    ASSERT_TRUE(backend.Ask("remote/reset", "{}").IsObject());
    // The old files go first, so that the builder starts from none at the same path.
    fs::remove(job / "a2" / "zorbel_pytorch_profiler_0.db");
    fs::remove(job / "b0" / "zorbel_pytorch_profiler_0.db");
    // Same paths, hosts and devices as before, but other times: an old view would show itself by a
    // minTime of 10.
    RankDb(job / "a2", "host-a", "1111", 2, {{"update_actor", 7000, 7500}});
    RankDb(job / "b0", "host-b", "2222", 0, {{"compute_log_prob", 8000, 9000}});
    ASSERT_FALSE(backend.Import("job", job).empty());
    answer = Pipeline();
    // 7000 comes from the first rank and 9000 from the second, so both files must have been read
    // anew.
    EXPECT_EQ(answer["body"]["minTime"].GetInt64(), 7000) << BackendSession::Text(answer);
    EXPECT_EQ(answer["body"]["maxTime"].GetInt64(), 9000);
    EXPECT_EQ(LaneKeys(answer["body"]["taskData"]), (std::vector<std::string>{"host-b2222/0", "host-a1111/2"}));
    EXPECT_EQ(BackendSession::Text(Pipeline()["body"]), BackendSession::Text(answer["body"])) << "kept again";

    // One file changed in place and the job imported again without a reset: the repeat is the
    // new file's view, not the body kept of the old one.
    fs::remove(job / "a2" / "zorbel_pytorch_profiler_0.db");
    // Only this start changes, from 7000 to 6000, and this time without a reset, so the import
    // alone has to make the old view invalid.
    RankDb(job / "a2", "host-a", "1111", 2, {{"update_actor", 6000, 6400}});
    ASSERT_FALSE(backend.Import("job", job).empty());
    answer = Pipeline();
    EXPECT_EQ(answer["body"]["minTime"].GetInt64(), 6000) << BackendSession::Text(answer);
    EXPECT_EQ(BackendSession::Text(Pipeline()["body"]), BackendSession::Text(answer["body"])) << "kept again";
}

// Slices named after tasks on a "CPU"-labelled process of an imported trace.
std::string TaskTrace(int offset)
{
    // The two slices start at the offset and 10 later, each 5 long: for 100 they are 100 to 105
    // and 110 to 115. The labels make process 1 one that the RL check accepts.
    const std::string start = std::to_string(offset);
    return R"({"traceEvents":[)"
           R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"worker"}},)"
           R"({"ph":"M","name":"process_labels","pid":1,"tid":0,"args":{"labels":"CPU"}},)"
           R"({"ph":"X","name":"update_actor","pid":1,"tid":2,"ts":)" + start + R"(,"dur":5},)"
           R"({"ph":"X","name":"generate_sequences","pid":1,"tid":2,"ts":)" + std::to_string(offset + 10) +
           R"(,"dur":5}]})";
}

TEST_F(RLPipelineEndToEnd, ImportedTraceRanksAndTheirRemoval)
{
    const auto job = data.Path() / "traces";
    Vorn::Test::MakeTrainingRun(job / "run0", 0, TaskTrace(100));
    Vorn::Test::MakeTrainingRun(job / "run1", 1, TaskTrace(200));
    const auto imported = backend.Import("traces", job);
    ASSERT_FALSE(imported.empty());
    auto answer = Pipeline();
    const auto& lanes = answer["body"]["taskData"];
    // One lane for each run, with both task slices; the first in time is update_actor.
    ASSERT_EQ(lanes.Size(), 2u) << BackendSession::Text(answer["body"]);
    EXPECT_EQ(lanes[0]["lists"].Size(), 2u);
    EXPECT_STREQ(lanes[0]["lists"][0]["name"].GetString(), "update_actor");
    const std::string removed = lanes[0]["lists"][0]["fileId"].GetString();
    // Both ids are copied before the next answer replaces the document that "lanes" refers to.
    const std::string kept = lanes[1]["lists"][0]["fileId"].GetString();

    const auto deleted = backend.Ask("remote/delete", R"({"rankId":[")" + removed + R"("]})");
    ASSERT_TRUE(deleted.IsObject());
    answer = Pipeline();
    const auto& left = answer["body"]["taskData"];
    ASSERT_EQ(left.Size(), 1u) << BackendSession::Text(answer["body"]);
    // The right lane must be left, not just the right number of lanes.
    EXPECT_EQ(std::string(left[0]["lists"][0]["fileId"].GetString()), kept);
}

// Whether each run's rank was reported as an RL rank, by run folder name.
std::map<std::string, bool> RlRanksByRun(const std::vector<Vorn::Test::NamedMessage>& imported)
{
    std::map<std::string, bool> rl;
    for (const auto& message : imported) {
        if (message.name != "parse/success") {
            continue;
        }
        const std::string dbPath = message.json["body"]["dbPath"].GetString();
        for (const char* run : {"run0", "run1", "run2", "run3"}) {
            // The slashes on both sides make the run a whole folder name, so that "run1" would not
            // match a folder "run10".
            if (dbPath.find(std::string("/") + run + "/") != std::string::npos) {
                rl[run] = message.json["body"]["isRl"].GetBool();
            }
        }
    }
    return rl;
}

TEST_F(RLPipelineEndToEnd, ATraceRankIsRlOnlyWithTaskSlicesOnItsOwnCpuProcesses)
{
    const auto job = data.Path() / "traces";
    // The positive case beside the ones that must fail, so a check that rejects all traces would
    // be noticed.
    Vorn::Test::MakeTrainingRun(job / "run0", 0, TaskTrace(100));
    // Task names only on processes the check leaves out: a "CPU" one named "Python", an "NPU"
    // one, and one without a label; a plain slice on the "CPU" worker.
    Vorn::Test::MakeTrainingRun(
        job / "run1", 1,
        R"({"traceEvents":[)"
        R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"worker"}},)"
        R"({"ph":"M","name":"process_labels","pid":1,"tid":0,"args":{"labels":"CPU"}},)"
        R"({"ph":"M","name":"process_name","pid":2,"tid":0,"args":{"name":"Python"}},)"
        R"({"ph":"M","name":"process_labels","pid":2,"tid":0,"args":{"labels":"CPU"}},)"
        R"({"ph":"M","name":"process_labels","pid":3,"tid":0,"args":{"labels":"NPU"}},)"
        R"({"ph":"X","name":"forward","pid":1,"tid":2,"ts":100,"dur":5},)"
        R"({"ph":"X","name":"update_actor","pid":2,"tid":3,"ts":110,"dur":5},)"
        R"({"ph":"X","name":"update_actor","pid":3,"tid":4,"ts":120,"dur":5},)"
        R"({"ph":"X","name":"generate_sequences","pid":4,"tid":5,"ts":130,"dur":5}]})");
    // No slice at all on the "CPU" process.
    Vorn::Test::MakeTrainingRun(job / "run2", 2,
                                R"({"traceEvents":[)"
                                R"({"ph":"M","name":"process_labels","pid":1,"tid":0,"args":{"labels":"CPU"}},)"
                                R"({"ph":"X","name":"Update_actor","pid":1,"tid":2,"ts":100,"dur":5}]})");
    // The label comes after the task slice, which starts after a later one.
    Vorn::Test::MakeTrainingRun(job / "run3", 3,
                                R"({"traceEvents":[)"
                                R"({"ph":"X","name":"a","pid":7,"tid":1,"ts":500,"dur":0},)"
                                R"({"ph":"X","name":"compute_log_prob","pid":7,"tid":1,"ts":100,"dur":9},)"
                                R"({"ph":"M","name":"process_labels","pid":7,"tid":0,"args":{"labels":"CPU"}}]})");
    // In "run2" the slice is called "Update_actor": task names are compared with their case, so it
    // doesn't count. "run3" shows that neither the place of the label in the file nor the order of
    // the slices matters. Comparing whole maps also fails if a run sent no message.
    const std::map<std::string, bool> expected{{"run0", true}, {"run1", false}, {"run2", false}, {"run3", true}};
    EXPECT_EQ(RlRanksByRun(backend.Import("traces", job)), expected);

    // A second backend opens the ranks again and answers the same.
    BackendSession again;
    ASSERT_TRUE(again.IsReady());
    EXPECT_EQ(RlRanksByRun(again.Import("traces", job)), expected);
}

TEST_F(RLPipelineEndToEnd, MicroBatchesOfMegatronAndFsdpRanks)
{
    const auto job = data.Path() / "job";
    std::vector<Marker> megatron = VERL_TASKS;
    megatron[2] = {"update_actor", 3000, 4000};
    // The block from 3000 to 3300 holds three layers, which sets the group size to 3. The layers
    // from 3400 to 3600 then form one backward pass of 200, and the one at 3700 remains a pass of
    // its own. The layer at 1100 lies in generate_sequences, outside update_actor, and must not
    // appear.
    for (const Marker& marker : std::vector<Marker>{{"TransformerBlock", 3000, 3300},
                                                    {"TransformerLayer", 3010, 3100},
                                                    {"TransformerLayer", 3100, 3200},
                                                    {"TransformerLayer", 3200, 3290},
                                                    {"TransformerLayer", 3400, 3450},
                                                    {"TransformerLayer", 3450, 3500},
                                                    {"TransformerLayer", 3500, 3600},
                                                    {"TransformerLayer", 3700, 3800},
                                                    {"TransformerLayer", 1100, 1200}}) {
        megatron.push_back(marker);
    }
    RankDb(job / "m", "host-m", "1", 0, megatron);
    // A second rank with FSDP slices is still classified as Megatron: the first alias decides.
    RankDb(job / "n", "host-n", "2", 1, VERL_TASKS, {{"FullyShardedDataParallel.forward", 3000, 3100}});
    ASSERT_FALSE(backend.Import("job", job).empty());
    auto answer = Pipeline();
    auto& body = answer["body"];
    EXPECT_STREQ(body["backendType"].GetString(), "Megatron");
    // Only the first rank yields a lane; the second one's Python slice is not looked at under
    // Megatron, and a lane without nodes is left out.
    ASSERT_EQ(body["microBatchData"].Size(), 1u) << BackendSession::Text(body);
    const auto& lists = body["microBatchData"][0]["lists"];
    struct Expected {
        const char* type;
        int64_t start;
        int64_t duration;
    };
    // Worked out from the markers above: 3300 - 3000, 3600 - 3400 and 3800 - 3700.
    const std::vector<Expected> expected = {{"FP", 3000, 300}, {"BP", 3400, 200}, {"BP", 3700, 100}};
    ASSERT_EQ(lists.Size(), expected.size()) << BackendSession::Text(lists);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(lists[i]["nodeType"].GetString(), expected[i].type) << i;
        EXPECT_EQ(lists[i]["startTime"].GetInt64(), expected[i].start) << i;
        EXPECT_EQ(lists[i]["duration"].GetInt64(), expected[i].duration) << i;
        // Micro-batch nodes carry no file id, unlike the task nodes.
        EXPECT_STREQ(lists[i]["fileId"].GetString(), "") << i;
        EXPECT_STREQ(lists[i]["stageType"].GetString(), "Actor") << i;
    }
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(RLPipelineEndToEnd, FsdpRanksFoldPythonSlices)
{
    const auto job = data.Path() / "job";
    // The two engine slices cover 3100 to 3300, and the enqueue, starting after them, extends the
    // pass to its own end at 3450. The last forward slice, at 1100, falls into generate_sequences
    // and has to stay out.
    RankDb(job / "f", "host-f", "1", 0, VERL_TASKS,
           {{"FullyShardedDataParallel.forward", 3000, 3100},
            {"autograd::engine::evaluate_function", 3100, 3200},
            {"autograd::engine::evaluate_function", 3200, 3300},
            {"Enqueue@record_event", 3400, 3450},
            {"FullyShardedDataParallel.forward", 3500, 3600},
            {"FullyShardedDataParallel.forward", 1100, 1200}});
    ASSERT_FALSE(backend.Import("job", job).empty());
    auto answer = Pipeline();
    auto& body = answer["body"];
    // With no Transformer markers in the only rank, the Python slices decide the backend type.
    EXPECT_STREQ(body["backendType"].GetString(), "fsdp");
    ASSERT_EQ(body["microBatchData"].Size(), 1u) << BackendSession::Text(body);
    const auto& lists = body["microBatchData"][0]["lists"];
    struct Expected {
        const char* type;
        const char* name;
        int64_t start;
        int64_t duration;
    };
    // The backward pass has the short name "autograd::engine", not the full name of the slices it
    // was folded from, and lasts 3450 - 3100 = 350.
    const std::vector<Expected> expected = {{"FP", "FullyShardedDataParallel.forward", 3000, 100},
                                            {"BP", "autograd::engine", 3100, 350},
                                            {"FP", "FullyShardedDataParallel.forward", 3500, 100}};
    ASSERT_EQ(lists.Size(), expected.size()) << BackendSession::Text(lists);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(lists[i]["nodeType"].GetString(), expected[i].type) << i;
        EXPECT_STREQ(lists[i]["name"].GetString(), expected[i].name) << i;
        EXPECT_EQ(lists[i]["startTime"].GetInt64(), expected[i].start) << i;
        EXPECT_EQ(lists[i]["duration"].GetInt64(), expected[i].duration) << i;
    }
}

TEST_F(RLPipelineEndToEnd, HostileNamesAndRemovedDatabasesStillAnswer)
{
    const auto job = data.Path() / "job";
    // Names that differ from a task name by a quote, by "%" or "_", which are wildcards in an SQL
    // LIKE, or by "--", which starts an SQL comment. The last marker is a real task name with
    // times past the signed 64-bit range.
    RankDb(job / "h", "host-h", "1", 0,
           {{"update_actor", 10, 20}, {"update'actor", 30, 40}, {"update%", 50, 60}, {"update\"actor", 52, 58},
            {"update_acto_", 70, 80},
            {"update_actor--", 90, 95}, {"update_actor", 18446744073709551000ULL, 18446744073709551610ULL}},
           {{"FullyShardedDataParallel%", 10, 20}});
    const auto removedDb = RankDb(job / "r", "host-r", "2", 1, VERL_TASKS);
    ASSERT_FALSE(backend.Import("job", job).empty());
    // The database disappears between import and query. Whether its lane still shows is left open:
    // the test asks only for an answer with at least one lane.
    fs::remove(removedDb);
    auto answer = Pipeline();
    const auto& lanes = answer["body"]["taskData"];
    ASSERT_GE(lanes.Size(), 1u);
    std::vector<std::string> names;
    for (const auto& lane : lanes.GetArray()) {
        // The host is the name "host-h" followed by its uid "1".
        if (std::string(lane["hostName"].GetString()) == "host-h1") {
            for (const auto& node : lane["lists"].GetArray()) {
                names.emplace_back(node["name"].GetString());
            }
        }
    }
    // The two exact names remain, the one with the huge times included; none of the lookalikes is
    // taken for a task.
    EXPECT_EQ(names, (std::vector<std::string>{"update_actor", "update_actor"}));
    EXPECT_TRUE(backend.HeartCheck());
}

// The backend in a working folder of its own, which holds "configs/RLKvixConfig.json".
std::string PipelineInFolder(const fs::path& folder, const std::string& config, const fs::path& job,
                             std::string* log = nullptr)
{
    fs::create_directories(folder / "configs");
    // Written before the server is started in this folder, so the configuration is in place
    // whenever the backend reads it.
    std::ofstream(folder / "configs" / "RLKvixConfig.json") << config;
    Vorn::Test::ServerProcess server(folder, {});
    EXPECT_TRUE(server.IsListening());
    Vorn::Test::WsTestClient client;
    // 101 is the HTTP status for switching protocols: the WebSocket handshake succeeded.
    EXPECT_EQ(client.Connect(server.Port()), 101);
    EXPECT_TRUE(client.SendText(Vorn::Test::RequestJson(1, "timeline", "import/action",
                                                        R"({"projectName":"job","path":[")" + job.string() +
                                                            R"("],"projectAction":1})")));
    // The pipeline is asked only after the import has reported its end; asked earlier, it could
    // answer from ranks not yet parsed.
    EXPECT_FALSE(Vorn::Test::ReceiveMessagesUntil(client, "allPagesSuccess", 1, std::chrono::seconds(60)).empty());
    EXPECT_TRUE(client.SendText(Vorn::Test::RequestJson(2, "rl", "RL/pipeline")));
    const auto answer = Vorn::Test::ReceiveResponse(client, "RL/pipeline");
    if (log != nullptr) {
        *log = server.ReadLog();
    }
    if (!answer.has_value()) {
        // What the backend printed besides its log: a sanitizer's report, if it stopped.
        std::ifstream output(folder / "output.txt");
        // A wait of 0 ms only asks whether the process has ended; an empty result means it is
        // still running.
        const std::optional<int> exit = server.WaitForExit(std::chrono::milliseconds(0));
        ADD_FAILURE() << "no RL/pipeline answer; backend " << (exit ? "ended with " + std::to_string(*exit) : "running")
                      << "\nlog:\n"
                      << server.ReadLog() << "\noutput:\n" << output.rdbuf();
    }
    // "none" stands for no answer at all, to keep it apart from an empty framework, which is a
    // valid answer when no configuration matches.
    return answer.has_value() ? std::string((*answer)["body"]["framework"].GetString()) : "none";
}


TEST(RLConfigFileEndToEnd, FrameworkComesFromTheFileOrTheBuiltInConfigurations)
{
    Vorn::Test::TempDir data("pendrask-rl-config");
    const auto job = data.Path() / "job";
    // Neither name is among the built-in tasks, so a framework can only come from the folder's own
    // file.
    RankDb(job / "a", "host-a", "1", 0, {{"my_rollout", 10, 20}, {"my_update", 30, 40}});
    const std::string mine =
        R"({"config":[{"framework":"myrl","algorithm":"PPO","tasks":[)"
        R"({"roleName":"Rollout","taskName":"my_rollout","microBatches":[]},)"
        R"({"roleName":"Actor","taskName":"my_update","microBatches":[{"name":"Block","type":"BP"}]}]}]})";
    EXPECT_EQ(PipelineInFolder(data.Path() / "run1", mine, job), "myrl");

    // The type "fp" in small letters is refused, and with it the whole configuration, though the
    // rest of it is valid. The framework is then empty, as the built-in configurations don't know
    // "my_update".
    const std::string lower =
        R"({"config":[{"framework":"myrl","algorithm":"PPO","tasks":[)"
        R"({"roleName":"Actor","taskName":"my_update","microBatches":[{"name":"Block","type":"fp"}]}]}]})";
    std::string log;
    EXPECT_EQ(PipelineInFolder(data.Path() / "run2", lower, job, &log), "");
    // Once for the whole run of the server: import and query together must not repeat the line.
    EXPECT_EQ(Count(log, "filed type should be \"FP\" or \"BP\""), 1u);

    // Nested too deep for the parser, this file must end in a logged error and not in a crash. The
    // log string is overwritten by each call, so the count below covers this run alone.
    EXPECT_EQ(PipelineInFolder(data.Path() / "run3", Vorn::Test::Nested(300), job, &log), "");
    EXPECT_EQ(Count(log, "Rl config file parse error"), 1u);
}

}  // namespace
