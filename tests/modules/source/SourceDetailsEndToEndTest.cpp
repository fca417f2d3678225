// The details tab over the WebSocket: base information, compute workload, memory graph and
// table, inter-core load, roofline, cache lines and warp stalls after a real "import/action" of
// a generated bin file, then compared with a second one set through "global/setBaseline";
// cancelling, bad parameters and files that go bad after the import.
// Merged lists come out in hash-map order: they are compared as sets.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

using namespace Vorn::Test;

namespace {

// Ids under which the builders store each detail block through AddJson or AddHeader. The tests tie
// an id to one view's answer: 8 fills the memory graph, 9 the memory table, and a wrong number
// would feed a block to a different view.
constexpr uint8_t DETAILS_BASE_INFO = 5;
constexpr uint8_t DETAILS_LOAD_CHART = 6;
constexpr uint8_t DETAILS_LOAD_TABLE = 7;
constexpr uint8_t DETAILS_MEMORY_GRAPH = 8;
constexpr uint8_t DETAILS_MEMORY_TABLE = 9;
constexpr uint8_t INTER_CORE_LOAD = 12;
constexpr uint8_t DETAILS_ROOFLINE = 13;
constexpr uint8_t CACHELINE_RECORDS = 14;
constexpr uint8_t TOP_WARP_STALL_REASON = 15;
// Valid JSON that differs from CACHELINE_TEXT, so that a cache-line answer shows which of the two
// files it was read from.
constexpr const char* BASELINE_CACHELINES = R"({"records":[{"line":9,"hits":0}]})";

// The opened file: every detail block, with values the baseline's differ from once per case.
OperatorBinBuilder OpenedBin()
{
    // The fourth value differs between the builders. With true the file answers
    // source/cache/cachelineRecords with CACHELINE_TEXT although no such block is added here; with
    // false, and nothing added by hand, the answer is {}.
    OperatorBinBuilder bin = OperatorBinContent({true, false, 1, true, 73});
    // Both block_detail and mix_block_detail are filled, with values that cannot be confused (b,
    // 1, bv against m, 3, mv). The answer has a single blockDetail, and for this "mix" operator it
    // must come from the second one.
    bin.AddJson(DETAILS_BASE_INFO,
                R"({"name":"opA","soc":"SocA","op_type":"mix","block_dim":"8","mix_block_dim":"4","duration":"10.5",)"
                R"("device_id":"0","pid":"11","block_detail":{"size":["1"],"head_name":["b"],"row":[{"value":["bv"]}]},)"
                R"("mix_block_detail":{"size":["3"],"head_name":["m"],"row":[{"value":["mv"]}]}})");
    // The repeated advice is deliberate: the workload view keeps both copies, while the memory
    // views drop repeats. The unit numbers come back as texts, 1 as "Instructions" and 0 as a
    // duration in microseconds.
    bin.AddJson(DETAILS_LOAD_CHART,
                R"({"advice":["chart advice","chart advice"],"subblock_detail":[)"
                R"({"block_id":"0","block_type":"vec","name":"a","unit":1,"value":"10.5","origin_value":"5"},)"
                R"({"block_id":"0","block_type":"vec","name":"b","unit":1,"value":"5","origin_value":"1"},)"
                R"({"block_id":"1","block_type":"cube","name":"a","unit":0,"value":"1","origin_value":"0.001"}]})");
    // Block 2 exists in the table alone, so a blockIdList of 0, 1 and 2 proves that the ids of
    // chart and table are joined. The value 0.001 shows that a third decimal survives the diff.
    bin.AddJson(DETAILS_LOAD_TABLE,
                R"({"advice":["table advice"],"subblock_detail":[)"
                R"({"block_id":"2","block_type":"vec","name":"t","unit":2,"value":"0.001","origin_value":"1"}]})");
    // L1's request is 2^64 - 1, the largest unsigned 64-bit number, to drive the diff past the
    // signed range. Core 1 has no units, caches or advice, so a core with most members absent is
    // parsed as well.
    bin.AddJson(DETAILS_MEMORY_GRAPH,
                R"({"core_memory_map":[{"core_no":"0","op_type":"vec","soc":"SocA","advice":["a","b","a"],)"
                R"("memory_unit":[{"memory_path":"GM","request":"10","request_suffix":"K","bandwidth":"2.5",)"
                R"("bandwidth_suffix":"GB/s","peak_ratio":"0.5","display":1},{"memory_path":"L1",)"
                R"("request":"18446744073709551615","display":0}],"L2cache":{"hit":"10","miss":"1",)"
                R"("total_request":"11","hit_ratio":"0.9"},"Vector":{"cycle":"100","total_cycles":"200","ratio":"0.5"}},)"
                R"({"core_no":"1","op_type":"cube"}]})");
    // Three kinds of partner are prepared for the merge: row "r" exists in the baseline too but
    // with one value less, row "alone" has no counterpart, and neither has table "only". The size
    // 9 by 9 matches no real count, which shows where it is passed on and where it is replaced.
    bin.AddJson(DETAILS_MEMORY_TABLE,
                R"({"table_per_block":[{"block_id":"7","table_op_type":"vec","advice":["x","y","x"],"table_detail":[)"
                R"({"table_name":"t","size":["9","9"],"header_name":["h1","h2","h3"],)"
                R"("row":[{"name":"r","value":["10","5","1"]},{"name":"alone","value":["1"]}]},)"
                R"({"table_name":"only","size":["1"],"header_name":["h"],"row":[{"name":"r","value":["1"]}]}]}]})");
    // Cycles of 100 and 300 within one core give levels 3 and 6, and equal throughputs of 8 give
    // level 0. Sub-core 1 lacks the hit rate and the instruction counts, and core 2 has an empty
    // list but is still answered.
    bin.AddJson(INTER_CORE_LOAD,
                R"({"soc":"SocA","op_type":"cube","advice":"balance","op_detail":[{"core_id":1,"core_detail":[)"
                R"({"subcore_type":"a","subcore_id":0,"cycles":100,"throughput":8,"L2cache_hit_rate":0.5,)"
                R"("simt_vf_instructions":{"instructions":40,"instruction_per_cycle":0.25}},)"
                R"({"subcore_type":"a","subcore_id":1,"cycles":300,"throughput":8}]},{"core_id":2,"core_detail":[]}]})");
    // This block has no soc of its own, yet the roofline answer says SocA, so the view must take
    // it from elsewhere in the file.
    bin.AddJson(DETAILS_ROOFLINE,
                R"({"advice":"roof","multiple_rooflines":[{"title":"t","rooflines":[{"bw":"1","bw_name":"HBM",)"
                R"("computility":"2","computility_name":"Cube","point":["p1","p2"],"ratio":"0.5"}]}]})");
    bin.AddJson(TOP_WARP_STALL_REASON, R"({"top_stall_reason_table":{"A":5}})");
    return bin;
}

// The counterpart of OpenedBin. Its numbers are picked so that each diff is easy to recompute, and
// each list holds an entry the opened file lacks, because the views differ in whether they list
// such entries. With jsonDetails false the detail blocks are present but cannot be parsed; the
// cache-line block stays valid in both forms.
OperatorBinBuilder BaselineBin(bool jsonDetails = true)
{
    OperatorBinBuilder bin = OperatorBinContent({true, false, 1, false, 73});
    bin.AddJson(CACHELINE_RECORDS, BASELINE_CACHELINES);
    if (!jsonDetails) {
        // Broken text rather than no block at all: a missing block and an unparsable one are
        // separate cases, and both must leave the opened file's answer standing.
        for (const uint8_t type : {DETAILS_BASE_INFO, DETAILS_LOAD_CHART, DETAILS_LOAD_TABLE, DETAILS_MEMORY_GRAPH,
                                   DETAILS_MEMORY_TABLE, INTER_CORE_LOAD, DETAILS_ROOFLINE, TOP_WARP_STALL_REASON}) {
            bin.AddJson(type, "{not json");
        }
        return bin;
    }
    // A "vec" operator with block_detail alone; its size 2 must appear as the baseline's
    // blockDetail, where the opened "mix" file answers from mix_block_detail.
    bin.AddJson(DETAILS_BASE_INFO, R"({"name":"opB","soc":"SocB","op_type":"vec","block_detail":{"size":["2"]}})");
    // Against the opened chart, item a gives 10.5 - 3.25 = 7.25 with equal origins (0), and item b
    // gives 5 - 5 = 0 with origins 1 - 3 = -2. Item z of block 9 has no partner in the opened file
    // and must be left out.
    bin.AddJson(DETAILS_LOAD_CHART,
                R"({"advice":["base advice"],"subblock_detail":[)"
                R"({"block_id":"0","block_type":"vec","name":"a","unit":1,"value":"3.25","origin_value":"5"},)"
                R"({"block_id":"0","block_type":"vec","name":"b","unit":1,"value":"5","origin_value":"3"},)"
                R"({"block_id":"9","block_type":"vec","name":"z","unit":1,"value":"1","origin_value":"1"}]})");
    bin.AddJson(DETAILS_LOAD_TABLE,
                R"({"subblock_detail":[{"block_id":"2","block_type":"vec","name":"t","unit":2,"value":"0",)"
                R"("origin_value":"1"}]})");
    // GM gives 10 - 25 = -15, 2.5 - 1 = 1.5 and 0.5 - 0.25 = 0.25. It has no suffixes here, so
    // those in the diff can come from the opened side alone. Unit UB and core 5 exist in this file
    // only, and unlike chart items they are listed. Vector has no ratio, which tests a diff with
    // one empty side.
    bin.AddJson(DETAILS_MEMORY_GRAPH,
                R"({"core_memory_map":[{"core_no":"0","op_type":"vec","soc":"SocB","advice":["base"],)"
                R"("memory_unit":[{"memory_path":"GM","request":"25","bandwidth":"1","peak_ratio":"0.25","display":1},)"
                R"({"memory_path":"L1","request":"0"},{"memory_path":"UB","request":"4","display":1}],)"
                R"("L2cache":{"hit":"4","miss":"1","total_request":"5","hit_ratio":"0.8"},"Vector":{"cycle":"40"}},)"
                R"({"core_no":"5","op_type":"baseOnly","soc":"SocB","advice":["gone"],"L2cache":{"hit":"2"}}]})");
    // Row r gives 10 - 4 = 6 and 5 - 5 = 0, and its missing third value gives "-". Table bt must
    // not be listed, whereas block 8 is answered when asked for by id, though without its advice
    // and tables.
    bin.AddJson(DETAILS_MEMORY_TABLE,
                R"({"table_per_block":[{"block_id":"7","table_op_type":"base","advice":["b"],"table_detail":[)"
                R"({"table_name":"t","header_name":["h1"],"row":[{"name":"r","value":["4","5"]},)"
                R"({"name":"other","value":["1"]}]},{"table_name":"bt","row":[]}]},)"
                R"({"block_id":"8","table_op_type":"baseOnly","advice":["b"],"table_detail":[{"table_name":"t","row":[]}]}]})");
    // Sub-core a0 gives 100 - 300 = -200 cycles, 8 - 2 = 6 throughput and 40 - 50 = -10
    // instructions, so negative integers are covered. Sub-core x9 and core 7 have no partner in
    // the opened file and must not be listed.
    bin.AddJson(INTER_CORE_LOAD,
                R"({"soc":"SocB","op_type":"cube","advice":"other","op_detail":[{"core_id":1,"core_detail":[)"
                R"({"subcore_type":"a","subcore_id":0,"cycles":300,"throughput":2,"L2cache_hit_rate":0.25,)"
                R"("simt_vf_instructions":{"instructions":50,"instruction_per_cycle":0.5}},)"
                R"({"subcore_type":"x","subcore_id":9,"cycles":1}]},{"core_id":7,"core_detail":[{"subcore_type":"a",)"
                R"("subcore_id":0}]}]})");
    bin.AddJson(DETAILS_ROOFLINE, R"({"advice":"base roof","multiple_rooflines":[]})");
    // Reason A gives 5 - 3 = 2. B is known to the baseline alone and is still listed, as 0 - 2 =
    // -2.
    bin.AddJson(TOP_WARP_STALL_REASON, R"({"top_stall_reason_table":{"A":3,"B":2}})");
    return bin;
}

// Keeps order and repeats, so a comparison with a vector also checks that advice was or was not
// reduced to single entries. The elements must be strings, since GetString is called on each
// without a type check.
std::vector<std::string> Texts(const rapidjson::Value& array)
{
    std::vector<std::string> texts;
    for (const auto& value : array.GetArray()) {
        texts.emplace_back(value.GetString());
    }
    return texts;
}

// The elements of an array keyed by `key(element)`, as their texts.
template <typename Key>
std::map<std::string, std::string> Keyed(const rapidjson::Value& array, Key key)
{
    std::map<std::string, std::string> map;
    for (const auto& element : array.GetArray()) {
        // A later element with the same key replaces the earlier one, so the size checks on the
        // result count distinct keys, not array elements.
        map[key(element)] = BackendSession::Text(element);
    }
    return map;
}

// Reads two levels down, mostly a side ("compare", "baseline", "diff") and then a field. Both
// members must exist and the inner one must be a string: RapidJSON's operator[] asserts on a
// missing member instead of returning an empty value.
std::string Member(const rapidjson::Value& object, const char* a, const char* b)
{
    return object[a][b].GetString();
}

// Gives each test its own backend, temporary directory and project count, so no baseline or import
// leaks from one test into the next. A test imports first, then asks, because the views are
// answered for the file imported last; damage to a file comes after its import.
class SourceDetailsEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a backend
    // that did not come up.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // Writes the builder's bytes to a file, imports it under the next project name and waits for
    // parse/unitCompleted, so that later requests find a parsed file. The returned path is what
    // the failure messages are expected to name.
    std::string Import(const OperatorBinBuilder& bin, const std::string& name)
    {
        const auto path = bin.Write(dir.Path() / name);
        // The counter rises before use: the first import of a test is p1, the second p2.
        // ImportWithBaseline and the race test depend on this numbering.
        const auto messages = backend.SendUntil(
            "timeline", "import/action", ImportParams("p" + std::to_string(++project), path, "1"), "parse/unitCompleted");
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions can be used only in
        // functions that return void.
        EXPECT_FALSE(messages.empty()) << backend.Server().ReadLog();
        return path;
    }

