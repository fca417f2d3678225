// The manager's books on profiler files replaced on disk: a file renamed or copied over the
// one its pool was opened on is told apart from the import's own writes into it, and its
// release waits for the work under way and for the connections lent, and stops the work not
// begun, leaving other files be.
// Our writes end up in the file itself, and frames of ours left beside a replaced file never
// reach the new one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/FileResetRegistry.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DataBaseManagerTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

namespace fs = std::filesystem;

// Runs its task when the last holder lets go.
struct OnRelease {
    std::function<void()> run;
    ~OnRelease() { run(); }
};

class DataBaseManagerFileWorkTest : public DatabaseTest::ManagerFixture {
protected:
    // A profiler database with its pool, as the import opens it.
    std::string OpenProfilerFile(const std::string& name)
    {
        const std::string path = folder.Path(name);
        Vorn::Test::WriteSqlDatabase(path, "CREATE TABLE TASK (startNs INTEGER); INSERT INTO TASK VALUES (1);");
        manager.SetDataType(DataType::DB, path);
        EXPECT_TRUE(manager.CreateTraceConnectionPool(path, path));
        return path;
    }

    // Rows written through the file's pool, in WAL mode as every import writes; with `work`
    // held around them as the import holds it.
    void WriteThroughPool(const std::string& path, bool asWork)
    {
        const auto work = asWork ? manager.BeginFileWork(path, manager.GetFileWorkGeneration(path)) : nullptr;
        const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(path));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->ExecSql("PRAGMA journal_mode = WAL;"));
        ASSERT_TRUE(connection->ExecSql("CREATE TABLE UNIT_ROWS (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                        "SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO UNIT_ROWS SELECT i FROM n;"
                                        "UPDATE TASK SET startNs = 7;"));
    }

    static uintmax_t LogSize(const std::string& path)
    {
        std::error_code error;
        const auto size = fs::file_size(path + "-wal", error);
        return error ? 0 : size;
    }

    static void Touch(const std::string& path)
    {
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    }
};

TEST_F(DataBaseManagerFileWorkTest, OwnWritesAreNoReplacementButAnotherFileIs)
{
    const std::string path = OpenProfilerFile("a.db");
    EXPECT_FALSE(manager.IsTraceFileReplaced(path));
    {
        const auto work = manager.BeginFileWork(path, manager.GetFileWorkGeneration(path));
        ASSERT_TRUE(work);
        Vorn::Test::WriteSqlDatabase(path, "CREATE TABLE OVERLAP_ANALYSIS (x); INSERT INTO TASK VALUES (2);");
        Touch(path);
        EXPECT_FALSE(manager.IsTraceFileReplaced(path));
    }
    // The file as the work left it is the pool's.
    EXPECT_FALSE(manager.IsTraceFileReplaced(path));

    struct Case {
        const char* what;
        void (*replace)(const std::string& path, const std::string& other);
    };
    const Case cases[] = {
        {"touched", [](const std::string& path, const std::string&) { Touch(path); }},
        {"copied over in place",
         [](const std::string& path, const std::string& other) {
             fs::copy_file(other, path, fs::copy_options::overwrite_existing);
         }},
        {"renamed over",
         [](const std::string& path, const std::string& other) {
             // Same size and time: only the inode differs.
             const auto time = fs::last_write_time(path);
             fs::copy_file(path, other, fs::copy_options::overwrite_existing);
             fs::last_write_time(other, time);
             fs::rename(other, path);
         }},
    };
    for (const Case& c : cases) {
        const std::string other = folder.Path("other.db");
        fs::remove(other);
        Vorn::Test::WriteSqlDatabase(other, "CREATE TABLE TASK (startNs INTEGER); INSERT INTO TASK VALUES (9);");
        c.replace(path, other);
        EXPECT_TRUE(manager.IsTraceFileReplaced(path)) << c.what;
        manager.ReleaseReplacedTraceFile(path);
        EXPECT_FALSE(manager.HasTracePool(path)) << c.what;
        EXPECT_FALSE(manager.IsTraceFileReplaced(path)) << c.what;
        ASSERT_TRUE(manager.CreateTraceConnectionPool(path, path)) << c.what;
        EXPECT_FALSE(manager.IsTraceFileReplaced(path)) << c.what;
    }
}

