// The JSON trace import road of one rank, from Parse to the one parse-end report: a fresh
// import, reuse, failures, stopping, and many ranks at once.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/PythonUtil.h"
#include "framework/RequestProject.h"
#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/ParseEvents.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/JsonTraceText.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::FileRows;
using TraceImportTest::ImportOwner;

namespace {

// What the ftrace unit saw when it ran: the three marked units and their events.
std::atomic<int> ftraceRuns{0};
// True once the probe's Prepare has found the three statuses at FINISH and counted at least three
// successful events of other units. Atomic, like the run counter, because import work runs on pool
// threads while the test reads it from its own.
std::atomic<bool> markedBeforeFtrace{false};
// The registry builds the probe without arguments, so the session reaches it through this global.
// SetUp fills it and TearDown drops it; while it is null the probe counts no events and
// markedBeforeFtrace stays false.
std::shared_ptr<Vorn::Test::RecordingSession> recordingSession;

// Stands in for the first ftrace unit: records what was done before it and writes its table.
class FtraceProbeUnit : public FullDb::AbstractParseUnit<TextTraceDatabase> {
public:
    std::string GetUnitName() override { return FullDb::FTRACE_TIME_STATISTICS_UNIT; }
    // The finding goes into markedBeforeFtrace and not into the return value: Prepare returns true
    // either way, so a wrong order shows up as a failed expectation in the test and not as a
    // failed unit.
    bool Prepare(const std::string&, const std::shared_ptr<TextTraceDatabase>& database, std::string&) override
    {
        bool marked = true;
        for (const char* name : {"CONNECTION_CATEGORY", "WAIT_TIME", "OVERLAP_ANALYSIS"}) {
            marked = marked && database->CheckStatusValue(name, "FINISH");
        }
        size_t events = 0;
        if (recordingSession) {
            // Other units send their events meanwhile: read them under the session's lock.
            for (const Vorn::Protocol::Event* event : recordingSession->SentEvents()) {
                const auto* unit = dynamic_cast<const Vorn::Protocol::ParseUnitCompletedEvent*>(event);
                // Adds 1 for a successful completion event of another unit and 0 for the rest. The
                // cast gives null for other kinds of event, so the null check has to come first.
                events += unit != nullptr && unit->parseResult && unit->unitName != GetUnitName() ? 1 : 0;
            }
        }
        markedBeforeFtrace = marked && events >= 3;
        return true;
    }
    bool Process(const std::string&, const std::shared_ptr<TextTraceDatabase>& database, std::string&) override
    {
        // Counted before the table is created, so a run whose table creation fails still counts as
        // a run.
        ++ftraceRuns;
        return database->CreateTraceTaskSummaryTable();
    }
};

// Gives a test its own folder, four-thread pool, parser and report-collecting owner, and puts the
// probe in place of the ftrace unit for as long as the test lasts. Databases are named after the
// rank, so two ranks of one test get separate files.
class TraceFileParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ftraceRuns = 0;
        markedBeforeFtrace = false;
        recordingSession = session.session;
        FullDb::ParseUnitRegistry::Instance().Register(FullDb::FTRACE_TIME_STATISTICS_UNIT,
                                                       [] { return std::make_unique<FtraceProbeUnit>(); });
    }
    void TearDown() override
    {
        // The parser is reset and destroyed before the session pointer and the probe's
        // registration go, as its import work is what uses both.
        parser->Reset();
        parser.reset();
        recordingSession.reset();
        FullDb::ParseUnitRegistry::Instance().Unregister(FullDb::FTRACE_TIME_STATISTICS_UNIT);
    }

    // A generated trace of about `bytes` bytes.
    std::string Generate(const std::string& name, int64_t bytes, const std::string& shape, int seed)
    {
        const std::string path = (dir.Path() / name).string();
        // Checked with EXPECT because ASSERT needs a function returning void. After a failed
        // script the path is still returned, and the test goes on to fail where it reads the file.
        EXPECT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                                  {"--shape", shape, "--size", std::to_string(bytes), "--seed",
                                                   std::to_string(seed), "--out", path},
                                                  (dir.Path() / "generator.log").string()),
                  0);
        return path;
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = (dir.Path() / name).string();
        Vorn::Test::WriteFile(path, text);
        return path;
    }
    std::string DbPath(const std::string& rankId) const { return (dir.Path() / (rankId + ".db")).string(); }
    std::vector<std::string> Status(const std::string& rankId, const std::string& key)
    {
        // The key is pasted into the SQL text, so it must not hold a single quote. A key without a
        // row gives an empty vector, which differs from a vector holding one empty string.
        return FileRows(DbPath(rankId), "SELECT value FROM status_info WHERE key = '" + key + "'");
    }
    // Parses and waits for `reports` reports and the rank's final state.
    void ParseAndWait(const std::vector<std::string>& files, const std::string& rankId, size_t reports)
    {
        // The rank is registered with its database first, as the file id this returns is what
        // Parse is given. The `reports` number counts from the start of the owner's life, not from
        // this call: a second import in the same test passes 2.
        const std::string fileId = ImportOwner::Register(rankId, DbPath(rankId));
        // front() on an empty vector is undefined, hence the test for empty. A failed ASSERT
        // leaves only this helper; the calling test carries on after it.
        ASSERT_TRUE(parser->Parse(files, rankId, files.empty() ? "" : files.front(), fileId));
        ASSERT_TRUE(owner.WaitForReports(reports));
        ParseStatusManager::Instance().WaitParseFinished({rankId});
    }

    Vorn::Test::TempDir dir{"pendrask-road"};
    Vorn::Test::SessionScope session;
    // Members are initialised in the order they are declared: the parser is built from the pool
    // and the owner from the parser, so these three must keep their order.
    std::shared_ptr<Vorn::ThreadPool> pool = std::make_shared<Vorn::ThreadPool>(4);
    std::unique_ptr<TraceFileParser> parser = std::make_unique<TraceFileParser>(pool);
    ImportOwner owner{*parser};
};

