// A disk that fills while a profiler database is imported, at each point between the import's
// writes and while its log is copied into the file (the test build's "disktest/fill", which
// refuses the unix layer's writes as a full disk does): the import either fails saying the
// file and "disk full" and leaves the file as it was, or succeeds with the file a clean import
// leaves; and once the disk has room, a new import of the file equals a clean one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

std::string Bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

using Vorn::Test::Eventually;

// What an import leaves in a profiler database, as another program reads it: the user version,
// the tables with their columns, and every row. The schema version is left out: a failed import
// taken back and done again moves it further than one clean import.
std::vector<std::string> Content(const fs::path& db)
{
    std::vector<std::string> content =
        Vorn::Test::ReadSqlRows(db, "SELECT 'version ' || user_version FROM pragma_user_version");
    for (const std::string& table : Vorn::Test::ReadSqlColumn(
             db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const auto columns = Vorn::Test::ReadSqlColumn(db, "SELECT name FROM pragma_table_xinfo('" + table + "')");
        std::string row = "quote(\"" + columns.at(0) + "\")";
        std::string header = table + ":";
        for (const std::string& column : columns) {
            header += " " + column;
        }
        for (size_t i = 1; i < columns.size(); ++i) {
            row += " || ',' || quote(\"" + columns[i] + "\")";
        }
        content.push_back(header);
        for (const std::string& line : Vorn::Test::ReadSqlColumn(db, "SELECT " + row + " FROM \"" + table + "\" ORDER BY 1")) {
            content.push_back("  " + line);
        }
    }
    return content;
}

// The journal mode (header bytes 18 and 19), the user version and the tables with their columns.
std::vector<std::string> SchemaState(const fs::path& db)
{
    std::vector<std::string> state = {"header " + Bytes(db).substr(18, 2)};
    for (const auto& row : Vorn::Test::ReadSqlRows(db, "SELECT 'version ' || user_version FROM pragma_user_version")) {
        state.push_back(row);
    }
    for (const auto& row : Vorn::Test::ReadSqlRows(
             db, "SELECT m.type || ' ' || m.name || ' ' || coalesce(group_concat(c.name), '') FROM "
                 "sqlite_master m LEFT JOIN pragma_table_xinfo(m.name) c WHERE m.name NOT LIKE 'sqlite_autoindex%' "
                 "GROUP BY m.name ORDER BY m.name")) {
        state.push_back(row);
    }
    return state;
}

// Each failure names the file and the full disk.
void ExpectDiskFullNamed(const std::vector<std::string>& failures, const fs::path& db)
{
    EXPECT_FALSE(failures.empty());
    for (const std::string& failure : failures) {
        EXPECT_NE(failure.find(db.string()), std::string::npos) << failure;
        EXPECT_NE(failure.find("disk full"), std::string::npos) << failure;
    }
}

struct WriteCounts {
    int64_t commits = -1;
    int64_t checkpointWrites = -1;
    int64_t failed = -1;
};

// A point where the disk fills: the disk is full for `failures` writes from there (0: until
// the import has ended).
struct FullAt {
    std::string point;
    int64_t at;
    int64_t failures;
    std::string Name() const { return point + " " + std::to_string(at) + (failures == 0 ? " until the end" : " once"); }
};

class DiskFullImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.IsReady());
        generated = data.Path() / "generated.db";
        const auto run = Vorn::Test::RunCommand(
            "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", "300", "--seed",
                        "5", "--out", generated.string()});
        ASSERT_EQ(run.exitCode, 0);
    }

    // A copy of the generated database in a folder of its own.
    fs::path Copy(const std::string& name)
    {
        const fs::path db = data.Path() / name / "dravik_1.db";
        fs::create_directories(db.parent_path());
        fs::copy_file(generated, db);
        return db;
    }

    // The disk under `db` fills at `point`; "none" gives it room again. The counts of the fault
    // this ends.
    WriteCounts Fill(const fs::path& db, const std::string& point, int64_t at = 0, int64_t failures = 1)
    {
        const fs::path report = data.Path() / "report.txt";
        fs::remove(report);
        const auto answer = backend.AskModule(
            "disktest", "disktest/fill",
            R"({"file":")" + db.string() + R"(","point":")" + point + R"(","at":)" + std::to_string(at) +
                R"(,"failures":)" + std::to_string(failures) + R"(,"reportFile":")" + report.string() + R"("})");
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
        WriteCounts counts;
        std::smatch match;
        const std::string text = Bytes(report);
        if (std::regex_search(text, match, std::regex(R"(commits=(\d+) checkpointWrites=(\d+) failed=(\d+))"))) {
            counts = {std::stoll(match[1]), std::stoll(match[2]), std::stoll(match[3])};
        }
        return counts;
    }

    // Every message of the import up to its end, and the failures that follow its reply.
    std::vector<NamedMessage> Import(const std::string& project, const fs::path& db)
    {
        auto messages = backend.Import(project, db.parent_path());
        if (!messages.empty() && Vorn::Test::ParseFailTexts(messages).empty()) {
            auto more = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/fail", 1, std::chrono::seconds(3));
            std::move(more.begin(), more.end(), std::back_inserter(messages));
        }
        return messages;
    }

    // The backend's log lines that hold `text`, for failure messages.
    std::string LogLinesWith(const std::string& text)
    {
        std::string lines;
        std::istringstream log(backend.Server().ReadLog());
        for (std::string line; std::getline(log, line);) {
            if (line.find(text) != std::string::npos) {
                lines += line + "\n";
            }
        }
        return lines;
    }

    // The log as it is now: the mark Settled counts from.
    std::string LogMark() { return backend.Server().ReadLog(); }

    // The import of `db` begun after the log read `mark` has done its last write: what it added
    // taken back when it failed, else its log copied into the file or kept for want of room.
    bool Settled(const fs::path& db, const std::string& mark, bool failed)
    {
        const auto count = [](const std::string& log, const std::string& text) {
            size_t found = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
                ++found;
            }
            return found;
        };
        const std::vector<std::string> markers =
            failed ? std::vector<std::string>{"what the failed import added to " + db.string()}
                   : std::vector<std::string>{"Checkpointed " + db.string(),
                                              "The write-ahead log of " + db.string() + " is kept"};
        return Eventually([&] {
            const std::string log = backend.Server().ReadLog();
            for (const std::string& marker : markers) {
                if (count(log, marker) > count(mark, marker)) {
                    return true;
                }
            }
            return false;
        });
    }

    void RunCases(const std::function<std::vector<FullAt>(const WriteCounts&)>& points);

    Vorn::Test::TempDir data{"pendrask-disk-full"};
    BackendSession backend;
    fs::path generated;
};

