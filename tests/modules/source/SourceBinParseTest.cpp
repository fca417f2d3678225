// The parse of an operator bin file: the source data it loads, the timeline blocks it imports
// on its own pool, how each road ends, the baseline data set and the reset.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "modules/global/BaselineContext.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/GlobalMessages.h"
#include "protocol/ParseEvents.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn;
using namespace Vorn::Module;
using namespace Vorn::Module::Source;
using TraceImportTest::ImportOwner;
using Vorn::Test::OperatorBinBuilder;

namespace {

// The id the opened file is parsed under. The parse state is kept by this id in a process-wide
// manager, so tests and cases that share it need a reset in between.
constexpr const char* RANK = "op-rank";

class SourceBinParseTest : public ::testing::Test {
protected:
    // Block tasks wait until the import has been answered. No import request runs here, so the
    // flag is set by hand; the last test clears it to hold its task back.
    void SetUp() override { ParseStatusManager::Instance().SetImportResponded(); }
    void TearDown() override
    {
        // Ends the tasks and clears the state of the rank before the fixture's members go. The
        // baseline context is a singleton and would otherwise carry a baseline into the next test.
        parser.Reset();
        Global::BaselineContext::Instance().Reset();
    }

    // Parses the file as the opened one and waits for the end of its parse.
    std::string ParseOpened(const OperatorBinBuilder& bin, const std::string& name = "op.bin")
    {
        // The path is set before Parse, as the parser tells the opened file from the baseline by
        // the paths it was given. The database is registered under the rank first, and the id that
        // returns is what Parse takes.
        const std::string path = bin.Write(dir.Path() / name);
        parser.SetFilePath(path);
        EXPECT_TRUE(parser.Parse({}, RANK, path, ImportOwner::Register(RANK, db)));
        parser.WaitForTasks();
        return path;
    }

    // A rank that was reset reads as NONE, not as its last result.
    int32_t State() { return ParseStatusManager::Instance().GetStatus(RANK); }

    // Members are built in this order and destroyed in reverse: db needs dir, and owner needs
    // parser, so the declarations must not change places.
    Vorn::Test::TempDir dir{"pendrask-source-parse"};
    Vorn::Test::SessionScope session;
    SourceFileParser parser;
    ImportOwner owner{parser};
    std::string db = (dir.Path() / "op.db").string();
};

TEST_F(SourceBinParseTest, TimelineBlocksImportWithDepthsAndTheSourceDataLoads)
{
    // The slices are expected as "name|timestamp|duration|depth".
    struct Case {
        std::string name;
        std::vector<std::string> blocks;
        std::vector<std::string> slices;
    };
    // parent1 runs from 10000 to 70000. Its children run from 20000 to 30000 and from 40000 to
    // 50000, so both lie inside it and get depth 1. Rows are sorted by name, which puts the
    // children before the parents.
    const std::vector<Case> cases = {
        {"two blocks", {Vorn::Test::TimelineText(1, 2), Vorn::Test::TimelineText(2, 1)},
         {"child1_0|20000|10000|1", "child1_1|40000|10000|1", "child2_0|20000|10000|1", "parent1|10000|60000|0",
          "parent2|10000|40000|0"}},
        {"a plain array", {Vorn::Test::TimelineText(3, 1, false)}, {"child3_0|20000|10000|1", "parent3|10000|40000|0"}},
        {"no timeline", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bin = Vorn::Test::OperatorBinContent({true, false, 0, true, 73});
        for (const auto& block : c.blocks) {
            bin.AddJson(TIMELINE, block);
        }
        // The owner collects reports over all cases, so each case counts from where the one before
        // it ended.
        const size_t before = owner.Reports().size();
        ParseOpened(bin);
        ASSERT_EQ(owner.Reports().size(), before + 1);
        EXPECT_TRUE(owner.Reports().back().success) << owner.Reports().back().message;
        EXPECT_EQ(owner.Reports().back().dbPath, db);
        EXPECT_EQ(State(), ParseState::COMPLETED);
        // The cases share one database path, so the exact row list also shows that no slice of an
        // earlier case is left.
        EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT name, timestamp, duration, depth FROM slice ORDER BY name"),
                  c.slices);
        // Both marks are expected without timeline blocks too, so a file with nothing to import
        // still counts as finished.
        EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT key, value FROM status_info WHERE key IN "
                                              "('OPERATOR_DEPTH', 'CONNECTION_CATEGORY') ORDER BY key"),
                  (std::vector<std::string>{"CONNECTION_CATEGORY|FINISH", "OPERATOR_DEPTH|FINISH"}));
        // The unit's event must be the last one sent. The cast gives null for another event type,
        // and the check stops the case before the pointer is used.
        const auto* unit = dynamic_cast<const Protocol::ParseUnitCompletedEvent*>(session.session->events.back().get());
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->unitName + "|" + unit->dbId, "CONNECTION_CATEGORY|" + db);
        EXPECT_EQ(parser.GetCores(), Vorn::Test::OPERATOR_CORES);
        EXPECT_EQ(parser.GetSourceFileNames(),
                  (std::vector<std::string>{Vorn::Test::KERNEL_SOURCE_NAME, Vorn::Test::MAIN_SOURCE_NAME}));
        EXPECT_EQ(parser.GetSourceCode(Vorn::Test::MAIN_SOURCE_NAME), Vorn::Test::MAIN_SOURCE_TEXT);
        EXPECT_EQ(parser.GetInstrVersion(), 73);
        EXPECT_TRUE(parser.HasCachelineRecords());
        parser.Reset();
        // The owner is attached again after the reset, so that the next case's parse reports to
        // it.
        owner.Attach(parser);
    }
}

