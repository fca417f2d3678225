// The memory CSV import as the front end meets it: "import/action" of text projects with a
// small trace and generated memory CSV files, then "parse/memoryCompleted" per rank, a repeated
// import, slices, header failures, a reset during an import, and bad inputs.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/MemoryCsvFixture.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::Answer;
using Vorn::Test::ImportParams;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::RequestJson;
using Vorn::Test::WriteFile;

constexpr const char* MEMORY_COMPLETED = "parse/memoryCompleted";
// The parsing status that an import leaves in the rank's database: the tests expect "FINISH" after
// a full import and "NOT_FINISH" after a failed one.
constexpr const char* STATUS_SQL = "SELECT value FROM status_info WHERE key = 'Memory files parsing status'";

// Append mode keeps what is there and creates the file when it is absent, which the test of two
// timestamped files uses. An existing file must end with a line break, or the first added line
// would join its last row.
void AppendLines(const fs::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::app);
    for (const auto& line : lines) {
        out << line << "\n";
    }
}

// The count stays text, to be compared with `std::to_string`. `COUNT(*)` yields one row even for
// an empty table, so `front()` has something to return. The table name goes into the SQL as it is.
std::string Count(const fs::path& db, const std::string& table)
{
    return ReadSqlColumn(db, "SELECT COUNT(*) FROM " + table).front();
}

// The member must exist and be a string: RapidJSON asserts on both and does not report an error.
std::string Text(const rapidjson::Value& value, const char* name)
{
    return value[name].GetString();
}

// Each test gets its own server process, connection and data folder, so log searches and message
// counts concern that test alone. The single client delivers replies and events as one stream, and
// the helpers read it up to a wanted message and return what came on the way.
class MemoryImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The listening check comes first because the port is of use only then. 101 is the HTTP
        // status of a completed WebSocket upgrade.
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // A rank folder: the small trace and the generated memory CSV files of the rank.
    fs::path MakeRank(const fs::path& folder, int seed, const std::vector<std::string>& options = {})
    {
        WriteFile(folder / "trace_view.json", Vorn::Test::SMALL_TRACE);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void and this one returns the folder.
        EXPECT_TRUE(Vorn::Test::GenerateMemoryCsv(folder, seed, options));
        return folder;
    }

    // Sends "import/action" and reads every message up to the `events`-th memory event.
    std::vector<Answer> Import(const std::string& project, const fs::path& path, const std::string& action,
                               size_t events)
    {
        // The reply to the request and the memory events arrive in the same stream, so the
        // returned list holds both. The wait is bounded at 60 seconds, so callers check the number
        // of events themselves.
        EXPECT_TRUE(client.SendText(
            RequestJson(++requestId, "timeline", "import/action", ImportParams(project, path.string(), action))));
        return Vorn::Test::ReceiveMessagesUntil(client, MEMORY_COMPLETED, events, std::chrono::seconds(60), 2000);
    }

    // The memory events among `answers`, each checked for its frame.
    static std::vector<const Answer*> MemoryEvents(const std::vector<Answer>& answers)
    {
        std::vector<const Answer*> events;
        for (const auto& answer : answers) {
            if (answer.isEvent && answer.name == MEMORY_COMPLETED) {
                EXPECT_EQ(Text(answer.json, "moduleName"), "timeline") << answer.text;
                EXPECT_FALSE(answer.json["body"]["isCluster"].GetBool()) << answer.text;
                // One event carries one rank, and `RankOf` relies on that by taking element 0.
                EXPECT_EQ(answer.json["body"]["memoryResult"].Size(), 1u) << answer.text;
                events.push_back(&answer);
            }
        }
        return events;
    }

    // The result points into the vector passed in. Deleting the overload for temporaries turns
    // `MemoryEvents(Import(...))` into a compile error; otherwise the pointers would dangle as
    // soon as the statement ends.
    static std::vector<const Answer*> MemoryEvents(std::vector<Answer>&&) = delete;

    static const rapidjson::Value& RankOf(const Answer& event)
    {
        return event.json["body"]["memoryResult"][0];
    }

    // Every message up to the answer of a "heartCheck", which must come.
    std::vector<Answer> HeartCheck()
    {
        // Messages keep their order on the connection, so whatever the server sent before this
        // answer is in the result. Tests use that to show that no further memory event came, and
        // that the server still answers.
        EXPECT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++requestId)));
        auto answers = Vorn::Test::ReceiveMessagesUntil(client, "heartCheck");
        EXPECT_FALSE(answers.empty()) << server.ReadLog();
        return answers;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-memory-import"};
    Vorn::Test::ServerProcess server;
    Vorn::Test::WsTestClient client;
    int requestId = 0;
};

}  // namespace

