// Streaming "cluster_communication.json" into the time, bandwidth and group tables.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationGroupParser.h"
#include "modules/communication/CommunicationInfoSaxHandler.h"
#include "tests/modules/communication/CommunicationImportSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::ParseState;
using Vorn::Module::ParseStatusManager;
using Vorn::Module::Timeline::CommunicationInfoSaxHandler;
using Vorn::Test::CommunicationImport;
using Vorn::Test::LogCapture;

// Pastes `members` in unchecked, so a caller can also pass a value that is left open, as the
// nesting test does.
std::string TimeInfo(const std::string& members)
{
    return "{\"Communication Time Info\": {" + members + "}}";
}

// One rank's record of an operator.
std::string Rank(const std::string& rank, const std::string& body)
{
    return "\"" + rank + "\": " + body;
}

// Gives the nesting of the communication file: rank set, step, operators, and below them the
// ranks. The `operators` text goes in raw, and the default "step1" is stored as iteration_id 1.
std::string File(const std::string& operators, const std::string& group = "(0,1)", const std::string& step = "step1")
{
    return "{\"" + group + "\": {\"" + step + "\": {" + operators + "}}}";
}

TEST(CommunicationInfoImport, TimeRowsTakeTheirKeysAndValues)
{
    CommunicationImport import;
    const auto op = [](const char* name, const char* start) {
        return "\"" + std::string(name) + "\": {" +
               Rank("3", TimeInfo(std::string("\"Start Timestamp(us)\": ") + start +
                                  ", \"Elapse Time(ms)\": 1.5, \"Transit Time(ms)\": 0.5, \"Wait Time(ms)\": 0.25, "
                                  "\"Idle Time(ms)\": 0.125, \"Synchronization Time(ms)\": 2, "
                                  "\"Synchronization Time Ratio\": 0.75, \"Wait Time Ratio\": 0.5, \"Other\": 9")) +
               "}";
    };
    // Each operator covers one rule. Start times are stored in thousandths of a microsecond and
    // cut, not rounded: 12.34567 gives 12345 and 12 gives 12000. The negative -5.5 and the
    // exponent form 1.5e3 are both stored as 0. Names split at the last "@", so
    // "allReduce_1@123@456" keeps "allReduce_1@123" with the suffix 456, and "@g1" has an empty
    // name. The "Other" member leaves no trace in the row.
    const std::string json = File(op("a@g1", "12.34567") + ", " + op("b@g1", "12") + ", " + op("c@g1", "-5.5") +
                                  ", " + op("allReduce_1@123@456", "1.5e3") + ", " + op("@g1", "1"));
    ASSERT_FALSE(import.Communication(json).IsError());
    EXPECT_EQ(import.Rows("SELECT iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, elapse_time, "
                          "synchronization_time_ratio, synchronization_time, transit_time, wait_time_ratio, "
                          "wait_time, idle_time FROM communication_time_info ORDER BY id"),
              (std::vector<std::string>{"1|1|3|a|g1|12345|1.5|0.75|2.0|0.5|0.5|0.25|0.125",
                                        "1|1|3|b|g1|12000|1.5|0.75|2.0|0.5|0.5|0.25|0.125",
                                        "1|1|3|c|g1|0|1.5|0.75|2.0|0.5|0.5|0.25|0.125",
                                        "1|2|3|allReduce_1@123|456|0|1.5|0.75|2.0|0.5|0.5|0.25|0.125",
                                        "1|1|3||g1|1000|1.5|0.75|2.0|0.5|0.5|0.25|0.125"}));
    // Five operators carry two different hashes, so two groups are added, and their ids are the
    // stage_id values seen above. Nothing registered these groups beforehand, hence the type
    // "unknown". The rank set is stored with a space after the comma although the file has none.
    EXPECT_EQ(import.Rows("SELECT id, rank_set, type, group_id_hash FROM group_id ORDER BY id"),
              (std::vector<std::string>{"1|(0, 1)|unknown|g1", "2|(0, 1)|unknown|456"}));
}

