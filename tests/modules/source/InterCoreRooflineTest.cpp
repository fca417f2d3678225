// The inter-core load and roofline readers, their responses' JSON, detail reads beside a reset
// and the readers over corrupt blocks.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/source/InterCoreLoad.h"
#include "modules/source/RooflineParser.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/SourceMessages.h"
#include "tests/modules/source/DetailsBinFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

using namespace Vorn;
using namespace Vorn::Module::Source;
using Vorn::Test::DetailBlocks;
using Vorn::Test::LogCapture;

namespace {

// The message expected when a core's core_detail is missing or is not an array. The first test
// counts it twice, once for a block with two such cores and once for an empty array, which must
// not log it.
constexpr const char* LACKS_SUB_CORES = "Found sub core detail is not array when parse inter core load analysis json.";

// Builds one sub core object. The text in more is pasted raw before the closing brace, so it must
// be empty or start with a comma, as in ,"cycles":5. Nothing is escaped, so type must not hold
// quotes or backslashes.
std::string SubCore(const std::string& type, int id, const std::string& more = "")
{
    return R"({"subcore_type":")" + type + R"(","subcore_id":)" + std::to_string(id) + more + "}";
}

// Wraps ready sub core objects in a core. An empty list still writes "core_detail":[], which the
// reader treats differently from a missing member.
std::string Core(int id, const std::vector<std::string>& subCores)
{
    std::string text = R"({"core_id":)" + std::to_string(id) + R"(,"core_detail":[)";
    for (size_t i = 0; i < subCores.size(); ++i) {
        // The parentheses matter: without them the + would bind to the empty string alone, and
        // later elements would add only a comma.
        text += (i > 0 ? "," : "") + subCores[i];
    }
    return text + "]}";
}

// Builds a whole block around ready core objects. The soc "S" and the advice "adv" are fixed, so
// tests can check them without passing them in.
std::string Block(const std::string& opType, const std::vector<std::string>& cores)
{
    std::string text = R"({"soc":"S","op_type":")" + opType + R"(","advice":"adv","op_detail":[)";
    for (size_t i = 0; i < cores.size(); ++i) {
        text += (i > 0 ? "," : "") + cores[i];
    }
    return text + "]}";
}

// Analyzes the text into a new graph, so nothing carries over between calls. The check is an
// EXPECT, so a wrong result is reported with the text and the graph is still returned to the
// caller.
InterCoreLoadGraph Analyzed(const std::string& text, bool expected = true)
{
    InterCoreLoadGraph graph;
    EXPECT_EQ(InterCoreLoadAnalyzer().Analyze(text, graph), expected) << text;
    return graph;
}

// Flattens the cycle levels in core order, then sub core order, so a test can compare them by
// position with the order it wrote the block in.
std::vector<int32_t> CycleLevels(const InterCoreLoadGraph& graph)
{
    std::vector<int32_t> levels;
    for (const auto& core : graph.opDetails) {
        for (const auto& subCore : core.subCoreDetails) {
            levels.push_back(subCore.cycles.level);
        }
    }
    return levels;
}

// Cuts the body's JSON out of a serialized response, which lets the tests ignore the members
// before it. It needs "body" to be the last member, because exactly one closing brace is dropped
// at the end.
std::string Body(const Protocol::JsonResponse& response)
{
    const std::string text = Vorn::Test::TextOf(response.ToJson());
    const size_t body = text.find(R"("body":)");
    // The key with its quotes and colon is 7 characters, and 8 also counts the final brace. For
    // {"a":1,"body":{}} the key is found at 7 and the size is 17, so 17 - 7 - 8 = 2 characters
    // from position 14 remain: {}.
    return text.substr(body + 7, text.size() - body - 8);
}

TEST(InterCoreLoad, ValuesAreReadAsTheirKindsAllow)
{
    LogCapture log;
    auto graph = Analyzed(Block("cube", {}));
    EXPECT_EQ(graph.soc, "S");
    EXPECT_EQ(graph.opType, "cube");
    EXPECT_EQ(graph.advice, "adv");
    EXPECT_TRUE(graph.opDetails.empty()) << "an empty op_detail is accepted";

    // Four cores: one without core_detail, one with an object in its place, one with an empty
    // array and one with two sub cores. The first two are both malformed, yet they share a single
    // log line and are still kept as cores.
    graph = Analyzed(Block("cube", {R"({"core_id":300})", R"({"core_id":1,"core_detail":{}})", Core(2, {}),
                                    Core(3, {SubCore("abc", 12), SubCore("abc", 257)})}));
    EXPECT_EQ(log.Count(LACKS_SUB_CORES), 1u) << "once for the block";
    // Must stop the test on a mismatch, since the lines below index up to element 3.
    ASSERT_EQ(graph.opDetails.size(), 4u);
    EXPECT_EQ(graph.opDetails[0].coreId, 44) << "the low 8 bits of 300";
    EXPECT_TRUE(graph.opDetails[0].subCoreDetails.empty() && graph.opDetails[2].subCoreDetails.empty());
    EXPECT_EQ(graph.opDetails[3].subCoreDetails[0].subCoreName, "abc12");
    // Sub core ids are cut to 8 bits like core ids: 257 - 256 = 1, while 12 fits and stays as it
    // is.
    EXPECT_EQ(graph.opDetails[3].subCoreDetails[1].subCoreName, "abc1");

    // Drops the message logged for the block above, which would otherwise be counted again below.
    log.Clear();
    Analyzed(Block("cube", {Core(0, {})}));
    EXPECT_EQ(log.Count(LACKS_SUB_CORES), 0u) << "an empty core_detail is an array";

    // Two sub cores of type v carry negative and fractional counters, and four of type h carry the
    // hit rate as text, boolean, integer and decimal number. The differing types keep the two
    // groups from being rated against each other.
    graph = Analyzed(Block(
        "cube", {Core(0, {SubCore("v", 0, R"(,"cycles":-5,"throughput":-1,"simt_vf_instructions":{"instructions":-5})"),
                          SubCore("v", 1, R"(,"simt_vf_instructions":{"instructions":10,"instruction_per_cycle":1.5})"),
                          SubCore("h", 2, R"(,"L2cache_hit_rate":"0.5","simt_vf_instructions":[1])"),
                          SubCore("h", 3, R"(,"L2cache_hit_rate":true)"), SubCore("h", 4, R"(,"L2cache_hit_rate":1)"),
                          SubCore("h", 5, R"(,"L2cache_hit_rate":1.0)")})}));
    const auto& subCores = graph.opDetails[0].subCoreDetails;
    // Negative cycles and throughput read as 0, but a negative instruction count wraps to a huge
    // unsigned value. The counters therefore do not share one rule for negative input.
    EXPECT_EQ(subCores[0].cycles.compare, 0u);
    EXPECT_EQ(subCores[0].throughput.compare, 0u);
    EXPECT_EQ(subCores[0].simtVfInstructions.compare, UINT64_MAX - 4) << "2^64 - 5";
    EXPECT_EQ(subCores[0].simtVfInstructions.level, 10) << "far above the type's mean of -5 and 10";
    // 1.5 has an exact binary form, as do the rates below, so comparing floats for equality is
    // reliable here.
    EXPECT_EQ(subCores[1].simtVfInstructionPerCycle.compare, 1.5F);
    EXPECT_EQ(subCores[1].simtVfInstructionPerCycle.level, 0);
    std::vector<float> rates;
    for (size_t i = 2; i < subCores.size(); ++i) {
        rates.push_back(subCores[i].cacheHitRate.compare);
    }
    // In order: the text "0.5" is parsed, true gives 0, the integer 1 gives 0 as well, and only
    // 1.0, written with a decimal point, counts as a number.
    EXPECT_EQ(rates, (std::vector<float>{0.5F, 0.0F, 0.0F, 1.0F}));
    EXPECT_EQ(subCores[2].simtVfInstructions.compare, 0u) << "an array holds no instructions";
}

TEST(InterCoreLoad, LevelsRateEachSubCoreAgainstItsType)
{
    // Yields a fragment with its leading comma, ready to be the last argument of SubCore.
    const auto cycles = [](int value) { return R"(,"cycles":)" + std::to_string(value); };
    struct Case {
        std::string name;
        std::vector<std::string> subCores;
        std::vector<int32_t> levels;
    };
    // Levels follow the value's relation to the mean of its type. For 100 and 300 the mean is 200,
    // so half of it rates 3 and one and a half times it rates 6. For 100, 200 and 600 the mean is
    // 300, and twice the mean rates 7. In the third case the 5000 of type b leaves the mean of
    // type a at 200, so a still rates 3 and 6. A type seen once, or with equal values, rates 0.
    const std::vector<Case> cases = {
        {"two of a type", {SubCore("a", 0, cycles(100)), SubCore("a", 1, cycles(300))}, {3, 6}},
        {"three of a type", {SubCore("a", 0, cycles(100)), SubCore("a", 1, cycles(200)), SubCore("a", 2, cycles(600))},
         {3, 4, 7}},
        {"types rate apart, one seen once",
         {SubCore("a", 0, cycles(100)), SubCore("b", 0, cycles(5000)), SubCore("a", 1, cycles(300))}, {3, 0, 6}},
        {"all equal", {SubCore("a", 0, cycles(7)), SubCore("a", 1, cycles(7))}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CycleLevels(Analyzed(Block("cube", {Core(0, c.subCores)}))), c.levels) << c.name;
    }
}

TEST(InterCoreLoad, VectorCoresArePairedByIdOnlyForTheExactType)
{
    // Each core gets a "vec" sub core whose cycles equal the core id, so a paired result shows
    // which core it came from. The sub core id 9 is the same everywhere and must not survive the
    // pairing.
    const auto cores = [](const std::vector<int>& ids) {
        std::vector<std::string> list;
        for (const int id : ids) {
            list.push_back(Core(id, {SubCore("vec", 9, R"(,"cycles":)" + std::to_string(id)),
                                     SubCore("other", 8)}));
        }
        return list;
    };
    // The ids are given out of order to show that pairing goes by id and not by position in the
    // block.
    const auto graph = Analyzed(Block("vector", cores({4, 0, 3, 1, 2})));
    std::vector<std::string> paired;
    for (const auto& core : graph.opDetails) {
        std::string text = std::to_string(core.coreId) + ":";
        for (const auto& subCore : core.subCoreDetails) {
            text += " " + subCore.subCoreName + "=" + std::to_string(subCore.cycles.compare);
        }
        paired.push_back(text);
    }
    // Ids 0 and 1 form core 0, 2 and 3 form core 1, and 4 is left alone in core 2. Core id 3, for
    // example, becomes vec1 of core 1 with its cycles of 3. The "other" sub cores do not appear in
    // the result.
    EXPECT_EQ(paired, (std::vector<std::string>{"0: vec0=0 vec1=1", "1: vec0=2 vec1=3", "2: vec0=4"}));

    // More ids than 8 bits can hold. Plain halving would give 150 pairs from 300 cores, but 127
    // are expected, so the result does not simply grow with the input.
    std::vector<int> many(300);
    for (int i = 0; i < 300; ++i) {
        many[i] = i;
    }
    EXPECT_EQ(Analyzed(Block("vector", cores(many))).opDetails.size(), 127u);
    // A capital letter or a trailing space is enough to turn pairing off. The cores then keep
    // their block order and both of their sub cores.
    for (const char* opType : {"Vector", "vector "}) {
        const auto unpaired = Analyzed(Block(opType, cores({4, 0})));
        ASSERT_EQ(unpaired.opDetails.size(), 2u) << opType;
        EXPECT_EQ(unpaired.opDetails[0].coreId, 4) << "block order";
        EXPECT_EQ(unpaired.opDetails[0].subCoreDetails.size(), 2u);
    }
}

TEST(InterCoreLoad, RejectedBlocksLeaveTheGraphAndLogOnce)
{
    struct Case {
        std::string name;
        std::string text;
        std::string log;
    };
    // Texts that fail to parse share one message, while valid JSON without an op_detail array has
    // its own, whether op_detail is an object or the root itself is an array.
    const std::vector<Case> cases = {
        {"empty", "", "Inter core load analysis json string is empty."},
        {"cut short", R"({"op_detail":[{"core_id":1)", "Try to parse inter core load analysis json string failed"},
        {"not JSON", "not json", "Try to parse inter core load analysis json string failed"},
        {"deeper than 256 levels", Vorn::Test::Nested(300), "Try to parse inter core load analysis json string failed"},
        {"no op_detail array", R"({"op_detail":{"core_id":1}})", "op detail is not an array."},
        {"a root that is an array", "[1]", "op detail is not an array."},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the counts below from adding up across cases.
        LogCapture log;
        InterCoreLoadGraph graph;
        // A marker set before the call: if the analyzer cleared or partly filled the graph before
        // failing, it would be lost.
        graph.soc = "kept";
        EXPECT_FALSE(InterCoreLoadAnalyzer().Analyze(c.text, graph)) << c.name;
        EXPECT_EQ(graph.soc, "kept") << c.name;
        EXPECT_EQ(log.Count(c.log), 1u) << c.name;
        // Together with the count above, this rules out any second message beside the expected
        // one.
        EXPECT_EQ(log.Messages().size(), 1u) << c.name;
    }
    LogCapture log;
    // Wrong kinds inside a valid op_detail array are not a failure: Analyzed expects true here.
    // Each bad member falls back to an empty or zero value, and bad elements still take up a place
    // in their list.
    const auto wrong = Analyzed(R"({"soc":1,"op_type":[],"advice":{},"op_detail":[3,{"core_id":"x","core_detail":[)"
                                R"(true,{"subcore_id":[],"subcore_type":5,"cycles":"y","throughput":{},)"
                                R"("L2cache_hit_rate":[],"simt_vf_instructions":{"instructions":"z"}}]}]})");
    EXPECT_TRUE(wrong.soc.empty() && wrong.opType.empty() && wrong.advice.empty());
    ASSERT_EQ(wrong.opDetails.size(), 2u) << "elements that are not objects read as empty ones";
    EXPECT_EQ(wrong.opDetails[1].subCoreDetails.size(), 2u);
    // The name is the type followed by the id. The number 5 is no text and gives "", the array is
    // no id and gives 0, which leaves "0".
    EXPECT_EQ(wrong.opDetails[1].subCoreDetails[1].subCoreName, "0");
}

TEST(InterCoreLoad, TheParserReadsTheOpenedFileOrFindsNoBaseline)
{
    // Declared before the parser, so the parser is destroyed first, while the directory object
    // still exists.
    Vorn::Test::TempDir dir("pendrask-intercore");
    const std::string path =
        Vorn::Test::DetailsBinBytes({{INTER_CORE_LOAD, Block("cube", {Core(1, {SubCore("a", 0)})})}})
            .Write(dir.Path() / "load.bin");
    SourceFileParser parser;
    ASSERT_TRUE(Vorn::Test::OpenDetailsBin(parser, path, (dir.Path() / "load.db").string()));
    InterCoreLoadGraph graph;
    // The second argument picks the baseline when true. Only one file is opened here, so the same
    // call with true finds no data, returns false and logs the empty JSON.
    EXPECT_TRUE(parser.GetInterCoreLoadAnalysis(graph, false));
    ASSERT_EQ(graph.opDetails.size(), 1u);
    EXPECT_EQ(graph.opDetails[0].subCoreDetails[0].subCoreName, "a0");
    LogCapture log;
    InterCoreLoadGraph baseline;
    EXPECT_FALSE(parser.GetInterCoreLoadAnalysis(baseline, true));
    EXPECT_EQ(log.Count("Json for inter core load analysis in bin file is empty."), 1u);
    parser.Reset();
}

TEST(Roofline, ChartsLinesAndTheBaseInformationsSoc)
{
    // Four entries that each test one shape: a complete chart, one without rooflines, one whose
    // rooflines are an object, and a bare number. All four are expected to yield a chart, since a
    // malformed entry is kept empty and not dropped.
    const std::string roofline =
        R"({"advice":"adv","multiple_rooflines":[{"title":"t1","rooflines":[{"bw":"1","bw_name":"HBM",)"
        R"("computility":"2","computility_name":"Cube","point":[1,"p"],"ratio":0.5}]},{"title":"bare"},)"
        R"({"title":"object","rooflines":{"bw":"1"}},7]})";
    struct Case {
        std::string name;
        DetailBlocks blocks;
        bool result;
        std::string soc;
        size_t charts;
        std::vector<std::string> logs;
    };
    // The base information is read before the roofline. Without it the call fails with no charts
    // although a valid roofline block is present. With it, soc stays "S" even when the roofline
    // block is missing and the call returns false. A base object without soc is accepted and only
    // leaves the field empty. An empty chart list is a success, but a missing list or an object in
    // its place is a failure.
    const std::vector<Case> cases = {
        {"charts of every shape", {{DETAILS_BASE_INFO, R"({"soc":"S"})"}, {DETAILS_ROOFLINE, roofline}}, true, "S", 4,
         {"JSON is not a string when getting string without key.", "Not have roofline data", "Not have roofline data"}},
        {"an empty chart list", {{DETAILS_BASE_INFO, R"({"soc":"S"})"}, {DETAILS_ROOFLINE, R"({"multiple_rooflines":[]})"}},
         true, "S", 0, {}},
        {"no soc", {{DETAILS_BASE_INFO, "{}"}, {DETAILS_ROOFLINE, roofline}}, true, "", 4,
         {"JSON is not a string when getting string without key.", "Not have roofline data", "Not have roofline data"}},
        {"no base information", {{DETAILS_ROOFLINE, roofline}}, false, "", 0,
         {"Illegal base info data,can't parse into json"}},
        {"no roofline block", {{DETAILS_BASE_INFO, R"({"soc":"S"})"}}, false, "S", 0, {}},
        {"no chart list", {{DETAILS_BASE_INFO, "{}"}, {DETAILS_ROOFLINE, R"({"advice":"a"})"}}, false, "", 0,
         {"Not have roofline graph part"}},
        {"a chart object", {{DETAILS_BASE_INFO, "{}"}, {DETAILS_ROOFLINE, R"({"multiple_rooflines":{}})"}}, false, "", 0,
         {"Invalid data format, roofline graph should be array"}},
        {"not JSON", {{DETAILS_BASE_INFO, "{}"}, {DETAILS_ROOFLINE, "[1,"}}, false, "", 0,
         {"Illegal roofline data which can't parse into json, error:Error code:"}},
    };
    Vorn::Test::TempDir dir("pendrask-roofline");
    // One parser is reopened for every case, so data left from the previous file would show up as
    // a wrong result in the next.
    SourceFileParser parser;
    int count = 0;
    for (const Case& c : cases) {
        const std::string path =
            Vorn::Test::DetailsBinBytes(c.blocks).Write(dir.Path() / (std::to_string(++count) + ".bin"));
        ASSERT_TRUE(Vorn::Test::OpenDetailsBin(parser, path, (dir.Path() / (std::to_string(count) + ".db")).string()));
        // Created after the file is opened, so messages from opening it are not captured.
        LogCapture log;
        RooflineData data;
        EXPECT_EQ(parser.GetRoofline(data), c.result) << c.name;
        EXPECT_EQ(data.soc, c.soc) << c.name;
        EXPECT_EQ(data.data.size(), c.charts) << c.name;
        std::vector<std::string> logs;
        for (const auto& message : log.Messages()) {
            // Only messages about the roofline, JSON or base information are compared. The search
            // is case sensitive, so a message with lower-case "json" is kept only if it also names
            // one of the other two.
            if (message.find("roofline") != std::string::npos || message.find("JSON") != std::string::npos ||
                message.find("base info") != std::string::npos) {
                logs.push_back(message);
            }
        }
        // The loop below indexes both lists by the same position, so their sizes must match before
        // it runs.
        ASSERT_EQ(logs.size(), c.logs.size()) << c.name;
        for (size_t i = 0; i < logs.size(); ++i) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. It is needed because the message for text that is not JSON goes on
            // after "Error code:" with details the table does not list.
            EXPECT_EQ(logs[i].rfind(c.logs[i], 0), 0u) << c.name << ": " << logs[i];
        }
        if (c.name == "charts of every shape") {
            EXPECT_EQ(data.advice, "adv");
            const auto& line = data.data[0].rooflines.at(0);
            EXPECT_EQ(line.bwName, "HBM");
            EXPECT_EQ(line.computilityName, "Cube");
            // The number 1 becomes an empty text and not a gap, so "p" keeps its second place.
            EXPECT_EQ(line.point, (std::vector<std::string>{"", "p"}));
            EXPECT_EQ(line.ratio, "") << "a number is no text";
            EXPECT_TRUE(data.data[1].rooflines.empty() && data.data[2].rooflines.empty());
            EXPECT_EQ(data.data[3].title, "") << "a chart that is not an object has no members";
        }
    }
    parser.Reset();
}

