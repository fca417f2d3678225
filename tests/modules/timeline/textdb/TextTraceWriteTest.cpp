// Batched writing of the imported-trace database: batch sizes and statements, NULL versus '',
// thread and process merging, failed writes, DiscardPending and the destructor's flush.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextDbTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::LogLevel;
using Vorn::Test::LogCapture;
using namespace TextDbTest;

namespace {

// Gives each test a database whose statements are prepared. The thread, process and metadata
// writes depend on that; the lifecycle tests at the end show what happens without it.
class TextTraceWriteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db().PrepareAllStatements()); }

    ProbeDatabase& db() { return file.Db(); }
    // The handle of the writer's own connection, which is why the statements counted through it
    // are those the writer holds.
    sqlite3* raw() { return file.Raw(); }
    int64_t Rows(const std::string& table) { return Int(raw(), "SELECT count(*) FROM " + table); }

    TextDbFile file;
};

// One kind of batched record: how to add the i-th record, its table and its cached statement.
struct BatchKind {
    std::string table;
    // Start of the statement's SQL text, used to find it on the connection. The double spaces
    // belong to the text and must match exactly.
    std::string cachedPrefix;
    std::function<void(ProbeDatabase&, int)> add;
};

// Every kind stamps its i-th record with 1000 + i, which lets one formula check the stored rows of
// all three tables.
std::vector<BatchKind> BatchKinds()
{
    return {
        {"slice", "INSERT INTO slice  (",
         [](ProbeDatabase& db, int i) { db.AddSlice(MakeSlice(1, 1000 + i, "s" + std::to_string(i))); }},
        {"flow", "INSERT INTO flow (flow_id, name, track_id, timestamp, cat, type)  VALUES",
         [](ProbeDatabase& db, int i) { db.AddFlow(MakeFlow(1, 1000 + i, std::to_string(i), "s")); }},
        {"counter", "INSERT INTO  counter  (",
         [](ProbeDatabase& db, int i) { db.AddCounter(MakeCounter("p", 1000 + i, "HBM")); }},
    };
}

// Checks the edge of the batch size: 999 records wait for the flush, the 1000th add writes the
// batch at once, and the 1001st record waits again.
TEST_F(TextTraceWriteTest, BatchesOf999And1000And1001)
{
    struct Case {
        int added;
        int64_t beforeFlush;  // rows in the table once every record was added
        int cachedRuns;       // runs of the cached 1000-row statement
    };
    const std::vector<Case> cases{{999, 0, 0}, {1000, 1000, 1}, {1001, 1000, 1}};
    for (const BatchKind& kind : BatchKinds()) {
        for (const Case& c : cases) {
            // A new file for each case, so that row counts and statement runs start from zero.
            TextDbFile fresh;
            ProbeDatabase& target = fresh.Db();
            ASSERT_TRUE(target.PrepareAllStatements());
            const int statements = CountStatements(fresh.Raw());
            // The baseline of prepared statements. The count after the flush is compared with it
            // to show that no extra statement is left open.
            ASSERT_EQ(statements, 10);

            for (int i = 0; i < c.added; ++i) {
                kind.add(target, i);
            }
            const std::string label = kind.table + " x" + std::to_string(c.added);
            EXPECT_EQ(Int(fresh.Raw(), "SELECT count(*) FROM " + kind.table), c.beforeFlush) << label;
            EXPECT_EQ(RunCount(fresh.Raw(), kind.cachedPrefix), c.cachedRuns) << label;

            target.FlushAll();
            EXPECT_EQ(Int(fresh.Raw(), "SELECT count(*) FROM " + kind.table), c.added) << label;
            // The sum of 1000 + i for i from 0 to n - 1. For 999 records it is 999000 + 498501 =
            // 1497501. It would notice a row written twice in place of a lost one, which the row
            // count alone would not.
            EXPECT_EQ(Int(fresh.Raw(), "SELECT sum(timestamp) FROM " + kind.table),
                      int64_t{1000} * c.added + int64_t{c.added} * (c.added - 1) / 2)
                << label;
            // The rest went out with a one-off statement that is gone again.
            EXPECT_EQ(RunCount(fresh.Raw(), kind.cachedPrefix), c.cachedRuns) << label;
            EXPECT_EQ(CountStatements(fresh.Raw()), statements) << label;
            EXPECT_FALSE(target.HasWriteError()) << label;
        }
    }
}