    // The baseline file imported first as its own project, the opened one second, then the first
    // set as baseline of the second.
    void ImportWithBaseline(const OperatorBinBuilder& baselineBin)
    {
        // The order matters twice: the first import is the p1 named in the parameters below, and
        // the second one becomes the file whose details are answered as the compare side.
        baselinePath = Import(baselineBin, "base.bin");
        openedPath = Import(OpenedBin(), "opened.bin");
        const std::string params = R"({"projectName":"p1","filePath":")" + baselinePath + R"("})";
        // The parameters name the baseline's project and file; the last argument is the project
        // that receives it, p2 after the two imports.
        const auto answer = backend.SendUntil("global", "global/setBaseline", params, "global/setBaseline",
                                              "p" + std::to_string(project));
        ASSERT_FALSE(answer.empty());
        ASSERT_TRUE(answer.back().json["result"].GetBool()) << answer.back().text;
        // The body has an error text of its own next to "result", so both must report success
        // before a compared view is worth asking for.
        ASSERT_EQ(std::string(answer.back().json["body"]["errorMessage"].GetString()), "");
    }

    // Sends one request to the source module and checks what is common to all answers: an object
    // that names the same command. Failed requests are accepted here, so the caller has to test
    // "result". The document is returned by value, and references taken into its body hold only as
    // long as it does.
    rapidjson::Document Ask(const std::string& command, const std::string& params = "{}")
    {
        auto answer = backend.AskModule("source", command, params);
        EXPECT_TRUE(answer.IsObject()) << command << " " << params;
        if (answer.IsObject()) {
            EXPECT_EQ(std::string(answer["command"].GetString()), command);
            // An answer without "error" counts as 9999 and passes; one with an error passes only
            // if its code is 9999 too. The views' failures are told apart by their message, not by
            // their code.
            EXPECT_EQ(answer.HasMember("error") ? answer["error"]["code"].GetInt() : 9999, 9999);
        }
        return answer;
    }

