// Responses of the import, lane, flow, counter and search commands through the
// converter, compared with golden texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "protocol/TimelineResponses.h"
#include "tests/modules/timeline/protocol/TimelineProtocolTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Protocol;
using TimelineTest::Converter;
using TimelineTest::ExpectBodies;
using Vorn::Test::LogCapture;

namespace {

// Written out as 18446744073709551615. It lies above the signed 64-bit range, so a writer that
// went through a signed type would print -1 and miss the golden text.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Fills the envelope members for tests that compare the whole message through Text. Tests that
// compare bodies alone do without it.
template <typename T>
void MarkSent(T& response)
{
    response.moduleName = "timeline";
    response.id = 1;
    response.requestId = 2;
    // The qualification is needed: ImportActionResponse and RankOffsetResponse have a list of
    // their own called result, which hides the success flag of the base class.
    response.Response::result = true;
}

// The suffix goes into each text member, so "1" gives t1, m1, r1, p1 and n1. A writer that mixes
// up two members, or the two ends of a flow, then produces a visibly different text.
FlowDetailItem EndPoint(const std::string& suffix, const std::string& dbPath, uint64_t timestamp)
{
    FlowDetailItem point;
    point.tid = "t" + suffix;
    point.id = suffix;
    point.metaType = "m" + suffix;
    point.rankId = "r" + suffix;
    point.depth = 2;
    point.timestamp = timestamp;
    point.duration = 3;
    point.pid = "p" + suffix;
    point.name = "n" + suffix;
    // A marker that appears in no golden text; if a writer started to emit this member, the
    // comparison would fail.
    point.extra1 = "not written";
    point.dbPath = dbPath;
    return point;
}

}  // namespace

TEST(TimelineResponseWriters, ImportActionWritesFlagsInItsOwnOrderThenListsTreeAndCards)
{
    ImportActionResponse import;
    MarkSent(import);
    import.isOnlyTraceJson = true;
    import.isBinary = true;
    import.isTriton = true;
    import.instrVersion = 65535;
    import.coreList = {"c"};
    // The tree of children holds shared pointers, so the file is built first and then handed over.
    auto file = std::make_shared<Vorn::Module::Global::ParseFileInfo>();
    file->rankId = "0";
    file->host = "h";
    // Appears in the golden text under another key, filePath.
    file->parseFilePath = "/a/b.json";
    file->fileDir = "b.json";
    // The number is not written as such: the golden text has the word "DATA_FILE" for it.
    file->type = 2;
    file->projectType = 1;
    import.children.push_back(file);
    import.result.push_back({"card", "0", "/a", "h", "/a.db", "cl", true, -1, {}});

    Converter converter;
    // The key result occurs twice with different meanings, as the flag in the envelope and as the
    // list of cards at the end of the body. The member reset is true although the test never sets
    // it, so that is its value in a new response.
    EXPECT_EQ(converter.Text(import),
              R"({"id":1,"type":"response","moduleName":"timeline","command":"import/action","requestId":2,)"
              R"("result":true,"body":{"isOnlyTraceJson":true,"isCluster":false,"reset":true,"isSimulation":false,)"
              R"("isBinary":true,"isIpynb":false,"isPending":false,"hasCachelineRecords":false,"hasNumaData":false,)"
              R"("instrVersion":65535,"isLeaks":false,"isQLV":false,"isMultiDevice":false,"isTriton":true,)"
              R"("coreList":["c"],"sourceList":[],"children":[{"clusterPath":"","rankId":"0","host":"h",)"
              R"("filePath":"/a/b.json","type":"DATA_FILE","deviceId":"","fileDir":"b.json","projectType":1,)"
              R"("children":[]}],"result":[{"cardName":"card","rankId":"0","cardPath":"/a","result":true,)"
              R"("dbPath":"/a.db","cluster":"cl","projectType":-1,"dataPathList":[],"host":"h"}]}})");

    // A failed response keeps its body; the envelope carries the failure.
    ImportActionResponse failed;
    MarkSent(failed);
    // MarkSent has just set the flag to true, so this line has to follow it.
    failed.Response::result = false;
    failed.error = ErrorMessage{4101, "Import file path is empty"};
    // The error object stands between the flag and the body. Everything in the body is a default
    // here, including an instrVersion of 90, so changing a default in the response class breaks
    // this text.
    EXPECT_EQ(converter.Text(failed),
              R"({"id":1,"type":"response","moduleName":"timeline","command":"import/action","requestId":2,)"
              R"("result":false,"error":{"code":4101,"message":"Import file path is empty"},)"
              R"("body":{"isOnlyTraceJson":false,"isCluster":false,"reset":true,"isSimulation":false,)"
              R"("isBinary":false,"isIpynb":false,"isPending":false,"hasCachelineRecords":false,"hasNumaData":false,)"
              R"("instrVersion":90,"isLeaks":false,"isQLV":false,"isMultiDevice":false,"isTriton":false,)"
              R"("coreList":[],"sourceList":[],"children":[],"result":[]}})");
}

