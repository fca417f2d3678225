// The Summary module's request readers, as the converter files them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/summary/SummaryProtocol.h"
#include "protocol/SummaryMessages.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

namespace {

using namespace Vorn::Protocol;

// The id is always 7 and the module "summary". The params are raw JSON text, so a test can pass a
// list or a bare number, and an empty text stands for a message without "params".
std::string Message(const std::string& command, const std::string& params)
{
    return Vorn::Test::MessageJson(7, "summary", command, params);
}

// The outcome of one read: a request, or a null pointer with the reason in error.
struct Read {
    std::unique_ptr<Request> request;
    std::string error;
};

// Uses a newly registered protocol for each message, so no read depends on an earlier one. The
// request is owned by the result and stays valid after the protocol is gone.
Read ReadMessage(const std::string& text)
{
    SummaryProtocol protocol;
    protocol.Register();
    Read read;
    read.request = protocol.FromJson(Vorn::Test::ParseValidJson(text), read.error);
    return read;
}

// Checks the concrete type the reader produced and returns it by value. For a refused message or
// another type the test is marked as failed and a default T comes back, so the checks that follow
// can run without a null pointer.
template <typename T>
T As(const Read& read)
{
    // A copy: the read request dies with the test's temporary.
    const auto* request = dynamic_cast<const T*>(read.request.get());
    EXPECT_NE(request, nullptr) << read.error;
    return request != nullptr ? *request : T();
}

const std::string SET = "summary/set/parallelStrategy";
const std::string ARRANGEMENT = "parallelism/arrangement/all";
const std::string PERFORMANCE = "parallelism/performance/data";
const std::string ADVISOR = "summary/slowRank/advisor";
const std::string FWD_BWD = "parallelism/pipeline/fwdBwdTimeline";
// A fragment without braces: tests put "{" before it and add their own keys after it. It leaves
// out epSize, which some cases need to be missing. The J delimiter is required because the
// algorithm text ends in )" and would close a plain raw string early.
const std::string CONFIG = R"J("algorithm":"vllm(tp-pp-dp-ep)","tpSize":2,"ppSize":1,"dpSize":4)J";

}  // namespace

TEST(SummaryProtocol, FilesThirteenReadersAndKeepsTheFirstOfACommand)
{
    SummaryProtocol protocol;
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 13u);
    EXPECT_EQ(protocol.ResponseWriterCount(), 13u);
    EXPECT_EQ(protocol.EventWriterCount(), 0u);
    // Registering again must not add entries: the count stays at 13, one for each command listed
    // in the base-information test below.
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 13u);
}

