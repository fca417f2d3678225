// The advisor's in-memory joins of a text cluster against the statements they stand for: the
// same rows, values and order in every slicing, and the statement's answer wherever a join
// declines.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationAdvisor.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/communication/TextClusterJoins.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorn::Module;

using RowsByRank = std::map<std::string, std::vector<BandwidthContentionInfo>>;

// Flattens the map into one line per row, each starting with its rank, so two results compare as
// plain string vectors and a mismatch prints readable rows. The map iterates ranks in text order
// ("10" before "2"), and the rows within a rank keep the order the query gave. A rank with an
// empty list leaves no line here, so callers that care about it compare the map sizes as well.
std::vector<std::string> Texts(const RowsByRank& rowsByRank)
{
    std::vector<std::string> out;
    for (const auto& [rank, rows] : rowsByRank) {
        for (const BandwidthContentionInfo& row : rows) {
            char line[256];
            // Seventeen significant digits identify a double exactly, so equal lines mean equal
            // values and not merely close ones. The buffer cuts a line at 255 characters, which
            // means fixture names have to stay short for a difference at the end of the line to
            // show.
            std::snprintf(line, sizeof(line), "%s|%s|%.17g|%.17g|%.17g", rank.c_str(), row.opName.c_str(),
                          row.startTime, row.duration, row.bandwidth);
            out.emplace_back(line);
        }
    }
    return out;
}

// Keeps the rows in the order the query returned them, so comparing two results also compares
// their order.
std::vector<std::string> Texts(const std::vector<RetransmissionInfo>& rows)
{
    std::vector<std::string> out;
    for (const RetransmissionInfo& row : rows) {
        char line[256];
        std::snprintf(line, sizeof(line), "%s|%s|%s|%.17g|%.17g", row.iterationId.c_str(), row.rankSet.c_str(),
                      row.opName.c_str(), row.minElapseTime, row.maxTransitTime);
        out.emplace_back(line);
    }
    return out;
}

// Fixtures append value tuples in exactly this column order and add the closing semicolon
// themselves. The fixture with chosen ids cannot use this prefix, because it has to name the id
// column too.
const char* const TIME_ROWS =
    "INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, start_time, elapse_time) VALUES ";
const char* const BANDWIDTH_ROWS =
    "INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type, "
    "transit_size, transit_time, bandwidth_size) VALUES ";

// One database content to test: the name labels failures through SCOPED_TRACE, and the SQL runs on
// a fresh text schema. An empty SQL string leaves the tables without rows.
struct Fixture {
    const char* name;
    std::string sql;
};

