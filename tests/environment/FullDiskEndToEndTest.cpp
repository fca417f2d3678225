// Imports whose writes fill the disk the file lies on, over the WebSocket: the failure says
// "disk full", and once room is made the same file imports as a copy that never met a full
// disk does. The disk is a small file system of the test's own mount namespace (root only).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/LeakDumpBuilder.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::ReadSqlRows;
using Vorn::Test::ScopedMount;

// Room enough for the import's first small writes beside the file (its log's header, the shared
// index, the status table), far too little for the depths of all its rows.
constexpr uint64_t SLACK_BYTES = 192 * 1024;
constexpr uint64_t ROOM_MADE_BYTES = 256ull * 1024 * 1024;
constexpr int TASK_ROWS = 40000;

// A profiler database as the profiler writes it (no derived columns yet) with many device tasks.
void BuildLargeProfilerDb(const fs::path& path)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions raw;
    raw.raw = true;
    Vorn::Test::ProfilerDbBuilder()
        .Schema(raw)
        .SampleRows()
        .Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(TASK_ROWS) +
             ") INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
             "contextId, streamId, taskId, modelId) SELECT 10000 + i * 10, 10000 + i * 10 + 35 + 10 * (i % 7), 0, 100, "
             "1000 + i, 42, 7, 0, 2 + (i % 4), i, 0 FROM n;")
        .Build(path);
}

// A leak dump with many blocks on one device and a long Python trace.
void BuildLargeLeakDump(const fs::path& path)
{
    Vorn::Test::LeakDumpBuilder dump(path);
    constexpr int BLOCKS = 6000;
    for (int i = 0; i < BLOCKS; ++i) {
        const std::string ptr = "0x" + std::to_string(1000 + i);
        dump.Event({.id = 2 * i + 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 1000 + 10 * i,
                    .threadId = 41, .deviceId = "0", .ptr = ptr, .attr = R"({"size":"64"})"});
        dump.Event({.id = 2 * i + 2, .event = "FREE", .eventType = "HAL", .timestamp = 1005 + 10 * i,
                    .threadId = 41, .deviceId = "0", .ptr = ptr, .attr = R"({"size":"64"})"});
        dump.Slice("python_trace_41", {.func = "step" + std::to_string(i % 50), .start = 1000 + 10 * i,
                                       .end = 1008 + 10 * i, .threadId = 41});
    }
    dump.Write();
}

// A profiler database as an import left it before its units ran: every depth already in, so
// that the import itself writes next to nothing, and many compute tasks on two streams, one
// after another, whose overlap intervals and wait times the units then write.
void BuildUnitHeavyProfilerDb(const fs::path& path)
{
    Vorn::Test::ProfilerDbBuilder()
        .Schema()
        .SampleRows()
        .Sql("UPDATE TASK SET depth = 0; UPDATE COMPUTE_TASK_INFO SET waitNs = NULL;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(TASK_ROWS) +
             ") INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
             "contextId, streamId, taskId, modelId, depth) SELECT 10000 + i * 100, 10000 + i * 100 + 35, 0, 100, "
             "1000 + i, 42, 7, 0, 2 + (i % 2), i, 0, 0 FROM n;"
             "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, taskType, opType) SELECT 1, globalTaskId, 8, "
             "7, 1 FROM TASK WHERE globalTaskId >= 1000;")
        .Build(path);
}

// The units' events of one import: the import's own messages, then what follows until each
// of the three units told its end; as "<unit> <result> <message>", sorted.
std::vector<std::string> UnitEvents(BackendSession& backend, const std::vector<NamedMessage>& messages,
                                    std::vector<NamedMessage>* received = nullptr)
{
    std::vector<std::string> events;
    const auto take = [&events](const std::vector<NamedMessage>& some) {
        for (const NamedMessage& message : some) {
            if (message.name == "parse/unitCompleted") {
                const auto& body = message.json["body"];
                events.push_back(std::string(body["unitName"].GetString()) +
                                 (body["parseResult"].GetBool() ? " true " : " false ") +
                                 body["errorMsg"].GetString());
            }
        }
    };
    take(messages);
    if (events.size() < 3) {
        auto later = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/unitCompleted", 3 - events.size(),
                                                      std::chrono::seconds(60));
        take(later);
        if (received != nullptr) {
            std::move(later.begin(), later.end(), std::back_inserter(*received));
        }
    }
    std::sort(events.begin(), events.end());
    return events;
}