TEST_F(TraceFileParserTest, TwoFilesOfOneRankImportFreshAndReport)
{
    // 54525952 bytes are 52 MiB.
    const std::string big = Generate("big.json", 54525952, "real", 3);  // above 50 MiB: several ranges
    const std::string small = Generate("small.json", 300000, "plain", 4);
    ParseAndWait({big, small}, "rank-0", 1);

    const auto reports = owner.Reports();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports[0].success) << reports[0].message;
    EXPECT_EQ(reports[0].dbPath, DbPath("rank-0"));
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("rank-0"), ParseState::COMPLETED);

    // Progress is counted for the rank and not for a file: the total in a step is the byte size of
    // both files together.
    const uint64_t total = static_cast<uint64_t>(Vorn::FileUtil::GetFileSize(big) + Vorn::FileUtil::GetFileSize(small));
    const auto progress = owner.Progress();
    // Two files, the larger one cut into at least two ranges, make no fewer than three chunks and
    // so three steps.
    ASSERT_GE(progress.size(), 3U);
    for (const auto& step : progress) {
        EXPECT_EQ(step.total, total);
        EXPECT_LE(step.percent, 99);
    }
    // Chunks can finish side by side, so the last recorded step need not be the furthest one. The
    // step with the most bytes parsed is looked up instead, and it must show 99: progress stops
    // short of 100, and the end is told by the report.
    EXPECT_EQ(std::max_element(progress.begin(), progress.end(), [](const auto& a, const auto& b) {
                  return a.parsed < b.parsed;
              })->percent,
              99);

    const std::string db = DbPath("rank-0");
    EXPECT_GT(std::stoll(FileRows(db, "SELECT count(*) FROM slice").at(0)), 100000);
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                           "('track_id_timestamp_end_time_index', 'track_id_cat_index', 'flow_id_time_index')"),
              std::vector<std::string>{"3"});
    // Threads that no slice or counter refers to must be gone after the import. Slices are tied to
    // a thread by track id, but counters by their name, which is compared with the tid.
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM thread t WHERE NOT EXISTS (SELECT 1 FROM slice s WHERE s.track_id = "
                           "t.track_id) AND NOT EXISTS (SELECT 1 FROM counter c WHERE c.name = t.tid)"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM flow f WHERE NOT EXISTS (SELECT 1 FROM slice s WHERE s.track_id = "
                           "f.track_id)"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM slice WHERE depth IS NULL"), std::vector<std::string>{"0"});
    // A depth of 0 everywhere would also pass the NULL check above; a maximum over 0 shows that
    // nested slices were really laid out.
    EXPECT_GT(std::stoll(FileRows(db, "SELECT max(depth) FROM slice").at(0)), 0);
    // A finished import stores the key of its file list here. A later parse of the rank with the
    // same key can reuse the database, as the next test shows.
    EXPECT_EQ(Status("rank-0", "Timeline files parsing status"),
              std::vector<std::string>{TraceFileParser::BuildFileListKey({big, small})});
    EXPECT_EQ(Status("rank-0", "OPERATOR_DEPTH"), std::vector<std::string>{"FINISH"});
    EXPECT_EQ(ftraceRuns, 1);
    EXPECT_TRUE(markedBeforeFtrace);
}

// Three imports go into one database. The second names the same two files in swapped order, which
// gives the same sorted key, so the rows stay; the third adds a file, which changes the key, so
// the tables are written anew.
TEST_F(TraceFileParserTest, TheSameFilesAgainReuseTheDatabaseAndAnAddedFileImportsAfresh)
{
    const std::string first = Generate("a.json", 200000, "plain", 5);
    const std::string second = Generate("b.json", 200000, "plain", 6);
    ParseAndWait({first, second}, "rank-1", 1);
    const std::string db = DbPath("rank-1");
    // A row no import writes: a rewrite of the tables would lose it.
    Vorn::Test::WriteSqlDatabase(db, "INSERT INTO slice (track_id, timestamp, duration, end_time, name, depth) "
                               "VALUES (424242, 1, 1, 2, 'marker', 0)");
    const auto countBefore = FileRows(db, "SELECT count(*), max(id) FROM slice");
    // Both singletons still hold what the first import put there. Emptied now, whatever they
    // answer after the second import must have been loaded from the reused database.
    TraceTimeManager::Instance().Reset();
    TrackInfoManager::Instance().Clear();

    ParseAndWait({second, first}, "rank-1", 2);
    auto reports = owner.Reports();
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].dbPath, db);  // the file id
    EXPECT_EQ(FileRows(db, "SELECT count(*), max(id) FROM slice"), countBefore);
    // The marker row is left out, since its timestamp of 1 would otherwise be the minimum. The
    // manager may hold an even earlier time than the first slice, hence "at most" and not "equal".
    const uint64_t minimum = std::stoull(FileRows(db, "SELECT min(timestamp) FROM slice WHERE track_id != 424242").at(0));
    EXPECT_LE(TraceTimeManager::Instance().GetMinTimestamp(), minimum);
    EXPECT_NE(TraceTimeManager::Instance().GetMinTimestamp(), UINT64_MAX);
    TrackInfo track;
    const uint64_t trackId = std::stoull(FileRows(db, "SELECT min(track_id) FROM thread").at(0));
    EXPECT_TRUE(TrackInfoManager::Instance().QueryTrackInfo(trackId, track, ""));
    EXPECT_EQ(ftraceRuns, 1);  // finished: skipped

    const std::string third = Generate("c.json", 100000, "plain", 7);
    ParseAndWait({first, second, third}, "rank-1", 3);
    reports = owner.Reports();
    EXPECT_TRUE(reports[2].success);
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM slice WHERE name = 'marker'"), std::vector<std::string>{"0"});
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM slice WHERE depth IS NULL"), std::vector<std::string>{"0"});
    // The files are given in reverse on purpose: the key is the same for any order.
    EXPECT_EQ(Status("rank-1", "Timeline files parsing status"),
              std::vector<std::string>{TraceFileParser::BuildFileListKey({third, second, first})});
    // One run for the first import and one for the third; the reusing import in between added
    // none.
    EXPECT_EQ(ftraceRuns, 2);
}