TEST_F(MemoryImportEndToEnd, OneRankWithAllFourKinds)
{
    const auto folder = MakeRank(data.Path() / "job", 11);
    // The counts are taken before extra rows are added, so the checks below read as the generated
    // rows plus the added rows that must be stored.
    const size_t operators = Vorn::Test::CsvDataLines(folder / "operator_memory.csv");
    const size_t records = Vorn::Test::CsvDataLines(folder / "memory_record.csv");
    const size_t staticOps = Vorn::Test::CsvDataLines(folder / "static_op_mem.csv");
    const size_t modules = Vorn::Test::CsvDataLines(folder / "npu_module_mem.csv");
    AppendLines(folder / "operator_memory.csv", {"SPOT,64,1000,2.5,1,2,3,4,NPU:3"});
    // "SHORT" has three cells where the row before it has seven, and it must not be stored: the
    // record count grows by one, not by two.
    AppendLines(folder / "memory_record.csv", {"SPOT,12.5,1,2,0,0,NPU:3", "SHORT,1,2"});
    AppendLines(folder / "npu_module_mem.csv", {"SPOT,1712195495519695.500,2048,NPU:3"});

    const auto answers = Import("job", folder, "1", 1);
    ASSERT_FALSE(answers.empty()) << server.ReadLog();
    const Answer* reply = Vorn::Test::FindEvent(answers, "import/action");
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->json["result"].GetBool()) << reply->text;
    const auto& card = reply->json["body"]["result"][0];

    const auto events = MemoryEvents(answers);
    ASSERT_EQ(events.size(), 1u);
    const auto& event = *events.front();
    EXPECT_TRUE(event.json["result"].GetBool()) << event.text;
    const auto& rank = RankOf(event);
    const std::string db = (folder / "morvenic_data.db").string();
    // Two ids are in play: the rank's own `rankId` is the database path, while `rankInfo` carries
    // the id from the import reply's card, and repeats it as the name.
    EXPECT_EQ(Text(rank, "rankId"), db);
    EXPECT_TRUE(rank["hasMemory"].GetBool());
    EXPECT_EQ(Text(rank, "dbPath"), db);
    EXPECT_EQ(Text(event.json["body"], "dbPath"), db);
    EXPECT_EQ(Text(card, "dbPath"), db);
    EXPECT_EQ(Text(rank["rankInfo"], "rankId"), Text(card, "rankId"));
    EXPECT_EQ(Text(rank["rankInfo"], "rankName"), Text(card, "rankId"));
    EXPECT_EQ(Text(rank["rankInfo"], "clusterId"), Text(card, "cluster"));

    EXPECT_EQ(ReadSqlColumn(db, STATUS_SQL), std::vector<std::string>{"FINISH"});
    EXPECT_EQ(Count(db, "operator"), std::to_string(operators + 1));
    EXPECT_EQ(Count(db, "record"), std::to_string(records + 1));
    EXPECT_EQ(Count(db, "static_op"), std::to_string(staticOps));
    EXPECT_EQ(Count(db, "module"), std::to_string(modules + 1));
    // Multiplying by 1.0 makes SQLite return a real, so the text is "2.0" however the value is
    // stored; 2048 KB / 1024 = 2.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT total_reserved * 1.0 FROM module WHERE component = 'SPOT'"),
              std::vector<std::string>{"2.0"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT timestamp || ':' || deviceId FROM record WHERE component = 'SPOT'"),
              std::vector<std::string>{"12500:3"});
    // The row has no release time, only a duration of 2.5 us, which makes 2500 ns.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT releaseTime - allocationTime FROM operator WHERE name = 'SPOT'"),
              std::vector<std::string>{"2500"});
    // This counts the rows that break the rule release = allocation + duration, with the duration
    // rounded to whole nanoseconds, so 0 extends the rule from the added row to the generated
    // ones.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM operator WHERE releaseTime != allocationTime + "
                                "CAST(round(duration * 1000) AS INTEGER)"),
              std::vector<std::string>{"0"});
    HeartCheck();
}

