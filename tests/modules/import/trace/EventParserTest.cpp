// The event parser on a real imported-trace database, borrowed through the database manager
// as the import borrows it: rows per phase, tracks, metadata, simulation pairing within and
// across chunks, and the failures that end a chunk.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/EventParser.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/import/trace/TraceValueReaders.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Timeline;
using TraceImportTest::RankDatabase;
using TraceImportTest::WriteTrace;
using Vorn::Module::ParseState;
using Vorn::Module::ParseStatusManager;
using Vorn::Test::LogCapture;

namespace {

// Parses one chunk of `path` on a freshly borrowed connection, as a chunk task does.
struct ChunkRun {
    bool result = false;
    std::string error;
    int32_t count = 0;
    int32_t ignored = 0;
};

// Each call uses a parser of its own, so counts and messages never carry over between chunks. The
// mode has to be set before ParseEvents, and the results are copied out before the parser goes out
// of scope. `start` and `end` are byte positions in the file; 0 and 0 together take the whole
// text.
ChunkRun RunChunk(const RankDatabase& rank, const std::string& path, int64_t start, int64_t end,
                  bool simulation = false)
{
    EventParser parser;
    parser.Init(path, rank.FileId(), rank.Borrow());
    parser.SetSimulationMode(simulation);
    ChunkRun run;
    run.result = parser.ParseEvents(start, end);
    run.error = parser.GetErrorMessage();
    run.count = parser.GetCount();
    run.ignored = parser.GetIgnoredCount();
    return run;
}

ChunkRun RunWhole(const RankDatabase& rank, const std::string& text, bool simulation = false)
{
    return RunChunk(rank, WriteTrace(rank, "trace.json", text), 0, 0, simulation);
}

// Runs SQL over a second connection of its own, apart from the one the parser borrows. The
// function returns void because the ASSERT macros need that; a failed one leaves this helper, not
// the calling test.
void ExecOn(const RankDatabase& rank, const std::string& sql)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((rank.Folder() / "rank.db").c_str(), &raw), SQLITE_OK);
    // The deleter closes the database also when the assertion below returns early.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
}

