// The final events of an import and the import reset: the all-success back-off, the wait for
// the reply, the cluster completion, held-back parse events, and what a reset clears.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/ParseFileRegistry.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/ThreadJsonPools.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/ParseEvents.h"
#include "tests/modules/import/project/ImportEventJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"

using namespace Vorn;
using namespace Vorn::Module;
using std::chrono::milliseconds;

namespace {

// The senders read and write process-wide singletons, so Clean runs both before and after each
// test body. The session scope is a member: it exists before SetUp and outlives TearDown, and its
// session records what the senders emit, in order, for EventNames and Json to read.
class ImportCompletionTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override
    {
        // The installed sleepers capture locals of a test body by reference, and those are gone by
        // now, so the hook is taken out before another test can call it.
        ProjectParserBase::SetSleeperForTesting(nullptr);
        Clean();
    }
    static void Clean()
    {
        ParseStatusManager::Instance().Reset();
        // Leaves the reply marked as sent, because the final events wait for it. It comes after
        // Reset so that the mark holds whatever Reset does; tests of that wait call
        // ClearImportResponded themselves.
        ParseStatusManager::Instance().SetImportResponded();
        TraceTimeManager::Instance().Reset();
        Timeline::TrackInfoManager::Instance().Clear();
    }
    // The tests hold no future for a parse-fail event sent after the response. Without this wait a
    // check for its presence or absence could run before its task did.
    static void DrainFinalTasks() { Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->WaitForAllTasks(); }

    std::vector<std::string> EventNames()
    {
        std::vector<std::string> names;
        for (const auto& event : scope.session->events) {
            names.push_back(event->eventName);
        }
        return names;
    }
    rapidjson::Document Json(size_t index) { return ImportTest::EventJson(*scope.session->events.at(index)); }

    ::Vorn::Test::SessionScope scope;
};

TEST_F(ImportCompletionTest, AllSuccessBacksOffUntilEveryParseEndedThenSendsOffsetsAndReleasesJsonPools)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetStatus("f1", ParseState::QUEUED);
    std::vector<milliseconds> sleeps;
    // Stands in for the real sleep, so no time passes. The queued "f1" keeps the sender looping;
    // the sixth call marks it completed, the next check finds nothing unfinished, and the event
    // goes out.
    ProjectParserBase::SetSleeperForTesting([&sleeps, &statuses](milliseconds duration) {
        sleeps.push_back(duration);
        if (sleeps.size() == 6) {
            statuses.SetStatus("f1", ParseState::COMPLETED);
        }
    });
    auto& times = TraceTimeManager::Instance();
    times.UpdateKeyRange("rank-b", 300, 400);
    times.UpdateKeyRange("rank-a", 100, 200);
    // Taking a pool makes sure the store holds at least one, so the later size of 0 proves a
    // release and not a store that was never filled.
    const auto pool = Timeline::ThreadJsonPools::Instance().GetPool();
    ASSERT_GE(Timeline::ThreadJsonPools::Instance().Size(), 1U);

    ProjectParserBase::SendAllParseSuccessEvent();

    // The wait doubles from 400 to 800 to 1600 ms; the next doubling would be 3200, so it is
    // capped at 2000 and stays there.
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(400), milliseconds(800), milliseconds(1600),
                                                 milliseconds(2000), milliseconds(2000), milliseconds(2000)}));
    EXPECT_EQ(Timeline::ThreadJsonPools::Instance().Size(), 0U);
    EXPECT_NE(pool, nullptr);  // a pool still held survives the release
    ASSERT_EQ(EventNames(), std::vector<std::string>{"allPagesSuccess"});
    const auto json = Json(0);
    EXPECT_STREQ(json["moduleName"].GetString(), "memory");
    EXPECT_TRUE(json["result"].GetBool());
    const auto& body = json["body"];
    EXPECT_TRUE(body["isAllPageParsed"].GetBool());
    // The smallest start over both cards is the base: min(300, 100) = 100. Each offset is the
    // card's start less that base, so rank-a gets 100 - 100 = 0 and rank-b 300 - 100 = 200. The
    // base travels as text, the offsets as numbers.
    EXPECT_STREQ(body["minTime"].GetString(), "100");
    ASSERT_EQ(body["cardOffsets"].Size(), 2U);
    EXPECT_STREQ(body["cardOffsets"][0]["cardId"].GetString(), "rank-a");
    EXPECT_EQ(body["cardOffsets"][0]["offset"].GetInt64(), 0);
    EXPECT_STREQ(body["cardOffsets"][1]["cardId"].GetString(), "rank-b");
    EXPECT_EQ(body["cardOffsets"][1]["offset"].GetInt64(), 200);
}