TEST(TimelineResponseWriters, ProjectCommandsHaveTheirGoldenBodies)
{
    ParseCardsResponse cards;
    cards.isContinueParse = true;
    RemoteDeleteResponse removed;
    removed.startTimeUpdated = true;
    ResetWindowResponse reset;
    // The body stays "{}" in spite of the error, because errors belong to the envelope, which
    // ExpectBodies does not compare.
    reset.error = ErrorMessage{1, "x"};
    SetCardAliasResponse alias;
    ExpectBodies({
        {cards, R"({"isContinueParse":true})"},
        {removed, R"({"startTimeUpdated":true,"maxTimeStamp":0})"},
        {reset, "{}"},
        {alias, "{}"},
    });
}

TEST(TimelineResponseWriters, ThreadLaneResponses)
{
    UnitThreadTracesResponse traces;
    traces.maxDepth = 3;
    // Larger than any signed number, while maxDepth beside it is small; both have to come out as
    // plain unsigned numbers.
    traces.currentMaxDepth = kMax64;
    traces.havePythonFunction = true;
    TraceSliceItem slice;
    slice.name = "op";
    slice.startTime = 10;
    // Beyond 32 bits, so a narrowing writer would be noticed. The end below is the start of 10
    // plus this duration.
    slice.duration = 5000000000;
    slice.endTime = 5000000010;
    // Depth is signed and a negative one is written as it is, without being clamped to zero.
    slice.depth = -1;
    slice.threadId = "t";
    // This member and extra are filled only to show that they are left out of the row.
    slice.processId = "not written";
    slice.id = "7";
    slice.cname = "good";
    slice.extra = "not written";
    // The second lane has no slices and still has to appear as an empty array, so that the
    // positions of the lanes are kept.
    traces.data = {{slice}, {}};

    UnitThreadTracesSummaryResponse summary;
    summary.data = {{1, 2}};

    UnitThreadsResponse threads;
    UnitThreadItem row;
    row.title = "a";
    row.wallDuration = 1;
    row.occurrences = 2;
    row.avgWallDuration = 3;
    row.maxWallDuration = 4;
    row.minWallDuration = 5;
    row.selfTime = 6;
    // Given out of order on purpose. The golden text lists pid 1 before pid 2 and thread a before
    // b, so the output must be sorted whatever the order of entry.
    row.processes = {{"2", {"b", "a"}}, {"1", {}}};
    row.metaTypeList = {"b", "a", "c"};
    // The second row is left at its defaults, which shows that zeros, empty texts and empty lists
    // are written rather than dropped.
    threads.data = {row, UnitThreadItem{}};

    ExpectBodies({
        {traces, R"({"maxDepth":3,"currentMaxDepth":18446744073709551615,"havePythonFunction":true,"isLoading":false,)"
                 R"("data":[[{"name":"op","duration":5000000000,"startTime":10,"endTime":5000000010,"depth":-1,)"
                 R"("threadId":"t","cname":"good","id":"7"}],[]]})"},
        {summary, R"({"data":[{"startTime":1,"duration":2}]})"},
        {threads, R"({"emptyFlag":false,"data":[{"title":"a","wallDuration":1,"occurrences":2,"avgWallDuration":3,)"
                  R"("maxWallDuration":4,"minWallDuration":5,"selfTime":6,"processes":[{"pid":"1","tidList":[]},)"
                  R"({"pid":"2","tidList":["a","b"]}],"metaTypeList":["a","b","c"]},)"
                  R"({"title":"","wallDuration":0,"occurrences":0,"avgWallDuration":0,"maxWallDuration":0,)"
                  R"("minWallDuration":0,"selfTime":0,"processes":[],"metaTypeList":[]}]})"},
    });
}

