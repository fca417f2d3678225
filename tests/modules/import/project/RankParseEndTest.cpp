// The end of one rank's parse: "parse/success" as the front end gets it, "parse/fail", and a
// rank of several source databases.
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/OverlapDbRegistry.h"
#include "database/ParseFileRegistry.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/import/project/ImportEventJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerLaneFixture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn;
using namespace Vorn::Module;
using Timeline::DataType;

namespace {

// The registries cleaned here are process-wide singletons, so a range or rank left by one test
// would change the times and lists in the next one's event. Cleaning runs before the test too,
// because earlier tests in the same binary may have filled them. TearDown runs while the fixture's
// databases are still registered, as members are destroyed after it.
class RankParseEndTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        TraceTimeManager::Instance().Reset();
        ParseFileRegistry::Instance().Clear();
        OverlapDbRegistry::Instance().Clear();
        Timeline::MetadataCache::Instance().Clear();
        Timeline::TrackInfoManager::Instance().Clear();
    }
    // Builds a profiler database from the sample lanes, with extraSql applied after the sample's
    // own content, and registers it as DataType::DB. The returned path is also the id under which
    // the tests name this database to ProjectParserBase.
    std::string ProfilerDb(const std::string& name, const std::string& extraSql = "")
    {
        const std::string path = (dir / name).string();
        auto builder = ::Vorn::Test::ProfilerLaneFixture::Sample();
        if (!extraSql.empty()) {
            builder.Sql(extraSql);
        }
        builder.Build(path);
        registrations.push_back(std::make_unique<::Vorn::Test::ScopedTraceDatabase>(path, path, DataType::DB));
        return path;
    }
    // Entry i is the JSON of scope.session->events[i], so a position found in one list is valid in
    // the other. Callers keep the result in a local, because the body references they take point
    // into these documents.
    std::vector<rapidjson::Document> Events()
    {
        std::vector<rapidjson::Document> all;
        for (const auto& event : scope.session->events) {
            all.push_back(ImportTest::EventJson(*event));
        }
        return all;
    }

    ::Vorn::Test::TempDir dir{"pendrask-rank-end"};
    ::Vorn::Test::SessionScope scope;
    // Declared after dir, so it is destroyed first: the registrations end before the folder with
    // their files goes away.
    std::vector<std::unique_ptr<::Vorn::Test::ScopedTraceDatabase>> registrations;
};

// Reads one metadata string per top-level track, in track order, without going into children. The
// member must exist and be a string, as rapidjson asserts on anything else.
std::vector<std::string> Strings(const rapidjson::Value& tracks, const char* member)
{
    std::vector<std::string> values;
    for (const auto& track : tracks.GetArray()) {
        values.push_back(track["metadata"][member].GetString());
    }
    return values;
}

