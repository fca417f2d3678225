// The kernel-detail table as the import fills it: batches, counter columns across the files of
// one rank, the minimum start, the device ids and the schema version check.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/operator/KernelParse.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using Vorn::Module::Summary::KernelDetailRow;
using Vorn::Module::Summary::KernelFileState;
using Vorn::Module::Summary::KernelParse;
using Vorn::Module::Summary::TextSummaryDataBase;
using Vorn::Test::ReadSqlColumn;
using Strings = std::vector<std::string>;

// Gives every test its own database file. Writes go through `database`, while checks mostly read
// the file by its path, so they see only rows that were really written and not those still waiting
// in a batch.
class KernelImportDatabase : public ::testing::Test {
protected:
    void SetUp() override { Reopen(); }

    void Reopen()
    {
        // The new object is built before the assignment destroys the old one. A test that needs
        // the old connection closed first has to reset `database` before calling this.
        database = std::make_unique<TextSummaryDataBase>(std::make_shared<std::recursive_mutex>());
        ASSERT_TRUE(database->OpenDb(path, false));
    }

    void Fresh()
    {
        // The drop comes first because CreateKernelTable returns false when the table already
        // exists, as StatusTableAndVersion checks.
        ASSERT_TRUE(database->DropKernelTable());
        ASSERT_TRUE(database->CreateKernelTable());
        ASSERT_TRUE(database->SetParseStatus(TextSummaryDataBase::PARSE_NOT_FINISHED));
    }

    // Starts are in nanoseconds. `counters` must have one value for each counter header later
    // passed to AddKernelDetail, in the same order.
    static KernelDetailRow Kernel(const std::string& name, int64_t start, const std::string& device = "0",
                                  Strings counters = {})
    {
        KernelDetailRow row;
        row.deviceId = device;
        row.name = name;
        row.opType = name;
        row.acceleratorCore = "AI_CORE";
        row.startTime = start;
        row.duration = 1.5;
        row.counterValues = std::move(counters);
        return row;
    }

    // The default condition "1" is true for every row, so a call without an argument counts the
    // whole table.
    std::string Count(const std::string& where = "1") const
    {
        return ReadSqlColumn(path, "SELECT COUNT(*) FROM kernel_detail WHERE " + where).front();
    }

    void AddRows(int count, const Strings& counters = {})
    {
        for (int i = 0; i < count; ++i) {
            // Names and starts begin again at k0 and 1000 on each call, so repeated calls add rows
            // that look alike; the tests count rows and do not need them to be unique.
            database->AddKernelDetail(Kernel("k" + std::to_string(i), 1000 + i), counters);
        }
    }

    // The order of these members matters: `path` is built from `folder`, and destruction runs
    // backwards, so the database is closed before its folder is removed.
    Vorn::Test::TempDir folder{"pendrask-kernel-db"};
    std::string path = (folder.Path() / "rank.db").string();
    std::unique_ptr<TextSummaryDataBase> database;
};

TEST_F(KernelImportDatabase, RowsAreWrittenInBatches)
{
    struct Case {
        int rows;
        std::string beforeFlush;
        int64_t cached;
        int64_t oneOff;
    };
    // A batch is written as soon as 600 rows are waiting, through the cached statement; the flush
    // writes the remainder with one one-off statement. So 1201 rows give two cached writes, 1200
    // rows in the file, and one row left for the flush. With exactly 600 the flush finds nothing
    // to write.
    const Case cases[] = {{599, "0", 0, 1}, {600, "600", 1, 0}, {1201, "1200", 2, 1}};
    for (const auto& item : cases) {
        // The statement from the case before was prepared for the table that Fresh is about to
        // drop. The expected write counts are per case, not running sums.
        database->ReleaseInsertStatement();
        Fresh();
        ASSERT_TRUE(database->PrepareInsertStatement({}));
        ASSERT_EQ(database->BatchRows(), 600);
        AddRows(item.rows);
        EXPECT_EQ(Count(), item.beforeFlush) << item.rows;
        database->FlushKernelDetails({});
        EXPECT_EQ(Count(), std::to_string(item.rows)) << item.rows;
        EXPECT_EQ(database->CachedWrites(), item.cached) << item.rows;
        EXPECT_EQ(database->OneOffWrites(), item.oneOff) << item.rows;
        EXPECT_EQ(database->FailedWrites(), 0);
    }
}

