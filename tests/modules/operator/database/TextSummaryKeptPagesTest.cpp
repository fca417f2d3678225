// Detail pages read from the kept row ids against the single paged statement they replace: every
// order, filter, top K and page of a small rank with tied durations and starts, starts of 0
// ("NA"), NULL and "NA" counters; and kept ids never outlive the rows they point at.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/operator/KernelDetailRow.h"
#include "modules/operator/OperatorTables.h"
#include "tests/modules/operator/database/DetailStatementOracle.h"
#include "tests/modules/operator/database/TextSummaryFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorRowText.h"

namespace TextSummaryTest {
namespace {

using Vorn::Protocol::OperatorDetailInfoResponse;
using Vorn::Protocol::OperatorStatisticReqParams;
using Vorn::Test::LogCapture;

// The position of a name here is the position of its value in KernelRow::counters, so {"1.5",
// "NA"} stores 1.5 in aicore_time_us_ and NA in mac_ratio. A row with a shorter counter list gets
// NULL in the remaining columns.
const std::vector<std::string> COUNTER_COLUMNS = {"aicore_time_us_", "mac_ratio"};

// Builds eleven rows, inserted in this order and so given the ids 1 to 11. Device 0 holds seven
// compute kernels and three communication kernels; the tests below count on those numbers, for
// example the total of 7 in the re-import test.
KernelTable TiedKernels()
{
    KernelTable table(COUNTER_COLUMNS);
    // The first two rows differ in mac_ratio alone, so an answer that swaps these tied rows
    // renders differently. The last row belongs to device 1 and has the longest duration, 50: if
    // the device condition were lost, it would head a list ordered by falling duration.
    const std::vector<KernelRow> rows = {
        {"Add", "Add", "AI_CORE", 2000000, 5, "0", "8,16", 1, 4, {"1.5", "NA"}},
        {"Add", "Add", "AI_CORE", 2000000, 5, "0", "8,16", 1, 4, {"1.5", "0.5"}},
        {"MatMul", "MatMul", "AI_CORE", 0, 5, "0", "", 0, 2, {std::nullopt, std::nullopt}},
        {"Conv", "Conv2D", "AI_VECTOR_CORE", 3000000, 12.5, "0", "1,3", 2.5, 8, {"NA", "0.25"}},
        {"Conv", "Conv2D", "AI_CORE", 0, 12.5, "0", "1,3", 2.5, 8, {"10", std::nullopt}},
        {"add_relu", "AddRelu", "AI_CORE", 2000000, 0.5, "0", "8,16", 0, 1, {"2", "1"}},
        {"Cast", "Cast", "AI_CPU", 9000000, 5, "0", "NA", 0, 0, {"3", "NA"}},
        {"hesk_allReduce", "allReduce", "TRELL", 4000000, 6, "0"},
        {"hesk_send", "send", "COMMUNICATION", 0, 6, "0"},
        {"hesk_recv", "recv", "COMMUNICATION", 4000000, 1.25, "0"},
        {"Add", "Add", "AI_CORE", 5000000, 50, "1", "8,16", 0, 1, {"9", "9"}},
    };
    for (const auto& row : rows) {
        table.Add(row);
    }
    return table;
}

// Every field of every row, so that two answers compare as one text.
std::string Rendered(const OperatorDetailInfoResponse& response)
{
    // Rows are appended in the order of the answer, so a different order among tied rows counts as
    // a difference. The headers come from a set and are therefore joined in sorted order, whatever
    // the column order in the table.
    std::string text = "total=" + std::to_string(response.total) + " level=" + response.level + " headers=";
    for (const auto& header : response.pmuHeaders) {
        text += header + ";";
    }
    for (const auto& data : response.data) {
        text += "\n" + Vorn::Test::DetailRowText(data.compare);
    }
    return text;
}

// The counterpart for grouped answers: one line per group, with its key texts, total, count,
// average, greatest and least duration in the order of the response.
std::string Rendered(const Vorn::Protocol::OperatorStatisticInfoResponse& response)
{
    std::string text = "total=" + std::to_string(response.total);
    for (const auto& data : response.data) {
        const auto& row = data.compare;
        text += "\n" + row.opType + "|" + row.opName + "|" + row.inputShape + "|" + row.accCore + "|" + row.totalTime +
                "|" + row.count + "|" + row.avgTime + "|" + row.maxTime + "|" + row.minTime;
    }
    return text;
}

// Asks for device 0, which leaves out the device 1 row that the tables carry. Paging, ordering and
// filters stay at their defaults, so a caller that needs a certain page or order has to set it.
OperatorStatisticReqParams Request(const std::string& group, int64_t topK)
{
    OperatorStatisticReqParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = group;
    params.topK = topK;
    return params;
}

// Holds one open database per test and puts the same request to it by two roads. A test that needs
// other rows assigns a new database to the member; BothRoads notices the change and makes its
// plain statements anew.
class TextSummaryKeptPagesTest : public TextSummaryFixture {
protected:
    void SetUp() override
    {
        // The base must run first: it resets the time manager, and Open then sets the minimum
        // timestamp. In the other order the reset would wipe the minimum from which start times
        // are counted.
        TextSummaryFixture::SetUp();
        database = Open(TiedKernels());
    }

