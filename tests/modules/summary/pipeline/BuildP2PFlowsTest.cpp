// The pairing of send and receive operators of a stage by their connection key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/summary/handlers/QueryFwdBwdTimelineHandler.h"

namespace {

using Vorn::Module::Summary::QueryFwdBwdTimelineHandler;
using Vorn::Protocol::PipelineFlowPoint;
using Vorn::Protocol::PipelineRankTrace;
using Vorn::Protocol::TraceSliceItem;

// The pairing key travels in the `extra` field of the slice. The duration is not set, as none of
// these tests looks at it.
TraceSliceItem Op(const std::string& name, uint64_t start, const std::string& key)
{
    TraceSliceItem item;
    item.name = name;
    item.startTime = start;
    item.extra = key;
    return item;
}

// Puts all operators into one component whose name the caller picks, so a test can also build a
// rank without a "P2P Op" component.
PipelineRankTrace Rank(const std::string& rank, const std::string& component, std::vector<TraceSliceItem> items)
{
    PipelineRankTrace trace;
    trace.rank = rank;
    trace.componentList.push_back({component, std::move(items)});
    return trace;
}

// Flattens each flow to one string that keeps the order of its points. A comparison then checks
// both who pairs and who comes first.
std::vector<std::string> Describe(const std::vector<std::vector<PipelineFlowPoint>>& flows)
{
    std::vector<std::string> texts;
    for (const auto& pair : flows) {
        std::string text;
        for (const auto& point : pair) {
            text += point.rankId + ":" + point.opName + "@" + std::to_string(point.startTime) + " ";
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(BuildP2PFlows, OnlyKeysOfExactlyTwoPointsPairSendFirstInKeyOrder)
{
    QueryFwdBwdTimelineHandler::RankTable table;
    // "k2" is met first but "k1" is written first, so the order comes from the keys. "one" has a
    // single point and "three" has three points over three ranks; neither pairs.
    table["0"] = Rank("0", "P2P Op",
                      {Op("trellop_receive_a", 50, "k2"), Op("trellop_send_b", 10, "k1"), Op("trellop_send_c", 5, "one"),
                       Op("trellop_batchsendrecv", 1, "three"), Op("trellop_send_x", 2, "")});
    // The send of "k2" sits on the later rank and in capitals. It must still be recognised as the
    // send and go before the receive of rank 0.
    table["1"] = Rank("1", "P2P Op",
                      {Op("TRELLOP_SEND_A", 40, "k2"), Op("trellop_receive_b", 20, "k1"),
                       Op("trellop_batchsendrecv", 3, "three")});
    table["2"] = Rank("2", "P2P Op", {Op("trellop_batchsendrecv", 4, "three")});
    table["3"] = Rank("3", "FP/BP", {Op("trellop_send_z", 9, "k3")});
    std::vector<std::vector<PipelineFlowPoint>> flows;
    // Rank 9 is asked for but is not in the table; it has to be passed over without an error.
    QueryFwdBwdTimelineHandler::BuildP2PFlows(flows, {"0", "1", "2", "3", "9"}, table);
    EXPECT_EQ(Describe(flows), (std::vector<std::string>{"0:trellop_send_b@10 1:trellop_receive_b@20 ",
                                                         "1:TRELLOP_SEND_A@40 0:trellop_receive_a@50 "}));
}

TEST(BuildP2PFlows, ARankNamedTwiceCountsOnce)
{
    QueryFwdBwdTimelineHandler::RankTable table;
    table["0"] = Rank("0", "P2P Op", {Op("trellop_send_1", 1, "c")});
    table["1"] = Rank("1", "P2P Op", {Op("trellop_receive_1", 2, "c")});
    std::vector<std::vector<PipelineFlowPoint>> flows;
    // If rank 1 were read twice, "c" would have three points and the pair would be lost.
    QueryFwdBwdTimelineHandler::BuildP2PFlows(flows, {"1", "0", "1"}, table);
    EXPECT_EQ(Describe(flows), (std::vector<std::string>{"0:trellop_send_1@1 1:trellop_receive_1@2 "}));
}

TEST(SplitStage, BlanksParenthesesAndEmptyPieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(QueryFwdBwdTimelineHandler::SplitStage("( 2 , 3 )"), (V{"2", "3"}));
    EXPECT_EQ(QueryFwdBwdTimelineHandler::SplitStage("0,,1"), (V{"0", "1"}));
    EXPECT_EQ(QueryFwdBwdTimelineHandler::SplitStage("( , )"), V{});
    // Splitting keeps duplicates. Counting a repeated rank once is left to the pairing of flows.
    EXPECT_EQ(QueryFwdBwdTimelineHandler::SplitStage("1,1"), (V{"1", "1"}));
    // Blanks and parentheses are stripped but a tab is not, so it stays part of the rank name.
    EXPECT_EQ(QueryFwdBwdTimelineHandler::SplitStage("\t1 "), (V{"\t1"}));
}

}  // namespace
