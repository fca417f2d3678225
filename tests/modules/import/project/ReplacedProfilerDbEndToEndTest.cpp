// A rank's profiler database replaced on disk (renamed over, or copied over in place) and
// imported again into the open project ("import/action", projectAction 1, no conflict):
// every view answers the new file's rows, as a backend that never saw the first file does,
// and the new file keeps its own rows on disk (none of the first file's write-ahead frames
// reach it), also when the backend was stopped before the file was replaced. The same file
// imported again unchanged keeps what was built for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/OverallRows.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// A generated rank: different seeds and sizes give different tasks, kernels and operators.
void Generate(const fs::path& out, int tasks, int seed)
{
    fs::create_directories(out.parent_path());
    const auto generated = Vorn::Test::RunCommand(
        "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", std::to_string(tasks),
                    "--communication-ops", std::to_string(tasks / 50), "--tasks-per-op", "4", "--groups", "2",
                    "--planes", "2", "--seed", std::to_string(seed), "--out", out.string()});
    ASSERT_EQ(generated.exitCode, 0) << generated.output;
    Vorn::Test::WriteSqlDatabase(out.string(), Vorn::Test::OVERALL_ROWS);
}

// The kernel chains of KernelE2EFixture; `rewiredSql` changes what the chains are read from.
void ChainsFile(const fs::path& out, const std::string& rewiredSql = "")
{
    fs::create_directories(out.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows() + rewiredSql).Build(out);
}

// The same tasks at the same times, launched by other calls: the first AddKernel hangs under
// aten::mul's launch, and the mm kernel moves to another stream.
void RewiredChainsFile(const fs::path& out)
{
    ChainsFile(out, "UPDATE TASK SET connectionId = 41 WHERE connectionId = 21;"
                    "UPDATE TASK SET streamId = 3 WHERE connectionId = 91;");
}

enum class Replacement { RENAME_OVER, COPY_IN_PLACE };
// Whether the rank is taken out of the project ("remote/delete") before its file is replaced.
enum class Deletion { KEPT, DELETED_FIRST };

void Replace(const fs::path& target, const fs::path& replacement, Replacement how)
{
    // The whole database in its main file, which is what is copied.
    Vorn::Test::WriteSqlDatabase(replacement.string(), "PRAGMA journal_mode = DELETE;");
    if (how == Replacement::RENAME_OVER) {
        const fs::path staged = target.string() + ".new";
        fs::copy_file(replacement, staged, fs::copy_options::overwrite_existing);
        fs::rename(staged, target);
        return;
    }
    // Truncated and written through the same inode.
    fs::copy_file(replacement, target, fs::copy_options::overwrite_existing);
}

// A framework profiler's database of one rank (one card) with memory-usage curves of
// `allocatedMb` at two times.
void MemoryFile(const fs::path& out, int allocatedMb)
{
    fs::create_directories(out.parent_path());
    const std::string bytes = std::to_string(allocatedMb * 1048576);
    Vorn::Test::ProfilerDbBuilder()
        .Schema()
        .SampleRows()
        .Sql("DELETE FROM RANK_DEVICE_MAP WHERE rankId = 1;"
             "INSERT INTO STRING_IDS(id, value) VALUES (20, 'ZEVK+QORM');"
             "INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, totalReserved, totalActive, streamPtr, "
             "deviceId) VALUES (20, 3001000, " + bytes + ", 20971520, 5242880, 7, 0), (20, 4001000, " + bytes +
             ", 20971520, 5242880, 7, 0);")
        .Build(out);
}

// Two different files of one rank and the views that tell them apart.
struct FilePair {
    std::function<void(const fs::path&)> first;
    std::function<void(const fs::path&)> second;
    std::vector<std::string> views;
    uint64_t laneEnd = 0;                 // the lanes' window, from 0
    fs::path file = "node/dravik_1.db";  // below the job folder
};

