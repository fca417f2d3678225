// Opening, configuring, clearing and closing connections; tables and attributes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/Database.h"
#include "tests/database/DatabaseTestSupport.h"

using DatabaseTest::HasExact;
using DatabaseTest::LogCapture;
using DatabaseTest::OpenedDatabase;
using DatabaseTest::TempFolder;
using Vorn::LogLevel;
using Vorn::Module::Database;

namespace {

// Each call makes a separate lock, so connections built with their own NewLock() do not exclude
// each other through it. Tests that need a common path lock pass the fixture's lock instead. It is
// recursive, so a thread already holding it can take it again.
std::shared_ptr<std::recursive_mutex> NewLock()
{
    return std::make_shared<std::recursive_mutex>();
}

// Connections in this process that use the same id reach the same in-memory database, and
// different ids give separate ones. OpenSharedMemoryDb refuses names without this prefix or
// without these parameters.
std::string SharedUri(const std::string& id)
{
    return "file:quorlet_overlap_" + id + "?mode=memory&cache=shared";
}

TEST(DatabaseOpenTest, CreatesAMissingFileAndOpensIt)
{
    TempFolder folder;
    const std::string path = folder.Path("new.db");
    Database db(NewLock());
    // The second argument asks for clearing: false keeps the tables of an existing file, true
    // drops them while opening.
    ASSERT_TRUE(db.OpenDb(path, false));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetDbPath(), path);
    EXPECT_TRUE(db.ExecSql("CREATE TABLE t(a);"));

    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetDbPath(), "");
    db.Close();  // a second close does nothing

    // A closed connection can be opened again.
    ASSERT_TRUE(db.OpenDb(path, false));
    // The table written before the close is still there, because the file was reopened without
    // clearing.
    EXPECT_TRUE(db.CheckTableExist("t"));
}

