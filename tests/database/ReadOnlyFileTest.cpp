// The one read-only opening of a file the backend only reads: through the long-path layer, so a
// folder past SQLite's 512 bytes reads as any other; never creating a file; with `untouched`,
// nothing made beside a database in WAL mode. A write refused for want of room in such a folder
// is told under the file's own path. A file of our own opens read-write the same way, and is
// made only when asked.

#include "database/ReadOnlyFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "database/LongPathVfs.h"
#include "database/SqliteStatement.h"
#include "database/StorageFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::OpenOwnFile;
using Vorn::Module::OpenReadOnlyFile;
using Vorn::Module::PrepareStatement;
using Vorn::Module::SqliteConnectionHandle;

// A folder of three components of 200 bytes below `root`: past SQLite's own limit.
fs::path LongFolder(const fs::path& root)
{
    fs::path folder = root;
    for (char c : {'a', 'b', 'c'}) {
        folder /= std::string(200, c);
    }
    fs::create_directories(folder);
    return folder;
}

// The database `sql` makes (outside a transaction), built in `scratch` and moved to `target`.
void MoveIn(const fs::path& scratch, const std::string& sql, const fs::path& target)
{
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(scratch.c_str(), &raw), SQLITE_OK);
        const SqliteConnectionHandle connection(raw);
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    }
    fs::rename(scratch, target);
}

std::string FirstValue(const SqliteConnectionHandle& connection, const std::string& sql)
{
    const auto statement = PrepareStatement(connection.get(), sql);
    return statement && sqlite3_step(statement.get()) == SQLITE_ROW
               ? reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0))
               : "no row";
}

TEST(ReadOnlyFileTest, AFileOfALongFolderReadsAndNothingIsCreatedOrWritten)
{
    Vorn::Test::TempDir dir{"pendrask-read-only-file"};
    const fs::path db = LongFolder(dir.Path()) / "x.db";
    ASSERT_GT(db.string().size(), 600u);
    MoveIn(dir.Path() / "scratch.db", "PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES ('kept');", db);
    const auto before = Vorn::Test::StateOf(db);
    for (const bool untouched : {true, false}) {
        SCOPED_TRACE(untouched ? "untouched" : "read-only");
        std::string cause;
        const auto connection = OpenReadOnlyFile(db.string(), cause, {.untouched = untouched});
        ASSERT_TRUE(connection) << cause;
        EXPECT_EQ(FirstValue(connection, "SELECT v FROM t"), "kept");
        EXPECT_EQ(sqlite3_exec(connection.get(), "INSERT INTO t VALUES ('x')", nullptr, nullptr, nullptr),
                  SQLITE_READONLY);
        if (untouched) {
            EXPECT_EQ(Vorn::Test::StateOf(db), before) << "nothing beside the file";
        }
    }
    EXPECT_EQ(Vorn::Test::StateOf(db).sha256, before.sha256);

    std::string cause;
    const fs::path missing = db.parent_path() / "missing.db";
    EXPECT_FALSE(OpenReadOnlyFile(missing.string(), cause));
    EXPECT_EQ(cause.rfind("unable to open database file", 0), 0u) << cause;
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ReadOnlyFileTest, AnOwnFileOfALongFolderIsWrittenAndMadeOnlyWhenAsked)
{
    Vorn::Test::TempDir dir{"pendrask-own-file"};
    const fs::path db = LongFolder(dir.Path()) / "side.db";
    std::string cause;
    EXPECT_FALSE(OpenOwnFile(db.string(), cause));
    EXPECT_EQ(cause.rfind("unable to open database file", 0), 0u) << cause;
    EXPECT_FALSE(fs::exists(db));
    {
        const auto created = OpenOwnFile(db.string(), cause, {.create = true, .oneThread = true});
        ASSERT_TRUE(created) << cause;
        EXPECT_TRUE(Vorn::Module::RunStatements(created.get(), "CREATE TABLE t(v); INSERT INTO t VALUES ('own');",
                                                "Own file statement"));
    }
    const auto reopened = OpenOwnFile(db.string(), cause);
    ASSERT_TRUE(reopened) << cause;
    EXPECT_EQ(FirstValue(reopened, "SELECT v FROM t"), "own");
    EXPECT_EQ(sqlite3_exec(reopened.get(), "UPDATE t SET v = 'again'", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(FirstValue(reopened, "SELECT v FROM t"), "again");
}

TEST(ReadOnlyFileTest, ANoRoomFaultOfALongFolderIsToldUnderTheFilesOwnPath)
{
    Vorn::Test::TempDir dir{"pendrask-read-only-fault"};
    const fs::path db = LongFolder(dir.Path()) / "x.db";
    MoveIn(dir.Path() / "scratch.db", "CREATE TABLE t(v);", db);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, Vorn::Module::LongPathVfsName()), SQLITE_OK);
    const SqliteConnectionHandle connection(raw);
    // The name the layer gives SQLite, which its file layer records a fault under.
    const std::string layerName = sqlite3_db_filename(raw, "main");
    ASSERT_EQ(layerName.rfind("/proc/self/fd/", 0), 0u) << layerName;

    auto& faults = Vorn::Module::StorageFaults::Instance();
    faults.RecordNoRoom(layerName, layerName + "-wal", ENOSPC);
    EXPECT_EQ(faults.Describe(db.string()),
              "disk full: " + db.string() + "-wal could not be written: No space left on device");
    faults.Forget(db.string());
    EXPECT_EQ(faults.Describe(layerName), "");
}

}  // namespace