TEST(SummaryProtocol, MissingKeysAndBaseInformationRefuseTheRequest)
{
    // The first missing key is the one reported. With epSize, dimension and step all to be
    // checked, a performance request that lacks the last two names dimension. Params that are a
    // list count as having no keys, so [1,2] fails on algorithm just like no params at all. The
    // advisor command reports with the arrangement's texts, and the timeline, import and hotspot
    // texts don't name the missing key.
    const struct {
        std::string message;
        std::string error;
    } cases[] = {
        {Message(SET, R"J({"algorithm":"vllm(tp-pp-dp-ep)"})J"),
         "Set parallel strategy request didn't have key: tpSize"},
        {Message(SET, ""), "Set parallel strategy request didn't have key: algorithm"},
        {Message(SET, "[1,2]"), "Set parallel strategy request didn't have key: algorithm"},
        {Message(ARRANGEMENT, "{" + CONFIG + R"(,"dimension":"ep-dp"})"),
         "Query parallelism arrangement request didn't have key: epSize"},
        {Message(ADVISOR, "{" + CONFIG + R"(,"epSize":1})"),
         "Query parallelism arrangement request didn't have key: dimension"},
        {Message(PERFORMANCE, "{" + CONFIG + R"(,"dimension":"ep-dp","step":"1"})"),
         "Query parallelism performance request didn't have key: epSize"},
        {Message(PERFORMANCE, "{" + CONFIG + R"(,"epSize":1})"),
         "Query parallelism performance request didn't have key: dimension"},
        {Message(PERFORMANCE, "{" + CONFIG + R"(,"epSize":1,"dimension":"ep-dp"})"),
         "Query parallelism performance request didn't have key: step"},
        {Message(ADVISOR, "{" + CONFIG + R"(,"dimension":"ep-dp"})"),
         "Query parallelism arrangement request didn't have key: epSize"},
        {Message(ARRANGEMENT, ""), "Query parallelism arrangement request didn't have key: algorithm"},
        {Message(PERFORMANCE, ""), "Query parallelism performance request didn't have key: algorithm"},
        {Message(FWD_BWD, ""),
         "Failed to set request parameter of query fwd/bwd timeline request due to missing "
         "parameter."},
        {Message(FWD_BWD, R"({"stepId":"1"})"),
         "Failed to set request parameter of query fwd/bwd timeline request "
         "due to missing parameter."},
        {Message("summary/importExpertData", ""),
         "Failed to set request parameter of import expert data request due to missing parameter."},
        {Message("summary/queryExpertHotspot", ""),
         "Failed to set request parameter of query expert hotspot data request due to missing parameter."},
        {R"({"id":"7","moduleName":"summary","command":"summary/queryModelInfo"})",
         "Failed to set request base info of query model info request."},
        {R"({"id":"7","moduleName":"summary","command":"summary/slowRank/advisor"})",
         "Failed to set request base info of query parallelism arrangement request."},
        {R"({"id":"7","moduleName":"summary","command":"summary/queryTopData"})",
         "Failed to set request base info of topN request."},
    };
    for (const auto& c : cases) {
        const Read read = ReadMessage(c.message);
        // A refusal has two halves, no request and an exact text; a request returned along with an
        // error would fail here.
        EXPECT_EQ(read.request, nullptr) << c.message;
        EXPECT_EQ(read.error, c.error) << c.message;
    }
}

TEST(SummaryProtocol, ReadersKeepDefaultsForMistypedValues)
{
    // Top data: no "params", and "isCompare" as text or number.
    for (const std::string params : {"", R"({"isCompare":"true"})", R"({"isCompare":1})", "5"}) {
        // The reference binds to the copy that As returns, which keeps that copy alive to the end
        // of the block. The same pattern is used throughout these tests.
        const auto& top = As<SummaryTopRankRequest>(ReadMessage(Message("summary/queryTopData", params)));
        EXPECT_FALSE(top.isCompare) << params;
        EXPECT_TRUE(top.clusterPath.empty()) << params;
    }
    // The counterpart to the loop: a real JSON true is read, so the false values above come from
    // the kind of the value and not from a key that is ignored.
    EXPECT_TRUE(As<SummaryTopRankRequest>(
                    ReadMessage(Message("summary/queryTopData", R"({"isCompare":true,"clusterPath":"/c"})")))
                    .isCompare);

    // A size of another kind passes the presence check and keeps its default.
    for (const std::string tp : {"4.0", "-1", "\"4\"", "4294967296"}) {
        const Read read = ReadMessage(
            Message(SET, R"J({"algorithm":"vllm(tp-pp-dp-ep)","ppSize":2,"dpSize":3,"tpSize":)J" + tp + "}"));
        const auto& set = As<SetParallelStrategyRequest>(read);
        // The unusable tpSize stays at its default 0 while ppSize is still read, so one bad value
        // doesn't spoil its neighbours. The sizes that were not sent at all default to 1, not 0.
        EXPECT_EQ(set.config.tpSize, 0u) << tp;
        EXPECT_EQ(set.config.ppSize, 2u) << tp;
        EXPECT_EQ(set.config.cpSize, 1u) << tp;
        EXPECT_EQ(set.config.epSize, 1u) << tp;
        EXPECT_EQ(set.config.moeTpSize, 1u) << tp;
    }

    // Here the step is a number where text is expected, so it stays empty while the rank and time
    // flag beside it are read.
    const auto& statistic = As<SummaryStatisticRequest>(
        ReadMessage(Message("summary/statistic", R"({"rankId":"3","stepId":4,"timeFlag":"compute"})")));
    EXPECT_EQ(statistic.params.rankId, "3");
    EXPECT_TRUE(statistic.params.stepId.empty());
    EXPECT_EQ(statistic.params.timeFlag, "compute");

    // The page given as text stays 0 and is not converted, while the numeric page size is taken.
    const auto& compute = As<ComputeDetailRequest>(
        ReadMessage(Message("summary/queryComputeDetail", R"({"currentPage":"2","pageSize":20})")));
    EXPECT_EQ(compute.params.currentPage, 0);
    EXPECT_EQ(compute.params.pageSize, 20);
    EXPECT_TRUE(compute.params.timeFlag.empty());
    // The two detail requests differ in their defaults: this one starts with a time flag already
    // set, whereas the compute request above leaves it empty.
    EXPECT_EQ(
        As<CommunicationDetailRequest>(ReadMessage(Message("summary/queryCommunicationDetail", "{}"))).params.timeFlag,
        "TRELL");

    // A numeric stepId is enough to pass the presence check that refuses a missing one, but the
    // field stays empty. The J delimiter is needed again, since "(0,2)" contains the )" that ends
    // a plain raw string.
    const auto& stage = As<PipelineFwdBwdTimelineRequest>(
        ReadMessage(Message(FWD_BWD, R"J({"stepId":5,"stageId":"(0,2)","clusterPath":"/c"})J")));
    EXPECT_TRUE(stage.params.stepId.empty());
    EXPECT_EQ(stage.params.stageId, "(0,2)");
    EXPECT_EQ(stage.params.clusterPath, "/c");
}

