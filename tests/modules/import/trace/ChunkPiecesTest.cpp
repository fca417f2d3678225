// A chunk parsed in pieces: where the cuts fall, the helper runner, and the rows of a chunk
// imported in small pieces on a pool against the same chunk imported in one piece.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/JsonUtil.h"
#include "framework/ThreadPool.h"
#include "modules/import/trace/ChunkPieces.h"
#include "modules/import/trace/EventParser.h"
#include "modules/import/trace/TraceValueReaders.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Timeline;
using TraceImportTest::RankDatabase;
using TraceImportTest::WriteTrace;
using Pieces = std::vector<std::pair<size_t, size_t>>;

namespace {

std::vector<std::string> PieceTexts(const std::string& text, size_t pieceBytes)
{
    const Pieces pieces = CutChunkPieces(text, pieceBytes);
    std::vector<std::string> texts;
    for (size_t i = 0; i < pieces.size(); ++i) {
        texts.push_back(PieceText(text, pieces, i));
    }
    return texts;
}

TEST(ChunkPieces, CutsFallOnlyBetweenTwoEvents)
{
    struct Case {
        const char* name;
        std::string text;
        size_t pieceBytes;
        std::vector<std::string> pieces;
    };
    const std::string three = R"([{"a":1},{"b":2},{"c":3}])";
    const std::vector<Case> cases = {
        {"not larger than a piece", three, three.size(), {three}},
        {"pieces off", three, 0, {three}},
        {"one event per piece", three, 3, {R"([{"a":1}])", R"([{"b":2}])", R"([{"c":3}])"}},
        {"the rest fits the last piece", three, 12, {R"([{"a":1},{"b":2}])", R"([{"c":3}])"}},
        {"blanks around the comma", "[{\"a\":1} ,\n {\"b\":2}]", 3, {"[{\"a\":1} ]", "[\n {\"b\":2}]"}},
        {"commas inside an event are no cut", R"([{"a":[1,2],"b":{"c":3}},{"d":4}])", 3,
         {R"([{"a":[1,2],"b":{"c":3}}])", R"([{"d":4}])"}},
        {"no separator after the size", R"([{"a":1,"b":2,"c":3}])", 3, {R"([{"a":1,"b":2,"c":3}])"}},
        {"an object is one piece", R"({"traceEvents":[{"a":1},{"b":2}]})", 3, {R"({"traceEvents":[{"a":1},{"b":2}]})"}},
        {"byte-order mark and blanks before the array", "\xEF\xBB\xBF [{\"a\":1},{\"b\":2}]", 3,
         {"\xEF\xBB\xBF [{\"a\":1}]", "[{\"b\":2}]"}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(PieceTexts(testCase.text, testCase.pieceBytes), testCase.pieces) << testCase.name;
    }
}

// A small first piece, each next one twice as large up to the piece size; the pieces still
// cover the text from end to end, cut only between events.
TEST(ChunkPieces, PiecesGrowFromTheFirstPieceSizeToThePieceSize)
{
    std::string text = "[";
    for (int i = 0; i < 40; ++i) {
        text += std::string(i == 0 ? "" : ",") + R"({"e":)" + std::to_string(1000 + i) + "}";
    }
    text += "]";
    // Events of 10 bytes, 11 with their comma: the cut is the first separator at or after the
    // piece's size, so each piece is its size rounded up to whole events.
    const Pieces pieces = CutChunkPieces(text, 80, 10);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].first, i == 0 ? 0 : pieces[i - 1].second + 1) << i;
        sizes.push_back(pieces[i].second - pieces[i].first);
    }
    EXPECT_EQ(pieces.back().second, text.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{11, 21, 43, 87, 87, 87, 87, 11}));
    // A first size of 0 or above the piece size is the piece size.
    EXPECT_EQ(CutChunkPieces(text, 80, 0), CutChunkPieces(text, 80));
    EXPECT_EQ(CutChunkPieces(text, 80, 500), CutChunkPieces(text, 80));
}

