// The operator lists' layout in process: rank order by value, list order, blocks moved to the
// latest end and the target operator lined up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/communication/CommunicationOperatorListsHandler.h"

namespace {

using Vorn::Module::OperatorTimelineItem;
using Vorn::Module::Communication::FillOperatorLists;
using Vorn::Module::Communication::RankValue;
using Vorn::Protocol::OperatorListsResponseBody;

// "name@start+duration" per entry.
std::vector<std::string> Entries(const std::vector<Vorn::Protocol::OperatorTimeItem>& items)
{
    std::vector<std::string> texts;
    for (const auto& item : items) {
        texts.push_back(item.operatorName + "@" + std::to_string(item.startTime) + "+" + std::to_string(item.duration));
    }
    return texts;
}

TEST(OperatorListsLayout, RanksByValueAndListsByStartThenDuration)
{
    OperatorListsResponseBody body;
    FillOperatorLists(body,
                      {{"10", "a", 5, 9}, {"9", "a", 0, 1}, {"1", "b", 5, 9}, {"1", "a", 5, 3}, {"01", "c", 0, 1}},
                      {}, "");
    EXPECT_EQ(body.rankIds, (std::vector<std::string>{"1", "9", "10"}));
    ASSERT_EQ(body.lists.size(), 3U);
    EXPECT_EQ(Entries(body.lists[0].compare).front().substr(0, 2), "a@");  // (5, 3) before (5, 9)
    EXPECT_EQ(RankValue(" +12x"), 12);
    EXPECT_EQ(RankValue("-3"), -3);
    EXPECT_EQ(RankValue("x1"), 0);
    EXPECT_EQ(RankValue("99999999999"), 0);
}

TEST(OperatorListsLayout, BlocksEndTogetherAndTheTargetLinesUp)
{
    // One list whose first entry does not end last stays in place.
    OperatorListsResponseBody single;
    FillOperatorLists(single, {{"0", "a", 0, 100}, {"0", "b", 10, 5}}, {}, "");
    EXPECT_EQ(Entries(single.lists[0].compare), (std::vector<std::string>{"a@0+100", "b@10+5"}));

    // The compare block ends at 100, the baseline at 550: the compare side moves by 450.
    OperatorListsResponseBody sides;
    FillOperatorLists(sides, {{"0", "a", 0, 100}}, {{"0", "a", 500, 50}}, "");
    EXPECT_EQ(Entries(sides.lists[0].compare), (std::vector<std::string>{"a@450+100"}));
    EXPECT_EQ(Entries(sides.lists[0].baseline), (std::vector<std::string>{"a@500+50"}));
    EXPECT_EQ(sides.minTime, 450U);
    EXPECT_EQ(sides.maxTime, 550U);

    // "t" ends at 3000 on rank 0 and 3500 on rank 1: rank 0 moves by 500.
    OperatorListsResponseBody target;
    FillOperatorLists(target, {{"0", "t", 2000, 1000}, {"1", "t", 2500, 1000}}, {}, "t");
    EXPECT_EQ(Entries(target.lists[0].compare), (std::vector<std::string>{"t@2500+1000"}));
    EXPECT_EQ(Entries(target.lists[1].compare), (std::vector<std::string>{"t@2500+1000"}));
    OperatorListsResponseBody absent;
    FillOperatorLists(absent, {{"0", "t", 2000, 1000}, {"1", "t", 2500, 1000}}, {}, "missing");
    EXPECT_EQ(Entries(absent.lists[0].compare), (std::vector<std::string>{"t@2000+1000"}));
}

}  // namespace
