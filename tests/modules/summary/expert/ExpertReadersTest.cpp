// The readers of an expert folder: the model generation configuration, the deployment files
// and the hotspot files, over files written in a temporary folder and a registered cluster
// database.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/BaseModule.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/summary/expert/ExpertDeploymentParser.h"
#include "modules/summary/expert/ExpertHotspotParser.h"
#include "modules/summary/expert/ModelGenConfigReader.h"
#include "tests/modules/summary/expert/ExpertFolder.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::ModuleRequestHandler;
using Vorn::Module::Summary::ExpertDeploymentParser;
using Vorn::Module::Summary::ExpertHotspotParser;
using Vorn::Module::Summary::ModelGenConfig;
using Vorn::Module::Summary::ModelGenConfigReader;
using Vorn::Module::Summary::ModelInfo;
using Vorn::Test::LogCapture;
using Vorn::Test::WriteFile;

// The code recorded for the request on this thread; 0 without one.
int RecordedCode()
{
    const auto recorded = ModuleRequestHandler::GetRequestContextError();
    return recorded.has_value() ? recorded->code : 0;
}

// The parsers under test write through the database handle, while the checks read the file with
// SQL. Each test starts with an empty folder and a newly made database.
class ExpertReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModuleRequestHandler::ClearRequestContextError();
        clusterDb = Vorn::Test::MakeTextCluster(data.Path() / "cluster", false);
        pool.emplace("expert-readers", clusterDb, Vorn::Module::Timeline::DataType::TEXT);
        // Finds the database by the name registered on the line before, so the two strings must be
        // equal.
        database = Vorn::Module::Timeline::GetClusterDatabase("expert-readers");
        ASSERT_NE(database, nullptr);
    }
    void TearDown() override { ModuleRequestHandler::ClearRequestContextError(); }

    // The name matters as much as the content, because the parsers take stage and rank from it.
    // Writing the same name again replaces the file, which the case loops rely on; a name may
    // include a subfolder, such as "a/...".
    std::string File(const std::string& name, const std::string& content)
    {
        return WriteFile(data.Path() / "in" / name, content);
    }

    // stage|rank|layer|local expert|visits of the stored hotspot rows, after a flush.
    std::vector<std::string> HotspotRows()
    {
        // EXPECT and not ASSERT, since gtest's fatal assertions only compile in functions that
        // return void.
        EXPECT_TRUE(database->FlushExpertHotspot());
        return Vorn::Test::ReadSqlRows(clusterDb, "SELECT modelStage, rankId, layer, localExpertId, visits FROM "
                                                  "ExpertHotspotInfo ORDER BY modelStage, rankId, layer, localExpertId");
    }
    // Flushes first, because parsed rows may still be waiting in the database object. It reads the
    // whole table with no version filter, so a test that compares several parses must empty the
    // table between them.
    std::vector<std::string> DeploymentRows()
    {
        EXPECT_TRUE(database->FlushExpertDeployment());
        return Vorn::Test::ReadSqlRows(clusterDb, "SELECT modelStage, rankId, layer, expertList, version FROM "
                                                  "ExpertDeploymentInfo ORDER BY modelStage, layer, rankId");
    }

    // Declared before the pool and the handle so that it is destroyed after them, while their
    // database file still exists.
    Vorn::Test::TempDir data{"pendrask-expert-readers"};
    fs::path clusterDb;
    std::optional<Vorn::Test::ScopedClusterPool> pool;
    std::shared_ptr<Vorn::Module::VirtualClusterDatabase> database;
};

// ---- Model generation configuration ----

