// Slice summaries by name (both database kinds) and the process tree of the lane metadata.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TraceSqlByName.h"

namespace {

using Vorn::Module::Timeline::TextProcessInfo;
using Vorn::Module::Timeline::TraceQueryUtil;
using Vorn::Module::Timeline::TraceSql::SummarySlice;
using Vorn::Protocol::NamedSliceItem;
using Vorn::Protocol::UnitThreadsRow;
using Vorn::Protocol::UnitTrack;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;
using Processes = std::map<std::string, std::set<std::string>>;

// The parameters are ordered pid, tid, but SummarySlice takes tid before pid, so the two change
// places in the braces. The meta type is empty unless a test sets it.
SummarySlice Text(const std::string& name, uint64_t duration, const std::string& pid = "1",
                  const std::string& tid = "2", const std::string& metaType = "")
{
    return {name, duration, tid, pid, metaType};
}

// Builds a row of a profiler database. Its meta type is fixed, so every summary made from these
// rows has exactly one.
NamedSliceItem Named(const std::string& name, uint64_t duration, const std::string& pid = "1",
                     const std::string& tid = "2")
{
    NamedSliceItem item;
    item.name = name;
    item.duration = duration;
    item.pid = pid;
    item.tid = tid;
    item.metaType = "PYTORCH_API";
    return item;
}

std::vector<std::string> Titles(const std::vector<UnitThreadsRow>& data)
{
    std::vector<std::string> titles;
    for (const UnitThreadsRow& item : data) {
        titles.push_back(item.title);
    }
    return titles;
}

TEST(SliceSummary, GroupsByNameInFirstSeenOrder)
{
    // Self times are handed in ready made and copied to the item of the same name; they are not
    // worked out from the slices.
    const TraceQueryUtil::DurationMap selfTimes{{"a", 25}, {"b", 5}};
    std::vector<UnitThreadsRow> data;
    // The two "a" slices are not adjacent but still form one item, which keeps the place of the
    // first. Its figures are 10 + 30 = 40 in total and 40 / 2 = 20 on average.
    TraceSql::SummarizeTextSlicesByName({Text("a", 10, "1", "2"), Text("b", 5), Text("a", 30, "1", "3")}, selfTimes,
                                        data);
    ASSERT_EQ(Titles(data), (std::vector<std::string>{"a", "b"}));
    const UnitThreadsRow& a = data[0];
    EXPECT_EQ(a.wallDuration, 40U);
    EXPECT_EQ(a.occurrences, 2U);
    EXPECT_EQ(a.avgWallDuration, 20U);
    EXPECT_EQ(a.maxWallDuration, 30U);
    EXPECT_EQ(a.minWallDuration, 10U);
    EXPECT_EQ(a.selfTime, 25U);
    // Lanes are collected per process: both slices are in process 1, on threads 2 and 3.
    EXPECT_EQ(a.processes, (Processes{{"1", {"2", "3"}}}));
    EXPECT_EQ(a.metaTypeList, (std::set<std::string>{""}));
    EXPECT_EQ(data[1].wallDuration, 5U);
    EXPECT_EQ(data[1].selfTime, 5U);

    std::vector<UnitThreadsRow> rounded;
    TraceSql::SummarizeTextSlicesByName({Text("a", 1), Text("a", 1), Text("a", 2)}, selfTimes, rounded);
    EXPECT_EQ(rounded[0].avgWallDuration, 1U);  // 4 / 3 rounded down
}

TEST(SliceSummary, NamesWithoutSelfTimeCreateNoItem)
{
    // The output already holds an item, as if an earlier call had filled it. The summary adds to
    // such items rather than starting afresh, so their totals and extremes must be valid before
    // the call.
    std::vector<UnitThreadsRow> data(1);
    data[0].title = "kept";
    data[0].wallDuration = 7;
    data[0].occurrences = 1;
    data[0].minWallDuration = 7;
    data[0].maxWallDuration = 7;
    // "kept" is extended without a look-up; "missing" counts nowhere.
    TraceSql::SummarizeTextSlicesByName({Text("missing", 3), Text("kept", 3, "4", "5")}, {{"other", 1}}, data);
    ASSERT_EQ(Titles(data), (std::vector<std::string>{"kept"}));
    // 7 from before plus the new slice of 3, which also becomes the minimum.
    EXPECT_EQ(data[0].wallDuration, 10U);
    EXPECT_EQ(data[0].occurrences, 2U);
    EXPECT_EQ(data[0].minWallDuration, 3U);
    // The item started with no process; the pair comes from the slice just added.
    EXPECT_EQ(data[0].processes, (Processes{{"4", {"5"}}}));

    std::vector<UnitThreadsRow> empty;
    // Without slices nothing is added, even though a self time for "a" is at hand, and items
    // already present stay.
    TraceSql::SummarizeTextSlicesByName({}, {{"a", 1}}, empty);
    TraceSql::SummarizeTextSlicesByName({}, {{"a", 1}}, data);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(Titles(data), (std::vector<std::string>{"kept"}));
}

TEST(SliceSummary, PythonStackLaneAddsItsMetaType)
{
    std::vector<UnitThreadsRow> data;
    // Both slices share a name, so they end in one item, and its meta types and threads are sets
    // that gather the values of both lanes.
    TraceSql::SummarizeTextSlicesByName(
        {Text("step", 4), Text("step", 6, "1", "python_stack:text:2", "PYTORCH_API_PYTHON_STACK")}, {{"step", 4}},
        data);
    ASSERT_EQ(data.size(), 1U);
    EXPECT_EQ(data[0].metaTypeList, (std::set<std::string>{"", "PYTORCH_API_PYTHON_STACK"}));
    EXPECT_EQ(data[0].processes, (Processes{{"1", {"2", "python_stack:text:2"}}}));
}

TEST(SliceSummary, ProfilerRowsWithoutANameAreDropped)
{
    std::vector<UnitThreadsRow> data;
    // The empty name has a self time of 100 here, so the rows are dropped for lacking a name and
    // not for lacking a self time. What remains is 5 + 7 = 12, from processes 1 and 9.
    TraceSql::SummarizeSlicesByName({Named("", 3), Named("aten::add", 5), Named("", 4), Named("aten::add", 7, "9")},
                                    {{"", 100}, {"aten::add", 8}}, data);
    ASSERT_EQ(Titles(data), (std::vector<std::string>{"aten::add"}));
    EXPECT_EQ(data[0].wallDuration, 12U);
    EXPECT_EQ(data[0].selfTime, 8U);
    EXPECT_EQ(data[0].processes, (Processes{{"1", {"2"}}, {"9", {"2"}}}));
    EXPECT_EQ(data[0].metaTypeList, (std::set<std::string>{"PYTORCH_API"}));

    std::vector<UnitThreadsRow> text;
    TraceSql::SummarizeTextSlicesByName({Text("", 3)}, {{"", 100}}, text);
    EXPECT_EQ(Titles(text), (std::vector<std::string>{""}));  // imported traces keep it
}

// Sets the type to "process", which Render needs to print the process id. The label tells apart
// lanes that share an id.
std::unique_ptr<UnitTrack> ProcessLane(const std::string& processId, const std::string& parentPid,
                                       const std::string& label = "")
{
    auto lane = std::make_unique<UnitTrack>();
    lane->type = "process";
    lane->processId = processId;
    lane->parentPid = parentPid;
    lane->label = label;
    return lane;
}

// "1(2(3)) 4": lane 1 holds 2, which holds 3; lane 4 stands beside 1. Thread lanes show as
// "t<threadId>".
std::string Render(const std::vector<std::unique_ptr<UnitTrack>>& lanes)
{
    std::string text;
    for (const auto& lane : lanes) {
        if (!text.empty()) {
            text += " ";
        }
        // A lane of another type, including one with no type set, is shown as a thread.
        text += lane->type == "process" ? lane->processId + lane->label : "t" + lane->threadId;
        if (!lane->children.empty()) {
            // The recursion ends because each lane is owned by a single parent through unique_ptr,
            // so no lane can be reached twice from the top.
            text += "(" + Render(lane->children) + ")";
        }
    }
    return text;
}

// Builds the process rows, whose order decides the order of lanes on one level. The first two
// fields both take the process id, and the rest stay empty or zero.
std::vector<TextProcessInfo> Rows(const std::vector<std::string>& pids)
{
    std::vector<TextProcessInfo> rows;
    for (const std::string& pid : pids) {
        rows.push_back({pid, pid, "", 0, ""});
    }
    return rows;
}

// One case: the lanes handed over, the process ids in row order, and the expected tree as Render
// writes it.
struct TreeCase {
    std::string label;
    std::vector<std::pair<std::string, std::string>> lanes;  // processId, parentPid
    std::vector<std::string> rows;
    std::string tree;
};

TEST(ProcessTree, LanesHangUnderTheirParentsInRowOrder)
{
    // A lane goes to the top if its parent is empty, unknown or the lane itself. A loop is cut at
    // its first lane in row order: with 1 under 2 and 2 under 1, lane 1 goes to the top and keeps
    // 2. In "loop reached later" row 5 comes first but is not part of the loop, so it hangs under
    // 1. A lane without a row goes to the top even if its parent exists, and a row without a lane
    // or a repeated row adds nothing.
    const std::vector<TreeCase> cases{
        {"top level", {{"1", "0"}, {"2", ""}, {"3", "77"}}, {"1", "2", "3"}, "1 2 3"},
        {"parent listed later", {{"1", "2"}, {"2", "0"}}, {"1", "2"}, "2(1)"},
        {"nesting", {{"3", "2"}, {"2", "1"}, {"1", "0"}, {"4", "1"}}, {"3", "2", "1", "4"}, "1(2(3) 4)"},
        {"names itself", {{"1", "1"}, {"2", "1"}}, {"1", "2"}, "1(2)"},
        {"two in a loop", {{"1", "2"}, {"2", "1"}}, {"1", "2"}, "1(2)"},
        {"three in a loop", {{"1", "3"}, {"2", "1"}, {"3", "2"}, {"4", "3"}}, {"1", "2", "3", "4"}, "1(2(3(4)))"},
        {"loop reached later", {{"5", "1"}, {"1", "2"}, {"2", "1"}}, {"5", "1", "2"}, "1(5 2)"},
        {"lane without a row", {{"1", "0"}, {"2", "1"}, {"3", "9"}}, {"1"}, "1 2 3"},
        {"row without a lane", {{"1", "0"}}, {"8", "1", "1"}, "1"},
    };
    for (const TreeCase& test : cases) {
        std::vector<std::unique_ptr<UnitTrack>> lanes;
        for (const auto& [processId, parentPid] : test.lanes) {
            lanes.push_back(ProcessLane(processId, parentPid));
        }
        std::vector<std::unique_ptr<UnitTrack>> topLevel;
        // The lanes are moved in and owned by the tree afterwards, so each case builds its own.
        TraceSql::BuildProcessTree(topLevel, Rows(test.rows), std::move(lanes));
        EXPECT_EQ(Render(topLevel), test.tree) << test.label;
    }
}

TEST(ProcessTree, ProcessesFollowTheLanesAlreadyThere)
{
    std::vector<std::unique_ptr<UnitTrack>> topLevel;
    // This lane has process id 0, the same value that lane 1 names as its parent. Lane 1 still
    // ends up beside it: parents are looked up among the lanes handed over, not among those
    // already in the list.
    topLevel.push_back(ProcessLane("0", "0", "-existing"));
    std::vector<std::unique_ptr<UnitTrack>> lanes;
    lanes.push_back(ProcessLane("1", "0"));
    // The thread lane is in place before the tree is built. It must survive and stay ahead of the
    // process lane that is added to the same parent.
    lanes.back()->children.push_back(std::make_unique<UnitTrack>());
    lanes.back()->children.back()->threadId = "11";
    lanes.push_back(ProcessLane("2", "1", "-first"));
    lanes.push_back(ProcessLane("2", "1", "-second"));  // the later lane of a process id is kept
    // The row of 2 comes before that of its parent 1, yet 2 is still placed under 1.
    TraceSql::BuildProcessTree(topLevel, Rows({"2", "1"}), std::move(lanes));
    EXPECT_EQ(Render(topLevel), "0-existing 1(t11 2-second)");
}

}  // namespace