// Imports a copy of the file with the disk full at each of `points` (its clean import's counts
// given), then with room; and checks what the backend leaves in the files when it ends.
void DiskFullImportEndToEnd::RunCases(const std::function<std::vector<FullAt>(const WriteCounts&)>& points)
{
    const fs::path cleanDb = Copy("clean");
    Fill(cleanDb, "count");
    const auto clean = Import("clean", cleanDb);
    ASSERT_EQ(BackendSession::Cards(clean).size(), 1u) << backend.Server().ReadLog();
    ASSERT_TRUE(Settled(cleanDb, "", false)) << backend.Server().ReadLog();
    const WriteCounts counts = Fill(cleanDb, "none");
    const auto reference = Content(cleanDb);
    ASSERT_GT(counts.commits, 3) << "the import writes in a few commits";
    ASSERT_GT(counts.checkpointWrites, 1);
    const auto schemaBefore = SchemaState(generated);
    std::vector<fs::path> imported;
    int n = 0;
    for (const FullAt& c : points(counts)) {
        SCOPED_TRACE(c.Name());
        const fs::path db = Copy("job" + std::to_string(++n));
        imported.push_back(db);
        Fill(db, c.point, c.at, c.failures);
        std::string mark = LogMark();
        const auto messages = Import("full" + std::to_string(n), db);
        ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
        const auto failures = Vorn::Test::ParseFailTexts(messages);
        EXPECT_TRUE(Settled(db, mark, !failures.empty())) << backend.Server().ReadLog();
        mark = LogMark();
        const WriteCounts faulted = Fill(db, "none");
        if (faulted.failed == 0) {
            // The fault came after the import's last write.
            EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
        }
        if (failures.empty()) {
            EXPECT_EQ(BackendSession::Cards(messages).size(), 1u);
            EXPECT_TRUE(Eventually([&] { return Content(db) == reference; }))
                << testing::PrintToString(Content(db));
        } else {
            ExpectDiskFullNamed(failures, db);
            if (c.failures == 0) {
                // The disk stayed full under the undo too: the next import that fails takes the
                // file back to what it was before this one.
                EXPECT_TRUE(backend.Server().WaitForLog("Cannot take back the import's change of " + db.string()));
                Fill(db, "commit", 2, 1);
                const auto retried = Import("retried" + std::to_string(n), db);
                EXPECT_TRUE(Settled(db, mark, true));
                EXPECT_EQ(Fill(db, "none").failed, 1);
                ExpectDiskFullNamed(Vorn::Test::ParseFailTexts(retried), db);
            }
            EXPECT_TRUE(Eventually([&] {
                return Vorn::Test::StateOf(db).sideFiles.empty() && SchemaState(db) == schemaBefore;
            })) << testing::PrintToString(Vorn::Test::StateOf(db))
                << testing::PrintToString(SchemaState(db)) << LogLinesWith("take back");
        }
        // With room again, the file imports as a clean one.
        mark = LogMark();
        const auto again = Import("again" + std::to_string(n), db);
        EXPECT_TRUE(Vorn::Test::ParseFailTexts(again).empty())
            << testing::PrintToString(Vorn::Test::ParseFailTexts(again));
        EXPECT_TRUE(Settled(db, mark, false));
        EXPECT_TRUE(Eventually([&] { return Content(db) == reference; })) << testing::PrintToString(Content(db));
    }
    // What the backend leaves in the files when it ends, as another program then reads them.
    backend.Server().Kill();
    const auto cleanAtEnd = Content(cleanDb);
    for (const fs::path& db : imported) {
        SCOPED_TRACE(db.string());
        EXPECT_EQ(Content(db), cleanAtEnd);
    }
}