TEST(DetailsJson, InterCoreLoadAndRooflineBodies)
{
    Protocol::DetailsInterCoreLoadGraphResponse load;
    load.graph.soc = "S";
    CoreLoadDetail core;
    core.coreId = 255;
    SubCoreLoadDetail subCore;
    subCore.subCoreName = "v0";
    // The values are set in the order baseline, compare, diff, level, while the JSON below writes
    // compare first. The cast is needed because shifting a plain int by 63 bits is undefined. The
    // result, 9223372036854775808, is one more than a signed 64-bit number can hold, so it shows
    // that compare is written unsigned, and the -3 shows that diff is written signed.
    subCore.cycles = {5, static_cast<uint64_t>(1) << 63, -3, 7};
    subCore.cacheHitRate.compare = 0.5F;
    core.subCoreDetails = {subCore};
    load.graph.opDetails = {core};
    // Integer metrics write their zeros as 0 and float metrics as 0.0, so the two need separate
    // expected texts.
    const std::string zero = R"({"value":{"compare":0,"baseline":0,"diff":0},"level":0})";
    const std::string zeroRate = R"({"value":{"compare":0.0,"baseline":0.0,"diff":0.0},"level":0})";
    EXPECT_EQ(Body(load), R"({"soc":"S","opType":"","advice":"","opDetails":[{"coreId":255,"subCoreDetails":[)"
                          R"({"subCoreName":"v0","cycles":{"value":{"compare":9223372036854775808,"baseline":5,)"
                          R"("diff":-3},"level":7},"throughput":)" +
                              zero + R"(,"cacheHitRate":{"value":{"compare":0.5,"baseline":0.0,"diff":0.0},)"
                                     R"("level":0},"simtVfInstructions":)" +
                              zero + R"(,"simtVfInstructionPerCycle":)" + zeroRate + "}]}]}");

    Protocol::DetailsRooflineResponse roofline;
    // A response that was never filled still writes every member, with empty texts and an empty
    // array.
    EXPECT_EQ(Body(roofline), R"({"soc":"","advice":"","data":[]})");
    roofline.roofline = {"S", "a", {{"t", {{"1", "HBM", "2", "Cube", {"p"}, "0.5"}}}, {"bare", {}}}};
    EXPECT_EQ(Body(roofline), R"({"soc":"S","advice":"a","data":[{"title":"t","rooflines":[{"bw":"1","bwName":"HBM",)"
                              R"("computility":"2","computilityName":"Cube","point":["p"],"ratio":"0.5"}]},)"
                              R"({"title":"bare","rooflines":[]}]})");
}

