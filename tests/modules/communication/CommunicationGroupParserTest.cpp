// Reading "communication_group.json" in both layouts, and storing its groups.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationGroupParser.h"
#include "tests/modules/communication/TracedTextCluster.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace Parser = Vorn::Module::Timeline::CommunicationGroupParser;
using Vorn::Module::Timeline::CommunicationGroupInfo;
using Vorn::Test::LogCapture;

// type|hash|groupId|pgName|rankSet|ranks joined by ","
std::vector<std::string> Describe(const std::vector<CommunicationGroupInfo>& groups)
{
    // One line per group lets a single comparison cover all the fields and their order, and makes
    // a mismatch readable. The rank set and the ranks are both kept because they differ: the set
    // is sorted, while the ranks stay in the order of the input.
    std::vector<std::string> rows;
    for (const CommunicationGroupInfo& group : groups) {
        std::string ranks;
        for (size_t index = 0; index < group.ranks.size(); ++index) {
            ranks += (index == 0 ? "" : ",") + group.ranks[index];
        }
        rows.push_back(group.type + "|" + group.groupIdHash + "|" + group.groupId + "|" + group.pgName + "|" +
                       group.rankSet + "|" + ranks);
    }
    return rows;
}

TEST(CommunicationGroupParser, BothLayoutsGiveTheirGroupsAndWarnings)
{
    // An empty `logLines` is a check of its own: no captured line may then mention "group". With
    // entries, each must appear exactly once, and other lines are not looked at.
    struct Case {
        const char* what;
        const char* json;
        std::vector<std::string> groups;
        std::vector<std::string> logLines;
    };
    // An empty parallel list still counts as present and suppresses the other two keys, while an
    // object under that key does not. Sorting is by number, so "9" precedes "10", and "x" counts
    // as 0 and comes first. Unusable items differ by layout: true becomes an empty rank in a
    // parallel element, but is skipped with a warning in a collective list.
    const std::vector<Case> cases = {
        {"an empty parallel list hides p2p and collective",
         R"({"comm_group_parallel_info": [], "p2p": [["0", "1"]]})", {}, {}},
        {"a parallel element with every member",
         R"({"comm_group_parallel_info": [{"type": "dp", "group_name": "g01", "group_id": "3", "pg_name": "dp",
            "rank_set": ["1", "0"], "other": 1}]})",
         {"dp|g01|3|dp|(0, 1)|1,0"}, {}},
        {"a parallel object falls back to p2p and collective",
         R"({"comm_group_parallel_info": {"a": 1}, "collective": [["2", "1"]]})", {"collective||||(1, 2)|2,1"},
         {"Failed to set communication group info list from json by \"p2p\"."}},
        {"an empty element", R"({"comm_group_parallel_info": [{}]})", {"||||()|"}, {}},
        {"ranks sort by value, a text counts as 0",
         R"({"comm_group_parallel_info": [{"rank_set": ["10", "9", "x"]}]})", {"||||(x, 9, 10)|10,9,x"}, {}},
        {"a numeric rank is its text; true is an empty item",
         R"({"comm_group_parallel_info": [{"rank_set": ["1", 2, true]}]})", {"||||(, 1, 2)|1,2,"},
         {"JSON is not a string when getting string without key. Returning empty string."}},
        {"p2p comes before collective", R"({"p2p": [["0","1"]], "collective": [["0","1","2","3"]]})",
         {"p2p||||(0, 1)|0,1", "collective||||(0, 1, 2, 3)|0,1,2,3"}, {}},
        {"skipped items are warned about", R"({"collective": [["3", true, "2"], 5]})", {"collective||||(2, 3)|3,2"},
         {"Unsupported type when transfer json to vector.",
          "Skip item when parsing communication parallel info: not json array.",
          "Failed to set communication group info list from json by \"p2p\"."}},
        {"two identical elements give two groups",
         R"({"comm_group_parallel_info": [{"rank_set": ["0"]}, {"rank_set": ["0"]}]})",
         {"||||(0)|0", "||||(0)|0"}, {}},
        {"no group under either key", R"({"other": []})", {}, {"Get group from p2p and collective return empty."}},
        {"not JSON", R"({"p2p": [)", {}, {"Try to parse communication group failed, error is "}},
        {"an array root", R"([["0", "1"]])", {}, {"Get group from p2p and collective return empty."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case, so the counts do not include lines logged by earlier cases.
        LogCapture log;
        EXPECT_EQ(Describe(Parser::ParseGroupJson(c.json)), c.groups);
        for (const std::string& line : c.logLines) {
            EXPECT_EQ(log.Count(line), 1U) << line;
        }
        if (c.logLines.empty()) {
            // The cases without expected lines include successful parses with and without groups,
            // so an empty result alone must not cause a warning.
            EXPECT_EQ(log.Count("group"), 0U);
        }
    }
}

TEST(CommunicationGroupParser, NestingBeyondTheLimitIsOneErrorAndNoGroups)
{
    LogCapture log;
    // The million opening brackets are all closed again, so the text is valid JSON and is refused
    // for its depth alone.
    const std::string deep = "{\"p2p\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    EXPECT_TRUE(Parser::ParseGroupJson(deep).empty());
    // The count of one shows that the error is reported once for the document, not once per level.
    EXPECT_EQ(log.Count("Try to parse communication group failed, error is "), 1U);
}

TEST(CommunicationGroupParser, AFileIsReadWholeAndItsGroupsStoredWithIdsInOrder)
{
    Vorn::Test::TempDir folder;
    const auto path = folder / "communication_group.json";
    Vorn::Test::ClusterOutputBuilder::WriteText(path, Vorn::Test::ClusterOutputBuilder().GroupJson());
    LogCapture log;
    std::vector<CommunicationGroupInfo> groups = Parser::ParseGroupFile(path.string());
    // The expected row depends on the default model of ClusterOutputBuilder: one group "g01" with
    // the ranks 0 and 1.
    EXPECT_EQ(Describe(groups), (std::vector<std::string>{"dp|g01|0|dp|(0, 1)|0,1"}));
    EXPECT_TRUE(log.Contains("End parse communication group file data into db ,file:"));

    // The second group is a copy that differs in its hash alone, so the hash tells the stored rows
    // apart. The standard allows push_back with an element of the same vector, even when the
    // vector has to grow.
    groups.push_back(groups.front());
    groups.back().groupIdHash = "g02";
    const std::string databasePath = (folder / "cluster.db").string();
    Vorn::Test::TracedTextCluster text(databasePath);
    ASSERT_TRUE(text.InsertGroups(groups));
    // Equal rank sets are not merged: both groups get a row, with ids 1 and 2 in the order of the
    // vector. The rows are read through the database's path while `text` still exists, so the
    // insert has to be visible by the time InsertGroups returns.
    EXPECT_EQ(Vorn::Test::ReadSqlRows(databasePath, "SELECT id, rank_set, group_id_hash FROM group_id ORDER BY id"),
              (std::vector<std::string>{"1|(0, 1)|g01", "2|(0, 1)|g02"}));

    // A missing file gives an empty list and a log line rather than an exception, so a caller
    // cannot tell it from a file without groups by the result alone.
    EXPECT_TRUE(Parser::ParseGroupFile((folder / "absent.json").string()).empty());
    EXPECT_TRUE(log.Contains("Parse communication group file fail, path:"));
}

}  // namespace
