// The memory CSV import of one rank in process: its tables and event, a repeated import, the
// baseline road, the readers' edge cases, failures of files and of writes, and the reset.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/memory/MemoryCsvRows.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryParse.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/MemoryMessages.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCsvFixture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Memory;
using Vorn::Protocol::ModuleResetEvent;
using Vorn::Protocol::ParseMemoryCompletedEvent;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::WriteFile;

namespace {

std::string Lines(const std::string& header, const std::vector<std::string>& rows)
{
    std::string text = header + "\n";
    for (const auto& row : rows) {
        text += row + "\n";
    }
    return text;
}

class MemoryParseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ParseStatusManager::Instance().SetImportResponded();
        TraceTimeManager::Instance().Reset();
    }
    void TearDown() override
    {
        ParseStatusManager::Instance().SetImportResponded();
        parser.Reset();
        TraceTimeManager::Instance().Reset();
    }

    // A rank folder with the four kinds: 2 operators, 3 records, 2 static operators and
    // 2 modules (the first of them without a time).
    std::filesystem::path WriteRank(const std::string& name)
    {
        const auto folder = dir.Path() / name;
        WriteFile(folder / "operator_memory.csv",
                  Lines(Vorn::Test::OPERATOR_MEMORY_HEADER,
                        {"MatMul,64,1000,2.5,1,2,3,4,NPU:3", "Add,32,900.5,1,1,2,3,4,NPU:3"}));
        WriteFile(folder / "memory_record.csv",
                  Lines(Vorn::Test::MEMORY_RECORD_HEADER,
                        {"APP,12.5,1,2,0,0,NPU:3", "ZEVK,0,1,2,0,0,NPU:3", "QORM,20,1,2,0,0,NPU:3"}));
        WriteFile(folder / "static_op_mem.csv",
                  Lines(Vorn::Test::STATIC_OP_MEM_HEADER, {"NPU:3,Conv,m,1,0,4,2", "NPU:3,TOTAL,m,1,0,4,2"}));
        WriteFile(folder / "npu_module_mem.csv",
                  Lines(Vorn::Test::NPU_MODULE_MEM_HEADER, {"LOGGER,0,2048,NPU:3", "GRAPH,30,1024,NPU:3"}));
        return folder;
    }
    static std::string Database(const std::filesystem::path& folder)
    {
        return (folder / "morvenic_data.db").string();
    }
    static MemoryRankEntry Entry(const std::filesystem::path& folder)
    {
        return {Database(folder), Database(folder), folder.string(), "rank0"};
    }

    template <typename EventType>
    std::vector<const EventType*> Events()
    {
        return session.session->SentEventsOf<EventType>();
    }
    // Polls until `count` completion events arrived (at most a minute).
    std::vector<const ParseMemoryCompletedEvent*> WaitForCompletions(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (Events<ParseMemoryCompletedEvent>().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Events<ParseMemoryCompletedEvent>();
    }

    MemoryParse& parser = MemoryParse::Instance();
    Vorn::Test::SessionScope session;
    Vorn::Test::TempDir dir{"pendrask-memory"};
};

}  // namespace

TEST_F(MemoryParseTest, ImportsARankAndAnnouncesIt)
{
    const auto folder = WriteRank("rank0");
    const std::string db = Database(folder);
    Timeline::TrackInfoManager::Instance().AddRankInfo(db, {"cluster", "host", "rank0", "3", "rank0"});
    const LogCapture log;
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    const auto events = WaitForCompletions(1);
    ASSERT_EQ(events.size(), 1u) << Vorn::Test::ReadFile(db).size();

    const auto& event = *events.front();
    EXPECT_EQ(event.moduleName, "timeline");
    EXPECT_TRUE(event.result);
    EXPECT_FALSE(event.isCluster);
    EXPECT_EQ(event.dbPath, db);
    ASSERT_EQ(event.memoryResult.size(), 1u);
    const auto& rank = event.memoryResult.front();
    EXPECT_EQ(rank.rankId, db);
    EXPECT_EQ(rank.dbPath, db);
    EXPECT_EQ(rank.hasMemory, std::optional<bool>(true));
    EXPECT_EQ(rank.rankInfo.clusterId, "cluster");
    EXPECT_EQ(rank.rankInfo.host, "host");
    EXPECT_EQ(rank.rankInfo.rankId, "rank0");
    EXPECT_EQ(rank.rankInfo.deviceId, "3");
    EXPECT_EQ(rank.rankInfo.rankName, "rank0");

    EXPECT_EQ(ReadSqlColumn(db, "SELECT value FROM status_info WHERE key = 'Memory files parsing status'"),
              std::vector<std::string>{"FINISH"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT releaseTime FROM operator WHERE name = 'MatMul'"),
              std::vector<std::string>{"1002500"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM record"), std::vector<std::string>{"3"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM static_op"), std::vector<std::string>{"2"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT total_reserved * 1.0 FROM module ORDER BY id"),
              (std::vector<std::string>{"2.0", "1.0"}));
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus(MemoryParseKey(db)), ParseState::COMPLETED);

    // Operators are read before records; the earliest non-zero time of the rank is 12.5 us.
    const int operators = log.Find("Start parsing Operator Memory: " + (folder / "operator_memory.csv").string());
    const int records = log.Find("Start parsing Memory Record: " + (folder / "memory_record.csv").string());
    ASSERT_GE(operators, 0);
    EXPECT_GT(records, operators);
    EXPECT_TRUE(log.Contains("End parsing Static Op Mem: " + (folder / "static_op_mem.csv").string() + ", cost time:"));
    EXPECT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), 12500u);
    EXPECT_EQ(TraceTimeManager::Instance().GetFileOffset(db), 0u);
}