// A user's folder may be named "run's" or "a;b": the path reaches SQLite as an argument, never
// inside SQL text. Control bytes name no real folder and are still refused.
TEST(DatabaseOpenTest, OpensPathsWithAnyLegalCharacterAndRefusesControlBytes)
{
    TempFolder folder;
    // The doubled quote is in the list because a path escaped as SQL text would end up as a
    // different file name. The question mark would start the parameters if the path were read as a
    // URI.
    for (const std::string character : {"|", ";", "&", "$", ">", "<", "`", "!", "\"", "'", "''", "?", "*"}) {
        const std::string path = folder.Path("a" + character + "b.db");
        Database db(NewLock());
        ASSERT_TRUE(db.OpenDb(path, false)) << character;
        EXPECT_EQ(db.GetDbPath(), path);
        EXPECT_TRUE(db.ExecSql("CREATE TABLE t(a);")) << character;
        // The connection has to be closed before the second OpenDb below, which refuses one that
        // is still open.
        db.Close();
        // The very file named, not one with its quotes doubled.
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << character;
        ASSERT_TRUE(db.OpenDb(path, false));
        EXPECT_TRUE(db.CheckTableExist("t")) << character;
    }
    // The last entry is built with an explicit length. Written as the literal "\0" it would become
    // an empty string, and the path would be the legal "ab.db".
    for (const std::string& character : std::vector<std::string>{"\n", "\t", "\r", "\f", "\x01", "\x1f", "\x7f",
                                                               std::string(1, '\0')}) {
        LogCapture log;
        Database db(NewLock());
        const std::string path = folder.Path("a" + character + "b.db");
        // The character is printed as a number because a control byte would not be readable in the
        // output.
        EXPECT_FALSE(db.OpenDb(path, false)) << static_cast<int>(character[0]);
        EXPECT_TRUE(HasExact(log, "DB path contains a control character or NUL.", LogLevel::ERROR))
            << static_cast<int>(character[0]);
        // For the NUL entry the file system sees the path only up to that byte, so this also shows
        // that no file named "a" was made.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// SQLite's own file layer stops at 512 bytes of path; the file system, and so the backend, goes on
// to 4096. A folder removed and made again at the same long path is the new folder.
TEST(DatabaseOpenTest, OpensFilesInFoldersLongerThanSqlitesOwnLimit)
{
    TempFolder folder;
    std::string longFolder = folder.Path();
    // Each level adds a slash, 200 letters and five more characters, 206 bytes in all, so four
    // levels add 824. Every single name is 205 bytes, under the usual limit of 255 for one name.
    for (int level = 0; level < 4; ++level) {
        longFolder += "/" + std::string(200, static_cast<char>('a' + level)) + "'; $x";
    }
    for (const char* round : {"first", "after the folder was made again"}) {
        SCOPED_TRACE(round);
        // This is the topmost of the four nested folders, so removing it takes the whole chain and
        // the first round's file with it. In the first round there is nothing to remove.
        std::filesystem::remove_all(folder.Path(std::string(200, 'a') + "'; $x"));
        std::filesystem::create_directories(longFolder);
        const std::string path = longFolder + "/long.db";
        ASSERT_GT(path.size(), 800u);
        // The object belongs to one round, so the second round starts with a new connection to the
        // folder made again.
        Database db(NewLock());
        ASSERT_TRUE(db.OpenDb(path, false));
        EXPECT_EQ(db.GetDbPath(), path);
        // A write normally makes SQLite create a journal file beside the database, whose even
        // longer name must work too.
        EXPECT_TRUE(db.ExecSql("CREATE TABLE t(a); BEGIN; INSERT INTO t VALUES (1); COMMIT;"));
        db.Close();
        // The file must exist under the full path. In the second round this fails if the data went
        // to the folder that was removed.
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        ASSERT_TRUE(db.OpenDb(path, false));
        EXPECT_TRUE(db.CheckTableExist("t"));
    }
}

TEST(DatabaseOpenTest, ChecksTheFolderAlsoForForwardSlashPaths)
{
    TempFolder folder;
    LogCapture log;
    Database db(NewLock());
    const std::string missingFolder = folder.Path("missing");
    EXPECT_FALSE(db.OpenDb(missingFolder + "/x.db", false));
    // The record names the folder, not the file, since the folder is what is missing.
    EXPECT_TRUE(HasExact(log, "This db dir is illegal path:" + missingFolder, LogLevel::ERROR));
}

TEST(DatabaseOpenTest, RefusesOverlongPathsAndOversizedFiles)
{
    TempFolder folder;
    {
        LogCapture log;
        Database db(NewLock());
        // The name is 303 bytes long, more than the usual 255 for one name, while the whole path
        // can be much longer, as the long folders above show.
        const std::string path = folder.Path(std::string(300, 'n') + ".db");
        EXPECT_FALSE(db.OpenDb(path, false));
        EXPECT_TRUE(HasExact(log, "This db path length is illegal.Db path:" + path, LogLevel::ERROR));
    }
    {
        // Deriving from Database gives access to the limit, so a small file can count as
        // oversized.
        struct SmallLimitDatabase : Database {
            using Database::Database;
            void SetLimit(uint64_t limit) { fileSizeLimit = limit; }
        };
        const std::string path = folder.Path("big.db");
        // The temporary stream is destroyed at the end of this statement, which writes the 100
        // bytes out before the file is opened.
        std::ofstream(path) << std::string(100, 'x');
        LogCapture log;
        SmallLimitDatabase db(NewLock());
        // The limit must be lowered before OpenDb, which compares the size while opening: 100
        // bytes against 99.
        db.SetLimit(99);
        EXPECT_FALSE(db.OpenDb(path, false));
        EXPECT_TRUE(HasExact(log, "This db file exceed the file size limit.Db path:" + path, LogLevel::ERROR));
    }
}

TEST(DatabaseOpenTest, SecondOpenFailsAfterThePathChecks)
{
    OpenedDatabase fixture;
    LogCapture log;
    EXPECT_FALSE(fixture.db.OpenDb(fixture.path, false));
    // The messages are compared before the second attempt, so this list covers OpenDb alone.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"The db file has been opened."});
    EXPECT_FALSE(fixture.db.Open(fixture.path));
    // Neither refusal harms the connection that was already open.
    EXPECT_TRUE(fixture.db.IsOpen());
}

TEST(DatabaseOpenTest, ClearDropsEveryTable)
{
    OpenedDatabase fixture;
    // AUTOINCREMENT makes SQLite add its own table sqlite_sequence, which cannot be dropped.
    // Clearing has to pass over it or it would fail here.
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE a(x);CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT);"
                                   "INSERT INTO b(id) VALUES (NULL);"));
    fixture.db.Close();
    ASSERT_TRUE(fixture.db.OpenDb(fixture.path, true));
    std::vector<std::string> tables;
    ASSERT_TRUE(fixture.db.GetTableList(tables));
    EXPECT_TRUE(tables.empty());
}

