// The affinity-API rules matched on outermost call sequences, the sorting, and one page of
// the advice with its failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/advisor/AffinityApiAdvice.h"
#include "modules/advisor/KeptAffinityAdvice.h"
#include "tests/modules/advisor/AdvisorTraceDouble.h"
#include "tests/modules/advisor/AffinityTextMatching.h"
#include "tests/support/LogCapture.h"

namespace AdvisorTest {
namespace {

using Vorn::Module::Advisor::AffinityApiMatch;
using Vorn::Module::Advisor::AffinityApiQuery;
using Vorn::Module::Advisor::AffinityApiRules;
using Vorn::Protocol::FlowDetailItem;
using Vorn::Test::LogCapture;

// Checks the affinity-API advice at two levels. The plain tests run the rule matcher and the row
// sort directly on made-up calls, with no database involved. The fixture tests put calls into a
// TraceAnswers that a registered double shares, so what a test sets there is what the next
// database read returns. Because the advice keeps its rows between queries, a test that changes
// the answers after querying must announce a new import before it asks again. The last tests
// compare kept rows with rows computed afresh and with rows matched and sorted on the calls' own
// texts.
std::vector<FlowDetailItem> Sequence(const std::vector<std::string>& names)
{
    std::vector<FlowDetailItem> calls;
    // The call at index i starts at 100 + 1000 * i, so a row's start time alone tells its
    // position. Matches reverses this formula, so the two must change together.
    uint64_t start = 100;
    for (const std::string& name : names) {
        calls.push_back(Call(name, start, start + 10));
        start += 1000;
    }
    return calls;
}

// "<position>:<rule number>" per row, the rule found by its origin text.
std::vector<std::string> Matches(const std::vector<std::string>& names)
{
    const auto calls = Sequence(names);
    const auto firstNames = Vorn::Module::Advisor::CollectFirstApiNames(AffinityApiRules());
    // The matcher takes the calls together with the positions worth trying, which are those whose
    // name can begin some rule. The double's QueryAffinityApi builds its positions by the same
    // test.
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < calls.size(); ++i) {
        if (firstNames.count(calls[i].name) > 0) {
            positions.push_back(i);
        }
    }
    std::vector<AffinityApiMatch> rows;
    AffinityTextMatching::MatchRulesByText(calls, positions, rows);
    std::vector<std::string> found;
    for (const auto& row : rows) {
        // Rule numbers count from 1, so table index 11 is reported as rule 12. A 0 in the result
        // would mean that the row's origin text belongs to no rule.
        size_t number = 0;
        for (size_t i = 0; i < AffinityApiRules().size(); ++i) {
            if (AffinityApiRules()[i].OriginApiText() == row.originApi) {
                number = i + 1;
            }
        }
        // The inverse of the spacing in Sequence: a row starting at 2100 gives (2100 - 100) / 1000
        // = 2, the third call.
        const size_t position = (row.start - 100) / 1000;
        found.push_back(std::to_string(position) + ":" + std::to_string(number));
    }
    return found;
}

// The expectations in these tests name rules by their place in the table, so adding, removing or
// moving a rule shifts them. The size and the sampled entries here show such a shift directly.
TEST(AffinityApiRulesTest, TheTableAndItsFirstNames)
{
    EXPECT_EQ(AffinityApiRules().size(), 55u);
    EXPECT_EQ(Vorn::Module::Advisor::CollectFirstApiNames(AffinityApiRules()),
              (std::set<std::string>{"aten::add", "aten::chunk", "aten::gelu", "aten::linear", "aten::matmul",
                                     "aten::mean", "aten::mish", "aten::mul", "aten::permute", "aten::pow",
                                     "aten::reshape", "aten::rsqrt", "aten::sigmoid", "aten::silu", "aten::slice",
                                     "aten::softmax", "aten::transpose", "aten::view"}));
    // An empty name begins no rule, so a call without a name can never start a match.
    EXPECT_TRUE(AffinityTextMatching::RulesStartingWith("").empty());
    EXPECT_EQ(AffinityTextMatching::RulesStartingWith("aten::chunk"),
              (std::vector<size_t>{13, 14, 15, 48, 49, 50, 51, 52, 53, 54}));
    EXPECT_EQ(AffinityApiRules()[0].ReplaceApi(), "plusket.fast_gelu");
    EXPECT_EQ(AffinityApiRules()[11].OriginApiText(), "aten::reshape|aten::view, aten::permute|aten::transpose");
    EXPECT_EQ(AffinityApiRules()[53].Note(), "VRAX 8.0+");
}

TEST(AffinityApiRulesTest, MatchesOnOutermostSequences)
{
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> rows;
    } cases[] = {
        {{"aten::gelu"}, {"0:1"}},
        {{"aten::silu"}, {"0:4"}},
        {{"aten::pow", "aten::mean", "aten::add", "aten::rsqrt", "aten::mul"}, {"0:40", "1:39", "2:37", "3:33"}},
        {{"aten::rsqrt", "aten::mul", "aten::type_as"}, {"0:33", "0:41"}},
        {{"aten::view", "aten::transpose"}, {"0:12"}},
        {{"aten::slice", "aten::neg", "aten::cat", "aten::add"}, {"0:14"}},
        // Another call inside a run breaks it; names are compared exactly.
        {{"aten::rsqrt", "aten::add", "aten::mul"}, {}},
        {{"aten::Gelu", "npu::gelu", "aten::gelu_"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // The last case has no names, so front() may not be called on it and its label is left
        // blank.
        EXPECT_EQ(Matches(c.names), c.rows) << (c.names.empty() ? "" : c.names.front());
    }
}

TEST(AffinityApiRulesTest, SortingByEachColumn)
{
    // The rows stand in the order b, a, c, which is none of the expected results, so a sort that
    // did nothing would fail every check below.
    std::vector<AffinityApiMatch> rows(3);
    rows[0].pid = "9";
    rows[0].name = "b";
    rows[0].start = 30;
    rows[0].end = 40;  // 10
    rows[1].pid = "10";
    rows[1].name = "a";
    rows[1].start = 10;
    rows[1].end = 5;  // ends before it starts: duration 0
    rows[2].pid = "9";
    rows[2].name = "c";
    rows[2].start = 20;
    rows[2].end = 120;  // 100
    const auto order = [&](const std::string& column, const std::string& direction) {
        // Sorts a copy, so that each check starts from the same input order; the expected order of
        // the tied pids depends on it.
        auto sorted = rows;
        AffinityTextMatching::SortRowsByText(sorted, column, direction);
        std::string names;
        for (const auto& row : sorted) {
            names += row.name;
        }
        return names;
    };
    EXPECT_EQ(order("pid", "ASC"), "abc");  // "10" before "9"; equal ids keep their order
    // Descending is not the ascending result reversed, which would be "cba": the tied rows b and c
    // keep their input order in both directions.
    EXPECT_EQ(order("pid", "DESC"), "bca");
    // Row a runs from 10 to 5 and counts as 0, which puts it last here. An unsigned 5 - 10 would
    // wrap to a huge value and put it first.
    EXPECT_EQ(order("duration", "DESC"), "cba");
    EXPECT_EQ(order("duration", "ASC"), "abc");
    EXPECT_EQ(order("startTime", "ASC"), "acb");
    EXPECT_EQ(order("name", "DESC"), "cba");
}

// Every kept row of the query as a match, in the asked order; false (with the code) when the
// rows cannot be had.
bool CollectKeptRows(const AffinityApiQuery& query, std::vector<AffinityApiMatch>& rows, int32_t& code)
{
    // On failure the result is null and the reason is left in code, so it has to be tested before
    // order is read.
    const auto kept = Vorn::Module::Advisor::SharedAffinityApiAdvice(query, code);
    if (!kept) {
        return false;
    }
    for (size_t i = 0; i < kept->order.size(); ++i) {
        // Index i counts in the asked order, not in the order in which the rows were matched. Rows
        // are appended without clearing the vector, so callers pass an empty one.
        rows.push_back(Vorn::Module::Advisor::MatchAt(*kept, i));
    }
    return true;
}

class AffinityApiQueryTest : public ::testing::Test {
protected:
    AffinityApiQuery Query(uint64_t current, uint64_t pageSize) const
    {
        AffinityApiQuery query;
        query.rankId = "rank-a";
        query.current = current;
        query.pageSize = pageSize;
        // The query speaks of "ascend", while the database is asked for "ASC"; the page test
        // checks this translation through the double's record of the last query.
        query.orderBy = "startTime";
        query.order = "ascend";
        return query;
    }

    // Must stay declared before trace, whose initializer copies this pointer, since members are
    // initialized in declaration order. Constructing trace also advances the import generation, so
    // rows kept by an earlier test are not served to this one.
    std::shared_ptr<TraceAnswers> answers = std::make_shared<TraceAnswers>();
    RegisteredTrace trace{"rank-a", answers};
};

TEST_F(AffinityApiQueryTest, APageOfRowsWithTheFirstCallsTimesAndTheFullCount)
{
    // Thread 7: gelu, then a pause, then a run of rules 33 and 41. Thread 8: a split run.
    answers->calls[1] = {Call("aten::gelu", 100, 150, "7", "7", 2), Call("aten::rsqrt", 100000, 100020),
                         Call("aten::mul", 900000, 900010), Call("aten::type_as", 900100, 900200)};
    // These two calls would complete rule 33 if they were joined, but they belong to different
    // groups. A rule is matched only within one group, so neither gives a row.
    answers->calls[2] = {Call("aten::rsqrt", 500, 600, "8", "7")};
    answers->calls[3] = {Call("aten::mul", 700, 800, "9", "7")};
    Vorn::Protocol::AffinityAPIResponse response;
    int32_t code = 0;
    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(Query(1, 2), response, code));
    // One row for aten::gelu and two for the aten::rsqrt at 100000, which begins rules 33 and 41.
    // The long pause before aten::mul does not matter, since only the order of the calls counts.
    // The count covers all pages, not the two rows returned.
    EXPECT_EQ(response.count, 3u);
    EXPECT_EQ(response.dbPath, "/double/rank-a.db");
    ASSERT_EQ(response.data.size(), 2u);
    EXPECT_EQ(response.data[0].name, "aten::gelu");
    EXPECT_EQ(response.data[0].startTime, 100u);
    EXPECT_EQ(response.data[0].duration, 50u);
    EXPECT_EQ(response.data[0].depth, 2u);
    EXPECT_EQ(response.data[0].rankId, "rank-a");
    EXPECT_EQ(response.data[0].originAPI, "aten::gelu");
    EXPECT_EQ(response.data[0].replaceAPI, "plusket.fast_gelu");
    EXPECT_EQ(response.data[1].duration, 20u);  // the first call's, not the run's
    EXPECT_EQ(response.data[1].note, "VRAX 7.0+");
    EXPECT_EQ(answers->asked.orderBy, "startTime");
    EXPECT_EQ(answers->asked.order, "ASC");

    // With three rows and two per page, page 3 lies past the end. That is a success with no rows,
    // and the response, which still holds the rows of page 1, has to come back emptied.
    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(Query(3, 2), response, code));
    EXPECT_EQ(response.count, 3u);
    EXPECT_TRUE(response.data.empty());
}