TEST_F(MemoryParseTest, AFinishedRankIsNotReadAgain)
{
    const auto folder = WriteRank("rank0");
    const std::string db = Database(folder);
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    ASSERT_EQ(WaitForCompletions(1).size(), 1u);
    parser.Reset();
    TraceTimeManager::Instance().Reset();

    const LogCapture log;
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    const auto events = WaitForCompletions(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events.back()->result);
    EXPECT_EQ(events.back()->memoryResult.front().hasMemory, std::optional<bool>(true));
    EXPECT_FALSE(log.Contains("Start parsing"));
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM record"), std::vector<std::string>{"3"});
    EXPECT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), 12500u);
}

TEST_F(MemoryParseTest, ABaselineRankIsImportedWithoutAnEvent)
{
    const auto folder = WriteRank("base");
    const std::string db = Database(folder);
    ASSERT_TRUE(parser.Parse({}, "Baseline_rank0", folder.string(), db));
    ParseStatusManager::Instance().WaitParseFinished({"Baseline_rank0"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT value FROM status_info WHERE key = 'Memory files parsing status'"),
              std::vector<std::string>{"FINISH"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM operator"), std::vector<std::string>{"2"});
    EXPECT_TRUE(Events<ParseMemoryCompletedEvent>().empty());
    EXPECT_FALSE(parser.Parse({}, "Baseline_rank1", (dir.Path() / "nothing").string(), db));
}

TEST_F(MemoryParseTest, ReadersSkipLinesThatDoNotFitTheHeader)
{
    const auto folder = dir.Path() / "rank0";
    WriteFile(folder / "memory_record.csv",
              "Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB),Device Type\r\n"
              "APP,1,1,2,NPU:0\r\n"
              "APP,2,1,2\n"
              "\n"
              "APP,3,1,2,NPU:0,extra\n"
              "APP,4,1,2,\n"
              "\"APP,quoted\",5,1,2,NPU:0\n"
              "APP,6,x,y,NPU:0");
    WriteFile(folder / "operator_memory.csv", "");
    WriteFile(folder / "npu_module_mem.csv", "\r\n");
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    const auto events = WaitForCompletions(1);
    ASSERT_EQ(events.size(), 1u);
    // The empty operator file is read as one without rows; the header-less module file fails.
    EXPECT_FALSE(events.front()->result);
    EXPECT_EQ(ReadSqlColumn(Database(folder), "SELECT timestamp || ':' || component || ':' || total_allocated "
                                              "FROM record ORDER BY timestamp"),
              (std::vector<std::string>{"1000:APP:1", "5000:\"APP,quoted\":1", "6000:APP:0"}));
}

TEST_F(MemoryParseTest, AHeaderFailureFailsTheRankAndTheNextImportStartsAfresh)
{
    const auto folder = WriteRank("rank0");
    const std::string db = Database(folder);
    WriteFile(folder / "memory_record.csv",
              Lines("Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB)", {"APP,1,1,2"}));
    const LogCapture log;
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    auto events = WaitForCompletions(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events.front()->result);
    EXPECT_EQ(events.front()->memoryResult.front().hasMemory, std::optional<bool>(false));
    const int missing = log.Find("The file lacks a parameter column : Device Type");
    ASSERT_GE(missing, 0);
    EXPECT_GT(log.Find("The required columns is missing.", missing), missing);
    EXPECT_GT(log.Find("Failed to parse memory_record: header row parse error.", missing), missing);
    EXPECT_TRUE(log.Contains("Failed to parse memory files for fileId:" + db +
                             ", reason: Failed to parse operator record file, path = " +
                             (folder / "memory_record.csv").string()));
    EXPECT_EQ(ReadSqlColumn(db, "SELECT value FROM status_info WHERE key = 'Memory files parsing status'"),
              std::vector<std::string>{"NOT_FINISH"});
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus(MemoryParseKey(db)), ParseState::COMPLETED);

    parser.Reset();
    WriteRank("rank0");
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    events = WaitForCompletions(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events.back()->result);
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM operator"), std::vector<std::string>{"2"});
    EXPECT_EQ(ReadSqlColumn(db, "SELECT COUNT(*) FROM record"), std::vector<std::string>{"3"});
}

TEST_F(MemoryParseTest, AFileDeletedBeforeTheTaskRunsFailsTheRank)
{
    const auto folder = WriteRank("rank0");
    const std::string db = Database(folder);
    ParseStatusManager::Instance().ClearImportResponded();
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    std::filesystem::remove(folder / "npu_module_mem.csv");
    const LogCapture log;
    ParseStatusManager::Instance().SetImportResponded();
    const auto events = WaitForCompletions(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events.front()->result);
    EXPECT_TRUE(log.Contains("reason: Failed to parse memory file: " + db + " due to access or file size. File: " +
                             (folder / "npu_module_mem.csv").string()));
    EXPECT_FALSE(log.Contains("Start parsing")) << "no file is read before every file passed";
    EXPECT_EQ(ReadSqlColumn(db, "SELECT value FROM status_info WHERE key = 'Memory files parsing status'"),
              std::vector<std::string>{"NOT_FINISH"});
}

TEST_F(MemoryParseTest, ALostBatchFailsTheRank)
{
    const auto folder = dir.Path() / "rank0";
    ASSERT_TRUE(Vorn::Test::GenerateMemoryCsv(folder, 3, {"--rows", "2000"}));
    const std::string db = Database(folder);
    // The manager's object for the rank, opened on a file that cannot grow much.
    const auto database = std::dynamic_pointer_cast<TextMemoryDataBase>(
        Timeline::CreateMemoryDatabase(db, db));
    ASSERT_NE(database, nullptr);
    ASSERT_TRUE(database->OpenDb(db, false));
    ASSERT_TRUE(database->ExecSql("PRAGMA max_page_count = 32"));
    const LogCapture log;
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    const auto events = WaitForCompletions(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events.front()->result);
    EXPECT_TRUE(log.Contains("fail. Error: database or disk is full"));
    EXPECT_TRUE(log.Contains("reason: Failed to write memory rows, path = " + db));
    EXPECT_FALSE(database->IsParseFinished());
}

TEST_F(MemoryParseTest, AProfilerDatabaseUnderTheRankPathFailsTheRank)
{
    const auto folder = WriteRank("rank0");
    const std::string db = Database(folder);
    auto& manager = Timeline::DataBaseManager::Instance();
    manager.SetDataType(Timeline::DataType::DB, db);
    const LogCapture log;
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    const auto events = WaitForCompletions(1);
    manager.SetDataType(Timeline::DataType::TEXT, db);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events.front()->result);
    EXPECT_EQ(events.front()->memoryResult.front().hasMemory, std::optional<bool>(false));
    EXPECT_TRUE(log.Contains("reason: Memory database is not an imported one: " + db));
    EXPECT_FALSE(log.Contains("Start parsing"));
}

TEST_F(MemoryParseTest, ResetLeavesNothingBehind)
{
    const LogCapture log;
    parser.Reset();
    parser.Reset();
    EXPECT_TRUE(Events<ModuleResetEvent>().empty());
    EXPECT_TRUE(session.session->SentEvents().empty());
    EXPECT_EQ(log.Count("Memory reset. Wait task completed."), 2u);

    // Six ranks queued while the import is not answered: four tasks wait, two are queued. The
    // import reset stops them all; none is announced.
    auto& statuses = ParseStatusManager::Instance();
    statuses.ClearImportResponded();
    std::vector<std::string> ids;
    for (int rank = 0; rank < 6; ++rank) {
        const auto folder = WriteRank("rank" + std::to_string(rank));
        ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
        ids.push_back(Database(folder));
    }
    statuses.CloseFinished();
    statuses.SetImportResponded();
    parser.Reset();
    for (const auto& id : ids) {
        const int32_t state = statuses.GetStatus(MemoryParseKey(id));
        EXPECT_TRUE(state == ParseState::COMPLETED || state == ParseState::STOPPED) << id << " " << state;
        EXPECT_FALSE(parser.GetRankResult(id).has_value());
    }
    EXPECT_TRUE(Events<ParseMemoryCompletedEvent>().empty());
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
}

TEST_F(MemoryParseTest, AHeldDatabaseOutlivesTheReset)
{
    const auto folder = WriteRank("rank0");
    const std::string db = Database(folder);
    ASSERT_TRUE(parser.ParseRankEntry(Entry(folder)));
    ASSERT_EQ(WaitForCompletions(1).size(), 1u);
    const auto held = std::dynamic_pointer_cast<TextMemoryDataBase>(
        Timeline::GetMemoryDatabase(FileId(db)));
    ASSERT_NE(held, nullptr);
    parser.Reset();
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
    EXPECT_TRUE(held->IsOpen());
    EXPECT_EQ(held->QueryMinRecordTimestamp(), 12500u);
    EXPECT_TRUE(held->IsParseFinished());
}