    // Returns "" for an answer without an error, which lets the case tables use an empty message
    // as the expectation for success.
    static std::string Message(const rapidjson::Document& answer)
    {
        return answer.HasMember("error") ? answer["error"]["message"].GetString() : "";
    }

    // Closes each test: a wrong answer is caught by the checks before it, but a server that died
    // or hung after its last answer only shows up here.
    void ExpectServing()
    {
        EXPECT_TRUE(backend.HeartCheck()) << backend.Server().ReadLog();
    }

    BackendSession backend;
    TempDir dir{"pendrask-source-details"};
    // Number of projects imported so far in this test, and so also the number of the current one.
    int project = 0;
    // Kept by ImportWithBaseline because tests need the file again later, to cut or delete it or
    // to set it as baseline once more.
    std::string baselinePath;
    std::string openedPath;
};

// Takes every view once with no baseline set. It fixes what the baseline and diff sides look like
// when there is nothing to compare with, and this differs by view: empty texts, empty lists, or
// zeros.
TEST_F(SourceDetailsEndToEnd, EachViewAnswersTheOpenedFileAlone)
{
    Import(OpenedBin(), "opened.bin");
    // Asking for a comparison without a baseline must give the same successful answer as not
    // asking for one.
    for (const char* params : {"{}", R"({"isCompared":true})"}) {
        const auto answer = Ask("source/details/baseInfo", params);
        ASSERT_TRUE(answer["result"].GetBool()) << params;
        const auto& body = answer["body"];
        EXPECT_FALSE(body.HasMember("diff"));
        EXPECT_EQ(BackendSession::Text(body["compare"]),
                  R"({"name":"opA","soc":"SocA","opType":"mix","blockDim":"8","mixBlockDim":"4","duration":"10.5",)"
                  R"("deviceId":"0","pid":"11","blockDetail":{"headerName":["m"],"size":["3"],"row":[{"value":["mv"]}]},)"
                  R"("advice":[]})");
        EXPECT_EQ(Member(body, "baseline", "name"), "") << "no baseline set";
    }
    // The failed baseline read goes to the server log only; the answers above still report
    // success.
    EXPECT_NE(backend.Server().ReadLog().find("Get baseline details base info fail."), std::string::npos);

    auto answer = Ask("source/details/computeworkload");
    ASSERT_TRUE(answer["result"].GetBool());
    // Block ids 0 and 1 come from the chart and 2 from the table. They are put in a set because
    // their order is not fixed.
    const auto ids = Texts(answer["body"]["blockIdList"]);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Texts(answer["body"]["chartData"]["advice"]), (std::vector<std::string>{"chart advice", "chart advice"}));
    // With no baseline the other two sides are present with every field empty, not left out. The
    // raw string needs the delimiter j because the text contains a closing parenthesis followed by
    // a quote, after "(byte", which would end a plain one.
    EXPECT_EQ(BackendSession::Text(answer["body"]["tableData"]["detailDataList"][0]),
              R"j({"compare":{"blockId":"2","blockType":"vec","name":"t","unit":"Data Volume(byte)","value":"0.001",)j"
              R"("originValue":"1"},"baseline":{"blockId":"","blockType":"","name":"","unit":"","value":"",)"
              R"("originValue":""},"diff":{"blockId":"","blockType":"","name":"","unit":"","value":"","originValue":""}})");

    answer = Ask("source/details/memoryGraph", R"({"blockId":"0"})");
    ASSERT_TRUE(answer["result"].GetBool());
    // The blockId is matched with core_no, so core 1 of the same block is filtered out.
    ASSERT_EQ(answer["body"]["coreMemory"].Size(), 1u);
    const auto& core = answer["body"]["coreMemory"][0];
    EXPECT_EQ(Texts(core["advice"]), (std::vector<std::string>{"a", "b"})) << "each advice once";
    EXPECT_EQ(BackendSession::Text(core["l2Cache"]["compare"]),
              R"({"hitRatio":"0.9","hit":"10","totalRequest":"11","miss":"1"})");
    EXPECT_EQ(BackendSession::Text(core["memoryUnit"][0]["compare"]),
              R"({"request":"10","requestSuffix":"K","display":true,"peakRatio":"0.5","bandwidth":"2.5",)"
              R"("bandwidthSuffix":"GB/s","memoryPath":"GM"})");

    answer = Ask("source/details/memoryTable", R"({"blockId":"7"})");
    ASSERT_TRUE(answer["result"].GetBool());
    const auto& block = answer["body"]["memoryTable"][0];
    EXPECT_EQ(Texts(block["advice"]), (std::vector<std::string>{"x", "y"}));
    // Uncompared, the table passes on its stored size of 9 by 9, and the missing baseline row has
    // an empty value list. The compared view replaces the one and fills the other with "-".
    EXPECT_EQ(BackendSession::Text(block["tableDetail"][0]),
              R"({"headerName":["h1","h2","h3"],"tableName":"t","size":["9","9"],"row":[{"compare":{"name":"r",)"
              R"("value":["10","5","1"]},"baseline":{"name":"","value":[]},"diff":{"name":"","value":[]}},)"
              R"({"compare":{"name":"alone","value":["1"]},"baseline":{"name":"","value":[]},)"
              R"("diff":{"name":"","value":[]}}]})");
    // An id that matches no block is not an error; the request succeeds with an empty list.
    answer = Ask("source/details/memoryTable", R"({"blockId":"unknown"})");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(BackendSession::Text(answer["body"]), R"({"memoryTable":[]})");

    for (const char* params : {"{}", R"({"isCompared":true})"}) {
        answer = Ask("source/details/interCoreLoadAnalysis", params);
        ASSERT_TRUE(answer["result"].GetBool()) << params;
        const auto& body = answer["body"];
        EXPECT_EQ(std::string(body["advice"].GetString()), "balance");
        ASSERT_EQ(body["opDetails"].Size(), 2u);
        EXPECT_EQ(body["opDetails"][0]["coreId"].GetInt(), 1);
        // The name joins subcore_type and subcore_id, "a" and 0. Without a baseline the diff stays
        // 0 and does not become 100 - 0. Since whole texts are compared, the integer fields must
        // print 0 and the fractional ones 0.0.
        EXPECT_EQ(BackendSession::Text(body["opDetails"][0]["subCoreDetails"][0]),
                  R"({"subCoreName":"a0","cycles":{"value":{"compare":100,"baseline":0,"diff":0},"level":3},)"
                  R"("throughput":{"value":{"compare":8,"baseline":0,"diff":0},"level":0},)"
                  R"("cacheHitRate":{"value":{"compare":0.5,"baseline":0.0,"diff":0.0},"level":6},)"
                  R"("simtVfInstructions":{"value":{"compare":40,"baseline":0,"diff":0},"level":6},)"
                  R"("simtVfInstructionPerCycle":{"value":{"compare":0.25,"baseline":0.0,"diff":0.0},"level":0}})")
            << params;
    }

    answer = Ask("source/details/roofline");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(BackendSession::Text(answer["body"]),
              R"({"soc":"SocA","advice":"roof","data":[{"title":"t","rooflines":[{"bw":"1","bwName":"HBM",)"
              R"("computility":"2","computilityName":"Cube","point":["p1","p2"],"ratio":"0.5"}]}]})");

    answer = Ask("source/cache/cachelineRecords");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(BackendSession::Text(answer["body"]), CACHELINE_TEXT);

    answer = Ask("source/queryTopWarpStallReason");
    EXPECT_TRUE(answer["result"].GetBool());
    // Here a missing baseline counts as 0 and the diff is worked out, 5 - 0 = 5, unlike the
    // inter-core view, which leaves its diff at 0.
    EXPECT_EQ(BackendSession::Text(answer["body"]),
              R"({"unit":"count","data":[{"compare":{"name":"A","value":5},"baseline":{"name":"A","value":0},)"
              R"("diff":{"name":"A","value":5}}]})");
    ExpectServing();
}