TEST(EventParser, OneChunkOfEveryPhase)
{
    RankDatabase rank("parser-every-phase");
    LogCapture log;
    // The trace mixes phases that leave rows with elements that must leave none: an unknown
    // metadata kind, "i" and "B" outside simulation mode, an object without a phase, and values
    // that are not objects. None of them may fail the chunk.
    const ChunkRun run = RunWhole(rank, R"([
        {"ph":"M","name":"process_name","pid":1,"args":{"name":"host"}},
        {"ph":"M","name":"process_labels","pid":1,"args":{"labels":"CPU"}},
        {"ph":"M","name":"process_sort_index","pid":1,"args":{"sort_index":5}},
        {"ph":"M","name":"thread_name","pid":1,"tid":2,"args":{"name":"main"}},
        {"ph":"M","name":"thread_sort_index","pid":1,"tid":2,"args":{"sort_index":3}},
        {"ph":"M","name":"unknown_kind","pid":1},
        {"ph":"X","name":"add","pid":1,"tid":2,"ts":10,"dur":5,"cat":"op","args":{"k":[1,{"v":2}]},"group_id":"g"},
        {"ph":"I","name":"mark","pid":1,"tid":2,"ts":12},
        {"ph":"I","name":"[memory]","pid":1,"tid":2,"ts":13,"args":{"Total Allocated":64}},
        {"ph":"I","name":"[memory]","pid":1,"tid":2,"ts":13,"args":{"Total Allocated":64,"Device Type":1}},
        {"ph":"i","name":"other","pid":1,"tid":2,"ts":14},
        {"ph":"B","name":"b","pid":1,"tid":2,"ts":15},
        {"ph":"C","name":"queue","pid":1,"ts":0,"args":{"d":1}},
        {"ph":"C","name":"queue","pid":1,"id":2,"ts":16,"args":{"d":2}},
        {"ph":"s","id":9,"name":"link","cat":"f","pid":1,"tid":2,"ts":10},
        {"ph":"t","id":"9","name":"link","pid":1,"tid":3,"ts":11},
        {"ph":"f","id":9,"name":"link","pid":1,"tid":2,"ts":12,"bp":"e"},
        {"name":"no phase"},
        5, [1], "text"
    ])");
    ASSERT_TRUE(run.result) << run.error;
    EXPECT_EQ(run.count, 14);
    EXPECT_EQ(run.ignored, 3);
    EXPECT_TRUE(log.Contains("Event Parser. fileId:parser-every-phase Parse 0 to 0. Count:14, ignore Count:3"));
    EXPECT_TRUE(log.Contains("Event Parser. Failed to get meta data type. name: unknown_kind"));

    // Track ids are assigned during the import, so the expected rows look the id up instead of
    // fixing a number.
    const std::string mainTrack = rank.Texts("SELECT track_id FROM thread WHERE pid = '1' AND tid = '2'").at(0);
    // Times go from microseconds to nanoseconds: ts 10 and dur 5 become 10000, 5000 and the end
    // 15000. The "I" mark has no duration and is stored as a slice of length 0, ending at its own
    // start. A missing cat or args is NULL, while a missing cname, flag_id or group_id is an empty
    // text.
    EXPECT_EQ(rank.Rows("SELECT timestamp, duration, end_time, name, track_id, cat, args, cname, flag_id, group_id "
                        "FROM slice ORDER BY id"),
              (std::vector<std::string>{"10000|5000|15000|add|" + mainTrack + R"(|op|{"k":[1,{"v":2}]}|||g)",
                                        "12000|0|12000|mark|" + mainTrack + "|NULL|NULL|||"}));
    // The two "[memory]" instants together leave one row here, and it is a counter instead of a
    // slice. The "queue" event at ts 0 leaves no row, and the other one carries its id in the
    // name, as "queue[2]".
    EXPECT_EQ(rank.Rows("SELECT name, pid, timestamp, cat, args FROM counter ORDER BY id"),
              (std::vector<std::string>{R"x(CPU Tensor Allocated|1|13000|NULL|{"Allocated (B)":64})x",
                                        R"(queue[2]|1|16000|NULL|{"d":2})"}));
    // The ids 9 and "9" both end up as the text 9, so a flow stays linked when its events write
    // the id differently.
    EXPECT_EQ(rank.Rows("SELECT flow_id, name, cat, timestamp, type FROM flow ORDER BY id"),
              (std::vector<std::string>{"9|link|f|10000|s", "9|link|NULL|11000|t", "9|link|NULL|12000|f"}));
    // Thread 3 has no thread_name metadata and takes its tid as its name. Counters get a thread
    // row too, keyed by the counter's name without the id: "queue", not "queue[2]".
    EXPECT_EQ(rank.Rows("SELECT pid, tid, thread_name, thread_sort_index FROM thread ORDER BY tid"),
              (std::vector<std::string>{"1|2|main|3", "1|3|3|NULL",
                                        "1|CPU Tensor Allocated|CPU Tensor Allocated|NULL", "1|queue|queue|NULL"}));
    EXPECT_EQ(rank.Rows("SELECT pid, process_name, label, process_sort_index FROM process"),
              (std::vector<std::string>{"1|host|CPU|5"}));
}

TEST(EventParser, TracksAreKeyedByBothTexts)
{
    // The pairs ("1", "23") and ("12", "3") both read "123" when joined. A track key built by
    // plain joining would merge them, so the test expects two tracks.
    RankDatabase rank("parser-track-keys");
    const ChunkRun run = RunWhole(rank, R"([
        {"ph":"X","name":"a","pid":"1","tid":"23","ts":1,"dur":1},
        {"ph":"X","name":"b","pid":"12","tid":"3","ts":2,"dur":1},
        {"ph":"X","name":"c","pid":"1","tid":"23","ts":3,"dur":1}])");
    ASSERT_TRUE(run.result) << run.error;
    EXPECT_EQ(rank.Rows("SELECT pid, tid FROM thread ORDER BY pid"), (std::vector<std::string>{"1|23", "12|3"}));
    EXPECT_EQ(rank.Texts("SELECT count(DISTINCT track_id) FROM slice").at(0), "2");
    // Slices a and c have the same pid and tid and must share one track; b stays on the other.
    EXPECT_EQ(rank.Texts("SELECT count(*) FROM slice s JOIN thread t USING (track_id) WHERE t.tid = '23'").at(0), "2");
}