TEST(TimelineResponseWriters, ThreadDetailWritesItsOptionalMembersOnlyWhenPresent)
{
    // Builds the same response each time and varies only the three optional parts, so any
    // difference between the golden texts comes from them.
    auto detail = [](std::optional<double> transit, std::optional<double> wait,
                     std::vector<CommunicationBandwidthItem> bandwidth) {
        auto response = std::make_unique<UnitThreadDetailResponse>();
        response->emptyFlag = true;
        response->selfTime = 1;
        response->duration = 2;
        // Expected as a quoted text, not a number. JSON readers that hold numbers as doubles are
        // exact only up to 2^53, and this value is far above that.
        response->rawEndTime = kMax64;
        response->args = "{}";
        response->modelStreamIds = {"m"};
        response->title = "t";
        response->cat = "c";
        response->inputShapes = "i1";
        response->inputDataTypes = "i2";
        response->inputFormats = "i3";
        response->outputShapes = "o1";
        response->outputDataTypes = "o2";
        response->outputFormats = "o3";
        response->attrInfo = "a";
        response->transitTime = transit;
        response->waitTime = wait;
        response->bandwidth = std::move(bandwidth);
        return response;
    };
    // Stops inside the data object on purpose, leaving two braces open. Each case adds its
    // optional members and then closes both.
    const std::string common =
        R"({"emptyFlag":true,"data":{"selfTime":1,"args":"{}","modelStreamIds":["m"],"title":"t","rawStartTime":"0",)"
        R"("rawEndTime":"18446744073709551615","duration":2,"cat":"c","inputShapes":"i1","inputDataTypes":"i2",)"
        R"("inputFormats":"i3","outputShapes":"o1","outputDataTypes":"o2","outputFormats":"o3","attrInfo":"a")";
    const auto bare = detail(std::nullopt, std::nullopt, {});
    // A wait time without a transit time shows that the two are independent of each other and that
    // the comma before the member is right when its neighbour is missing.
    const auto waitOnly = detail(std::nullopt, 0.5, {});
    const auto full = detail(1.25, 0.5, {{"CHIP_LINK", 1.0, 2.0, 0.5}});
    // An absent time or an empty bandwidth list removes the key altogether; neither null nor an
    // empty array is written. Doubles keep their decimal point, as in 1.0.
    ExpectBodies({
        {*bare, common + "}}"},
        {*waitOnly, common + R"(,"waitTime":0.5}})"},
        {*full, common + R"(,"transitTime":1.25,"waitTime":0.5,"communicationBandwidthInfo":[{"transportType":"CHIP_LINK",)"
                         R"("transitSize":1.0,"transitTime":2.0,"bandwidth":0.5}]}})"},
    });
}

TEST(TimelineResponseWriters, FlowEndPointsAreFullForUnitFlowsAndBriefForCategoryEvents)
{
    // One flow feeds both responses, so the golden texts show the two forms side by side. The ends
    // differ in their database path: empty at the start, "/d" at the other end.
    FlowEventItem flow{"async", "f", EndPoint("1", "", 10), EndPoint("2", "/d", 20), "T"};
    UnitFlowsResponse unitFlows;
    // A category without flows keeps its entry, with an empty list.
    unitFlows.unitAllFlows = {{"async", {flow}}, {"empty", {}}};
    FlowCategoryEventsResponse categoryEvents;
    categoryEvents.flowDetailList.push_back(std::make_unique<FlowEventItem>(flow));
    // A null pointer in the list is skipped without leaving a gap or a null; the expected array
    // has one element.
    categoryEvents.flowDetailList.push_back(nullptr);
    FlowCategoryListResponse categories;
    categories.category = {"a", "b"};
    FlowCategoryEventsResponse noFlows;

    // The full form writes dbPath even when it is empty. The brief form drops it in that case, and
    // also leaves out duration, name, id and metaType.
    ExpectBodies({
        {unitFlows,
         R"({"unitAllFlows":[{"cat":"async","flows":[{"title":"T","cat":"async","id":"f",)"
         R"("from":{"dbPath":"","pid":"p1","tid":"t1","timestamp":10,"duration":3,"depth":2,"name":"n1","id":"1",)"
         R"("metaType":"m1","rankId":"r1"},)"
         R"("to":{"dbPath":"/d","pid":"p2","tid":"t2","timestamp":20,"duration":3,"depth":2,"name":"n2","id":"2",)"
         R"("metaType":"m2","rankId":"r2"}}]},{"cat":"empty","flows":[]}]})"},
        {categoryEvents, R"({"flowDetailList":[{"category":"async",)"
                         R"("from":{"pid":"p1","tid":"t1","timestamp":10,"depth":2,"rankId":"r1"},)"
                         R"("to":{"dbPath":"/d","pid":"p2","tid":"t2","timestamp":20,"depth":2,"rankId":"r2"}}]})"},
        {categories, R"({"category":["a","b"]})"},
        {noFlows, R"({"flowDetailList":[]})"},
    });
}