TEST_F(KernelImportDatabase, AFailedBatchLosesOnlyItsOwnRows)
{
    Fresh();
    // Created after Fresh, since dropping a table also drops its triggers. ABORT undoes the whole
    // INSERT statement, so one bad row takes the rest of its batch with it.
    ASSERT_TRUE(database->ExecSql("CREATE TRIGGER refuse BEFORE INSERT ON kernel_detail WHEN NEW.name = 'bad' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    ASSERT_TRUE(database->PrepareInsertStatement({}));
    Vorn::Test::LogCapture log;
    // The first 600 rows fill and write a batch. The bad row and the next 599 fill the second,
    // which is refused, and the last 3 wait for the flush: 600 + 3 = 603.
    AddRows(600);
    database->AddKernelDetail(Kernel("bad", 5), {});
    AddRows(599);
    AddRows(3);
    database->FlushKernelDetails({});
    EXPECT_EQ(Count(), "603");
    EXPECT_EQ(Count("name = 'bad'"), "0");
    EXPECT_EQ(database->FailedWrites(), 1);
    EXPECT_TRUE(log.Contains("Insert kernel detail fail. "));
}

TEST_F(KernelImportDatabase, CounterColumnsOfTwoFilesKeepTheirValues)
{
    Fresh();
    const auto prepare = [this](const Strings& header) {
        KernelFileState state;
        std::string error;
        EXPECT_TRUE(KernelParse::PrepareHeaders(*database, header, state, error)) << error;
        return state;
    };
    const Strings base = {"Op Name", "OP Type", "Task Type", "Task Start Time(us)", "Task Duration(us)",
                          "Task Wait Time(us)", "Block Dim", "aicore_time(us)"};
    Strings first = base;
    first.insert(first.end(), {"mac ratio", "ub(%)"});
    Strings second = base;
    // The files share two counters, but "ub(%)" is third in the first and second in the second.
    // Bound to the first file's columns, the 5 of row b would land in "mac ratio".
    second.insert(second.end(), {"ub(%)", "scalar"});

    Vorn::Test::LogCapture log;
    const auto one = prepare(first);
    database->AddKernelDetail(Kernel("a", 10, "0", {"1", "2", "3"}), one.counterHeaders);
    const auto two = prepare(second);
    database->AddKernelDetail(Kernel("b", 20, "0", {"4", "5", "6"}), two.counterHeaders);
    const auto again = prepare(first);
    database->AddKernelDetail(Kernel("c", 30, "0", {"7", "8", "9"}), again.counterHeaders);
    // Only the last header is flushed by hand, so rows a and b must already have been stored under
    // their own columns when the headers changed.
    database->FlushKernelDetails(again.counterHeaders);

    // Columns that one file lacks are wrapped in ifnull, because joining a NULL with || would make
    // the whole line NULL.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT name || ':' || aicore_time_us_ || ':' || ifnull(\"mac ratio\", '-') || ':' "
                                  "|| ub_PCT_ || ':' || ifnull(scalar, '-') FROM kernel_detail ORDER BY id"),
              (Strings{"a:1:2:3:-", "b:4:-:5:6", "c:7:8:9:-"}));
    EXPECT_FALSE(log.Contains("duplicate column")) << "the same columns twice need no second ALTER";
    EXPECT_EQ(database->FailedWrites(), 0);
}

TEST_F(KernelImportDatabase, MinimumStartAndDeviceIds)
{
    Fresh();
    // With no usable start the result is the largest int64, so a caller taking a minimum over
    // several results is not pulled down by it.
    EXPECT_EQ(database->QueryMinStartTime(), std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(database->PrepareInsertStatement({}));
    database->AddKernelDetail(Kernel("zero", 0, "2"), {});
    EXPECT_EQ(database->QueryMinStartTime(), std::numeric_limits<int64_t>::max());
    database->FlushKernelDetails({});
    EXPECT_EQ(database->QueryMinStartTime(), std::numeric_limits<int64_t>::max()) << "a start of 0 is no start";
    for (const auto& device : {"10", "1", "0", "2", "1"}) {
        // device[0] is a character code, so "0" gives 900 + 48 = 948, and both "1" and "10" give
        // 949.
        database->AddKernelDetail(Kernel("k", 900 + device[0], device), {});
    }
    database->FlushKernelDetails({});
    EXPECT_EQ(database->QueryMinStartTime(), 900 + '0');
    const auto ids = database->QueryRankIds();
    // Device ids are distinct and sorted as text, which puts "10" before "2".
    EXPECT_EQ(Strings(ids.begin(), ids.end()), (Strings{"0", "1", "10", "2"}));
}

TEST_F(KernelImportDatabase, StatusTableAndVersion)
{
    Fresh();
    EXPECT_FALSE(database->IsParseFinished());
    EXPECT_FALSE(database->CreateKernelTable()) << "the table exists";
    ASSERT_TRUE(database->SetParseStatus(TextSummaryDataBase::PARSE_FINISHED));
    EXPECT_TRUE(database->IsParseFinished());

    // Stores a schema version other than the one the class expects; the next open then has to
    // discard the kernel table and its finished status.
    ASSERT_TRUE(database->ExecSql("PRAGMA user_version = 17"));
    // Closes the old connection before Reopen, which would otherwise open the file a second time
    // while the first was still in use.
    database.reset();
    Reopen();
    EXPECT_FALSE(database->IsParseFinished());
    EXPECT_EQ(ReadSqlColumn(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'kernel_detail'"),
              Strings{"0"});
    EXPECT_TRUE(database->CreateKernelTable());
}

TEST_F(KernelImportDatabase, AFileThatIsNoDatabaseDoesNotOpen)
{
    const std::string text = (folder.Path() / "text.db").string();
    // The file must have content, because SQLite takes an empty file for a new database. SQLite
    // also reads a file only when first needed, so OpenDb has to touch it to notice that it is no
    // database.
    Vorn::Test::WriteFile(text, std::string(4096, 'x'));
    TextSummaryDataBase other(std::make_shared<std::recursive_mutex>());
    EXPECT_FALSE(other.OpenDb(text, false));
    EXPECT_FALSE(other.CreateKernelTable());
}

}  // namespace