TEST(EventParser, ThreadNameFromMetadataSurvivesTheFlushInEitherOrder)
{
    RankDatabase rank("parser-thread-name");
    const std::string path = WriteTrace(rank, "a.json", R"([{"ph":"X","name":"a","pid":1,"tid":2,"ts":1,"dur":1}])");
    ASSERT_TRUE(RunChunk(rank, path, 0, 0).result);  // the flush writes the default name first
    const std::string meta = WriteTrace(rank, "b.json", R"([
        {"ph":"M","name":"thread_name","pid":1,"tid":2,"args":{"name":"worker"}},
        {"ph":"M","name":"thread_name","pid":1,"tid":5,"args":{"name":"early"}},
        {"ph":"X","name":"b","pid":1,"tid":5,"ts":2,"dur":1}])");
    ASSERT_TRUE(RunChunk(rank, meta, 0, 0).result);  // and here the metadata comes first
    // Thread 2 shows that late metadata replaces the default name, and thread 5 that a later flush
    // does not put the default over a name already set.
    EXPECT_EQ(rank.Rows("SELECT tid, thread_name FROM thread ORDER BY tid"),
              (std::vector<std::string>{"2|worker", "5|early"}));
}

TEST(EventParser, BaseTimeOfTheFileShiftsEveryEvent)
{
    RankDatabase rank("parser-base-time");
    const std::string text =
        R"({"baseTimeNanoseconds":7,"traceEvents":[{"ph":"X","name":"a","pid":1,"tid":2,"ts":1,"dur":1}]})";
    // The range covers just the event, from its opening brace to its closing one. The text ends in
    // "}]}", so size - 3 is the event's own last brace, and `end` is inclusive. The base time lies
    // outside this range and still has to be applied.
    const auto start = static_cast<int64_t>(text.find("{\"ph\""));
    const auto end = static_cast<int64_t>(text.size()) - 3;
    const ChunkRun run = RunChunk(rank, WriteTrace(rank, "t.json", text), start, end);
    ASSERT_TRUE(run.result) << run.error;
    // 1 us is 1000 ns, plus the base time of 7 gives 1007.
    EXPECT_EQ(rank.Texts("SELECT timestamp FROM slice"), (std::vector<std::string>{"1007"}));
    // The offset must be back at zero after the chunk, or the base time of this file would shift
    // whatever is parsed next.
    EXPECT_EQ(GetTimestampOffset(), 0);
}

// In simulation mode: "B"/"E" of set- and wait-type names become one slice per pair.
TEST(EventParser, SimulationPairsInOneChunk)
{
    RankDatabase rank("parser-simulation");
    LogCapture log;
    // Halves are matched by id, and the "E" events carry no pid or tid, so the track comes from
    // the "B" half. WAIT_FLAG has its end written before its begin. set_event ends at 250, before
    // its begin at 300. OTHER is neither a set nor a wait name and leaves no slice, and "lost" is
    // dropped for its empty pid.
    const ChunkRun run = RunWhole(rank,
                                  R"([
        {"ph":"B","name":"SET_FLAG","id":1,"pid":"core0","tid":"MTE2","ts":100},
        {"ph":"E","name":"SET_FLAG","id":1,"ts":250},
        {"ph":"E","name":"WAIT_FLAG","id":2,"ts":250},
        {"ph":"B","name":"WAIT_FLAG","id":2,"pid":"core0","tid":"VECTOR","ts":100},
        {"ph":"B","name":"set_event","id":3,"pid":"core1","tid":"MTE2","ts":300},
        {"ph":"E","name":"set_event","id":3,"ts":250},
        {"ph":"B","name":"OTHER","id":4,"pid":"core0","tid":"MTE2","ts":1},
        {"ph":"E","name":"OTHER","id":4,"ts":2},
        {"ph":"X","name":"op","pid":"core0","tid":"CUBE","ts":5,"dur":1},
        {"ph":"X","name":"lost","pid":"","tid":"CUBE","ts":5,"dur":1},
        {"ph":"f","id":1},
        {"name":"no phase"}
    ])",
                                  true);
    ASSERT_TRUE(run.result) << run.error;
    EXPECT_EQ(run.ignored, 2);  // "Sf" and "S"
    EXPECT_TRUE(log.Contains("processName or threadName is empty"));
    // The reversed set_event keeps its begin and gets duration 0 instead of a negative one. The
    // sort indexes 4, 6 and 7 appear without any metadata in the trace. Capitals come first
    // because SQLite compares text by bytes by default.
    EXPECT_EQ(rank.Rows("SELECT s.name, s.timestamp, s.duration, s.end_time, t.pid, t.tid, t.thread_sort_index "
                        "FROM slice s JOIN thread t USING (track_id) ORDER BY s.name"),
              (std::vector<std::string>{"SET_FLAG|100000|150000|250000|core0|MTE2|6",
                                        "WAIT_FLAG|100000|150000|250000|core0|VECTOR|7", "op|5000|1000|6000|core0|CUBE|4",
                                        "set_event|300000|0|300000|core1|MTE2|6"}));
}