const FilePair CHAINS_VIEW{nullptr, nullptr, {"chains"}};
const FilePair CHAINS{[](const fs::path& out) { ChainsFile(out); }, RewiredChainsFile, {"chains"}};
const FilePair GENERATED{[](const fs::path& out) { Generate(out, 600, 5); },
                         [](const fs::path& out) { Generate(out, 900, 6); },
                         {"overall", "stream lane", "kernels"},
                         100000000000};
const FilePair MEMORY{[](const fs::path& out) { MemoryFile(out, 10); },
                      [](const fs::path& out) { MemoryFile(out, 30); },
                      {"memory usage"},
                      0,
                      "zorbel_pytorch_profiler_0.db"};

class ReplacedProfilerDbEndToEnd : public ::testing::Test {
protected:
    fs::path Job() const { return data.Path() / "job"; }
    fs::path Db() const { return Job() / "node" / "dravik_1.db"; }

    // The one card of an import of the job into the project "job", once the import's units
    // (which write into the file after "parse/success") are done: the file is then replaced
    // as a user would replace a file no program writes.
    static std::string ImportCard(BackendSession& backend, const fs::path& job)
    {
        constexpr size_t UNITS = 3;
        const auto messages = backend.Import("job", job);
        const auto cards = BackendSession::Cards(messages);
        EXPECT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
        const auto units = static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const auto& message) {
            return message.name == "parse/unitCompleted";
        }));
        if (units < UNITS) {
            EXPECT_FALSE(Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/unitCompleted", UNITS - units,
                                                          BackendSession::IMPORT_WAIT)
                             .empty());
        }
        return cards.empty() ? "" : cards.front();
    }

    // The body of each of the views; "failed" and the answer for a failed one.
    std::map<std::string, std::string> Views(BackendSession& backend, const std::string& rank,
                                             const FilePair& files) const
    {
        return Views(backend, rank, files, Job() / files.file);
    }

    static std::map<std::string, std::string> Views(BackendSession& backend, const std::string& rank,
                                                    const FilePair& files, const fs::path& dbPath)
    {
        const std::string db = dbPath.string();
        const auto lane = [&rank, &files](const std::string& metaType, const std::string& thread) {
            return R"({"cardId":")" + rank + R"(","processId":"0","threadId":")" + thread + R"(","metaType":")" +
                   metaType + R"(","startTime":0,"endTime":)" + std::to_string(files.laneEnd) + R"(,"timePerPx":1})";
        };
        struct Request {
            std::string moduleName;
            std::string command;
            std::string params;
        };
        const std::map<std::string, Request> requests{
            {"overall", {"timeline", "systemView/overall", R"({"rankId":")" + rank + R"(","current":1,"pageSize":10})"}},
            {"chains",
             {"timeline", "unit/kernelE2ETime",
              R"({"rankId":")" + rank + R"(","startTime":0,"endTime":0,"current":1,"pageSize":5})"}},
            {"stream lane", {"timeline", "unit/threadTraces", lane("Zorbel Hardware", "0")}},
            {"kernels",
             {"timeline", "unit/kernelDetails",
              R"({"rankId":")" + rank + R"(","current":1,"pageSize":5,"orderBy":"duration","order":"descend"})"}},
            {"memory usage", {"memory", "Memory/view/memoryUsage", R"({"rankId":")" + rank + R"(","type":"Overall"})"}},
        };
        std::map<std::string, std::string> answers;
        for (const std::string& view : files.views) {
            const auto& request = requests.at(view);
            const auto answer = backend.AskModule(request.moduleName, request.command, request.params, db);
            const bool ok = answer.IsObject() && answer["result"].GetBool();
            answers[view] = ok ? BackendSession::Text(answer["body"]) : "failed: " + BackendSession::Text(answer);
        }
        return answers;
    }

    void ExpectNewFileAnswered(const FilePair& files, Replacement how, Deletion deletion = Deletion::KEPT)
    {
        const fs::path db = Job() / files.file;
        files.first(db);
        const fs::path next = data.Path() / "next" / files.file.filename();
        files.second(next);

        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        const std::string firstRank = ImportCard(backend, Job());
        ASSERT_FALSE(firstRank.empty());
        const auto first = Views(backend, firstRank, files);
        if (deletion == Deletion::DELETED_FIRST) {
            const auto deleted = backend.SendUntil("timeline", "remote/delete",
                                                   R"({"rankId":[")" + firstRank + R"("]})", "remote/delete");
            ASSERT_FALSE(deleted.empty());
            ASSERT_TRUE(deleted.back().json["result"].GetBool());
        }

        Replace(db, next, how);
        const std::string rank = ImportCard(backend, Job());
        ASSERT_FALSE(rank.empty());
        const auto reimported = Views(backend, rank, files);

        BackendSession fresh;
        ASSERT_TRUE(fresh.IsReady());
        ASSERT_EQ(ImportCard(fresh, Job()), rank);
        const auto expected = Views(fresh, rank, files);
        for (const auto& [view, answer] : expected) {
            EXPECT_NE(answer.rfind("failed", 0), 0u) << view << ": " << answer;
            // The two files give other answers, so an answer of the first file shows here.
            EXPECT_NE(first.at(view), answer) << view;
            EXPECT_EQ(reimported.at(view), answer) << view;
        }
        EXPECT_TRUE(backend.HeartCheck());
        backend.Server().Kill();
        fresh.Server().Kill();
        // The user's new file holds its own rows, whatever our connections left beside it.
        EXPECT_EQ(UserRows(db), UserRows(next));
    }

    // What a program opening the file (with whatever lies beside it) reads of the profiler's
    // own rows, and whether SQLite finds it sound.
    static std::vector<std::string> UserRows(const fs::path& db)
    {
        auto rows = Vorn::Test::ReadSqlRows(db, "PRAGMA integrity_check");
        for (const auto& row : Vorn::Test::ReadSqlRows(
                 db, "SELECT count(*), total(startNs), total(endNs), total(connectionId), total(streamId) FROM TASK")) {
            rows.push_back(row);
        }
        return rows;
    }

    static uintmax_t SizeOrZero(const fs::path& path)
    {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return error ? 0 : size;
    }

    // A backend stopped (as the desktop shell stops it) after the import's work on the file
    // ended; then the file is replaced, and a new backend imports it.
    void ExpectStoppedThenReplacedFileReadAsItself(Replacement how)
    {
        GENERATED.first(Db());
        const fs::path next = data.Path() / "next" / "dravik_1.db";
        GENERATED.second(next);
        const fs::path wal = Db().string() + "-wal";
        {
            BackendSession backend;
            ASSERT_TRUE(backend.IsReady());
            ASSERT_FALSE(ImportCard(backend, Job()).empty());
            ASSERT_TRUE(backend.Server().WaitForLog("Checkpointed", std::chrono::seconds(30)))
                << backend.Server().ReadLog();
            backend.Server().Kill();
        }
        // Our writes are in the user's file itself: nothing of ours waits beside it.
        EXPECT_EQ(SizeOrZero(wal), 0u);
        Replace(Db(), next, how);

        // The same file in a folder no backend has seen.
        const fs::path pristineJob = data.Path() / "pristine";
        fs::create_directories(pristineJob / "node");
        fs::copy_file(next, pristineJob / "node" / "dravik_1.db");
        BackendSession fresh;
        ASSERT_TRUE(fresh.IsReady());
        const std::string pristineRank = ImportCard(fresh, pristineJob);
        const auto expected = Views(fresh, pristineRank, GENERATED, pristineJob / "node" / "dravik_1.db");

        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        const std::string rank = ImportCard(backend, Job());
        ASSERT_FALSE(rank.empty());
        EXPECT_EQ(Views(backend, rank, GENERATED), expected);
        backend.Server().Kill();
        EXPECT_EQ(UserRows(Db()), UserRows(next));
    }

    Vorn::Test::TempDir data{"pendrask-replaced-db"};
};