TEST(SummaryProtocol, ConfigurationDimensionAndSlowRankAdvisor)
{
    const auto& performance = As<QueryParallelismPerformanceRequest>(ReadMessage(Message(
        PERFORMANCE, "{" + CONFIG +
                         R"(,"epSize":2,"cpSize":1,"moeTpSize":1,"dimension":"ep-dp","step":"3","isCompare":true,)"
                         R"("baselineStep":"4","orderBy":"x","level":"l1","clusterPath":"/c"})")));
    const auto& params = performance.params;
    EXPECT_EQ(params.config.algorithm, "vllm(tp-pp-dp-ep)");
    EXPECT_EQ(params.config.tpSize, 2u);
    EXPECT_EQ(params.config.dpSize, 4u);
    EXPECT_EQ(params.config.epSize, 2u);
    // The message did send "level":"l1", and orderBy "x" as well; this reader carries neither of
    // them over.
    EXPECT_TRUE(params.config.level.empty());
    EXPECT_EQ(params.dimension, "ep-dp");
    EXPECT_EQ(params.step, "3");
    EXPECT_TRUE(params.isCompare);
    EXPECT_EQ(params.baselineStep, "4");
    EXPECT_TRUE(params.orderBy.empty());
    EXPECT_EQ(params.clusterPath, "/c");

    // The advice reads the arrangement's keys and keeps its own command.
    const Read advisor = ReadMessage(Message(ADVISOR, "{" + CONFIG + R"(,"epSize":1,"dimension":"ep-dp-pp"})"));
    // The advisor has no request type of its own, so the cast to the arrangement request must
    // succeed. The command is then what tells the two apart.
    const auto& arrangement = As<QueryParallelismArrangementRequest>(advisor);
    EXPECT_EQ(arrangement.command, ADVISOR);
    EXPECT_EQ(arrangement.params.dimension, "ep-dp-pp");
    EXPECT_EQ(arrangement.params.config.ppSize, 1u);
}

TEST(SummaryProtocol, ExpertHotspotListsTakeOnlyInt32Elements)
{
    // Unfit elements are dropped one by one and the rest keep their order: [3,"x",5,2147483648,-1]
    // gives 3, 5, -1, as 2147483648 is one past the int32 maximum. A string such as "1,2" is not
    // split and gives an empty list. A layerNum that is a fraction or text stays 0. Params that
    // are null still count as present, while leaving them out refuses the request.
    const struct {
        std::string params;
        std::vector<int32_t> denseLayers;
        int32_t layerNum;
    } cases[] = {
        {R"({"denseLayerList":[1,"x",3,2.5],"layerNum":2})", {1, 3}, 2},
        {R"({"denseLayerList":[3,"x",5,2147483648,-1]})", {3, 5, -1}, 0},
        {R"({"denseLayerList":"1,2","layerNum":2.5})", {}, 0},
        {R"({"layerNum":"4"})", {}, 0},
        {"null", {}, 0},
    };
    for (const auto& c : cases) {
        const auto& hotspot =
            As<QueryExpertHotspotRequest>(ReadMessage(Message("summary/queryExpertHotspot", c.params)));
        EXPECT_EQ(hotspot.denseLayerList, c.denseLayers) << c.params;
        EXPECT_EQ(hotspot.layerNum, c.layerNum) << c.params;
    }
}