    // The new road and the old for the same request; both answers, rendered.
    std::pair<std::string, std::string> BothRoads(OperatorStatisticReqParams params)
    {
        // Copied before the first call, so that both roads start from the same request whatever
        // the first one does to its own.
        auto plainParams = params;
        OperatorDetailInfoResponse kept;
        OperatorDetailInfoResponse plain;
        const bool keptOk = database->QueryDetail(params, kept);
        // The plain statements carry a remembered level from one request to the next, so they are
        // kept as long as the database is the same and made anew when a test has replaced it.
        // Making them for each request would lose that memory on one side of the comparison.
        if (!statements || statementsOf != database) {
            statements.emplace(database);
            statementsOf = database;
        }
        const bool plainOk = statements->Page(plainParams, plain);
        // A failed query answers no body, whatever it had filled.
        return {keptOk ? Rendered(kept) : "failed", plainOk ? Rendered(plain) : "failed"};
    }

    // Works as BothRoads does, but the paged statement is a method of the database itself, so no
    // separate object has to follow a change of database. Two failures also compare as equal, so a
    // test that expects an answer must check for "failed" itself.
    std::pair<std::string, std::string> BothStatisticRoads(OperatorStatisticReqParams params)
    {
        auto plainParams = params;
        Vorn::Protocol::OperatorStatisticInfoResponse kept;
        Vorn::Protocol::OperatorStatisticInfoResponse plain;
        const bool keptOk = database->QueryStatistic(params, kept);
        const bool plainOk = database->QueryStatisticPage(plainParams, plain);
        return {keptOk ? Rendered(kept) : "failed", plainOk ? Rendered(plain) : "failed"};
    }