// `count` slices named "<name> <place>", two at each start on threads 1 and 2 of pid 1 (the
// depth layout breaks the tie by id), a thread of the file's own, and its process named.
std::string SlicesOfFile(const std::string& name, int ownTid, int count)
{
    Vorn::Test::JsonTraceText trace;
    // The file's own thread is named before any slice, so it gets its track id ahead of threads 1
    // and 2. The track order expected further down, 7 before 1 and 2, rests on this.
    trace.Process(1, "python3").Thread(1, ownTid, name);
    for (int i = 0; i < count; ++i) {
        // For i from 0 to 5 this gives threads 1, 2, own, 2, 1, own: two slices for each of the
        // three threads.
        const int tid = i % 3 == 2 ? ownTid : 1 + i % 2;
        // i / 6 is an integer division, so six slices in a row share a start: 0 to 5 start at 0, 6
        // to 11 at 10. With a duration of 5, one group ends before the next begins.
        trace.Slice(1, tid, name + " " + std::to_string(i), 10.0 * (i / 6), 5);
    }
    return trace.Text();
}

// The rows of a rank with its threads named by (pid, tid), so that ranks of one process (whose
// track ids go on from each other's) compare: slices by id, then the threads by track id.
std::vector<std::string> RowsByFileOrder(const std::string& db)
{
    std::vector<std::string> rows = FileRows(db, "SELECT s.id, s.name, s.depth, s.timestamp, t.pid, t.tid FROM slice s "
                                                 "JOIN thread t USING (track_id) ORDER BY s.id");
    // Track ids set the order of these rows but are not selected, so two databases compare equal
    // when their threads come in the same order under different ids.
    for (const std::string& row : FileRows(db, "SELECT pid, tid, thread_name FROM thread ORDER BY track_id")) {
        rows.push_back(row);
    }
    return rows;
}