// Checks the merge view by view against the numbers of OpenedBin and BaselineBin. The rule for
// entries known to the baseline alone is the main thing to watch: memory units, a core or block
// asked for by id, and stall reasons are listed; chart items, tables, cores and sub-cores of the
// load view are not.
TEST_F(SourceDetailsEndToEnd, ComparedViewsMergeTheBaselineUntilItIsCancelled)
{
    ImportWithBaseline(BaselineBin());
    auto answer = Ask("source/details/baseInfo", R"({"isCompared":true})");
    ASSERT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(Member(answer["body"], "compare", "name"), "opA");
    EXPECT_EQ(Member(answer["body"], "baseline", "name"), "opB");
    EXPECT_EQ(Texts(answer["body"]["baseline"]["blockDetail"]["size"]), (std::vector<std::string>{"2"}));
    EXPECT_FALSE(answer["body"].HasMember("diff"));
    // The baseline is set, but without isCompared its side must stay empty: each request decides
    // for itself.
    answer = Ask("source/details/baseInfo");
    EXPECT_EQ(Member(answer["body"], "baseline", "name"), "") << "not asked for";

    answer = Ask("source/details/computeworkload", R"({"isCompared":true})");
    ASSERT_TRUE(answer["result"].GetBool());
    const auto& chart = answer["body"]["chartData"];
    // A compared workload drops the advice of both files, in the chart and in the table.
    EXPECT_TRUE(chart["advice"].Empty() && answer["body"]["tableData"]["advice"].Empty());
    // Keys look like "0_veca": block id, underscore, then type and name with nothing between them.
    const auto items = Keyed(chart["detailDataList"], [](const rapidjson::Value& item) {
        return std::string(item["compare"]["blockId"].GetString()) + "_" + item["compare"]["blockType"].GetString() +
               item["compare"]["name"].GetString();
    });
    ASSERT_EQ(items.size(), 3u) << "the baseline-only item 9_vecz is not listed";
    const std::string unit = R"("unit":"Instructions")";
    EXPECT_EQ(items.at("0_veca"),
              R"({"compare":{"blockId":"0","blockType":"vec","name":"a",)" + unit +
                  R"(,"value":"10.5","originValue":"5"},"baseline":{"blockId":"0","blockType":"vec","name":"a",)" +
                  unit + R"(,"value":"3.25","originValue":"5"},"diff":{"blockId":"0","blockType":"vec","name":"a",)" +
                  unit + R"(,"value":"7.25","originValue":"0"}})");
    EXPECT_NE(items.at("0_vecb").find(R"("diff":{"blockId":"0","blockType":"vec","name":"b",)" + unit +
                                      R"(,"value":"0","originValue":"-2"})"),
              std::string::npos);
    // An item the baseline lacks still gets the item's id, type, name and unit on the baseline
    // side; just its two values are empty. The unit is an ordinary literal because it spells the
    // UTF-8 bytes of the Greek mu as escapes, which a raw string would not translate.
    EXPECT_NE(items.at("1_cubea").find(R"("baseline":{"blockId":"1","blockType":"cube","name":"a",)"
                                       "\"unit\":\"Duration(\xCE\xBCs)\",\"value\":\"\",\"originValue\":\"\"}"),
              std::string::npos)
        << items.at("1_cubea");
    EXPECT_EQ(Member(answer["body"]["tableData"]["detailDataList"][0], "diff", "value"), "0.001");

    answer = Ask("source/details/memoryGraph", R"({"blockId":"0","isCompared":true})");
    ASSERT_TRUE(answer["result"].GetBool());
    ASSERT_EQ(answer["body"]["coreMemory"].Size(), 1u);
    const auto& core = answer["body"]["coreMemory"][0];
    EXPECT_TRUE(core["advice"].Empty());
    // 0.9 - 0.8 in binary floating point is 0.09999999999999998, so the expected "0.1" also proves
    // that the diff is rounded before it is printed.
    EXPECT_EQ(BackendSession::Text(core["l2Cache"]["diff"]),
              R"({"hitRatio":"0.1","hit":"6","totalRequest":"6","miss":"0"})");
    EXPECT_EQ(Member(core["vector"], "diff", "cycle"), "60");
    EXPECT_EQ(Member(core["vector"], "diff", "ratio"), "") << "an empty side";
    // A unit known to the baseline alone has an empty compare path. It gets a "baseline " prefix,
    // so that UB cannot be taken for a unit of the opened file.
    const auto paths = Keyed(core["memoryUnit"], [](const rapidjson::Value& unit) {
        const std::string compare = unit["compare"]["memoryPath"].GetString();
        return compare.empty() ? "baseline " + std::string(unit["baseline"]["memoryPath"].GetString()) : compare;
    });
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_NE(paths.at("GM").find(R"("diff":{"request":"-15","requestSuffix":"K","display":true,"peakRatio":"0.25",)"
                                  R"("bandwidth":"1.5","bandwidthSuffix":"GB/s","memoryPath":"GM"})"),
              std::string::npos)
        << paths.at("GM");
    // The true difference is 18446744073709551615 - 0, which does not fit a signed 64-bit integer;
    // the answer holds the largest one, 9223372036854775807, and does not wrap to -1.
    EXPECT_NE(paths.at("L1").find(R"("diff":{"request":"9223372036854775807")"), std::string::npos) << paths.at("L1");
    // For a unit without a compare side the diff is left empty as well; the 4 requests are not
    // shown as -4.
    EXPECT_EQ(paths.at("baseline UB"),
              R"({"compare":{"request":"","requestSuffix":"","display":false,"peakRatio":"","bandwidth":"",)"
              R"("bandwidthSuffix":"","memoryPath":""},"baseline":{"request":"4","requestSuffix":"","display":true,)"
              R"("peakRatio":"","bandwidth":"","bandwidthSuffix":"","memoryPath":"UB"},"diff":{"request":"",)"
              R"("requestSuffix":"","display":false,"peakRatio":"","bandwidth":"","bandwidthSuffix":"","memoryPath":""}})");
    answer = Ask("source/details/memoryGraph", R"({"blockId":"5","isCompared":true})");
    ASSERT_EQ(answer["body"]["coreMemory"].Size(), 1u) << "a core only the baseline has";
    const auto& baselineCore = answer["body"]["coreMemory"][0];
    EXPECT_EQ(std::string(baselineCore["blockId"].GetString()), "5");
    // With no core 5 in the opened file, the type shown comes from the baseline, while its advice
    // "gone" is still withheld.
    EXPECT_EQ(std::string(baselineCore["blockType"].GetString()), "baseOnly");
    EXPECT_TRUE(baselineCore["advice"].Empty());
    EXPECT_EQ(Member(baselineCore["l2Cache"], "compare", "hit"), "");
    EXPECT_EQ(Member(baselineCore["l2Cache"], "baseline", "hit"), "2");
    EXPECT_EQ(Member(baselineCore["l2Cache"], "diff", "hit"), "");

    answer = Ask("source/details/memoryTable", R"({"blockId":"7","isCompared":true})");
    ASSERT_TRUE(answer["result"].GetBool());
    const auto& block = answer["body"]["memoryTable"][0];
    EXPECT_EQ(Texts(block["advice"]), (std::vector<std::string>{"x", "y"})) << "the compare side's";
    const auto tables = Keyed(block["tableDetail"],
                              [](const rapidjson::Value& table) { return std::string(table["tableName"].GetString()); });
    ASSERT_EQ(tables.size(), 2u) << "the baseline-only table bt is not listed";
    // The stored 9 by 9 gives way to 3 and 2, the number of headers and rows table t has in the
    // opened file. Table "only" has no partner and keeps its stored size.
    EXPECT_NE(tables.at("t").find(R"("size":["3","2"])"), std::string::npos) << tables.at("t");
    EXPECT_NE(tables.at("t").find(R"({"compare":{"name":"r","value":["10","5","1"]},"baseline":{"name":"r",)"
                                  R"("value":["4","5"]},"diff":{"name":"r","value":["6","0","-"]}})"),
              std::string::npos)
        << tables.at("t");
    // A row without a partner gets one "-" for each of its values here, in contrast to the empty
    // list of the uncompared view.
    EXPECT_NE(tables.at("t").find(R"("baseline":{"name":"alone","value":["-"]})"), std::string::npos);
    EXPECT_NE(tables.at("only").find(R"("size":["1"])"), std::string::npos);
    answer = Ask("source/details/memoryTable", R"({"blockId":"8","isCompared":true})");
    EXPECT_EQ(BackendSession::Text(answer["body"]),
              R"({"memoryTable":[{"advice":[],"blockId":"8","tableOpType":"baseOnly","tableDetail":[]}]})");

    answer = Ask("source/details/interCoreLoadAnalysis", R"({"isCompared":true})");
    ASSERT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(std::string(answer["body"]["soc"].GetString()), "SocA");
    const auto cores = Keyed(answer["body"]["opDetails"],
                             [](const rapidjson::Value& c) { return std::to_string(c["coreId"].GetInt()); });
    ASSERT_EQ(cores.size(), 2u) << "the baseline-only core 7 is not listed";
    // Keyed stores texts, so the core is parsed a second time to key its sub-cores by name.
    rapidjson::Document coreOne;
    coreOne.Parse(cores.at("1").c_str());
    const auto subCores = Keyed(coreOne["subCoreDetails"], [](const rapidjson::Value& s) {
        return std::string(s["subCoreName"].GetString());
    });
    ASSERT_EQ(subCores.size(), 2u) << "the baseline-only sub-core x9 is not listed";
    // The levels are the same 3, 0, 6, 6 and 0 as in the uncompared answer: the baseline's 300
    // cycles do not change the level of a0.
    EXPECT_EQ(subCores.at("a0"),
              R"({"subCoreName":"a0","cycles":{"value":{"compare":100,"baseline":300,"diff":-200},"level":3},)"
              R"("throughput":{"value":{"compare":8,"baseline":2,"diff":6},"level":0},)"
              R"("cacheHitRate":{"value":{"compare":0.5,"baseline":0.25,"diff":0.25},"level":6},)"
              R"("simtVfInstructions":{"value":{"compare":40,"baseline":50,"diff":-10},"level":6},)"
              R"("simtVfInstructionPerCycle":{"value":{"compare":0.25,"baseline":0.5,"diff":-0.25},"level":0}})");
    // Sub-core a1 is missing from the baseline: its baseline and diff are both 0, so a diff of 0
    // here does not mean equal cycles.
    EXPECT_NE(subCores.at("a1").find(R"("cycles":{"value":{"compare":300,"baseline":0,"diff":0},"level":6})"),
              std::string::npos);

    answer = Ask("source/details/roofline");
    EXPECT_EQ(std::string(answer["body"]["advice"].GetString()), "roof") << "always the opened file's";
    answer = Ask("source/cache/cachelineRecords");
    EXPECT_EQ(BackendSession::Text(answer["body"]), CACHELINE_TEXT) << "never the baseline's";

    answer = Ask("source/queryTopWarpStallReason", R"({"isCompared":true})");
    ASSERT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(std::string(answer["body"]["unit"].GetString()), "count");
    // Both sides carry the reason's name even when one file lacks the reason, so the baseline's
    // name is a usable key for A and for B.
    const auto reasons = Keyed(answer["body"]["data"],
                               [](const rapidjson::Value& r) { return std::string(r["baseline"]["name"].GetString()); });
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                           {"A", R"({"compare":{"name":"A","value":5},"baseline":{"name":"A","value":3},)"
                                 R"("diff":{"name":"A","value":2}})"},
                           {"B", R"({"compare":{"name":"B","value":0},"baseline":{"name":"B","value":2},)"
                                 R"("diff":{"name":"B","value":-2}})"}}));

    const auto cancelled = backend.AskModule("global", "global/cancelBaseline", "{}");
    ASSERT_TRUE(cancelled.IsObject() && cancelled["result"].GetBool());
    answer = Ask("source/queryTopWarpStallReason", R"({"isCompared":true})");
    // B came from the baseline alone, so a single entry shows that the cancelled baseline is no
    // longer read, even though isCompared is still sent.
    EXPECT_EQ(answer["body"]["data"].Size(), 1u) << "the opened file alone";
    answer = Ask("source/details/memoryGraph", R"({"blockId":"0","isCompared":true})");
    // The advice that the comparison suppressed is back, which tells that the view has returned to
    // its uncompared form.
    EXPECT_EQ(Texts(answer["body"]["coreMemory"][0]["advice"]), (std::vector<std::string>{"a", "b"}));
    answer = Ask("source/details/baseInfo", R"({"isCompared":true})");
    EXPECT_EQ(Member(answer["body"], "baseline", "name"), "");
    ExpectServing();
}

