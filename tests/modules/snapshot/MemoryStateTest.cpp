// The memory state at an event in process: the replay of segment events, the blocks alive,
// the segment summary, and the cache of recent states.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemoryState.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "database/DataBaseManager.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::MemSnapshot;
using Vorn::Test::SnapshotSliceDbBuilder;
using Builder = SnapshotSliceDbBuilder;

// The stream defaults to 0, so a replay case names one only where it matters. All fields not set
// here keep the defaults of TraceEntry.
TraceEntry Entry(int64_t id, const char* action, int64_t address, int64_t size, int64_t stream = 0)
{
    TraceEntry entry;
    entry.id = id;
    entry.action = action;
    entry.address = address;
    entry.size = size;
    entry.stream = stream;
    return entry;
}

// "address+size@event" per segment, in list order.
std::vector<std::string> Layout(const std::vector<Segment>& segments)
{
    // Stream and blocks are not part of the text, so a case that depends on them has to check them
    // separately.
    std::vector<std::string> texts;
    for (const auto& segment : segments) {
        texts.push_back(std::to_string(segment.address) + "+" + std::to_string(segment.size) + "@" +
                        std::to_string(segment.allocOrMapEventId));
    }
    return texts;
}

TEST(MemoryStateReplay, SegmentEventsAsOneTable)
{
    // Entries are given in event order, because a replay applies each one to the segments left by
    // those before it.
    struct Case {
        const char* name;
        std::vector<TraceEntry> entries;
        std::vector<std::string> layout;  // in address order, before any block is assigned
    };
    // Mapping 200..300 between two mapped pieces joins them into 100+300 and keeps the event of
    // the lowest piece. Unmapping 200..250 out of 100..400 splits it: the left part keeps event 0,
    // the right part, 250..400, gets -1. An unmap from 300 with size 500 removes only 300..400. A
    // free must name the exact start of a segment, and its size does not matter: with two segments
    // at 100, a free of size 0 removes the later one.
    const std::vector<Case> cases = {
        {"alloc of touching segments stays apart",
         {Entry(0, "segment_alloc", 100, 100), Entry(1, "segment_alloc", 200, 100)},
         {"100+100@0", "200+100@1"}},
        {"map merges both ways", {Entry(0, "segment_map", 100, 100), Entry(1, "segment_map", 300, 100),
                                  Entry(2, "segment_map", 200, 100)},
         {"100+300@0"}},
        {"other stream not merged", {Entry(0, "segment_map", 100, 100), Entry(1, "segment_map", 200, 100, 7)},
         {"100+100@0", "200+100@1"}},
        {"unmap in the middle", {Entry(0, "segment_map", 100, 300), Entry(1, "segment_unmap", 200, 50)},
         {"100+100@0", "250+150@-1"}},
        {"unmap at the start, full size", {Entry(0, "segment_map", 100, 300), Entry(1, "segment_unmap", 100, 300)},
         {}},
        {"unmap at the start, smaller", {Entry(0, "segment_map", 100, 300), Entry(1, "segment_unmap", 100, 50)},
         {"150+250@0"}},
        {"unmap past the end removes the piece", {Entry(0, "segment_map", 100, 300), Entry(1, "segment_unmap", 300, 500)},
         {"100+200@0"}},
        {"free inside a segment ignored", {Entry(0, "segment_alloc", 100, 300), Entry(1, "segment_free", 150, 10)},
         {"100+300@0"}},
        {"two segments at one address", {Entry(0, "segment_alloc", 100, 10), Entry(1, "segment_alloc", 100, 20),
                                          Entry(2, "segment_free", 100, 0)},
         {"100+10@0"}},
        {"other actions skipped", {Entry(0, "alloc", 100, 10), Entry(1, "7", 100, 10)}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Layout(BuildSegmentList(c.entries).Segments()), c.layout) << c.name;
    }
}

