// The device-scoped views over the WebSocket after an "import/action" of a generated profiler
// database (scripts/gen_profiler_db.py at a small size), with and without memory records: a
// profile recorded without memory data names its device in its task table, and every view
// answers the rows of that device.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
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

// Rows the generator does not write: two core-frequency samples (1800 MHz, then 1500 MHz),
// and three copy tasks of device 0 on stream 20, two host-to-device and one device-to-host.
std::string ExtraRows(const std::string& firstTaskNs)
{
    // Yields SQL text such as "5000 + 100" and leaves the sum to SQLite, so the nanosecond value
    // is never converted here.
    const auto at = [&firstTaskNs](int offset) { return firstTaskNs + " + " + std::to_string(offset); };
    // The ids 900001 to 900003 tie each copy task to its MEMCPY_INFO row, whose last value picks
    // the operation: two of 64 bytes HtoD and one of 32 bytes DtoH, 160 in all. 900001 is also the
    // string id of the task type. The offsets are positive, so the earliest task start stays the
    // generator's.
    return "INSERT INTO AICORE_FREQ VALUES (" + at(100) + ", 0, 1800, 0), (" + at(200) + ", 0, 1500, 0);"
           "INSERT INTO STRING_IDS VALUES (900001, 'MEMCPY_ASYNC');"
           "INSERT INTO ENUM_MEMCPY_OPERATION VALUES (1, 'HtoD'), (2, 'DtoH');"
           "INSERT INTO TASK VALUES (" + at(1000) + ", " + at(1100) + ", 0, 0, 900001, 4242, 900001, 0, 20, 1, 0),"
           "(" + at(2000) + ", " + at(2300) + ", 0, 0, 900002, 4242, 900001, 0, 20, 2, 0),"
           "(" + at(3000) + ", " + at(3050) + ", 0, 0, 900003, 4242, 900001, 0, 20, 3, 0);"
           "INSERT INTO MEMCPY_INFO VALUES (900001, 64, 1), (900002, 64, 1), (900003, 32, 2);";
}

// "{start}" is no SQL: SetUp replaces it with the first task's start before the row is written.
constexpr const char* MEMORY_ROW = "INSERT INTO MEMORY_RECORD VALUES (1, {start}, 1024, 2048, 1024, 0, 0);";

// The parameter says whether the database holds a memory record, so each TEST_P runs once with and
// once without it.
class ProfilerDeviceViewsEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    // A generated database of one device in <temp>/job/node, with the extra rows and, when the
    // test's parameter says so, a memory record.
    void SetUp() override
    {
        const fs::path folder = data.Path() / "job" / "node";
        fs::create_directories(folder);
        db = folder / "dravik_1.db";
        // Needs python3 on the path. The fixed seed and the small task count keep runs alike and
        // quick.
        const auto generated = Vorn::Test::RunCommand(
            "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", "300", "--seed",
                        "11", "--out", db.string()});
        ASSERT_EQ(generated.exitCode, 0);
        // Read before the extra rows are written, since they are placed relative to it. at(0)
        // throws on an empty result, which GoogleTest reports as a failure.
        const std::string firstTaskNs = ReadSqlColumn(db, "SELECT min(startNs) FROM TASK").at(0);
        std::string extra = ExtraRows(firstTaskNs);
        if (GetParam()) {
            std::string memory = MEMORY_ROW;
            // 7 is the length of "{start}".
            memory.replace(memory.find("{start}"), 7, firstTaskNs);
            extra += memory;
        }
        // Adds to the generated file, and must come before the import, which reads the database.
        Vorn::Test::WriteSqlDatabase(db.string(), extra);
        ASSERT_TRUE(backend.IsReady());
        const auto messages = backend.Import("job", data.Path() / "job");
        const auto cards = BackendSession::Cards(messages);
        // One device gives one card, and its id goes into every request that Ask sends.
        ASSERT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
        rank = cards.front();
    }

    // `more` is spliced in before the closing brace, so it is either empty or starts with a comma:
    // ,"current":1 gives {"rankId":"...","current":1}.
    rapidjson::Document Ask(const std::string& command, const std::string& more)
    {
        auto answer = backend.Ask(command, R"({"rankId":")" + rank + R"(")" + more + "}", db.string());
        // IsObject() comes first because indexing a value that is no object asserts in RapidJSON.
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << command << BackendSession::Text(answer);
        return answer;
    }

    // Declared before the backend, so that the backend is gone when the directory is removed.
    Vorn::Test::TempDir data{"pendrask-device-views"};
    fs::path db;
    BackendSession backend;
    std::string rank;
};