TEST(EventParser, SimulationPairsAcrossChunksInEitherOrder)
{
    const std::string text = R"([{"ph":"B","name":"SET_FLAG","id":7,"pid":"core0","tid":"MTE2","ts":100},
{"ph":"E","name":"SET_FLAG","id":7,"ts":250}])";
    const auto second = static_cast<int64_t>(text.find("{\"ph\":\"E\""));
    // This is the position of the first event's closing brace, as chunk ends are inclusive. The
    // first chunk starts at 1 to skip the opening bracket, and the second stops at size - 2 to
    // leave out the closing one.
    const auto firstEnd = static_cast<int64_t>(text.find("},\n"));
    for (const bool endFirst : {false, true}) {
        SCOPED_TRACE(endFirst ? "end half first" : "begin half first");
        RankDatabase rank(endFirst ? "parser-cross-end-first" : "parser-cross-begin-first");
        const std::string path = WriteTrace(rank, "t.json", text);
        const std::pair<int64_t, int64_t> chunks[] = {{1, firstEnd}, {second, static_cast<int64_t>(text.size()) - 2}};
        for (int i = 0; i < 2; ++i) {
            // With `endFirst` the index is flipped, so the chunk holding the "E" half is parsed
            // before the one holding the "B" half.
            const auto& [start, end] = chunks[endFirst ? 1 - i : i];
            ChunkRun run;
            // Each chunk runs on a new thread, so a waiting half kept per thread would never meet
            // its partner. Joining at once keeps the order fixed and makes `run` readable without
            // a lock.
            std::thread worker([&] { run = RunChunk(rank, path, start, end, true); });
            worker.join();
            ASSERT_TRUE(run.result) << run.error;
            // A lone half must not leave a slice; the row appears once the second chunk brings the
            // partner.
            EXPECT_EQ(rank.Count("slice"), i == 0 ? 0 : 1);
        }
        EXPECT_EQ(rank.Rows("SELECT timestamp, duration FROM slice"), (std::vector<std::string>{"100000|150000"}));
    }
}