TEST_F(MemoryImportEndToEnd, ARepeatedImportReadsNothingUntilAFileChanges)
{
    const auto folder = MakeRank(data.Path() / "job", 12);
    const auto first = Import("job", folder, "1", 1);
    ASSERT_EQ(MemoryEvents(first).size(), 1u) << server.ReadLog();
    const fs::path db = folder / "morvenic_data.db";
    const std::string records = Count(db, "record");
    const size_t reads = [this] {
        const std::string log = server.ReadLog();
        size_t count = 0;
        for (size_t at = log.find("Start parsing"); at != std::string::npos; at = log.find("Start parsing", at + 1)) {
            ++count;
        }
        return count;
    }();
    // One "Start parsing" line for each of the rank's four files. The log belongs to this test's
    // server, so no other import is counted.
    EXPECT_EQ(reads, 4u);

    const auto again = Import("job", folder, "0", 1);
    const auto events = MemoryEvents(again);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_TRUE(events.front()->json["result"].GetBool());
    EXPECT_TRUE(RankOf(*events.front())["hasMemory"].GetBool());
    EXPECT_EQ(Count(db, "record"), records);
    const std::string log = server.ReadLog();
    // The log still holds the lines of the first import, so the search starts at the last "Memory
    // file: " line, which is written when the files are grouped. No read may follow it, although
    // the event reports success just as after a real read.
    EXPECT_EQ(log.find("Start parsing", log.rfind("Memory file: ")), std::string::npos) << log;

    // A file that changed since is read again, with every other file of the rank.
    AppendLines(folder / "memory_record.csv", {"LATE,99,1,2,0,0,NPU:0"});
    const auto changed = Import("job", folder, "0", 1);
    ASSERT_EQ(MemoryEvents(changed).size(), 1u) << server.ReadLog();
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM record WHERE component = 'LATE'"),
              std::vector<std::string>{"1"});
}

TEST_F(MemoryImportEndToEnd, TwoRankFoldersTwoEvents)
{
    const auto first = MakeRank(data.Path() / "job" / "rank0", 21);
    const auto second = MakeRank(data.Path() / "job" / "rank1", 22, {"--device", "1"});
    const auto answers = Import("job", data.Path() / "job", "1", 2);
    const auto events = MemoryEvents(answers);
    ASSERT_EQ(events.size(), 2u) << server.ReadLog();
    std::vector<std::string> ranks;
    for (const auto* event : events) {
        EXPECT_TRUE(event->json["result"].GetBool());
        ranks.push_back(Text(RankOf(*event), "rankId"));
        EXPECT_EQ(Text(RankOf(*event), "dbPath"), ranks.back());
        EXPECT_EQ(Text(event->json["body"], "dbPath"), ranks.back());
    }
    // The two ranks may finish in either order, so the paths are sorted before they are compared;
    // "rank0" sorts before "rank1".
    std::sort(ranks.begin(), ranks.end());
    EXPECT_EQ(ranks, (std::vector<std::string>{(first / "morvenic_data.db").string(),
                                               (second / "morvenic_data.db").string()}));
    for (const auto& folder : {first, second}) {
        EXPECT_EQ(ReadSqlColumn(folder / "morvenic_data.db", STATUS_SQL), std::vector<std::string>{"FINISH"});
        EXPECT_EQ(Count(folder / "morvenic_data.db", "record"),
                  std::to_string(Vorn::Test::CsvDataLines(folder / "memory_record.csv")));
    }
    EXPECT_EQ(ReadSqlColumn(second / "morvenic_data.db", "SELECT DISTINCT deviceId FROM record"),
              std::vector<std::string>{"1"});
}