TEST(MemoryStateReplay, BlocksAndReturnedOrder)
{
    // The segments arrive at falling addresses, so the order checked below comes from sorting by
    // address and not from the events.
    auto list = BuildSegmentList({Entry(0, "segment_alloc", 3000, 4096), Entry(1, "segment_alloc", 2000, 1024),
                                  Entry(2, "segment_alloc", 100, 1024)});
    Block running;
    running.id = 5;
    running.address = 1100;
    running.size = 100;
    running.state = "active_allocated";
    // The copy keeps id 5 and size 100. Equal ids do not make two blocks one, and both are placed
    // by address.
    Block pending = running;
    pending.address = 120;
    pending.state = "active_pending_free";
    // No segment covers this address. The block is dropped without an error and adds to no sum.
    Block lost = running;
    lost.address = 99999;
    list.AssignBlocks({running, pending, lost});
    const auto& segments = list.Segments();
    EXPECT_EQ(Layout(segments), (std::vector<std::string>{"100+1024@2", "2000+1024@1", "3000+4096@0"}));
    // 1100 lies in [100, 1124): it starts inside the first segment and runs past it.
    ASSERT_EQ(segments[0].blocks.size(), 2u);
    // The blocks were passed as 1100, then 120, and come back sorted by address. Only the
    // active_allocated block counts towards allocated, while totalBlockSize takes both, each with
    // its full size, even though the block at 1100 ends at 1200, past the segment's end at 1124.
    EXPECT_EQ(segments[0].blocks[0].address, 120);
    EXPECT_EQ(segments[0].allocated, 100u);
    EXPECT_EQ(segments[0].totalBlockSize, 200u);
}

TEST(MemoryStateReplay, SegmentSummaries)
{
    // A segment without blocks is one single gap as large as the segment.
    Segment segment;
    segment.address = 0x1000;
    segment.size = 0x1000;
    EXPECT_EQ(SummarizeSegment(segment).gapCount, 1u);
    EXPECT_EQ(SummarizeSegment(segment).maxGapSize, 0x1000u);
    Block a;
    a.address = 0x1000;
    a.size = 0x400;
    Block b;
    b.address = 0x1200;
    b.size = 0x100;
    // Block b, 0x1200..0x1300, lies wholly inside a, 0x1000..0x1400, and is listed first. The gap
    // must start at the furthest end seen, 0x1400, and so be 0xC00; counting from the end of b
    // would give 0xD00.
    segment.blocks = {b, a};
    auto summary = SummarizeSegment(segment);
    EXPECT_EQ(summary.gapCount, 1u) << "overlapping blocks, one tail gap";
    EXPECT_EQ(summary.gapSize, 0xC00u);
    EXPECT_EQ(summary.blockCount, 2u);
    // This block fills 0x1400..0x2000 exactly, so neither a tail gap nor one of size 0 may be
    // counted.
    Block rest;
    rest.address = 0x1400;
    rest.size = 0xC00;
    segment.blocks.push_back(rest);
    EXPECT_EQ(SummarizeSegment(segment).gapSize, 0u) << "exact tiling";
    // The blocks now reach past the end of an empty segment. The sizes are unsigned, so a plain
    // subtraction would wrap to a huge gap.
    segment.size = 0;
    EXPECT_EQ(SummarizeSegment(segment).gapCount, 0u);
}

