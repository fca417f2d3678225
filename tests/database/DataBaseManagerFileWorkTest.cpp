// The manager's books on profiler files replaced on disk: a file renamed or copied over the
// one its pool was opened on is told apart from the import's own writes into it, and its
// release waits for the work under way and stops the work not begun, leaving other files be.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "tests/database/DataBaseManagerTestSupport.h"
#include "tests/support/SqlFixture.h"

namespace {

namespace fs = std::filesystem;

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

TEST_F(DataBaseManagerFileWorkTest, ReleaseWaitsForWorkUnderWayAndStopsWorkNotBegun)
{
    const std::string path = OpenProfilerFile("a.db");
    const std::string kept = OpenProfilerFile("b.db");
    manager.RegisterFileIdAlias("host 0", path);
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
    EXPECT_EQ(manager.ResolveFileId("host 0"), path);
    // Work queued before the release does not begin; work queued after it does.
    EXPECT_FALSE(manager.BeginFileWork(path, queued));
    EXPECT_TRUE(manager.BeginFileWork(path, manager.GetFileWorkGeneration(path)));
    EXPECT_TRUE(manager.HasTracePool(kept));
    EXPECT_TRUE(manager.BeginFileWork(kept, 0));
}

}  // namespace