TEST_F(TextTraceWriteTest, SliceColumnsAndAbsentVersusEmptyTexts)
{
    // The track id is larger than 32 bits can hold, so a narrowing on the way to the column would
    // show in the result.
    Vorn::Module::Timeline::Trace::Slice full = MakeSlice(5000000000LL, 100, "add");
    full.duration = 30;
    full.endTime = 130;
    full.cname = "good";
    full.cat = "kernel";
    full.args = R"({"a":1})";
    full.flagId = "f1";
    full.groupId = "g1";
    Vorn::Module::Timeline::Trace::Slice empty = MakeSlice(2, 200, "");
    // Assigning an empty text is not the same as leaving the field alone: this row must store ''
    // where the "absent" row stores NULL.
    empty.cat = "";
    empty.args = "";
    const Vorn::Module::Timeline::Trace::Slice absent = MakeSlice(3, 300, "absent");
    db().AddSlice(full);
    db().AddSlice(empty);
    db().AddSlice(absent);
    auto flowEmpty = MakeFlow(2, 1, "7", "f");
    flowEmpty.cat = "";
    db().AddFlow(MakeFlow(1, 1, "7", "s"));
    db().AddFlow(flowEmpty);
    auto counterEmpty = MakeCounter("p", 2, "HBM");
    counterEmpty.cat = "";
    db().AddCounter(MakeCounter("p", 1, "HBM"));
    db().AddCounter(counterEmpty);
    db().FlushAll();

    // In SQL, joining NULL with || makes the whole text NULL, so columns that may be NULL pass
    // through quote(), which also tells NULL from ''. The names, flag and group ids are joined
    // bare: when unset they are stored as '', not NULL.
    EXPECT_EQ(Texts(raw(), "SELECT timestamp || '|' || duration || '|' || name || '|' || track_id || '|' || "
                           "quote(cat) || '|' || quote(args) || '|' || cname || '|' || end_time || '|' || flag_id || "
                           "'|' || group_id || '|' || quote(depth) FROM slice ORDER BY id"),
              (std::vector<std::string>{R"(100|30|add|5000000000|'kernel'|'{"a":1}'|good|130|f1|g1|0)",
                                        "200|10||2|''|''||210|||0", "300|10|absent|3|NULL|NULL||310|||0"}));
    EXPECT_EQ(Texts(raw(), "SELECT flow_id || '|' || name || '|' || track_id || '|' || quote(cat) || '|' || type "
                           "FROM flow ORDER BY id"),
              (std::vector<std::string>{"7|flow 7|1|NULL|s", "7|flow 7|2|''|f"}));
    EXPECT_EQ(Texts(raw(), "SELECT name || '|' || pid || '|' || quote(cat) || '|' || args FROM counter ORDER BY id"),
              (std::vector<std::string>{R"(HBM|p|NULL|{"value":1})", R"(HBM|p|''|{"value":1})"}));
}

// Threads are keyed by track id alone and processes by pid. The second thread has another tid and
// pid but the same track 4, so it is ignored as a whole, and the slices added in between do not
// change that.
TEST_F(TextTraceWriteTest, TracksAndProcessesAreKeptOncePerChunkWithTheFirstRecord)
{
    auto first = MakeThread(4, "10", "1");
    first.threadName = "first";
    auto second = MakeThread(4, "11", "2");
    second.threadName = "second";
    db().AddThread(first);
    db().AddSlice(MakeSlice(4, 1, "a"));
    db().AddThread(second);
    db().AddSlice(MakeSlice(4, 2, "b"));
    auto process = MakeProcess("1");
    process.processName = "first";
    db().AddProcess(process);
    process.processName = "second";
    db().AddProcess(process);
    db().FlushAll();

    EXPECT_EQ(Texts(raw(), "SELECT track_id || '|' || tid || '|' || pid || '|' || thread_name || '|' || "
                           "quote(thread_sort_index) FROM thread"),
              (std::vector<std::string>{"4|10|1|first|NULL"}));
    EXPECT_EQ(Texts(raw(), "SELECT pid || '|' || process_name FROM process"), (std::vector<std::string>{"1|first"}));
}

