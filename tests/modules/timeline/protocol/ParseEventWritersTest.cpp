// Parse events through the converter: golden bodies, the lane tree's depth cut and the
// events other modules' converters write with the same writers.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/leaks/LodrinProtocolUtil.h"
#include "modules/memory/MemoryProtocol.h"
#include "modules/operator/OperatorProtocol.h"
#include "modules/timeline/protocol/ParseEventWriters.h"
#include "tests/modules/timeline/protocol/TimelineProtocolTestSupport.h"

using namespace Vorn::Protocol;
using TimelineTest::BodyOf;
using TimelineTest::Converter;
using TimelineTest::TextOf;

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

std::unique_ptr<UnitTrack> Node(const std::string& type)
{
    auto node = std::make_unique<UnitTrack>();
    node->type = type;
    return node;
}

// {"type":..., "children":[...], "metadata":{...}} of a node whose fields are all defaults.
std::string DefaultNodeText(const std::string& type, const std::string& children = "")
{
    return R"({"type":")" + type + R"(","children":[)" + children +
           R"(],"metadata":{"cardId":"","dbPath":"","processId":"","processName":"","label":"","threadId":"",)"
           R"("threadName":"","sourceLabel":"","groupNameValue":"","rankList":[],"metaType":"","metricGroup":"",)"
           R"("maxDepth":0,"bucketWidthNs":0,"dataType":[],"headerTooltip":"","maxValue":0.0}})";
}

RankInfo Rank()
{
    return RankInfo{"cl", "h", "r", "dv", "rn"};
}

}  // namespace

TEST(ParseEventWriters, ParseSuccessWritesTheCardTreeRanksAndTimeBase)
{
    ParseSuccessEvent event;
    event.moduleName = "timeline";
    event.id = 4;
    event.result = true;
    event.type = "card";
    event.cardId = "c1";
    event.cardAlias = "alias";
    auto process = Node("process");
    process->cardId = "c1";
    process->dbPath = "d";
    process->processId = "p";
    process->processName = "pn";
    process->label = "l";
    process->rankList = {"0"};
    process->metaType = "m";
    process->maxDepth = -1;
    process->bucketWidthNs = 7;
    process->maxValue = 1.5;
    process->children.push_back(Node("thread"));
    event.children.push_back(std::move(process));
    event.threadGroupList.push_back({"c1", "p", {"t1", "t2"}});
    event.threadGroupList.push_back({"c1", "q", {}});
    event.startTimeUpdated = true;
    event.isRl = true;
    event.maxTimeStamp = kMax64;
    event.startTime = kMax64;
    event.offset = 5;
    event.dbPath = "d";
    event.rankList.push_back(Rank());

    Converter converter;
    EXPECT_EQ(
        converter.Text(event),
        R"({"id":4,"type":"event","moduleName":"timeline","eventName":"parse/success","result":true,"body":{)"
        R"("startTime":"18446744073709551615","maxTimeStamp":18446744073709551615,"offset":5,)"
        R"("startTimeUpdated":true,"isFullDb":false,"isRl":true,"isFtrace":false,)"
        R"("unit":{"type":"card","metadata":{"cardId":"c1","cardAlias":"alias"},"children":[)"
        R"({"type":"process","children":[)" +
            DefaultNodeText("thread") +
            R"(],"metadata":{"cardId":"c1","dbPath":"d","processId":"p","processName":"pn","label":"l",)"
            R"("threadId":"","threadName":"","sourceLabel":"","groupNameValue":"","rankList":["0"],"metaType":"m",)"
            R"("metricGroup":"","maxDepth":-1,"bucketWidthNs":7,"dataType":[],"headerTooltip":"","maxValue":1.5}}]},)"
            R"("rankList":[{"clusterId":"cl","host":"h","rankId":"r","rankName":"rn","deviceId":"dv"}],)"
            R"("threadGroupList":[{"cardId":"c1","processId":"p","threadIds":["t1","t2"]},)"
            R"({"cardId":"c1","processId":"q","threadIds":[]}],"dbPath":"d"}})");

    ParseSuccessEvent empty;
    EXPECT_EQ(converter.Body(empty),
              R"({"startTime":"0","maxTimeStamp":0,"offset":0,"startTimeUpdated":false,"isFullDb":false,)"
              R"("isRl":false,"isFtrace":false,"unit":{"type":"","metadata":{"cardId":"","cardAlias":""},)"
              R"("children":[]},"rankList":[],"threadGroupList":[],"dbPath":""})");
}

TEST(ParseEventWriters, LaneTreeIsWrittenInFullToDepthTwentyThenCut)
{
    // A chain of 23 nodes below the unit: depths 0 to 22.
    ParseSuccessEvent event;
    std::unique_ptr<UnitTrack> chain;
    for (int depth = 22; depth >= 0; --depth) {
        auto node = Node("n" + std::to_string(depth));
        if (chain != nullptr) {
            node->children.push_back(std::move(chain));
        }
        chain = std::move(node);
    }
    event.children.push_back(std::move(chain));

    Converter converter;
    const auto document = converter.Write(event);
    ASSERT_TRUE(document.has_value());
    const rapidjson::Value* node = &(*document)["body"]["unit"]["children"][0];
    for (int depth = 0; depth <= 20; ++depth) {
        ASSERT_TRUE(node->HasMember("metadata")) << depth;
        EXPECT_EQ((*node)["type"].GetString(), "n" + std::to_string(depth));
        ASSERT_EQ((*node)["children"].Size(), 1u) << depth;
        node = &(*node)["children"][0];
    }
    // Depth 21 keeps its place as {}; depth 22 is gone with it.
    ASSERT_TRUE(node->IsObject());
    EXPECT_EQ(node->MemberCount(), 0u);
}