TEST(CommunicationInfoImport, BandwidthRowsKeepTheSizeDistributionAsValidJson)
{
    CommunicationImport import;
    // The size object is taken under "Size Distribution" as well as under "Sizes", and is written
    // back without its blanks. RDMA has neither, so its text stays empty and its "Other" array is
    // skipped. "Large Packet Ratio" does not fill large_package_ratio, which stays 0.0 for SDMA.
    // The PCIE entries cover odd array lengths, a quote inside a key, a text, a null and a nested
    // object.
    const std::string transports =
        R"j({"Communication Bandwidth Info": {
            "SDMA": {"Bandwidth(GB/s)": 2, "Transit Size(MB)": 3, "Transit Time(ms)": 1.5, "Large Packet Ratio": 9,
                     "Size Distribution": {"1": [3, 0.5], "2": [1, 0.25]}},
            "RDMA": {"Bandwidth(GB/s)": 1, "Other": [1, 2]},
            "PCIE": {"Sizes": {"1": [3], "2": [1, 2, 3], "q\"x": [1, 2], "s": "t", "n": null, "o": {"a": [1]}}}}})j";
    ASSERT_FALSE(import.Communication(File("\"ar@g1\": {" + Rank("0", transports) + "}")).IsError());
    EXPECT_EQ(import.Rows("SELECT transport_type, bandwidth_size, bandwidth_utilization, large_package_ratio, "
                          "size_distribution, transit_size, transit_time, op_suffix, stage_id FROM "
                          "communication_bandwidth_info ORDER BY id"),
              (std::vector<std::string>{
                  "SDMA|2.0|0.0|0.0|{\"1\":[3,0.5],\"2\":[1,0.25]}|3.0|1.5|g1|1", "RDMA|1.0|0.0|0.0||0.0|0.0|g1|1",
                  R"(PCIE|0.0|0.0|0.0|{"1":[3],"2":[1,2,3],"q\"x":[1,2],"s":"t","n":null,"o":{"a":[1]}}|0.0|0.0|g1|1)"}));
    // Every stored text reads back as JSON.
    EXPECT_EQ(import.Rows("SELECT COUNT(*) FROM communication_bandwidth_info WHERE size_distribution != '' AND "
                          "json_valid(size_distribution)"),
              (std::vector<std::string>{"2"}));
    // Reading the text back is stricter than storing it: an entry counts when its value is an
    // array of exactly two numbers. "1" has one number, "2" has three and "s" is a text, so a
    // single entry is left, and its key comes back with the quote unescaped.
    const CommunicationInfoSaxHandler::SizeMap sizes = CommunicationInfoSaxHandler::ParseSizeDistribution(
        R"({"1":[3],"2":[1,2,3],"q\"x":[1,2],"s":"t"})");
    ASSERT_EQ(sizes.size(), 1U);
    EXPECT_EQ(sizes.at("q\"x"), std::make_pair(1.0, 2.0));
}

