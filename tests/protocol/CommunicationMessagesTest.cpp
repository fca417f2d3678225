// The communication module's parameter checks and the operations of the operator-list body.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/CommunicationMessages.h"
#include "tests/support/ProtocolTestSupport.h"

using namespace Vorn::Protocol;
using Vorn::Test::CheckCase;
using Vorn::Test::ExpectChecks;

namespace {

// Common endings of the refusal texts. Each check puts its own prefix in front, so the cases
// compare whole messages and so also pin which field was refused. The illegal-character text
// answers for control characters too, as the newline and tab cases below show.
const std::string ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
const std::string EMPTY = "Parameter is empty.";
const std::string TOO_LONG = "Parameter length exceeds the upper limit 500.";

OperatorTimeItem Item(const std::string& name, uint64_t start, uint64_t duration)
{
    return {name, start, duration, name};
}

// Keeps only (start, duration), so whole lists compare with one == and a mismatch prints plain
// numbers.
std::vector<std::pair<uint64_t, uint64_t>> Times(const std::vector<OperatorTimeItem>& items)
{
    std::vector<std::pair<uint64_t, uint64_t>> times;
    for (const auto& item : items) {
        times.emplace_back(item.startTime, item.duration);
    }
    return times;
}

// Rank i's lists in the order (compare, baseline).
OperatorListsResponseBody Body(
    std::vector<std::pair<std::vector<OperatorTimeItem>, std::vector<OperatorTimeItem>>> ranks)
{
    OperatorListsResponseBody body;
    for (auto& [compare, baseline] : ranks) {
        // The size is read before the push, so ranks are named "0", "1" and so on. The empty path
        // added next keeps rankIds, dbPaths and lists the same length, one entry per rank.
        body.rankIds.push_back(std::to_string(body.rankIds.size()));
        body.dbPaths.emplace_back();
        OperatorListsItem lists;
        lists.compare = std::move(compare);
        lists.baseline = std::move(baseline);
        body.lists.push_back(std::move(lists));
    }
    return body;
}

}  // namespace

TEST(CommunicationChecks, Bandwidth)
{
    // These values pass as they are, with the iteration id and pgName empty. Each case starts from
    // them afresh: LongStage is accepted although the case before it broke the operator name. The
    // 500-character limit holds for the operator name but not for the stage, where 800 characters
    // pass and a backquote is still refused.
    BandwidthDataParams good{"", "0", "hesk_allReduce", "1", "", "/c", "hash"};
    using P = BandwidthDataParams;
    ExpectChecks<P>(
        good,
        {
            {"EmptyIterationAndPgName", [](P&) {}, ""},
            {"EmptyRank", [](P& p) { p.rankId.clear(); }, "[Communication] Failed to check rank id." + EMPTY},
            {"OperatorOf501", [](P& p) { p.operatorName = std::string(501, 'o'); },
             "[Communication] Failed to operator name." + TOO_LONG},
            {"LongStage", [](P& p) { p.stage = std::string(800, 's'); }, ""},
            {"StageWithBackquote", [](P& p) { p.stage = "a`b"; }, "[Communication] Failed to check stage." + ILLEGAL},
            {"EmptyStage", [](P& p) { p.stage.clear(); }, "[Communication] Failed to check stage." + EMPTY},
            {"EmptyGroupHash", [](P& p) { p.groupIdHash.clear(); },
             "[Communication] Failed to check group id hash." + EMPTY},
        });
}

TEST(CommunicationChecks, DistributionMatrixAndDuration)
{
    DistributionDataParams distribution{"1", "0", "op", "", "s", "pg", "/c", "h"};
    ExpectChecks<DistributionDataParams>(
        distribution, {
                          {"EmptyTransport", [](auto&) {}, "[Communication] Failed to check transport type." + EMPTY},
                          {"OperatorText",
                           [](auto& p) {
                               // The base values are already refused for their empty transport
                               // type, so this case fills it in to leave the operator name as the
                               // only error.
                               p.transportType = "RDMA";
                               p.operatorName = "a|b";
                           },
                           "[Communication] Failed to check operator name." + ILLEGAL},
                      });

    MatrixBandwidthParams matrix;
    matrix.stage = "s";
    matrix.operatorName = "op";
    matrix.clusterPath = "/c";
    ExpectChecks<MatrixBandwidthParams>(matrix,
                                        {
                                            {"HashesNotChecked",
                                             [](auto& p) {
                                                 // Both hashes pass with a character that is refused
                                                 // elsewhere; the duration check further down does
                                                 // look at its hashes.
                                                 p.groupIdHash = ";";
                                                 p.baselineGroupIdHash = ";";
                                             },
                                             ""},
                                            {"BaselineIteration", [](auto& p) { p.baselineIterationId = "1\n"; },
                                             "[Communication] Failed to check baseline iteration id." + ILLEGAL},
                                        });

    DurationListParams duration;
    duration.operatorName = "Total Op Info";
    duration.stage = "s";
    duration.clusterPath = "/c";
    ExpectChecks<DurationListParams>(duration,
                                     {
                                         {"Good",
                                          [](auto& p) {
                                              // The rank list and the target operator name aren't
                                              // checked: a semicolon passes in both.
                                              p.rankList = {";"};
                                              p.targetOperatorName = ";";
                                          },
                                          ""},
                                         {"BaselineHash", [](auto& p) { p.baselineGroupIdHash = "$"; },
                                          "[Communication] Failed to check baseline group id hash." + ILLEGAL},
                                         {"ClusterBeforeHashes",
                                          [](auto& p) {
                                              // Two bad fields at once pin the order of the
                                              // checks: the cluster is reported, so it is looked
                                              // at before the group hash, and only the first
                                              // failure is returned.
                                              p.clusterPath.clear();
                                              p.groupIdHash = "$";
                                          },
                                          "[Communication] Failed to check cluster." + EMPTY},
                                     });
}