TEST(DatabaseOpenTest, ClearWaitsForAConcurrentWriterInsteadOfFailing)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE a(x);"));
    // The exclusive transaction keeps SQLite's lock on the file across calls until the COMMIT
    // below, so the other connection cannot drop anything meanwhile.
    ASSERT_TRUE(fixture.db.ExecSql("BEGIN EXCLUSIVE;"));

    LogCapture log;
    auto clearing = std::async(std::launch::async, [&] {
        Database other(fixture.lock);
        return other.OpenDb(fixture.path, true);
    });
    // With the writer's lock held the clear cannot finish; it must wait rather than fail.
    EXPECT_EQ(clearing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The commit must come before get(), which would otherwise wait for a clear that cannot go on.
    ASSERT_TRUE(fixture.db.ExecSql("COMMIT;"));
    EXPECT_TRUE(clearing.get());
    // A clear that gave up would leave this warning, so its absence and the missing table together
    // show that the wait ended in a real clear.
    EXPECT_FALSE(HasExact(log, "Failed to drop all tables", LogLevel::WARN));
    EXPECT_FALSE(fixture.db.CheckTableExist("a"));
}

TEST(DatabaseOpenTest, SetsTheBusyTimeout)
{
    OpenedDatabase fixture;
    // The value is in milliseconds, so a statement waits up to 50 seconds for another connection's
    // lock before it fails. SQLite keeps it per connection, not in the file.
    EXPECT_EQ(fixture.Column("PRAGMA busy_timeout;"), std::vector<std::string>{"50000"});
}

TEST(DatabaseOpenTest, RelativeNameStartingWithFileIsAFileNotAUri)
{
    TempFolder folder;
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is changed so that the relative name
    // below lands in the temporary folder.
    std::filesystem::current_path(folder.Path());
    {
        Database db(NewLock());
        // The results are kept and checked only after the directory is restored. An ASSERT here
        // would leave the test early, with the directory still changed.
        const bool opened = db.OpenDb("file:quorlet_x?mode=memory", false);
        const bool written = opened && db.ExecSql("CREATE TABLE kept(a);");
        db.Close();
        std::filesystem::current_path(previous);
        EXPECT_TRUE(opened);
        EXPECT_TRUE(written);
    }
    // Read as a URI, the name would have given an in-memory database and no file of this name.
    EXPECT_TRUE(std::filesystem::exists(folder.Path("file:quorlet_x?mode=memory")));
    Database reopened(NewLock());
    ASSERT_TRUE(reopened.Open(folder.Path("file:quorlet_x?mode=memory")));
    EXPECT_TRUE(reopened.CheckTableExist("kept"));
}

TEST(DatabaseOpenTest, CreateDbLeavesAnExistingEntryUntouched)
{
    TempFolder folder;
    const std::string path = folder.Path("plain.txt");
    std::ofstream(path) << "not a database";
    Database db(NewLock());
    // CreateDb only sees to it that something exists at the path. It does not look at the content
    // and does not open it, so even a text file gives true, and its 14 bytes stay as they were.
    EXPECT_TRUE(db.CreateDb(path));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(std::filesystem::file_size(path), 14U);

    EXPECT_TRUE(db.CreateDb(folder.Path("made.db")));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("made.db")));
}

TEST(DatabaseOpenTest, OpenNeedsAnExistingFile)
{
    TempFolder folder;
    LogCapture log;
    Database db(NewLock());
    // Unlike OpenDb, Open does not create a missing file.
    EXPECT_FALSE(db.Open(folder.Path("absent.db")));
    EXPECT_TRUE(HasExact(log, "open db fail.", LogLevel::ERROR));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("absent.db")));
    EXPECT_FALSE(db.IsOpen());
}