// The baseline can be set, because its other blocks are intact, but none of its detail blocks can
// be parsed. Each compared view must then succeed and fall back to the form it has without a
// baseline.
TEST_F(SourceDetailsEndToEnd, ABaselineThatIsNotJsonLeavesTheOpenedFilesAnswers)
{
    ImportWithBaseline(BaselineBin(false));
    auto answer = Ask("source/details/baseInfo", R"({"isCompared":true})");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(Member(answer["body"], "baseline", "name"), "");
    answer = Ask("source/details/computeworkload", R"({"isCompared":true})");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(answer["body"]["chartData"]["detailDataList"].Size(), 3u);
    answer = Ask("source/details/memoryGraph", R"({"blockId":"0","isCompared":true})");
    EXPECT_TRUE(answer["result"].GetBool());
    // The presence of advice is the sign of the fallback: a merged memory graph would answer an
    // empty list.
    EXPECT_EQ(Texts(answer["body"]["coreMemory"][0]["advice"]), (std::vector<std::string>{"a", "b"}));
    answer = Ask("source/details/memoryTable", R"({"blockId":"7","isCompared":true})");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(Member(answer["body"]["memoryTable"][0]["tableDetail"][0]["row"][0], "baseline", "name"), "");
    answer = Ask("source/details/interCoreLoadAnalysis", R"({"isCompared":true})");
    EXPECT_TRUE(answer["result"].GetBool());
    answer = Ask("source/queryTopWarpStallReason", R"({"isCompared":true})");
    EXPECT_EQ(answer["body"]["data"].Size(), 1u);
    ExpectServing();
}

