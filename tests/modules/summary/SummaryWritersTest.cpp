// The Summary module's answers as the framework writes them: one expected text per command,
// the plug-in's two objects and the handler base.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/ProtocolUtil.h"
#include "modules/summary/SummaryPlugin.h"
#include "modules/summary/SummaryProtocol.h"
#include "modules/summary/handlers/SummaryRequestHandler.h"
#include "protocol/SummaryMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"

namespace {

using namespace Vorn::Protocol;
using Vorn::Test::Answered;

// Ends in a comma on purpose: the piece is pasted between the id and the command, both in Expected
// and in the failure test, so the key order of the envelope is fixed here.
const std::string BASE_FIELDS = R"("type":"response","moduleName":"summary",)";

// The text the registered writer gives for `response`.
std::string Written(const Response& response)
{
    // Each call builds and registers its own protocol, so no state passes from one expected text
    // to the next. Register has to come before ToJson, because it is what fills in the writers.
    SummaryProtocol protocol;
    protocol.Register();
    std::string error;
    const auto document = protocol.ToJson(response, error);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that returns a string. After a failure the text is still returned and compared.
    EXPECT_TRUE(error.empty()) << error;
    return Vorn::Test::TextOf(document);
}

// The whole text of an answer to request 7 with `body`.
std::string Expected(const std::string& command, const std::string& body)
{
    // `body` goes in as raw JSON, not as a quoted text, and the last brace closes the envelope.
    // Expected("c", "{}") gives
    // {"id":1,"type":"response","moduleName":"summary","command":"c","requestId":7,"result":true,"body":{}}.
    // The envelope's result is fixed to true, so failed answers cannot be compared through this
    // helper.
    return R"({"id":1,)" + BASE_FIELDS + R"("command":")" + command + R"(","requestId":7,"result":true,"body":)" +
           body + "}";
}

// A successful answer to request 7. The set and import answers' own `result` hides the base
// field, so the envelope's is set through the base.
template <typename T>
T Filled()
{
    // The 7 has to match the requestId that Expected writes.
    T response = Answered<T>(7, "summary");
    static_cast<Response&>(response).result = true;
    return response;
}

Vorn::Module::Summary::ArrangementElement Element()
{
    Vorn::Module::Summary::ArrangementElement element;
    element.index = 3;
    element.name = "dp1-tp1";
    element.position = {3, 0};
    element.attribute = {{"dpIndex", 1}};
    // The ranks are given twice, as numbers and as one ready text. The two are separate fields in
    // the answer, so a change to one here needs the same change to the other.
    element.ranks = {0, 7, 15};
    element.formattedRanks = "0,7,15";
    return element;
}

TEST(SummaryWriters, ArrangementKeepsItsKeyOrderAndWritesRanksAsTexts)
{
    auto response = Filled<ParallelismArrangementResponse>();
    response.size = 1;
    response.arrangements = {Element()};
    Vorn::Module::Summary::IndicatorAttribute indicator;
    // The order has no key in the expected text: it stays inside the backend, and a writer that
    // began to send it would fail the comparison.
    indicator.order = 9;
    indicator.key = "free";
    indicator.name = "Free";
    indicator.renderHeatMap = true;
    indicator.chart = "bar";
    indicator.yAxisType = "time";
    response.indicators = {indicator};
    response.rankDbPathList = {{"1", "/r/1.db"}};
    // Ranks of a connection go out as signed 32-bit numbers, so 4294967295 (all 32 bits set) is
    // expected as -1. The arrangement's ranks above become texts instead. The braces follow the
    // member order (ranks, type, group), while the answer puts the type first.
    response.connections = {{{0, 7}, "tp", {}}, {{4294967295u}, "dp", {"g"}}};
    EXPECT_EQ(Written(response),
              Expected("parallelism/arrangement/all",
                       R"({"size":1,"arrangements":[{"index":3,"name":"dp1-tp1","position":{"x":3,"y":0},)"
                       R"("attribute":{"dpIndex":1},"formattedRanks":"0,7,15","ranks":["0","7","15"]}],)"
                       R"("indicators":[{"key":"free","name":"Free","renderHeatMap":true,"renderChart":false,)"
                       R"("visible":false,"chart":"bar","stack":"","yAxisType":"time"}],)"
                       R"("rankDbPathList":[{"rankId":"1","dbPath":"/r/1.db"}],)"
                       R"("connections":[{"type":"tp","list":[0,7],"group":[]},)"
                       R"({"type":"dp","list":[-1],"group":["g"]}]})"));

    // Written straight into its text, the answer is the same, also with texts that need escapes,
    // a group name cut at its NUL and an empty view.
    std::string streamed;
    ASSERT_TRUE(response.WriteText(streamed));
    // Written(response) was compared with the literal just above, so this ties the streamed text
    // to the same literal. The later rounds only compare the two ways of writing with each other.
    EXPECT_EQ(streamed, Written(response));
    // Holds a quote, a backslash, a three-byte UTF-8 character and a newline, so both ways of
    // writing must treat escapes and multi-byte text alike.
    response.arrangements.front().name = "q\"uote\\ \xe5\xbe\xae\n";
    response.arrangements.front().attribute = {{"tpIndex", 0}, {"dp\tIndex", 4294967295u}};
    // The explicit length 8 keeps the bytes behind the NUL; built from the literal alone, the
    // string would already end at "cut". The entry also has an empty rank list and an empty group
    // name.
    response.connections.push_back({{}, "exp", {std::string("cut\0here", 8), ""}});
    // Cleared before each reuse, so that no text of the round before can take part in the
    // comparison.
    streamed.clear();
    ASSERT_TRUE(response.WriteText(streamed));
    EXPECT_EQ(streamed, Written(response));
    const auto empty = Filled<ParallelismArrangementResponse>();
    streamed.clear();
    ASSERT_TRUE(empty.WriteText(streamed));
    EXPECT_EQ(streamed, Written(empty));
}

TEST(SummaryWriters, OneTextPerCommand)
{
    auto top = Filled<SummaryTopRankResponse>();
    // The values follow the member order: rankCount, rankList, dataSize, collectStartTime,
    // filePath, collectDuration, stepNum, stepList. The answer has another order, with stepList
    // first. The baseline stays unset to show that it is still written in full, with empty lists
    // and zeros.
    top.compare = {2, {"0", "1"}, 1.5, 1700, "/c/cluster.db", 20.25, 1, {"1"}};
    EXPECT_EQ(Written(top),
              Expected("summary/queryTopData",
                       R"({"baseInfo":{"compare":{"stepList":["1"],"rankList":["0","1"],"rankCount":2,)"
                       R"("dataSize":1.5,"collectStartTime":1700,"filePath":"/c/cluster.db","collectDuration":20.25,)"
                       R"("stepNum":1},"baseline":{"stepList":[],"rankList":[],"rankCount":0,"dataSize":0.0,)"
                       R"("collectStartTime":0,"filePath":"","collectDuration":0.0,"stepNum":0}}})"));

    auto statistic = Filled<SummaryStatisticsResponse>();
    statistic.summaryStatisticsItemList = {{"AI_CORE", "", 12.5, 0.25}};
    EXPECT_EQ(Written(statistic),
              Expected("summary/statistic", R"({"summaryStatisticsItemList":[{"acceleratorCore":"AI_CORE",)"
                                            R"("overlapType":"","duration":12.5,"utilization":0.25}]})"));

    auto compute = Filled<ComputeDetailResponse>();
    // The inner braces hold the ten values from startTime to outputFormats; the name and type come
    // after them here but lead in the answer. The start time is a text, so "1.5000" keeps its
    // trailing zeros.
    compute.computeDetails = {{{"1.5000", 2.5, 0.125, 8, "1,2", "FP16", "ND", "2", "FP32", "NZ"}, "mm", "MatMul"}};
    // Differs from the single row on purpose: the total is written as given and not counted from
    // the list.
    compute.totalNum = 3;
    EXPECT_EQ(Written(compute),
              Expected("summary/queryComputeDetail",
                       R"({"computeDetails":[{"name":"mm","type":"MatMul","startTime":"1.5000","duration":2.5,)"
                       R"("waitTime":0.125,"blockNum":8,"inputShapes":"1,2","inputDataTypes":"FP16",)"
                       R"("inputFormats":"ND","outputShapes":"2","outputDataTypes":"FP32","outputFormats":"NZ"}],)"
                       R"("totalNum":3})"));

    auto communication = Filled<CommunicationDetailResponse>();
    // As the start time is a text, it can also carry "NA" where a number would have no such value.
    communication.communicationDetails = {{"send", "TRELL", "NA", 4.0, 0.0}};
    communication.totalNum = 9;
    EXPECT_EQ(Written(communication),
              Expected("summary/queryCommunicationDetail",
                       R"({"communicationDetails":[{"name":"send","type":"TRELL","startTime":"NA","duration":4.0,)"
                       R"("waitTime":0.0}],"totalNum":9})"));

    // Always the six sizes and the response's own level; never the world size.
    auto strategy = Filled<QueryParallelStrategyResponse>();
    strategy.config.algorithm = "vllm(tp-pp-dp-ep)";
    // The only size set here. The others show their defaults: 0 for ppSize and dpSize, 1 for
    // cpSize, epSize and moeTpSize.
    strategy.config.tpSize = 2;
    strategy.config.level = "not written";
    strategy.config.worldSize = 64;
    strategy.level = "configured";
    // The expected text needs the J delimiter, because the algorithm's closing parenthesis and
    // quote would end a plain raw string early.
    EXPECT_EQ(Written(strategy), Expected("summary/query/parallelStrategy",
                                          R"J({"algorithm":"vllm(tp-pp-dp-ep)","level":"configured","tpSize":2,)J"
                                          R"("ppSize":0,"dpSize":0,"cpSize":1,"epSize":1,"moeTpSize":1})"));

    auto performance = Filled<ParallelismPerformanceResponse>();
    ParallelismPerformanceItem item;
    item.index = 4;
    item.indicators.compare = {{"free", 1.5}};
    item.commTimeIndicator.diff = {{"tp", -2.0}};
    // With nothing but an index, both groups must still appear with their three maps as empty
    // objects, never as missing keys.
    ParallelismPerformanceItem empty;
    empty.index = 5;
    performance.performance = {item, empty};
    performance.advice = {"Free has some issues"};
    performance.indicators.resize(2);  // not written
    const std::string emptyMaps = R"({"compare":{},"baseline":{},"diff":{}})";
    EXPECT_EQ(Written(performance),
              Expected("parallelism/performance/data",
                       R"({"performance":[{"index":4,"indicators":{"compare":{"free":1.5},"baseline":{},"diff":{}},)"
                       R"("commTimeIndicator":{"compare":{},"baseline":{},"diff":{"tp":-2.0}}},)"
                       R"({"index":5,"indicators":)" +
                           emptyMaps + R"(,"commTimeIndicator":)" + emptyMaps +
                           R"(}],"advice":["Free has some issues"]})"));

    auto hotspot = Filled<QueryExpertHotspotResponse>();
    // The stage "decode", the 5 and the version "v1" have no key in the answer. The visits are the
    // largest unsigned 64-bit number, which a signed or floating-point writer would change, while
    // expertId has to stay signed for its -1.
    hotspot.hotspotInfos = {{"decode", 1, 18446744073709551615ull, 2, 5, "v1", -1, 9}};
    EXPECT_EQ(Written(hotspot),
              Expected("summary/queryExpertHotspot", R"({"hotspotInfos":[{"rankId":1,"visits":18446744073709551615,)"
                                                     R"("layer":2,"expertId":-1,"expertIndex":9}]})"));

    auto model = Filled<QueryModelInfoResponse>();
    model.layerNum = 61;
    model.denseLayerList = {0, 1, 2};
    model.expertNum = 256;
    EXPECT_EQ(Written(model), Expected("summary/queryModelInfo",
                                       R"({"expertNum":256,"layerNum":61,"denseLayerList":[0,1,2]})"));

    auto advisor = Filled<SummarySlowRankAdvisorResponse>();
    Vorn::Module::AdviceInfoForSlowRank onlyTp;
    onlyTp.index = 1;
    onlyTp.name = "tp1";
    // Only "tp" has a time, so the keys for cp and dp are left out rather than written as 0. The
    // indexes are not written at all.
    onlyTp.synchronizeTime = {{"tp", 2.5}};
    onlyTp.indexes = {{"tp", 1}};
    Vorn::Module::AdviceInfoForSlowRank every = onlyTp;
    // Listed as dp, cp, tp but expected as tp, cp, dp: the writer has its own fixed order.
    every.synchronizeTime = {{"dp", 3.0}, {"cp", 2.0}, {"tp", 1.0}};
    advisor.topNElements = {onlyTp, every};
    advisor.hasSlowRank = false;
    EXPECT_EQ(Written(advisor),
              Expected("summary/slowRank/advisor",
                       R"({"topNElements":[{"index":1,"name":"tp1","tpSynchronizeTime":2.5},)"
                       R"({"index":1,"name":"tp1","tpSynchronizeTime":1.0,"cpSynchronizeTime":2.0,)"
                       R"("dpSynchronizeTime":3.0}],"hasSlowRank":false,"matchSuccess":true})"));
}

TEST(SummaryWriters, FwdBwdWritesFlowsOnlyBesideRankTraces)
{
    // Without traces the flowList key is missing altogether, and the time range keeps its
    // defaults, the largest 64-bit number as minTime and 0 as maxTime.
    auto none = Filled<PipelineFwdBwdTimelineResponse>();
    none.rankList = {"0", "1"};  // not written
    EXPECT_EQ(Written(none), Expected("parallelism/pipeline/fwdBwdTimeline",
                                      R"({"minTime":18446744073709551615,"maxTime":0,"rankList":[]})"));

    auto traced = Filled<PipelineFwdBwdTimelineResponse>();
    traced.minTime = 10;
    traced.maxTime = 90;
    TraceSliceItem slice;
    slice.name = "0";
    slice.startTime = 10;
    slice.duration = 80;
    slice.endTime = 90;
    slice.threadId = "FP/BP";
    slice.processId = "0";
    slice.cname = "FP";
    slice.extra = "c1";  // the connection key is not written
    // The answer's rankList is built from these entries, not from the response's own rankList. The
    // second entry, with an empty rank and no components, is written and not skipped. The flowList
    // now appears too, though still empty.
    traced.traceList = {{"0", {{"FP/BP", {slice}}}}, {"", {}}};
    EXPECT_EQ(Written(traced),
              Expected("parallelism/pipeline/fwdBwdTimeline",
                       R"({"minTime":10,"maxTime":90,"flowList":[],"rankList":[{"rank":"0","componentList":[)"
                       R"({"component":"FP/BP","traceList":[{"name":"0","start":10,"duration":80,"pid":"0",)"
                       R"("tid":"FP/BP","id":"","cname":"FP"}]}]},{"rank":"","componentList":[]}]})"));

    traced.flowList = {{{"0", 20, "trellop_send_1"}, {"1", 30, "trellop_receive_1"}}};
    // Only the flow part is searched for, as the rest was compared above. The pattern runs on into
    // "rankList" to pin the key that follows the flows.
    const std::string text = Written(traced);
    EXPECT_NE(text.find(R"("flowList":[[{"rankId":"0","startTime":20,"opName":"trellop_send_1"},)"
                        R"({"rankId":"1","startTime":30,"opName":"trellop_receive_1"}]],"rankList")"),
              std::string::npos)
        << text;
}

TEST(SummaryWriters, SetAndImportShareOneBody)
{
    for (const bool result : {true, false}) {
        auto set = Filled<SetParallelStrategyResponse>();
        set.result = result;
        set.msg = "m";
        auto import = Filled<ImportExpertDataResponse>();
        import.result = result;
        import.msg = "m";
        // The std::string is needed to start the chain, as two plain character pointers cannot be
        // added. With false the body says "result":false while the envelope from Expected still
        // says true, which shows that the two fields are kept apart.
        const std::string body = std::string(R"({"result":)") + (result ? "true" : "false") + R"(,"msg":"m"})";
        EXPECT_EQ(Written(set), Expected("summary/set/parallelStrategy", body));
        EXPECT_EQ(Written(import), Expected("summary/importExpertData", body));
    }
}

TEST(SummaryWriters, TextListsEndAtTheirFirstNul)
{
    auto top = Filled<SummaryTopRankResponse>();
    // The length 4 keeps the NUL and the "c" behind it in the string; without it there would be
    // nothing for the writer to cut.
    top.compare.rankList = {std::string("ab\0c", 4)};
    top.compare.filePath = std::string("p\0q", 3);  // a single text is written whole
    const std::string text = Written(top);
    EXPECT_NE(text.find(R"("rankList":["ab"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("filePath":"p\u0000q")"), std::string::npos) << text;
}

// The framework's own failure answers (unknown command, a handler that threw) are plain
// responses under a Summary command: their base fields go out, without asking the writer.
TEST(SummaryWriters, AFailedPlainResponseIsWrittenWithItsBaseFields)
{
    // Has to exist before Written runs, or the check for the writer's message would have nothing
    // captured to look at.
    Vorn::Test::LogCapture log;
    Response failure("summary/queryTopData");
    failure.id = 1;
    failure.requestId = 7;
    failure.moduleName = "summary";
    failure.result = false;
    failure.error = ErrorMessage{9999, "Unknown command: summary/queryTopData"};
    // Spelled out without Expected, because a failed answer has result false and an error object
    // in place of the body.
    EXPECT_EQ(Written(failure), R"({"id":1,)" + BASE_FIELDS +
                                    R"("command":"summary/queryTopData","requestId":7,"result":false,)"
                                    R"("error":{"code":9999,"message":"Unknown command: summary/queryTopData"}})");
    EXPECT_FALSE(log.Contains("is not of the class its writer takes"));

    // A successful response of another class gives no text and says why.
    Response wrong("summary/queryTopData");
    // The success flag is what sends this response to the writer; with false it would be written
    // from its base fields like the one above.
    wrong.result = true;
    SummaryProtocol protocol;
    protocol.Register();
    std::string error;
    EXPECT_FALSE(protocol.ToJson(wrong, error).has_value());
    EXPECT_EQ(error, "Failed to write response json, command: summary/queryTopData");
}

TEST(SummaryPlugin, MakesTheModuleAndAProtocolWithThirteenReadersAndWriters)
{
    Vorn::Module::Summary::SummaryPlugin plugin;
    EXPECT_EQ(plugin.name, "summary");
    const auto module = plugin.CreateModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->moduleName, "summary");
    const auto protocol = plugin.GetProtocolUtil();
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->RequestReaderCount(), 0u);  // filled when the framework registers it
    protocol->Register();
    // A new command changes this number and the writers' below together.
    EXPECT_EQ(protocol->RequestReaderCount(), 13u);
    EXPECT_EQ(protocol->ResponseWriterCount(), 13u);
    EXPECT_EQ(protocol->EventWriterCount(), 0u);
    // Every command with a reader has a writer: a success of another class reaches the
    // writer, which refuses it.
    SummaryProtocol summary;
    summary.Register();
    Vorn::Test::LogCapture log;
    for (const auto& command : summary.RequestCommands()) {
        // Marked as a success because a failed plain response would be written without its writer,
        // and the loop would then prove nothing about the command.
        Response plain(command);
        plain.result = true;
        std::string error;
        EXPECT_FALSE(summary.ToJson(plain, error).has_value()) << command;
        EXPECT_EQ(error, "Failed to write response json, command: " + command);
    }

    const Vorn::Module::Summary::SummaryRequestHandler handler;
    EXPECT_EQ(handler.moduleName, "summary");
    EXPECT_TRUE(handler.isAsync);
    std::unique_ptr<Request> request = std::make_unique<Request>("summary/queryTopData");
    Vorn::Module::Summary::SummaryRequestHandler base;
    EXPECT_TRUE(base.HandleRequest(request));
    // The base handler reports success but leaves the request with its owner; it must not move it
    // out of the pointer.
    EXPECT_NE(request, nullptr);
}

}  // namespace