// Lowers the process's soft limit of open files to what is open now and fills the free numbers
// below it, for the test's scope: no new descriptor can be had.
class NoDescriptorLeft {
public:
    NoDescriptorLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // Only the soft limit is lowered; with the hard limit unchanged, the process may raise it
        // again later.
        rlimit lowered = saved;
        // The limit is one above the highest usable number. With 0, 1, 2 and 5 open it becomes 6,
        // and the loop below then fills 3 and 4.
        lowered.rlim_cur = HighestOpen() + 1;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // open() hands out the lowest free number, so the gaps fill one by one until it fails with
        // a negative result.
        for (int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC); filler >= 0;
             filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers.push_back(filler);
        }
    }
    // The fillers are closed and the saved limit is set again, so later tests can open files as
    // before.
    ~NoDescriptorLeft()
    {
        for (const int filler : fillers) {
            ::close(filler);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    // A copy would close the same descriptors a second time.
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

    // The limit is asked from the system and returned as text, ready to be looked for in the log
    // message.
    std::string Limit() const
    {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return std::to_string(now.rlim_cur);
    }

private:
    // Listing the folder uses a descriptor itself, and that one is listed too. With 0 to 2 open
    // the listing takes 3, the result is 3 and the limit 4; once the listing is closed, a filler
    // takes the free number 3.
    static rlim_t HighestOpen()
    {
        rlim_t highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
        }
        return highest;
    }

    // Read before the limit is lowered; the destructor depends on it.
    rlimit saved{};
    std::vector<int> fillers;
};

TEST(DatabaseOpenTest, AnOpeningWithoutDescriptorsLeftNamesTheCauseAndTheLimit)
{
    TempFolder folder;
    const std::string path = folder.Path("ranks.db");
    {
        // The file is made first, in its own scope, so that the openings below cannot fail because
        // it is missing.
        Database creator(NewLock());
        ASSERT_TRUE(creator.OpenDb(path, false));
    }
    Database db(NewLock());
    {
        LogCapture log;
        // Anything that needs a descriptor of its own has to be set up before this line.
        const NoDescriptorLeft shortage;
        const std::string limit = shortage.Limit();
        EXPECT_FALSE(db.OpenDb(path, false));
        EXPECT_FALSE(db.OpenDbReadOnly(path));
        EXPECT_FALSE(db.IsOpen());
        // The caller's record first, then the file and the cause.
        const auto messages = log.Messages();
        // Two refused openings leave two records each, the caller's and the cause, so indexes 1
        // and 3 hold the cause. The size is asserted because the lines below index into the list.
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0], "Failed when open existed Db.");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(messages[1].rfind("Cannot open the database file " + path + ": ", 0), 0u) << messages[1];
        EXPECT_NE(messages[1].find("Too many open files"), std::string::npos) << messages[1];
        EXPECT_NE(messages[1].find("every one of the backend's " + limit + " file descriptors is in use"),
                  std::string::npos)
            << messages[1];
        EXPECT_EQ(messages[3], messages[1]);
    }
    // Descriptors free again: the same object opens.
    EXPECT_TRUE(db.OpenDb(path, false));
}

TEST(DatabaseOpenTest, AFailedOpeningOfAMissingFileNamesTheFile)
{
    TempFolder folder;
    LogCapture log;
    Database db(NewLock());
    EXPECT_FALSE(db.OpenDbReadOnly(folder.Path("absent.db")));
    EXPECT_TRUE(log.Contains("absent.db")) << testing::PrintToString(log.Messages());
}

// Shows whether SQLite locks the connection in every call.
class ConnectionLockProbe : public Database {
public:
    using Database::Database;
    // SQLite returns no mutex for a connection opened without per-call locking, so a null result
    // means that its calls take no lock.
    bool LocksEveryCall() { return sqlite3_db_mutex(db.get()) != nullptr; }
};