// What a rank's import derives into the file, for comparing two imports.
std::vector<std::string> DerivedProfilerRows(const fs::path& db)
{
    auto rows = ReadSqlRows(db.string(), "SELECT rowid, depth FROM TASK ORDER BY rowid");
    const auto units = ReadSqlRows(db.string(), "SELECT * FROM status_info ORDER BY 1");
    rows.insert(rows.end(), units.begin(), units.end());
    return rows;
}

std::vector<std::string> DerivedLeakRows(const fs::path& dump)
{
    auto rows = ReadSqlRows(dump.string(), "SELECT deviceId, addr, size, startTimestamp, endTimestamp FROM memory_block "
                                           "ORDER BY id");
    const auto curve = ReadSqlRows(dump.string(), "SELECT timestamp, totalSize FROM memory_allocation ORDER BY id");
    const auto depths = ReadSqlRows(dump.string(), "SELECT Depth FROM python_trace_41 ORDER BY rowid");
    rows.insert(rows.end(), curve.begin(), curve.end());
    rows.insert(rows.end(), depths.begin(), depths.end());
    return rows;
}

// A copy of the write-ahead log's pages into the file, as any SQLite program that opens the
// file may run; on a full disk it stops after rewriting the header page, leaving the file
// shorter than its header says, the missing pages in the log alone.
int CheckpointAsAnotherProgram(const fs::path& db)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return -1;
    }
    // A read first: the connection finds the log only when it reads.
    sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const int result = sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_close(raw);
    return result;
}

// The size the database's header gives: its page size times its page count.
uint64_t HeaderBytes(const fs::path& db)
{
    const std::string header = Vorn::Test::ReadFile(db).substr(0, 100);
    const auto byte = [&header](size_t at) { return static_cast<uint64_t>(static_cast<unsigned char>(header[at])); };
    const uint64_t pageSize = (byte(16) << 8) | byte(17);
    const uint64_t pages = (byte(28) << 24) | (byte(29) << 16) | (byte(30) << 8) | byte(31);
    return pageSize * pages;
}

// The leak dump's import: every message up to its one event.
std::vector<NamedMessage> ImportLeakDump(BackendSession& backend, const std::string& project, const fs::path& dump)
{
    return backend.SendUntil("timeline", "import/action", Vorn::Test::ImportParams(project, dump.string(), "1"),
                             "parse/leaksMemoryCompleted");
}

class FullDiskEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Vorn::Test::MountsAvailable()) {
            GTEST_SKIP() << "no small disk can be mounted here: " << Vorn::Test::MountsUnavailableReason();
        }
        ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
    }

    struct Copies {
        fs::path onDisk;  // on a small disk with SLACK_BYTES free beside it
        fs::path clean;   // where room never runs out
    };
    // Two copies of the file `build` writes: <data>/disk/<relative> and <data>/clean/<relative>.
    Copies Place(const std::function<void(const fs::path&)>& build, const std::string& relative)
    {
        const fs::path clean = data / "clean" / relative;
        fs::create_directories(clean.parent_path());
        build(clean);
        std::string error;
        disk = ScopedMount::SmallDisk(Vorn::Test::MakeFolder(data / "disk"), fs::file_size(clean) + SLACK_BYTES, error);
        EXPECT_TRUE(disk.has_value()) << error;
        const fs::path onDisk = data / "disk" / relative;
        fs::create_directories(onDisk.parent_path());
        fs::copy_file(clean, onDisk);
        return {onDisk, clean};
    }

    void MakeRoom()
    {
        std::string error;
        ASSERT_TRUE(disk->Resize(ROOM_MADE_BYTES, error)) << error;
    }

    BackendSession backend;
    Vorn::Test::TempDir data{"pendrask-full-disk"};
    std::optional<ScopedMount> disk;
};