TEST(ChunkPieces, ACutInsideAStringOrAnArgsArrayLeavesAPieceThatDoesNotParse)
{
    // The separator test alone cannot tell these commas from one between two events; the piece
    // before each cut then ends inside a string or an object, which never parses.
    const std::vector<std::string> texts = {
        R"([{"name":"x},{y"},{"b":2}])",
        R"([{"args":{"list":[{"k":1},{"k":2}]}},{"b":2}])",
    };
    for (const std::string& text : texts) {
        const std::vector<std::string> pieces = PieceTexts(text, 1);
        ASSERT_GE(pieces.size(), 2u) << text;
        rapidjson::Document document;
        EXPECT_FALSE(ParseTraceChunk(pieces.front(), document, nullptr)) << pieces.front();
    }
}

TEST(ChunkPieces, HelpersRunEveryItemOnceAndACallerOnABusyPoolDoesTheRest)
{
    Vorn::ThreadPool pool(3);
    for (Vorn::ThreadPool* helpers : {&pool, static_cast<Vorn::ThreadPool*>(nullptr)}) {
        std::vector<std::atomic<int>> runs(200);
        RunOnHelpers(helpers, 8, runs.size(), [&runs](size_t item) { runs[item].fetch_add(1); });
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
        }
    }
    // The one worker runs the caller: its helpers stay queued until it is done.
    Vorn::ThreadPool single(1);
    std::atomic<int> total{0};
    auto done = single.AddTask(
        [&single, &total]() { RunOnHelpers(&single, 4, 50, [&total](size_t) { total.fetch_add(1); }); }, "");
    done.wait();
    single.WaitForAllTasks();
    EXPECT_EQ(total.load(), 50);
}

// Every row of every table, track ids given as their (pid, tid).
std::vector<std::string> AllRows(const RankDatabase& rank)
{
    std::vector<std::string> rows;
    for (const char* sql :
         {"SELECT s.id, s.timestamp, s.duration, s.name, s.depth, t.pid, t.tid, s.cat, s.args, s.cname, s.end_time, "
          "s.flag_id, s.group_id FROM slice s LEFT JOIN thread t USING (track_id) ORDER BY s.id",
          "SELECT f.id, f.flow_id, f.name, f.cat, t.pid, t.tid, f.timestamp, f.type FROM flow f LEFT JOIN thread t "
          "USING (track_id) ORDER BY f.id",
          "SELECT * FROM counter ORDER BY id", "SELECT tid, pid, thread_name, thread_sort_index FROM thread ORDER BY 1, 2",
          "SELECT * FROM process ORDER BY pid"}) {
        for (std::string& row : rank.Rows(sql)) {
            rows.push_back(std::move(row));
        }
        rows.emplace_back("--");
    }
    return rows;
}

struct Outcome {
    bool result = false;
    std::string error;
    int32_t count = 0;
    int32_t ignored = 0;
    std::vector<std::string> rows;
    std::vector<std::string> warnings;
};

// The refusal of a trace holding {"ph":"X","name":"broken",}: the parser stops at its '}'.
std::string NotJsonAtBrokenEvent(const std::string& text)
{
    return "File is not valid json. Not JSON at byte " + std::to_string(text.find(R"("broken",})") + 9) +
           ": Missing a name for object member.";
}

Outcome Import(const std::string& text, size_t pieceBytes, Vorn::ThreadPool* pool, size_t firstPieceBytes = 0)
{
    RankDatabase rank("pieces");
    const std::string path = WriteTrace(rank, "trace.json", text);
    const Vorn::Test::LogCapture log;
    Outcome outcome;
    // On a thread of its own, as a chunk task: the builders' per-thread records of this thread
    // stay as other tests of the builders expect them.
    std::thread chunkTask([&] {
        EventParser parser;
        parser.Init(path, rank.FileId(), rank.Borrow());
        parser.SetPiecePool(pool);
        parser.SetPieceBytes(pieceBytes, firstPieceBytes);
        outcome.result = parser.ParseEvents(0, 0);
        outcome.error = parser.GetErrorMessage();
        outcome.count = parser.GetCount();
        outcome.ignored = parser.GetIgnoredCount();
    });
    chunkTask.join();
    outcome.rows = AllRows(rank);
    for (const std::string& line : log.Messages()) {
        const size_t from = line.find("Skipped the event");
        if (from != std::string::npos) {
            // Up to the file's path, which is each rank's own.
            outcome.warnings.push_back(line.substr(from, line.find(" of /") - from));
        }
    }
    return outcome;
}