TEST(CommunicationInfoImport, TotalsSumEachRanksOperatorsBesideHashlessKeys)
{
    const auto op = [](const char* name, const char* transit, const char* wait, const char* size,
                       const char* bandwidthTime, const char* distribution) {
        return "\"" + std::string(name) + "\": {" +
               Rank("0", std::string("{\"Communication Time Info\": {\"Start Timestamp(us)\": 5, \"Transit "
                                     "Time(ms)\": ") +
                             transit + ", \"Wait Time(ms)\": " + wait + ", \"Elapse Time(ms)\": 1}, " +
                             "\"Communication Bandwidth Info\": {\"RDMA\": {\"Transit Size(MB)\": " + size +
                             ", \"Transit Time(ms)\": " + bandwidthTime + ", \"Bandwidth(GB/s)\": 7, \"Sizes\": " +
                             distribution + "}}}") +
               "}";
    };
    // Both operators run on rank 0, so the computed total is transit 2 + 6 = 8, wait 2 + 0 = 2 and
    // elapse 1 + 1 = 2, with the wait ratio recomputed as 2 / (2 + 8) = 0.2. The start time of a
    // total is 0. For RDMA the size is 2 + 6 = 8 and the time 1 + 3 = 4, so the bandwidth is 8 / 4
    // = 2, not a sum of the 7s in the file.
    const std::string operators = op("a@g1", "2", "2", "2", "1", R"({"1": [1, 2]})") + ", " +
                                  op("b@g1", "6", "0", "6", "3", R"({"1": [3, 4], "2": [1, 1]})");
    // This key has no "@hash". Its own value of 99 is not stored, but its presence is what makes
    // the handler write computed totals.
    const std::string fileTotal = ", \"Total Op Info\": {" + Rank("0", TimeInfo("\"Transit Time(ms)\": 99")) + "}";

    CommunicationImport withTotals;
    ASSERT_FALSE(withTotals.Communication(File(operators + fileTotal)).IsError());
    EXPECT_EQ(withTotals.Rows("SELECT start_time, transit_time, wait_time, wait_time_ratio, elapse_time, op_suffix "
                              "FROM communication_time_info WHERE op_name = 'Total Op Info'"),
              (std::vector<std::string>{"0|8.0|2.0|0.2|2.0|g1"}));
    const std::vector<std::string> bandwidth = withTotals.Rows(
        "SELECT bandwidth_size, transit_size, transit_time, size_distribution FROM communication_bandwidth_info "
        "WHERE op_name = 'Total Op Info'");
    ASSERT_EQ(bandwidth.size(), 1U);
    // The text is compared up to the first brace, and the distribution entries are looked up one
    // by one below, so the check does not depend on their order. They are summed by key: "1" gives
    // [1 + 3, 2 + 4], while "2" occurs in one operator and keeps [1, 1].
    EXPECT_EQ(bandwidth[0].substr(0, bandwidth[0].find("{")), "2.0|8.0|4.0|");
    EXPECT_NE(bandwidth[0].find("\"1\":[4.000000,6.000000]"), std::string::npos) << bandwidth[0];
    EXPECT_NE(bandwidth[0].find("\"2\":[1.000000,1.000000]"), std::string::npos) << bandwidth[0];
    EXPECT_EQ(withTotals.Rows("SELECT COUNT(*) FROM communication_time_info WHERE transit_time = 99"),
              (std::vector<std::string>{"0"}));

    // The same operators without the hashless key give their two rows and no total.
    CommunicationImport everyKeyHashed;
    ASSERT_FALSE(everyKeyHashed.Communication(File(operators)).IsError());
    EXPECT_EQ(everyKeyHashed.Rows("SELECT COUNT(*) FROM communication_time_info WHERE op_name = 'Total Op Info'"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(everyKeyHashed.Rows("SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"2"}));
}

TEST(CommunicationInfoImport, TheFixtureOutputsGiveRowsOfKnownGroups)
{
    const Vorn::Test::ClusterOutputBuilder outputs;
    CommunicationImport import;
    // The groups must be in the table before the two files are streamed. The handlers then find
    // g01 and use its id 1, instead of adding a group of type "unknown" as in the tests above.
    ASSERT_TRUE(import.database->InsertGroups(
        Vorn::Module::Timeline::CommunicationGroupParser::ParseGroupJson(outputs.GroupJson())));
    ASSERT_FALSE(import.Matrix(outputs.MatrixJson()).IsError());
    ASSERT_FALSE(import.Communication(outputs.CommunicationJson()).IsError());
    EXPECT_EQ(import.Rows("SELECT id, rank_set, type, group_id_hash, pg_name FROM group_id"),
              (std::vector<std::string>{"1|(0, 1)|dp|g01|dp"}));
    // 2 operators x 2 ranks, plus one computed total per rank.
    EXPECT_EQ(import.Rows("SELECT COUNT(*), COUNT(DISTINCT stage_id), MIN(stage_id) FROM communication_time_info"),
              (std::vector<std::string>{"6|1|1"}));
    EXPECT_EQ(import.Rows("SELECT transit_time FROM communication_time_info WHERE op_name = 'Total Op Info' AND "
                          "rank_id = '1'"),
              (std::vector<std::string>{"2.5"}));  // 0.75 + 1.75
    // Twice the number of time rows, as each operator, rank and total has two transports. The
    // matrix has 2 operators x 2 directed links (0 to 1 and 1 to 0), all in group 1.
    EXPECT_EQ(import.Rows("SELECT COUNT(*) FROM communication_bandwidth_info"), (std::vector<std::string>{"12"}));
    EXPECT_EQ(import.Rows("SELECT COUNT(*), MIN(group_id) FROM communication_matrix"),
              (std::vector<std::string>{"4|1"}));
}

// Moves the parse to "stopped" when it meets the key "stop-here", as a reset on another thread.
class StoppingHandler : public CommunicationInfoSaxHandler {
public:
    using CommunicationInfoSaxHandler::CommunicationInfoSaxHandler;
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy)
    {
        if (std::string(text, length) == "stop-here") {
            ParseStatusManager::Instance().UpdateClusterStatus(parseKey, ParseState::STOPPED);
        }
        // Forwarded after the state has changed, so the base handler is already stopped when it
        // goes on from this key.
        return CommunicationInfoSaxHandler::Key(text, length, copy);
    }
};

TEST(CommunicationInfoImport, AStoppedParseEndsAtTheNextObjectEndWithoutTotalsOrGroups)
{
    const std::string first = "\"a@g1\": {" + Rank("0", TimeInfo("\"Transit Time(ms)\": 1")) + "}";
    const std::string json = File(first + ", \"b@g1\": {" + Rank("stop-here", TimeInfo("\"Transit Time(ms)\": 2")) +
                                  "}, \"Total Op Info\": {" + Rank("0", TimeInfo("\"Transit Time(ms)\": 2")) + "}");
    // A parse whose key is not running fails before it stores a row. One turn uses a key that was
    // never registered, the other a key already marked as completed.
    for (const char* state : {"unknown", "completed"}) {
        SCOPED_TRACE(state);
        CommunicationImport import;
        if (std::string(state) == "completed") {
            ParseStatusManager::Instance().UpdateClusterStatus(import.parseKey, ParseState::COMPLETED);
        }
        const std::string key = std::string(state) == "unknown" ? "never-registered" : import.parseKey;
        EXPECT_TRUE(import.Stream<CommunicationInfoSaxHandler>(json, key).IsError());
        EXPECT_EQ(import.Rows("SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"0"}));
    }
    CommunicationImport import;
    EXPECT_TRUE(import.Stream<StoppingHandler>(json, import.parseKey).IsError());
    // Operator "a" was closed before the stop, so its row stays. The objects of "b" end after it,
    // and the first such end aborts the parse, which leaves out b's row, the totals and even the
    // group row of g1.
    EXPECT_EQ(import.Rows("SELECT op_name FROM communication_time_info"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(import.Rows("SELECT COUNT(*) FROM group_id"), (std::vector<std::string>{"0"}));
}

TEST(CommunicationInfoImport, ACutFileKeepsItsRowsAndTheirGroupsButNoTotals)
{
    // The last object is left open and File() closes just the three levels it opened itself, so
    // even the uncut text ends one brace short and is an error.
    const std::string json = File("\"a@g1\": {" + Rank("0", TimeInfo("\"Transit Time(ms)\": 1")) + "}, \"b@g2\": {" +
                                  Rank("0", TimeInfo("\"Transit Time(ms)\": 2")) + "}, \"Total Op Info\": {");
    // The first turn breaks off after the hashless key was met, the second just before it. Neither
    // writes totals, but unlike a stopped parse both store the groups, so the join finds g1 and
    // g2.
    for (size_t cut : {json.size(), json.find("\"Total Op Info\"")}) {
        CommunicationImport import;
        LogCapture log;
        EXPECT_TRUE(import.Communication(json.substr(0, cut)).IsError());
        EXPECT_EQ(import.Rows("SELECT t.op_name, g.group_id_hash FROM communication_time_info t JOIN group_id g ON "
                              "g.id = t.stage_id ORDER BY t.id"),
                  (std::vector<std::string>{"a|g1", "b|g2"}));
        EXPECT_EQ(import.Rows("SELECT COUNT(*) FROM communication_time_info"), (std::vector<std::string>{"2"}));
    }
    // The link "0-1" is complete and kept. "1-0" is opened and never closed, so it gives no row.
    CommunicationImport matrix;
    EXPECT_TRUE(matrix.Matrix("{\"(0,1)\": {\"step1\": {\"ar@h1\": {\"0-1\": {\"Transit Time(ms)\": 1}, \"1-0\": {")
                    .IsError());
    EXPECT_EQ(matrix.Rows("SELECT m.src_rank, g.group_id_hash FROM communication_matrix m JOIN group_id g ON g.id = "
                          "m.group_id"),
              (std::vector<std::string>{"0|h1"}));
}

TEST(CommunicationInfoImport, NestingBeyondTheLimitIsRefusedWithOneError)
{
    // Arrays and objects both count as levels, so each is tried on its own. A million levels lie
    // far beyond the limit, and the reader must give up early instead of following them to the
    // end.
    for (const std::string& opener : {std::string("["), std::string("{\"a\":")}) {
        std::string deep;
        deep.reserve(opener.size() * 1000000);
        for (int level = 0; level < 1000000; ++level) {
            deep += opener;
        }
        const std::string json = File("\"a@g1\": {" + Rank("0", TimeInfo("\"Transit Time(ms)\": " + deep)) + "}");
        CommunicationImport import;
        LogCapture log;
        EXPECT_TRUE(import.Communication(json).IsError());
        EXPECT_TRUE(import.Matrix(json).IsError());
        // One message from each of the two handlers: the refusal ends the parse, so the remaining
        // levels add no further errors.
        EXPECT_EQ(log.Count("nests deeper than 256 levels"), 2U);
    }
}

TEST(CommunicationInfoImport, HostileTextsAreStoredAsGiven)
{
    CommunicationImport import;
    import.database->ExecSql("CREATE TABLE untouched(x); INSERT INTO untouched VALUES (1);");
    // The operator name spells a statement that drops group_id. That the table can still be read
    // below, and holds the hash unchanged, shows that the text was stored as a value and not run.
    const std::string hostile = "x'); DROP TABLE group_id; --";
    const std::string json = "{\"(0,1)\": {\"step1\": {\"" + hostile + "@h'1;--\": {\"r';--\": " +
                             TimeInfo("\"Transit Time(ms)\": 1") + "}}}}";
    ASSERT_FALSE(import.Communication(json).IsError());
    EXPECT_EQ(import.Rows("SELECT op_name, op_suffix, rank_id FROM communication_time_info"),
              (std::vector<std::string>{hostile + "|h'1;--|r';--"}));
    EXPECT_EQ(import.Rows("SELECT group_id_hash FROM group_id"), (std::vector<std::string>{"h'1;--"}));
    EXPECT_EQ(import.Rows("SELECT x FROM untouched"), (std::vector<std::string>{"1"}));
}

}  // namespace