// Unknown columns sort by duration and every order but "ascend" is descending; each order is
// sorted from the calls read once for the rank and window.
TEST_F(AffinityApiQueryTest, UnknownColumnsAndOrdersMapToTheDefaults)
{
    answers->calls[1] = {Call("aten::gelu", 100, 130, "7", "7"), Call("aten::silu", 200, 210, "7", "10"),
                         Call("aten::mish", 300, 350, "7", "9")};
    // Returns the names in the kept order, so two settings can be compared as plain strings.
    const auto rows = [this](const std::string& orderBy, const std::string& order) {
        AffinityApiQuery query = Query(1, 10);
        query.orderBy = orderBy;
        query.order = order;
        std::vector<AffinityApiMatch> found;
        int32_t code = 0;
        EXPECT_TRUE(CollectKeptRows(query, found, code));
        std::string names;
        for (const AffinityApiMatch& row : found) {
            names += row.name + ";";
        }
        return names;
    };
    // The durations are 50, 30 and 10.
    EXPECT_EQ(rows("duration", "descend"), "aten::mish;aten::gelu;aten::silu;");
    const std::pair<std::string, std::string> cases[][2] = {
        {{"Duration", "descend"}, {"duration", "descend"}},
        {{"depth", "ASC"}, {"duration", "descend"}},
        {{"pid", ""}, {"pid", "descend"}},
        {{"name", "ascend"}, {"name", "ascend"}},
        {{"", "asc"}, {"duration", "descend"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows(c[0].first, c[0].second), rows(c[1].first, c[1].second)) << c[0].first << " " << c[0].second;
    }
    EXPECT_NE(rows("pid", "descend"), rows("pid", "ascend"));
    // The helper has run 13 times by now: once alone, twice for each of the five cases and twice
    // for the pids. Only the first run may reach the database.
    EXPECT_EQ(answers->affinityQueries, 1u);
    EXPECT_EQ(answers->asked.startTime, answers->asked.endTime);
}

TEST_F(AffinityApiQueryTest, Failures)
{
    LogCapture log;
    Vorn::Protocol::AffinityAPIResponse response;
    int32_t code = 0;
    // A row ending before it starts fails only on its own page.
    answers->calls[1] = {Call("aten::gelu", 100, 150), Call("aten::gelu", 500, 400)};
    // Page 1 holds just the sound row starting at 100, so the bad one, running from 500 to 400,
    // does not spoil it.
    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(Query(1, 1), response, code));
    EXPECT_FALSE(Vorn::Module::Advisor::QueryAffinityApi(Query(2, 1), response, code));
    EXPECT_EQ(code, 3103);
    EXPECT_TRUE(log.Contains("The original data seems to have an issue, as the end time is smaller than the "
                             "timestamp.Please check the rationality of the data."));

    answers->fail = true;
    // Without a new import the kept rows would answer the query, and the failing database would
    // never be asked.
    RegisteredTrace::Reimported();
    // Cleared so that the code checked next can only come from this call and not from the 3103
    // before it.
    code = 0;
    EXPECT_FALSE(Vorn::Module::Advisor::QueryAffinityApi(Query(1, 1), response, code));
    EXPECT_EQ(code, 9102);
    EXPECT_TRUE(log.Contains("Failed to Query Affinity API from database."));

    AffinityApiQuery unknown = Query(1, 1);
    unknown.rankId = "no-such-rank";
    EXPECT_FALSE(Vorn::Module::Advisor::QueryAffinityApi(unknown, response, code));
    // The double is still set to fail, yet the code is the one for a missing connection: the rank
    // is looked up before anything is queried.
    EXPECT_EQ(code, 3001);
    EXPECT_TRUE(log.Contains("Failed to get connection for Affinity API query. fileId:no-such-rank"));
}