TEST_F(SourceBinParseTest, EachFailureIsReportedOnceAndLeavesTheFileFailed)
{
    // registerDatabase and failDepth set up the two failures that do not come from the blocks.
    struct Case {
        std::string name;
        std::vector<std::string> blocks;
        bool registerDatabase;
        bool failDepth;
        std::string message;
    };
    const std::string good = Vorn::Test::TimelineText(1, 1);
    const std::vector<Case> cases = {
        {"events that fail in one block", {good, R"({"traceEvents":[{"ph":"X",,}]})"}, true, false,
         "File is not valid json. "},
        {"events that fail in both blocks", {"not json", "[nor this"}, true, false, "File is not valid json. "},
        {"no trace database", {good}, false, false, SourceFileParser::OPEN_DB_FAILURE},
        {"a depth failure", {good}, true, true, SourceFileParser::DEPTH_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bin = Vorn::Test::OperatorBinContent({true, false, 0, false, 90});
        for (const auto& block : c.blocks) {
            bin.AddJson(TIMELINE, block);
        }
        // The step that returns false takes the place of the depth calculation, so this failure
        // needs no special file. The other cases set an empty step.
        parser.SetDepthStep(c.failDepth ? SourceFileParser::DepthStep([](auto&, const auto&) { return false; })
                                        : SourceFileParser::DepthStep());
        const std::string path = bin.Write(dir.Path() / "bad.bin");
        parser.SetFilePath(path);
        // Without registration the plain path is passed as the id. No database is known under it,
        // so the task cannot open one.
        const std::string databaseId = c.registerDatabase ? ImportOwner::Register(RANK, db) : db;
        const size_t before = owner.Reports().size();
        // Parse returns true even in these cases: it starts the work, and the failure comes later
        // from the tasks through the owner's report. Hence the wait before the checks.
        ASSERT_TRUE(parser.Parse({}, RANK, path, databaseId));
        parser.WaitForTasks();
        ASSERT_EQ(owner.Reports().size(), before + 1) << "reported once";
        EXPECT_FALSE(owner.Reports().back().success);
        // A refusal of JSON goes on with where in the file it stops being JSON.
        EXPECT_EQ(owner.Reports().back().message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(State(), ParseState::FAILED);
        // FAILED has to count as finished, otherwise a caller that waits for the end of the parse
        // would wait on after an error.
        EXPECT_TRUE(ParseStatusManager::Instance().IsParseFinished(RANK)) << "a deletion's wait returns";
        parser.SetDepthStep({});
        parser.Reset();
        owner.Attach(parser);
    }
}

TEST_F(SourceBinParseTest, ANewImportStopsALargeBlockAtItsNextRange)
{
    // Two ranges of whole events: the splitter cuts blocks above 50 MiB.
    std::string events = R"({"traceEvents":[)";
    // The padding makes each event a little over 10000 bytes, so about 5800 events fill 56 MiB.
    // The splitter is what counts here, not the number of slices.
    const std::string pad(10000, 'p');
    // Runs until the text passes 56 MiB, enough above the 50 MiB limit to leave a second range.
    // The comma goes before each event but the first.
    for (int i = 0; events.size() < 56u * 1024 * 1024; ++i) {
        events += (i ? "," : "") + std::string(R"({"ph":"X","name":"s","pid":"core1","tid":"VEC","ts":)") + std::to_string(i) +
                  R"(,"dur":1,"args":{"pad":")" + pad + R"("}})";
    }
    events += "]}";
    OperatorBinBuilder bin;
    bin.AddJson(TIMELINE, events);
    // The callback uses these from a pool thread by reference. The reset below waits for the
    // tasks, so none of them runs when the locals go.
    std::mutex mutex;
    std::condition_variable progressed;
    std::vector<uint64_t> parsed;
    parser.SetProgressCallback([&](const std::string&, uint64_t bytes, uint64_t, int32_t) {
        {
            // The inner block frees the lock before the callback starts to hold the task. If it
            // kept the lock, the test thread could not wake up to call Reset, and both would sit
            // until the deadline.
            std::lock_guard<std::mutex> lock(mutex);
            parsed.push_back(bytes);
        }
        progressed.notify_all();
        // Hold the block task until the new import has stopped the file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Reset takes the file out of RUNNING, which ends the loop. The deadline keeps a reset
        // that never comes from hanging the test.
        while (ParseStatusManager::Instance().GetStatus(RANK) == ParseState::RUNNING &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    });
    const std::string path = bin.Write(dir.Path() / "large.bin");
    parser.SetFilePath(path);
    ASSERT_TRUE(parser.Parse({}, RANK, path, ImportOwner::Register(RANK, db)));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers progress made before the wait begins, when the notification would
        // be missed.
        ASSERT_TRUE(progressed.wait_for(lock, std::chrono::minutes(2), [&] { return !parsed.empty(); }));
    }
    // Called without the mutex: Reset waits for the block task, and a callback for a later range
    // would need that mutex, so holding it could lock both up.
    parser.Reset();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(parsed.size(), 1u) << "the later range was not parsed";
    // The one range parsed must end between 49 MiB and about 55 MiB. That places the cut near the
    // 50 MiB limit and shows that a part of the block was left over.
    EXPECT_LT(parsed.front(), events.size() - 1024 * 1024);
    EXPECT_GT(parsed.front(), 50u * 1024 * 1024 - 1024 * 1024);
    EXPECT_TRUE(owner.Reports().empty()) << "a stopped parse reports nothing";
}

TEST_F(SourceBinParseTest, ABaselineFileFillsTheBaselineIndexOnly)
{
    const std::string opened = ParseOpened(Vorn::Test::OperatorBinContent({}));
    // A copy, not a reference, so the later comparisons are with the state before the baseline was
    // parsed.
    const BlockIndex openedIndex = parser.GetBlockIndex();
    const auto lines = parser.GetDynamicApiLines("core0", Vorn::Test::MAIN_SOURCE_NAME);
    const auto instructions = parser.GetCoreApiInstructions("core1");

    OperatorBinBuilder other;
    other.AddJson(DETAILS_BASE_INFO, "{}").AddJson(API_INSTRUCTION, R"({"Cores":["x"]})", 12);
    const std::string baseline = other.Write(dir.Path() / "base.bin");
    Global::BaselineInfo info;
    info.rankId = "Baseline_" + baseline;
    // The baseline's rank is made known to the context before its parse starts, and the file path
    // is given to the parser as the baseline path, not as the opened one.
    Global::BaselineContext::Instance().SetBaseline(info);
    parser.SetBaselineFilePath(baseline);
    const std::string baselineDb = (dir.Path() / "base.db").string();
    // The baseline has a rank and a database of its own, so its parse leaves the opened file's
    // timeline alone.
    ASSERT_TRUE(parser.Parse({}, info.rankId, baseline, ImportOwner::Register(info.rankId, baselineDb)));
    parser.WaitForTasks();
    // The ranges cover the payloads, with the end excluded. A 12-byte header puts "{}" at 12 to
    // 14. The next header ends at 26, and the 15 bytes of the core list reach to 41.
    EXPECT_EQ(parser.GetBaselineBlockIndex(),
              (BlockIndex{{API_INSTRUCTION, {{26, 41}}}, {DETAILS_BASE_INFO, {{12, 14}}}}));
    EXPECT_EQ(parser.GetBlockIndex(), openedIndex);
    // The baseline lists the core "x". If its data were loaded like that of an opened file, "x"
    // would appear here, and the line and instruction counts below would change.
    EXPECT_EQ(parser.GetCores(), Vorn::Test::OPERATOR_CORES) << "the opened file's data, once";
    EXPECT_EQ(parser.GetDynamicApiLines("core0", Vorn::Test::MAIN_SOURCE_NAME).size(), lines.size());
    EXPECT_EQ(parser.GetCoreApiInstructions("core1").size(), instructions.size());
    // The argument picks the data set: true for the baseline, false for the opened file.
    EXPECT_EQ(parser.CopyDataSet(true).path, baseline);
    EXPECT_EQ(parser.CopyDataSet(false).path, opened);

    parser.ResetBaseline();
    EXPECT_TRUE(parser.GetBaselineBlockIndex().empty());
    EXPECT_EQ(parser.GetBlockIndex(), openedIndex);
    // The baseline was emptied just before, so the index found in it afterwards can only come from
    // the opened file.
    parser.CopyCurrentToBaseline();
    EXPECT_EQ(parser.CopyDataSet(true).index, openedIndex);
}

TEST_F(SourceBinParseTest, AResetDropsTheDataPoolsAndStatesButKeepsPathsAndBaseline)
{
    const std::string path = ParseOpened(Vorn::Test::OperatorBinContent({}));
    // The baseline is filled before the reset, so that the check of its index below can tell
    // whether the reset kept it.
    parser.CopyCurrentToBaseline();
    // Without pools at this point, the check after the reset would pass without showing anything.
    ASSERT_FALSE(Timeline::DataBaseManager::Instance().GetAllTracePools().empty());
    Vorn::Test::LogCapture log;
    parser.Reset();
    EXPECT_TRUE(log.Contains("Reset file parser and wait task completed."));
    EXPECT_TRUE(parser.GetCores().empty() && parser.GetSourceFileNames().empty());
    // The path is still stored, but the file no longer counts as the current one, because its data
    // is gone.
    EXPECT_FALSE(parser.IsCurrentFile(path));
    EXPECT_EQ(parser.GetFilePath(), path);
    EXPECT_TRUE(Timeline::DataBaseManager::Instance().GetAllTracePools().empty());
    EXPECT_EQ(State(), ParseState::NONE);
    EXPECT_FALSE(parser.CopyDataSet(true).index.empty());
    // The version is still there after the reset, unlike the cores and source names.
    EXPECT_EQ(parser.GetInstrVersion(), 73);
}

TEST_F(SourceBinParseTest, AFileOthersMayWriteIsNotReadAndTheFrontEndIsTold)
{
    // Strict mode is global to the process. The old value is put back right after the parse,
    // before an ASSERT could leave the test early and pass the mode on to others.
    const bool strict = FileUtil::IsStrictMode();
    FileUtil::SetStrictMode(true);
    const std::string path = Vorn::Test::OperatorBinContent({}).Write(dir.Path() / "shared.bin");
    std::filesystem::permissions(path, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    parser.SetFilePath(path);
    // The file is refused when it is opened, so Parse itself returns false. There is no task to
    // wait for, and the event has already been sent.
    EXPECT_FALSE(parser.Parse({}, RANK, path, ImportOwner::Register(RANK, db)));
    FileUtil::SetStrictMode(strict);
    const auto events = session.session->SentEventsOf<Vorn::Protocol::ReadFileFailEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front()->eventName, "files/read/fail");
    EXPECT_EQ(events.front()->filePath, path);
    EXPECT_EQ(events.front()->error, "file can be written by others.");
}

TEST_F(SourceBinParseTest, AParseThatFindsTheFileNoLongerQueuedDoesNothing)
{
    // With the flag cleared the task is queued but held back, which gives the test time to change
    // the state under it.
    ParseStatusManager::Instance().ClearImportResponded();
    const std::string path = Vorn::Test::OperatorBinContent({}).Write(dir.Path() / "op.bin");
    parser.SetFilePath(path);
    ASSERT_TRUE(parser.Parse({}, RANK, path, ImportOwner::Register(RANK, db)));
    // Must come before the flag is set again. In the other order the task could enter RUNNING
    // first and import the file.
    ParseStatusManager::Instance().Reset();
    // The capture starts before the task is let go, since the line it looks for is written as soon
    // as the task runs.
    Vorn::Test::LogCapture log;
    ParseStatusManager::Instance().SetImportResponded();
    parser.WaitForTasks();
    EXPECT_TRUE(log.Contains(std::string("Pre task skip this file cause set running status failed: ") + RANK));
    // A skipped task is neither a success nor a failure, so the owner hears nothing.
    EXPECT_TRUE(owner.Reports().empty());
}

}  // namespace