TEST_F(ExpertReaders, ConfigurationCountsMessagesAndCodes)
{
    const std::string NEGATIVE = "Fail to read model gen config file, the number of moe layer can't less than zero.";
    const std::string EMPTY = "Fail to read model gen config file, the file is empty.";
    struct Case {
        std::string content;  // "<missing>": no file
        int64_t count;
        std::string error;
        int code;
        std::string log;
    };
    // Fractions are cut towards zero, so 7.9 counts as 7 and -0.5 as 0, which is not negative.
    // 3000000000 is above the 32-bit limit of 2147483647: as text it ends in the negative-count
    // error, as a number it counts as 0. Values that cannot be converted count as 0 and leave only
    // a log line, without an error.
    const std::vector<Case> cases = {
        {"{}", 0, "", 0, ""},
        {R"({"num_moe_layers": 7})", 7, "", 0, ""},
        {R"({"num_moe_layers": 7.9})", 7, "", 0, ""},
        {R"({"num_moe_layers": "7"})", 7, "", 0, ""},
        {R"({"num_moe_layers": -0.5})", 0, "", 0, ""},
        {R"({"num_moe_layers": -1})", 0, NEGATIVE, 4301, ""},
        {R"({"num_moe_layers": "3000000000"})", 0, NEGATIVE, 4301, ""},
        {R"({"num_moe_layers": 3000000000})", 0, "", 0, ""},
        {R"({"num_moe_layers": "abc"})", 0, "", 0, "Invalid argument: stoll"},
        {R"({"num_moe_layers": true})", 0, "", 0, ""},
        {R"({"num_moe_layers": null})", 0, "", 0, ""},
        {R"({"num_moe_layers": 1e300})", 0, "", 0, "Value out of range: 1e+300"},
        {R"([1, 2])", 0, "Fail to parser config file, data in wrong format.", 4301, ""},
        {"", 0, EMPTY, 4301, ""},
        {"<missing>", 0, EMPTY, 4301, ""},
    };
    for (const Case& c : cases) {
        ModuleRequestHandler::ClearRequestContextError();
        // This path is never created. A missing file is expected to give the same message and code
        // as an empty one.
        const std::string path = c.content == "<missing>" ? (data.Path() / "none.json").string()
                                                          : File("model_gen_config.json", c.content);
        // Created after the file is written and just before the read, so that it covers the read
        // itself.
        LogCapture log;
        std::string error;
        const ModelGenConfig config = ModelGenConfigReader::Read(path, error);
        EXPECT_EQ(config.moeLayerCount, c.count) << c.content;
        EXPECT_EQ(error, c.error) << c.content;
        EXPECT_EQ(RecordedCode(), c.code) << c.content;
        // An empty log text in the table means the log is not checked for that case, not that it
        // must be empty.
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.content;
        }
    }
}

TEST_F(ExpertReaders, ConfigurationWithBadJsonHasAMessageAndNoCode)
{
    std::string error;
    // Callers have to test the message as well as the code: broken JSON sets only the message, and
    // the count of 0 looks just like that of a valid file without the key.
    const auto config = ModelGenConfigReader::Read(File("model_gen_config.json", "{\"num_moe_layers\": "), error);
    EXPECT_EQ(config.moeLayerCount, 0);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(RecordedCode(), 0);
    // Deep nesting is refused by the parser's limit, not by the stack.
    error.clear();
    ModelGenConfigReader::Read(File("model_gen_config.json", std::string(100000, '[')), error);
    EXPECT_FALSE(error.empty());
}

// ---- Deployment files ----

TEST_F(ExpertReaders, DeploymentRowsAndStageCounts)
{
    ExpertDeploymentParser parser(database);
    // One layer on two devices: device 0 holds experts 0 and 1, device 1 holds 2 and 3. The expert
    // number is the highest id plus one, here 3 + 1 = 4.
    ASSERT_TRUE(parser.Parse(File("decode_global_deployment.json", Vorn::Test::DeploymentJson(1, 2)), "v1"));
    EXPECT_EQ(DeploymentRows(), (std::vector<std::string>{"decode|0|0|0,1|v1", "decode|1|0|2,3|v1"}));
    const auto info = parser.GetModelInfo();
    ASSERT_EQ(info.count("decode"), 1u);
    EXPECT_EQ(info.at("decode").expertNumber, 4);
    EXPECT_EQ(info.at("decode").rankNumber, 2);
    EXPECT_EQ(info.at("decode").moeLayer, 1);
}

TEST_F(ExpertReaders, DeploymentFaultsKeepTheRowsReadBefore)
{
    struct Case {
        std::string name;
        std::string content;
        bool result;
        std::vector<std::string> rows;
    };
    const std::string device0 = R"({"device_id":0,"device_expert":[0,1]})";
    // In the first two cases a valid device is followed by a layer without "device_list" or a
    // device without experts: the parse fails, yet the row already read stays. In the third, the
    // text "3" is read as 0, so the list is "0,4" and the parse succeeds. The rest fail before any
    // row, the last one because its file name has no stage.
    const std::vector<Case> cases = {
        {"prefill_global_deployment.json",
         R"({"moe_layer_count":2,"layer_list":[{"layer_id":0,"device_count":1,"device_list":[)" + device0 +
             R"(]},{"layer_id":1,"device_count":1}]})",
         false, {"prefill|0|0|0,1|v"}},
        {"prefill_global_deployment.json",
         R"({"layer_list":[{"layer_id":0,"device_list":[)" + device0 + R"(,{"device_id":1,"device_expert":[]}]}]})",
         false, {"prefill|0|0|0,1|v"}},
        {"prefill_global_deployment.json", R"({"layer_list":[{"layer_id":0,"device_list":[{"device_id":0,"device_expert":["3",4]}]}]})",
         true, {"prefill|0|0|0,4|v"}},
        {"prefill_global_deployment.json", R"([1])", false, {}},
        {"prefill_global_deployment.json", R"({"layer_list":[7]})", false, {}},
        {"prefill_global_deployment.json", R"({"layer_list":{}})", false, {}},
        {"prefill_global_deployment.json", std::string(100000, '[') + std::string(100000, ']'), false, {}},
        {"prefill_global_deployment.json", "", false, {}},
        {"global_deployment.json", R"({"layer_list":[]})", false, {}},
    };
    for (const Case& c : cases) {
        // DeploymentRows reads the whole table, so rows kept from the previous case would show up
        // in this one.
        ASSERT_TRUE(database->DeleteExpertDeployment("", ""));
        // A new parser for each case, because a parser carries its stage counts from one file to
        // the next.
        ExpertDeploymentParser parser(database);
        LogCapture log;
        // One case holds 200000 brackets, so failure messages show just the first 80 characters.
        EXPECT_EQ(parser.Parse(File(c.name, c.content), "v"), c.result) << c.content.substr(0, 80);
        EXPECT_EQ(DeploymentRows(), c.rows) << c.content.substr(0, 80);
        if (c.content.find("\"3\"") != std::string::npos) {
            EXPECT_TRUE(log.Contains("JSON is not a int when getting int without key. Returning 0."));
        }
    }
    // Without a database even a valid deployment file is refused.
    ExpertDeploymentParser none(nullptr);
    EXPECT_FALSE(none.Parse(File("decode_global_deployment.json", Vorn::Test::DeploymentJson()), "v"));
}