TEST(DatabaseOpenTest, ReadOnlyConnectionsOfOneThreadTakeNoLockPerCallAndStillOnlyRead)
{
    TempFolder folder;
    const std::string path = folder.Path("rows.db");
    {
        // The writer's scope ends before the first reader opens the file.
        Database writer(NewLock());
        ASSERT_TRUE(writer.OpenDb(path, false));
        ASSERT_TRUE(writer.ExecSql("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    }
    // Without SQLite's own lock, two threads must not use the connection at the same time; whoever
    // asks for ONE_THREAD has to ensure that.
    for (const auto use : {Database::ConnectionUse::ANY_THREAD, Database::ConnectionUse::ONE_THREAD}) {
        ConnectionLockProbe reader(NewLock());
        ASSERT_TRUE(reader.OpenDbReadOnly(path, use));
        EXPECT_EQ(reader.LocksEveryCall(), use == Database::ConnectionUse::ANY_THREAD);
        auto statement = reader.CreatePreparedStatement("SELECT sum(v) FROM t");
        ASSERT_NE(statement, nullptr);
        auto rows = statement->ExecuteQuery();
        ASSERT_TRUE(rows && rows->Next());
        // 1 + 2 + 3 gives 6, so both kinds of connection read all the rows.
        EXPECT_EQ(rows->GetInt64At(0), 6);
        LogCapture log;
        // The refusal to write must hold for both kinds, as giving up the lock must not give up
        // the read-only mode.
        EXPECT_FALSE(reader.ExecSql("INSERT INTO t VALUES (4)"));
    }
}

TEST(SharedMemoryDatabaseTest, TwoConnectionsToOneUriShareData)
{
    Database writer(NewLock());
    Database reader(NewLock());
    // Such a database lasts only while some connection to it is open, so both stay open to the end
    // of the test.
    ASSERT_TRUE(writer.OpenSharedMemoryDb(SharedUri("share_1")));
    ASSERT_TRUE(reader.OpenSharedMemoryDb(SharedUri("share_1")));
    EXPECT_EQ(writer.GetDbPath(), SharedUri("share_1"));
    ASSERT_TRUE(writer.ExecSql("CREATE TABLE t(v);INSERT INTO t VALUES (7);"));
    auto statement = reader.CreatePreparedStatement("SELECT v FROM t;");
    ASSERT_NE(statement, nullptr);
    auto rows = statement->ExecuteQuery();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt64("v"), 7);

    Database other(NewLock());
    ASSERT_TRUE(other.OpenSharedMemoryDb(SharedUri("share_2")));
    // Another id is another database, so the table is not visible here.
    EXPECT_FALSE(other.CheckTableExist("t"));
}

TEST(SharedMemoryDatabaseTest, RefusesOtherUrisAndASecondOpen)
{
    // Each entry breaks the rule differently: the right prefix without parameters, the right
    // parameters with another prefix, and SQLite's private in-memory name, which could not be
    // shared.
    const std::string refused[] = {"file:quorlet_overlap_1", "file:other_1?mode=memory&cache=shared", ":memory:"};
    for (const auto& uri : refused) {
        LogCapture log;
        Database db(NewLock());
        EXPECT_FALSE(db.OpenSharedMemoryDb(uri)) << uri;
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Invalid shared memory database URI."}) << uri;
    }
    Database db(NewLock());
    ASSERT_TRUE(db.OpenSharedMemoryDb(SharedUri("again")));
    LogCapture log;
    // Even the same URI is refused while the object is open, with a wording of its own that
    // differs from OpenDb's.
    EXPECT_FALSE(db.OpenSharedMemoryDb(SharedUri("again")));
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"The database has been opened."});
}

TEST(DatabaseSqlTest, ExecSqlLogsTheStatementAndSqliteMessage)
{
    OpenedDatabase fixture;
    LogCapture log;
    EXPECT_FALSE(fixture.db.ExecSql("SELEC 1;"));
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::ERROR);
    // The parts are compared one by one, so the statement and SQLite's message must stay separate
    // pieces of the record.
    EXPECT_EQ(records[0].parts,
              (std::vector<std::string>{"ExecSql fail. sql:", "SELEC 1;", "\terror message:",
                                        "near \"SELEC\": syntax error"}));
}