TEST_F(MemoryImportEndToEnd, SlicesAndReadingOrder)
{
    const auto sliced = data.Path() / "job" / "sliced";
    MakeRank(sliced, 31, {"--slices", "2", "--rows", "50"});
    const auto stamped = data.Path() / "job" / "stamped";
    MakeRank(stamped, 32);
    const std::string header = Vorn::Test::OPERATOR_MEMORY_HEADER;
    // The rename leaves this folder with two stamped operator files. The generated one comes first
    // by name; the second holds the single row "LATER", whose absence from the table shows that
    // the file was not read.
    fs::rename(stamped / "operator_memory.csv", stamped / "operator_memory_20240101.csv");
    WriteFile(stamped / "operator_memory_20240102.csv", header + "\nLATER,1,1,1,1,1,1,1,NPU:0\n");

    const auto answers = Import("job", data.Path() / "job", "1", 2);
    ASSERT_EQ(MemoryEvents(answers).size(), 2u) << server.ReadLog();
    const std::string log = server.ReadLog();
    const auto slice0 = log.find("Start parsing Operator Memory: " +
                                 (sliced / "operator_memory_slice_0_20240404101010.csv").string());
    const auto slice1 = log.find("Start parsing Operator Memory: " +
                                 (sliced / "operator_memory_slice_1_20240404101010.csv").string());
    const auto record = log.find("Start parsing Memory Record: " +
                                 (sliced / "memory_record_slice_0_20240404101010.csv").string());
    // A line that is not found gives npos, the largest size_t, and `slice1 < record` would then
    // hold without a record line at all. These asserts therefore come before the comparisons.
    ASSERT_NE(slice0, std::string::npos);
    ASSERT_NE(slice1, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    // A rank's files are read in a fixed order: the operator slices by name, then the records.
    EXPECT_LT(slice0, slice1);
    EXPECT_LT(slice1, record);
    EXPECT_EQ(Count(sliced / "morvenic_data.db", "operator"),
              std::to_string(Vorn::Test::CsvDataLines(sliced / "operator_memory_slice_0_20240404101010.csv") +
                             Vorn::Test::CsvDataLines(sliced / "operator_memory_slice_1_20240404101010.csv")));

    EXPECT_NE(log.find((stamped / "operator_memory_20240101.csv").string()), std::string::npos);
    // The path of a skipped file may still appear in other log lines, so the search includes the
    // text that marks a read.
    EXPECT_EQ(log.find("Start parsing Operator Memory: " + (stamped / "operator_memory_20240102.csv").string()),
              std::string::npos);
    EXPECT_EQ(ReadSqlColumn(stamped / "morvenic_data.db", "SELECT COUNT(*) FROM operator WHERE name = 'LATER'"),
              std::vector<std::string>{"0"});
}

TEST_F(MemoryImportEndToEnd, AMissingDeviceTypeFailsTheRankUntilTheFileIsFixed)
{
    const auto folder = MakeRank(data.Path() / "job", 41);
    const auto record = folder / "memory_record.csv";
    const std::string good = Vorn::Test::ReadFile(record);
    // A first cell "Component" calls for the column "Device Type", and "Device" is not accepted in
    // its place. The data row has as many cells as the header, so the header alone causes the
    // failure.
    WriteFile(record, "Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB),Device\nAPP,1,1,2,NPU:0\n");

    const auto first = Import("job", folder, "1", 1);
    // These pointers refer to `first`, and later to `fixed`; both vectors live to the end of the
    // test.
    auto events = MemoryEvents(first);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_FALSE(events.front()->json["result"].GetBool());
    EXPECT_FALSE(RankOf(*events.front())["hasMemory"].GetBool());
    for (const char* line : {"The file lacks a parameter column : Device Type", "The required columns is missing.",
                             "Failed to parse memory_record: header row parse error."}) {
        // The log comes from another process and may lag behind the event, so each line is waited
        // for.
        EXPECT_TRUE(server.WaitForLog(line)) << line;
    }
    // The user's event says which file failed and why.
    EXPECT_EQ(Text(events.front()->json["body"], "error"),
              "Failed to parse operator record file, path = " + record.string() +
                  ": its header lacks the column \"Device Type\".");
    const fs::path db = folder / "morvenic_data.db";
    // The unfinished status stays in the database after the failure, and the next import reads the
    // rank again.
    EXPECT_EQ(ReadSqlColumn(db, STATUS_SQL), std::vector<std::string>{"NOT_FINISH"});

    WriteFile(record, good);
    const auto fixed = Import("job", folder, "0", 1);
    events = MemoryEvents(fixed);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_TRUE(events.front()->json["result"].GetBool());
    EXPECT_EQ(ReadSqlColumn(db, STATUS_SQL), std::vector<std::string>{"FINISH"});
    // The count equals the rows of the restored file, so nothing of the failed attempt remains
    // beside them.
    EXPECT_EQ(Count(db, "record"), std::to_string(Vorn::Test::CsvDataLines(record)));
}

TEST_F(MemoryImportEndToEnd, AResetStopsARunningImport)
{
    // The many rows keep the record file open long enough for the reset to land in the middle of
    // it. With few rows the rank could finish first and send the event that must not come.
    const auto folder = MakeRank(data.Path() / "job", 51, {"--rows", "100000"});
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "import/action",
                                            ImportParams("job", folder.string(), "1"))));
    ASSERT_TRUE(Vorn::Test::ReceiveCommand(client, "import/action").has_value());
    // A reset sent before this line could stop the import before the record file is being read,
    // and the "interrupted" line for that file, awaited below, could not be counted on.
    ASSERT_TRUE(server.WaitForLog("Start parsing Memory Record: ", std::chrono::seconds(60))) << server.ReadLog();
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "remote/reset")));
    std::vector<std::string> seen;
    // The names of messages passed over while waiting for this answer go into `seen`, and the
    // heart check below adds the later ones, so the count of memory events covers the time before
    // and after the reset.
    const auto reset = Vorn::Test::ReceiveCommand(client, "remote/reset", &seen);
    ASSERT_TRUE(reset.has_value()) << server.ReadLog();
    EXPECT_TRUE(reset->json["result"].GetBool());
    EXPECT_TRUE(server.WaitForLog("Parsing process of memory_record.csv is interrupted.")) << server.ReadLog();
    for (const auto& answer : HeartCheck()) {
        seen.push_back(answer.name);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), MEMORY_COMPLETED), 0);

    const auto again = Import("job", folder, "0", 1);
    const auto events = MemoryEvents(again);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_TRUE(events.front()->json["result"].GetBool());
    const fs::path db = folder / "morvenic_data.db";
    EXPECT_EQ(ReadSqlColumn(db, STATUS_SQL), std::vector<std::string>{"FINISH"});
    // The count matches the file, so rows stored before the reset are not kept beside those of the
    // new import.
    EXPECT_EQ(Count(db, "record"), std::to_string(Vorn::Test::CsvDataLines(folder / "memory_record.csv")));
}