TEST_F(ExpertReaders, DeploymentCountsWithoutLayerCountAndOverTwoFiles)
{
    ExpertDeploymentParser parser(database);
    ASSERT_TRUE(parser.Parse(File("a/decode_global_deployment.json",
                                  R"({"layer_list":[{"layer_id":0,"device_count":3,"device_list":[{"device_id":0,"device_expert":[9]}]}]})"),
                             "v"));
    // The MoE layer count comes from "moe_layer_count", not from the length of "layer_list": one
    // layer is listed here and the count is still 0.
    EXPECT_EQ(parser.GetModelInfo().at("decode").moeLayer, 0);
    // Both files belong to the stage "decode". The rank number ends at the second file's 2
    // although the first states 3 devices, while the expert number keeps the larger value.
    ASSERT_TRUE(parser.Parse(File("b/decode_global_deployment.json", Vorn::Test::DeploymentJson(2, 2)), "v"));
    const ModelInfo decode = parser.GetModelInfo().at("decode");
    EXPECT_EQ(decode.moeLayer, 2);
    EXPECT_EQ(decode.rankNumber, 2);
    EXPECT_EQ(decode.expertNumber, 10);  // the larger of 9 + 1 and 3 + 1
    // The largest expert id does not overflow the count.
    ExpertDeploymentParser large(database);
    // Highest id plus one would be 2147483648, one more than a 32-bit count can hold, so the
    // result stays at 2147483647. The missing "layer_id" does not make the parse fail.
    ASSERT_TRUE(large.Parse(File("c/prefill_global_deployment.json",
                                 R"({"layer_list":[{"device_list":[{"device_id":0,"device_expert":[2147483647]}]}]})"),
                            "v"));
    EXPECT_EQ(large.GetModelInfo().at("prefill").expertNumber, 2147483647);
}

// ---- Hotspot files ----

TEST_F(ExpertReaders, HotspotKeepsTheLastLinesOfTheConfiguredCount)
{
    ExpertHotspotParser parser({4}, database);
    ASSERT_TRUE(parser.Parse(File("prefill_3.csv", Vorn::Test::HotspotCsv("prefill", 3)), "v1"));
    std::vector<std::string> expected;
    for (int layer = 0; layer < 4; ++layer) {
        for (int column = 0; column < 2; ++column) {
            expected.push_back("prefill|3|" + std::to_string(layer) + "|" + std::to_string(column) + "|" +
                               std::to_string(Vorn::Test::Visits("prefill", 3, layer + 2, column)));
        }
    }
    EXPECT_EQ(HotspotRows(), expected);
    const ModelInfo prefill = parser.GetModelInfo().at("prefill");
    // The rank number is the highest rank in the file names plus one, so prefill_3 alone gives 4.
    // The expert number is the slots per line times the ranks: 2 * 4 = 8.
    EXPECT_EQ(std::make_tuple(prefill.moeLayer, prefill.rankNumber, prefill.expertNumber), std::make_tuple(4, 4, 8));

    // A configured count of 0 keeps no line, so layers and experts are 0, but the file name still
    // gives 1 + 1 = 2 ranks.
    ExpertHotspotParser none({0}, database);
    ASSERT_TRUE(none.Parse(File("decode_1.csv", "1,2\n3,4\n"), "v2"));
    const ModelInfo decode = none.GetModelInfo().at("decode");
    EXPECT_EQ(std::make_tuple(decode.moeLayer, decode.rankNumber, decode.expertNumber), std::make_tuple(0, 2, 0));
}