TEST(CommunicationChecks, OperatorDetails)
{
    OperatorDetailsParams good;
    good.stage = "s";
    good.clusterPath = "/c";
    good.groupIdHash = "h";
    good.pageSize = 10;
    good.currentPage = 1;
    using P = OperatorDetailsParams;
    ExpectChecks<P>(
        good, {
                  {"Good", [](P&) {}, ""},
                  {"PageSize0", [](P& p) { p.pageSize = 0; }, "pagesize: 0 is invalid"},
                  {"PageSize1000", [](P& p) { p.pageSize = 1000; }, ""},
                  {"PageSize1001",
                   [](P& p) {
                       // Page sizes run from 1 to 1000 inclusive. With the current page bad as
                       // well, the page size is the one reported, so it is checked first.
                       p.pageSize = 1001;
                       p.currentPage = 0;
                   },
                   "pagesize: 1001 is invalid"},
                  {"CurrentPage0", [](P& p) { p.currentPage = 0; }, "current page: 0 is invalid"},
                  {"NegativeCurrentPage", [](P& p) { p.currentPage = -3; }, "current page: -3 is invalid"},
                  {"EmptyQueryType", [](P& p) { p.queryType.clear(); },
                   "[Communication] Failed to check query type." + EMPTY},
                  {"EmptyGroupHashReportsCluster", [](P& p) { p.groupIdHash.clear(); },
                   "[Communication] Failed to check cluster." + EMPTY},
                  {"OrderTab", [](P& p) { p.order = "\t"; }, "[Communication] Failed to check order type." + ILLEGAL},
              });
    // The good values above never set queryType; they pass through this default, since an empty
    // query type is refused.
    EXPECT_EQ(OperatorDetailsParams().queryType, "Comparison");
}

TEST(CommunicationRecords, CopiesKeepEveryFieldAndTheQueryCopyDropsTheHandlersOnes)
{
    DurationListParams params;
    params.iterationId = "3";
    params.rankList = {"0", "2"};
    params.operatorName = "op";
    params.stage = "s";
    params.targetOperatorName = "t";
    params.isCompare = true;
    params.baselineIterationId = "5";
    params.pgName = "pg";
    params.clusterPath = "/c";
    params.groupIdHash = "g";
    params.baselineGroupIdHash = "bg";
    params.currentPage = 2;
    params.pageSize = 20;

    const DurationListParams copy = params;
    EXPECT_TRUE(copy.isCompare);
    EXPECT_EQ(copy.clusterPath, "/c");
    EXPECT_EQ(copy.baselineGroupIdHash, "bg");

    // The query copy describes one side only: the compare flag and the baseline fields are reset
    // along with the cluster path, while the filters and paging stay.
    const DurationListParams query = MakeDurationQueryParams(params);
    EXPECT_FALSE(query.isCompare);
    EXPECT_TRUE(query.baselineIterationId.empty());
    EXPECT_TRUE(query.clusterPath.empty());
    EXPECT_TRUE(query.baselineGroupIdHash.empty());
    EXPECT_EQ(query.iterationId, "3");
    EXPECT_EQ(query.rankList, params.rankList);
    EXPECT_EQ(query.targetOperatorName, "t");
    EXPECT_EQ(query.groupIdHash, "g");
    EXPECT_EQ(query.currentPage, 2);
    EXPECT_EQ(query.pageSize, 20);
}

TEST(OperatorLists, ItemsAreOrderedByStartThenDuration)
{
    // The two items starting at 5 are told apart by duration, 3 before 9. The start at 2^63 would
    // turn negative in a signed comparison and sort first; it has to come last.
    std::vector<OperatorTimeItem> items = {Item("a", 5, 9), Item("b", 4, 100), Item("c", 5, 3),
                                           Item("d", 1ULL << 63, 1)};
    SortByStart(items);
    EXPECT_EQ(Times(items), (std::vector<std::pair<uint64_t, uint64_t>>{{4, 100}, {5, 3}, {5, 9}, {1ULL << 63, 1}}));
}