TEST_F(MemoryImportEndToEnd, AFileDeletedAfterDetectionEndsTheRankWithOneEvent)
{
    // The module file goes while the large record file is read: it opens as a file without rows
    // (or, had the rank been quicker, was read whole); either way the rank ends once.
    const auto folder = MakeRank(data.Path() / "job", 53, {"--rows", "100000"});
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "import/action",
                                            ImportParams("job", folder.string(), "1"))));
    ASSERT_TRUE(server.WaitForLog("Start parsing Memory Record: ", std::chrono::seconds(60))) << server.ReadLog();
    fs::remove(folder / "npu_module_mem.csv");
    const auto answers = Vorn::Test::ReceiveMessagesUntil(client, MEMORY_COMPLETED, 1, std::chrono::seconds(60), 2000);
    const auto events = MemoryEvents(answers);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_TRUE(events.front()->json["result"].GetBool());
    EXPECT_EQ(ReadSqlColumn(folder / "morvenic_data.db", STATUS_SQL), std::vector<std::string>{"FINISH"});
    const auto more = HeartCheck();
    EXPECT_EQ(std::count_if(more.begin(), more.end(), [](const Answer& a) { return a.name == MEMORY_COMPLETED; }), 0);
}

TEST_F(MemoryImportEndToEnd, BadInputsEndEachRankWithOneEvent)
{
    struct Case {
        std::string name;
        bool result;
    };
    // The five cases run in turn on one server, so each later case also shows that it survived the
    // input before. An empty file counts as one without rows and succeeds, as do odd texts in
    // cells; noise in place of a header or a file over the size limit fails the rank.
    const std::vector<Case> cases = {{"empty", true}, {"binary", false}, {"texts", true},
                                     {"injection", true}, {"oversized", false}};
    for (const auto& c : cases) {
        const auto folder = MakeRank(data.Path() / c.name, 61);
        const auto record = folder / "memory_record.csv";
        if (c.name == "empty") {
            WriteFile(record, "");
            WriteFile(folder / "operator_memory.csv", "");
        } else if (c.name == "binary") {
            // The seed is fixed and the standard defines the sequence of std::mt19937, so the
            // noise is the same in each run.
            std::mt19937 random(61);
            std::string bytes(4096, '\0');
            for (auto& byte : bytes) {
                byte = static_cast<char>(random() & 0xFF);
            }
            WriteFile(record, bytes);
        } else if (c.name == "texts") {
            // The timestamp and the totals checked below must be stored as 0 where the cell is no
            // number, without failing the rank.
            AppendLines(record, {"TEXTS,abc,N/A,-,x,0,NPU:0"});
        } else if (c.name == "injection") {
            AppendLines(folder / "operator_memory.csv", {"x'); DROP TABLE record; --,1,2,3,4,5,6,7,NPU:0"});
        } else {
            // Beyond the largest CSV file that is imported; sparse, so it costs no disk.
            fs::resize_file(folder / "npu_module_mem.csv", 2147483649LL);
        }
        const auto answers = Import(c.name, folder, "1", 1);
        const auto events = MemoryEvents(answers);
        ASSERT_EQ(events.size(), 1u) << c.name << server.ReadLog();
        EXPECT_EQ(events.front()->json["result"].GetBool(), c.result) << c.name;
        EXPECT_EQ(RankOf(*events.front())["hasMemory"].GetBool(), c.result) << c.name;
        const auto more = HeartCheck();
        EXPECT_EQ(std::count_if(more.begin(), more.end(), [](const Answer& a) { return a.name == MEMORY_COMPLETED; }),
                  0)
            << c.name;

        const fs::path db = folder / "morvenic_data.db";
        if (c.name == "texts") {
            EXPECT_EQ(ReadSqlColumn(db, "SELECT timestamp || ':' || total_allocated || ':' || total_reserve || ':' || "
                                        "total_active FROM record WHERE component = 'TEXTS'"),
                      std::vector<std::string>{"0:0:0:0"});
        } else if (c.name == "injection") {
            // A doubled quote stands for one quote in an SQL literal, so this is exactly the name
            // appended above: the whole cell was stored as text in one row.
            EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM operator WHERE name = 'x'');"
                                        " DROP TABLE record; --'"),
                      std::vector<std::string>{"1"});
            // Finding the four names means that the DROP inside the operator's name was not run as
            // a statement; the count of `record` below adds that its rows are still there.
            EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                        "('operator', 'record', 'static_op', 'module')"),
                      std::vector<std::string>{"4"});
            EXPECT_EQ(Count(db, "record"), std::to_string(Vorn::Test::CsvDataLines(record)));
        } else if (c.name == "oversized") {
            EXPECT_TRUE(server.WaitForLog("due to access or file size.")) << server.ReadLog();
        }
    }
}

