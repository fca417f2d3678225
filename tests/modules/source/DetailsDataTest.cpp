// The detail readers of an operator bin file (base information, compute workload, memory graph
// and table), the member getters they read with, and the JSON of their responses.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "modules/source/DetailsData.h"
#include "modules/source/SourceFileParser.h"
#include "tests/modules/source/DetailsBinFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

using namespace Vorn;
using namespace Vorn::Module::Source;
using namespace Vorn::Protocol;

namespace {

using Vorn::Test::DetailsBin;

// Parse errors are not reported here: rapidjson leaves the root null when the text is malformed,
// so a typing mistake in a test's JSON shows up as missing members.
rapidjson::Document Json(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

TEST(DetailsGetters, MembersConvertAsTheDetailsReadThem)
{
    const auto object = Json(R"({"i":7,"f":7.9,"n":-7.9,"s":" 12x","bad":"x","big":"99999999999999999999",)"
                             R"("huge":1e30,"t":true,"u":18446744073709551615,"h":0.5,"hs":"0.5","one":1,)"
                             R"("e39":"1e39","nan":"nan","inf":1e39,"a":["a",3,"b"],"text":"x"})");
    // `log` is a text that must appear in the log; an empty one means that the case makes no
    // demand on logging.
    struct IntCase {
        const char* key;
        int64_t value;
        const char* log;
    };
    // Fractions are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. Text is read up to the
    // first non-digit, so " 12x" gives 12. A boolean, an unsigned number above the int64_t range
    // and a missing member all give 0.
    for (const IntCase& c : std::vector<IntCase>{{"i", 7, ""}, {"f", 7, ""}, {"n", -7, ""}, {"s", 12, ""},
                                                 {"bad", 0, "Invalid argument: stoll"},
                                                 {"big", 0, "Out of range: stoll"}, {"huge", 0, "Value out of range: "},
                                                 {"t", 0, ""}, {"u", 0, ""}, {"missing", 0, ""}}) {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(JsonUtil::GetInt64ByKey(object, c.key), c.value) << c.key;
        // An empty expected text passes without looking at the log, so these rows do not prove
        // that the getter was silent.
        EXPECT_EQ(log.Count(c.log) > 0 || *c.log == '\0', true) << c.key;
    }
    struct FloatCase {
        const char* key;
        float value;
        size_t rangeLogs;
    };
    // The integer 1 reads as 0, because a whole JSON number is not taken as a float, while the
    // text "0.5" is converted. 1e39 is beyond the float range: as text it gives 0 with one log
    // line, as a number it gives 0 with none.
    for (const FloatCase& c : std::vector<FloatCase>{{"h", 0.5F, 0}, {"hs", 0.5F, 0}, {"one", 0.0F, 0},
                                                     {"e39", 0.0F, 1}, {"nan", 0.0F, 0}, {"inf", 0.0F, 0},
                                                     {"bad", 0.0F, 0}, {"missing", 0.0F, 0}}) {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(JsonUtil::GetFloatByKey(object, c.key), c.value) << c.key;
        // The count is exact, so unlike the integer cases, a zero here does prove that the range
        // message was absent.
        EXPECT_EQ(log.Count("Value out of range."), c.rangeLogs) << c.key;
    }
    Vorn::Test::LogCapture log;
    // The number 3 becomes an empty string instead of being skipped, so the later elements keep
    // their positions. It is logged once.
    EXPECT_EQ(JsonUtil::GetStringArrayByKey(object, "a"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(log.Count("JSON is not a string when getting string without key."), 1u);
    EXPECT_TRUE(JsonUtil::GetStringArrayByKey(object, "text").empty());
    EXPECT_EQ(JsonUtil::GetStringByKey(object, "i"), "");
    EXPECT_EQ(JsonUtil::GetStringByKey(Json("[1]"), "i"), "") << "no members outside an object";
}

TEST(DetailsData, BaseInformationPicksItsTable)
{
    // A fragment without outer braces, to be placed inside the objects below. The header tells the
    // tables apart: "h" is the plain one and "m" the mix one.
    const std::string tables = R"("block_detail":{"size":["1"],"head_name":["h"],"row":[{"value":["b"]}]},)"
                               R"("mix_block_detail":{"size":["2"],"head_name":["m"],"row":[{"value":["m"]}]})";
    struct Case {
        std::string json;
        std::string head;  // "" for an empty table
        std::string opType;
        std::string blockDim;
    };
    // The mix table is used only when the operator type is exactly "mix" and that table is
    // present. "Mix" with a capital gets the plain table, and so does "mix" without a mix table. A
    // table that is a string or an array reads as empty.
    const std::vector<Case> cases = {
        {R"({"op_type":"mix","block_dim":"8",)" + tables + "}", "m", "mix", "8"},
        {R"({"op_type":"mix","block_detail":{"head_name":["b"]}})", "b", "mix", ""},
        {R"({"op_type":"Mix",)" + tables + "}", "h", "Mix", ""},
        {R"({"op_type":"v","block_dim":8,"block_detail":"table"})", "", "v", ""},
        {R"({"block_detail":[1]})", "", "", ""},
    };
    for (const Case& c : cases) {
        const DetailsBaseInfo info = ParseDetailsBaseInfo(Json(c.json));
        // Emptiness is tested first because calling front() on an empty vector is undefined.
        EXPECT_EQ(info.blockDetail.headerName.empty() ? "" : info.blockDetail.headerName.front(), c.head) << c.json;
        EXPECT_EQ(info.opType, c.opType);
        EXPECT_EQ(info.blockDim, c.blockDim) << "a number where a string is expected reads as empty";
    }
    // This bin holds just a chart block, so the index has no base information. The reader must
    // return true and leave its output argument as it was, which the preset name shows.
    DetailsBin bin({{DETAILS_LOAD_CHART, "{}"}});
    DetailsBaseInfo untouched;
    untouched.name = "kept";
    EXPECT_TRUE(ReadDetailsBaseInfo(bin.path, bin.index, untouched)) << "a missing block is no failure";
    EXPECT_EQ(untouched.name, "kept");
    // A file that cannot be opened is a failure, in contrast to a block that is absent from a
    // readable file.
    EXPECT_FALSE(ReadDetailsBaseInfo(bin.path + ".none", bin.index, untouched));
}

TEST(DetailsData, ComputeWorkloadUnitsDisplayAndBlocks)
{
    // The four entries give the unit as a number, as text, not at all, and as an unknown 7. Block
    // id "1" occurs twice, which the id list further down must reduce to one.
    const std::string entries =
        R"({"advice":["a","a"],"subblock_detail":[{"block_id":"1","unit":2},{"block_id":"2","unit":"1"},)"
        R"({"block_id":"1"},{"block_id":"3","unit":7}]})";
    Vorn::Test::LogCapture log;
    const auto data = ParseLoadInfoData(entries);
    ASSERT_TRUE(data.has_value());
    std::vector<std::string> units;
    for (const auto& item : data->detailDataList) {
        units.push_back(item.compare.unit);
    }
    // The number 2 and the text "1" are both understood, a missing unit falls back to the
    // duration, and 7 gives an empty unit with one log line. The escape bytes are the UTF-8 form
    // of the micro sign's Greek letter; the escape ends at "s" because that is no hex digit.
    EXPECT_EQ(units, (std::vector<std::string>{"Data Volume(byte)", "Instructions", "Duration(\xCE\xBCs)", ""}));
    EXPECT_EQ(log.Count("Unknown data block type: 7"), 1u);
    // Repeated advice is kept by this reader.
    EXPECT_EQ(data->advice, (std::vector<std::string>{"a", "a"}));

    struct Case {
        std::string name;
        std::vector<std::pair<uint8_t, std::string>> blocks;
        bool result;
        std::vector<std::string> ids;
        size_t chart;
        size_t table;
    };
    // Ids are listed once, in order of first appearance, chart before table: "9", "1" from the
    // chart, then "2", "3" from the table. Item counts are not reduced, so the table still has 4.
    // Blocks that fail to parse still give true with empty data; false is returned only when
    // neither block exists.
    const std::vector<Case> cases = {
        {"only the table", {{DETAILS_LOAD_TABLE, entries}}, true, {"1", "2", "3"}, 0, 4},
        {"both, distinct ids across them", {{DETAILS_LOAD_CHART, R"({"subblock_detail":[{"block_id":"9"},{"block_id":"1"}]})"},
                                            {DETAILS_LOAD_TABLE, entries}}, true, {"9", "1", "2", "3"}, 2, 4},
        {"two blocks that are not JSON", {{DETAILS_LOAD_CHART, "{"}, {DETAILS_LOAD_TABLE, "no"}}, true, {}, 0, 0},
        {"neither block", {{DETAILS_BASE_INFO, "{}"}}, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        DetailsBin bin(c.blocks);
        // A new result for each case, so that ids and counts from the previous one cannot carry
        // over.
        DetailsLoadInfo info;
        EXPECT_EQ(ReadDetailsLoadInfo(bin.path, bin.index, info), c.result) << c.name;
        EXPECT_EQ(info.blockIdList, c.ids) << c.name;
        EXPECT_EQ(info.chartData.detailDataList.size(), c.chart) << c.name;
        EXPECT_EQ(info.tableData.detailDataList.size(), c.table) << c.name;
    }
}

TEST(DetailsData, MemoryGraphAndTableOfOneBlock)
{
    // Core "0" appears twice, and the list ends with a bare 5 that is not an object. "Cube" is a
    // string where an object is expected. The unit entries try different spellings of `display`.
    const std::string graphs =
        R"({"core_memory_map":[{"core_no":"0","advice":["a",3,"b"],"memory_unit":[{"display":1},{"display":"1"},)"
        R"({"display":1.9},{"display":0},{"display":0.5},{"display":true},{}],"L2cache":{"hit":"3","hit_ratio":"0.5"},)"
        R"("Vector":{"cycle":"10"},"Cube":"no"},{"core_no":"1"},{"core_no":"0","op_type":"second"}, 5]})";
    DetailsBin bin({{DETAILS_MEMORY_GRAPH, graphs},
                    {DETAILS_MEMORY_TABLE,
                     R"({"table_per_block":[{"block_id":"7","advice":["x"],"table_detail":[)"
                     R"({"table_name":"t","header_name":["h"],"row":[]},{"table_name":"no rows"},)"
                     R"({"table_name":"r","row":[{"name":"n","value":["1","2"]}]}]},{"block_id":"8"}]})"}});
    Vorn::Test::LogCapture log;
    std::vector<DetailsMemoryGraph> found;
    EXPECT_TRUE(ReadDetailsMemoryGraph("0", bin.path, bin.index, found));
    ASSERT_EQ(found.size(), 2u) << "both matches, in file order";
    EXPECT_EQ(found[1].blockType, "second");
    EXPECT_EQ(log.Count("Details memory graph data is not unique, block id:0"), 1u);
    EXPECT_EQ(log.Count("JSON is not a string when getting string without key."), 1u) << "the 3 of the advice";
    EXPECT_EQ(found[0].advice, (std::vector<std::string>{"a", "", "b"}));
    std::vector<bool> display;
    for (const auto& unit : found[0].memoryUnit) {
        display.push_back(unit.compare.display);
    }
    // The flag follows the integer reading of the member: 1, "1" and 1.9 (cut to 1) are true,
    // while 0, 0.5 (cut to 0), the JSON value true and a missing member are false.
    EXPECT_EQ(display, (std::vector<bool>{true, true, true, false, false, false, false}));
    EXPECT_EQ(found[0].l2Cache.compare.hit, "3");
    EXPECT_EQ(found[0].vector.compare.cycle, "10");
    // The section had the wrong type, so its fields stay empty and the rest of the core is still
    // read.
    EXPECT_EQ(found[0].cube.compare.cycle, "");
    // Emptied first, so that the earlier matches cannot hide what the next calls return.
    found.clear();
    // An id that matches no core is a success with no result. An empty id below is treated the
    // same way, but leaves a log line.
    EXPECT_TRUE(ReadDetailsMemoryGraph("42", bin.path, bin.index, found));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(ReadDetailsMemoryGraph("", bin.path, bin.index, found));
    EXPECT_TRUE(log.Contains("Block id is empty when get details memory graph."));

    std::vector<DetailsMemoryTable> tables;
    EXPECT_TRUE(ReadDetailsMemoryTable("7", bin.path, bin.index, tables));
    ASSERT_EQ(tables.size(), 1u);
    // An empty "row" array is enough to keep a table, so "t" stays with zero rows; only "no rows",
    // which has no such member, is dropped.
    ASSERT_EQ(tables[0].tableDetail.size(), 2u) << "a table without \"row\" is left out";
    EXPECT_TRUE(tables[0].tableDetail[0].row.empty());
    EXPECT_EQ(tables[0].tableDetail[1].row[0].compare.value, (std::vector<std::string>{"1", "2"}));
    tables.clear();
    // Block 8 has no "table_detail". The block itself is still returned, with an empty table list,
    // and the gap is logged.
    EXPECT_TRUE(ReadDetailsMemoryTable("8", bin.path, bin.index, tables));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_TRUE(tables[0].tableDetail.empty());
    EXPECT_TRUE(log.Contains("Memory table data invalid, table per block lacks table detail member."));
}

TEST(DetailsData, CorruptBlocksGiveTheirFailureWithOneLine)
{
    struct Case {
        std::string name;
        std::string text;
        std::string log;
    };
    // The first three texts fail to parse, the third because its 300 levels exceed the depth
    // limit. The last is valid JSON whose core map is an object instead of an array, and it has
    // its own message.
    const std::vector<Case> cases = {
        {"cut short", R"({"core_memory_map":[{"core_no":"0")", "Parse memory graph data error:"},
        {"not JSON", "not json", "Parse memory graph data error:"},
        {"deeper than 256 levels", Vorn::Test::Nested(300), "Parse memory graph data error:"},
        {"wrong types", R"({"core_memory_map":{"core_no":"0"}})", "Memory graph data invalid."},
    };
    for (const Case& c : cases) {
        // The same text goes into both blocks, so the two readers can be compared on identical
        // input.
        DetailsBin bin({{DETAILS_MEMORY_GRAPH, c.text}, {DETAILS_BASE_INFO, c.text}});
        Vorn::Test::LogCapture log;
        std::vector<DetailsMemoryGraph> graphs;
        EXPECT_FALSE(ReadDetailsMemoryGraph("0", bin.path, bin.index, graphs)) << c.name;
        EXPECT_EQ(log.Count(c.log), 1u) << c.name;
        DetailsBaseInfo info;
        const bool read = ReadDetailsBaseInfo(bin.path, bin.index, info);
        // The base information reader fails only on text that does not parse. Valid JSON without
        // the expected members gives true and empty fields, where the graph reader returns false.
        EXPECT_EQ(read, c.name == "wrong types") << c.name;
    }
    // Here the members exist but have the wrong types: a number for the name, a string for the
    // size, an object for the rows. Each one reads as empty without failing the whole block.
    DetailsBin wrong({{DETAILS_BASE_INFO, R"({"name":1,"block_detail":{"size":"1","row":{"value":2}},"pid":[]})"}});
    DetailsBaseInfo info;
    EXPECT_TRUE(ReadDetailsBaseInfo(wrong.path, wrong.index, info));
    EXPECT_TRUE(info.name.empty() && info.blockDetail.size.empty() && info.blockDetail.row.empty());
}

// Cuts the body out of the serialized response, so the tests can compare it as exact text, member
// order included.
std::string Body(const JsonResponse& response)
{
    const std::string text = Vorn::Test::TextOf(response.ToJson());
    const size_t body = text.find(R"("body":)");
    // The marker is 7 characters long, and the eighth removed is the closing brace of the whole
    // message, so the body must be the last member. For {"body":{}} the length is 11 and the
    // marker starts at 1, so 2 characters are taken from position 8: {}.
    return text.substr(body + 7, text.size() - body - 8);
}

TEST(DetailsJson, CompareItemsAdviceAndTablesAreWrittenAsTheViewsRead)
{
    DetailsBaseInfoResponse base;
    base.baseInfo.compare.name = "op";
    // The table name and the row name are both "hidden" because the base information JSON writes
    // neither; a row is just its values there.
    base.baseInfo.compare.blockDetail = {"hidden", {"1"}, {"h"}, {{"hidden", {"v"}}}};
    base.baseInfo.compare.advice = {"a", "a"};
    EXPECT_EQ(Body(base),
              R"({"compare":{"name":"op","soc":"","opType":"","blockDim":"","mixBlockDim":"","duration":"",)"
              R"("deviceId":"","pid":"","blockDetail":{"headerName":["h"],"size":["1"],"row":[{"value":["v"]}]},)"
              R"("advice":["a","a"]},"baseline":{"name":"","soc":"","opType":"","blockDim":"","mixBlockDim":"",)"
              R"("duration":"","deviceId":"","pid":"","blockDetail":{"headerName":[],"size":[],"row":[]},"advice":[]}})");

    DetailsLoadInfoResponse load;
    load.blockIdList = {"1"};
    CompareItem<DetailsLoadInfoItem> item;
    // The original text "10.50" must come out with its trailing zero, next to the shortened
    // "10.5".
    item.compare = {"1", "t", "n", "u", "10.5", "10.50"};
    item.diff.value = "7.25";
    load.chartData.detailDataList = {item};
    load.chartData.advice = {"x", "x"};
    EXPECT_EQ(Body(load),
              R"({"blockIdList":["1"],"chartData":{"detailDataList":[{"compare":{"blockId":"1","blockType":"t",)"
              R"("name":"n","unit":"u","value":"10.5","originValue":"10.50"},"baseline":{"blockId":"","blockType":"",)"
              R"("name":"","unit":"","value":"","originValue":""},"diff":{"blockId":"","blockType":"","name":"",)"
              R"("unit":"","value":"7.25","originValue":""}}],"advice":["x","x"]},)"
              R"("tableData":{"detailDataList":[],"advice":[]}})");

    DetailsMemoryGraphResponse graph;
    DetailsMemoryGraph core;
    core.blockId = "0";
    // Repeated advice is reduced to the first occurrence, so A, B, A is written as ["A","B"]. The
    // base information and workload responses above write duplicates as they are.
    core.advice = {"A", "B", "A"};
    core.memoryUnit.resize(1);
    core.memoryUnit[0].compare.display = true;
    graph.coreMemory = {core};
    const std::string graphText = Body(graph);
    EXPECT_NE(graphText.find(R"({"coreMemory":[{"advice":["A","B"],"blockId":"0","l2Cache":{"compare":{"hitRatio":"",)"),
              std::string::npos)
        << graphText;
    EXPECT_NE(graphText.find(R"("memoryUnit":[{"compare":{"request":"","requestSuffix":"","display":true,)"
                             R"("peakRatio":"","bandwidth":"","bandwidthSuffix":"","memoryPath":""},)"
                             R"("baseline":{"request":"","requestSuffix":"","display":false)"),
              std::string::npos)
        << graphText;

    DetailsMemoryTableResponse table;
    DetailsMemoryTable block;
    block.advice = {"A", "A"};
    MemoryTableDetail detail;
    detail.tableName = "t";
    detail.row.resize(1);
    // Row names are written in this response, unlike in the base information, where the same kind
    // of row loses its name.
    detail.row[0].compare = {"n", {"1"}};
    block.tableDetail = {detail};
    table.memoryTable = {block};
    EXPECT_EQ(Body(table),
              R"({"memoryTable":[{"advice":["A"],"blockId":"","tableOpType":"","tableDetail":[{"headerName":[],)"
              R"("tableName":"t","size":[],"row":[{"compare":{"name":"n","value":["1"]},"baseline":{"name":"",)"
              R"("value":[]},"diff":{"name":"","value":[]}}]}]}]})");
}

TEST(DetailsJson, CachelineBodyIsItsTextOnlyWhenThatIsOneObject)
{
    // The stored text is used only if, apart from surrounding whitespace, it is exactly one JSON
    // object. Empty text, an array, a string, or an object followed by more text all become {}, so
    // the body is an object in each case.
    for (const auto& [text, body] : std::vector<std::pair<std::string, std::string>>{
             {"", "{}"}, {" \t\r\n", "{}"}, {"[1, 2]", "{}"}, {R"({"a":1} x)", "{}"}, {"\"text\"", "{}"},
             {R"( {"a":{"b":[1,{"c":null}]},"d":"e"} )", R"({"a":{"b":[1,{"c":null}]},"d":"e"})"}}) {
        CachelineRecordResponse response;
        response.records = text;
        EXPECT_EQ(Body(response), body) << text;
    }
    TopWarpStallReasonResponse stalls;
    EXPECT_EQ(Body(stalls), R"({"unit":"","data":[]})");
    CompareItem<TopWarpStallReason> reason;
    // The cast comes before the shift because moving a 1 of type int by 62 places is undefined
    // where int has 32 bits. The result, 2^62, has to be written as a plain integer with all its
    // digits.
    reason.compare = {"A", static_cast<int64_t>(1) << 62};
    stalls.data = {reason};
    EXPECT_EQ(Body(stalls), R"({"unit":"","data":[{"compare":{"name":"A","value":4611686018427387904},)"
                            R"("baseline":{"name":"","value":0},"diff":{"name":"","value":0}}]})");
}

}  // namespace

namespace {

TEST(DetailsData, WarpStallReasonsKeepTheIntegerMembersInOrder)
{
    struct Case {
        std::string name;
        std::vector<std::string> blocks;
        bool result;
        std::vector<std::string> reasons;
    };
    // Fractions and texts are skipped, and the rest keep file order. An unsigned value above the
    // range stops at the int64_t maximum, whereas the general integer getter gives 0 for it. A
    // table that is empty or is no object counts as a failure, and of two blocks only the first is
    // read.
    const std::vector<Case> cases = {
        {"integers only", {R"({"top_stall_reason_table":{"a":3,"b":2.5,"c":"text","d":-1,"e":18446744073709551615}})"},
         true, {"a=3", "d=-1", "e=9223372036854775807"}},
        {"an array", {R"({"top_stall_reason_table":[1]})"}, false, {}},
        {"an empty table", {R"({"top_stall_reason_table":{}})"}, false, {}},
        {"the first of two blocks", {R"({"top_stall_reason_table":{"x":1}})", R"({"top_stall_reason_table":{"y":2}})"},
         true, {"x=1"}},
        {"not JSON", {"{"}, false, {}},
    };
    for (const Case& c : cases) {
        // Declared before the parser, so it is destroyed after it: the bin and the database stay
        // in place for as long as the parser exists.
        Vorn::Test::TempDir dir("pendrask-stalls");
        Vorn::Test::OperatorBinBuilder bin;
        for (const auto& text : c.blocks) {
            bin.AddJson(TOP_WARP_STALL_REASON, text);
        }
        const std::string path = bin.Write(dir.Path() / "s.bin");
        // Set before parsing, the same order that OpenDetailsBin follows.
        Vorn::Module::ParseStatusManager::Instance().SetImportResponded();
        SourceFileParser parser;
        parser.SetFilePath(path);
        ASSERT_TRUE(parser.Parse({}, "stalls", path, (dir.Path() / "s.db").string()));
        // Waiting here, before the log capture is created, keeps messages of the parser's
        // background tasks out of the count below.
        parser.WaitForTasks();
        Vorn::Test::LogCapture log;
        std::vector<TopWarpStallReason> reasons;
        EXPECT_EQ(parser.GetTopWarpStallReasons(reasons, false), c.result) << c.name;
        std::vector<std::string> got;
        for (const auto& reason : reasons) {
            got.push_back(reason.name + "=" + std::to_string(reason.value));
        }
        EXPECT_EQ(got, c.reasons) << c.name;
        // The message is expected once for the unparsable block and not at all in the other cases,
        // although several of those also return false.
        EXPECT_EQ(log.Count("Illegal top warp stall reason data, can't parse into json"), c.name == "not JSON" ? 1u : 0u);
        std::vector<TopWarpStallReason> baseline;
        // The flag selects the baseline file instead of the opened one. None was set, so this
        // fails even where the first call succeeded.
        EXPECT_FALSE(parser.GetTopWarpStallReasons(baseline, true)) << "no baseline file";
        parser.Reset();
    }
}

}  // namespace
