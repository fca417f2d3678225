// Streaming "cluster_communication_matrix.json" into the matrix and group tables.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationMatrixSaxHandler.h"
#include "tests/modules/communication/CommunicationImportSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Timeline::CommunicationGroupInfo;
using Vorn::Test::CommunicationImport;
using Vorn::Test::LogCapture;

// One group key, step key and operator key around `links` (a JSON object text of links).
std::string Matrix(const std::string& group, const std::string& step, const std::string& op, const std::string& links)
{
    // The keys are pasted in unescaped, so a quote or backslash in one would break the JSON.
    // `links` has to be a complete object with its own braces.
    return "{\"" + group + "\": {\"" + step + "\": {\"" + op + "\": " + links + "}}}";
}

// The delimiter j is needed because the member names contain `)"`, as in "Transit Time(ms)", which
// would end a plain raw string early.
const char* LINK = R"j({"Transport Type": "PLOVEX", "Transit Time(ms)": 1.5, "Transit Size(MB)": 3, "Bandwidth(GB/s)": 2,
    "Op Name": "allReduce"})j";

TEST(CommunicationMatrixImport, KeysNormaliseIntoTheRowsColumns)
{
    // An empty `rows` means the import still succeeds but leaves no row in the matrix table.
    struct Case {
        const char* what;
        std::string json;
        std::vector<std::string> rows;  // iteration|op_sort|group_name|src|dst|rank_set of the row's group
    };
    // Ranks of a group key come out sorted and spaced, so "(3,1,2)" is stored as "(1, 2, 3)".
    // Missing numbers become 0: "step" gives iteration 0, and the link "3-" gives destination 0.
    const std::vector<Case> cases = {
        {"group key (3,1,2)", Matrix("(3,1,2)", "step7", "ar@h1", "{\"0-1\": " + std::string(LINK) + "}"),
         {"7|ar|h1|0|1|(1, 2, 3)"}},
        {"group key with blanks", Matrix("( 2 , 1 , 3 )", "step", "ar@h1", "{\"10-2\": " + std::string(LINK) + "}"),
         {"0|ar|h1|10|2|(1, 2, 3)"}},
        {"two @ split at the last", Matrix("(0,1)", "step1", "a@b@h1", "{\"3-\": " + std::string(LINK) + "}"),
         {"1|a@b|h1|3|0|(0, 1)"}},
        {"a leading @ gives no group name", Matrix("(0,1)", "step1", "@h1", "{\"0-1\": " + std::string(LINK) + "}"),
         {}},
        {"Total Op Info is not stored",
         Matrix("(0,1)", "step1", "Total Op Info", "{\"0-1\": " + std::string(LINK) + "}"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh import for each case, since the count below expects the rows of this case alone.
        CommunicationImport import;
        EXPECT_FALSE(import.Matrix(c.json).IsError());
        // The join asks for both the id and the hash to match, so a link filed under the wrong
        // group drops out of the result and fails the comparison.
        EXPECT_EQ(import.Rows("SELECT m.iteration_id, m.op_sort, m.group_name, m.src_rank, m.dst_rank, g.rank_set "
                              "FROM communication_matrix m JOIN group_id g ON g.id = m.group_id AND g.group_id_hash = "
                              "m.group_name ORDER BY m.id"),
                  c.rows);
        // Counted without the join, so a row that was stored but has no matching group shows up
        // here too.
        EXPECT_EQ(import.Rows("SELECT COUNT(*) FROM communication_matrix"),
                  (std::vector<std::string>{std::to_string(c.rows.size())}));
    }
}

// Values that cannot be read as numbers don't fail the import: the link is kept with 0.0 in that
// column.
TEST(CommunicationMatrixImport, NumericMembersReadNumbersAndNumericTexts)
{
    struct Case {
        const char* value;
        const char* stored;
        bool invalidLogged;
    };
    // Each value is pasted in as raw JSON, so the escaped quotes make a text and 4 or true stay
    // bare. Only some of the zeros are logged: "abc", "nan" and "inf" are, while true and the
    // overflowing "1e999" become 0.0 without that message.
    const std::vector<Case> cases = {
        {"\"1.5\"", "1.5", false}, {"\"abc\"", "0.0", true}, {"true", "0.0", false}, {"\"nan\"", "0.0", true},
        {"\"inf\"", "0.0", true},  {"4", "4.0", false},       {"\"1e999\"", "0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CommunicationImport import;
        LogCapture log;
        // The size and bandwidth members are left out on purpose, and "Op Name" is a number that
        // is expected back as the text 3.
        ASSERT_FALSE(import
                         .Matrix(Matrix("(0,1)", "step1", "ar@h1",
                                        std::string("{\"0-1\": {\"Transit Time(ms)\": ") + c.value +
                                            ", \"Op Name\": 3, \"Transport Type\": \"PLOVEX\"}}"))
                         .IsError());
        EXPECT_EQ(import.Rows("SELECT transit_time, op_name, transport_type FROM communication_matrix"),
                  (std::vector<std::string>{std::string(c.stored) + "|3|PLOVEX"}));
        EXPECT_EQ(log.Contains("Invalid argument: "), c.invalidLogged);
    }
}

TEST(CommunicationMatrixImport, GroupsStayInStepWithTheGroupTable)
{
    CommunicationImport import;
    // `groupIdHash` stays unset here and is given only to the copy below. That difference decides
    // which stored group can take the hash of an imported operator.
    CommunicationGroupInfo stored;
    stored.rankSet = "(0, 1)";
    stored.type = "dp";
    stored.groupId = "7";
    stored.pgName = "dp";
    CommunicationGroupInfo other = stored;
    other.rankSet = "(2, 3)";
    other.groupIdHash = "h9";
    ASSERT_TRUE(import.database->InsertGroups({stored, other}));

    // Two links per operator, so the row counts at the end are twice the operators of each group.
    const std::string links = "{\"0-1\": " + std::string(LINK) + ", \"1-0\": " + std::string(LINK) + "}";
    // The key "(0,1)" has to be normalised before it can match the stored "(0, 1)". The two p2p
    // operators carry different hashes, x1 and x2, yet must share one group whose hash is p2p.
    const std::string json = "{\"(0,1)\": {\"step1\": {\"ar@g01\": " + links + ", \"bc@g01\": " + links +
                             "}}, \"p2p\": {\"step1\": {\"send@x1\": " + links + ", \"recv@x2\": " + links +
                             "}}, \"(4,5)\": {\"step1\": {\"ar@h5\": " + links + "}}}";
    ASSERT_FALSE(import.Matrix(json).IsError());
    // The hash-less group of the group file is adopted; p2p is one group; (4, 5) is new.
    EXPECT_EQ(import.Rows("SELECT id, rank_set, type, group_id_hash, group_id, pg_name FROM group_id ORDER BY id"),
              (std::vector<std::string>{"1|(0, 1)|dp|g01|7|dp", "2|(2, 3)|dp|h9|7|dp", "3|p2p|unknown|p2p||",
                                        "4|(4, 5)|unknown|h5||"}));
    // Group 2 has no links in the JSON, so it yields no line here.
    EXPECT_EQ(import.Rows("SELECT group_id, COUNT(*) FROM communication_matrix GROUP BY group_id ORDER BY group_id"),
              (std::vector<std::string>{"1|4", "3|4", "4|2"}));
}

TEST(CommunicationMatrixImport, TotalsAreStoredOnlyBesideLinksWithoutAGroupName)
{
    // Bandwidth is 9 in every input, so a 9 in the result was carried over and any other figure
    // was calculated.
    const auto total = [](const char* size, const char* time) {
        return std::string("{\"Transport Type\": \"PLOVEX\", \"Transit Size(MB)\": ") + size +
               ", \"Transit Time(ms)\": " + time + ", \"Bandwidth(GB/s)\": 9}";
    };
    // Link 0-1 appears under two operators and sums to 8 MB in 4 ms, giving bandwidth 2. Link 1-0
    // sums to 6 MB in 0 ms, where a division is impossible.
    const std::string hashed = "\"total_a@h1\": {\"0-1\": " + total("2", "1") + "}, \"x_total@h1\": {\"0-1\": " +
                               total("6", "3") + "}, \"still_total@h1\": {\"1-0\": " + total("5", "0") +
                               "}, \"still2_total@h1\": {\"1-0\": " + total("1", "0") + "}";
    // This entry repeats the sums of link 0-1. Were it added to them, the stored row would read 16
    // and 8 instead of 8 and 4.
    const std::string hashless = ", \"Total Op Info\": {\"0-1\": " + total("8", "4") + "}";

    CommunicationImport withTotals;
    ASSERT_FALSE(withTotals.Matrix("{\"(0,1)\": {\"step1\": {" + hashed + hashless + "}}}").IsError());
    EXPECT_EQ(withTotals.Rows("SELECT src_rank, dst_rank, transit_size, transit_time, bandwidth, op_name FROM "
                              "communication_matrix WHERE op_sort = 'Total Op Info' ORDER BY src_rank"),
              // 2 + 6 MB in 1 + 3 ms; a total that took no time keeps its first bandwidth
              (std::vector<std::string>{"0|1|8.0|4.0|2.0|", "1|0|6.0|0.0|9.0|"}));
    // Four links of the hashed operators plus the two totals.
    EXPECT_EQ(withTotals.Rows("SELECT COUNT(*) FROM communication_matrix"), (std::vector<std::string>{"6"}));

    // The same operators without the hashless key: no totals are written, even though there are
    // links to sum.
    CommunicationImport everyKeyHashed;
    ASSERT_FALSE(everyKeyHashed.Matrix("{\"(0,1)\": {\"step1\": {" + hashed + "}}}").IsError());
    EXPECT_EQ(everyKeyHashed.Rows("SELECT COUNT(*) FROM communication_matrix WHERE op_sort = 'Total Op Info'"),
              (std::vector<std::string>{"0"}));
}

TEST(CommunicationMatrixImport, ThousandsOfLinksAreAllStored)
{
    std::string links = "{";
    // The sources run from 0 to 2499, each linked to the next rank, so no key repeats. The closing
    // brace is added only in the call below.
    for (int index = 0; index < 2500; ++index) {
        links += (index == 0 ? "\"" : ", \"") + std::to_string(index) + "-" + std::to_string(index + 1) +
                 "\": " + std::string(LINK);
    }
    CommunicationImport import;
    ASSERT_FALSE(import.Matrix(Matrix("(0,1)", "step1", "ar@h1", links + "}")).IsError());
    // Adding 0 makes SQLite compare the ranks as numbers. Compared as texts, the greatest would be
    // 999, not 2499.
    EXPECT_EQ(import.Rows("SELECT COUNT(*), MIN(src_rank + 0), MAX(src_rank + 0) FROM communication_matrix"),
              (std::vector<std::string>{"2500|0|2499"}));
}

}  // namespace