// The last work's end folds our writes into the file and leaves no frame beside it.
TEST_F(DataBaseManagerFileWorkTest, WorkEndLeavesTheWritesInTheFileAndAnEmptyLog)
{
    const std::string path = OpenProfilerFile("a.db");
    WriteThroughPool(path, true);
    EXPECT_EQ(LogSize(path), 0u);
    // The main file alone holds them.
    const std::string alone = folder.Path("alone.db");
    fs::copy_file(path, alone);
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(alone, "SELECT count(*) FROM UNIT_ROWS"), (std::vector<std::string>{"2000"}));
    EXPECT_FALSE(manager.IsTraceFileReplaced(path));
}

// The checkpoint at the work's end changes the file but not its rows: what a cache built from
// the file asks to keep is held from before the checkpoint until after it; a cache that keeps
// nothing, or has no such wish, holds nothing, and no cache forgets the file.
TEST_F(DataBaseManagerFileWorkTest, WorkEndHoldsWhatTheCachesKeepThroughItsCheckpoint)
{
    const std::string path = OpenProfilerFile("a.db");
    std::vector<std::string> asked;
    uintmax_t logWhenKept = 0;
    std::optional<uintmax_t> logWhenReleased;
    int resets = 0;
    const Vorn::Module::FileResetRegistration keeper(
        "keeping cache", [&resets](const Vorn::Module::ReplacedFile&) { ++resets; }, {},
        [&](const std::string& kept) -> std::shared_ptr<void> {
            asked.push_back(kept);
            logWhenKept = LogSize(kept);
            auto held = std::make_shared<OnRelease>();
            held->run = [&logWhenReleased, kept] { logWhenReleased = LogSize(kept); };
            return held;
        });
    const Vorn::Module::FileResetRegistration nothingKept(
        "cache keeping nothing", [&resets](const Vorn::Module::ReplacedFile&) { ++resets; }, {},
        [](const std::string&) -> std::shared_ptr<void> { return nullptr; });
    const Vorn::Module::FileResetRegistration noWish("plain cache",
                                                     [&resets](const Vorn::Module::ReplacedFile&) { ++resets; });

    WriteThroughPool(path, true);

    EXPECT_EQ(asked, (std::vector<std::string>{path}));
    EXPECT_GT(logWhenKept, 0u) << "kept before the checkpoint";
    ASSERT_TRUE(logWhenReleased.has_value());
    EXPECT_EQ(*logWhenReleased, 0u) << "released after it";
    EXPECT_EQ(resets, 0);
}

// Frames of ours still in the log when the file is replaced (written after the work, or kept
// for a reader) never reach the new file, whichever way it came.
TEST_F(DataBaseManagerFileWorkTest, FramesOfTheOldFileNeverReachTheNewOne)
{
    const std::pair<const char*, bool> cases[] = {{"copied over in place", true}, {"renamed over", false}};
    for (const auto& [what, inPlace] : cases) {
        const std::string path = OpenProfilerFile(std::string(inPlace ? "in-place" : "renamed") + ".db");
        WriteThroughPool(path, false);
        ASSERT_GT(LogSize(path), 0u) << what;
        const std::string other = folder.Path("other.db");
        fs::remove(other);
        Vorn::Test::WriteSqlDatabase(other, "CREATE TABLE TASK (startNs INTEGER); INSERT INTO TASK VALUES (9);");
        if (inPlace) {
            fs::copy_file(other, path, fs::copy_options::overwrite_existing);
        } else {
            fs::rename(other, path);
        }
        ASSERT_TRUE(manager.IsTraceFileReplaced(path)) << what;
        manager.ReleaseReplacedTraceFile(path);
        EXPECT_EQ(Vorn::Test::ReadSqlRows(path, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"})) << what;
        EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT startNs FROM TASK"), (std::vector<std::string>{"9"})) << what;
        EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT count(*) FROM sqlite_master WHERE name = 'UNIT_ROWS'"),
                  (std::vector<std::string>{"0"}))
            << what;
        ASSERT_TRUE(manager.CreateTraceConnectionPool(path, path)) << what;
        const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(path));
        ASSERT_TRUE(connection) << what;
        EXPECT_TRUE(connection->ExecSql("PRAGMA journal_mode = WAL; SELECT * FROM TASK;")) << what;
    }
}