    std::shared_ptr<TextSummaryDataBase> database;
    // The plain statements of `statementsOf`, which remember the level as the database does.
    std::optional<Vorn::Test::TextDetailStatementOracle> statements;
    // Sharing ownership keeps the earlier database alive until the next comparison. A new database
    // therefore can't get the same address and be mistaken for the old one.
    std::shared_ptr<TextSummaryDataBase> statementsOf;
};

// Every request of a grid of groups, top K, filters, orders, directions, page sizes and pages;
// `check` returns false to stop at the first difference.
struct RequestGrid {
    // Each list must hold at least one entry, as an empty list makes its loop, and with it the
    // whole grid, run zero times. "No filter" is thus written as one empty filter set and "no
    // order" as one empty string.
    std::vector<std::string> groups;
    std::vector<int64_t> topKs;
    std::vector<std::vector<Vorn::Protocol::OperatorColumnFilter>> filterSets;
    std::vector<std::string> orders;
    std::vector<int64_t> pageSizes;
    // Pages are counted from 1 up to and including this one. It is not bounded by the number of
    // rows, so a grid may ask for pages past the end on purpose.
    int64_t lastPage = 1;
};

// Nests one loop per list, with the page number changing fastest, so successive requests mostly
// differ in their page alone. The number of checks is the product of the list lengths, three
// directions and the pages: adding one entry to a list can add thousands of requests.
template <typename Check>
void ForEachRequest(const RequestGrid& grid, const Check& check)
{
    for (const std::string& group : grid.groups) {
        for (const int64_t topK : grid.topKs) {
            for (const auto& filters : grid.filterSets) {
                for (const auto& orderBy : grid.orders) {
                    // The empty direction is tried beside the two named ones, because a request
                    // may name a column to order by without a direction.
                    for (const std::string order : {"ascend", "descend", ""}) {
                        for (const int64_t pageSize : grid.pageSizes) {
                            for (int64_t current = 1; current <= grid.lastPage; ++current) {
                                auto params = Request(group, topK);
                                params.filters = filters;
                                params.orderBy = orderBy;
                                params.order = order;
                                params.pageSize = pageSize;
                                params.current = current;
                                // The label gives the number of filters and not their columns, so
                                // sets of equal size read alike in a failure message.
                                const std::string where = group + " topK=" + std::to_string(topK) + " orderBy=" +
                                                          orderBy + " " + order + " filters=" +
                                                          std::to_string(filters.size()) + " page=" +
                                                          std::to_string(current) + "/" + std::to_string(pageSize);
                                // Returns from the function rather than breaking, as a break would
                                // leave the innermost loop alone and the grid would go on.
                                if (!check(params, where)) {
                                    return;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(TextSummaryKeptPagesTest, EveryStatisticPageOrderAndFilterMatchesThePagedStatement)
{
    // The seven compute kernels of device 0 form six pairs of type and core, so four pages of two
    // reach past the last group, while a page of 100 holds them all. "nonsense;" is no column:
    // both roads must treat it alike, whether they answer or fail.
    const RequestGrid grid{{"Operator Type", "Input Shape", "Communication Operator Type"},
                           {-1, 3, 0},
                           {{}, {{"opType", "Add"}}, {{"opName", "add"}, {"accCore", "CORE"}}, {{"inputShape", "NA"}}},
                           {"", "opType", "opName", "inputShape", "accCore", "totalTime", "count", "avgTime", "maxTime",
                            "minTime", "nonsense;"},
                           {2, 100},
                           4};
    ForEachRequest(grid, [this](const OperatorStatisticReqParams& params, const std::string& where) {
        const auto [kept, plain] = BothStatisticRoads(params);
        EXPECT_EQ(kept, plain) << where;
        // Stopping at the first difference keeps one fault from being reported for thousands of
        // requests: this grid has 3 * 3 * 4 * 11 * 3 * 2 * 4 = 9504.
        return kept == plain;
    });
}

// Groups worked out from rows read in id ranges (every table split here, groups across ranges)
// against the statements: keys that two texts make alike ("Ad" + "dAI_CORE" is "Add" +
// "AI_CORE"), NULL types and cores, NULL, whole and tied durations, a NULL before a group's
// values and a group of NULLs only, a least duration reached twice (the unaggregated columns
// come from the first), and more groups than parts.
TEST_F(TextSummaryKeptPagesTest, GroupingsWorkedOutFromRowRangesGiveTheSameStatisticPages)
{
    KernelTable table(COUNTER_COLUMNS);
    // Add on AI_CORE reaches its least duration on device 0, 1.25, twice, with the shapes "4,4"
    // and then "2,2"; the earlier row has to supply the shape. The pair "Ad" and "dAI_CORE" joins
    // to the same text as "Add" and "AI_CORE", so a key without a boundary between its parts would
    // merge the two groups.
    const std::vector<KernelRow> rows = {
        {"Add", "Add", "AI_CORE", 2000000, 5, "0", "8,16"},     {"add2", "Ad", "dAI_CORE", 2100000, 3.5, "0", "8,16"},
        {"Add", "Add", "AI_CORE", 2200000, 1.25, "0", "4,4"},   {"Mul", "Mul", "AI_CORE", 2300000, 7, "0", "2,2"},
        {"Mul", "Mul", "AI_VECTOR_CORE", 2400000, 7, "0", ""},  {"Sub", "Sub", "AI_CORE", 2500000, 2.5, "0", "1"},
        {"Cast", "Cast", "AI_CPU", 2600000, 9, "0", "NA"},      {"Relu", "Relu", "AI_CORE", 2700000, 0.5, "0", "3"},
        {"Relu", "Relu", "AI_CORE", 2800000, 0.5, "0", "3"},    {"Div", "Div", "AI_CORE", 2900000, 12, "0", "5"},
        {"Exp", "Exp", "AI_CORE", 3000000, 4.75, "0", "6"},     {"Log", "Log", "AI_CORE", 3100000, 4.75, "0", "7"},
        {"hesk_a", "allReduce", "TRELL", 3200000, 6, "0"},       {"hesk_b", "allReduce", "COMMUNICATION", 3300000, 2, "0"},
        {"hesk_c", "send", "COMMUNICATION", 3400000, 1, "0"},    {"Add", "Add", "AI_CORE", 3500000, 50, "1", "8,16"},
        {"Add", "Add", "AI_CORE", 3600000, 1.25, "0", "2,2"},   {"Log", "Log", "AI_CORE", 3700000, 3, "0", "70"},
        {"Pow", "Pow", "AI_CORE", 3800000, 1, "0", "1"},        {"Pow", "Pow", "AI_CORE", 3900000, 1, "0", "2"},
        {"Div", "Div", "AI_CORE", 4000000, 3, "0", "5"},        {"Mul", "Mul", "AI_CORE", 4100000, 7, "0", "3,3"},
    };
    for (const auto& row : rows) {
        table.Add(row);
    }
    // Rows of a group in many ranges, and every row in one.
    for (const uint64_t partRows : {uint64_t{1}, uint64_t{1000000}}) {
        // The NULLs are set by SQL after the rows are written, since the text and duration fields
        // of KernelRow can't hold one. Log then has a NULL in its first row and 3 in its later
        // one, and both rows of Pow are NULL. The changes are made before the file is opened, so
        // the database under test reads them from the start.
        database = Open(table, 1000000,
                        "UPDATE kernel_detail SET op_type = NULL WHERE name = 'Cast';"
                        "UPDATE kernel_detail SET accelerator_core = NULL WHERE name = 'Exp';"
                        "UPDATE kernel_detail SET duration = NULL WHERE name = 'Log' AND input_shapes = '7';"
                        "UPDATE kernel_detail SET duration = NULL WHERE name = 'Pow';");
        // The setting belongs to the object just opened, so it is made again after each Open and
        // before the first query. With 1000000 the 22 rows fit into one range.
        database->SetKeyPartRows(partRows);
        // Capturing starts before the queries, so that the check at the end of the loop sees what
        // all of them logged.
        LogCapture log;
        const RequestGrid grid{{"Operator Type", "Input Shape", "Communication Operator Type"},
                               {-1, 3},
                               {{}, {{"opType", "Ad"}}, {{"opName", "l"}, {"accCore", "CORE"}}},
                               {"", "opType", "inputShape", "accCore", "totalTime", "count", "minTime"},
                               {2, 100},
                               3};
        ForEachRequest(grid, [this](const OperatorStatisticReqParams& params, const std::string& where) {
            const auto [kept, plain] = BothStatisticRoads(params);
            EXPECT_EQ(kept, plain) << where;
            return kept == plain;
        });
        // The categories and compute units against their statements, folded as the operation folds them.
        for (const auto& [group, computeUnit] : std::vector<std::pair<std::string, bool>>{
                 {"Operator Type", false}, {"Input Shape", false}, {"Communication Operator Type", false},
                 {"Operator Type", true}, {"Input Shape", true}, {"Communication Operator Type", true}}) {
            for (const int64_t topK : {int64_t{-1}, int64_t{2}, int64_t{0}}) {
                Vorn::Protocol::OperatorCategoryReqParams params;
                params.rankId = "r";
                params.deviceId = "0";
                params.group = group;
                params.topK = topK;
                std::vector<Vorn::Protocol::OperatorDurationInfoRes> kept;
                // One method answers both kinds of question; the flag selects compute units
                // instead of categories, and the matching statement is generated below by the same
                // flag.
                ASSERT_TRUE(database->QueryCategory(params, computeUnit, kept));
                std::string expected;
                sqlite3* raw = nullptr;
                // A second, read-only connection runs the statement through SQLite directly, so
                // the expected text owes nothing to the grouping code of the database object. The
                // statement text does come from that object, so this compares the grouping with
                // the statement and doesn't judge the statement itself.
                ASSERT_EQ(sqlite3_open_v2(database->GetDbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
                sqlite3_stmt* statement = nullptr;
                const std::string sql = computeUnit ? database->GenerateComputeUnitSql(params)
                                                    : database->GenerateCategorySql(params);
                ASSERT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
                // The device is parameter 1 and top K parameter 2 for both kinds of statement. A
                // generator that numbers them otherwise needs a change here too.
                sqlite3_bind_text(statement, 1, "0", -1, SQLITE_STATIC);
                sqlite3_bind_int64(statement, 2, topK);
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                    // A NULL column gives a null pointer, from which no std::string may be built.
                    // The updates above make a type and a core NULL, and such a name is expected
                    // as an empty text.
                    expected += std::string(name == nullptr ? "" : name) + "=" +
                                std::to_string(sqlite3_column_double(statement, 1)) + ";";
                }
                // The statement goes before its connection, because sqlite3_close refuses to close
                // while a statement is left.
                sqlite3_finalize(statement);
                sqlite3_close(raw);
                std::string answered;
                for (const auto& entry : kept) {
                    answered += entry.name + "=" + std::to_string(entry.duration) + ";";
                }
                // Fewer than fifty groups: no entry is folded into "Others".
                EXPECT_EQ(answered, expected) << group << " topK=" << topK << " computeUnit=" << computeUnit;
            }
        }
        // The statement is also what the database falls back to, and such an answer would match it
        // trivially. The missing log line shows that the groups really came from the row ranges.
        EXPECT_FALSE(log.Contains("The grouping is read by its statement"));
    }
}

// Thousands of groups, most of them in every range: the places of their keys grow and collide.
TEST_F(TextSummaryKeptPagesTest, ThousandsOfGroupsAcrossRangesGiveTheSameStatisticPages)
{
    // The 700 names and three shapes form 2100 pairs, each found in two or three of the 6000 rows;
    // these give the large groupings. Types and cores form just 22 pairs, each spread over the
    // whole table. As 700 is a multiple of four, a name keeps the same core throughout.
    KernelTable table;
    for (int row = 0; row < 6000; ++row) {
        const std::string core = row % 4 == 0 ? "AI_VECTOR_CORE" : "AI_CORE";
        // 0.1 has no exact binary form, so a sum may depend in its last bits on the order of the
        // additions. Totals put together from ranges must still render as those of the statement.
        const double duration = 0.25 * (row % 13) + (row % 5 == 0 ? 1 : 0.1);
        table.Add({"op" + std::to_string(row % 700), "T" + std::to_string(row % 11), core, 1000 + row, duration, "0",
                   std::to_string(row % 3)});
    }
    database = Open(table);
    database->SetKeyPartRows(1);
    for (const std::string group : {"Operator Type", "Input Shape"}) {
        for (const std::string orderBy : {"", "count", "minTime"}) {
            auto params = Request(group, -1);
            params.orderBy = orderBy;
            params.order = "descend";
            // Page 3 of 25 covers places 51 to 75, deep enough that a wrong order among earlier
            // groups shows up. The 22 pairs of type and core end before it, so for them the
            // comparison comes down to the total.
            params.current = 3;
            params.pageSize = 25;
            const auto [kept, plain] = BothStatisticRoads(params);
            EXPECT_EQ(kept, plain) << group << " " << orderBy;
        }
    }
}

// Durations the groups would add up otherwise than the statement are left to it: a text, and
// whole durations whose total leaves the 64-bit range (the statement fails).
TEST_F(TextSummaryKeptPagesTest, DurationsTheRowRangesCannotAddUpAreLeftToTheStatement)
{
    // The flag tells whether the statement is expected to answer. SQLite keeps 'slow' as text even
    // in an INTEGER column, and its sum counts it as 0. Three whole durations of
    // 9000000000000000000 pass the greatest 64-bit integer, about 9.22e18, and an integer sum that
    // overflows is an error in SQLite.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"UPDATE kernel_detail SET duration = 'slow' WHERE id = 2;", true},
        {"UPDATE kernel_detail SET duration = 9000000000000000000 WHERE name = 'Add';", false},
    };
    for (const auto& [change, answers] : cases) {
        KernelTable table;
        for (const double duration : {5.0, 1.5, 2.0}) {
            table.Add({"Add", "Add", "AI_CORE", 1000, duration, "0", "8,16"});
        }
        table.Add({"Mul", "Mul", "AI_CORE", 2000, 4, "0", "2,2"});
        database = Open(table, 1000000, change);
        database->SetKeyPartRows(1);
        for (const std::string group : {"Operator Type", "Input Shape"}) {
            auto params = Request(group, -1);
            params.current = 1;
            params.pageSize = 10;
            const auto [kept, plain] = BothStatisticRoads(params);
            EXPECT_EQ(kept, plain) << change << " " << group;
            // Equality alone would also hold if both roads failed in the first case or both
            // answered in the second, so the expected outcome is checked as well.
            EXPECT_EQ(kept != "failed", answers) << change << " " << group;
        }
    }
}

// Shared by the plain and the split scan, so both are held to the same 3 * 3 * 5 * 14 * 3 * 2 * 5
// = 18900 requests. Without filter or top K, the seven compute kernels fill pages of three as 3, 3
// and 1; pages 4 and 5 lie past the end.
const RequestGrid& DetailGrid()
{
    static const RequestGrid grid{{"Operator", "Operator Type", "Communication Operator"},
                                  {-1, 4, 0},
                                  {{}, {{"name", "Add"}}, {{"name", "add"}, {"type", "Add"}}, {{"inputShape", "NA"}},
                                   {{"accCore", "CORE"}}},
                                  {"", "deviceId", "step_id", "name", "type", "accCore", "startTime", "duration",
                                   "waitTime", "blockNum", "inputShape", "aicore_time_us_", "mac_ratio", "nonsense;"},
                                  {3, 100},
                                  5};
    return grid;
}

TEST_F(TextSummaryKeptPagesTest, EveryPageOrderAndFilterMatchesThePagedStatement)
{
    // One database answers the whole grid, so what it kept for one request is still there when the
    // next one changes the filter, order or top K. Kept ids used for the wrong request would show
    // up as a difference here.
    ForEachRequest(DetailGrid(), [this](const OperatorStatisticReqParams& params, const std::string& where) {
        const auto [kept, plain] = BothRoads(params);
        EXPECT_EQ(kept, plain) << where;
        return kept == plain;
    });
}

// The id scan read in ranges side by side (four of two or three ids here) gives the same pages.
TEST_F(TextSummaryKeptPagesTest, AScanReadInRangesGivesTheSamePages)
{
    // Set before the first request, so that no page can come from ids gathered by an undivided
    // scan.
    database->SetScanPartIds(2);
    ForEachRequest(DetailGrid(), [this](const OperatorStatisticReqParams& params, const std::string& where) {
        const auto [kept, plain] = BothRoads(params);
        EXPECT_EQ(kept, plain) << where;
        return kept == plain;
    });
}

// The export's single walk against the pages it used to read one after another.
TEST_F(TextSummaryKeptPagesTest, TheDetailWalkGivesThePagedRowsInOrder)
{
    for (const std::string group : {"Operator", "Communication Operator"}) {
        for (const int64_t topK : {int64_t{-1}, int64_t{5}}) {
            auto params = Request(group, topK);
            OperatorDetailInfoResponse walked;
            TextSummaryDataBase::DetailRowSink sink;
            // The walk hands over the headers and each row by callback; they are gathered into a
            // response so that the same rendering serves both sides. A row callback returns true
            // to ask for the next row.
            sink.headers = [&walked](const std::set<std::string>& headers) { walked.pmuHeaders = headers; };
            sink.row = [&walked](const Vorn::Protocol::OperatorDetailInfoRes& row) {
                walked.data.emplace_back().compare = row;
                return true;
            };
            ASSERT_TRUE(database->WalkDetailRows(params, sink));

            OperatorDetailInfoResponse paged;
            // Made anew for each group and top K, so no level remembered from the previous
            // combination enters the pages.
            Vorn::Test::TextDetailStatementOracle statements(database);
            auto pageParams = Request(group, topK);
            pageParams.pageSize = 3;
            for (pageParams.current = 1;; ++pageParams.current) {
                OperatorDetailInfoResponse page;
                ASSERT_TRUE(statements.Page(pageParams, page));
                paged.pmuHeaders = page.pmuHeaders;
                paged.total = page.total;
                paged.level = page.level;
                for (auto& row : page.data) {
                    paged.data.push_back(row);
                }
                // Ends once the pages read so far cover the total: with 7 rows in pages of 3,
                // after page 3, since 9 >= 7. An empty result ends after its first page, as 3 >=
                // 0.
                if (pageParams.current * pageParams.pageSize >= page.total) {
                    break;
                }
            }
            // The walk reports neither total nor level, so both are copied and the comparison
            // rests on the headers and rows. A missing or extra row still shows, because each row
            // is a line of its own.
            walked.total = paged.total;
            walked.level = paged.level;
            EXPECT_EQ(Rendered(walked), Rendered(paged)) << group << " topK=" << topK;
        }
    }

    // A sink that wants no more ends the walk without a failure.
    auto params = Request("Operator", -1);
    int rows = 0;
    TextSummaryDataBase::DetailRowSink stop;
    stop.headers = [](const std::set<std::string>&) {};
    // Returns true for the first row (1 < 2) and false for the second. A count of exactly 2 then
    // shows that the walk neither stopped early nor called the sink again after the refusal,
    // though seven rows were there.
    stop.row = [&rows](const Vorn::Protocol::OperatorDetailInfoRes&) { return ++rows < 2; };
    EXPECT_TRUE(database->WalkDetailRows(params, stop));
    EXPECT_EQ(rows, 2);
}

// Cells the export must quote or guard, tied durations and starts, starts of 0 ("NA"), NULL and
// "NA" counters, kernels of another device and communication kernels.
KernelTable CsvEdgeKernels()
{
    // Spreadsheets read cells that begin with =, +, - or @ as formulas, while commas, quotes and
    // line breaks would split a CSV cell; both kinds appear in names, types and counters. The
    // numbers lie at the edge of three decimals: 1.0625 is halfway between two of them, and 1e-9
    // leaves nothing but zeros.
    KernelTable table(COUNTER_COLUMNS);
    const std::vector<KernelRow> rows = {
        {"\"a,b\"", "Add", "AI_CORE", 2000000, 5, "0", "8,16", 1, 4, {"1.5", "NA"}},
        {"=SUM(A1)", "=cmd", "AI_CORE", 2000000, 5, "0", "8,16", 1.0625, 4, {"=1", "0.5"}},
        {"-1.5", "+x", "AI_CORE", 0, 5, "0", "", 0, 2, {std::nullopt, std::nullopt}},
        {"say \"hi\"", "@at", "AI_VECTOR_CORE", 3000000, 12.5, "0", "1,3", 2.5, 8, {"NA", "-0.25"}},
        {"line\nbreak", "Conv2D", "AI_CORE", 0, 12.5, "0", "1,3", 2.5, -3, {"10", std::nullopt}},
        {"MatMul", "MatMul", "AI_CORE", 2000000, 0.0005, "0", "8,16", 1e-9, 1, {"2", "1"}},
        {"Cast", "Cast", "AI_CPU", 9000000, 123456789.125, "0", "NA", 0, 0, {"a,b", "NA"}},
        {"hesk_\"send\"", "send,recv", "COMMUNICATION", 0, 6, "0"},
        {"hesk_recv", "=recv", "TRELL", 4000000, 6, "0"},
        {"Add", "Add", "AI_CORE", 5000000, 50, "1", "8,16", 0, 1, {"9", "9"}},
    };
    for (const auto& row : rows) {
        table.Add(row);
    }
    return table;
}

// Each row through the export's writer of the group.
std::string ExportLines(const std::string& group, const std::vector<Vorn::Protocol::OperatorDetailInfoRes>& rows)
{
    std::string lines;
    for (const auto& row : rows) {
        // Every group other than "Operator" goes to the communication writer, so this fits just
        // the two groups that the export tests walk.
        lines += group == "Operator" ? Vorn::Module::Operator::WriteOperatorRow(row)
                                     : Vorn::Module::Operator::WriteCommunicationOperatorRow(row);
    }
    return lines;
}

// The lines written straight from the walk's statement against the rows of the paged statement
// and of the row walk, each through the export's writer: every group, top K, filter and order.
TEST_F(TextSummaryKeptPagesTest, TheExportLinesAreTheRowWritersLines)
{
    database = Open(CsvEdgeKernels());
    // The walk is compared as a whole, so one page number is enough, and the page size is replaced
    // below for the paged answer. A top K of 100 exceeds the ten rows of the table, and 0 is tried
    // beside the unlimited -1.
    const RequestGrid grid{{"Operator", "Communication Operator"},
                           {-1, 0, 3, 100},
                           {{}, {{"name", "a"}}, {{"accCore", "CORE"}, {"type", "x"}}},
                           {"", "name", "type", "startTime", "duration", "waitTime", "blockNum", "aicore_time_us_",
                            "mac_ratio"},
                           {100},
                           1};
    ForEachRequest(grid, [this](const OperatorStatisticReqParams& request, const std::string& where) {
        auto params = request;
        std::string lines;
        std::set<std::string> headers;
        TextSummaryDataBase::DetailRowSink direct;
        direct.headers = [&headers](const std::set<std::string>& names) { headers = names; };
        // With a line callback set, the walk must give finished lines and no rows. This callback
        // is there to report a failure if it is called at all.
        direct.row = [](const Vorn::Protocol::OperatorDetailInfoRes&) {
            ADD_FAILURE() << "the line walk handed a row";
            return false;
        };
        direct.line = [&lines](std::string_view line) {
            // The text is copied within the callback, because a string_view owns nothing and its
            // buffer may be used again for the next line.
            lines += line;
            return true;
        };
        const bool lineWalked = database->WalkDetailRows(params, direct);

        std::vector<Vorn::Protocol::OperatorDetailInfoRes> walked;
        TextSummaryDataBase::DetailRowSink byRow;
        byRow.headers = [](const std::set<std::string>&) {};
        byRow.row = [&walked](const Vorn::Protocol::OperatorDetailInfoRes& row) {
            walked.push_back(row);
            return true;
        };
        auto rowParams = request;
        const bool rowWalked = database->WalkDetailRows(rowParams, byRow);

        auto pageParams = request;
        pageParams.current = 1;
        // Larger than the table, so that a single page holds every row the walks can give.
        pageParams.pageSize = 1000;
        OperatorDetailInfoResponse page;
        const bool pageRead = Vorn::Test::TextDetailStatementOracle(database).Page(pageParams, page);
        // A communication group ordered by a counter it does not select fails on every road.
        EXPECT_EQ(lineWalked, pageRead) << where;
        EXPECT_EQ(rowWalked, pageRead) << where;
        if (!pageRead) {
            // After a failure there is nothing to compare but the failure itself. The grid goes on
            // if the line walk failed as well.
            return lineWalked == pageRead;
        }
        std::vector<Vorn::Protocol::OperatorDetailInfoRes> paged;
        for (const auto& row : page.data) {
            paged.push_back(row.compare);
        }
        EXPECT_EQ(headers, page.pmuHeaders) << where;
        // The lines are checked against two sources: the row walk, which shares the way the rows
        // are read, and the paged statement, which doesn't. A mismatch with the paged rows alone
        // points to the walk, not to the writing of the lines.
        EXPECT_EQ(lines, ExportLines(request.group, walked)) << where;
        EXPECT_EQ(lines, ExportLines(request.group, paged)) << where;
        return lines == ExportLines(request.group, paged);
    });

    // The cells that must be guarded are, and a line sink that wants no more ends the walk.
    auto params = Request("Operator", -1);
    std::vector<std::string> lines;
    TextSummaryDataBase::DetailRowSink stop;
    stop.headers = [](const std::set<std::string>&) {};
    // If the walk used this callback in place of the line callback, the refusal would end it with
    // no line gathered and the size check below would fail.
    stop.row = [](const Vorn::Protocol::OperatorDetailInfoRes&) { return false; };
    stop.line = [&lines](std::string_view line) {
        lines.emplace_back(line);
        return lines.size() < 2;
    };
    EXPECT_TRUE(database->WalkDetailRows(params, stop));
    ASSERT_EQ(lines.size(), 2u);
    // Cast comes first as the longest kernel. Its start is 9000000 - 1000000 = 8000000 ns, written
    // as 8.0 ms, and its wait of 0 becomes 0.000. "4,4" and "a,b" are quoted for their commas,
    // while NA is written as it stands.
    EXPECT_EQ(lines[0], "Cast,Cast,AI_CPU,8.0,123456789.125,0.000,0,NA,FLOAT16,ND,\"4,4\",FLOAT,NCHW,\"a,b\",NA\n");
}

TEST_F(TextSummaryKeptPagesTest, AFailingQueryIsNotKept)
{
    auto params = Request("Operator", -1);
    params.pageSize = 10;
    // opType is a column of the grouped answer; the detail rows call it type, so the detail query
    // fails on this filter.
    params.filters = {{"opType", "Add"}};
    OperatorDetailInfoResponse response;
    EXPECT_FALSE(database->QueryDetail(params, response));
    // The same request again: had the first failure left an empty list of ids behind, this call
    // would succeed with no rows.
    EXPECT_FALSE(database->QueryDetail(params, response));
}

// The two counter values match COUNTER_COLUMNS in number and order. The core AI_CORE and device 0
// place the row among the compute kernels that the "Operator" group lists.
Vorn::Module::Summary::KernelDetailRow ImportedRow(const std::string& name, double duration)
{
    Vorn::Module::Summary::KernelDetailRow row;
    row.deviceId = "0";
    row.name = name;
    row.opType = name;
    row.acceleratorCore = "AI_CORE";
    row.startTime = 2000000;
    row.duration = duration;
    row.counterValues = {"1", "2"};
    return row;
}

TEST_F(TextSummaryKeptPagesTest, AReimportOrReopenNeverServesKeptIds)
{
    auto params = Request("Operator", -1);
    params.pageSize = 2;
    params.orderBy = "duration";
    params.order = "descend";
    OperatorDetailInfoResponse before;
    // This first query lets the database keep ids for exactly the request that is repeated after
    // each change below. Without it, the later answers would prove nothing about kept ids.
    ASSERT_TRUE(database->QueryDetail(params, before));
    EXPECT_EQ(before.total, 7);

    // Re-import: the table dropped, made again and filled with other kernels.
    ASSERT_TRUE(database->DropKernelTable());
    // The order matters: the counter columns must exist before an insert that names them can be
    // prepared. A table made anew may number its rows from 1 again, so old ids would not merely
    // miss but could point at other kernels.
    ASSERT_TRUE(database->CreateKernelTable());
    ASSERT_TRUE(database->ExtendTableColumns("kernel_detail", COUNTER_COLUMNS));
    ASSERT_TRUE(database->PrepareInsertStatement(COUNTER_COLUMNS));
    database->InsertKernelDetails({ImportedRow("Fresh", 3), ImportedRow("Newer", 7)}, COUNTER_COLUMNS);
    OperatorDetailInfoResponse after;
    ASSERT_TRUE(database->QueryDetail(params, after));
    EXPECT_EQ(Rendered(after), BothRoads(params).second);
    ASSERT_EQ(after.data.size(), 2u);
    EXPECT_EQ(after.data[0].compare.name, "Newer");
    EXPECT_EQ(after.total, 2);

    // Rows added to the same table.
    database->InsertKernelDetails({ImportedRow("Longest", 70)}, COUNTER_COLUMNS);
    // The table is the same and the old ids are still valid, so nothing but the insert itself
    // tells that they are incomplete. The new duration of 70 belongs at the top, and ids kept from
    // before would leave it out.
    ASSERT_TRUE(database->QueryDetail(params, after));
    EXPECT_EQ(after.total, 3);
    EXPECT_EQ(after.data[0].compare.name, "Longest");
    // The insert statement belongs to the connection closed below, so it is given up first.
    database->ReleaseInsertStatement();

    // Opened again on another file under the same object (a reset and a new import).
    const std::string other = (folder / "other.db").string();
    KernelTable replaced(COUNTER_COLUMNS);
    replaced.Add({"Only", "Only", "AI_CORE", 2000000, 1, "0", "8,16", 0, 1, {"1", "1"}});
    replaced.Write(other);
    database->Close();
    // Opened directly and not through the fixture's Open, which would make a new object; the same
    // object has to forget what it kept from the earlier file. The time minimum set in SetUp stays
    // in force.
    ASSERT_TRUE(database->OpenDb(other, false));
    ASSERT_TRUE(database->QueryDetail(params, after));
    // The response still held the rows of the previous answer when it was passed in, so a size of
    // 1 also shows that a query replaces the rows and doesn't append to them.
    ASSERT_EQ(after.data.size(), 1u);
    EXPECT_EQ(after.data[0].compare.name, "Only");
    EXPECT_EQ(after.total, 1);
}

}  // namespace
}  // namespace TextSummaryTest