TEST(ParseEventWriters, SmallEventsHaveTheirGoldenBodies)
{
    ParseFailEvent fail;
    fail.rankId = "r";
    fail.error = "bad";
    fail.fileId = "never written";
    ParseProgressEvent progress;
    progress.fileId = "f";
    progress.parsedSize = 5000000000;
    progress.totalSize = kMax64;
    progress.progress = -5;
    ParseUnitCompletedEvent unit;
    unit.parseResult = true;
    unit.errorMsg = "e";
    unit.unitName = "u";
    unit.dbId = "d";
    ParseClusterCompletedEvent cluster;
    cluster.clusterPath = "/c";
    cluster.isShowCluster = true;
    ParseClusterStep2CompletedEvent step2;
    step2.parseResult = "ok";
    step2.clusterPath = "/c";
    step2.isShowCluster = true;
    step2.isAllPageParsed = true;
    ParseMemoryCompletedEvent memory;
    memory.isCluster = true;
    memory.memoryResult.push_back({"0", "/m.db", std::nullopt, Rank()});
    memory.memoryResult.push_back({"1", "", true, RankInfo{}});
    memory.dbPath = "/d";
    ParseMemoryCompletedEvent noMemory;
    ParseHeatmapCompletedEvent heatmap;
    heatmap.errorMsg = "No cluster data exists.";
    ModuleResetEvent reset;
    reset.reset = true;
    AllSuccessEvent allPages;
    allPages.isAllPageParsed = true;
    allPages.cardOffsets = {{"a", 0}, {"b", kMax64}};
    allPages.minTime = 0;

    struct Case {
        const Event& event;
        std::string body;
    };
    const std::vector<Case> cases = {
        {fail, R"({"rankId":"r","error":"bad"})"},
        {progress, R"({"fileId":"f","parsedSize":5000000000,"totalSize":18446744073709551615,"progress":-5})"},
        {unit, R"({"parseResult":true,"errorMsg":"e","unitName":"u","dbId":"d"})"},
        {cluster, R"({"parseResult":"","isAllPageParsed":false,"isShowCluster":true,"clusterPath":"/c"})"},
        {step2, R"({"parseResult":"ok","isAllPageParsed":true,"clusterPath":"/c"})"},
        {memory, R"({"isCluster":true,"memoryResult":[)"
                 R"({"rankId":"0","hasMemory":false,"dbPath":"/m.db","rankInfo":{"clusterId":"cl","host":"h",)"
                 R"("rankId":"r","rankName":"rn","deviceId":"dv"}},)"
                 R"({"rankId":"1","hasMemory":true,"dbPath":"","rankInfo":{"clusterId":"","host":"","rankId":"",)"
                 R"("rankName":"","deviceId":""}}],"dbPath":"/d"})"},
        {noMemory, R"({"isCluster":false,"memoryResult":[],"dbPath":""})"},
        {heatmap, R"({"parseResult":false,"errorMsg":"No cluster data exists."})"},
        {reset, R"({"reset":true})"},
    };
    Converter converter;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.event.eventName);
        EXPECT_EQ(converter.Body(item.event), item.body);
    }
    // The timeline converter does not file "allPagesSuccess"; its writer is the memory one's.
    EXPECT_FALSE(converter.Write(allPages).has_value());
    EXPECT_EQ(BodyOf(AllSuccessEventAdapter(allPages)),
              R"({"isAllPageParsed":true,"cardOffsets":[{"cardId":"a","offset":0},)"
              R"({"cardId":"b","offset":18446744073709551615}],"minTime":"0"})");
}

TEST(ParseEventWriters, OtherModulesWriteResetAndAllPagesEventsWithTheSameWriters)
{
    OperatorProtocol operatorConverter;
    MemoryProtocol memoryConverter;
    LodrinProtocolUtil leaksConverter;
    Converter timeline;
    std::vector<ProtocolUtil*> converters = {&operatorConverter, &memoryConverter, &leaksConverter};
    for (ProtocolUtil* converter : converters) {
        converter->Register();
    }

    ModuleResetEvent reset;
    reset.moduleName = "operator";
    reset.result = true;
    reset.reset = true;
    AllSuccessEvent allPages;
    allPages.moduleName = "memory";
    allPages.cardOffsets = {{"c", 3}};
    allPages.minTime = 12;

    const std::string resetText = TextOf(timeline.Write(reset));
    EXPECT_EQ(resetText, R"({"id":0,"type":"event","moduleName":"operator","eventName":"module.reset",)"
                         R"("result":true,"body":{"reset":true}})");
    std::string error;
    for (ProtocolUtil* converter : converters) {
        EXPECT_EQ(TextOf(converter->ToJson(reset, error)), resetText);
    }
    const std::string allPagesText =
        R"({"id":0,"type":"event","moduleName":"memory","eventName":"allPagesSuccess","result":false,)"
        R"("body":{"isAllPageParsed":false,"cardOffsets":[{"cardId":"c","offset":3}],"minTime":"12"}})";
    EXPECT_EQ(TextOf(memoryConverter.ToJson(allPages, error)), allPagesText);
    EXPECT_EQ(TextOf(leaksConverter.ToJson(allPages, error)), allPagesText);
    EXPECT_FALSE(operatorConverter.ToJson(allPages, error).has_value());
    EXPECT_EQ(operatorConverter.EventWriterCount(), 3u);  // and its two parse events
    EXPECT_EQ(memoryConverter.EventWriterCount(), 2u);
    EXPECT_EQ(leaksConverter.EventWriterCount(), 5u);  // and its three import events
}