TEST(MemoryStateReplay, StateAtAnEventFromASlice)
{
    Vorn::Test::TempDir dir{"pendrask-memory-state"};
    Builder builder;
    // The first segment is there from event 0 and covers both blocks; the second comes with event
    // 2. Block 0 is freed at that same event, so one event shows that a segment is already present
    // and a block already gone.
    builder.AddEntry("0", {.id = 0, .action = Builder::SEGMENT_ALLOC, .address = 1000, .size = 1000});
    builder.AddEntry("0", {.id = 1, .action = Builder::ALLOC, .address = 1000, .size = 10});
    builder.AddEntry("0", {.id = 2, .action = Builder::SEGMENT_ALLOC, .address = 5000, .size = 100});
    builder.AddBlock("0", {.id = 0, .address = 1100, .size = 10, .allocEventId = 0, .freeEventId = 2});
    builder.AddBlock("0", {.id = 1, .address = 1200, .size = 10, .allocEventId = 1, .freeEventId = -1});
    builder.Write(dir / "s.db");
    auto database = std::make_shared<Vorn::Module::FullDb::MemSnapshotDatabase>(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(database->Init((dir / "s.db").string()));
    // Walks the blocks through their segments, so a block that no segment covers would be missing
    // from the ids.
    const auto blocksAt = [&](uint64_t event) {
        std::vector<int64_t> ids;
        for (const auto& segment : MemSnapshotService::GetSegmentsAtEvent(event, "0", database)) {
            for (const auto& block : segment.blocks) {
                ids.push_back(block.id);
            }
        }
        return ids;
    };
    // The replay includes the event asked for: the segment and the block allocated at 0 are both
    // present at 0.
    EXPECT_EQ(blocksAt(0), std::vector<int64_t>{0}) << "E = 0: only id 0";
    EXPECT_EQ(blocksAt(1), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(blocksAt(2), std::vector<int64_t>{1}) << "freed at E: absent at E";
    EXPECT_EQ(MemSnapshotService::GetSegmentsAtEvent(2, "0", database).size(), 2u);
    // A null database is accepted and gives an empty list, so a caller without an open slice needs
    // no check of its own.
    EXPECT_TRUE(MemSnapshotService::GetSegmentsAtEvent(2, "0", nullptr).empty());
    EXPECT_TRUE(MemSnapshotService::GetSegmentsAtEvent(2, "9", database).empty()) << "no such table";
}

TEST(MemoryStateCacheTest, FirstStoredLeavesFirst)
{
    // The cache is one shared instance, so entries left by other tests in this process would upset
    // the counts below. It is cleared at the start and again at the end.
    auto& cache = MemoryStateCache::Instance();
    cache.Clear();
    Segment one;
    one.size = 1;
    Segment two;
    two.size = 2;
    // Storing under the same key twice replaces the list instead of adding an entry or keeping the
    // old one.
    PutCachedMemoryState("/d/s.pickle", "0", 0, {one});
    PutCachedMemoryState("/d/s.pickle", "0", 0, {two});
    ASSERT_TRUE(GetCachedMemoryState("/d/s.pickle", "0", 0).has_value());
    EXPECT_EQ(GetCachedMemoryState("/d/s.pickle", "0", 0)->front().size, 2u) << "the second list";
    // Event 0 plus 31 more fill the 32 places, and the store for event 32 is one too many. The
    // reads before each store would keep event 0 alive in a cache ordered by last use; here the
    // order of storing decides, and it leaves.
    for (uint64_t event = 1; event <= 32; ++event) {
        EXPECT_TRUE(GetCachedMemoryState("/d/s.pickle", "0", 0).has_value());  // a read does not save it
        PutCachedMemoryState("/d/s.pickle", "0", event, {});
    }
    EXPECT_FALSE(GetCachedMemoryState("/d/s.pickle", "0", 0).has_value()) << "the 33rd store evicts the first";
    EXPECT_EQ(cache.Size(), 32u);
    // An empty list is a valid result, different from no entry, so a state without segments is not
    // computed again.
    ASSERT_TRUE(GetCachedMemoryState("/d/s.pickle", "0", 32).has_value());
    EXPECT_TRUE(GetCachedMemoryState("/d/s.pickle", "0", 32)->empty()) << "an empty list is cached as a list";
    EXPECT_EQ(MakeMemoryStateKey("a", "0", 0), "a|0|0");
    // The event is written as an unsigned number. A signed conversion would turn this key into one
    // ending in -1.
    EXPECT_EQ(MakeMemoryStateKey("a", "0", UINT64_MAX), "a|0|18446744073709551615");

    cache.Clear();
    // The two other keys begin with the text of the first path. Deleting by prefix would remove
    // them as well, so the path has to match as a whole.
    PutCachedMemoryState("/d/s.pickle", "0", 10, {});
    PutCachedMemoryState("/d/s.pickle#slice=0", "0", 10, {});
    PutCachedMemoryState("/d/s.pickle2", "0", 10, {});
    // Dropping a file's databases also drops its cached states, so a file loaded again under this
    // path cannot get the old ones.
    Vorn::Module::Timeline::DataBaseManager::Instance().DeleteFileDatabases("/d/s.pickle");
    EXPECT_FALSE(GetCachedMemoryState("/d/s.pickle", "0", 10).has_value());
    EXPECT_TRUE(GetCachedMemoryState("/d/s.pickle#slice=0", "0", 10).has_value());
    EXPECT_TRUE(GetCachedMemoryState("/d/s.pickle2", "0", 10).has_value());
    cache.Clear();
}

}  // namespace