// Ties (equal starts of different operators, one time row with two SDMA rows, a time row
// written twice), NULL starts, times, sizes and keys, empty keys, keys that differ only where
// one column ends, ranks in text order, negative and large starts, integer and real times,
// groups listed twice or without a rank set, two iterations, "Total Op Info".
const std::vector<Fixture>& Fixtures()
{
    // Keep the first fixture first: two tests take it with front(), and one of them expects its
    // exact rows. Operator 'ab' with suffix 'c' and operator 'a' with suffix 'bc' both run
    // together to "abc", so a key glued without a separator would mix their elapse times 1 and 6.
    // The two starts of rank 7 differ by 1, while doubles of that size lie 256 apart, so both
    // print the same start and only the operator name tells the rows apart.
    static const std::vector<Fixture> fixtures = {
        {"ties, NULLs and edge values",
         std::string(TIME_ROWS) +
             "('1', '0', 'c', 'g', 1000, 0.5), ('1', '0', 'a', 'g', 1000, 0.25), ('1', '0', 'b', 'g', 1000, 0.125),"
             "('1', '0', 'n', 'g', NULL, 1), ('1', '0', 'z', 'g', 0, NULL), ('2', '0', 'a', 'g', 500, 2),"
             "('1', '10', 'a', 'g', 7, 1), ('1', '10', 'a', 'g', 3, 4), ('1', '2', 'a', 'g', 1000, 1),"
             "('1', '9', 'a', 'g', -2500, 3), ('1', '1', 'a', 'g', 1000, 1), ('1', '3', 'a', 'g', 1, 1),"
             "('1', 'x', 'a', 'g', 1, 1), ('1', '1', 'Total Op Info', 'g', 0, 9), (NULL, '0', 'a', 'g', 1, 1),"
             "('1', NULL, 'a', 'g', 1, 1), ('1', '0', 'ab', 'c', 2, 1), ('1', '0', 'a', 'bc', 2, 6),"
             "('1', '', '', '', 4, 2), ('1', '7', 'big', 'g', 1700000000000123456, 2.5),"
             "('1', '7', 'big2', 'g', 1700000000000123457, 2), ('1', '0', 'dup', 'g', 1000, 7);" +
             BANDWIDTH_ROWS +
             "('1', '2', 'a', 'g', 'SDMA', 1, 1, 1), ('1', '0', 'b', 'g', 'SDMA', 1, 1, 2),"
             "('1', '0', 'a', 'g', 'SDMA', 1, 1, 3), ('1', '0', 'c', 'g', 'SDMA', 1, 1, NULL),"
             "('1', '0', 'n', 'g', 'SDMA', 1, 1, 5), ('1', '0', 'z', 'g', 'SDMA', 1e-9, 1, 0),"
             "('2', '0', 'a', 'g', 'SDMA', 8, 1, 14.4), ('1', '0', 'a', 'g', 'RDMA', 1, 1, 1),"
             "('1', '0', 'gone', 'g', 'SDMA', 1, 1, 1), ('1', '10', 'a', 'g', 'SDMA', 1, 1, 9),"
             "('1', '1', 'a', 'g', 'SDMA', 0, 1, 1), ('1', '1', 'a', 'g', 'SDMA', -1, 1, 1),"
             "('1', '1', 'a', 'g', 'SDMA', NULL, 1, 1), ('1', '1', 'Total Op Info', 'g', 'SDMA', 2, 1, 1),"
             "('1', '3', 'a', 'g', 'RDMA', 1, 1, 1), ('1', 'x', 'a', 'h', 'SDMA', 1, 1, 1),"
             "('1', '1', 'a', 'g', 'RDMA', 5, NULL, 1), ('2', '0', 'a', 'g', 'RDMA', 1, 7, 1),"
             "('1', '2', 'a', 'g', 'RDMA', 1, 2, 1), ('1', '10', 'a', 'g', 'RDMA', 1, 9, 1),"
             "('1', '9', 'a', 'g', 'SDMA', 2, 1, 4), ('1', '9', 'a', 'g', 'RDMA', 2, 3, 4),"
             "('1', '0', 'ab', 'c', 'SDMA', 1, 1, 6), ('1', '0', 'ab', 'c', 'RDMA', 1, 4, 6),"
             "('1', '0', 'a', 'bc', 'RDMA', 1, 5, 6), ('1', '', '', '', 'SDMA', 1, 1, 8),"
             "('1', '', '', '', 'RDMA', 1, 2, 8), ('1', '7', 'big', 'g', 'SDMA', 3, 1, 2),"
             "('1', '7', 'big2', 'g', 'SDMA', 3, 1, 2), ('1', '0', 'dup', 'g', 'SDMA', 1, 1, 30),"
             "('1', '0', 'dup', 'g', 'SDMA', 1, 1, 10), ('1', '0', 'dup', 'g', 'SDMA', 1, 1, 20),"
             "('1', '0', 'dup', 'g', 'RDMA', 1, 8, 1), ('1', '0', 'dup', 'g', 'RDMA', 1, 2, 1),"
             "(NULL, '0', 'a', 'g', 'SDMA', 1, 1, 1), ('1', NULL, 'a', 'g', 'RDMA', 1, 1, 1),"
             "('1', '1', 'Total Op Info', 'g', 'RDMA', 2, 99, 1);"
             "INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0,1,2,3,10)', 'g'), ('(x)', 'h'),"
             "('(0,9)', 'g'), (NULL, 'c'), ('(0)', 'bc'), ('(0)', 'bc'), ('(e)', ''), ('(n)', NULL);"},
        {"no rows at all", ""},
        {"time rows without bandwidth rows", std::string(TIME_ROWS) + "('1', '0', 'a', 'g', 1, 1);"},
        {"ids far apart",
         "INSERT INTO communication_time_info(id, iteration_id, rank_id, op_name, op_suffix, start_time, "
         "elapse_time) VALUES (3, '1', '0', 'a', 'g', 9, 1), (4000000000, '1', '0', 'b', 'g', 9, 2), (7, '1', '1', "
         "'a', 'g', 5, 3);"
         "INSERT INTO communication_bandwidth_info(id, iteration_id, rank_id, op_name, op_suffix, transport_type, "
         "transit_size, transit_time, bandwidth_size) VALUES (9000000000, '1', '0', 'a', 'g', 'SDMA', 1, 1, 1), (2, "
         "'1', '0', 'b', 'g', 'SDMA', 1, 1, 2), (5, '1', '1', 'a', 'g', 'RDMA', 1, 6, 3), (6, '1', '0', 'b', 'g', "
         "'RDMA', 1, 7, 3);INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0,1)', 'g');"},
    };
    // In the last fixture operators 'a' and 'b' of rank 0 both start at 9. Their time ids order
    // them a, b (3 and 4000000000), their bandwidth ids b, a (9000000000 and 2), so a tie broken
    // by the wrong table's id shows up as swapped rows. Ids this large also rule out 32-bit
    // storage and arrays indexed by id.
    return fixtures;
}