// Several files of one rank are read one after another in path order, each in file order:
// naming them in another order, or a pool whose threads could run them side by side, changes
// no id.
TEST_F(TraceFileParserTest, FilesOfOneRankGetTheirIdsInPathOrderWhateverOrderTheyAreNamedIn)
{
    const std::string first = Write("a.json", SlicesOfFile("a", 7, 3500));
    const std::string second = Write("b.json", SlicesOfFile("b", 9, 3500));
    ParseAndWait({second, first}, "named-b-a", 1);
    ParseAndWait({first, second}, "named-a-b", 2);

    const std::vector<std::string> rows = RowsByFileOrder(DbPath("named-b-a"));
    EXPECT_EQ(rows, RowsByFileOrder(DbPath("named-a-b")));
    const std::vector<std::string> names = FileRows(DbPath("named-b-a"), "SELECT id, name FROM slice ORDER BY id");
    ASSERT_EQ(names.size(), 7000U);
    for (int i = 0; i < 7000; ++i) {
        // FileRows joins columns with "|", and ids start at 1 and run on across files. Index 3499
        // expects "3500|a 3499", and index 3500 expects "3501|b 0".
        const std::string expected = std::to_string(i + 1) + "|" + (i < 3500 ? "a " : "b ") + std::to_string(i % 3500);
        // ASSERT stops at the first wrong row; EXPECT could print thousands of them after a single
        // shift.
        ASSERT_EQ(names[i], expected);
    }
    // Tracks in the order the files first name them: the threads of a.json, then b's own.
    EXPECT_EQ(FileRows(DbPath("named-b-a"), "SELECT tid FROM thread ORDER BY track_id"),
              (std::vector<std::string>{"7", "1", "2", "9"}));
}