TEST(OperatorLists, AlignToOperatorShiftsEveryListHoldingTheName)
{
    // Rank 0's compare list ends the target at 100, rank 1's at 160, rank 0's baseline at 130.
    auto body = Body({
        {{Item("x", 10, 5), Item("target", 60, 40)}, {Item("target", 100, 30)}},
        {{Item("target", 150, 10), Item("target", 200, 10)}, {Item("y", 0, 50)}},
    });
    // The first item with the name decides a list's end: rank 1's compare list counts as ending at
    // 150 + 10 = 160, not 210. That is the latest end, so rank 0's compare list moves by 60 (10 to
    // 70, 60 to 120) and its baseline by 30 (100 to 130). Rank 1's baseline lacks the name and
    // stays. The extremes then cover all lists, from 0 to 210.
    body.AlignToOperator("target");
    EXPECT_EQ(Times(body.lists[0].compare), (std::vector<std::pair<uint64_t, uint64_t>>{{70, 5}, {120, 40}}));
    EXPECT_EQ(Times(body.lists[0].baseline), (std::vector<std::pair<uint64_t, uint64_t>>{{130, 30}}));
    EXPECT_EQ(Times(body.lists[1].compare), (std::vector<std::pair<uint64_t, uint64_t>>{{150, 10}, {200, 10}}));
    EXPECT_EQ(Times(body.lists[1].baseline), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 50}}));
    EXPECT_EQ(body.minTime, 0u);
    EXPECT_EQ(body.maxTime, 210u);

    // A name that no list holds changes nothing, the extremes included.
    auto untouched = Body({{{Item("x", 10, 5)}, {}}});
    // 3 and 4 don't match the real span of 10 to 15, so any recomputation would show.
    untouched.minTime = 3;
    untouched.maxTime = 4;
    untouched.AlignToOperator("missing");
    EXPECT_EQ(Times(untouched.lists[0].compare), (std::vector<std::pair<uint64_t, uint64_t>>{{10, 5}}));
    EXPECT_EQ(untouched.minTime, 3u);
    EXPECT_EQ(untouched.maxTime, 4u);
}

TEST(OperatorLists, ShiftByOffsetsRecomputesTheExtremes)
{
    auto body = Body({{{Item("a", 10, 5)}, {Item("b", 20, 1)}}, {{}, {}}});
    body.minTime = 7;
    body.maxTime = 8;
    body.ShiftByOffsets({});
    EXPECT_EQ(body.minTime, 7u);  // stale, but untouched
    EXPECT_EQ(body.maxTime, 8u);

    // Key 1 is rank 0's baseline list: b moves from 20 to 120 and ends at 121, the new maximum,
    // while a keeps the minimum at 10. Key 3 moves no item.
    body.ShiftByOffsets({{1, 100}, {3, 5}});
    EXPECT_EQ(Times(body.lists[0].baseline), (std::vector<std::pair<uint64_t, uint64_t>>{{120, 1}}));
    EXPECT_EQ(body.minTime, 10u);
    EXPECT_EQ(body.maxTime, 121u);

    auto empty = Body({{{}, {}}});
    empty.ShiftByOffsets({{0, 1}});
    // With no items the extremes keep their starting values, so the minimum lies above the
    // maximum; code that subtracts them must allow for that.
    EXPECT_EQ(empty.minTime, UINT64_MAX);
    EXPECT_EQ(empty.maxTime, 0u);
}

TEST(OperatorLists, AListEndsAtItsLatestEndNotAtItsLastItem)
{
    // (4, 100), (5, 3), (5, 9): the list runs to 104, past its last item's 14.
    auto body = Body({{{Item("long", 4, 100), Item("a", 5, 3), Item("b", 5, 9)}, {}}, {{Item("c", 50, 10)}, {}}});
    // A zero offset moves nothing, but the map isn't empty, so the extremes are recomputed.
    body.ShiftByOffsets({{2, 0}});
    EXPECT_EQ(body.maxTime, 104u);
    // Ranges merge across ranks: c, from 50 to 60, disappears inside 4 to 104.
    EXPECT_EQ(body.CoveredRanges(), (std::vector<std::pair<uint64_t, uint64_t>>{{4, 104}}));
}

TEST(OperatorLists, CoveredRangesMergeTouchingAndOverlappingSpans)
{
    const auto body = Body({
        {{Item("a", 20, 10)}, {Item("b", 10, 10)}},
        {{Item("c", 40, 10)}, {}},
        {{}, {}},
    });
    // The pairs are (start, end), not (start, duration). b ends at 20 where a starts, so a rank's
    // baseline and compare spans join into 10 to 30; the gap up to 40 keeps c apart. The rank
    // without items adds nothing, and no earlier shift is needed to fill in the extremes.
    EXPECT_EQ(body.CoveredRanges(), (std::vector<std::pair<uint64_t, uint64_t>>{{10, 30}, {40, 50}}));
    EXPECT_TRUE(Body({{{}, {}}}).CoveredRanges().empty());
}
