// The parts of the leak views that need no database: trace compression, owner names and
// nodes, usage step lines, and the module's command registration.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/leaks/AllocationTree.h"
#include "protocol/LeakRecords.h"
#include "modules/leaks/LodrinModule.h"
#include "modules/leaks/QueryLodrinAllocationHandler.h"
#include "modules/leaks/QueryLodrinPythonTraceHandler.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Lodrin;

namespace {

// Sets just the four members that the cases vary and Describe prints; the rest of a slice stays as
// its default construction leaves it.
PythonTraceSlice Slice(const std::string& func, uint64_t start, uint64_t end, int32_t depth)
{
    PythonTraceSlice slice;
    slice.func = func;
    slice.start = start;
    slice.end = end;
    slice.depth = depth;
    return slice;
}

// Renders each slice as func@depth(start,end), for example "f3@2(300,350)". Comparing whole
// vectors of such texts checks the order and number of slices as well as their content, and a
// mismatch prints readably.
std::vector<std::string> Describe(const PythonTraceResult& result)
{
    std::vector<std::string> out;
    for (const auto& slice : result.traces) {
        out.push_back(slice.func + "@" + std::to_string(slice.depth) + "(" + std::to_string(slice.start) + "," +
                      std::to_string(slice.end) + ")");
    }
    return out;
}

TEST(PythonTraceCompression, ModesAndThresholds)
{
    // Takes the slices by value because Compress changes the result in place, while spanAndShort
    // is passed again by later cases.
    const auto make = [](std::vector<PythonTraceSlice> slices, uint64_t min, uint64_t max, int32_t maxDepth) {
        PythonTraceResult result;
        result.traces = std::move(slices);
        result.minTimestamp = min;
        result.maxTimestamp = max;
        result.maxDepth = maxDepth;
        return result;
    };
    // The first slice fills the whole span of 1000000 ns; the others last 40, 10 and 50 ns and
    // count as short. f2 starts 10 ns after f1 ends, so mode 1 joins them into one slice from 10
    // to 70. f3 starts 230 ns after f2 ends and stays out of that group, which makes it the lone
    // slice that mode 1 keeps and mode 2 drops.
    const std::vector<PythonTraceSlice> spanAndShort = {Slice("long", 0, 1000000, 0), Slice("f1", 10, 50, 2),
                                                        Slice("f2", 60, 70, 2), Slice("f3", 300, 350, 2)};
    struct Case {
        const char* name;
        PythonTraceResult result;
        uint32_t mode;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"mode 1 merges and keeps the lone", make(spanAndShort, 0, 1000000, 2), 1,
         {"long@0(0,1000000)", "Merged: f1 -> f2@2(10,70)", "f3@2(300,350)"}},
        {"mode 2 drops the lone", make(spanAndShort, 0, 1000000, 2), 2,
         {"long@0(0,1000000)", "Merged: f1 -> f2@2(10,70)"}},
        {"mode 0 drops every short slice", make(spanAndShort, 0, 1000000, 2), 0, {"long@0(0,1000000)"}},
        {"a span below 10000 ns: only inverted slices are short", make({Slice("a", 5, 9, 0), Slice("b", 9, 3, 0)}, 0,
                                                                       9999, 0),
         1, {"a@0(5,9)", "b@0(9,3)"}},
        {"overlapping short slices are not merged",
         make({Slice("long", 0, 1000000, 0), Slice("x", 0, 50, 1), Slice("y", 40, 45, 1)}, 0, 1000000, 1), 1,
         {"long@0(0,1000000)", "x@1(0,50)", "y@1(40,45)"}},
        {"no depth known: every short slice goes", make(spanAndShort, 0, 1000000, -1), 1, {"long@0(0,1000000)"}},
        {"a stray large depth is dropped without a bucket per depth",
         make({Slice("long", 0, 1000000, 0), Slice("deep", 5, 6, 2000000000)}, 0, 1000000, 1), 1,
         {"long@0(0,1000000)"}},
    };
    // Copies each case, since the table is const and Compress rewrites its result.
    for (auto c : cases) {
        c.result.Compress(c.mode);
        EXPECT_EQ(Describe(c.result), c.want) << c.name;
    }
    // The capture has to exist before Compress runs, or the message would be missed. Equal ends, 7
    // and 7, already lead to the logged failure, and the four slices remain.
    Vorn::Test::LogCapture log;
    auto equal = make(spanAndShort, 7, 7, 2);
    equal.Compress(1);
    EXPECT_EQ(equal.traces.size(), spanAndShort.size());
    EXPECT_TRUE(log.Contains("Failed to compress python trace, the minTimestamp is greater than maxTimestamp."));
}