// One failure report for each, and the rank in a final state.
TEST_F(TraceFileParserTest, FailuresAreReportedOnceAndEndTheRank)
{
    const std::string good = Write("good.json", R"([{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"a"}])");
    // The first slice is well formed; the empty element after its comma is what breaks the JSON.
    const std::string bad = Write("bad.json", R"([{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"a"},,])");
    const std::string missing = (dir.Path() / "missing.json").string();

    // Database missing at the start.
    ASSERT_TRUE(parser->Parse({good}, "no-db", good, "/nowhere/no-db.db"));
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"no-db"});
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("no-db"), ParseState::FAILED);

    // A file that cannot be split, after a good one.
    ParseAndWait({good, missing}, "split", 2);
    // COMPLETED means that the rank has ended, not that it succeeded: an unreadable file or a bad
    // chunk ends this way, and the report carries the failure. A database that cannot be opened
    // ends as FAILED instead.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("split"), ParseState::COMPLETED);

    // One bad chunk out of three.
    ParseAndWait({good, bad, good}, "chunk", 3);

    const auto reports = owner.Reports();
    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports[0].id, "no-db");
    // No database was opened for this rank, so the report has no path to give.
    EXPECT_EQ(reports[0].dbPath, "");
    // rfind with position 0 returns 0 only if the message begins with this text. What follows, the
    // place of the logs, depends on the machine and is not compared.
    EXPECT_EQ(reports[0].message.rfind("Failed to open db. Please delete dbFile and try again or see logs in ", 0), 0U);
    EXPECT_EQ(reports[1].id, "split");
    EXPECT_EQ(reports[1].message, "Failed to split file: " + missing + ". The file cannot be opened for reading.");
    EXPECT_EQ(reports[2].id, "chunk");
    EXPECT_FALSE(reports[2].success);
    EXPECT_FALSE(reports[2].message.empty());
    // Later tasks of the failed ranks said nothing more.
    pool->WaitForAllTasks();
    EXPECT_EQ(owner.Reports().size(), 3U);
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("chunk"), ParseState::COMPLETED);
}

// A parser whose post-steps fail on request.
class FailingStepParser : public TraceFileParser {
public:
    using TraceFileParser::TraceFileParser;
    // A plain bool is enough, as the test changes it only before the first parse and after the
    // first report, which is sent once PostParse has returned.
    bool failPostParse = false;
    bool PostParse(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& rankId) override
    {
        // Without the request the real post-steps run, so the import gets as far as
        // PersistOperatorDepth and fails there. One class thus reaches both failures.
        return !failPostParse && TraceFileParser::PostParse(database, rankId);
    }
    bool PersistOperatorDepth(const std::shared_ptr<VirtualTraceDatabase>&, const std::string&) override
    {
        return false;
    }
};

TEST_F(TraceFileParserTest, PostStepFailuresEndTheRankFailed)
{
    const std::string good = Write("good.json", R"([{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"a"}])");
    // The fixture's parser is not used here; the failing one takes its place on the same pool with
    // an owner of its own.
    parser->Reset();
    auto failing = std::make_unique<FailingStepParser>(pool);
    ImportOwner failingOwner(*failing);
    failing->failPostParse = true;
    ImportOwner::Register("post", DbPath("post"));
    failing->Parse({good}, "post", good, DbPath("post"));
    ASSERT_TRUE(failingOwner.WaitForReports(1));
    failing->failPostParse = false;
    ImportOwner::Register("depth", DbPath("depth"));
    failing->Parse({good}, "depth", good, DbPath("depth"));
    ASSERT_TRUE(failingOwner.WaitForReports(2));
    ParseStatusManager::Instance().WaitParseFinished({"post", "depth"});

    const auto reports = failingOwner.Reports();
    EXPECT_EQ(reports[0].message, "Failed to post-process timeline data.");
    EXPECT_EQ(reports[0].dbPath, DbPath("post"));
    EXPECT_EQ(reports[1].message, "Failed to calculate and persist operator depth.");
    for (const char* rank : {"post", "depth"}) {
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(rank), ParseState::FAILED) << rank;
        // The next parse of the rank starts afresh.
        EXPECT_EQ(Status(rank, "Timeline files parsing status"), std::vector<std::string>{"NOT_FINISH"});
    }
    // The end task with the rank's database gone.
    ParseStatusManager::Instance().SetStatus("gone", ParseState::RUNNING);
    // The end task is called directly on the test's thread. No database was registered for "gone",
    // and the empty list of futures leaves no chunk to wait for, so only the missing database can
    // end the rank.
    failing->FinishParse("gone", {good}, std::make_shared<std::vector<std::future<void>>>(), 0);
    EXPECT_EQ(failingOwner.Reports().size(), 3U);
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("gone"), ParseState::FAILED);
    failing->Reset();
}