namespace {

// Every command's base-information text, for an "id" that is a string.
TEST(SummaryProtocol, EachCommandNamesItsOwnBaseInformationFailure)
{
    // The phrase completes the common sentence built in the loop. The arrangement and the advisor
    // share one phrase because they share a reader's texts.
    const std::pair<std::string, std::string> cases[] = {
        {"summary/queryTopData", "topN request"},
        {"summary/statistic", "statistics request"},
        {"summary/queryComputeDetail", "compute detail request"},
        {"summary/queryCommunicationDetail", "communication request"},
        {"summary/query/parallelStrategy", "query parallel strategy request"},
        {SET, "set parallel strategy request"},
        {FWD_BWD, "query fwd/bwd timeline request"},
        {ARRANGEMENT, "query parallelism arrangement request"},
        {PERFORMANCE, "query parallelism performance request"},
        {"summary/importExpertData", "import expert data request"},
        {"summary/queryExpertHotspot", "query expert hotspot data request"},
        {"summary/queryModelInfo", "query model info request"},
        {ADVISOR, "query parallelism arrangement request"},
    };
    for (const auto& [command, what] : cases) {
        // The params are present but empty, which several of these commands would refuse as well.
        // Getting the base-information text shows that the id is checked before the keys.
        const Read read = ReadMessage(R"({"id":"7","moduleName":"summary","command":")" + command +
                                      R"(","params":{}})");
        EXPECT_EQ(read.request, nullptr) << command;
        EXPECT_EQ(read.error, "Failed to set request base info of " + what + ".") << command;
    }
}