// Name metadata must win over the default name of an added thread or process in both orders. Track
// 1 gets its metadata before the flush of its record, track 2 after it.
TEST_F(TextTraceWriteTest, MetadataNamesSurviveWhicheverSideOfTheFlushTheyCome)
{
    // Before the flush: the keep-existing upsert leaves the stored name.
    auto meta = MakeMeta("thread_name", 1, "10", "1");
    meta.argName = "worker";
    EXPECT_TRUE(db().UpdateThreadName(meta));
    auto processMeta = MakeMeta("process_name", 0, "", "1");
    processMeta.argName = "python3";
    EXPECT_TRUE(db().UpdateProcessName(processMeta));
    db().AddProcess(MakeProcess("1"));
    db().AddThread(MakeThread(1, "10", "1"));
    db().FlushAll();

    // After the flush: the metadata overwrites the default name.
    db().AddProcess(MakeProcess("2"));
    db().AddThread(MakeThread(2, "20", "2"));
    db().FlushAll();
    // Thread 2 is already stored with its default name at this point, so this update has to
    // overwrite a row instead of creating one.
    meta = MakeMeta("thread_name", 2, "20", "2");
    meta.argName = "loader";
    EXPECT_TRUE(db().UpdateThreadName(meta));
    processMeta.pid = "2";
    processMeta.argName = "java";
    EXPECT_TRUE(db().UpdateProcessName(processMeta));

    auto labels = MakeMeta("process_labels", 0, "", "2");
    labels.labels = "CPU";
    EXPECT_TRUE(db().UpdateProcessLabel(labels));
    auto sort = MakeMeta("process_sort_index", 0, "", "2");
    // A negative index is a valid value and must be stored as it is.
    sort.sortIndex = -3;
    EXPECT_TRUE(db().UpdateProcessSortIndex(sort));
    db().FlushAll();

    EXPECT_EQ(Texts(raw(), "SELECT track_id || '|' || tid || '|' || pid || '|' || thread_name FROM thread ORDER BY "
                           "track_id"),
              (std::vector<std::string>{"1|10|1|worker", "2|20|2|loader"}));
    // Process 1 never got a label or sort index. The coalesce calls keep those NULLs from turning
    // the whole joined row into NULL.
    EXPECT_EQ(Texts(raw(), "SELECT pid || '|' || process_name || '|' || coalesce(label, 'null') || '|' || "
                           "coalesce(process_sort_index, 'null') FROM process ORDER BY pid"),
              (std::vector<std::string>{"1|python3|null|null", "2|java|CPU|-3"}));
}

// Each case stores something for a track through metadata, then flushes a thread record for the
// same track. Stored values stay where they exist, and the flush fills the gaps: an empty tid or
// pid, a missing name, a NULL sort index.
TEST_F(TextTraceWriteTest, FlushMergesIntoStoredThreadRows)
{
    struct Case {
        std::string name;
        std::function<void(ProbeDatabase&, int64_t track)> before;  // what is stored first
        int32_t flushedSortIndex;
        std::string expected;  // tid|pid|thread_name|thread_sort_index
    };
    // Creates a row that holds only a sort index, with tid, pid and name left for the flush to
    // fill in.
    const auto storeSortIndex = [](int64_t value) {
        return [value](ProbeDatabase& db, int64_t track) {
            auto meta = MakeMeta("thread_sort_index", track, "", "");
            meta.sortIndex = value;
            db.UpdateThreadSortIndex(meta);
        };
    };
    // Creates a named row without a sort index. The tid is a parameter because an empty one is
    // replaced by the flush, while "7" is kept against the flushed "10".
    const auto storeName = [](const std::string& tid) {
        return [tid](ProbeDatabase& db, int64_t track) {
            auto meta = MakeMeta("thread_name", track, tid, "");
            meta.argName = "named";
            db.UpdateThreadName(meta);
        };
    };
    // Zero has two meanings here. In a flushed thread it means that no index was given, so it is
    // written as NULL; in sort-index metadata it is a real value, so a stored 0 is not replaced by
    // 5. Without name metadata the thread is named after its tid, "10".
    const std::vector<Case> cases{
        // 0 is no sort index: stored as the NULL of a row its name metadata made first.
        {"fresh row without an index stays NULL", [](ProbeDatabase&, int64_t) {}, 0, "10|1|10|null"},
        {"fresh row gets 5", [](ProbeDatabase&, int64_t) {}, 5, "10|1|10|5"},
        {"stored index stays", storeSortIndex(3), 5, "10|1|10|3"},
        {"stored 0 stays", storeSortIndex(0), 5, "10|1|10|0"},
        {"NULL index kept against 0", storeName("7"), 0, "7|1|named|null"},
        {"NULL index takes 5", storeName("7"), 5, "7|1|named|5"},
        {"empty tid is replaced", storeName(""), 0, "10|1|named|null"},
    };
    int64_t track = 100;
    for (const Case& c : cases) {
        // Every case uses its own track, so all of them can share one database without meeting
        // each other's rows.
        ++track;
        c.before(db(), track);
        auto thread = MakeThread(track, "10", "1");
        thread.sortIndex = c.flushedSortIndex;
        db().AddThread(thread);
        db().FlushAll();
        EXPECT_EQ(Texts(raw(), "SELECT tid || '|' || pid || '|' || thread_name || '|' || coalesce(thread_sort_index, "
                               "'null') FROM thread WHERE track_id = " +
                                   std::to_string(track)),
                  std::vector<std::string>{c.expected})
            << c.name;
    }
}