// Expected values are mostly queried from the same database file, so the test needn't know what
// the generator wrote. The copy tasks have no COMPUTE_TASK_INFO row, so the query names them by
// their task type, "MEMCPY_ASYNC".
TEST_P(ProfilerDeviceViewsEndToEnd, DeviceScopedViewsAnswerTheRowsOfTheDevice)
{
    // Every task of the device named as the profiler names it: its kernel, else its task type.
    const auto truth = ReadSqlRows(db, "SELECT coalesce(k.value, t.value), count(*) FROM TASK AS task "
                                       "LEFT JOIN COMPUTE_TASK_INFO AS c ON c.globalTaskId = task.globalTaskId "
                                       "LEFT JOIN STRING_IDS AS k ON k.id = c.name "
                                       "LEFT JOIN STRING_IDS AS t ON t.id = task.taskType "
                                       "WHERE task.deviceId = 0 GROUP BY 1 ORDER BY 1");
    // The page is large enough for all names of this small database, and the order by name matches
    // the ORDER BY of the query; the comparison below depends on both.
    const auto layer = Ask("unit/systemView", R"(,"layer":"Zorbel Hardware","current":1,"pageSize":1000,)"
                                              R"("orderBy":"name","order":"ascend")");
    std::vector<std::string> rows;
    for (const auto& row : layer["body"]["systemViewDetails"].GetArray()) {
        // Built as "name|count", the form in which ReadSqlRows gives a row of two columns.
        rows.push_back(std::string(row["name"].GetString()) + "|" + std::to_string(row["numberCalls"].GetInt64()));
    }
    EXPECT_EQ(rows, truth);
    const auto tasks = ReadSqlColumn(db, "SELECT count(*) FROM TASK WHERE deviceId = 0").at(0);
    const auto slices = Ask("unit/systemViewTrace", R"(,"layer":"Zorbel Hardware","current":1,"pageSize":10)");
    // "count" covers all tasks of the device, while the page holds only the 10 rows asked for.
    EXPECT_EQ(std::to_string(slices["body"]["count"].GetInt64()), tasks);
    EXPECT_EQ(slices["body"]["systemViewDetails"].Size(), 10u);

    // The device's operators by name; the events view of its hardware lanes, every task.
    const auto operators = Ask("unit/systemView", R"(,"layer":"COMMUNICATION","current":1,"pageSize":10)");
    ASSERT_EQ(operators["body"]["systemViewDetails"].Size(), 1u) << BackendSession::Text(operators);
    EXPECT_STREQ(operators["body"]["systemViewDetails"][0]["name"].GetString(), "allReduce");
    EXPECT_EQ(std::to_string(operators["body"]["systemViewDetails"][0]["numberCalls"].GetInt64()),
              ReadSqlColumn(db, "SELECT count(*) FROM COMMUNICATION_OP").at(0));
    const auto events = Ask("unit/eventView", R"(,"pid":"Zorbel Hardware","metaType":"Zorbel Hardware",)"
                                              R"("currentPage":1,"pageSize":3,"orderBy":"start","order":"ascend")");
    EXPECT_EQ(std::to_string(events["body"]["count"].GetInt64()), tasks);
    ASSERT_EQ(events["body"]["eventDetails"].Size(), 3u);
    EXPECT_STREQ(events["body"]["eventDetails"][0]["rankId"].GetString(), "0");

    // The inner join leaves out tasks without a kernel, among them the three copies, so this is
    // fewer than `tasks`.
    const auto computing = ReadSqlColumn(db, "SELECT count(*) FROM COMPUTE_TASK_INFO AS c JOIN TASK AS t ON "
                                             "t.globalTaskId = c.globalTaskId WHERE t.deviceId = 0").at(0);
    const auto details = Ask("unit/kernelDetails", R"(,"current":1,"pageSize":10,"computingOnly":true,)"
                                                   R"("orderBy":"startTime","order":"ascend")");
    EXPECT_EQ(std::to_string(details["body"]["count"].GetInt64()), computing);
    ASSERT_EQ(details["body"]["kernelDetails"].Size(), 10u);
    // Start times are given relative to the session: a session starting at 1000 ns and a first
    // kernel at 1500 ns give 500. In ascending order, row 0 is the earliest kernel.
    EXPECT_EQ(std::to_string(details["body"]["kernelDetails"][0]["startTime"].GetUint64()),
              ReadSqlColumn(db, "SELECT min(t.startNs) - (SELECT min(startTimeNs) FROM SESSION_TIME_INFO) FROM "
                                "TASK AS t JOIN COMPUTE_TASK_INFO AS c ON c.globalTaskId = t.globalTaskId").at(0));

    // 1800 MHz down to 1500 MHz: a drop of 16 %.
    const auto frequency = Ask("expertAnalysis/AICoreFreq", "");
    // (1800 - 1500) / 1800 is 16.67 %, and the answer is the whole part, not the rounded 17.
    EXPECT_EQ(frequency["body"]["percent"].GetUint64(), 16u);
    EXPECT_TRUE(frequency["body"]["hasProblem"].GetBool());

    const auto overall = Ask("kernel/total/list", R"(,"current":1,"pageSize":1000)");
    // The view groups the kernels, so only the sum over all groups can be compared with the number
    // of computing tasks; the large page keeps every group in the answer.
    int64_t counted = 0;
    for (const auto& row : overall["body"]["data"].GetArray()) {
        counted += row["number"].GetInt64();
    }
    EXPECT_EQ(std::to_string(counted), computing) << BackendSession::Text(overall);

    const auto copies = Ask("memcpy/total/list", R"(,"current":1,"pageSize":100)");
    // Per stream, then per operation: (stream or operation, copies, bytes).
    std::vector<std::tuple<std::string, int64_t, int64_t>> streams;
    // Each stream is followed by its operations, so one comparison checks the sums, the nesting
    // and the order: 3 copies of 160 bytes, split into 1 of 32 and 2 of 128.
    for (const auto& stream : copies["body"]["data"].GetArray()) {
        streams.emplace_back(stream["name"].GetString(), stream["number"].GetInt64(), stream["totalSize"].GetInt64());
        for (const auto& operation : stream["children"].GetArray()) {
            streams.emplace_back(operation["name"].GetString(), operation["number"].GetInt64(),
                                 operation["totalSize"].GetInt64());
        }
    }
    EXPECT_EQ(streams, (std::vector<std::tuple<std::string, int64_t, int64_t>>{
                           {"Stream 20", 3, 160}, {"DtoH", 1, 32}, {"HtoD", 2, 128}}))
        << BackendSession::Text(copies);

    // A profile without memory data is normal, no error.
    for (const std::string& line : backend.ErrorLines()) {
        EXPECT_EQ(line.find("There is no Memory Data"), std::string::npos) << line;
    }
}