TEST_F(FullDiskEndToEnd, ProfilerDatabaseSaysDiskFullAndImportsAgainOnceRoomIsMade)
{
    const auto [db, clean] = Place(BuildLargeProfilerDb, "job/dravik_1.db");
    ASSERT_TRUE(disk.has_value());

    const auto failed = backend.Import("full", db.parent_path());
    ASSERT_FALSE(failed.empty()) << testing::PrintToString(backend.ErrorLines());
    EXPECT_TRUE(BackendSession::Cards(failed).empty());
    const auto failures = Vorn::Test::ParseFailTexts(failed);
    ASSERT_FALSE(failures.empty()) << testing::PrintToString(backend.ErrorLines());
    for (const std::string& failure : failures) {
        EXPECT_NE(failure.find("(disk full: " + db.string() + "-wal could not be written: No space left on device)"),
                  std::string::npos)
            << failure;
    }

    // What the issue met: a copy of the log stopped half way leaves the file shorter than its
    // header says, the missing pages in the log alone.
    const fs::path filler = Vorn::Test::FillDisk(db.parent_path());
    EXPECT_EQ(CheckpointAsAnotherProgram(db), SQLITE_FULL);
    EXPECT_LT(fs::file_size(db), HeaderBytes(db));
    fs::remove(filler);
    EXPECT_EQ(ReadSqlRows(db.string(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    MakeRoom();
    const auto again = backend.Import("room", db.parent_path());
    ASSERT_FALSE(again.empty()) << testing::PrintToString(backend.ErrorLines());
    EXPECT_EQ(Vorn::Test::ParseFailTexts(again), std::vector<std::string>{});
    EXPECT_EQ(BackendSession::Cards(again).size(), failures.size());

    const auto cleanImport = backend.Import("clean", clean.parent_path());
    ASSERT_FALSE(cleanImport.empty());
    EXPECT_EQ(BackendSession::Cards(cleanImport), BackendSession::Cards(again));
    EXPECT_EQ(DerivedProfilerRows(db), DerivedProfilerRows(clean));
    EXPECT_EQ(ReadSqlRows(db.string(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// The disk fills in the units after "parse/success": each unit that fails says so and names the
// file, the ranks fail after all (their views would lack the units' rows), and with room again
// the same file gets the units a copy that never met a full disk gets.
TEST_F(FullDiskEndToEnd, ProfilerUnitsSayDiskFullAndRunAgainOnceRoomIsMade)
{
    const auto [db, clean] = Place(BuildUnitHeavyProfilerDb, "units/dravik_1.db");
    ASSERT_TRUE(disk.has_value());

    const auto imported = backend.Import("units-full", db.parent_path());
    ASSERT_FALSE(imported.empty()) << testing::PrintToString(backend.ErrorLines());
    EXPECT_FALSE(BackendSession::Cards(imported).empty());
    std::vector<NamedMessage> later;
    const auto failed = UnitEvents(backend, imported, &later);
    ASSERT_EQ(failed.size(), 3u) << testing::PrintToString(failed);
    const std::string diskFull = "disk full: " + db.string() + "-wal could not be written: No space left on device";
    // The ranks fail once their units have: that event may come after the units' own.
    auto rankFailures = Vorn::Test::ParseFailTexts(imported);
    for (const std::string& failure : Vorn::Test::ParseFailTexts(later)) {
        rankFailures.push_back(failure);
    }
    if (rankFailures.empty()) {
        rankFailures = Vorn::Test::ParseFailTexts(
            Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/fail", 1, std::chrono::seconds(30)));
    }
    EXPECT_FALSE(rankFailures.empty());
    for (const std::string& failure : rankFailures) {
        EXPECT_EQ(failure, "Cannot import " + db.string() + ": " + diskFull + ".");
    }
    size_t failures = 0;
    for (const std::string& event : failed) {
        if (event.find(" false ") != std::string::npos) {
            ++failures;
            EXPECT_NE(event.find(diskFull), std::string::npos) << event;
        }
    }
    EXPECT_GT(failures, 0u) << testing::PrintToString(failed);

    MakeRoom();
    const auto again = backend.Import("units-room", db.parent_path());
    ASSERT_FALSE(again.empty()) << testing::PrintToString(backend.ErrorLines());
    const std::vector<std::string> done = {"CONNECTION_CATEGORY true ", "OVERLAP_ANALYSIS true ", "WAIT_TIME true "};
    EXPECT_EQ(Vorn::Test::ParseFailTexts(again), std::vector<std::string>{});
    EXPECT_EQ(UnitEvents(backend, again), done);

    const auto cleanImport = backend.Import("units-clean", clean.parent_path());
    ASSERT_FALSE(cleanImport.empty());
    EXPECT_EQ(UnitEvents(backend, cleanImport), done);
    EXPECT_EQ(BackendSession::Cards(cleanImport), BackendSession::Cards(again));
    for (const char* sql : {"SELECT * FROM OVERLAP_ANALYSIS ORDER BY rowid", "SELECT rowid, waitNs FROM COMPUTE_TASK_INFO "
                            "ORDER BY rowid", "SELECT * FROM connectionCats ORDER BY rowid"}) {
        EXPECT_EQ(ReadSqlRows(db.string(), sql), ReadSqlRows(clean.string(), sql)) << sql;
    }
    EXPECT_EQ(DerivedProfilerRows(db), DerivedProfilerRows(clean));
    EXPECT_EQ(ReadSqlRows(db.string(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(FullDiskEndToEnd, LeakDumpSaysDiskFullAndImportsAgainOnceRoomIsMade)
{
    const auto [dump, clean] = Place(BuildLargeLeakDump, "leaks/leaks_dump_1.db");
    ASSERT_TRUE(disk.has_value());
    const auto before = Vorn::Test::StateOf(dump);

    const auto failed = ImportLeakDump(backend, "full", dump);
    ASSERT_FALSE(failed.empty()) << testing::PrintToString(backend.ErrorLines());
    const auto& event = failed.back().json;
    EXPECT_FALSE(event["result"].GetBool());
    const std::string message = event["errMsg"].GetString();
    EXPECT_NE(message.find(dump.string()), std::string::npos) << message;
    EXPECT_NE(message.find("disk full: " + dump.string()), std::string::npos) << message;
    EXPECT_EQ(Vorn::Test::StateOf(dump), before) << "every write of the failed parse is undone";

    MakeRoom();
    const auto again = ImportLeakDump(backend, "room", dump);
    ASSERT_FALSE(again.empty()) << testing::PrintToString(backend.ErrorLines());
    EXPECT_TRUE(again.back().json["result"].GetBool()) << again.back().text;

    ASSERT_FALSE(ImportLeakDump(backend, "clean", clean).empty());
    EXPECT_EQ(DerivedLeakRows(dump), DerivedLeakRows(clean));
}

// Exports asked once the project's disk is full: each fails naming its file and the disk's
// words, and leaves no part of the file behind; with room again the same export is written.
TEST(FullDiskExportEndToEnd, AnExportOnAFullDiskSaysSoAndKeepsNothing)
{
    if (!Vorn::Test::MountsAvailable()) {
        GTEST_SKIP() << "no small disk can be mounted here: " << Vorn::Test::MountsUnavailableReason();
    }
    Vorn::Test::TempDir data{"pendrask-full-disk-export"};
    std::string error;
    auto disk = ScopedMount::SmallDisk(Vorn::Test::MakeFolder(data / "disk"), ROOM_MADE_BYTES, error);
    ASSERT_TRUE(disk.has_value()) << error;
    const fs::path folder = data / "disk" / "job";
    Vorn::Test::BuildProfilerProject(data / "disk", "job", "");
    Vorn::Test::OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const auto imported = session.Import("job", folder, 1);
    const std::string rank = Vorn::Test::DeviceZeroRank(imported);
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto cards = BackendSession::Cards(imported);
    ASSERT_FALSE(cards.empty());
    struct Export {
        const char* module;
        const char* command;
        std::string params;
        std::string fileHead;
    };
    const std::vector<Export> exports = {
        {"operator", "operator/exportDetails", R"({"rankId":")" + rank + R"(","group":"Operator Type","topK":-1})",
         "operator_detail_group_by_"},
        {"advisor", "advisor/exportAffinityAPI", R"({"rankId":")" + cards.front() + R"("})", "advisor_affinity_api_"},
    };
    const auto csvFiles = [&folder] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".csv") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };

    const fs::path filler = Vorn::Test::FillDisk(folder);
    for (const Export& e : exports) {
        SCOPED_TRACE(e.command);
        const auto full = session.AskModule(e.module, e.command, e.params, "job");
        ASSERT_TRUE(full.IsObject());
        EXPECT_FALSE(full["result"].GetBool()) << BackendSession::Text(full);
        ASSERT_TRUE(full.HasMember("error")) << BackendSession::Text(full);
        const std::string message = full["error"]["message"].GetString();
        EXPECT_EQ(message.rfind("Failed to write the export file " + folder.string() + "/" + e.fileHead, 0), 0u)
            << message;
        EXPECT_NE(message.find(".csv (No space left on device); nothing was kept."), std::string::npos) << message;
        EXPECT_EQ(csvFiles(), std::vector<std::string>{}) << "no part of the file is kept";
    }

    fs::remove(filler);
    for (const Export& e : exports) {
        const auto room = session.AskModule(e.module, e.command, e.params, "job");
        ASSERT_TRUE(room.IsObject());
        EXPECT_TRUE(room["result"].GetBool()) << BackendSession::Text(room);
    }
    EXPECT_EQ(csvFiles().size(), exports.size());
}

}  // namespace