TEST(AllocationTreeNames, DisplayNamesAndNodes)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // The last segment does not simply become the name. Under aten it keeps a leading "@", a known
    // path such as weight gets a fixed name, and ZEVK@x gives "x" while ZEVK@mo gives "Other".
    for (const Case& c : std::vector<Case>{{"HAL", "Process_Total_Memory_Allocation"},
                                           {"ZEVK@model@weight", "Weight"},
                                           {"ZEVK@model@kv", "kv"},
                                           {"ZEVK@ops@aten@mm", "@mm"},
                                           {"QQ", "Other"},
                                           {"ZEVK@mo", "Other"},
                                           {"ZEVK@x", "x"}}) {
        EXPECT_EQ(GetOwnerDisplayName(c.path), c.name) << c.path;
    }
    // Each parent stands before its children in this list. The parent is the path cut at its last
    // "@", so "ZEVK@@b" hangs below "ZEVK@", whose own last segment is empty. The empty path gets
    // no node either, which leaves ZEVK as the single root.
    const auto nodes = BuildOwnerNodes({"", "ZEVK", "ZEVK@", "ZEVK@@b", "ZEVK@model", "ZEVK@model@weight", "ZEVK@ops",
                                        "lost@child"});
    // Fatal on failure, because the next line dereferences the first node.
    ASSERT_EQ(nodes.size(), 1u) << "a path whose parent is missing gets no node";
    const auto& zevk = *nodes[0];
    EXPECT_EQ(zevk.name, "ZEVK_Reserved");
    ASSERT_EQ(zevk.subNodes.size(), 3u);
    EXPECT_EQ(zevk.subNodes[0]->tag, "ZEVK@");
    ASSERT_EQ(zevk.subNodes[0]->subNodes.size(), 1u);
    EXPECT_EQ(zevk.subNodes[0]->subNodes[0]->tag, "ZEVK@@b");
    EXPECT_EQ(zevk.subNodes[1]->tag, "ZEVK@model");
    EXPECT_EQ(zevk.subNodes[1]->subNodes[0]->name, "Weight");
    EXPECT_EQ(zevk.subNodes[2]->name, "ZEVK_Operator");
}

TEST(AllocationStepLine, PlateausKeepTheirEnds)
{
    // Fills only the time and the reserved size, the member that the tests below hand to
    // BuildStepLine by pointer.
    const auto points = [](std::vector<std::pair<uint64_t, uint64_t>> values) {
        std::vector<MemoryAllocation> list;
        for (const auto& [time, reserved] : values) {
            MemoryAllocation point;
            point.timestamp = time;
            point.reservedSize = reserved;
            list.push_back(point);
        }
        return list;
    };
    // Reduces the steps to pairs of time and value, so that a line can be compared with a literal.
    const auto line = [](const std::vector<Vorn::Protocol::LodrinUsagePoint>& steps) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& step : steps) {
            out.emplace_back(step.timestamp, step.value);
        }
        return out;
    };
    using Line = std::vector<std::pair<uint64_t, uint64_t>>;
    // The value 7 holds from 10 to 30, so its first and last points stay and the one at 20 goes;
    // 40 opens a new level. Keeping 30 makes the rise to 9 start there and not at 10.
    EXPECT_EQ(line(QueryLodrinAllocationHandler::BuildStepLine(points({{10, 7}, {20, 7}, {30, 7}, {40, 9}}),
                                                               &MemoryAllocation::reservedSize)),
              (Line{{10, 7}, {30, 7}, {40, 9}}));
    // A line that is zero throughout comes back empty, not as a flat line at zero.
    EXPECT_EQ(line(QueryLodrinAllocationHandler::BuildStepLine(points({{10, 0}, {20, 0}}),
                                                               &MemoryAllocation::reservedSize)),
              Line{});
    // Zeros are kept once some point differs from zero: here they mark where the rise begins and
    // where it ends.
    EXPECT_EQ(line(QueryLodrinAllocationHandler::BuildStepLine(points({{10, 0}, {20, 5}, {30, 0}}),
                                                               &MemoryAllocation::reservedSize)),
              (Line{{10, 0}, {20, 5}, {30, 0}}));
}

TEST(LodrinModuleRegistration, TwelveCommandsOnTheMessageThread)
{
    LodrinModule module;
    module.RegisterHandlers();
    // Registering again must leave the same twelve commands and usable handlers behind.
    module.RegisterHandlers();
    std::set<std::string> commands;
    for (const auto& [command, handler] : module.requestHandlerMap) {
        commands.insert(command);
        EXPECT_EQ(handler->command, command);
        EXPECT_EQ(handler->moduleName, "leaks") << command;
        // A synchronous handler finishes before the next request is taken up, which the end-to-end
        // test of answer order relies on.
        EXPECT_FALSE(handler->IsAsync()) << command;
    }
    EXPECT_EQ(commands, (std::set<std::string>{"Memory/leaks/allocations", "Memory/leaks/blocks",
                                               "Memory/leaks/details", "Memory/leaks/traces", "Memory/leaks/events",
                                               "Memory/snapshot/blocks", "Memory/snapshot/allocations",
                                               "Memory/snapshot/allocationLines", "Memory/snapshot/events",
                                               "Memory/snapshot/detail", "Memory/snapshot/state",
                                               "Memory/snapshot/leakStats"}));
    // The cast gives access to members of the concrete handler; a null result means that another
    // type is registered under this command.
    const auto* traces =
        dynamic_cast<const QueryLodrinPythonTraceHandler*>(module.GetHandler("Memory/leaks/traces"));
    ASSERT_NE(traces, nullptr);
    // The limit is inclusive: the end-to-end trace test gets 20000 slices back untouched and has
    // 20001 trimmed. Mode 1 is the one that merges neighbours and keeps lone short slices.
    EXPECT_EQ(traces->maxTraceCount, 20000u);
    EXPECT_EQ(traces->trimMode, 1);
}

}  // namespace