// A batch is one statement, so one bad row loses all 1000 of them. Slice 1500 spoils the batch of
// 1000 to 1999; 0 to 999 are already stored and the last 500 follow with the flush, which leaves
// 1500 rows.
TEST_F(TextTraceWriteTest, FailedSliceBatchIsLoggedAndMissingWhileTheNextIsWritten)
{
    // RAISE(ABORT) undoes everything the current statement has inserted and passes its text on as
    // the error message, which is then expected in the log.
    Exec(raw(), "CREATE TRIGGER poison BEFORE INSERT ON slice WHEN NEW.name = 'poison' BEGIN "
                "SELECT RAISE(ABORT, 'poisoned row'); END;");
    LogCapture log;
    for (int i = 0; i < 2500; ++i) {
        db().AddSlice(MakeSlice(1, i, i == 1500 ? "poison" : "ok"));
    }
    EXPECT_TRUE(db().HasWriteError());
    // Cleared before the flush, so the last check of the flag speaks for the remaining 500 slices
    // alone.
    db().ClearWriteError();
    db().FlushAll();

    EXPECT_EQ(Rows("slice"), 1500);
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM slice WHERE timestamp BETWEEN 1000 AND 1999"), 0);
    EXPECT_EQ(log.Count("Insert slice data fail. poisoned row"), 1U);
    EXPECT_FALSE(db().HasWriteError());
}

// The good flow "y" is lost together with "x", because both are in the same statement.
TEST_F(TextTraceWriteTest, FailedFlowAndCounterBatchesSetTheWriteErrorFlag)
{
    Exec(raw(), "CREATE TRIGGER poison_flow BEFORE INSERT ON flow WHEN NEW.flow_id = 'x' BEGIN "
                "SELECT RAISE(ABORT, 'bad flow'); END;"
                "CREATE TRIGGER poison_counter BEFORE INSERT ON counter WHEN NEW.name = 'x' BEGIN "
                "SELECT RAISE(ABORT, 'bad counter'); END;");
    LogCapture log;
    db().AddFlow(MakeFlow(1, 1, "x", "s"));
    db().AddFlow(MakeFlow(1, 2, "y", "s"));
    db().FlushAll();
    EXPECT_TRUE(db().HasWriteError());
    // Without this the flag would still be set by the flows, and the check after the counters
    // would prove nothing.
    db().ClearWriteError();
    db().AddCounter(MakeCounter("p", 1, "x"));
    db().FlushAll();
    EXPECT_TRUE(db().HasWriteError());
    EXPECT_EQ(Rows("flow"), 0);
    EXPECT_EQ(Rows("counter"), 0);
    EXPECT_EQ(log.Count("Insert flow fail. bad flow"), 1U);
    EXPECT_EQ(log.Count("Insert counter data fail. bad counter"), 1U);
}