// Rows with equal start times, durations, names and ids (ties), an empty thread id and the
// extremes of the time range: every page of every order, served from the kept rows, equals the
// same page recomputed after the rows were dropped.
TEST_F(AffinityApiQueryTest, KeptPagesEqualRecomputedPagesInEveryOrder)
{
    const uint64_t last = UINT64_MAX - 1;
    answers->calls[1] = {Call("aten::gelu", 0, 0, "7", ""), Call("aten::gelu", 100, 150, "7", "7", 2),
                         Call("aten::rsqrt", 100, 150), Call("aten::mul", 160, 170), Call("aten::gelu", last, last)};
    answers->calls[2] = {Call("aten::gelu", 100, 150, "10", "9"), Call("aten::gelu", 100, 150, "9", "10")};
    answers->calls[3] = {Call("aten::view", 5, 6, "8", "8"), Call("aten::transpose", 7, 9, "8", "8"),
                         Call("aten::gelu", 0, 0, "", "")};
    // The process and thread ids are part of the text because an id is just the name and start
    // time: three calls here share "aten::gelu@100". Without them, swapped ties would look equal.
    const auto rows = [](const Vorn::Protocol::AffinityAPIResponse& response) {
        std::vector<std::string> texts;
        for (const auto& item : response.data) {
            texts.push_back(item.id + "|" + item.name + "|" + item.pid + "|" + item.tid + "|" +
                            std::to_string(item.startTime) + "|" + std::to_string(item.duration) + "|" +
                            item.originAPI);
        }
        return texts;
    };
    auto& kept = Vorn::Module::Advisor::KeptAffinityAdvice::Instance();
    for (const std::string column : {"startTime", "duration", "pid", "tid", "name", "unknown"}) {
        for (const std::string order : {"ascend", "descend"}) {
            for (const uint64_t pageSize : {1u, 3u, 4u}) {
                // Runs past the end on purpose, as there is room for 12 rows plus one more page.
                // With a page size of 4 that makes pages 1 to 4.
                for (uint64_t current = 1; current <= 12 / pageSize + 1; ++current) {
                    AffinityApiQuery query = Query(current, pageSize);
                    query.orderBy = column;
                    query.order = order;
                    Vorn::Protocol::AffinityAPIResponse fromKept;
                    Vorn::Protocol::AffinityAPIResponse recomputed;
                    int32_t code = 0;
                    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(query, fromKept, code));
                    // Asked twice so that the answer compared below surely comes from the kept
                    // rows, even when the first call had to build this order.
                    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(query, fromKept, code));
                    ASSERT_GE(kept.OrderCount(), 1u);
                    // Drops the rows, so the next query has to read the calls, match and sort
                    // again.
                    kept.Clear();
                    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(query, recomputed, code));
                    // Six aten::gelu calls, one aten::rsqrt with aten::mul and one aten::view with
                    // aten::transpose give eight rows, so the comparison cannot pass on empty
                    // answers.
                    EXPECT_GE(fromKept.count, 8u);
                    EXPECT_EQ(fromKept.count, recomputed.count);
                    EXPECT_EQ(rows(fromKept), rows(recomputed)) << column << " " << order << " " << current;
                }
            }
        }
    }
}