// Setting a baseline does not make its details available for good: with the file cut or gone
// before the first compared request, every baseline side is empty and the requests still succeed.
TEST_F(SourceDetailsEndToEnd, ABaselineFileTruncatedOrDeletedAfterItWasSet)
{
    ImportWithBaseline(BaselineBin());
    // The cut comes first because a deleted file cannot be resized; the second round removes the
    // file that the first one shortened.
    for (const bool deleted : {false, true}) {
        if (deleted) {
            std::filesystem::remove(baselinePath);
        } else {
            std::filesystem::resize_file(baselinePath, 5000);
        }
        const std::string side = deleted ? "deleted" : "truncated";
        auto answer = Ask("source/details/baseInfo", R"({"isCompared":true})");
        EXPECT_TRUE(answer["result"].GetBool()) << side;
        EXPECT_EQ(Member(answer["body"], "compare", "name"), "opA") << side;
        EXPECT_EQ(Member(answer["body"], "baseline", "name"), "") << side;
        answer = Ask("source/details/memoryGraph", R"({"blockId":"0","isCompared":true})");
        ASSERT_TRUE(answer["result"].GetBool()) << side;
        EXPECT_EQ(Member(answer["body"]["coreMemory"][0]["l2Cache"], "baseline", "hit"), "") << side;
        answer = Ask("source/details/interCoreLoadAnalysis", R"({"isCompared":true})");
        EXPECT_TRUE(answer["result"].GetBool()) << side;
        answer = Ask("source/queryTopWarpStallReason", R"({"isCompared":true})");
        // Reason B is gone and A is compared with 0, the same list as with no baseline set.
        EXPECT_EQ(BackendSession::Text(answer["body"]["data"]),
                  R"([{"compare":{"name":"A","value":5},"baseline":{"name":"A","value":0},"diff":{"name":"A","value":5}}])")
            << side;
        answer = Ask("source/details/computeworkload", R"({"isCompared":true})");
        EXPECT_EQ(Texts(answer["body"]["chartData"]["advice"]),
                  (std::vector<std::string>{"chart advice", "chart advice"}))
            << side << ": the compare side alone";
    }
    ExpectServing();
}