TEST_F(MemoryImportEndToEnd, AFileOfGarbageFailsTheRankWithItsNameAndWhy)
{
    const auto folder = MakeRank(data.Path() / "job", 61);
    const auto operators = folder / "operator_memory.csv";
    std::mt19937 random(61);
    std::string garbage(4096, '\0');
    for (char& byte : garbage) {
        byte = static_cast<char>(random() % 255 + 1);  // no NUL: the reader sees lines of noise
    }
    WriteFile(operators, garbage);
    const auto answers = Import("job", folder, "1", 1);
    const auto events = MemoryEvents(answers);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_FALSE(events.front()->json["result"].GetBool());
    EXPECT_FALSE(RankOf(*events.front())["hasMemory"].GetBool());
    const std::string error = Text(events.front()->json["body"], "error");
    // With a start position of 0, `rfind` can match only at the very beginning, so this tests that
    // the message starts with the prefix and the path.
    EXPECT_EQ(error.rfind("Failed to parse operator memory file, path = " + operators.string() + ": ", 0), 0u)
        << error;
    // The place of the first line break in the noise decides the reason: a break at the very start
    // leaves an empty first line, while otherwise a line is read as the header and found to lack a
    // column.
    EXPECT_TRUE(error.find("its header lacks the column") != std::string::npos ||
                error.find("its first line is empty") != std::string::npos)
        << error;
}

