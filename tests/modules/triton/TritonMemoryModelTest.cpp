// The Triton memory model: the first-fit allocator, the allocation simulation that gives every
// block its address, the store's two queries, and the store under a concurrent import.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "modules/triton/QueryTritonMemoryBlocksHandler.h"
#include "modules/triton/TritonDataManager.h"
#include "modules/triton/TritonMemoryAllocator.h"
#include "modules/triton/TritonModule.h"
#include "modules/triton/TritonProtocolUtil.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Triton;

// Ends the window 0..ALL_BITS, which asks the store for a whole scope, and also serves as an
// offset that Release must ignore.
constexpr uint64_t ALL_BITS = UINT64_MAX;

// A segment of one block per size, all living [start, end].
TritonMemorySegment Segment(uint64_t start, uint64_t end, const std::vector<uint64_t>& sizes,
                            const std::string& buffer = "b")
{
    TritonMemorySegment segment;
    segment.lifeStart = start;
    segment.lifeEnd = end;
    segment.buffer = buffer;
    // Only the segment gets its buffer and source location here. The blocks are left without them,
    // so the store has to fill them in for Buffers() to find them.
    segment.sourceLocation = buffer + ".py:1";
    for (const uint64_t size : sizes) {
        TritonMemoryBlock block;
        block.size = size;
        block.lifeStart = start;
        block.lifeEnd = end;
        segment.blocks.push_back(block);
        segment.totalSize += size;
    }
    return segment;
}

// "address/id" of every block, in segment order.
std::vector<std::string> Layout(std::vector<TritonMemorySegment> segments)
{
    TritonMemoryAllocator allocator;
    // The simulation writes address and id into the blocks it is given. Layout takes its segments
    // by value, so the const case table stays as written.
    SimulateAllocation(allocator, segments);
    std::vector<std::string> layout;
    for (const auto& segment : segments) {
        for (const auto& block : segment.blocks) {
            layout.push_back(std::to_string(block.address) + "/" + block.id);
        }
    }
    return layout;
}

// Blocks are half-open ranges: A takes 0..16 and B 16..32. Once A has ended and C has taken 0..8,
// the free list holds only 8..16.
TEST(TritonMemoryAllocator, FirstFitAndReleaseMerges)
{
    TritonMemoryAllocator allocator;
    EXPECT_EQ(allocator.Allocate(16), 0u);   // A
    EXPECT_EQ(allocator.Allocate(16), 16u);  // B
    allocator.Release(0, 16);                // A ends: a hole below B
    EXPECT_EQ(allocator.Allocate(8), 0u);    // C fits the hole first
    ASSERT_EQ(allocator.FreeRanges().size(), 1u);
    EXPECT_EQ(allocator.FreeRanges()[0].offset, 8u);
    EXPECT_EQ(allocator.FreeRanges()[0].size, 8u);
    EXPECT_EQ(allocator.Allocate(8), 8u);    // exactly the rest: the range goes
    EXPECT_TRUE(allocator.FreeRanges().empty());
    // The two blocks of 16 left the top at 32, so this one takes 32..36.
    EXPECT_EQ(allocator.Allocate(4), 32u);   // nothing fits: from the top

    allocator.Release(ALL_BITS, 4);  // ignored
    // The order of releases matters: 0..8 and 16..32 stay apart until 8..16 closes the gap, and
    // 0..32 remains a free range because 32..36 is still in use above it.
    allocator.Release(0, 8);
    allocator.Release(16, 16);  // no neighbour yet
    allocator.Release(8, 8);    // joins both sides: one range 0..32
    ASSERT_EQ(allocator.FreeRanges().size(), 1u);
    EXPECT_EQ(allocator.FreeRanges()[0].size, 32u);
    allocator.Release(32, 4);  // joins it and ends at the top: all given back
    EXPECT_TRUE(allocator.FreeRanges().empty());
    EXPECT_EQ(allocator.Top(), 0u);
}