// Unlike slices, pending threads and processes are written row by row. The rows before the failure
// stay, the writing of that set stops there, and one message is logged. A failing thread does not
// keep the processes from being tried.
TEST_F(TextTraceWriteTest, ThirdOfFivePendingThreadsFailingLeavesTheFirstTwo)
{
    Exec(raw(), "CREATE TRIGGER poison BEFORE INSERT ON thread WHEN NEW.tid = 't3' BEGIN "
                "SELECT RAISE(ABORT, 'bad thread'); END;"
                "CREATE TRIGGER poison_process BEFORE INSERT ON process WHEN NEW.pid = 'p2' BEGIN "
                "SELECT RAISE(ABORT, 'bad process'); END;");
    LogCapture log;
    for (int i = 5; i >= 1; --i) {  // the set writes in track order whatever the adding order
        db().AddThread(MakeThread(i, "t" + std::to_string(i), "p"));
        db().AddProcess(MakeProcess("p" + std::to_string(i)));
    }
    db().FlushAll();
    EXPECT_EQ(Texts(raw(), "SELECT tid FROM thread ORDER BY track_id"), (std::vector<std::string>{"t1", "t2"}));
    // The second process fails, so only p1 is stored; p3 to p5 are not attempted.
    EXPECT_EQ(Texts(raw(), "SELECT pid FROM process ORDER BY pid"), (std::vector<std::string>{"p1"}));
    EXPECT_EQ(log.Count("Insert thread info fail. bad thread"), 1U);
    EXPECT_EQ(log.Count("Update process info fail. bad process"), 1U);
    EXPECT_TRUE(db().HasWriteError());

    // The sets were emptied: a later flush writes nothing of them.
    db().FlushAll();
    EXPECT_EQ(Rows("thread"), 2);
}

// The updates are upserts that begin as inserts, so a BEFORE INSERT trigger without a condition
// stops them all.
TEST_F(TextTraceWriteTest, FailedMetadataUpdatesAreLoggedWithTheirTexts)
{
    Exec(raw(), "CREATE TRIGGER poison_thread BEFORE INSERT ON thread BEGIN SELECT RAISE(ABORT, 'no'); END;"
                "CREATE TRIGGER poison_process BEFORE INSERT ON process BEGIN SELECT RAISE(ABORT, 'no'); END;");
    LogCapture log;
    const auto meta = MakeMeta("any", 1, "1", "1");
    const std::vector<std::pair<std::function<bool()>, std::string>> updates{
        {[&] { return db().UpdateProcessName(meta); }, "Update process name fail. no"},
        {[&] { return db().UpdateProcessLabel(meta); }, "Update process label fail. no"},
        {[&] { return db().UpdateProcessSortIndex(meta); }, "Update process sort index fail. no"},
        {[&] { return db().UpdateThreadName(meta); }, "Update thread name fail. no"},
        {[&] { return db().UpdateThreadSortIndex(meta); }, "Update thread sort index fail. no"},
    };
    for (const auto& [update, text] : updates) {
        // Reset in each round, so that every update has to raise the flag by itself.
        db().ClearWriteError();
        EXPECT_TRUE(update()) << text;  // kept until the next write
        db().FlushAll();
        EXPECT_TRUE(db().HasWriteError()) << text;
        EXPECT_EQ(log.Count(text), 1U) << text;
    }
}

// Ten records of each kind stay far below the batch size, so nothing has been written when the
// pending records are dropped.
TEST_F(TextTraceWriteTest, DiscardPendingLeavesNothingForALaterFlush)
{
    for (int i = 0; i < 10; ++i) {
        db().AddSlice(MakeSlice(1, i, "s"));
        db().AddFlow(MakeFlow(1, i, "f", "s"));
        db().AddCounter(MakeCounter("p", i, "c"));
        db().AddThread(MakeThread(i, "t", "p"));
        db().AddProcess(MakeProcess("p" + std::to_string(i)));
        db().AddTraceTaskSummary({"task", i, 0});
        db().AddTraceIrqDetail({"task", i, 0, "irq", "timer", 1, 1});
    }
    // The two trace tables are created here because the row counts at the end query them; pending
    // records alone do not need them to exist.
    ASSERT_TRUE(db().CreateTraceTaskSummaryTable());
    ASSERT_TRUE(db().CreateTraceIrqDetailTable());
    db().DiscardPending();
    db().FlushAll();
    for (const std::string table : {"slice", "flow", "counter", "thread", "process", "trace_task_summary",
                                    "trace_irq_detail"}) {
        EXPECT_EQ(Rows(table), 0) << table;
    }
}