TEST(EventParser, ErasedPendingHalvesFindNoPartner)
{
    RankDatabase rank("parser-erased-pending");
    const std::string begin = WriteTrace(rank, "b.json", R"([{"ph":"B","name":"SET_FLAG","id":7,"pid":"c","tid":"t","ts":1}])");
    const std::string end = WriteTrace(rank, "e.json", R"([{"ph":"E","name":"SET_FLAG","id":7,"ts":2}])");
    ASSERT_TRUE(RunChunk(rank, begin, 0, 0, true).result);
    // Drops the waiting begin half of this file, so the end half parsed next finds no partner and
    // starts waiting itself.
    TimelineCaches::Instance().ErasePendingFile(rank.FileId());
    ASSERT_TRUE(RunChunk(rank, end, 0, 0, true).result);
    EXPECT_EQ(rank.Count("slice"), 0);
    // Starts false, so the test also fails if the callback below is never run.
    bool endWaits = false;
    TimelineCaches::Instance().WithPendingMaps(
        [&](TimelineCaches::FilePendingSlices& setMap, TimelineCaches::FilePendingSlices&) {
            // Waiting halves are grouped by file and then by event id. The phase is stored with
            // the simulation prefix: "E" becomes "SE". The count check comes first because `at`
            // would throw for a file that has no entry.
            endWaits = setMap.count(rank.FileId()) == 1 && setMap.at(rank.FileId()).at("7").ph == "SE";
        });
    EXPECT_TRUE(endWaits);
    // The caches are shared by the whole process, so the half left waiting here is cleared before
    // other tests run.
    TimelineCaches::Instance().ClearPending();
}

// One event nesting too deeply is left out, with a warning that names it; its neighbours
// import.
TEST(EventParser, AnEventNestingTooDeeplyIsSkippedAndNamed)
{
    RankDatabase rank("parser-deep-event");
    LogCapture log;
    // The %s and %d are plain markers replaced by hand in `event`, not a printf format.
    const std::string slice = R"({"ph":"X","name":"%s","pid":1,"tid":1,"ts":%d,"dur":1})";
    const auto event = [&slice](const std::string& name, int ts) {
        std::string text = slice;
        text.replace(text.find("%s"), 2, name);
        text.replace(text.find("%d"), 2, std::to_string(ts));
        return text;
    };
    // The name stands after the nested args, so the warning can name the event only if the parser
    // gets past all 200000 levels to reach it.
    const std::string deep = R"({"ph":"X","pid":1,"tid":1,"ts":5,"args":)" + std::string(200000, '[') +
                             std::string(200000, ']') + R"(,"name":"deep"})";
    const std::string path = WriteTrace(rank, "deep.json", "[" + event("before", 1) + "," + deep + "," +
                                                               event("after", 9) + "]");
    const ChunkRun run = RunChunk(rank, path, 0, 0);
    EXPECT_TRUE(run.result) << run.error;
    EXPECT_EQ(rank.Count("slice"), 2);
    // The deep event follows the opening bracket, the first event and a comma, so it starts at the
    // first event's size plus 2.
    const size_t offset = event("before", 1).size() + 2;
    EXPECT_TRUE(log.Contains("Skipped the event \"deep\" at byte " + std::to_string(offset) + " of " + path +
                             ": it nests deeper than 256 levels."));
}

TEST(EventParser, BadInputEndsTheChunkWithItsMessage)
{
    RankDatabase rank("parser-bad-input");
    LogCapture log;
    // One case below cuts the final bracket off this text and appends ",{]". Skipping an event
    // that nests too deeply must not hide broken JSON behind it.
    const std::string deep = R"([{"ph":"X","name":"a","pid":1,"tid":1,"ts":1,"args":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}]";
    struct Case {
        const char* label;
        std::string text;
        int64_t start;
        int64_t end;
        // Holds the beginning of the expected message, as the read failure goes on with the file
        // path.
        std::string error;
    } cases[] = {
        {"range past the end", "[]", 0, 10, "Failed to read file when parse. file path is: "},
        {"invalid json", R"([{"ph":"X",])", 0, 0, "File is not valid json. "},
        {"trailing text", "[] []", 0, 0, "File is not valid json. "},
        {"empty text", "   ", 0, 0, "File is not valid json. "},
        {"root not an array", R"({"traceEvents":[]})", 0, 0, "json is not an array."},
        {"invalid json beside deeply nested args", deep.substr(0, deep.size() - 1) + ",{]", 0, 0,
         "File is not valid json. "},
    };
    for (const Case& c : cases) {
        const std::string path = WriteTrace(rank, "bad.json", c.text);
        const ChunkRun run = RunChunk(rank, path, c.start, c.end);
        EXPECT_FALSE(run.result) << c.label;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix check.
        EXPECT_EQ(run.error.rfind(c.error, 0), 0U) << c.label << ": " << run.error;
    }
    EXPECT_TRUE(log.Contains("Event parser failed to read buffer. fileId:parser-bad-input"));
    EXPECT_TRUE(log.Contains("Event Parser. json is not an array. fileId:parser-bad-input"));
    EXPECT_EQ(rank.Count("slice"), 0);

    // An empty array is a valid chunk with nothing to count, unlike the blank text above, which is
    // not JSON at all.
    const ChunkRun empty = RunWhole(rank, "[]");
    EXPECT_TRUE(empty.result);
    EXPECT_TRUE(log.Contains("Parse 0 to 0. Count:0, ignore Count:0"));
}