// The lanes of a database without a rank map are its listed devices: each card shows its own
// device's tasks, not those of the first device.
TEST(ProfilerTwoDevicesEndToEnd, EachCardAnswersTheTasksOfItsOwnDevice)
{
    // Declared before the backend for the same reason as in the fixture: locals are destroyed in
    // reverse order.
    Vorn::Test::TempDir data{"pendrask-two-devices"};
    const fs::path folder = data.Path() / "job" / "node";
    fs::create_directories(folder);
    const fs::path db = folder / "dravik_1.db";
    const auto generated = Vorn::Test::RunCommand(
        "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", "300", "--devices",
                    "2", "--seed", "3", "--out", db.string()});
    ASSERT_EQ(generated.exitCode, 0);
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto cards = BackendSession::Cards(backend.Import("job", data.Path() / "job"));
    ASSERT_EQ(cards.size(), 2u) << backend.Server().ReadLog();
    for (size_t device = 0; device < cards.size(); ++device) {
        // Ties the index to the device: card 0 must end in "0" and card 1 in "1", or the query
        // below would count another device's tasks. Adding to '0' works for single digits, enough
        // for two devices.
        ASSERT_EQ(cards[device].back(), static_cast<char>('0' + device)) << cards[device];
        const auto slices = backend.Ask("unit/systemViewTrace", R"({"rankId":")" + cards[device] +
                                                                     R"(","layer":"Zorbel Hardware","current":1,"pageSize":10})");
        ASSERT_TRUE(slices.IsObject() && slices["result"].GetBool()) << BackendSession::Text(slices);
        // Compared with the count of this device alone; a card answering for the first device
        // would fail wherever the two counts differ.
        EXPECT_EQ(std::to_string(slices["body"]["count"].GetInt64()),
                  ReadSqlColumn(db, "SELECT count(*) FROM TASK WHERE deviceId = " + std::to_string(device)).at(0))
            << cards[device];
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryRecords, ProfilerDeviceViewsEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Becomes the end of the test's name, where GoogleTest allows no
                             // spaces and needs each name to be unique.
                             return info.param ? "WithMemoryRecords" : "WithoutMemoryRecords";
                         });

}  // namespace