// Both objects are destroyed at the end of the inner block, and the file is read only after that.
// The first writes its pending slice and thread on the way out; the second has dropped its slice
// and leaves nothing.
TEST(TextTraceWriteLifecycleTest, DestructionFlushesWhatIsPending)
{
    TextDbFile file;
    {
        auto writer = file.Open();
        // Needed for the thread: its upsert fails on a connection without prepared statements,
        // while the slice would be written anyway.
        writer->PrepareAllStatements();
        writer->AddSlice(MakeSlice(1, 1, "left over"));
        writer->AddThread(MakeThread(1, "t", "p"));
        auto discarded = file.Open();
        discarded->AddSlice(MakeSlice(2, 2, "discarded"));
        discarded->DiscardPending();
    }
    EXPECT_EQ(Texts(file.Raw(), "SELECT name FROM slice"), (std::vector<std::string>{"left over"}));
    EXPECT_EQ(Int(file.Raw(), "SELECT count(*) FROM thread"), 1);
}

// Skipping PrepareAllStatements affects the two kinds of writes differently. Batches build their
// statement when it is needed, whereas the thread, process and metadata upserts fail with an empty
// error text.
TEST(TextTraceWriteLifecycleTest, UnpreparedStatementsFailTheUpsertsWhileBatchesStillWrite)
{
    TextDbFile file;
    ProbeDatabase& db = file.Db();
    LogCapture log;
    // Exactly one full batch, so the slices are written by the loop itself and leave none pending
    // for the flush.
    for (int i = 0; i < 1000; ++i) {
        db.AddSlice(MakeSlice(1, i, "s"));
    }
    db.AddThread(MakeThread(1, "t", "p"));
    db.AddProcess(MakeProcess("p"));
    db.FlushAll();
    EXPECT_EQ(Int(file.Raw(), "SELECT count(*) FROM slice"), 1000);
    EXPECT_EQ(Int(file.Raw(), "SELECT count(*) FROM thread"), 0);
    EXPECT_EQ(log.Count("Insert thread info fail. "), 1U);
    EXPECT_EQ(log.Count("Update process info fail. "), 1U);
    // Cleared so that the flag seen at the end comes from the name update.
    db.ClearWriteError();
    db.UpdateThreadName(MakeMeta("thread_name", 1, "t", "p"));
    db.FlushAll();
    EXPECT_EQ(log.Count("Update thread name fail. "), 1U);
    EXPECT_TRUE(db.HasWriteError());
    // The 1000-row statement built on demand is kept for the next full batch.
    EXPECT_EQ(CountStatements(file.Raw()), 1);
}

// A failed preparation is remembered. The next call returns true but prepares nothing, even though
// the tables exist by then, so the result alone does not tell whether there are statements.
// FinalizeStatements resets this state, and the call after it prepares all ten.
TEST(TextTraceWriteLifecycleTest, FailedPreparationIsNotTriedAgainAndFlagsTheConnection)
{
    TextDbFile file(false);  // no tables: nothing can be prepared
    ProbeDatabase& db = file.Db();
    LogCapture log;
    EXPECT_FALSE(db.PrepareAllStatements());
    EXPECT_EQ(log.Count("Failed to prepare slice statement."), 1U);
    EXPECT_TRUE(db.HasWriteError());
    db.ClearWriteError();

    ASSERT_TRUE(db.CreateTables());
    EXPECT_TRUE(db.PrepareAllStatements());
    // Still zero: the second call did not try again.
    EXPECT_EQ(CountStatements(file.Raw()), 0);
    EXPECT_FALSE(db.HasWriteError());

    db.FinalizeStatements();
    EXPECT_TRUE(db.PrepareAllStatements());
    EXPECT_EQ(CountStatements(file.Raw()), 10);
}

// The lists are passed straight to the insert methods on an unprepared connection. An empty list
// returns before a statement is built, so the statement count stays 0 and the error flag stays
// clear.
TEST(TextTraceWriteLifecycleTest, EmptyListsWriteNothingAndSucceed)
{
    TextDbFile file;
    ProbeDatabase& db = file.Db();
    EXPECT_TRUE(db.InsertFlowList({}));
    EXPECT_TRUE(db.InsertSliceList({}));
    EXPECT_TRUE(db.InsertCounterList({}));
    EXPECT_EQ(CountStatements(file.Raw()), 0);
    EXPECT_FALSE(db.HasWriteError());
}

}  // namespace