TEST(DatabaseSqlTest, ClosedConnectionRefusesWorkWithItsMessages)
{
    Database db(NewLock());
    LogCapture log;
    // The four transaction calls fail without a record, so a caller learns of it only through the
    // result.
    EXPECT_FALSE(db.BeginTransaction());
    EXPECT_FALSE(db.BeginImmediateTransaction());
    EXPECT_FALSE(db.Commit());
    EXPECT_FALSE(db.Rollback());
    EXPECT_TRUE(log.Records().empty());

    // These five calls leave four records, because GetErrorMessage only returns an empty text.
    EXPECT_FALSE(db.ExecSql("SELECT 1;"));
    EXPECT_EQ(db.CreateStatement(), nullptr);
    EXPECT_EQ(db.CreatePreparedStatement("SELECT 1;"), nullptr);
    EXPECT_FALSE(db.SetConfig());
    EXPECT_EQ(db.GetErrorMessage(), "");
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"The db file is not opened.",
                                                        "Failed prepare sql. Database is closed or sql is empty.",
                                                        "Failed prepare sql. Database is closed or sql is empty.",
                                                        "Failed to set config. Database is not open."}));
}

TEST(DatabaseSqlTest, TransactionsCommitAndRollBack)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE t(v);"));
    ASSERT_TRUE(fixture.db.BeginTransaction());
    fixture.db.ExecSql("INSERT INTO t VALUES (1);");
    ASSERT_TRUE(fixture.db.Rollback());
    ASSERT_TRUE(fixture.db.BeginImmediateTransaction());
    fixture.db.ExecSql("INSERT INTO t VALUES (2);");
    ASSERT_TRUE(fixture.db.Commit());
    // The row with 1 was rolled back and the one with 2 committed, so only 2 remains.
    EXPECT_EQ(fixture.Column("SELECT v FROM t;"), std::vector<std::string>{"2"});
}

TEST(DatabaseSqlTest, SetConfigSwitchesToWal)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.SetConfig());
    EXPECT_EQ(fixture.Column("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    // 0 means OFF. Write-ahead mode is stored in the file, but this setting belongs to the
    // connection, so every connection has to be configured by itself.
    EXPECT_EQ(fixture.Column("PRAGMA synchronous;"), std::vector<std::string>{"0"});
}

// A connection configured while another thread holds the path lock (the file's writer): one on a
// file already in write-ahead mode does not wait for it; the switch of a file not yet in that mode
// still does.
TEST(DatabaseSqlTest, OnlyTheSwitchToWalWaitsForThePathLock)
{
    for (const bool alreadyWal : {true, false}) {
        OpenedDatabase fixture;
        if (alreadyWal) {
            // This switches the file itself, so the connection opened later finds it already in
            // write-ahead mode.
            ASSERT_TRUE(fixture.db.SetConfig());
        }
        ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE rows (x);"));
        std::promise<void> release;
        std::promise<void> held;
        // The lock is taken and released inside one task, since a mutex must be unlocked by the
        // thread that locked it.
        auto writer = std::async(std::launch::async, [&] {
            const std::lock_guard<std::recursive_mutex> lock(*fixture.lock);
            held.set_value();
            release.get_future().wait();
        });
        // Without this wait, SetConfig could run before the lock is taken and the second pass
        // would prove nothing.
        held.get_future().wait();
        // The writer still holds the path lock here, so opening a connection must not need it
        // either.
        auto another = fixture.OpenAnother();
        auto configured = std::async(std::launch::async, [&] { return another->SetConfig(); });
        // The long limit is only an upper bound, since wait_for returns as soon as the call is
        // done. The short one is waited out in full when the call is blocked as expected.
        const auto within = alreadyWal ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(100);
        EXPECT_EQ(configured.wait_for(within) == std::future_status::ready, alreadyWal) << alreadyWal;
        // Both get() calls below depend on this: the writer ends only after it, and in the second
        // pass so does SetConfig.
        release.set_value();
        writer.get();
        EXPECT_TRUE(configured.get()) << alreadyWal;
        EXPECT_EQ(DatabaseTest::QueryColumn(*another, "PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
        EXPECT_EQ(DatabaseTest::QueryColumn(*another, "PRAGMA synchronous;"), std::vector<std::string>{"0"});
    }
}

TEST(DatabaseSqlTest, PreparedStatementFailureIsLoggedWithSqlitesMessage)
{
    OpenedDatabase fixture;
    LogCapture log;
    // SQLite looks up table names while preparing, so a missing table already fails here and not
    // when the query runs.
    EXPECT_EQ(fixture.db.CreatePreparedStatement("SELECT * FROM absent;"), nullptr);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed prepare sql. no such table: absent"});
    log.Clear();
    EXPECT_EQ(fixture.db.CreatePreparedStatement(""), nullptr);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed prepare sql. Database is closed or sql is empty."});
}

TEST(DatabaseSqlTest, RunLockedHoldsThePathLockAndPassesExceptionsThrough)
{
    OpenedDatabase fixture;
    // The attempt is made on another thread because the lock is recursive: the thread that holds
    // it would succeed. RunLocked hands back the result of the work.
    EXPECT_TRUE(fixture.db.RunLocked([&] {
        // Another thread cannot take the path lock meanwhile.
        return std::async(std::launch::async, [&] { return fixture.lock->try_lock(); }).get() == false;
    }));
    EXPECT_THROW(fixture.db.RunLocked([]() -> bool { throw std::runtime_error("work failed"); }),
                 std::runtime_error);
    // The lock must be free again after the exception. This too is asked from another thread,
    // since a lock left held by this one would go unnoticed here.
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool locked = fixture.lock->try_lock();
                    if (locked) {
                        fixture.lock->unlock();
                    }
                    return locked;
                }).get());
    // An empty function is not checked for beforehand; its own exception reaches the caller.
    EXPECT_THROW(fixture.db.RunLocked(std::function<bool()>()), std::bad_function_call);

    // Without a path lock the work must not run unprotected: RunLocked raises the error that
    // std::unique_lock gives for a null mutex.
    Database unlocked(nullptr);
    try {
        unlocked.RunLocked([] { return true; });
        ADD_FAILURE() << "a missing path lock must raise";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::operation_not_permitted);
    }
}