// GoogleTest builds a new object of this class for each test, so the folder, the path and the file
// counter start afresh every time.
class TextClusterJoinsTest : public ::testing::Test {
protected:
    // Builds a database file from the SQL and opens it. It also leaves the file's location in the
    // path member, which the tests hand to JoinAdvisorRows, so a second call redirects later uses
    // of path to the new file. Failure throws because ASSERT macros need a function returning
    // void; GoogleTest reports the exception as a failure of the running test.
    std::unique_ptr<TextClusterDatabase> Cluster(const std::string& sql)
    {
        // The counter gives each call its own file (cluster1.db, cluster2.db and so on), so
        // fixtures looped over in one test never see each other's rows.
        path = folder.Path() / ("cluster" + std::to_string(++files) + ".db");
        Vorn::Test::ClusterDbBuilder().TextSchema().Sql(sql).Build(path);
        auto cluster = std::make_unique<TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
        if (!cluster->OpenDb(path.string(), false) || !cluster->CreateTimeIndexes()) {
            throw std::runtime_error("cannot open " + path.string());
        }
        return cluster;
    }

    // The databases are locals of the test bodies, so they are closed before this member is
    // destroyed.
    Vorn::Test::TempDir folder{"text-cluster-joins"};
    // The file most recently built, set by Cluster() or by the test itself.
    fs::path path;
    int files = 0;
};