TEST_F(RankParseEndTest, ARankEndedByTheTraceFileParserIsReportedWithItsTimesAndRecords)
{
    // The X events span 1000 to 1100 + 400 = 1500 in the trace's microseconds, which is 1000000 to
    // 1500000 ns. The expected times further down follow from these two numbers.
    const std::string trace = ::Vorn::Test::WriteFile(
        dir / "trace_view.json",
        R"([{"ph":"M","name":"process_name","pid":1,"args":{"name":"python"}},)"
        R"({"ph":"X","name":"a","pid":1,"tid":2,"ts":1000,"dur":50},{"ph":"X","name":"b","pid":1,"tid":2,"ts":1100,"dur":400}])");
    const std::string dbPath = (dir / "rank-0.db").string();
    auto& manager = Timeline::DataBaseManager::Instance();
    // The type is set for the path before its pool is created. TEXT is also what the event
    // reflects as isFullDb false; the profiler rank below, registered as DB, gets true.
    manager.SetDataType(DataType::TEXT, dbPath);
    manager.CreateTraceConnectionPool("rank-0", dbPath);
    // Stored under the database path, not the rank id; the rankList of the event is checked
    // against these values.
    Timeline::TrackInfoManager::Instance().AddRankInfo(dbPath, {"cluster", "host1", "rank-0", "3", "Rank 0"});
    // A range that starts before the rank's own, so the rank gets a non-zero offset.
    TraceTimeManager::Instance().UpdateKeyRange("earlier", 500000, 600000);

    auto pool = std::make_shared<ThreadPool>(2);
    Timeline::TraceFileParser parser(pool);
    std::promise<void> ended;
    // HandleParseEnd runs before set_value, so the event is already recorded when the waiting test
    // wakes up. A promise can be set once, so a second call of this callback would throw.
    parser.SetParseEndCallback([&ended](const std::string& id, const std::string& db, bool ok, const std::string& message) {
        ProjectParserBase::HandleParseEnd(id, db, ok, message);
        ended.set_value();
    });
    // A true return is not the end of the parse; that comes through the callback, which the next
    // line waits for with a time limit so that a lost callback fails the test instead of hanging
    // it.
    ASSERT_TRUE(parser.Parse({trace}, "rank-0", trace, dbPath));
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    parser.Reset();

    auto events = Events();
    std::vector<std::string> names;
    for (const auto& event : scope.session->events) {
        names.push_back(event->eventName);
    }
    // The parse may send other events as well, so the wanted one is looked up by name. The count
    // is asserted first because without a match std::find gives the end, and the index taken from
    // it would lie past the last event.
    ASSERT_EQ(std::count(names.begin(), names.end(), "parse/success"), 1) << testing::PrintToString(names);
    const auto& json = events[std::find(names.begin(), names.end(), "parse/success") - names.begin()];
    const auto& body = json["body"];
    EXPECT_STREQ(json["moduleName"].GetString(), "timeline");
    EXPECT_TRUE(json["result"].GetBool());
    EXPECT_STREQ(body["unit"]["type"].GetString(), "card");
    EXPECT_STREQ(body["unit"]["metadata"]["cardId"].GetString(), "rank-0");
    EXPECT_TRUE(body["unit"]["metadata"].HasMember("cardAlias"));
    EXPECT_TRUE(body["unit"]["children"].IsArray());
    // The rank's range is in nanoseconds and lowers the registry's minimum below "earlier".
    EXPECT_TRUE(body["startTimeUpdated"].GetBool());
    EXPECT_STREQ(body["startTime"].GetString(), "500000");
    // The rank's start less the start of "earlier": 1000000 - 500000.
    EXPECT_EQ(body["offset"].GetUint64(), 500000U);
    // The rank's own length, 1500000 - 1000000, which here happens to equal the offset.
    EXPECT_EQ(body["maxTimeStamp"].GetUint64(), 500000U);
    EXPECT_STREQ(body["dbPath"].GetString(), dbPath.c_str());
    EXPECT_FALSE(body["isFullDb"].GetBool());
    EXPECT_FALSE(body["isRl"].GetBool());
    EXPECT_FALSE(body["isFtrace"].GetBool());
    ASSERT_EQ(body["rankList"].Size(), 1U);
    EXPECT_STREQ(body["rankList"][0]["clusterId"].GetString(), "cluster");
    EXPECT_STREQ(body["rankList"][0]["rankName"].GetString(), "Rank 0");
    EXPECT_TRUE(body["threadGroupList"].IsArray());
    // This test created its pool itself instead of through registrations, and Clean does not touch
    // DataBaseManager, so the databases of the path are dropped here.
    manager.DeleteFileDatabases(dbPath);
}

TEST_F(RankParseEndTest, AProfilerRankSendsItsLaneTreeAndThreadGroupsAndLeavesTheTimesAlone)
{
    const std::string path = ProfilerDb("a.db");
    ProjectParserBase::HandleParseEnd("0", path, true, "");
    auto events = Events();
    ASSERT_EQ(events.size(), 1U);
    const auto& body = events[0]["body"];
    EXPECT_STREQ(events[0]["eventName"].GetString(), "parse/success");
    // Comparing whole vectors fixes the number and the order of the tracks as well as their names;
    // note that "Process 42" comes before "Process 2", so the order is not by number.
    EXPECT_EQ(Strings(body["unit"]["children"], "processName"),
              (std::vector<std::string>{"Process 0", "Process 42", "Process 2", "Zorbel Hardware", "Communication",
                                        "CCU", "Overlap Analysis", "CPU Metrics", "NPU Metrics"}));
    EXPECT_TRUE(body["isFullDb"].GetBool());
    // The profiler database's range is (0, 0): the registry keeps its empty state, and the
    // front end is told a start of 0, never the registry's "no minimum".
    EXPECT_FALSE(body["startTimeUpdated"].GetBool());
    EXPECT_STREQ(body["startTime"].GetString(), "0");
    EXPECT_EQ(body["maxTimeStamp"].GetUint64(), 0U);
    EXPECT_TRUE(TraceTimeManager::Instance().GetAllKeyStarts().empty());
    // Both hardware groups belong to the hardware process of the card.
    ASSERT_EQ(body["threadGroupList"].Size(), 2U);
    for (const auto& group : body["threadGroupList"].GetArray()) {
        EXPECT_STREQ(group["cardId"].GetString(), "0");
        EXPECT_STREQ(group["processId"].GetString(), "Zorbel Hardware");
    }
}