TEST(TimelineResponseWriters, CounterValuesAreEmbeddedAsJsonAndBadOnesLeftOutWithOneWarningEach)
{
    UnitCounterResponse counter;
    // An object, a text that is not JSON, a bare number and an empty text. The first and third are
    // valid JSON and are embedded without quotes. The other two lose their value member but keep
    // their timestamp, so the number of points does not change.
    counter.data = {{1, R"({"a":1,"b":[true]})"}, {2, "not json"}, {3, "7.5"}, {4, ""}};
    // Must be in place before the bodies are made, as the warnings are logged while writing.
    LogCapture log;
    ExpectBodies({{counter, R"({"data":[{"timestamp":1,"value":{"a":1,"b":[true]}},{"timestamp":2},)"
                            R"({"timestamp":3,"value":7.5},{"timestamp":4}]})"}});
    const auto records = log.Records();
    // One warning for timestamp 2 and one for timestamp 4; the valid values log nothing.
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, Vorn::LogLevel::WARN);
        ASSERT_EQ(record.parts.size(), 2u);
        EXPECT_EQ(record.parts[0], "Failed to parse unit counter value. ");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the text is left open because it comes from the parse error.
        EXPECT_EQ(record.parts[1].rfind("Error code:", 0), 0u) << record.parts[1];
    }
}

TEST(TimelineResponseWriters, SearchAndCurveResponses)
{
    SearchCountResponse count;
    count.totalCount = 3;
    count.countList = {{"r", "d", 3}};
    SearchCountResponse noCount;
    SearchSliceResponse slice;
    slice.rankId = "r";
    slice.pid = "p";
    slice.tid = "t";
    slice.id = "i";
    slice.dbPath = "d";
    slice.startTime = 1;
    slice.duration = 2;
    slice.depth = 3;
    slice.metaType = "m";
    SearchAllSlicesResponse all;
    // The values follow the order of the struct, which is not that of the output: here id, pid,
    // tid and depth, in the text depth, id, tid and pid. Matching the two by position would give
    // wrong expectations.
    all.searchAllSlicesDetails = {{"n", 1, 2, "i", "p", "t", 3, "r", "dv", "d", "m"}};
    all.dbPath = "db";
    all.count = 9;
    all.pageSize = 10;
    all.currentPage = 1;
    // An empty search result still carries its count, path and page members, so a reader can rely
    // on the keys being there.
    SearchAllSlicesResponse none;
    CreateCurveResponse curve;
    curve.curveName = "x_1_curve";

    ExpectBodies({
        {count, R"({"totalCount":3,"countList":[{"rankId":"r","dbPath":"d","count":3}]})"},
        {noCount, R"({"totalCount":0,"countList":[]})"},
        {slice, R"({"rankId":"r","pid":"p","tid":"t","id":"i","dbPath":"d","startTime":1,"duration":2,"depth":3,)"
                R"("metaType":"m"})"},
        {all, R"({"searchAllSlicesDetails":[{"name":"n","timestamp":1,"duration":2,"depth":3,"id":"i","tid":"t",)"
              R"("pid":"p","rankId":"r","deviceId":"dv","dbPath":"d","metaType":"m"}],"count":9,"dbPath":"db",)"
              R"("pageSize":10,"currentPage":1})"},
        {none, R"({"searchAllSlicesDetails":[],"count":0,"dbPath":"","pageSize":0,"currentPage":0})"},
        {curve, R"({"curveName":"x_1_curve"})"},
    });
}

TEST(TimelineResponseWriters, RankOffsetCarriesExactlyOneErrorObjectOfItsOwn)
{
    RankOffsetResponse ok;
    MarkSent(ok);
    // Offsets are signed: a rank may be shifted back, here by 20.
    ok.result = {{"1", -20}};
    ok.baseOffset = 5;
    RankOffsetResponse failed;
    MarkSent(failed);
    failed.Response::result = false;
    // Must not show up in the output. This command reports the code and message set below, and
    // writing the envelope's error as well would put two error keys into one object.
    failed.error = ErrorMessage{9999, "envelope text"};
    failed.code = 1;
    failed.message = "Slice not found.";

    Converter converter;
    // The error object is there on success too, with code 0 and an empty message, and it comes
    // after the body, where a failed import has its error before the body.
    EXPECT_EQ(converter.Text(ok),
              R"({"id":1,"type":"response","moduleName":"timeline","command":"timeline/rankOffset","requestId":2,)"
              R"("result":true,"body":{"result":[{"rankId":"1","offset":-20}],"baseOffset":5},)"
              R"("error":{"code":0,"message":""}})");
    // The failure keeps its body with an empty list and a zero offset, and the error holds code 1
    // from the response itself instead of 9999.
    EXPECT_EQ(converter.Text(failed),
              R"({"id":1,"type":"response","moduleName":"timeline","command":"timeline/rankOffset","requestId":2,)"
              R"("result":false,"body":{"result":[],"baseOffset":0},"error":{"code":1,"message":"Slice not found."}})");
}