std::string Event(int i)
{
    const std::string n = std::to_string(i);
    const std::string tid = std::to_string(i % 3);
    switch (i % 7) {
        case 0:
            return R"({"ph":"X","name":"op },{ )" + n + R"(","pid":1,"tid":)" + tid + R"(,"ts":)" + n +
                   R"(.125,"dur":4,"args":{"inputs":[{"shape":[1,2]},{"shape":[3]}]}})";
        case 1:
            return R"({"ph":"X","name":"inner","pid":1,"tid":)" + tid + R"(,"ts":)" + n + R"(,"dur":0})";
        case 2:
            return R"({"ph":"C","name":"queue","pid":1,"ts":)" + n + R"(,"args":{"size":)" + n + "}}";
        case 3:
            return R"({"ph":"s","id":)" + n + R"(,"name":"link","cat":"c","pid":1,"tid":)" + tid + R"(,"ts":)" + n + "}";
        case 4:
            return R"({"ph":"M","name":"thread_name","pid":1,"tid":)" + tid + R"(,"args":{"name":"t)" + n + R"("}})";
        case 5:
            return R"({"ph":"I","name":"[memory]","pid":2,"tid":1,"ts":)" + n + R"(,"args":{"Total Allocated":)" + n +
                   "}}";
        default:
            return R"({"ph":"i","name":"ignored","pid":1,"tid":1,"ts":)" + n + "}";
    }
}

std::string Trace(int events, const std::string& extra)
{
    std::string text = "[\n";
    for (int i = 0; i < events; ++i) {
        text += Event(i) + ",\n";
        if (i == events / 2) {
            text += extra;
        }
    }
    return text + R"({"ph":"X","name":"last","pid":1,"tid":1,"ts":1,"dur":1}])";
}

TEST(ChunkPieces, AChunkInSmallPiecesOnAPoolGivesTheRowsOfOnePiece)
{
    const std::string deep =
        R"({"ph":"X","name":"deep","pid":1,"tid":1,"ts":5,"dur":1,"args":)" +
        std::string(Vorn::JsonUtil::MAX_JSON_DEPTH + 4, '[') + std::string(Vorn::JsonUtil::MAX_JSON_DEPTH + 4, ']') +
        "},\n7,\n";
    Vorn::ThreadPool pool(4);
    for (const std::string& text : {Trace(300, ""), Trace(300, deep)}) {
        const Outcome whole = Import(text, 0, nullptr);
        ASSERT_TRUE(whole.result) << whole.error;
        ASSERT_GT(whole.rows.size(), 200u);
        // 50 bytes cut at nearly every event, also at the commas inside names and args; pieces
        // of 4096 bytes after a first of 50 grow through every size between.
        const std::vector<std::pair<size_t, size_t>> sizes = {{50, 0}, {400, 0}, {4096, 0}, {4096, 50}};
        for (const auto& [pieceBytes, firstPieceBytes] : sizes) {
            for (Vorn::ThreadPool* helpers : {&pool, static_cast<Vorn::ThreadPool*>(nullptr)}) {
                const Outcome pieces = Import(text, pieceBytes, helpers, firstPieceBytes);
                EXPECT_TRUE(pieces.result) << pieces.error;
                EXPECT_EQ(pieces.count, whole.count) << pieceBytes;
                EXPECT_EQ(pieces.ignored, whole.ignored) << pieceBytes;
                EXPECT_EQ(pieces.rows, whole.rows) << pieceBytes;
                EXPECT_EQ(pieces.warnings, whole.warnings) << pieceBytes;
            }
        }
    }
}