TEST_F(RankParseEndTest, FailuresAreReportedAsParseFail)
{
    ::Vorn::Test::LogCapture log;
    // With ok false the message given by the parser becomes the event's error text unchanged.
    ProjectParserBase::HandleParseEnd("r1", "/db/r1.db", false, "Trace file is broken.");
    // The parse is reported as successful, but no database is registered for this path, so the
    // missing connection turns it into a failure with its own message.
    ProjectParserBase::HandleParseEnd("r2", (dir / "none.db").string(), true, "");
    ProjectParserBase::HandleParseEnd("r3#platform", "/db/p.db", true, "");
    auto events = Events();
    // Nothing is waited for: HandleParseEnd has sent its event by the time it returns, one per
    // call and in call order.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_STREQ(events[0]["eventName"].GetString(), "parse/fail");
    EXPECT_STREQ(events[1]["eventName"].GetString(), "parse/fail");
    EXPECT_STREQ(events[0]["body"]["rankId"].GetString(), "r1");
    EXPECT_STREQ(events[0]["body"]["error"].GetString(), "Trace file is broken.");
    EXPECT_EQ(ImportTest::BodyText(events[1], "error"), "Failed to get connection. fileId:" + (dir / "none.db").string());
    EXPECT_TRUE(log.Contains("Failed to get connection. fileId:"));
    // A platform card without its database is still announced, without tracks.
    EXPECT_STREQ(events[2]["eventName"].GetString(), "parse/success");
    EXPECT_TRUE(events[2]["body"]["unit"]["children"].Empty());
    EXPECT_TRUE(log.Contains("Parse end, fileId:r1, result:false"));
}

TEST_F(RankParseEndTest, ARankWhoseTimeRangeCannotBeReadFails)
{
    ::Vorn::Test::LogCapture log;
    const std::string path = (dir / "broken.db").string();
    ::Vorn::Test::TraceDbBuilder().Schema().Sql("DROP TABLE slice;").Build(path);
    registrations.push_back(std::make_unique<::Vorn::Test::ScopedTraceDatabase>(path, path, DataType::TEXT));
    ProjectParserBase::HandleParseEnd("r", path, true, "");
    auto events = Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_STREQ(events[0]["eventName"].GetString(), "parse/fail");
    EXPECT_EQ(ImportTest::BodyText(events[0], "error"), "Failed to query the time range of the rank.");
    EXPECT_TRUE(log.Contains("Failed to query the time range of the rank."));
    // A failed rank must leave no range behind, since it would take part in the minimum that other
    // ranks are measured from.
    EXPECT_TRUE(TraceTimeManager::Instance().GetAllKeyStarts().empty());
}

TEST_F(RankParseEndTest, TwoSourcesOfOneRankShareOneHardwareTrackAndTheOverlapDatabase)
{
    const std::string first = ProfilerDb("s1.db");
    const std::string second = ProfilerDb("s2.db");
    // Registered in reverse, so the order expected below, first and then second, cannot come from
    // the order of registration.
    for (const auto& source : {second, first}) {
        ParseFileRegistry::Instance().RegisterFile("0", source);
        ParseFileRegistry::Instance().MarkFileParsed("0", source);
    }
    // The id returned is what the overlap track must later carry as its dbPath; an empty one means
    // that the database was not created.
    const std::string overlapId = OverlapDbRegistry::Instance().CreateOverlapDb("0", "0", {{10, 20, 1}, {30, 40, 2}});
    ASSERT_FALSE(overlapId.empty());

    Timeline::TraceConnection overlap =
        Timeline::GetTraceDatabaseByResolvedId(overlapId);
    ProjectParserBase::SendParseSuccessEvent("0", first);
    auto events = Events();
    ASSERT_EQ(events.size(), 1U);
    const auto& tracks = events[0]["body"]["unit"]["children"];
    const auto names = Strings(tracks, "processName");
    // Each source alone has a hardware track, as the single-source test shows, so one means they
    // were merged. Host processes are not merged: "Process 0" stays once per source.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Zorbel Hardware"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Overlap Analysis"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Process 0"), 2);
    // Tracks come source by source; the hardware track sits where the first one did.
    EXPECT_EQ(names.front(), "Process 0");
    // The first source brings "Process 0", "Process 42" and "Process 2" before its hardware track,
    // which gives index 3.
    EXPECT_EQ(names[3], "Zorbel Hardware");
    const auto& hardware = tracks[3];
    // Five streams from each of the two sources. As they now share a parent, each keeps its own
    // dbPath, and its sourceLabel, numbered from 1, tells equal streams apart.
    ASSERT_EQ(hardware["children"].Size(), 10U);
    for (rapidjson::SizeType i = 0; i < 10; ++i) {
        const auto& stream = hardware["children"][i]["metadata"];
        EXPECT_STREQ(stream["sourceLabel"].GetString(), i < 5 ? "Thread 1" : "Thread 2") << i;
        EXPECT_EQ(std::string(stream["dbPath"].GetString()), i < 5 ? first : second) << i;
    }
    for (const auto& track : tracks.GetArray()) {
        const std::string name = track["metadata"]["processName"].GetString();
        if (name == "Overlap Analysis") {
            EXPECT_EQ(std::string(track["metadata"]["dbPath"].GetString()), overlapId);
        }
    }
}