TEST(EventParser, AStoppedChunkLeavesNothingPending)
{
    RankDatabase rank("parser-stopped");
    const std::string path = WriteTrace(rank, "t.json", R"([
        {"ph":"X","name":"a","pid":1,"tid":2,"ts":1,"dur":1},
        {"ph":"C","name":"c","pid":1,"ts":1,"args":{"v":1}},
        {"ph":"M","name":"stop here"},
        {"ph":"X","name":"b","pid":1,"tid":2,"ts":2,"dur":1}])");
    // The unknown metadata kind is logged on the parsing thread: stop the file right there.
    Vorn::Server::ServerLog::SetRecordHook(
        [id = rank.FileId()](Vorn::LogLevel, const std::vector<std::string>&, const std::string& message) {
            if (message.find("stop here") != std::string::npos) {
                ParseStatusManager::Instance().SetStatus(id, ParseState::STOPPED);
            }
        });
    // The test keeps the connection itself, so that it can flush it after the parse.
    const auto connection = rank.Borrow();
    EventParser parser;
    parser.Init(path, rank.FileId(), connection);
    const bool result = parser.ParseEvents(0, 0);
    // The hook is removed before the checks, so it does not stay installed whatever they find.
    Vorn::Server::ServerLog::SetRecordHook({});
    EXPECT_FALSE(result);
    // A stop is no error: the parse returns false but leaves the message empty.
    EXPECT_EQ(parser.GetErrorMessage(), "");
    // The slice, the counter and the metadata event that triggers the stop are counted; slice "b"
    // after them is not reached.
    EXPECT_EQ(parser.GetCount(), 3);
    // Would write out rows still buffered on the connection. The zero sum below therefore shows
    // that the slice and counter already parsed were discarded, not just delayed.
    connection->FlushAll();
    EXPECT_EQ(rank.Count("slice") + rank.Count("counter") + rank.Count("thread") + rank.Count("process"), 0);

    // A file that is not running parses nothing.
    EXPECT_FALSE(RunChunk(rank, path, 0, 0).result);
    EXPECT_EQ(rank.Count("slice"), 0);
}

TEST(EventParser, FailedWritesFailTheChunk)
{
    RankDatabase rank("parser-write-failure");
    // The trigger makes each insert into slice fail, and its text must come back at the end of the
    // parser's message.
    ExecOn(rank, "CREATE TRIGGER refuse BEFORE INSERT ON slice BEGIN SELECT RAISE(ABORT, 'slice writes refused'); END;");
    const std::string path = WriteTrace(rank, "t.json", R"([{"ph":"X","name":"a","pid":1,"tid":2,"ts":1,"dur":1}])");
    const auto connection = rank.Borrow();
    {
        EventParser parser;
        parser.Init(path, rank.FileId(), connection);
        EXPECT_FALSE(parser.ParseEvents(0, 0));
        EXPECT_EQ(parser.GetErrorMessage(), "Failed to write trace data. slice writes refused");
    }
    // The mark belongs to the connection and is still set after the parser that caused it is gone.
    EXPECT_TRUE(connection->HasWriteError());
    ExecOn(rank, "DROP TRIGGER refuse;");
    // The next chunk on the same connection starts with a clear mark.
    EventParser parser;
    parser.Init(path, rank.FileId(), connection);
    EXPECT_TRUE(parser.ParseEvents(0, 0)) << parser.GetErrorMessage();
    // One row, not two: the row refused in the first run was not kept for a later write.
    EXPECT_EQ(rank.Count("slice"), 1);
}

}  // namespace