// The rows as matched and sorted on each call's own texts, the road the kept table replaced.
std::vector<std::string> StringRoadRows(const TraceAnswers& answers, const std::string& orderBy,
                                        const std::string& order)
{
    const auto firstNames = Vorn::Module::Advisor::CollectFirstApiNames(AffinityApiRules());
    std::vector<AffinityApiMatch> rows;
    for (const auto& [group, calls] : answers.calls) {
        std::vector<uint32_t> positions;
        for (uint32_t i = 0; i < calls.size(); ++i) {
            if (firstNames.count(calls[i].name) > 0) {
                positions.push_back(i);
            }
        }
        // Called once per group, with positions that start again at 0, so no run can cross from
        // one thread to the next. The rows pile up in group order, which settles how ties stand
        // before the sort.
        AffinityTextMatching::MatchRulesByText(calls, positions, rows);
    }
    AffinityTextMatching::SortRowsByText(rows, orderBy, order);
    std::vector<std::string> texts;
    for (const AffinityApiMatch& row : rows) {
        // Writes the raw end instead of a duration, so a call that ends before it starts still
        // shows its own times.
        texts.push_back(row.id + "|" + row.pid + "|" + row.tid + "|" + row.name + "|" + std::to_string(row.depth) +
                        "|" + std::to_string(row.start) + "|" + std::to_string(row.end) + "|" + row.originApi + "|" +
                        row.replaceApi + "|" + row.note);
    }
    return texts;
}