// An id is the address and the life start joined by "_". When that pair has been used before, a
// counter follows, so three size-0 blocks starting at 3 become 0_3, 0_3_1 and 0_3_2.
TEST(TritonMemoryAllocator, SimulatedLayouts)
{
    struct Case {
        std::string name;
        std::vector<TritonMemorySegment> segments;
        std::vector<std::string> layout;
    };
    // At equal times an ended life is released before a new one is placed, which is why lives
    // 0..10 and 10..20 share address 0. In the digits case the block at 1..12 is freed at 10, and
    // the one starting at 23 fits that hole exactly, giving 1_23 beside the earlier 12_3.
    const std::vector<Case> cases = {
        {"overlapping lives", {Segment(0, 10, {16}), Segment(5, 15, {16})}, {"0/0_0", "16/16_5"}},
        {"touching lives reuse the address", {Segment(0, 10, {16}), Segment(10, 20, {16})}, {"0/0_0", "0/0_10"}},
        {"first fit in the hole", {Segment(0, 10, {16}), Segment(1, 30, {16}), Segment(12, 20, {8})},
         {"0/0_0", "16/16_1", "0/0_12"}},
        {"size 0 takes nothing", {Segment(3, 9, {0}), Segment(4, 8, {16})}, {"0/0_3", "0/0_4"}},
        // A life that ends at or before its start is given back right after it is placed, never
        // before: the live block at 0 keeps its memory.
        {"zero-length life", {Segment(0, 10, {16}), Segment(5, 5, {16}), Segment(6, 8, {16})},
         {"0/0_0", "16/16_5", "16/16_6"}},
        {"life ending before it starts", {Segment(0, 10, {16}), Segment(9, 3, {16}), Segment(9, 12, {16})},
         {"0/0_0", "16/16_9", "16/16_9_1"}},
        // Joined without a separator, 1 / 23 and 12 / 3 would both read "123".
        {"address and start digits kept apart",
         {Segment(0, 50, {1}), Segment(0, 10, {11}), Segment(3, 50, {4}), Segment(23, 50, {11})},
         {"0/0_0", "1/1_0", "12/12_3", "1/1_23"}},
        {"size-0 blocks of one start", {Segment(3, 9, {0, 0}), Segment(3, 4, {0})}, {"0/0_3", "0/0_3_1", "0/0_3_2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Layout(c.segments), c.layout) << c.name;
    }
    // After the two overlapping blocks are both released, nothing is left in use.
    std::vector<TritonMemorySegment> segments = {Segment(0, 10, {16}), Segment(5, 15, {16})};
    TritonMemoryAllocator allocator;
    SimulateAllocation(allocator, segments);
    EXPECT_TRUE(allocator.FreeRanges().empty());
    EXPECT_EQ(allocator.Top(), 0u);
}

// Loads one scope into the process-wide store before each test and empties it afterwards, so no
// test sees another's data.
class TritonStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.Clear();
        TritonMemoryData data;
        // Each life probes a different edge: "wide" spans the others except "inverted", "exact"
        // matches the window 5..10, "late" starts one after 5, "early" ends one before 10, and
        // "inverted" ends before it starts.
        data["ub"] = {Segment(0, 20, {16, 8}, "wide"), Segment(5, 10, {4}, "exact"), Segment(6, 20, {4}, "late"),
                      Segment(0, 9, {4}, "early"), Segment(30, 2, {4}, "inverted")};
        // "l1" is announced as a scope type but gets neither data nor a status, which the
        // "Unknown" checks rely on.
        store.Store({"kernel", {"ub", "l1"}}, {{"ub", {"ok", "fine"}}}, std::move(data));
    }
    void TearDown() override { store.Clear(); }

    // Besides collecting the names, this checks that every block carries the source location of
    // its own segment. A mismatch is reported without ending the test.
    static std::vector<std::string> Buffers(const std::vector<TritonMemoryBlock>& blocks)
    {
        std::vector<std::string> buffers;
        for (const auto& block : blocks) {
            buffers.push_back(block.buffer);
            EXPECT_EQ(block.sourceLocation, block.buffer + ".py:1");
        }
        return buffers;
    }

    TritonDataManager& store = TritonDataManager::Instance();
};

TEST_F(TritonStore, BlocksOfSegmentsAliveOverTheWholeWindow)
{
    struct Case {
        uint64_t start;
        uint64_t end;
        std::vector<std::string> buffers;
    };
    // A segment counts when lifeStart <= start and end <= lifeEnd, both ends included: 0..9 keeps
    // "early" (0..9) but drops "exact", which starts at 5. Two windows are special. 0..ALL_BITS
    // returns even "inverted", though no life reaches that far, and the reversed 10..5 returns
    // nothing, although "wide" would pass both comparisons.
    const std::vector<Case> cases = {
        {0, ALL_BITS, {"wide", "wide", "exact", "late", "early", "inverted"}},
        {5, 10, {"wide", "wide", "exact"}},
        {7, 7, {"wide", "wide", "exact", "late", "early"}},
        // Only the end given: a window from 0, not the whole scope.
        {0, 100, {}},
        {0, 9, {"wide", "wide", "early"}},
        {10, 5, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Buffers(store.QueryBlocks("ub", c.start, c.end)), c.buffers) << c.start << ".." << c.end;
    }
    // The blocks were stored without addresses, so these values come from the simulation: "wide"
    // puts its 16 at 0 and its 8 right behind it, at 16.
    const auto blocks = store.QueryBlocks("ub", 0, ALL_BITS);
    EXPECT_EQ(blocks[0].address, 0u);
    EXPECT_EQ(blocks[1].address, 16u);
    EXPECT_EQ(blocks[1].id, "16_0");
}