TEST_F(ExpertReaders, HotspotLineSplitting)
{
    using Fields = std::vector<std::string>;
    // A trailing comma adds no field, while an empty field in the middle is kept, so later cells
    // do not shift to another slot.
    EXPECT_EQ(ExpertHotspotParser::SplitLine("1,2,"), (Fields{"1", "2"}));
    EXPECT_EQ(ExpertHotspotParser::SplitLine("5,,7"), (Fields{"5", "", "7"}));
    // Quotes are removed only from the last field; an earlier one keeps them, though a comma
    // inside them does not split it.
    EXPECT_EQ(ExpertHotspotParser::SplitLine("3,\"12\""), (Fields{"3", "12"}));
    EXPECT_EQ(ExpertHotspotParser::SplitLine("\"12\",3"), (Fields{"\"12\"", "3"}));
    EXPECT_EQ(ExpertHotspotParser::SplitLine("\"1,2\",3"), (Fields{"\"1,2\"", "3"}));
    EXPECT_EQ(ExpertHotspotParser::SplitLine("4,5\r"), (Fields{"4", "5"}));
    EXPECT_EQ(ExpertHotspotParser::SplitLine(""), Fields{});
    EXPECT_EQ(ExpertHotspotParser::ParseVisits("12"), 12u);
    // Leading blanks are skipped and reading stops at the first character that is no digit. Text
    // that does not start with a number, including a field that kept its quotes, gives 0, as does
    // a number too large for the type.
    EXPECT_EQ(ExpertHotspotParser::ParseVisits(" 7x"), 7u);
    EXPECT_EQ(ExpertHotspotParser::ParseVisits("\"12\""), 0u);
    EXPECT_EQ(ExpertHotspotParser::ParseVisits(""), 0u);
    EXPECT_EQ(ExpertHotspotParser::ParseVisits("99999999999999999999999"), 0u);
    EXPECT_EQ(ExpertHotspotParser::ParseVisits("';--"), 0u);
}

TEST_F(ExpertReaders, HotspotRowSizeWarningsAndWindowsLineEnds)
{
    ExpertHotspotParser parser({4}, database);
    LogCapture log;
    ASSERT_TRUE(parser.Parse(File("decode_0.csv", "1,2\r\n3,4,5\r\n\r\n6,7\r\n"), "v"));
    EXPECT_TRUE(log.Contains("Invalid row size, model type:decode, rank id:0, row number:1"));
    EXPECT_TRUE(log.Contains("Invalid row size, model type:decode, rank id:0, row number:2"));
    EXPECT_EQ(HotspotRows(), (std::vector<std::string>{"decode|0|0|0|1", "decode|0|0|1|2", "decode|0|1|0|3",
                                                       "decode|0|1|1|4", "decode|0|1|2|5", "decode|0|3|0|6",
                                                       "decode|0|3|1|7"}));
    // The blank line still counts as a layer, so layer 3 keeps its number and the count stays 4.
    EXPECT_EQ(parser.GetModelInfo().at("decode").moeLayer, 4);
}

TEST_F(ExpertReaders, HotspotNamesRanksAndUnreadableFiles)
{
    ExpertHotspotParser parser({4}, database);
    // A rank of five digits is not accepted in a file name, so this file is refused and adds
    // nothing to the counts.
    EXPECT_FALSE(parser.Parse(File("decode_12345.csv", "1\n"), "v"));
    ASSERT_TRUE(parser.Parse(File("decode_9.csv", "1,2\n"), "v"));
    ASSERT_TRUE(parser.Parse(File("decode_7.csv", "1,2\n"), "v"));
    // Rank 7 is read after rank 9, and the count stays 9 + 1 = 10: the highest rank decides, not
    // the latest file.
    EXPECT_EQ(parser.GetModelInfo().at("decode").rankNumber, 10);
    // A file that cannot be read gives no rows, and the stage's counts follow.
    EXPECT_TRUE(parser.Parse((data.Path() / "in" / "decode_11.csv").string(), "v"));
    // The file decode_11.csv does not exist, yet its name raises the rank number to 12, while
    // layers and experts fall to 0. The true result of Parse therefore does not prove that rows
    // were read.
    const ModelInfo decode = parser.GetModelInfo().at("decode");
    EXPECT_EQ(std::make_tuple(decode.moeLayer, decode.rankNumber, decode.expertNumber), std::make_tuple(0, 12, 0));
    // As with the deployment parser, a null database makes Parse return false.
    ExpertHotspotParser none({4}, nullptr);
    EXPECT_FALSE(none.Parse(File("decode_1.csv", "1\n"), "v"));
}

}  // namespace