// Ties on every column, empty names and ids, negative depths, a call ending before it starts,
// calls that begin several rules, runs cut at a thread's end, pids ordered as texts ("10"
// before "9"), and a second rank: the kept road gives the string road's rows in every order.
TEST_F(AffinityApiQueryTest, TheKeptRoadAnswersAsTheStringRoadInEveryOrder)
{
    answers->calls[1] = {Call("aten::pow", 100, 150),        Call("aten::mean", 150, 160),
                         Call("aten::add", 160, 170),        Call("aten::rsqrt", 170, 180),
                         Call("aten::mul", 180, 190),        Call("aten::type_as", 190, 200),
                         Call("", 200, 250, "", ""),         Call("aten::gelu", 100, 150, "7", "10", -3),
                         Call("aten::slice", 300, 290),      Call("aten::mul", 310, 320),
                         Call("aten::gelu", 320, 330),       Call("aten::rsqrt", 100, 150)};
    // Group 1 ends with aten::rsqrt and this group begins with aten::mul; the same happens between
    // this group and group 5. A match across either border would add a rule 33 row that the other
    // road does not have.
    answers->calls[2] = {Call("aten::mul", 100, 150, "9", "9"), Call("aten::sigmoid", 150, 200, "9", "9"),
                         Call("aten::gelu", 100, 150, "9", "10", 4), Call("aten::rsqrt", 900, 950, "9", "9")};
    answers->calls[5] = {Call("aten::mul", 960, 970, "9", "9"), Call("aten::view", 0, 0, "", ""),
                         Call("aten::transpose", 0, 0, "", "")};
    auto other = std::make_shared<TraceAnswers>();
    other->calls[1] = {Call("aten::silu", 40, 90, "3", "3"), Call("aten::gelu", 100, 150, "3", "3")};
    // Has to live as long as the loops below, since the rank is registered only for the scope of
    // this object.
    const RegisteredTrace second("rank-b", other);
    for (const std::string column : {"startTime", "duration", "pid", "tid", "name"}) {
        for (const std::string order : {"ascend", "descend"}) {
            // The text sort takes the database's word for the direction, while the query takes
            // "ascend" or "descend".
            const std::string direction = order == "ascend" ? "ASC" : "DESC";
            // The ranks alternate inside the loop, so rows of both are asked for in turn and
            // neither may be answered with the other's.
            for (const auto& [rank, rankAnswers] : {std::pair{"rank-a", answers.get()}, std::pair{"rank-b", other.get()}}) {
                // The page size of 10 does not limit the comparison: CollectKeptRows reads the
                // whole order, which is 14 rows for rank-a.
                AffinityApiQuery query = Query(1, 10);
                query.rankId = rank;
                query.orderBy = column;
                query.order = order;
                std::vector<AffinityApiMatch> rows;
                int32_t code = 0;
                ASSERT_TRUE(CollectKeptRows(query, rows, code));
                std::vector<std::string> texts;
                for (const AffinityApiMatch& row : rows) {
                    texts.push_back(row.id + "|" + row.pid + "|" + row.tid + "|" + row.name + "|" +
                                    std::to_string(row.depth) + "|" + std::to_string(row.start) + "|" +
                                    std::to_string(row.end) + "|" + row.originApi + "|" + row.replaceApi + "|" +
                                    row.note);
                }
                const auto expected = StringRoadRows(*rankAnswers, column, direction);
                EXPECT_EQ(texts, expected) << rank << " " << column << " " << order;
                // Fixed sizes keep two equally empty results from passing as equal. The rank is a
                // plain character pointer here, so it is made a string to compare the text and not
                // the address.
                EXPECT_EQ(expected.size(), std::string(rank) == "rank-a" ? 14u : 2u);
            }
        }
    }
}

TEST_F(AffinityApiQueryTest, AnImportDropsTheKeptRows)
{
    answers->calls[1] = {Call("aten::gelu", 100, 150)};
    Vorn::Protocol::AffinityAPIResponse response;
    int32_t code = 0;
    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(Query(1, 10), response, code));
    ASSERT_EQ(response.count, 1u);
    // The same rank's file read anew holds other calls.
    answers->calls[1] = {Call("aten::gelu", 100, 150), Call("aten::gelu", 200, 260)};
    // Changing the answers alone is not noticed; the advanced generation is what makes the next
    // query read the calls again. Without it the count would still be 1.
    RegisteredTrace::Reimported();
    ASSERT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(Query(1, 10), response, code));
    EXPECT_EQ(response.count, 2u);
    EXPECT_EQ(Vorn::Module::Advisor::KeptAffinityAdvice::Instance().BaseCount(), 1u);  // the old rows are gone
}

}  // namespace
}  // namespace AdvisorTest