// After each commit of the import (and before its first write), the disk full for one write:
// another program's file freed room right after.
TEST_F(DiskFullImportEndToEnd, FullForOneWriteAfterAnyCommitIsNamedOrLeavesACleanImport)
{
    RunCases([](const WriteCounts& counts) {
        std::vector<FullAt> points;
        for (int64_t at = 0; at <= counts.commits; ++at) {
            points.push_back({"commit", at, 1});
        }
        return points;
    });
}

// The disk full until the import has ended, from early and late commits, and while the log is
// copied into the file (from its first page and half way), for one write or to the end.
TEST_F(DiskFullImportEndToEnd, FullToTheEndOrWhileTheLogIsCopiedIsNamedOrLeavesACleanImport)
{
    RunCases([](const WriteCounts& counts) {
        std::vector<FullAt> points = {{"commit", 2, 0}, {"commit", counts.commits - 1, 0}};
        for (const int64_t at : {int64_t{0}, counts.checkpointWrites / 2}) {
            points.push_back({"checkpoint", at, 1});
            points.push_back({"checkpoint", at, 0});
        }
        return points;
    });
}

// The import opens the file's memory and summary databases on its first task while the
// operator depths are written on others: a depth commit the full disk refuses fails the import,
// and its take-back may be queued before those databases are opened. It waits for them: opened
// after the take-back, they would keep their connections on the file, and with them its
// write-ahead log and shared memory, and the journal it had.
TEST_F(DiskFullImportEndToEnd, ATakeBackWaitsForTheImportsOwnOpeningsOfTheFile)
{
    const fs::path db = Copy("held");
    // Memory rows, so that the memory database is opened, after the hold, before the summary one.
    Vorn::Test::WriteSqlDatabase(db.string(), "INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, deviceId) "
                                              "VALUES (1, 64, 10, 20, 0);");
    const auto schemaBefore = SchemaState(db);
    const fs::path release = data.Path() / "release-open";
    const auto hold = backend.AskModule("memtest", "memtest/holdOpen",
                                        R"({"releaseFile":")" + release.string() + R"(","fileName":")" +
                                            db.filename().string() + "\"}");
    ASSERT_TRUE(hold.IsObject() && hold["result"].GetBool()) << BackendSession::Text(hold);
    Fill(db, "commit", 3, 1);  // the operator depths' commit
    const std::string mark = LogMark();
    ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action",
                                                     Vorn::Test::ImportParams("held", db.parent_path().string(), "1"))));
    ASSERT_TRUE(backend.Server().WaitForLog("A memory database open holds.")) << backend.Server().ReadLog();
    // The import fails while its first task is held ...
    const auto failed = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/fail", 1, std::chrono::seconds(20));
    ExpectDiskFullNamed(Vorn::Test::ParseFailTexts(failed), db);
    // ... and its take-back has begun: it closed the file's databases, or it waits for the task.
    const std::string closed = "caches kept of the replaced file " + db.string();
    const std::string waits = "Waiting for the import work on " + db.string();
    EXPECT_TRUE(Eventually([&] {
        const std::string log = backend.Server().ReadLog().substr(mark.size());
        return log.find(closed) != std::string::npos || log.find(waits) != std::string::npos;
    })) << backend.Server().ReadLog();
    std::ofstream(release) << "go";
    EXPECT_TRUE(Settled(db, mark, true)) << backend.Server().ReadLog();
    Fill(db, "none");
    EXPECT_TRUE(Eventually([&] {
        return Vorn::Test::StateOf(db).sideFiles.empty() && SchemaState(db) == schemaBefore;
    })) << testing::PrintToString(Vorn::Test::StateOf(db))
        << testing::PrintToString(SchemaState(db)) << LogLinesWith("journal");
}

}  // namespace