TEST_F(ImportCompletionTest, AFinishedImportSendsAtOnceWithEmptyOffsets)
{
    int sleeps = 0;
    ProjectParserBase::SetSleeperForTesting([&sleeps](milliseconds) { ++sleeps; });
    // A completed parse is not unfinished work, so the first check passes without a sleep. Clean
    // dropped the time ranges, which leaves no card to list an offset for.
    ParseStatusManager::Instance().SetStatus("done", ParseState::COMPLETED);
    ProjectParserBase::SendAllParseSuccessEvent();
    EXPECT_EQ(sleeps, 0);
    ASSERT_EQ(EventNames(), std::vector<std::string>{"allPagesSuccess"});
    EXPECT_EQ(Json(0)["body"]["cardOffsets"].Size(), 0U);
}

TEST_F(ImportCompletionTest, CardsHeldForTheFrontEndAreNamedInTheLogOnceThenTheirEndSends)
{
    auto& statuses = ParseStatusManager::Instance();
    // A held card counts as unfinished although no status was set for it, so the sender backs off
    // until both cards have completed.
    statuses.SetParseCard("rank-17", ParseCardInfo{0, {"/job/17.db"}});
    statuses.SetParseCard("rank-18", ParseCardInfo{0, {"/job/18.db"}});
    int sleeps = 0;
    ProjectParserBase::SetSleeperForTesting([&sleeps, &statuses](milliseconds) {
        // The front end asks for one card, then the other; each parse ends.
        if (++sleeps == 2) {
            statuses.SetStatus("rank-17", ParseState::COMPLETED);
        } else if (sleeps == 4) {
            statuses.SetStatus("rank-18", ParseState::COMPLETED);
        }
    });
    ::Vorn::Test::LogCapture log;
    ProjectParserBase::SendAllParseSuccessEvent();
    // Sleep 2 ends rank-17 and sleep 4 ends rank-18, so the sender has to check again after a
    // sleep and stop right after the fourth.
    EXPECT_EQ(sleeps, 4);
    // Four rounds of waiting leave one log line. It counts 2 cards, so it was written before
    // rank-17 ended; the leading colon in the next pattern keeps a number such as 12 from
    // matching.
    EXPECT_EQ(log.Count("cards wait for \"parse/cards\""), 1U);
    EXPECT_TRUE(log.Contains(": 2 cards wait for")) << ::testing::PrintToString(log.Messages());
    EXPECT_EQ(EventNames(), std::vector<std::string>{"allPagesSuccess"});
}

TEST_F(ImportCompletionTest, NothingIsSentBeforeTheReplyHasGone)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.AdvanceImportGeneration();
    statuses.ClearImportResponded();
    auto allDone = QueueAllParseSuccessEvent();
    ProjectParserBase::SendParseFailEventAfterResponse("3", "/db/3.db", "Operator file is broken.");
    EXPECT_EQ(allDone.wait_for(milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(EventNames().empty());
    // Setting the mark lets both tasks go. The future covers the first event only, so the pool is
    // drained for the fail event before the order is checked: the events go out as they were
    // queued.
    statuses.SetImportResponded();
    allDone.get();
    DrainFinalTasks();
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"allPagesSuccess", "parse/fail"}));
    const auto fail = Json(1);
    EXPECT_STREQ(fail["body"]["rankId"].GetString(), "3");
    EXPECT_STREQ(fail["body"]["error"].GetString(), "Operator file is broken.");
}