TEST_F(ReplacedProfilerDbEndToEnd, RenamedOverFileIsReadAnew)
{
    ExpectNewFileAnswered(GENERATED, Replacement::RENAME_OVER);
}

TEST_F(ReplacedProfilerDbEndToEnd, FileCopiedOverInPlaceIsReadAnew)
{
    ExpectNewFileAnswered(GENERATED, Replacement::COPY_IN_PLACE);
}

TEST_F(ReplacedProfilerDbEndToEnd, RenamedOverAfterTheBackendStoppedIsReadAsItself)
{
    ExpectStoppedThenReplacedFileReadAsItself(Replacement::RENAME_OVER);
}

TEST_F(ReplacedProfilerDbEndToEnd, CopiedOverAfterTheBackendStoppedIsReadAsItself)
{
    ExpectStoppedThenReplacedFileReadAsItself(Replacement::COPY_IN_PLACE);
}

// The kernel chains read anew: what was built for the first file is cleared for this file.
TEST_F(ReplacedProfilerDbEndToEnd, ChainsOfARenamedOverFileAreReadAnew)
{
    ExpectNewFileAnswered(CHAINS, Replacement::RENAME_OVER);
}

TEST_F(ReplacedProfilerDbEndToEnd, ChainsOfAFileCopiedOverInPlaceAreReadAnew)
{
    ExpectNewFileAnswered(CHAINS, Replacement::COPY_IN_PLACE);
}