// Three one-chunk files on a one-thread pool; the owner's progress callback tells the test
// when the first chunk has finished.
class StoppingTest : public TraceFileParserTest {
protected:
    // On return the first chunk has reported its progress, but the worker has already moved on, so
    // a caller cannot know how far the next chunk is. The tests built on this therefore check only
    // what holds at any such moment.
    void StartAndWaitForFirstChunk()
    {
        parser->Reset();
        parser.reset();
        pool = std::make_shared<Vorn::ThreadPool>(1);
        parser = std::make_unique<TraceFileParser>(pool);
        for (int i = 0; i < 3; ++i) {
            files.push_back(Generate("f" + std::to_string(i) + ".json", 400000, "plain", 20 + i));
        }
        // Held by shared pointers because the callback lives on in the parser and is called for
        // later chunks, when the locals of this function are gone.
        auto firstChunk = std::make_shared<std::promise<void>>();
        auto signalled = std::make_shared<std::atomic<bool>>(false);
        parser->SetProgressCallback([firstChunk, signalled](const std::string&, uint64_t, uint64_t, int32_t) {
            // A second set_value on a promise throws. exchange returns the old value, so only the
            // first call finds false and sets it.
            if (!signalled->exchange(true)) {
                firstChunk->set_value();
            }
        });
        // The fixture's owner was attached to the parser destroyed above, so end reports of the
        // new one are gathered in lateReports.
        parser->SetParseEndCallback([this](const std::string& id, const std::string&, bool, const std::string&) {
            lateReports.push_back(id);
        });
        const std::string fileId = ImportOwner::Register("stop", DbPath("stop"));
        parser->Parse(files, "stop", files[0], fileId);
        firstChunk->get_future().wait();
    }
    std::vector<std::string> files;
    std::vector<std::string> lateReports;  // written by the one worker only
};

TEST_F(StoppingTest, ResetDuringChunksSilencesTheRank)
{
    StartAndWaitForFirstChunk();
    parser->Reset();
    // Attached after the reset, this owner would catch a report sent through the callbacks in
    // force now, while lateReports would hold one sent through the earlier callback. Both must
    // stay empty once the pool has drained.
    ImportOwner after(*parser);
    pool->WaitForAllTasks();
    EXPECT_TRUE(after.Reports().empty());
    EXPECT_TRUE(lateReports.empty());
    // A reset forgets the rank's state, whereas DeleteFile, tested below, leaves the rank
    // COMPLETED.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("stop"), ParseState::NONE);
}

// The rank taken over by an import into another database while its chunks run: the earlier
// import's chunks and end task end without a word, the later import starts once they have
// ended and is the one reported.
TEST_F(StoppingTest, ATakeOverDuringAChunkReportsOnlyTheLaterImport)
{
    StartAndWaitForFirstChunk();
    const std::string later = Write("later.json", R"([{"ph":"X","pid":1,"tid":2,"ts":20,"dur":5,"name":"late"}])");
    const std::string laterDb = (dir.Path() / "later.db").string();
    // The rank is the same but the database differs, which is what makes this a take-over; a
    // second parse into the same database is turned away.
    parser->Parse({later}, "stop", later, ImportOwner::Register("stop", laterDb));
    ParseStatusManager::Instance().WaitParseFinished({"stop"});
    pool->WaitForAllTasks();
    // Both imports would report through the same callback under the same rank id, so exactly one
    // entry shows that the earlier one kept quiet. The row in the later database shows which one
    // it was.
    EXPECT_EQ(lateReports, std::vector<std::string>{"stop"});
    EXPECT_EQ(FileRows(laterDb, "SELECT name FROM slice"), std::vector<std::string>{"late"});
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("stop"), ParseState::COMPLETED);
}

TEST_F(StoppingTest, DeleteFileDuringAChunkStopsTheRankAndClearsItsPendingHalves)
{
    TimelineCaches::Instance().WithPendingMaps([](auto& setMap, auto&) { setMap["stop"]["7"] = Trace::Slice(); });
    StartAndWaitForFirstChunk();
    TraceFileParser::DeleteFile({"stop"});
    // Checked without waiting: the state is already final when DeleteFile returns, even if the
    // worker is still in a chunk.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("stop"), ParseState::COMPLETED);
    // Starts as true, so the check below fails if the lambda is not run.
    bool pending = true;
    TimelineCaches::Instance().WithPendingMaps([&pending](auto& setMap, auto&) { pending = setMap.count("stop") != 0; });
    EXPECT_FALSE(pending);
    pool->WaitForAllTasks();
    EXPECT_TRUE(lateReports.empty());
}