TEST(DatabaseTablesTest, TableListSkipsSequenceAndUnsafeNames)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT);"
                                   "CREATE TABLE \"with space\"(x);CREATE TABLE \"two--hyphens\"(x);"
                                   "CREATE TABLE a(x);"));
    // The list is appended to, not replaced, so the earlier entry stays in front. The tables
    // follow in the order of their creation, b before a; the names with a space or a double hyphen
    // are left out.
    std::vector<std::string> tables{"kept"};
    ASSERT_TRUE(fixture.db.GetTableList(tables));
    EXPECT_EQ(tables, (std::vector<std::string>{"kept", "b", "a"}));

    LogCapture log;
    Database closed(NewLock());
    EXPECT_FALSE(closed.GetTableList(tables));
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"The db file is not opened when get table list."});
}

TEST(DatabaseTablesTest, CheckTablesReportsTheFirstMissingName)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE a(x);CREATE TABLE b(x);"));
    EXPECT_TRUE(fixture.db.CheckTableExist("a"));
    // The name is compared with its exact case, although SQL statements in SQLite treat a and A as
    // the same table.
    EXPECT_FALSE(fixture.db.CheckTableExist("A"));
    // The quotes are part of the name looked for and do not change the query.
    EXPECT_FALSE(fixture.db.CheckTableExist("a' OR '1'='1"));
    EXPECT_TRUE(fixture.db.CheckTablesExist({"b", "a"}));

    LogCapture log;
    // The check stops at the first missing name, so c is reported and d is not.
    EXPECT_FALSE(fixture.db.CheckTablesExist({"a", "c", "d"}));
    // An empty list counts as a failure, not as nothing missing.
    EXPECT_FALSE(fixture.db.CheckTablesExist({}));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Failed to check tables due to no table: c",
                                                        "Failed to check tables due to empty table name."}));
}