TEST(ChunkPieces, InOrderItemsAreConsumedInOrderAsTheyFinishAndAStopEndsTheRun)
{
    Vorn::ThreadPool pool(3);
    constexpr size_t COUNT = 40;
    // (helpers, the item whose consume stops the run; COUNT for none)
    const std::vector<std::pair<Vorn::ThreadPool*, size_t>> cases = {
        {&pool, COUNT}, {nullptr, COUNT}, {&pool, 0}, {&pool, 7}, {nullptr, 7}, {&pool, COUNT - 1}};
    for (const auto& [helpers, stopAt] : cases) {
        std::vector<std::atomic<int>> runs(COUNT);
        std::atomic<int> running{0};
        std::vector<size_t> consumed;
        bool workedBeforeConsumed = true;
        const size_t handled = RunInOrderOnHelpers(
            helpers, 8, COUNT,
            [&](size_t item) {
                ++running;
                runs[item].fetch_add(1);
                --running;
            },
            [&](size_t item) {
                workedBeforeConsumed = workedBeforeConsumed && runs[item].load() == 1;
                consumed.push_back(item);
                return item != stopAt;
            });
        const std::string name = std::to_string(stopAt) + (helpers ? " on a pool" : " alone");
        const size_t expected = stopAt == COUNT ? COUNT : stopAt;
        EXPECT_EQ(handled, expected) << name;
        ASSERT_EQ(consumed.size(), std::min(COUNT, stopAt + 1)) << name;
        for (size_t i = 0; i < consumed.size(); ++i) {
            EXPECT_EQ(consumed[i], i) << name;
        }
        EXPECT_TRUE(workedBeforeConsumed) << name;
        // Nothing runs once the call is back, and no item ran twice.
        EXPECT_EQ(running.load(), 0) << name;
        for (size_t i = 0; i < COUNT; ++i) {
            EXPECT_LE(runs[i].load(), 1) << name << ", item " << i;
        }
    }
}

// A consumer that takes its time (a chunk that may not write yet): the helpers never start an
// item more than `ahead` past the last one consumed, and the run still works and consumes every
// item once, in order, the parked helpers taking items again as the consumer moves on.
TEST(ChunkPieces, InOrderItemsAreStartedNoFurtherAheadThanAllowed)
{
    Vorn::ThreadPool pool(4);
    constexpr size_t COUNT = 30;
    for (const size_t ahead : {size_t{1}, size_t{3}, COUNT + 5}) {
        std::atomic<size_t> consumed{0};
        std::atomic<size_t> furthest{0};
        std::vector<std::atomic<int>> runs(COUNT);
        std::promise<void> started;
        std::atomic<bool> signalled{false};
        const size_t handled = RunInOrderOnHelpers(
            &pool, 4, COUNT,
            [&](size_t item) {
                const size_t reach = item + 1 - consumed.load();
                size_t seen = furthest.load();
                while (seen < reach && !furthest.compare_exchange_weak(seen, reach)) {
                }
                runs[item].fetch_add(1);
                if (item + 1 == std::min(ahead, COUNT) && !signalled.exchange(true)) {
                    started.set_value();
                }
            },
            [&](size_t item) {
                if (item == 0) {
                    // Every item within reach has been started before the first is consumed.
                    started.get_future().wait();
                }
                consumed.store(item + 1);
                return true;
            },
            ahead);
        EXPECT_EQ(handled, COUNT) << ahead;
        EXPECT_LE(furthest.load(), std::min(ahead, COUNT)) << ahead;
        for (size_t i = 0; i < COUNT; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << ahead << ", item " << i;
        }
    }
}