TEST_F(TraceFileParserTest, ASecondParseOfAQueuedRankChangesNothing)
{
    const std::string good = Write("good.json", R"([{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"a"}])");
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Four waiting tasks hold all four threads of the pool, so work that Parse queues cannot start
    // before the gate opens. The future is shared because each task waits on its own copy.
    for (int i = 0; i < 4; ++i) {
        pool->AddTask([opened]() { opened.wait(); }, "");
    }
    const std::string fileId = ImportOwner::Register("twice", DbPath("twice"));
    parser->Parse({good}, "twice", good, fileId);
    Vorn::Test::LogCapture log;
    // The file list differs but the database is the same, so the call is refused and the first
    // list stands: the stored key at the end names the file once, not twice.
    parser->Parse({good, good}, "twice", good, fileId);
    EXPECT_TRUE(log.Contains("The rank is already being parsed"));
    gate.set_value();
    ASSERT_TRUE(owner.WaitForReports(1));
    pool->WaitForAllTasks();
    EXPECT_EQ(owner.Reports().size(), 1U);
    EXPECT_TRUE(owner.Reports()[0].success);
    EXPECT_EQ(Status("twice", "Timeline files parsing status"), std::vector<std::string>{good});
}

// The same rank read from another folder (a second import of it) while the first is still
// queued: the later import owns the rank. The earlier one ends without a report or a write,
// and the later one is reported once, with its own file's rows.
TEST_F(TraceFileParserTest, AParseIntoAnotherDatabaseTakesTheRankOver)
{
    const std::string earlier = Write("earlier.json", R"([{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"early"}])");
    const std::string later = Write("later.json", R"([{"ph":"X","pid":1,"tid":2,"ts":20,"dur":5,"name":"late"},)"
                                                  R"({"ph":"X","pid":1,"tid":3,"ts":30,"dur":5,"name":"late"}])");
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    for (int i = 0; i < 4; ++i) {
        pool->AddTask([opened]() { opened.wait(); }, "");
    }
    // Queued behind the gate, like the parse after it: the rank changes hands before any of its
    // import work has run.
    parser->Parse({earlier}, "taken", earlier, ImportOwner::Register("taken", DbPath("earlier")));
    parser->Parse({later}, "taken", later, ImportOwner::Register("taken", DbPath("later")));
    gate.set_value();
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"taken"});
    pool->WaitForAllTasks();
    // Counted only after the pool has drained, so a late report of the earlier import would be
    // seen here.
    ASSERT_EQ(owner.Reports().size(), 1U);
    EXPECT_TRUE(owner.Reports()[0].success);
    EXPECT_EQ(owner.Reports()[0].dbPath, DbPath("later"));
    EXPECT_EQ(FileRows(DbPath("later"), "SELECT name FROM slice ORDER BY id"), (std::vector<std::string>{"late", "late"}));
    // Taken over while it was queued, the earlier import never opened its database.
    EXPECT_FALSE(std::filesystem::exists(DbPath("earlier")));
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("taken"), ParseState::COMPLETED);
}

TEST_F(TraceFileParserTest, SixteenRanksOnTheSharedPoolAreEachReportedOnce)
{
    // GetParser hands out one parser per type for the whole process, so a second call must give
    // the same object.
    auto& shared = ParseTaskPool::Instance().GetParser<TraceFileParser>();
    EXPECT_EQ(&shared, &ParseTaskPool::Instance().GetParser<TraceFileParser>());
    ImportOwner sharedOwner(shared);
    std::vector<std::string> ranks;
    for (int i = 0; i < 16; ++i) {
        const std::string rank = "many-" + std::to_string(i);
        const std::string file = Generate(rank + ".json", 150000, "plain", 100 + i);
        shared.Parse({file}, rank, file, ImportOwner::Register(rank, DbPath(rank)));
        ranks.push_back(rank);
    }
    ASSERT_TRUE(sharedOwner.WaitForReports(16));
    ParseStatusManager::Instance().WaitParseFinished(ranks);
    for (const std::string& rank : ranks) {
        // Counted for each rank, since sixteen reports in total could also be two for one rank and
        // none for another.
        const auto reports = sharedOwner.ReportsOf(rank);
        ASSERT_EQ(reports.size(), 1U) << rank;
        EXPECT_TRUE(reports[0].success) << rank << ": " << reports[0].message;
    }
    // The shared parser outlives the test, so it is reset here, while the owner attached to it
    // still exists.
    ParseTaskPool::Instance().ResetParsers();
}