// Walks one set of requests through three states of the opened file: no detail blocks, cut short,
// and deleted. Views disagree on what counts as a failure, and the tables below fix that choice
// for each.
TEST_F(SourceDetailsEndToEnd, FilesWithoutBlocksAndFilesThatGoBad)
{
    const auto path = Import(OperatorBinContent({true, false, 1, false, 73}), "bare.bin");
    // A failure's message names the file and what the user can do about it.
    struct Case {
        std::string command;
        std::string params;
        bool result;
        // An empty body means that it is not checked, which is how the failing cases use it; an
        // empty message means that no error may be present.
        std::string body;
        std::string message;
    };
    const std::string emptyInfo = R"({"name":"","soc":"","opType":"","blockDim":"","mixBlockDim":"","duration":"",)"
                                  R"("deviceId":"","pid":"","blockDetail":{"headerName":[],"size":[],"row":[]},"advice":[]})";
    // A missing block is an error for the compute workload and the inter-core load, and an empty
    // success for the others. Base information answers both sides with empty fields.
    const std::vector<Case> bare = {
        {"source/details/baseInfo", "{}", true, R"({"compare":)" + emptyInfo + R"(,"baseline":)" + emptyInfo + "}", ""},
        {"source/details/computeworkload", "{}", false, "", "The bin file " + path + " holds no compute workload data."},
        {"source/details/memoryGraph", R"({"blockId":"0"})", true, R"({"coreMemory":[]})", ""},
        {"source/details/memoryTable", R"({"blockId":"0"})", true, R"({"memoryTable":[]})", ""},
        {"source/details/interCoreLoadAnalysis", R"({"isCompared":true})", false, "",
         "The bin file " + path + " holds no inter-core load data."},
        {"source/details/roofline", "{}", true, R"({"soc":"","advice":"","data":[]})", ""},
        {"source/cache/cachelineRecords", "{}", true, "{}", ""},
        {"source/queryTopWarpStallReason", "{}", true, R"({"unit":"count","data":[]})", ""},
    };
    // The state goes in front of the command in each failure text, since the same commands run
    // against several files.
    const auto check = [this](const std::vector<Case>& cases, const std::string& state) {
        for (const Case& c : cases) {
            const auto answer = Ask(c.command, c.params);
            EXPECT_EQ(answer["result"].GetBool(), c.result) << state << c.command;
            EXPECT_EQ(Message(answer), c.message) << state << c.command;
            if (!c.body.empty()) {
                EXPECT_EQ(BackendSession::Text(answer["body"]), c.body) << state << c.command;
            }
        }
    };
    check(bare, "bare: ");

    // Base information without a roofline block: the soc already read is not answered.
    OperatorBinBuilder baseOnly = OperatorBinContent({true, false, 1, false, 73});
    baseOnly.AddJson(DETAILS_BASE_INFO, R"({"name":"solo","soc":"SocS"})");
    Import(baseOnly, "base-only.bin");
    EXPECT_EQ(BackendSession::Text(Ask("source/details/roofline")["body"]), R"({"soc":"","advice":"","data":[]})");
    // Proves that the soc was there to be read, so its absence from the roofline answer above is
    // due to the missing roofline block.
    EXPECT_EQ(Member(Ask("source/details/baseInfo")["body"], "compare", "soc"), "SocS");

    // The opened file truncated, then deleted, after its import.
    const auto opened = Import(OpenedBin(), "opened.bin");
    // Cut inside the source blocks: every detail block now lies beyond the end of the file.
    std::filesystem::resize_file(opened, 4000);
    // Common ending of the messages for a cut file; each case puts the block's name and the path
    // before it, and base information adds a prefix of its own.
    const std::string cut = " cannot be read: the file is shorter than the block (cut short, or changed since it was "
                            "imported).";
    // The compute workload names its chart block, not the table. Cache lines differ from the rest:
    // the unreadable block is answered as an empty success.
    check({{"source/details/baseInfo", "{}", false, "",
            "Get detail base info error: The base information block of " + opened + cut},
           {"source/details/computeworkload", "{}", false, "", "The compute workload chart block of " + opened + cut},
           {"source/cache/cachelineRecords", "{}", true, "{}", ""},
           {"source/details/memoryGraph", R"({"blockId":"0"})", false, "", "The memory graph block of " + opened + cut},
           {"source/details/memoryTable", R"({"blockId":"7"})", false, "", "The memory table block of " + opened + cut},
           {"source/details/interCoreLoadAnalysis", "{}", false, "", "The inter-core load block of " + opened + cut}},
          "truncated: ");
    std::filesystem::remove(opened);
    // Once the file cannot be opened no block is named, so four views share this sentence and base
    // information adds only its prefix. Roofline, cache lines and stall reasons still answer empty
    // successes.
    const std::string unopened = "Cannot open the bin file " + opened + ".";
    check({{"source/details/baseInfo", "{}", false, "", "Get detail base info error: " + unopened},
           {"source/details/computeworkload", "{}", false, "", unopened},
           {"source/details/memoryGraph", R"({"blockId":"0"})", false, "", unopened},
           {"source/details/memoryTable", R"({"blockId":"7"})", false, "", unopened},
           {"source/details/interCoreLoadAnalysis", "{}", false, "", unopened},
           {"source/details/roofline", "{}", true, R"({"soc":"","advice":"","data":[]})", ""},
           {"source/cache/cachelineRecords", "{}", true, "{}", ""},
           {"source/queryTopWarpStallReason", "{}", true, R"({"unit":"count","data":[]})", ""}},
          "deleted: ");
    EXPECT_NE(backend.Server().ReadLog().find("Can't open file, please check file exist or not, file name: " + opened),
              std::string::npos);
    ExpectServing();
}

// Blocks the views cannot show: each failure says which block of which file and why.
TEST_F(SourceDetailsEndToEnd, BlocksThatCannotBeShownSayWhy)
{
    OperatorBinBuilder bad = OperatorBinContent({true, false, 1, false, 73});
    bad.AddJson(DETAILS_MEMORY_GRAPH, "{not json");
    bad.AddJson(DETAILS_MEMORY_TABLE, R"({"table":[]})");
    // op_detail is present but is a number; it must be reported in the same words as a missing
    // array. The memory table above covers the case where the expected member is absent.
    bad.AddJson(INTER_CORE_LOAD, R"({"soc":"SocA","op_detail":5})");
    bad.AddJson(DETAILS_BASE_INFO, "{not json");
    const auto path = Import(bad, "bad-blocks.bin");
    const auto base = Ask("source/details/baseInfo");
    EXPECT_FALSE(base["result"].GetBool());
    const std::string baseNotJson = "Get detail base info error: The base information block of " + path +
                                    " is not valid JSON: ";
    // Only the part up to the colon is compared, as the rest is the parser's text. The size check
    // that follows makes sure that something does come after it.
    EXPECT_EQ(Message(base).substr(0, baseNotJson.size()), baseNotJson) << Message(base);
    EXPECT_GT(Message(base).size(), baseNotJson.size()) << "the parser's own words follow";
    const auto graph = Ask("source/details/memoryGraph", R"({"blockId":"0"})");
    EXPECT_FALSE(graph["result"].GetBool());
    const std::string notJson = "The memory graph block of " + path + " is not valid JSON: ";
    EXPECT_EQ(Message(graph).substr(0, notJson.size()), notJson) << Message(graph);
    EXPECT_GT(Message(graph).size(), notJson.size()) << "the parser's own words follow";
    const auto table = Ask("source/details/memoryTable", R"({"blockId":"0"})");
    EXPECT_FALSE(table["result"].GetBool());
    EXPECT_EQ(Message(table), "The memory table block of " + path + " has no \"table_per_block\" array.");
    const auto load = Ask("source/details/interCoreLoadAnalysis");
    EXPECT_FALSE(load["result"].GetBool());
    EXPECT_EQ(Message(load), "The inter-core load block of " + path + " has no \"op_detail\" array.");

    // A compute workload chart one byte over the limit of a block's text; its payload is the
    // zeros the file is grown by.
    OperatorBinBuilder large = OperatorBinContent({true, false, 1, false, 73});
    // Declares 100 * 1024 * 1024 + 1 = 104857601 bytes without adding them to the builder. The
    // header has to be the last thing added, so that the bytes appended to the file become its
    // payload.
    large.AddHeader(104857601ULL, DETAILS_LOAD_CHART);
    const auto largePath = large.Write(dir.Path() / "large.bin");
    // Grows the file by the full declared size. Were it shorter, the block would reach past the
    // end of the file and could be refused for that instead of for the limit.
    std::filesystem::resize_file(largePath, large.Bytes().size() + 104857601ULL);
    // Import would write and import in one go, but this file has to be grown in between, so the
    // request is sent by hand with the same project counter.
    ASSERT_FALSE(backend
                     .SendUntil("timeline", "import/action", ImportParams("p" + std::to_string(++project), largePath, "1"),
                                "parse/unitCompleted")
                     .empty());
    const auto workload = Ask("source/details/computeworkload");
    EXPECT_FALSE(workload["result"].GetBool());
    EXPECT_EQ(Message(workload), "The compute workload chart block of " + largePath +
                                     " holds 104857601 bytes, more than the 104857600 bytes (100 MiB) a block may hold.");
    ExpectServing();
}

