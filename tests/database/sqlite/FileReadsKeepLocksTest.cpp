// Our reads of a database file and of its shared index, made while a connection of ours holds
// a lock on them, leave that lock in place: another process still cannot take a conflicting one.
// (POSIX drops every lock a process holds on a file once any descriptor of the file closes.)

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/LongPathVfs.h"
#include "database/sqlite/FileFormat.h"
#include "modules/import/ProjectParserBase.h"
#include "tests/support/TempDir.h"

namespace {

namespace Format = Vorn::Module::SqliteFormat;

// Where SQLite's unix layer takes its locks: the reserved byte and the first of the shared
// bytes of a database file, and the writer's byte of the shared index beside one in WAL mode.
constexpr off_t RESERVED_BYTE = 0x40000001;
constexpr off_t SHARED_BYTE = 0x40000002;
constexpr off_t INDEX_WRITER_BYTE = 120;

// True when another process can take a write lock on `length` bytes of `file` at `at`. A child
// made by fork would share the books SQLite keeps of this process's locks, so it asks the
// kernel itself.
bool AnotherProcessCanLock(const std::string& file, off_t at)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Connection {
    explicit Connection(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Vorn::Module::LongPathVfsName());
    }
    ~Connection() { sqlite3_close_v2(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int Run(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

    sqlite3* db = nullptr;
};

struct LockCase {
    const char* name;
    bool wal;
    const char* lockedFile;  // beside the database: "" for the file itself, "-shm" for its index
    off_t lockedByte;
    std::function<bool(const std::string&)> read;
};

TEST(FileReadsKeepLocksTest, AReadOfAFileAConnectionHoldsLeavesItsLockInPlace)
{
    const std::vector<LockCase> cases = {
        {"header of a file in rollback mode", false, "", RESERVED_BYTE,
         [](const std::string& db) { return Format::ReadDatabaseHeader(db).has_value(); }},
        {"header of a file in WAL mode", true, "", SHARED_BYTE,
         [](const std::string& db) { return Format::ReadDatabaseHeader(db).has_value(); }},
        {"salts of the shared index", true, "-shm", INDEX_WRITER_BYTE,
         [](const std::string& db) { return Format::ReadIndexSalts(db).has_value(); }},
        {"project kind of the file", false, "", RESERVED_BYTE,
         [](const std::string& db) { return Vorn::Module::DetectProjectType(db).path == db; }},
        {"page of the file", false, "", RESERVED_BYTE,
         [](const std::string& db) {
             Vorn::Module::DatabaseFileReader reader(db);
             std::vector<unsigned char> page(512);
             return reader.Read(512, page.data(), page.size());
         }},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vorn::Test::TempDir dir{"pendrask-locks"};
        const std::string db = (dir.Path() / "profile.db").string();
        Connection holder(db);
        ASSERT_EQ(holder.Run(std::string("PRAGMA page_size = 512; PRAGMA journal_mode = ") + (c.wal ? "WAL" : "DELETE") +
                             "; CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(2000));"),
                  SQLITE_OK);
        ASSERT_EQ(holder.Run("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"), SQLITE_OK);
        const std::string locked = db + c.lockedFile;
        ASSERT_FALSE(AnotherProcessCanLock(locked, c.lockedByte));

        EXPECT_TRUE(c.read(db));

        EXPECT_FALSE(AnotherProcessCanLock(locked, c.lockedByte));
        EXPECT_EQ(holder.Run("COMMIT"), SQLITE_OK);
    }
}

// Once no connection holds the file, the same reads answer from the file as it is.
TEST(FileReadsKeepLocksTest, TheReadsAnswerWhenNoConnectionHoldsTheFile)
{
    Vorn::Test::TempDir dir{"pendrask-locks"};
    const std::string db = (dir.Path() / "profile.db").string();
    {
        Connection writer(db);
        ASSERT_EQ(writer.Run("PRAGMA page_size = 1024; CREATE TABLE t(x);"), SQLITE_OK);
    }
    const auto header = Format::ReadDatabaseHeader(db);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->pageSize, 1024u);
    EXPECT_EQ(header->pageCount, 2u);
    std::vector<unsigned char> past(16);
    EXPECT_FALSE(Vorn::Module::ReadDatabaseFileBytes(db, 2048, past.data(), past.size()));
    EXPECT_FALSE(Format::ReadDatabaseHeader((dir.Path() / "missing.db").string()).has_value());
}

}  // namespace