// Reads each fixture three ways: by the plain statements, which serve as the reference, by the
// in-memory joins called directly, and by the ordinary queries. All three must agree row for row.
TEST_F(TextClusterJoinsTest, JoinsGiveTheStatementsRowsInEverySlicing)
{
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        auto cluster = Cluster(fixture.sql);
        RowsByRank statementRows;
        ASSERT_TRUE(cluster->QueryBandwidthContentionOfRanksByStatement(statementRows));
        std::vector<RetransmissionInfo> statementGroups;
        ASSERT_TRUE(cluster->QueryRetransmissionByStatement(statementGroups));
        // The slicings run from 1 to 64, which is more than the 22 time rows and 37 bandwidth rows
        // of the first fixture. The uneven pairs in between put the cuts at different places in
        // the two tables, so tied and duplicated rows may fall on either side of a cut.
        for (const JoinSlices slices : {JoinSlices{1, 1}, JoinSlices{2, 3}, JoinSlices{5, 7}, JoinSlices{64, 64}}) {
            SCOPED_TRACE(std::to_string(slices.timeRows) + " x " + std::to_string(slices.bandwidthRows));
            const auto joined = JoinAdvisorRows(path.string(), slices);
            // The joins may decline by returning nothing, but none of these fixtures gives them
            // cause to. Stopping here also protects the dereferences below.
            ASSERT_TRUE(joined.has_value());
            EXPECT_EQ(Texts(joined->sdmaOperatorsByRank), Texts(statementRows));
            // Texts() prints nothing for a rank without rows, so a surplus or lost empty rank
            // would only show in this count.
            EXPECT_EQ(joined->sdmaOperatorsByRank.size(), statementRows.size()) << "the same ranks";
            EXPECT_EQ(Texts(joined->retransmission), Texts(statementGroups));
        }
        // The ordinary queries must give the same answer, whichever way they obtain it.
        RowsByRank rows;
        ASSERT_TRUE(cluster->QueryBandwidthContentionOfRanks(rows));
        EXPECT_EQ(Texts(rows), Texts(statementRows));
        std::vector<RetransmissionInfo> groups;
        ASSERT_TRUE(cluster->QueryRetransmission(groups));
        EXPECT_EQ(Texts(groups), Texts(statementGroups));
    }
    // The first fixture's ties as the statement orders them.
    auto cluster = Cluster(Fixtures().front().sql);
    RowsByRank rows;
    ASSERT_TRUE(cluster->QueryBandwidthContentionOfRanks(rows));
    std::vector<std::string> rankZero;
    // Rank "0" collects the rows of both iterations. If the rank were missing, the index operator
    // would add an empty list and the comparison below would fail with a readable message.
    for (const BandwidthContentionInfo& row : rows["0"]) {
        // The cast drops the fraction, so 14.4 appears as 14. The NULL bandwidth of operator c
        // arrives as 0.
        rankZero.push_back(row.opName + " " + std::to_string(static_cast<int>(row.bandwidth)));
    }
    // Rows go by start time, with NULL first: n has none, z starts at 0, ab at 2, the a of
    // iteration 2 at 500, and the rest at 1000. The ties at 1000 keep the order in which the time
    // rows were inserted (c, a, b, dup), and dup's three bandwidth rows keep theirs (30, 10, 20)
    // instead of being sorted by value.
    EXPECT_EQ(rankZero, (std::vector<std::string>{"n 5", "z 0", "ab 6", "a 14", "c 0", "a 3", "b 2", "dup 30",
                                                  "dup 10", "dup 20"}));
}

// The advisor's two analyzers take their parts of one read: the statements' rows each.
TEST_F(TextClusterJoinsTest, TheAnalyzersShareOneReadOfTheRows)
{
    auto cluster = Cluster(Fixtures().front().sql);
    RowsByRank statementRows;
    std::vector<RetransmissionInfo> statementGroups;
    ASSERT_TRUE(cluster->QueryBandwidthContentionOfRanksByStatement(statementRows));
    ASSERT_TRUE(cluster->QueryRetransmissionByStatement(statementGroups));
    Vorn::Module::Communication::SharedAdvisorRows shared;
    RowsByRank rows;
    std::vector<RetransmissionInfo> groups;
    // The retransmission part is taken first and the SDMA part after it, so the second take must
    // still deliver its full rows once the first has been served.
    ASSERT_TRUE(shared.TakeRetransmission(*cluster, groups));
    ASSERT_TRUE(shared.TakeSdmaOperators(*cluster, rows));
    EXPECT_EQ(Texts(rows), Texts(statementRows));
    EXPECT_EQ(Texts(groups), Texts(statementGroups));
}

