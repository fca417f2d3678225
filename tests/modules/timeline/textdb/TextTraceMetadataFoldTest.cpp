// Metadata events are folded until the connection's next write. The rows that come out must
// be those of the road that wrote each event at once with its own statement: every sequence
// below runs down both roads (the at-once road kept only here) and the thread and process
// tables are compared, NULLs and empty texts included, processes in the order their rows were
// made (the lane tree lists processes that tie in that order).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextDbTestSupport.h"

using namespace TextDbTest;

namespace {

// One step of a sequence: a metadata event, a thread or process row of a slice, a batch of
// 1000 slices (a write that empties the folded events), or the end of a chunk.
struct Step {
    // The order of the kinds carries meaning: the first five values index AT_ONCE_SQL, a kind up
    // to PROCESS_SORT means a process statement, and a kind up to THREAD_SORT means a metadata
    // event. A new kind put among them shifts the statements and both comparisons.
    enum Kind { PROCESS_NAME, PROCESS_LABEL, PROCESS_SORT, THREAD_NAME, THREAD_SORT, THREAD, PROCESS, BATCH, FLUSH };
    Kind kind;
    int64_t track = 0;
    std::string pid;
    std::string tid;
    std::string text;  // name or labels
    // Read only for the two sort kinds; the other steps leave it at 0.
    int64_t sortIndex = 0;
};

Step PName(const std::string& pid, const std::string& text) { return {Step::PROCESS_NAME, 0, pid, "", text, 0}; }
Step PLabel(const std::string& pid, const std::string& text) { return {Step::PROCESS_LABEL, 0, pid, "", text, 0}; }
Step PSort(const std::string& pid, int64_t index) { return {Step::PROCESS_SORT, 0, pid, "", "", index}; }
Step TName(int64_t track, const std::string& pid, const std::string& tid, const std::string& text)
{
    return {Step::THREAD_NAME, track, pid, tid, text, 0};
}
// Carries no pid or tid, as the matching statement writes only the track and the index. A row made
// by this step alone keeps NULL in tid, pid and thread_name.
Step TSort(int64_t track, int64_t index) { return {Step::THREAD_SORT, track, "", "", "", index}; }
Step Thread(int64_t track, const std::string& pid, const std::string& tid) { return {Step::THREAD, track, pid, tid, "", 0}; }
Step Process(const std::string& pid) { return {Step::PROCESS, 0, pid, "", "", 0}; }
Step Batch(int64_t track) { return {Step::BATCH, track, "", "", "", 0}; }
Step Flush() { return {Step::FLUSH, 0, "", "", "", 0}; }

// The one text goes into both argName and labels, so name steps and label steps can share this
// helper.
Trace::MetaData MetaOf(const Step& step)
{
    Trace::MetaData meta = MakeMeta("", step.track, step.tid, step.pid);
    meta.argName = step.text;
    meta.labels = step.text;
    meta.sortIndex = step.sortIndex;
    return meta;
}

// The statements metadata events were written with, one per event.
constexpr const char* AT_ONCE_SQL[] = {
    "INSERT INTO  process  (pid, process_name) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET process_name = "
    "excluded.process_name;",
    "INSERT INTO process (pid, label) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET label = excluded.label;",
    "INSERT INTO process (pid, process_sort_index) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET "
    "process_sort_index = excluded.process_sort_index;",
    "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (?, ?, ?, ?) ON CONFLICT (track_id) DO UPDATE SET "
    "tid = excluded.tid, pid = excluded.pid, thread_name = excluded.thread_name;",
    "INSERT INTO thread (track_id, thread_sort_index) VALUES (?, ?) ON CONFLICT (track_id) DO UPDATE SET "
    "thread_sort_index = excluded.thread_sort_index;",
};

// Takes only kinds up to THREAD_SORT, since any later kind would index past the five statements.
// It returns void because ASSERT_EQ needs that; a failed prepare leaves this function only, and
// the test goes on with its next step.
void WriteAtOnce(sqlite3* raw, const Step& step)
{
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, AT_ONCE_SQL[step.kind], -1, &statement, nullptr), SQLITE_OK);
    const auto text = [statement](int index, const std::string& value) {
        // The explicit length binds an empty string as an empty text and not as NULL, a difference
        // the table comparison sees. SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding
        // does not depend on how long the value lives.
        sqlite3_bind_text(statement, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    // The three process statements share pid as their first parameter; the second is an integer
    // for the sort index and a text for name and label.
    if (step.kind <= Step::PROCESS_SORT) {
        text(1, step.pid);
        if (step.kind == Step::PROCESS_SORT) {
            sqlite3_bind_int64(statement, 2, step.sortIndex);
        } else {
            text(2, step.text);
        }
    } else if (step.kind == Step::THREAD_NAME) {
        sqlite3_bind_int64(statement, 1, step.track);
        text(2, step.tid);
        text(3, step.pid);
        text(4, step.text);
    } else {
        sqlite3_bind_int64(statement, 1, step.track);
        sqlite3_bind_int64(statement, 2, step.sortIndex);
    }
    // EXPECT and not ASSERT, so a failed step still reaches the finalize below and leaves no open
    // statement on the connection.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
}

void RunFolded(ProbeDatabase& db, const Step& step)
{
    const Trace::MetaData meta = MetaOf(step);
    switch (step.kind) {
        case Step::PROCESS_NAME: db.UpdateProcessName(meta); break;
        case Step::PROCESS_LABEL: db.UpdateProcessLabel(meta); break;
        case Step::PROCESS_SORT: db.UpdateProcessSortIndex(meta); break;
        case Step::THREAD_NAME: db.UpdateThreadName(meta); break;
        case Step::THREAD_SORT: db.UpdateThreadSortIndex(meta); break;
        // Not reached from the test, which sends kinds above THREAD_SORT to RunShared.
        default: break;
    }
}

// The steps that are no metadata event go the same way on both roads.
void RunShared(ProbeDatabase& db, const Step& step)
{
    if (step.kind == Step::THREAD) {
        db.AddThread(MakeThread(step.track, step.tid, step.pid));
    } else if (step.kind == Step::PROCESS) {
        db.AddProcess(MakeProcess(step.pid));
    } else if (step.kind == Step::BATCH) {
        for (int i = 0; i < 1000; ++i) {
            db.AddSlice(MakeSlice(step.track, i, "s"));
        }
    } else if (step.kind == Step::FLUSH) {
        db.FlushAll();
    }
}

std::vector<std::string> Tables(sqlite3* raw)
{
    // quote() turns NULL into the word NULL and an empty text into two quotes, so the two stay
    // distinct. Without it one NULL column would make the whole joined row NULL. A track 4 that
    // has only a sort index of 0 reads 4|NULL|NULL|NULL|0.
    std::vector<std::string> rows = Texts(
        raw, "SELECT track_id || '|' || quote(tid) || '|' || quote(pid) || '|' || quote(thread_name) || '|' || "
             "quote(thread_sort_index) FROM thread ORDER BY track_id");
    // The rowid is part of the text as well as the sort key, so a process row made in another
    // order fails the comparison even if its columns are equal. An upsert that updates keeps the
    // rowid of the existing row.
    for (const std::string& row :
         Texts(raw, "SELECT rowid || '|' || quote(pid) || '|' || quote(process_name) || '|' || quote(label) || '|' || "
                    "quote(process_sort_index) FROM process ORDER BY rowid")) {
        rows.push_back(row);
    }
    return rows;
}

TEST(TextTraceMetadataFoldTest, FoldedEventsGiveTheRowsOfEventsWrittenAtOnce)
{
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // Each sequence ends with a Flush, so nothing is still folded when the tables are read. In the
    // sequence about file order, the at-once road makes the rows of 4000, 0 and 12 in that order;
    // the second name for 4000 updates its row without moving it, and 7 comes after them. Folding
    // that sorted by pid, or wrote all names before all labels, would give other rowids.
    const std::vector<Case> cases{
        {"the last of repeated names wins",
         {PName("1", "a"), PName("1", "b"), TName(4, "1", "10", "x"), TName(4, "1", "10", "y"),
          TName(4, "1", "10", "y"), Process("1"), Thread(4, "1", "10"), Flush()}},
        {"a name before the chunk's rows keeps a NULL sort index",
         {TName(4, "1", "10", "x"), Thread(4, "1", "10"), Flush()}},
        {"a name after a flushed row replaces its default",
         {Thread(4, "1", "10"), Process("1"), Flush(), TName(4, "1", "10", "x"), PName("1", "p"), Flush()}},
        {"sort indexes alone, negative and zero, then rows",
         {TSort(4, -3), TSort(4, 0), PSort("1", 7), PSort("1", -1), Thread(4, "1", "10"), Thread(5, "1", "11"),
          Flush()}},
        {"empty texts, labels and a row without metadata",
         {PLabel("1", "NPU 0"), PLabel("1", ""), TName(4, "", "", ""), PName("", ""), Process("2"),
          Thread(4, "1", "10"), Flush()}},
        {"events on both sides of a full batch",
         {TName(4, "1", "10", "before"), PLabel("1", "CPU"), Batch(4), TSort(4, 2), TName(4, "1", "10", "after"),
          Thread(4, "1", "10"), Process("1"), Batch(4), PLabel("1", "NPU 3"), Flush()}},
        {"processes named in file order, not pid order, across kinds",
         {PName("4000", "python3"), PLabel("0", "NPU"), PName("0", "python3"), PSort("12", 1), PName("4000", "again"),
          Process("7"), Process("0"), Flush()}},
        {"two chunks on one connection",
         {Thread(4, "1", "10"), TName(5, "1", "11", "n"), Flush(), TSort(4, 9), Thread(5, "1", "11"),
          TName(4, "2", "12", "moved"), Flush()}},
    };
    for (const Case& c : cases) {
        // New databases for each sequence, so no row or folded event carries over from the one
        // before.
        TextDbFile folded;
        TextDbFile atOnce;
        ASSERT_TRUE(folded.Db().PrepareAllStatements());
        ASSERT_TRUE(atOnce.Db().PrepareAllStatements());
        for (const Step& step : c.steps) {
            if (step.kind <= Step::THREAD_SORT) {
                RunFolded(folded.Db(), step);
                // Goes straight to the raw handle. The ProbeDatabase of this road is given no
                // metadata event, so it has nothing to fold and its shared steps write only their
                // own rows.
                WriteAtOnce(atOnce.Raw(), step);
            } else {
                RunShared(folded.Db(), step);
                RunShared(atOnce.Db(), step);
            }
        }
        EXPECT_EQ(Tables(folded.Raw()), Tables(atOnce.Raw())) << c.name;
        EXPECT_FALSE(folded.Db().HasWriteError()) << c.name;
    }
}

TEST(TextTraceMetadataFoldTest, RepeatedEventsAreWrittenOncePerKindAndKey)
{
    TextDbFile file;
    ProbeDatabase& db = file.Db();
    ASSERT_TRUE(db.PrepareAllStatements());
    // The loop adds no slice or row, so nothing forces a write and 1500 events are still folded at
    // the flush. The last round has i = 499, and 499 % 3 = 1, which leaves the name "worker 1" and
    // the sort index 499.
    for (int i = 0; i < 500; ++i) {
        Trace::MetaData meta = MakeMeta("", 4, "10", "1");
        meta.argName = "worker " + std::to_string(i % 3);
        meta.sortIndex = i;
        db.UpdateThreadName(meta);
        db.UpdateThreadSortIndex(meta);
        db.UpdateProcessName(meta);
    }
    db.FlushAll();
    // The column list tells the name statement from the sort index statement, as both insert into
    // thread.
    EXPECT_EQ(RunCount(file.Raw(), "INSERT INTO thread (track_id, tid, pid, thread_name)"), 1);
    EXPECT_EQ(RunCount(file.Raw(), "INSERT INTO thread (track_id, thread_sort_index)"), 1);
    EXPECT_EQ(RunCount(file.Raw(), "INSERT INTO  process  (pid, process_name) VALUES (?, ?) ON CONFLICT (pid) DO "
                                   "UPDATE SET process_name = excluded"),
              1);
    // Joining with || gives NULL if either column is NULL, so this also shows that the name and
    // the index landed in the same row.
    EXPECT_EQ(Texts(file.Raw(), "SELECT thread_name || '|' || thread_sort_index FROM thread"),
              (std::vector<std::string>{"worker 1|499"}));
}

}  // namespace