// Two runs sharing a pool of one thread, as the chunks of two ranks imported together: its
// helpers take turns between the runs instead of finishing the first run's items before they
// touch the second's. Each caller works its first item and then waits, so the pool's thread does
// the rest.
TEST(ChunkPieces, RunsSharingAPoolGetTheirItemsWorkedOnInTurns)
{
    constexpr size_t COUNT = 5;
    Vorn::ThreadPool pool(1);
    std::promise<void> poolFree;
    auto blocker = pool.AddTask([free = poolFree.get_future().share()]() { free.wait(); }, "");
    std::mutex mutex;
    std::vector<std::string> onPool;
    std::vector<std::promise<void>> reachedConsume(2);
    std::promise<void> consumeMay;
    const auto consumeGate = consumeMay.get_future().share();
    const auto runOf = [&](char name, size_t index) {
        return std::thread([&, name, index]() {
            const std::thread::id caller = std::this_thread::get_id();
            const size_t handled = RunInOrderOnHelpers(
                &pool, 1, COUNT,
                [&, name, caller](size_t item) {
                    if (std::this_thread::get_id() != caller) {
                        const std::lock_guard<std::mutex> lock(mutex);
                        onPool.push_back(name + std::to_string(item));
                    }
                },
                [&, index](size_t item) {
                    if (item == 0) {
                        reachedConsume[index].set_value();
                        consumeGate.wait();
                    }
                    return true;
                });
            EXPECT_EQ(handled, COUNT);
        });
    };
    std::thread first = runOf('a', 0);
    reachedConsume[0].get_future().wait();
    std::thread second = runOf('b', 1);
    reachedConsume[1].get_future().wait();
    poolFree.set_value();
    blocker.wait();
    pool.WaitForAllTasks();
    consumeMay.set_value();
    first.join();
    second.join();
    const std::vector<std::string> expected = {"a1", "b1", "a2", "b2", "a3", "b3", "a4", "b4"};
    EXPECT_EQ(onPool, expected);
}

TEST(ChunkPieces, APieceAfterCleanOnesThatDoesNotParseGivesTheRowsOfOnePiece)
{
    // Plain events first, so that the first pieces parse and are handled before the cut
    // inside a name and the one inside an args array further on; then a chunk broken there.
    std::string plain = "[\n";
    for (int i = 0; i < 60; ++i) {
        plain += R"({"ph":"X","name":"plain","pid":1,"tid":1,"ts":)" + std::to_string(i) + R"(,"dur":1},)" "\n";
    }
    const std::string tail = Trace(120, "").substr(2);
    const std::string text = plain + tail;
    Vorn::ThreadPool pool(4);
    const Outcome whole = Import(text, 0, nullptr);
    ASSERT_TRUE(whole.result) << whole.error;
    for (size_t pieceBytes : {size_t{300}, size_t{1200}}) {
        for (Vorn::ThreadPool* helpers : {&pool, static_cast<Vorn::ThreadPool*>(nullptr)}) {
            const Outcome pieces = Import(text, pieceBytes, helpers);
            EXPECT_TRUE(pieces.result) << pieces.error;
            EXPECT_EQ(pieces.count, whole.count) << pieceBytes;
            EXPECT_EQ(pieces.ignored, whole.ignored) << pieceBytes;
            EXPECT_EQ(pieces.rows, whole.rows) << pieceBytes;
        }
    }
    const std::string broken = plain + R"({"ph":"X","name":"broken",},)" "\n" + tail;
    const Outcome failed = Import(broken, 300, &pool);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.error, NotJsonAtBrokenEvent(broken));
}

TEST(ChunkPieces, AChunkWithABrokenPieceFailsAndWritesNothing)
{
    Vorn::ThreadPool pool(4);
    const std::string text = Trace(200, R"({"ph":"X","name":"broken",},)" "\n");
    for (size_t pieceBytes : {size_t{0}, size_t{200}}) {
        const Outcome outcome = Import(text, pieceBytes, &pool);
        EXPECT_FALSE(outcome.result) << pieceBytes;
        // Whichever piece met it, the byte named is the file's.
        EXPECT_EQ(outcome.error, NotJsonAtBrokenEvent(text)) << pieceBytes;
        EXPECT_EQ(outcome.rows, (std::vector<std::string>{"--", "--", "--", "--", "--"})) << pieceBytes;
    }
}

}  // namespace