// Each command's keys land in their fields, the base fields included.
TEST(SummaryProtocol, EveryCommandReadsItsKeys)
{
    // Like CONFIG, a fragment without braces; it goes last, so the text before it ends in a comma.
    const std::string cluster = R"("clusterPath":"/runs/c")";
    {
        const auto& r = As<SummaryStatisticRequest>(ReadMessage(
            Message("summary/statistic", R"({"rankId":"3","stepId":"2","timeFlag":"compute",)" + cluster + "}")));
        // The id and module name come from Message, so these two checks cover the base fields that
        // the readers fill besides the params.
        EXPECT_EQ(r.id, 7);
        EXPECT_EQ(r.moduleName, "summary");
        EXPECT_EQ(r.params.rankId, "3");
        EXPECT_EQ(r.params.stepId, "2");
        EXPECT_EQ(r.params.timeFlag, "compute");
        EXPECT_EQ(r.params.clusterPath, "/runs/c");
    }
    {
        const auto& r = As<ComputeDetailRequest>(
            ReadMessage(Message("summary/queryComputeDetail",
                                R"({"rankId":"1","dbPath":"/d.db","currentPage":10000000000,"timeFlag":"AI_CORE",)"
                                R"("pageSize":20,"orderBy":"duration","order":"ascend",)" +
                                    cluster + "}")));
        EXPECT_EQ(r.params.rankId, "1");
        EXPECT_EQ(r.params.dbPath, "/d.db");
        // Ten billion doesn't fit in 32 bits, whose signed maximum is 2147483647, so the page
        // number must be kept in a 64-bit field from reading to storing.
        EXPECT_EQ(r.params.currentPage, 10000000000);
        EXPECT_EQ(r.params.timeFlag, "AI_CORE");
        EXPECT_EQ(r.params.pageSize, 20);
        EXPECT_EQ(r.params.orderBy, "duration");
        EXPECT_EQ(r.params.order, "ascend");
        EXPECT_EQ(r.params.clusterPath, "/runs/c");
    }
    {
        // The time flag sent here replaces the default this request starts with.
        const auto& r = As<CommunicationDetailRequest>(
            ReadMessage(Message("summary/queryCommunicationDetail",
                                R"({"rankId":"1","currentPage":2,"timeFlag":"Communication","pageSize":5,)"
                                R"("orderBy":"name","order":"descend",)" +
                                    cluster + "}")));
        EXPECT_EQ(r.params.rankId, "1");
        EXPECT_EQ(r.params.currentPage, 2);
        EXPECT_EQ(r.params.timeFlag, "Communication");
        EXPECT_EQ(r.params.pageSize, 5);
        EXPECT_EQ(r.params.orderBy, "name");
        EXPECT_EQ(r.params.order, "descend");
        EXPECT_EQ(r.params.clusterPath, "/runs/c");
    }
    // This request and the model info one below hold the cluster path directly, not inside a
    // params member as the detail requests do.
    EXPECT_EQ(As<QueryParallelStrategyRequest>(
                  ReadMessage(Message("summary/query/parallelStrategy", "{" + cluster + "}")))
                  .clusterPath,
              "/runs/c");
    EXPECT_EQ(As<QueryModelInfoRequest>(ReadMessage(Message("summary/queryModelInfo", "{" + cluster + "}"))).clusterPath,
              "/runs/c");
    EXPECT_TRUE(
        As<SummaryTopRankRequest>(ReadMessage(Message("summary/queryTopData", R"({"isCompare":true,)" + cluster + "}")))
            .isCompare);
    {
        // cpSize, epSize and moeTpSize are given values other than their default 1, so a key that
        // was not read would show. Level is sent too but stays empty.
        const auto& r = As<SetParallelStrategyRequest>(ReadMessage(
            Message(SET, "{" + CONFIG + R"(,"cpSize":2,"epSize":4,"moeTpSize":3,"level":"x","dimension":"ep-dp",)" +
                             cluster + "}")));
        EXPECT_EQ(r.config.algorithm, "vllm(tp-pp-dp-ep)");
        EXPECT_EQ(r.config.tpSize, 2u);
        EXPECT_EQ(r.config.ppSize, 1u);
        EXPECT_EQ(r.config.dpSize, 4u);
        EXPECT_EQ(r.config.cpSize, 2u);
        EXPECT_EQ(r.config.epSize, 4u);
        EXPECT_EQ(r.config.moeTpSize, 3u);
        EXPECT_TRUE(r.config.level.empty());
        EXPECT_EQ(r.clusterPath, "/runs/c");
    }
    {
        const auto& r = As<QueryParallelismArrangementRequest>(ReadMessage(
            Message(ARRANGEMENT, "{" + CONFIG + R"(,"epSize":2,"dimension":"ep-dp-pp",)" + cluster + "}")));
        // The arrangement's own command is kept here, the counterpart to the advisor check above.
        EXPECT_EQ(r.command, ARRANGEMENT);
        EXPECT_EQ(r.params.config.epSize, 2u);
        EXPECT_EQ(r.params.dimension, "ep-dp-pp");
        EXPECT_EQ(r.params.clusterPath, "/runs/c");
    }
    {
        // The file path and version sit on the request itself, with no params member between.
        const auto& r = As<ImportExpertDataRequest>(ReadMessage(
            Message("summary/importExpertData", R"({"filePath":"/x","version":"v1",)" + cluster + "}")));
        EXPECT_EQ(r.filePath, "/x");
        EXPECT_EQ(r.version, "v1");
        EXPECT_EQ(r.clusterPath, "/runs/c");
    }
    {
        // With well-formed values the whole list arrives in order; the mixed lists are covered by
        // the int32 test above.
        const auto& r = As<QueryExpertHotspotRequest>(
            ReadMessage(Message("summary/queryExpertHotspot", R"({"modelStage":"decode","version":"v1","layerNum":61,)"
                                                              R"("expertNum":256,"denseLayerList":[0,1],)" +
                                                                  cluster + "}")));
        EXPECT_EQ(r.modelStage, "decode");
        EXPECT_EQ(r.version, "v1");
        EXPECT_EQ(r.layerNum, 61);
        EXPECT_EQ(r.expertNum, 256);
        EXPECT_EQ(r.denseLayerList, (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(r.clusterPath, "/runs/c");
    }
    // "params" that is no object holds no keys: the hotspot reader still needs it present.
    const auto& hotspot = As<QueryExpertHotspotRequest>(ReadMessage(Message("summary/queryExpertHotspot", "[1]")));
    EXPECT_TRUE(hotspot.modelStage.empty());
}

}  // namespace