TEST_F(MemoryImportEndToEnd, ChangedFilesAreImportedAgainByAFreshBackend)
{
    const auto folder = MakeRank(data.Path() / "job", 71);
    const auto operators = folder / "operator_memory.csv";
    const auto lines = Vorn::Test::ReadLines(operators);
    // More than eleven lines means a header and at least eleven rows, so cutting the file to ten
    // rows below really changes the count, and `begin() + 11` stays in range.
    ASSERT_GT(lines.size(), 11u);
    const auto first = Import("job", folder, "1", 1);
    ASSERT_EQ(MemoryEvents(first).size(), 1u) << server.ReadLog();
    const fs::path db = folder / "morvenic_data.db";
    EXPECT_EQ(Count(db, "operator"), std::to_string(lines.size() - 1));

    // The file keeps its header and ten rows; a backend started afresh imports the folder.
    std::ofstream(operators, std::ios::trunc) << "";
    AppendLines(operators, std::vector<std::string>(lines.begin(), lines.begin() + 11));
    // The first server is still running. This second process has its own log and took no part in
    // the earlier import, so what it can know of it comes from the folder and the database.
    Vorn::Test::ServerProcess fresh;
    Vorn::Test::WsTestClient freshClient;
    ASSERT_TRUE(fresh.IsListening());
    ASSERT_EQ(freshClient.Connect(fresh.Port()), 101);
    ASSERT_TRUE(freshClient.SendText(
        RequestJson(1, "timeline", "import/action", ImportParams("job", folder.string(), "1"))));
    const auto again =
        Vorn::Test::ReceiveMessagesUntil(freshClient, MEMORY_COMPLETED, 1, std::chrono::seconds(60), 2000);
    const auto events = MemoryEvents(again);
    ASSERT_EQ(events.size(), 1u) << fresh.ReadLog();
    EXPECT_TRUE(events.front()->json["result"].GetBool());
    // Ten, not the old count plus ten: the rows of the earlier import are replaced, not added to.
    EXPECT_EQ(Count(db, "operator"), "10");
    // Unchanged files are taken as they are.
    ASSERT_TRUE(freshClient.SendText(
        RequestJson(2, "timeline", "import/action", ImportParams("job", folder.string(), "0"))));
    const auto unchanged =
        Vorn::Test::ReceiveMessagesUntil(freshClient, MEMORY_COMPLETED, 1, std::chrono::seconds(60), 2000);
    ASSERT_EQ(MemoryEvents(unchanged).size(), 1u);
    const std::string log = fresh.ReadLog();
    size_t reads = 0;
    for (size_t at = log.find("Start parsing Operator Memory: "); at != std::string::npos;
         at = log.find("Start parsing Operator Memory: ", at + 1)) {
        ++reads;
    }
    // The log covers both imports of the fresh server. The one read belongs to the changed file;
    // the second import added none.
    EXPECT_EQ(reads, 1u) << log;
    EXPECT_EQ(Count(db, "operator"), "10");
}

TEST_F(MemoryImportEndToEnd, OfTwoTimestampedFilesTheFirstIsReadAndTheOtherNamed)
{
    const auto folder = MakeRank(data.Path() / "job", 81);
    const auto whole = folder / "operator_memory.csv";
    const auto lines = Vorn::Test::ReadLines(whole);
    ASSERT_GT(lines.size(), 6u);
    // The unstamped file has to go: '.' sorts before '_', so "operator_memory.csv" would be the
    // first whole file and neither stamped one would be read.
    fs::remove(whole);
    const auto first = folder / "operator_memory_20240101000000.csv";
    const auto second = folder / "operator_memory_20240102000000.csv";
    AppendLines(first, std::vector<std::string>(lines.begin(), lines.begin() + 4));   // three rows
    AppendLines(second, std::vector<std::string>(lines.begin(), lines.begin() + 6));  // five rows
    const auto answers = Import("job", folder, "1", 1);
    const auto events = MemoryEvents(answers);
    ASSERT_EQ(events.size(), 1u) << server.ReadLog();
    EXPECT_TRUE(events.front()->json["result"].GetBool());
    // Three rows come from the first file alone; five would mean the second was read, and eight
    // both.
    EXPECT_EQ(Count(folder / "morvenic_data.db", "operator"), "3");
    EXPECT_TRUE(server.WaitForLog("Memory file " + second.string() + " is skipped: " + first.string() +
                                  " is the one of its kind read."))
        << server.ReadLog();
}