// Readers on eight threads while the opened file is reset and replaced: each read sees one whole
// data set (a file with its own index) or none, never a path with another file's index.
TEST(DetailsConcurrency, ReadsBesideAResetSeeOneWholeDataSet)
{
    Vorn::Test::TempDir dir("pendrask-details-race");
    // Puts the same name into all four blocks, so whichever reader runs can tell from its result
    // which file the data came from.
    const auto blocks = [](const std::string& name) {
        return DetailBlocks{{DETAILS_BASE_INFO, R"({"name":")" + name + R"("})"},
                            {DETAILS_MEMORY_GRAPH, R"({"core_memory_map":[{"core_no":"0","op_type":")" + name + R"("}]})"},
                            {INTER_CORE_LOAD, Block(name, {Core(1, {SubCore("a", 0)})})},
                            {TOP_WARP_STALL_REASON, R"({"top_stall_reason_table":{")" + name + R"(":1}})"}};
    };
    const std::string first = Vorn::Test::DetailsBinBytes(blocks("A")).Write(dir.Path() / "a.bin");
    // Padding first: the same blocks lie at other offsets in the second file.
    auto secondBlocks = blocks("B");
    // The 777 bytes of padding are what makes a mix-up visible: with equal offsets, one file's
    // index would also find valid blocks in the other.
    secondBlocks.insert(secondBlocks.begin(), {DETAILS_LOAD_CHART, std::string(777, ' ')});
    const std::string second = Vorn::Test::DetailsBinBytes(secondBlocks).Write(dir.Path() / "b.bin");
    SourceFileParser parser;
    ASSERT_TRUE(Vorn::Test::OpenDetailsBin(parser, first, (dir.Path() / "a.db").string()));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // An empty name is accepted as a read that found no data. Any other text means that bytes from
    // the wrong place were read.
    const auto named = [](const std::string& name) { return name.empty() || name == "A" || name == "B"; };
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it, and then ends it, while the
        // threads still run. Everything else is shared by reference and outlives the threads,
        // which are joined below.
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                bool whole = true;
                // Eight threads over four readers give two threads for each kind of read.
                switch (t % 4) {
                    // The base information and the memory graph must return true on every read,
                    // even beside a reset; having no data shows only as an empty name or list. The
                    // other two readers may return false instead.
                    case 0: {
                        Protocol::DetailsBaseInfo info;
                        whole = parser.GetDetailsBaseInfo(info, false) && named(info.name);
                        break;
                    }
                    case 1: {
                        std::vector<Protocol::DetailsMemoryGraph> graphs;
                        whole = parser.GetDetailsMemoryGraph(graphs, false, "0") &&
                                (graphs.empty() || named(graphs[0].blockType));
                        break;
                    }
                    case 2: {
                        InterCoreLoadGraph graph;
                        whole = !parser.GetInterCoreLoadAnalysis(graph, false) || named(graph.opType);
                        break;
                    }
                    default: {
                        std::vector<Protocol::TopWarpStallReason> reasons;
                        // The first reason is looked at only after a true result, so this relies
                        // on success meaning that there is at least one.
                        whole = !parser.GetTopWarpStallReasons(reasons, false) || named(reasons[0].name);
                    }
                }
                torn += whole ? 0 : 1;
                ++reads;
            }
        });
    }
    // The first file is already open, so round 0 opens the second one, and from then on every
    // round switches to the other file.
    for (int round = 0; round < 30; ++round) {
        const bool even = round % 2 == 0;
        ASSERT_TRUE(Vorn::Test::OpenDetailsBin(parser, even ? second : first,
                                               (dir.Path() / (even ? "b.db" : "a.db")).string()));
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
    // Without at least one finished read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    parser.Reset();
}

}  // namespace
