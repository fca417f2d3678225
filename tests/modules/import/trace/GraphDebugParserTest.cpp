// Graph-debug post-processing: waits stretched to their records, flows per pair, the sorted
// rewrite, and a failed slice read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/BRQGraphDebugJsonFileParser.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Timeline;
using TraceImportTest::RankDatabase;

namespace {

SliceRow Row(uint64_t id, uint64_t track, uint64_t start, uint64_t duration, const std::string& name)
{
    SliceRow row;
    row.id = id;
    row.trackId = track;
    row.timestamp = start;
    row.duration = duration;
    row.name = name;
    return row;
}

// "name start+duration" per slice of each track, in list order.
std::vector<std::string> Layout(const BRQGraphDebugJsonFileParser::TrackMap& tracks)
{
    std::vector<std::string> out;
    for (const auto& [track, slices] : tracks) {
        for (const auto& slice : slices) {
            out.push_back(std::to_string(track) + ":" + slice.name + " " + std::to_string(slice.timestamp) + "+" +
                          std::to_string(slice.duration));
        }
    }
    return out;
}

BRQGraphDebugJsonFileParser::TrackMap Align(std::vector<SliceRow> rows)
{
    auto tracks = BRQGraphDebugJsonFileParser::GroupSlicesByTrack(std::move(rows));
    BRQGraphDebugJsonFileParser::AlignSyncPairs(tracks);
    return tracks;
}

TEST(GraphDebugParser, AWaitEndsWithItsRecordAndDelaysItsTrack)
{
    Vorn::Test::LogCapture log;
    const auto tracks = Align({Row(1, 1, 5, 15, "EVENT_RECORD_k"), Row(2, 2, 10, 2, "EVENT_WAIT_k"),
                               Row(3, 2, 13, 1, "after"), Row(4, 2, 1, 1, "EVENT_WAIT_none"),
                               // A wait already ending after its record stays as it is.
                               Row(5, 3, 25, 5, "EVENT_WAIT_late"), Row(6, 1, 0, 20, "EVENT_RECORD_late")});
    EXPECT_EQ(Layout(tracks), (std::vector<std::string>{"1:EVENT_RECORD_k 5+15", "1:EVENT_RECORD_late 0+20",
                                                        "2:EVENT_WAIT_k 10+10", "2:after 21+1",
                                                        "2:EVENT_WAIT_none 9+1", "3:EVENT_WAIT_late 25+5"}));
    EXPECT_TRUE(log.Contains("Skip WAIT sync (id=5): wait stop time > record stop time + PADDING"));

    std::vector<Vorn::Module::Timeline::Trace::Flow> flows;
    BRQGraphDebugJsonFileParser::PairRecordWait(tracks, flows);
    ASSERT_EQ(flows.size(), 4U);
    std::vector<std::string> described;
    for (const auto& flow : flows) {
        described.push_back(flow.ph + " " + flow.id + " " + flow.name + " " + std::to_string(flow.trackId) + "@" +
                            std::to_string(flow.timestamp) + " " + flow.cat.value_or("-"));
    }
    EXPECT_EQ(described, (std::vector<std::string>{"s syncflow_k_0 SyncStart_k 1@5 record_wait",
                                                   "f syncflow_k_0 SyncEnd_k 2@10 record_wait",
                                                   "s syncflow_late_1 SyncStart_late 1@0 record_wait",
                                                   "f syncflow_late_1 SyncEnd_late 3@25 record_wait"}));
}

// A wait is aligned after the earlier waits of its track and after the waits in front of its
// record; a cycle among them leaves the waits in it, and behind it, as they were.
TEST(GraphDebugParser, WaitsAlignInDependencyOrder)
{
    const auto tracks = Align({// track 1: wait for b (record on 2 after a's wait), then record a
                               Row(1, 1, 0, 1, "EVENT_WAIT_b"), Row(2, 1, 2, 1, "EVENT_RECORD_a"),
                               // track 2: wait for a, then record b
                               Row(3, 2, 0, 1, "EVENT_WAIT_a"), Row(4, 2, 2, 1, "EVENT_RECORD_b"),
                               // track 3: record c ends late; track 1's second wait waits for it
                               Row(5, 3, 0, 50, "EVENT_RECORD_c"), Row(6, 1, 4, 1, "EVENT_WAIT_c")});
    // b waits for record b on 2, which follows wait a on 2, which waits for record a on 1,
    // which follows wait b on 1: a cycle, nothing of it moves, nor wait c behind wait b.
    EXPECT_EQ(Layout(tracks),
              (std::vector<std::string>{"1:EVENT_WAIT_b 0+1", "1:EVENT_RECORD_a 2+1", "1:EVENT_WAIT_c 4+1",
                                        "2:EVENT_WAIT_a 0+1", "2:EVENT_RECORD_b 2+1", "3:EVENT_RECORD_c 0+50"}));

    const auto chain = Align({Row(1, 1, 0, 10, "EVENT_RECORD_x"), Row(2, 2, 0, 2, "EVENT_WAIT_x"),
                              Row(3, 2, 3, 2, "EVENT_RECORD_y"), Row(4, 3, 1, 1, "EVENT_WAIT_y"),
                              Row(5, 2, 6, 1, "EVENT_WAIT_x")});
    // Wait x on 2 grows to 10 and pushes record y to 11-13; wait y then ends at 13. The second
    // wait x (index 2 on track 2) was pushed to 14: it ends after its record and stays.
    EXPECT_EQ(Layout(chain), (std::vector<std::string>{"1:EVENT_RECORD_x 0+10", "2:EVENT_WAIT_x 0+10",
                                                       "2:EVENT_RECORD_y 11+2", "2:EVENT_WAIT_x 14+1",
                                                       "3:EVENT_WAIT_y 1+12"}));
}

TEST(GraphDebugParser, ARecordAfterItsOwnWaitIsACycle)
{
    Vorn::Test::LogCapture log;
    const auto tracks = Align({Row(1, 1, 0, 1, "EVENT_WAIT_k"), Row(2, 1, 5, 5, "EVENT_RECORD_k"),
                               Row(3, 2, 0, 1, "EVENT_WAIT_"), Row(4, 3, 0, 9, "EVENT_RECORD_")});
    EXPECT_TRUE(log.Contains("Topological sort failed: graph contains cycle or input inconsistency. Processed 1 of 2 "
                             "nodes."));
    EXPECT_EQ(Layout(tracks), (std::vector<std::string>{"1:EVENT_WAIT_k 0+1", "1:EVENT_RECORD_k 5+5",
                                                        "2:EVENT_WAIT_ 0+9", "3:EVENT_RECORD_ 0+9"}));
}

TEST(GraphDebugParser, PostParseRewritesTheTableSortedAndAddsFlows)
{
    RankDatabase rank("graph-post");
    ASSERT_TRUE(rank.Borrow()->ExecSql(
        "INSERT INTO slice (id, track_id, timestamp, duration, end_time, name) VALUES "
        "(1, 2, 13, 1, 14, 'after'), (2, 2, 10, 2, 12, 'EVENT_WAIT_k'), (3, 1, 5, 15, 20, 'EVENT_RECORD_k')"));
    auto parser = BRQGraphDebugJsonFileParser(nullptr);
    ASSERT_TRUE(parser.PostParse(rank.Borrow(), rank.FileId()));
    EXPECT_EQ(rank.Rows("SELECT track_id, timestamp, duration, end_time, name FROM slice ORDER BY id"),
              (std::vector<std::string>{"1|5|15|20|EVENT_RECORD_k", "2|10|10|20|EVENT_WAIT_k", "2|13|1|14|after"}));
    EXPECT_EQ(rank.Rows("SELECT type, flow_id, track_id, timestamp FROM flow ORDER BY id"),
              (std::vector<std::string>{"s|syncflow_k_0|1|5", "f|syncflow_k_0|2|10"}));
}

TEST(GraphDebugParser, AFailedSliceReadLeavesTheTableUnchanged)
{
    RankDatabase rank("graph-fail");
    auto database = rank.Borrow();
    ASSERT_TRUE(database->ExecSql("DROP TABLE slice; CREATE TABLE slice (id INTEGER PRIMARY KEY, track_id INTEGER, "
                                  "timestamp INTEGER, name TEXT); INSERT INTO slice VALUES (1, 2, 10, 'EVENT_WAIT_k')"));
    auto parser = BRQGraphDebugJsonFileParser(nullptr);
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(parser.PostParse(database, rank.FileId()));
    EXPECT_TRUE(log.Contains("[BRQGraph] No slices found for post-processing"));
    EXPECT_EQ(rank.Rows("SELECT * FROM slice"), std::vector<std::string>{"1|2|10|EVENT_WAIT_k"});
}

}  // namespace