TEST(DatabaseTablesTest, DropTablesDropsOnlyListedExistingTables)
{
    OpenedDatabase fixture;
    // "select" is an SQL keyword, so dropping it works only if the name is quoted.
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE a(x);CREATE TABLE b(x);CREATE TABLE \"select\"(x);"));
    // Names that do not exist are skipped, and a list made only of such names still succeeds.
    EXPECT_TRUE(fixture.db.DropTables({"zz", "yy"}));
    EXPECT_TRUE(fixture.db.DropTables({"b", "missing", "select"}));
    std::vector<std::string> tables;
    fixture.db.GetTableList(tables);
    EXPECT_EQ(tables, std::vector<std::string>{"a"});
    EXPECT_TRUE(fixture.db.DropAllTables());
    // GetTableList appends, so the old entry has to be removed first.
    tables.clear();
    fixture.db.GetTableList(tables);
    EXPECT_TRUE(tables.empty());
    // Dropping everything in a database without tables succeeds as well.
    EXPECT_TRUE(fixture.db.DropAllTables());
}

TEST(DatabaseTablesTest, ExtendTableColumnsQuotesEveryColumn)
{
    OpenedDatabase fixture;
    ASSERT_TRUE(fixture.db.ExecSql("CREATE TABLE t(a);"));
    // A quote inside a name and the keyword "order" would both break the statement if the names
    // were not quoted and escaped.
    ASSERT_TRUE(fixture.db.ExtendTableColumns("t", {"plain", "odd\"name", "order"}));
    EXPECT_EQ(fixture.Column("SELECT name FROM pragma_table_info('t');"),
              (std::vector<std::string>{"a", "plain", "odd\"name", "order"}));
    EXPECT_EQ(fixture.Column("SELECT type FROM pragma_table_info('t') WHERE name = 'plain';"),
              std::vector<std::string>{"TEXT"});

    LogCapture log;
    // The column already exists, so SQLite refuses it; the failure is logged once.
    EXPECT_FALSE(fixture.db.ExtendTableColumns("t", {"plain"}));
    EXPECT_EQ(log.Records().size(), 1U);
}

TEST(DatabaseAttributesTest, KeepsTextAttributesAndIgnoresEmptyKeys)
{
    Database db(NewLock());
    LogCapture log;
    // Attributes live in the object, so no database has to be open to use them.
    db.SetAttr("", "x");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Database::SetAttr: key is empty."});
    db.SetAttr("a", "1");
    db.SetAttr("a", "2");
    // The entry with the empty key is skipped and the rest of the map is still taken.
    db.SetAttrs({{"", "skipped"}, {"b", "3"}});
    EXPECT_EQ(db.GetAttr("a", "d"), "2");
    // An empty key behaves like an absent one: the caller's default comes back.
    EXPECT_EQ(db.GetAttr("", "d"), "d");
    EXPECT_EQ(db.GetAttr("zz", "d"), "d");
    EXPECT_TRUE(db.HasAttr("b"));
    EXPECT_FALSE(db.HasAttr(""));
    db.RemoveAttr("a");
    // Removing an empty key changes nothing, so b is all that is left.
    db.RemoveAttr("");
    EXPECT_EQ(db.GetAttrs(), (std::map<std::string, std::string>{{"b", "3"}}));
}

TEST(DatabaseRawTextTest, ColumnTextReadsBytesAndAssignKeepsOnNull)
{
    OpenedDatabase fixture;
    // The three columns cover a text with a NUL byte inside, an empty text and a NULL.
    auto statement = fixture.db.CreatePreparedStatement("SELECT 'a' || char(0) || 'b', '', NULL;");
    ASSERT_NE(statement, nullptr);
    sqlite3_stmt* raw = statement->GetRawStatement();
    ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
    // The length 3 is given on the expected side too, or the string would end at the NUL. The
    // column must be read by its byte count for the same reason.
    EXPECT_EQ(Database::GetColumnText(raw, 0), std::string("a\0b", 3));
    EXPECT_EQ(Database::GetColumnText(raw, 1), "");
    // A null statement gives an empty text.
    EXPECT_EQ(Database::GetColumnText(nullptr, 0), "");
    std::string out = "before";
    // NULL leaves the target as it was, while the empty text below overwrites it. That is how a
    // caller keeps a default for a missing value.
    Database::AssignColumnText(raw, 2, out);
    EXPECT_EQ(out, "before");
    Database::AssignColumnText(raw, 1, out);
    EXPECT_EQ(out, "");
}

}  // namespace
