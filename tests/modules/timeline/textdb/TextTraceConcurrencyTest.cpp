// Many pooled connections of one file writing at once, as the chunk tasks of an import do.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "tests/modules/timeline/textdb/TextDbTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

using Vorn::LogLevel;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Test::LogCapture;
using Vorn::Test::ScopedTraceDatabase;
using Vorn::Test::TempDir;
using namespace TextDbTest;

namespace {

// Together the writers produce 800000 slices, 80000 flow points, 80000 counter samples and 80
// threads, the totals checked at the end.
constexpr int WRITERS = 16;
constexpr int SLICES = 50000;
constexpr int FLOWS = 5000;
constexpr int COUNTERS = 5000;
// The SQL text that checks the pids repeats this 5 as a literal, so the two must change together.
constexpr int TRACKS = 5;  // per writer

// The events of one writer: every slice, flow point and counter sample goes with its process
// and thread, and a thread-name metadata event follows every 1000th slice.
void WriteChunk(TextTraceDatabase& db, int writer, std::atomic<int>& failures)
{
    // Failures on the worker threads are counted in the shared atomic and asserted by the test
    // after the join.
    if (!db.PrepareAllStatements()) {
        ++failures;
        return;
    }
    const std::string pid = "p" + std::to_string(writer);
    auto process = MakeProcess(pid);
    for (int i = 0; i < SLICES; ++i) {
        // Gives each writer its own tracks: 1 to 5 for writer 0, 76 to 80 for writer 15.
        const int64_t track = writer * TRACKS + i % TRACKS + 1;
        // The same process and thread are sent again with each slice, and the repeats must still
        // leave one row each.
        db.AddProcess(process);
        db.AddThread(MakeThread(track, "t" + std::to_string(track), pid));
        // Timestamps run from 0 to 799999 over all writers without a repeat, which the sum check
        // relies on.
        db.AddSlice(MakeSlice(track, int64_t{writer} * SLICES + i, "slice"));
        if (i < FLOWS) {
            db.AddFlow(MakeFlow(track, i, std::to_string(writer) + ":" + std::to_string(i / 2), i % 2 ? "f" : "s"));
        }
        if (i < COUNTERS) {
            db.AddCounter(MakeCounter(pid, i + 1, "c" + std::to_string(writer)));
        }
        if (i % 1000 == 999) {
            // Names each track ten times over the 50 metadata events. Threads keep being added
            // afterwards, and that must not undo the name.
            const int64_t named = writer * TRACKS + (i / 1000) % TRACKS + 1;
            auto meta = MakeMeta("thread_name", named, "t" + std::to_string(named), pid);
            meta.argName = "named " + std::to_string(named);
            if (!db.UpdateThreadName(meta)) {
                ++failures;
            }
        }
    }
    // Writes the incomplete last batches. The error check comes after it so that their failures
    // are seen too.
    db.FlushAll();
    if (db.HasWriteError()) {
        ++failures;
    }
}

TEST(TextTraceConcurrencyTest, SixteenConnectionsWriteEverythingOnce)
{
    TempDir dir;
    const std::string path = (dir / "concurrent.db").string();
    ScopedTraceDatabase registered("concurrent-rank", path, DataType::TEXT);
    {
        const auto first = Borrow("concurrent-rank");
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(first->DropTraceTables());
        ASSERT_TRUE(first->CreateTables());
    }

    LogCapture log;
    std::atomic<int> failures{0};
    std::vector<std::shared_ptr<TextTraceDatabase>> connections;
    for (int writer = 0; writer < WRITERS; ++writer) {
        // All connections are borrowed and held before the first thread starts, because the
        // threads index into this vector while running.
        connections.push_back(Borrow("concurrent-rank"));
        ASSERT_NE(connections.back(), nullptr);
    }
    std::vector<std::thread> threads;
    for (int writer = 0; writer < WRITERS; ++writer) {
        threads.emplace_back([&, writer] { WriteChunk(*connections[writer], writer, failures); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Gives the connections back, which has to wait until no thread uses them.
    connections.clear();
    EXPECT_EQ(failures.load(), 0);
    for (const auto& record : log.Records()) {
        EXPECT_NE(record.level, LogLevel::ERROR) << record.message;
    }

    // A separate connection sees just what the writers committed.
    auto check = std::make_unique<ProbeDatabase>(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(check->OpenDb(path, false));
    sqlite3* raw = check->Raw();
    constexpr int64_t totalSlices = int64_t{WRITERS} * SLICES;
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM slice"), totalSlices);
    // The sum of 0 to n-1, here 319999600000, exposes a lost slice that a duplicate would hide in
    // the plain count.
    EXPECT_EQ(Int(raw, "SELECT sum(timestamp) FROM slice"), totalSlices * (totalSlices - 1) / 2);
    EXPECT_EQ(Int(raw, "SELECT count(DISTINCT id) FROM slice"), totalSlices);
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM flow"), int64_t{WRITERS} * FLOWS);
    EXPECT_EQ(Int(raw, "SELECT sum(timestamp) FROM flow"), int64_t{WRITERS} * FLOWS * (FLOWS - 1) / 2);
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM counter"), int64_t{WRITERS} * COUNTERS);
    EXPECT_EQ(Int(raw, "SELECT sum(timestamp) FROM counter"), int64_t{WRITERS} * COUNTERS * (COUNTERS + 1) / 2);
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM process"), WRITERS);
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM thread"), WRITERS * TRACKS);
    // Integer division turns a track back into its writer: (6 - 1) / 5 is 1, so track 6 belongs to
    // p1.
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM thread WHERE thread_name = 'named ' || track_id AND pid = 'p' || "
                       "((track_id - 1) / 5)"),
              WRITERS * TRACKS);
    // Every slice's track has its thread row: joins on track_id agree.
    EXPECT_EQ(Int(raw, "SELECT count(*) FROM slice JOIN thread USING (track_id)"), totalSlices);
}

}  // namespace