TEST_F(TritonStore, SegmentsAliveAtATimeAndUnknownScopes)
{
    // Shows a segment as "buffer:number of blocks", so a segment that lost blocks shows up too.
    const auto names = [](const std::vector<TritonMemorySegment>& segments) {
        std::vector<std::string> buffers;
        for (const auto& segment : segments) {
            buffers.push_back(segment.buffer + ":" + std::to_string(segment.blocks.size()));
        }
        return buffers;
    };
    // Both ends of a life count as alive: "exact" is found at its start 5, and "late" at its end
    // 20. At 21 all lives are over, and "inverted" (30..2) matches no time.
    EXPECT_EQ(names(store.QuerySegments("ub", 5)), (std::vector<std::string>{"wide:2", "exact:1", "early:1"}));
    EXPECT_EQ(names(store.QuerySegments("ub", 20)), (std::vector<std::string>{"wide:2", "late:1"}));
    EXPECT_TRUE(store.QuerySegments("ub", 21).empty());

    Vorn::Test::LogCapture log;
    EXPECT_TRUE(store.QuerySegments("l2", 5).empty());
    EXPECT_TRUE(store.QueryBlocks("l2", 0, ALL_BITS).empty());
    // One line from each of the two queries for the unknown scope.
    EXPECT_EQ(log.Count("Not found current memory type data"), 2u);
    EXPECT_EQ(store.GetScopeStatus("ub"), "ok");
    EXPECT_EQ(store.GetScopeErrMsg("ub"), "fine");
    EXPECT_EQ(store.GetScopeStatus("l1"), "Unknown");
    EXPECT_EQ(store.GetScopeErrMsg("l1"), "Unknown");
    EXPECT_EQ(store.GetBasicInfo().scopeTypes, (std::vector<std::string>{"ub", "l1"}));
}

// Imports and clears run on one thread while another queries: every answer is either empty
// or the whole scope, laid out.
TEST(TritonStoreConcurrency, QueriesNeverSeeAHalfBuiltScope)
{
    auto& store = TritonDataManager::Instance();
    constexpr size_t SEGMENTS = 200;
    // Segment i lives i..i+50, so all starts differ and no id needs a counter.
    const auto import = [&store] {
        TritonMemoryData data;
        for (size_t i = 0; i < SEGMENTS; ++i) {
            data["ub"].push_back(Segment(i, i + 50, {16}));
        }
        store.Store({"kernel", {"ub"}}, {{"ub", {"ok", ""}}}, std::move(data));
    };
    std::atomic<bool> done{false};
    std::thread importer([&] {
        for (int round = 0; round < 200; ++round) {
            store.Clear();
            import();
        }
        done = true;
    });
    size_t rounds = 0;
    // Runs until the importer has finished, and for at least 100 rounds even if it finishes early.
    while (!done || rounds < 100) {
        ++rounds;
        const auto blocks = store.QueryBlocks("ub", 0, ALL_BITS);
        if (!blocks.empty()) {
            ASSERT_EQ(blocks.size(), SEGMENTS);
            // The last segment starts at 199. Its id must agree with the address in the same
            // answer, which fails if a block is handed out before it is laid out.
            ASSERT_EQ(blocks.back().id, std::to_string(blocks.back().address) + "_199");
        }
        const auto segments = store.QuerySegments("ub", 60);
        // Alive at 60 are the segments with i <= 60 <= i + 50, that is i = 10..60, which makes 51.
        ASSERT_TRUE(segments.empty() || segments.size() == 51u) << segments.size();
        const auto info = store.GetBasicInfo();
        // Kernel name and scope types must change together: both are set or both are empty.
        ASSERT_TRUE(info.kernelName.empty() == info.scopeTypes.empty());
    }
    // Each round ends with an import, so after the join the full scope must be in the store.
    importer.join();
    EXPECT_EQ(store.QueryBlocks("ub", 0, ALL_BITS).size(), SEGMENTS);
    store.Clear();
}

// Registering twice must leave the same counts as registering once, for the module's handlers as
// well as for the protocol's converters.
TEST(TritonModule, FilesThreeSynchronousHandlersAndTheirConverters)
{
    TritonModule module;
    module.RegisterHandlers();
    module.RegisterHandlers();
    ASSERT_EQ(module.requestHandlerMap.size(), 3u);
    for (const char* command : {"Triton/memory/blocks", "Triton/memory/basicInfo", "Triton/memory/usage"}) {
        auto& handler = *module.requestHandlerMap.at(command);
        EXPECT_EQ(handler.moduleName, "triton") << command;
        EXPECT_EQ(handler.command, command);
        EXPECT_FALSE(handler.IsAsync()) << command;
    }
    EXPECT_NE(dynamic_cast<QueryTritonMemoryBlocksHandler*>(module.requestHandlerMap.at("Triton/memory/blocks").get()),
              nullptr);

    Vorn::Protocol::TritonProtocolUtil protocol;
    protocol.Register();
    protocol.Register();
    EXPECT_EQ(protocol.RequestCommands(),
              (std::vector<std::string>{"Triton/memory/basicInfo", "Triton/memory/blocks", "Triton/memory/usage"}));
    EXPECT_EQ(protocol.ResponseWriterCount(), 3u);
    EXPECT_EQ(protocol.EventWriterCount(), 1u);
}

}  // namespace