// The memory-usage curves read anew: the curves kept for the rank's first file are dropped.
TEST_F(ReplacedProfilerDbEndToEnd, MemoryCurvesOfARenamedOverFileAreReadAnew)
{
    ExpectNewFileAnswered(MEMORY, Replacement::RENAME_OVER);
}

TEST_F(ReplacedProfilerDbEndToEnd, MemoryCurvesOfAFileCopiedOverInPlaceAreReadAnew)
{
    ExpectNewFileAnswered(MEMORY, Replacement::COPY_IN_PLACE);
}

// A rank deleted from the project and its file replaced before it is imported again: nothing
// read or built from the first file answers for the new one.
TEST_F(ReplacedProfilerDbEndToEnd, DeletedRankWhoseFileIsReplacedIsReadAnew)
{
    for (const FilePair* files : {&GENERATED, &CHAINS, &MEMORY}) {
        SCOPED_TRACE(files->views.front());
        ExpectNewFileAnswered(*files, Replacement::RENAME_OVER, Deletion::DELETED_FIRST);
        fs::remove_all(data.Path());
        fs::create_directories(data.Path());
    }
}

// Imported again unchanged: the same answers, the kernel chains from what was built (no
// needless re-read), and the connections kept without a complaint.
TEST_F(ReplacedProfilerDbEndToEnd, UnchangedFileKeepsWhatWasBuilt)
{
    ChainsFile(Db());
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    // The chains are kept only while the machine has memory to spare, which other tests
    // running beside this one can take.
    const auto plenty = backend.AskModule("memorytest", "memorytest/setFreeMemory", R"({"bytes":17179869184})");
    ASSERT_TRUE(plenty.IsObject() && plenty["result"].GetBool());
    const std::string rank = ImportCard(backend, Job());
    ASSERT_FALSE(rank.empty());
    const auto first = Views(backend, rank, CHAINS_VIEW);
    const auto hits = [&backend] {
        const std::string log = backend.Server().ReadLog();
        size_t count = 0;
        for (size_t at = log.find("KernelE2E: cache hit."); at != std::string::npos;
             at = log.find("KernelE2E: cache hit.", at + 1)) {
            ++count;
        }
        return count;
    };
    const size_t hitsBefore = hits();

    ASSERT_EQ(ImportCard(backend, Job()), rank);
    EXPECT_EQ(Views(backend, rank, CHAINS_VIEW), first);
    EXPECT_EQ(hits(), hitsBefore + 1);
    for (const std::string& line : backend.ErrorLines()) {
        EXPECT_EQ(line.find("has a connection"), std::string::npos) << line;
    }
}

}  // namespace