TEST_F(RankParseEndTest, TheTimeRangesOfSeveralSourcesAreAggregated)
{
    const std::string early = (dir / "early.db").string();
    const std::string late = (dir / "late.db").string();
    ::Vorn::Test::TraceDbBuilder().Schema().SampleRows().Build(early);
    ::Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql("UPDATE slice SET timestamp = timestamp + 100000, "
                                                             "end_time = end_time + 100000;").Build(late);
    for (const auto& path : {early, late}) {
        registrations.push_back(std::make_unique<::Vorn::Test::ScopedTraceDatabase>(path, path, DataType::TEXT));
        ParseFileRegistry::Instance().RegisterFile("r", path);
        ParseFileRegistry::Instance().MarkFileParsed("r", path);
    }
    // The later source is the one named, so a start of 1000 can only come from aggregation: on its
    // own it would start at 101000. The sample rows span 1000 to 5000, the shifted ones 101000 to
    // 105000, together 1000 to 105000.
    ProjectParserBase::SendParseSuccessEvent("r", late);
    auto events = Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_STREQ(events[0]["body"]["startTime"].GetString(), "1000");
    EXPECT_EQ(events[0]["body"]["maxTimeStamp"].GetUint64(), 105000U - 1000U);
}

TEST_F(RankParseEndTest, SourcesThatDoNotAnswerLeaveTheRepresentativeRangeWithAWarning)
{
    ::Vorn::Test::LogCapture log;
    const std::string path = (dir / "rep.db").string();
    ::Vorn::Test::TraceDbBuilder().Schema().SampleRows().Build(path);
    registrations.push_back(std::make_unique<::Vorn::Test::ScopedTraceDatabase>(path, path, DataType::TEXT));
    // The rank's registered sources have no database behind them, and the path passed below is not
    // among them. Its own range, 1000 to 5000, is what remains, hence a maxTimeStamp of 4000.
    for (const char* source : {"/gone/a.db", "/gone/b.db"}) {
        ParseFileRegistry::Instance().RegisterFile("r", source);
        ParseFileRegistry::Instance().MarkFileParsed("r", source);
    }
    ProjectParserBase::SendParseSuccessEvent("r", path);
    EXPECT_TRUE(log.Contains("Failed to aggregate rank timestamp; retain representative timing. rankId:"));
    auto events = Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_STREQ(events[0]["body"]["startTime"].GetString(), "1000");
    EXPECT_EQ(events[0]["body"]["maxTimeStamp"].GetUint64(), 4000U);
}

TEST(RankTracks, CommunicationThreadsTakeTheirParallelGroupNames)
{
    // Each entry holds a group name, the prefix for the thread name and the group's ranks.
    Timeline::MetadataCache::Instance().Insert({{"10", "tp", {"0", "4"}}, {"trell", "dp", {"1"}}});
    ProjectParserBase::UnitTrackList tracks;
    auto process = std::make_unique<Protocol::UnitTrack>();
    const auto thread = [](const std::string& group, const std::string& name) {
        auto track = std::make_unique<Protocol::UnitTrack>();
        track->groupNameValue = group;
        track->threadName = name;
        return track;
    };
    // Matches the entry "10", so the words after the group's name take no part in the lookup.
    process->children.push_back(thread("10 extra words", "Group 10"));
    process->children.push_back(thread("trell", "comm"));
    process->children.push_back(thread("unknown", "other"));
    process->children.push_back(thread("", "plain"));
    tracks.push_back(std::move(process));
    // A null track in the list has to be passed over without being dereferenced.
    tracks.push_back(nullptr);
    ProjectParserBase::ApplyParallelGroupNames(tracks);
    const auto& children = tracks[0]->children;
    EXPECT_EQ(children[0]->threadName, "tp:Group 10");
    EXPECT_EQ(children[0]->rankList, (std::vector<std::string>{"0", "4"}));
    EXPECT_EQ(children[1]->threadName, "dp:comm");
    // A group that the cache does not know, like an empty group name, leaves the thread's name as
    // it was.
    EXPECT_EQ(children[2]->threadName, "other");
    EXPECT_TRUE(children[2]->rankList.empty());
    EXPECT_EQ(children[3]->threadName, "plain");
    // This test has no fixture to clean up after it, so it empties the shared cache itself.
    Timeline::MetadataCache::Instance().Clear();
}

}  // namespace