// Two kinds of bad input are told apart: a bad blockId refuses the request with a message, while a
// bad isCompared is tolerated.
TEST_F(SourceDetailsEndToEnd, BadParametersAreRefusedOrAnsweredEmpty)
{
    Import(OpenedBin(), "opened.bin");
    const std::string illegal = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
    struct Case {
        std::string params;
        std::string refusal;  // "" when the request is answered, with no data
    };
    // The long id has 501 characters, one over the limit of 500. A number or an array in place of
    // a text is reported as empty, not as a wrong type. "--" contains no refused character, so it
    // passes the check and simply matches no block.
    const std::vector<Case> cases = {
        {R"({"blockId":""})", "Parameter is empty."},
        {R"({"blockId":")" + std::string(501, 'b') + R"("})", "Parameter length exceeds the upper limit 500."},
        {R"({"blockId":"0;1"})", illegal},
        {R"({"blockId":5,"isCompared":"yes"})", "Parameter is empty."},
        {R"({"blockId":["0"]})", "Parameter is empty."},
        {R"({"blockId":"0' OR '1'='1"})", illegal},
        {R"({"blockId":"0\" --"})", illegal},
        {R"({"blockId":"--"})", ""},
    };
    for (const char* command : {"source/details/memoryGraph", "source/details/memoryTable"}) {
        for (const Case& c : cases) {
            const auto answer = Ask(command, c.params);
            EXPECT_EQ(answer["result"].GetBool(), c.refusal.empty()) << command << " " << c.params;
            EXPECT_EQ(Message(answer), c.refusal) << command << " " << c.params;
            if (c.refusal.empty()) {
                // The two commands return their list under different names, and indexing the wrong
                // one would trip RapidJSON's assertion instead of failing the check.
                const auto& list = answer["body"][std::string(command).find("Graph") != std::string::npos ? "coreMemory"
                                                                                                         : "memoryTable"];
                EXPECT_TRUE(list.Empty()) << command << " " << c.params;
            }
        }
    }
    EXPECT_NE(backend.Server().ReadLog().find("Parameter of command source/details/memoryGraph is invalid, error:"),
              std::string::npos);
    for (const char* command : {"source/details/baseInfo", "source/details/computeworkload",
                                "source/details/interCoreLoadAnalysis", "source/queryTopWarpStallReason"}) {
        // A text, a number, and parameters that are not even an object: none of them may fail
        // these requests, which need no blockId.
        for (const char* params : {R"({"isCompared":"yes"})", R"({"isCompared":1})", "[]"}) {
            const auto answer = Ask(command, params);
            EXPECT_TRUE(answer["result"].GetBool()) << command << " " << params << " reads as not compared";
        }
    }
    ExpectServing();
}

// Cancels and sets of the baseline run on the framework's pool while compared requests are
// answered on the request lane: every request is answered, the server keeps serving.
TEST_F(SourceDetailsEndToEnd, BaselineChangesRaceComparedRequests)
{
    ImportWithBaseline(BaselineBin());
    const std::string current = "p" + std::to_string(project);
    const std::string setParams = R"({"projectName":"p1","filePath":")" + baselinePath + R"("})";
    constexpr int ROUNDS = 60;
    size_t sent = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Rounds 9, 19 and so on up to 59 set the baseline and the other 54 cancel it. The first
        // cancel meets the baseline set above, and most later ones find none to cancel.
        const bool set = round % 10 == 9;
        ASSERT_TRUE(backend.Send(set ? RequestJson(backend.NextRequestId(), "global", "global/setBaseline", setParams,
                                                   current)
                                     : RequestJson(backend.NextRequestId(), "global", "global/cancelBaseline")));
        for (const char* command : {"source/details/memoryGraph", "source/details/memoryTable"}) {
            ASSERT_TRUE(backend.Send(RequestJson(backend.NextRequestId(), "source", command,
                                                 R"({"blockId":"0","isCompared":true})")));
            ++sent;
        }
        // baseInfo has to stay the last request of a round, because the receiving loop below stops
        // at the sixtieth baseInfo answer. With another command after it, the final answer could
        // be missed and the count would fall short.
        for (const char* command : {"source/details/computeworkload", "source/details/interCoreLoadAnalysis",
                                    "source/queryTopWarpStallReason", "source/details/baseInfo"}) {
            ASSERT_TRUE(backend.Send(RequestJson(backend.NextRequestId(), "source", command, R"({"isCompared":true})")));
            ++sent;
        }
    }
    // The lane answers the source requests in the order they came: the last round's last one
    // comes after every other.
    const auto messages =
        ReceiveMessagesUntil(backend.Client(), "source/details/baseInfo", ROUNDS, BackendSession::IMPORT_WAIT, 5000);
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    size_t answered = 0;
    for (const auto& message : messages) {
        // Answers to the baseline commands arrive in the same stream; testing for the "source/"
        // prefix keeps them out of the count.
        if (message.name.rfind("source/", 0) == 0) {
            ++answered;
            EXPECT_TRUE(message.json["result"].GetBool()) << message.text;
        }
    }
    // 60 rounds with 6 source requests each make 360, and a dropped or doubled answer breaks the
    // equality.
    EXPECT_EQ(answered, sent);
    ExpectServing();
}

}  // namespace