TEST_F(DataBaseManagerFileWorkTest, ReleaseWaitsForWorkUnderWayAndStopsWorkNotBegun)
{
    const std::string path = OpenProfilerFile("a.db");
    const std::string kept = OpenProfilerFile("b.db");
    resolver.RegisterFileIdAlias(FileId("host 0"), DbPath(path));
    const uint64_t queued = manager.GetFileWorkGeneration(path);
    auto work = manager.BeginFileWork(path, queued);
    ASSERT_TRUE(work);
    Touch(path);

    auto release = std::async(std::launch::async, [this, &path] { return manager.ReleaseReplacedTraceFile(path); });
    EXPECT_EQ(release.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(manager.HasTracePool(path));
    work.reset();
    const auto fileIds = release.get();

    EXPECT_EQ(fileIds, (std::vector<std::string>{path, "host 0"}));
    EXPECT_FALSE(manager.HasTracePool(path));
    EXPECT_EQ(resolver.PathOf(ProjectName(), RankId("host 0")).Text(), path);
    // Work queued before the release does not begin; work queued after it does.
    EXPECT_FALSE(manager.BeginFileWork(path, queued));
    EXPECT_TRUE(manager.BeginFileWork(path, manager.GetFileWorkGeneration(path)));
    EXPECT_TRUE(manager.HasTracePool(kept));
    EXPECT_TRUE(manager.BeginFileWork(kept, 0));
}

// A connection lent when the file is replaced is waited for: once the release returns no
// connection of the old file is open, so none can later share or delete the new file's log.
TEST_F(DataBaseManagerFileWorkTest, ReleaseReturnsOnceEveryConnectionOfTheOldFileClosed)
{
    const std::string path = OpenProfilerFile("a.db");
    auto held = Timeline::GetTraceDatabase(Vorn::Module::FileId(path));
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->ExecSql("PRAGMA journal_mode = WAL; UPDATE TASK SET startNs = 2;"));
    const std::string other = folder.Path("other.db");
    Vorn::Test::WriteSqlDatabase(other, "CREATE TABLE TASK (startNs INTEGER); INSERT INTO TASK VALUES (9);");
    fs::rename(other, path);

    Vorn::Test::LogCapture log;
    auto release = std::async(std::launch::async, [this, &path] { return manager.ReleaseReplacedTraceFile(path); });
    ASSERT_TRUE(log.WaitFor("Wait all connection released. path:" + path));
    EXPECT_EQ(release.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(held->ExecSql("UPDATE TASK SET startNs = 3;"));
    held.reset();
    release.get();

    ASSERT_TRUE(manager.CreateTraceConnectionPool(path, path));
    {
        const auto connection = Timeline::GetTraceDatabase(Vorn::Module::FileId(path));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->ExecSql("PRAGMA journal_mode = WAL; INSERT INTO TASK VALUES (10);"));
    }
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(path, "SELECT startNs FROM TASK ORDER BY startNs"),
              (std::vector<std::string>{"9", "10"}));
}

}  // namespace

// The release is the one road on which the caches kept per file forget it: each registered
// reset runs once, for the released file and its file ids only, after the pools went and
// with the manager free for other threads (a reset may wait for them).
TEST_F(DataBaseManagerFileWorkTest, ReleaseResetsEveryRegisteredCacheOnceWithoutTheManagersLock)
{
    const std::string path = OpenProfilerFile("a.db");
    const std::string kept = OpenProfilerFile("b.db");
    resolver.RegisterFileIdAlias(FileId("host 0"), DbPath(path));
    resolver.RegisterFileIdAlias(FileId("host 1"), DbPath(kept));
    std::vector<std::set<std::string>> resets;
    bool poolsGone = false;
    bool managerFree = false;
    const Vorn::Module::FileResetRegistration reset("test cache", [&](const Vorn::Module::ReplacedFile& file) {
        resets.push_back(file.Ids());
        poolsGone = !manager.HasTracePool(file.Path());
        auto other = std::async(std::launch::async, [this, &kept] { return manager.HasTracePool(kept); });
        managerFree = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready && other.get();
    });

    Touch(path);
    manager.ReleaseReplacedTraceFile(path);

    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets.front(), (std::set<std::string>{path, "host 0"}));
    EXPECT_TRUE(poolsGone);
    EXPECT_TRUE(managerFree);
}