TEST_F(ImportCompletionTest, AResetEndsTheWaitingFinalTasksOfTheOldImportUnsent)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.AdvanceImportGeneration();
    statuses.ClearImportResponded();
    auto allDone = QueueAllParseSuccessEvent();
    auto clusterDone = QueueFinishClusterImport({});
    ProjectParserBase::SendParseFailEventAfterResponse("3", "", "late");
    // Read after the advance above, so the difference of 1 checked below belongs to the reset
    // alone.
    const uint64_t before = statuses.GetImportGeneration();
    ProjectParserBase::ResetImportState();
    // The reset released them and waited for them.
    EXPECT_EQ(allDone.wait_for(milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(clusterDone.wait_for(milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(statuses.GetImportGeneration(), before + 1);
    DrainFinalTasks();
    EXPECT_TRUE(EventNames().empty());
}

TEST_F(ImportCompletionTest, AnImportStartedDuringTheBackOffDropsTheOldAllSuccessEvent)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetStatus("slow", ParseState::RUNNING);
    // Nothing ever completes "slow", so the sender can leave its loop only by noticing that the
    // generation moved during the sleep. It must then return without sending, or the new import
    // would get the old one's success.
    ProjectParserBase::SetSleeperForTesting([&statuses](milliseconds) { statuses.AdvanceImportGeneration(); });
    ProjectParserBase::SendAllParseSuccessEvent();
    EXPECT_TRUE(EventNames().empty());
}

TEST_F(ImportCompletionTest, ClusterImportSendsAllPagesBeforeTheHeatMap)
{
    ::Vorn::Test::LogCapture log;
    ProjectParserBase::FinishClusterImport({});
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"allPagesSuccess", "parse/heatmapCompleted"}));
    auto heatmap = Json(1);
    EXPECT_FALSE(heatmap["result"].GetBool());
    EXPECT_FALSE(heatmap["body"]["parseResult"].GetBool());
    EXPECT_STREQ(heatmap["body"]["errorMsg"].GetString(), "No cluster data exists.");

    scope.session->events.clear();
    std::vector<ProjectParserBase::ParseFilePtr> clusters;
    for (const char* path : {"/c/one", "/c/two"}) {
        auto cluster = std::make_shared<Global::ParseFileInfo>();
        cluster->parseFilePath = path;
        for (const char* rank : {"0", "1"}) {
            auto child = std::make_shared<Global::ParseFileInfo>();
            // Both clusters hold ranks 0 and 1, but the file ids carry the cluster path, such as
            // "/c/two/f1", which keeps the four children apart in the lookup below.
            child->rankId = rank;
            child->fileId = std::string(path) + "/f" + rank;
            cluster->children.push_back(child);
        }
        clusters.push_back(cluster);
    }
    ProjectParserBase::FinishClusterImport(clusters);
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"allPagesSuccess", "parse/heatmapCompleted"}));
    heatmap = Json(1);
    // The two flags differ: result is true here because there are clusters to work on, while
    // parseResult carries the outcome of that work.
    EXPECT_TRUE(heatmap["result"].GetBool());
    // The service's answer: neither cluster has a database.
    EXPECT_FALSE(heatmap["body"]["parseResult"].GetBool());
    EXPECT_EQ(log.Count("Fail to update heatmap from profiling, the cluster database not exist. cluster path:"), 2);
    EXPECT_EQ(Timeline::TrackInfoManager::Instance().FindClusterOfFile("/c/two/f1"), "/c/two");
}

TEST_F(ImportCompletionTest, TheSimpleSendersWriteTheirFields)
{
    ProjectParserBase::SendParseProgressEvent("f", 10, 40, 25);
    ProjectParserBase::SendParseFailEvent("", "f", "bad");
    ProjectParserBase::SendClusterParseCompletedEvent("ok", true, "/c");
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"parse/progress", "parse/fail", "parse/clusterCompleted"}));
    const auto progress = Json(0);
    EXPECT_STREQ(progress["moduleName"].GetString(), "timeline");
    EXPECT_EQ(progress["body"]["parsedSize"].GetUint64(), 10U);
    EXPECT_EQ(progress["body"]["totalSize"].GetUint64(), 40U);
    EXPECT_EQ(progress["body"]["progress"].GetInt(), 25);
    EXPECT_STREQ(Json(1)["body"]["rankId"].GetString(), "");
    const auto cluster = Json(2);
    EXPECT_STREQ(cluster["body"]["parseResult"].GetString(), "ok");
    EXPECT_TRUE(cluster["body"]["isShowCluster"].GetBool());
    EXPECT_FALSE(cluster["body"]["isAllPageParsed"].GetBool());
}

TEST_F(ImportCompletionTest, AResetLeavesEveryRegistryEmpty)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetParseCard("card", {2, {"/a.json"}});
    statuses.SetStatus("done", ParseState::COMPLETED);
    statuses.SetStatus("running", ParseState::RUNNING);
    ParseFileRegistry::Instance().RegisterFile("lane", "/src/a.db");
    Timeline::MetadataCache::Instance().Insert({{"10", "tp", {"0", "1"}}});
    ProjectParserBase::ResetImportState();
    std::string pending;
    EXPECT_EQ(statuses.FindUnfinished(pending), 1);
    // The profiler-database parser's reset forgets the states of the old import too.
    EXPECT_EQ(statuses.GetStatus("done"), ParseState::NONE);
    EXPECT_EQ(statuses.GetStatus("running"), ParseState::NONE);
    EXPECT_EQ(ParseFileRegistry::Instance().GetFileCount("lane"), 0U);
    EXPECT_FALSE(Timeline::MetadataCache::Instance().GetParallelGroupInfo("10").has_value());
}

TEST_F(ImportCompletionTest, TwoResetsAtOnceBothComplete)
{
    const uint64_t before = ParseStatusManager::Instance().GetImportGeneration();
    // launch::async forces a thread for each reset; the default policy could defer both to get()
    // and run them one after the other.
    auto first = std::async(std::launch::async, [] { ProjectParserBase::ResetImportState(); });
    auto second = std::async(std::launch::async, [] { ProjectParserBase::ResetImportState(); });
    first.get();
    second.get();
    // Each reset advances the generation exactly once and neither step is lost. An exception in a
    // reset would have been rethrown by get(), and a deadlock would show as a hang.
    EXPECT_EQ(ParseStatusManager::Instance().GetImportGeneration(), before + 2);
}

}  // namespace