TEST_F(TraceFileParserTest, ParseWithoutFilesFailsAtOnce)
{
    parser->Parse({}, "empty", "", ImportOwner::Register("empty", DbPath("empty")));
    // Read without waiting: with no files, the report is made before Parse returns.
    ASSERT_EQ(owner.Reports().size(), 1U);
    EXPECT_FALSE(owner.Reports()[0].success);
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("empty"), ParseState::FAILED);
}

TEST(TraceFileParserNames, FileListKeyAndDatabaseInputs)
{
    // Paths are sorted as text and not by number, so 10.json comes before 2.json.
    EXPECT_EQ(TraceFileParser::BuildFileListKey({"/b/2.json", "/a/1.json", "/b/10.json"}),
              "/a/1.json,/b/10.json,/b/2.json");
    EXPECT_EQ(TraceFileParser::BuildFileListKey({"/x.json"}), "/x.json");
    // The name must end in .db, so a further .json ending rules a path out, and a telling word
    // counts in the file name but not in the folder: /ftrace_data/x.db is no database input.
    const std::pair<const char*, bool> inputs[] = {
        {"/data/rank0_ftrace_data_1.db", true}, {"C:\\data\\ftrace_data.db", true}, {"/d/profiler.db", true},
        {"/d/x_grevlo_service_parsed.db", true}, {"/d/trace_profiler.db.json", false},
        {"/ftrace_data/x.db", false},           {"/d/ftrace_data.db.json", false},  {"/d/trace.json", false}};
    for (const auto& [path, expected] : inputs) {
        EXPECT_EQ(TraceFileParser::IsDatabaseInput(path), expected) << path;
    }
}

// Adds nothing to the fixture; it only gives the label cases a suite name of their own.
class DeviceLabelTest : public TraceFileParserTest {};

TEST_F(DeviceLabelTest, OneDeviceAmongTheLabelsIsRecorded)
{
    // Labels of the processes, then the device expected. A repeated label is one device, and two
    // different ones give none. A bare "NPU" counts as 0 and "Host" is passed over. The number
    // must be all digits and is kept as text, so "007" keeps its zeros; "NPU " with nothing after
    // the space spoils even a good label beside it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"NPU 3", "NPU 3"}, "3"}, {{"NPU 3", "NPU 5"}, ""}, {{"NPU", "Host"}, "0"},
        {{"NPU 3a"}, ""},          {{"NPU 007"}, "007"},      {{"NPU ", "NPU 3"}, ""}};
    int index = 0;
    for (const auto& [labels, device] : cases) {
        // Devices are recorded by rank, so a rank of its own keeps one case from seeing the device
        // of the case before.
        const std::string rank = "labels-" + std::to_string(index++);
        ImportOwner::Register(rank, DbPath(rank));
        auto database = std::dynamic_pointer_cast<TextTraceDatabase>(GetTraceDatabase(RankId(rank)));
        ASSERT_TRUE(database->CreateTables());
        for (size_t i = 0; i < labels.size(); ++i) {
            ASSERT_TRUE(database->ExecSql("INSERT INTO process (pid, process_name, label) VALUES ('" +
                                          std::to_string(i) + "', 'p', '" + labels[i] + "')"));
        }
        // Called directly on hand-written process rows, so no trace has to be imported to get a
        // given set of labels.
        TraceFileParser::ResolveDeviceIdFromLabels(database, rank);
        EXPECT_EQ(Vorn::Module::RankResolver::Instance().DeviceOf(Vorn::RequestProject::Current(),
                                                                  Vorn::Module::RankId(rank), false),
                  device)
            << rank;
    }
}

}  // namespace