// A key that is no text, a time that is no number: the joins decline and the queries answer
// as the statements do.
TEST_F(TextClusterJoinsTest, WhatTheJoinsDoNotModelIsReadByTheStatements)
{
    // Each entry carries one kind of odd value, so each must make the joins decline on its own.
    // X'30' and X'67' are the bytes of '0' and 'g' stored as blobs; SQLite never treats a blob as
    // equal to a text, so a join that compared bytes alone would match rows the statement keeps
    // apart.
    const std::vector<Fixture> odd = {
        {"a blob rank", std::string(TIME_ROWS) + "('1', X'30', 'a', 'g', 1, 1), ('1', '0', 'a', 'g', 2, 1);" +
                            BANDWIDTH_ROWS +
                            "('1', X'30', 'a', 'g', 'SDMA', 1, 1, 1), ('1', '0', 'a', 'g', 'RDMA', 1, 1, 1);"
                            "INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0)', 'g');"},
        {"a text elapse time", std::string(TIME_ROWS) + "('1', '0', 'a', 'g', 1, 'slow');" + BANDWIDTH_ROWS +
                                   "('1', '0', 'a', 'g', 'RDMA', 1, 1, 1);"
                                   "INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0)', 'g');"},
        {"a blob transit time", std::string(TIME_ROWS) + "('1', '0', 'a', 'g', 1, 1);" + BANDWIDTH_ROWS +
                                    "('1', '0', 'a', 'g', 'RDMA', 1, X'01', 1);"
                                    "INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0)', 'g');"},
        {"a blob group", std::string(TIME_ROWS) + "('1', '0', 'a', 'g', 1, 1);" + BANDWIDTH_ROWS +
                             "('1', '0', 'a', 'g', 'RDMA', 1, 1, 1);"
                             "INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0)', X'67'), ('(1)', 'g');"},
    };
    for (const Fixture& fixture : odd) {
        SCOPED_TRACE(fixture.name);
        auto cluster = Cluster(fixture.sql);
        // Both results come in a single optional, so one odd value withholds the SDMA rows and the
        // retransmission groups together.
        EXPECT_FALSE(JoinAdvisorRows(path.string()).has_value());
        RowsByRank statementRows;
        RowsByRank rows;
        ASSERT_TRUE(cluster->QueryBandwidthContentionOfRanksByStatement(statementRows));
        ASSERT_TRUE(cluster->QueryBandwidthContentionOfRanks(rows));
        // Declining must stay invisible to callers: the ordinary query still succeeds, with the
        // statement's rows.
        EXPECT_EQ(Texts(rows), Texts(statementRows));
        std::vector<RetransmissionInfo> statementGroups;
        std::vector<RetransmissionInfo> groups;
        ASSERT_TRUE(cluster->QueryRetransmissionByStatement(statementGroups));
        ASSERT_TRUE(cluster->QueryRetransmission(groups));
        EXPECT_EQ(Texts(groups), Texts(statementGroups));
    }
}

// A cluster file without the tables: both reads fail as the statements do.
TEST_F(TextClusterJoinsTest, AFileWithoutTheTablesFails)
{
    // A valid SQLite file that merely lacks the expected tables. Cluster() is of no use here
    // because it creates the text schema.
    path = folder.Path() / "empty.db";
    Vorn::Test::ClusterDbBuilder().Sql("CREATE TABLE other(id INTEGER);").Build(path);
    EXPECT_FALSE(JoinAdvisorRows(path.string()).has_value());
    // A file that does not exist must decline in the same way.
    EXPECT_FALSE(JoinAdvisorRows((folder.Path() / "missing.db").string()).has_value());
    auto cluster = std::make_unique<TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
    // Opening succeeds, so the failure expected below comes from the query and not from the file.
    ASSERT_TRUE(cluster->OpenDb(path.string(), false));
    ClusterAdvisorRows rows;
    EXPECT_FALSE(cluster->QueryAdvisorRows(rows));
}

}  // namespace
