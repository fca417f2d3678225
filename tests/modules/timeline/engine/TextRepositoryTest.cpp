// The imported-trace repository's slice operations over small imported-trace databases.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/TextRepository.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

using TextRepositorySliceTest = TextRepositoryFixture;

// Asked of a fresh object with no database open, so the list does not depend on a loaded trace.
// The order of the two names is checked as well.
TEST_F(TextRepositorySliceTest, EachInstanceKnowsTheTwoCommunicationCoreTypes)
{
    EXPECT_EQ(TextRepository().GetCommunicationCoreTypes(), (std::vector<std::string>{"TRELL", "COMMUNICATION"}));
}

// The new rows probe one rule each. A row without a category must stay, although in SQL a plain
// "not equal" test on NULL is not true and would drop it. Slices 2, 9 and 10 share the start 1500
// and are ordered by id. The name field holds the group id, which is empty for slice 2.
TEST_F(TextRepositorySliceTest, SimpleSlicesAreTheWholeTrackWithoutPythonFunctionsNamedByGroup)
{
    // Track 1 holds forward (python_function, 1000) and aten::add (cpu_op, 1500, id 2).
    OpenTrace(TraceSample(R"(
INSERT INTO slice (id, timestamp, end_time, depth, track_id, cat, name, group_id) VALUES
    (10, 1500, 1510, 2, 1, NULL, 'null cat', 'ga'),
    (9, 1500, 1510, 2, 1, 'cpu_op', 'same start', 'gb'),
    (11, 900000, 900100, 0, 1, 'cpu_op', 'far later', 'gc'),
    (12, 1200, 1300, 1, 2, 'cpu_op', 'other track', 'gd');
)"));
    TextRepository repository;
    // The list already holds an entry to show that results are added behind it and that nothing is
    // cleared.
    std::vector<SimpleSlice> out{SimpleSlice{77, 0, 0, 0, "before"}};
    repository.QuerySimpleSlice(Query(1, 0, 100), out);  // the window is ignored

    EXPECT_EQ(out, (std::vector<SimpleSlice>{{77, 0, 0, 0, "before"},
                                             {2, 1500, 2000, 1, ""},
                                             {9, 1500, 1510, 2, "gb"},
                                             {10, 1500, 1510, 2, "ga"},
                                             {11, 900000, 900100, 0, "gc"}}));
}

// The track in the query serves to find the file, and the ids alone choose the slices: asking with
// track 1 returns slices from tracks 2 and 3. An id that does not exist, here 99, is passed over
// without an error.
TEST_F(TextRepositorySliceTest, CompeteSlicesAreTheListedIdsWhateverTheirTrack)
{
    OpenTrace(TraceSample());
    TextRepository repository;
    std::vector<CompeteSlice> out;
    repository.QueryCompeteSlice(Query(1, 0, 0), {3, 4, 99}, out);  // 3 and 4 lie on tracks 2 and 3

    ASSERT_EQ(out.size(), 2U);
    // Sorted by id so that the checks by position do not depend on the order of the query's rows.
    std::sort(out.begin(), out.end(), [](const CompeteSlice& a, const CompeteSlice& b) { return a.id < b.id; });
    CompeteSlice add;
    add.id = 3;
    add.startTime = 2600;
    add.endTime = 2900;
    add.name = "Add";
    add.cname = "good";
    EXPECT_EQ(out[0], add);  // duration, args and the rest keep their defaults
    EXPECT_EQ(out[1].name, "Mul");
    EXPECT_EQ(out[1].cname, "");

    // Track 4242 is not registered, and a lookup of such a track logs a warning. An empty log
    // therefore shows that an empty id list returns before the lookup.
    LogCapture log;
    out.clear();
    repository.QueryCompeteSlice(Query(4242, 0, 0), {}, out);  // no ids: no lookup, no query
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Messages().empty());
}

// An id list of any length must give the same rows as the list cut into pieces of 900 by the
// caller. Rows lost or repeated where two pieces meet would make the two results differ.
TEST_F(TextRepositorySliceTest, LongIdListsGiveTheRowsOfTheSameIdsFetchedInBoundChunks)
{
    // Slices 100 .. 2099 on track 1.
    OpenTrace(TraceSample(R"(
WITH RECURSIVE n(x) AS (SELECT 100 UNION ALL SELECT x + 1 FROM n WHERE x < 2099)
INSERT INTO slice (id, timestamp, end_time, depth, track_id, cat, name, cname)
SELECT x, x * 10, x * 10 + 5, x % 4, 1, 'cpu_op', 'op' || x, 'c' || (x % 3) FROM n;
)"));
    TextRepository repository;
    const auto byId = [](const CompeteSlice& a, const CompeteSlice& b) { return a.id < b.id; };
    // The counts sit on the edges of the pieces: one full piece, one id more, and two full pieces
    // with one id left over.
    for (const size_t count : {size_t{900}, size_t{901}, size_t{1801}}) {
        std::vector<uint64_t> ids;
        for (size_t i = 0; i < count; ++i) {
            // The first 50 ids have no slice, so 900 ids, 50 to 949, give 850 rows.
            ids.push_back(50 + i);  // 50 .. 99 are not there
        }
        std::vector<CompeteSlice> whole;
        repository.QueryCompeteSlice(Query(1, 0, 0), ids, whole);

        std::vector<CompeteSlice> chunked;
        // Results are added to the same list on each pass. For 901 ids the second piece starts at
        // 900 and is cut off at 901, so it holds the single id 950.
        for (size_t from = 0; from < ids.size(); from += 900) {
            const std::vector<uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                              ids.begin() + static_cast<std::ptrdiff_t>(std::min(from + 900, count)));
            repository.QueryCompeteSlice(Query(1, 0, 0), chunk, chunked);
        }
        std::sort(whole.begin(), whole.end(), byId);
        std::sort(chunked.begin(), chunked.end(), byId);
        EXPECT_EQ(whole.size(), count - 50) << count;
        EXPECT_EQ(whole, chunked) << count;
    }
}

// Track 4: python-function slices around the window [0, 100] at offset 1000, one cpu_op
// slice inside it, and one at the largest stored time.
const char* WINDOW_ROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (4, '40', '100', 'Worker', 2);
INSERT INTO slice (id, timestamp, duration, end_time, depth, track_id, cat, name, group_id) VALUES
    (20, 900, 100, 1000, 0, 4, 'python_function', 'ends at start', 'g20'),
    (21, 1100, 100, 1200, 0, 4, 'python_function', 'starts at end', 'g21'),
    (22, 1101, 99, 1200, 1, 4, 'python_function', 'after', 'g22'),
    (23, 800, 99, 899, 1, 4, 'python_function', 'before', 'g23'),
    (24, 1050, 10, 1060, 2, 4, 'python_function', 'inside', 'g24'),
    (25, 1040, 10, 1050, 2, 4, 'cpu_op', 'cpu inside', 'g25'),
    (26, 9223372036854775807, 0, 9223372036854775807, 0, 4, 'python_function', 'last', 'g26');
)";

// The offset turns [0, 100] into [1000, 1100]. Slice 20 ends exactly at 1000: the category query
// returns it, the range query does not, because it wants an end after the start bound. Slice 21
// starts exactly at 1100 and is in both results. Slice 25 has another category, so only the range
// query returns it.
TEST_F(TextRepositorySliceTest, WindowsAddTheOffsetAndOnlyTheRangeQueryHasAStrictLowerBound)
{
    OpenTrace(TraceSample(WINDOW_ROWS));
    TextRepository repository;
    struct Case {
        uint64_t start;
        uint64_t end;
        uint64_t offset;
        std::vector<uint64_t> catAndRangeIds;  // python_function, closed window, by (start, id)
        std::vector<uint64_t> rangeIds;        // every cat, end_time > start
    };
    const uint64_t last = std::numeric_limits<uint64_t>::max();
    // In the reversed case the bounds become 1200 and 1150. Slices 21 and 22 end at 1200 and start
    // at 1100 and 1101, so they end no earlier than the first bound and start before the second.
    // The strict form fails because 1200 is not greater than 1200.
    const std::vector<Case> cases{
        {0, 100, 1000, {20, 24, 21}, {25, 24, 21}},
        {0, last, 1000, {20, 24, 21, 22, 26}, {25, 24, 21, 22, 26}},  // saturates, bound as 2^63-1
        {last, last, 1000, {26}, {}},  // a start bound of 2^63-1 keeps only a slice ending there, closed
        {200, 150, 1000, {21, 22}, {}},  // reversed: slices across [1150, 1200] pass the closed form only
    };
    for (const Case& testCase : cases) {
        SliceQuery query = Query(4, testCase.start, testCase.end, testCase.offset);
        query.cat = "python_function";
        std::vector<SimpleSlice> simple;
        EXPECT_TRUE(repository.QuerySliceByCatAndRange(query, simple));
        // Compared without sorting, since the order by start and then id is part of what this
        // query promises: 20 starts at 900, 24 at 1050 and 21 at 1100.
        EXPECT_EQ(IdsOf(simple), testCase.catAndRangeIds) << testCase.start << " " << testCase.end;

        std::vector<CompeteSlice> named;
        repository.QueryCompeteSliceByRange(query, named);
        std::vector<uint64_t> rangeIds = IdsOf(named);
        std::vector<uint64_t> expected = testCase.rangeIds;
        std::sort(rangeIds.begin(), rangeIds.end());  // no order is asked of this query
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rangeIds, expected) << testCase.start << " " << testCase.end;
    }

    // The range query names its slices and carries their durations; the simple form names
    // them by group.
    SliceQuery query = Query(4, 0, 100, 1000);
    query.cat = "python_function";
    std::vector<SimpleSlice> simple;
    repository.QuerySliceByCatAndRange(query, simple);
    ASSERT_FALSE(simple.empty());
    // The offset shifts only the window. The returned slice keeps its stored times of 900 and
    // 1000.
    EXPECT_EQ(simple.front(), (SimpleSlice{20, 900, 1000, 0, "g20"}));
    std::vector<CompeteSlice> named;
    repository.QueryCompeteSliceByRange(query, named);
    // Looked up by id because the range query's order is left open. The assertion guards the
    // dereferences that follow.
    const auto inside = std::find_if(named.begin(), named.end(), [](const CompeteSlice& s) { return s.id == 24; });
    ASSERT_NE(inside, named.end());
    EXPECT_EQ(inside->name, "inside");
    EXPECT_EQ(inside->duration, 10U);
    EXPECT_EQ(inside->startTime, 1050U);
    EXPECT_EQ(inside->endTime, 1060U);
    EXPECT_EQ(inside->depth, 2U);
}

// The ids come in order of id, not of time: slice 20 starts at 100, before slice 1 at 1000 and
// slice 15 at 9000, yet it is last. They are added behind the 5 that was already in the list.
TEST_F(TextRepositorySliceTest, SliceIdsAndTheirCountCoverTheWholeTrackOfTheCategory)
{
    OpenTrace(TraceSample(R"(
INSERT INTO slice (id, timestamp, end_time, depth, track_id, cat, name) VALUES
    (20, 100, 200, 0, 1, 'python_function', 'early'),
    (15, 9000, 9100, 0, 1, 'python_function', 'late'),
    (16, 9000, 9100, 0, 2, 'python_function', 'other track');
)"));
    TextRepository repository;
    SliceQuery query = Query(1, 0, 1);  // the window is ignored
    query.cat = "python_function";
    std::vector<uint64_t> ids{5};
    repository.QuerySliceIds(query, ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{5, 1, 15, 20}));
    EXPECT_EQ(repository.QueryPythonFunction(query), 3U);

    // The count follows both the category and the track: "aten::add" is the one cpu_op slice on
    // track 1, and track 3 has none.
    query.cat = "cpu_op";
    EXPECT_EQ(repository.QueryPythonFunction(query), 1U);
    query.trackId = 3;
    EXPECT_EQ(repository.QueryPythonFunction(query), 0U);
}

// These operations find their file through the track, so an unknown track must end each of them
// early with an empty result and one warning. A second message would mean that the operation went
// on, or reported the same failure again.
TEST_F(TextRepositorySliceTest, AnUnregisteredTrackGivesTheEmptyResultAndOnlyTheManagersWarning)
{
    OpenTrace(TraceSample());
    TextRepository repository;
    SliceQuery query = Query(77, 0, 100000);
    query.cat = "python_function";
    FlowQuery flows = Flows(77, 0, 100000);
    flows.flowIds = {"7"};
    // Each entry runs one operation on a new result list and tells whether it came back empty. A
    // new operation that depends on a track can be added as a further entry.
    const std::vector<std::function<bool()>> operations{
        [&] {
            std::vector<SimpleSlice> out;
            repository.QuerySimpleSlice(query, out);
            return out.empty();
        },
        [&] {
            std::vector<CompeteSlice> out;
            repository.QueryCompeteSlice(query, {1, 2}, out);
            return out.empty();
        },
        [&] {
            std::vector<uint64_t> out;
            repository.QuerySliceIds(query, out);
            return out.empty();
        },
        [&] {
            std::vector<SimpleSlice> out;
            return !repository.QuerySliceByCatAndRange(query, out) && out.empty();
        },
        [&] { return repository.QueryPythonFunction(query) == 0; },
        [&] {
            std::vector<CompeteSlice> out;
            repository.QueryCompeteSliceByRange(query, out);
            return out.empty();
        },
        [&] {
            std::vector<FlowPoint> out;
            repository.QueryFlowPointByRange(flows, out);
            return out.empty();
        },
        [&] {
            std::vector<FlowPoint> out;
            repository.QueryFlowPointByFlowId(flows, out);
            return out.empty();
        },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        // The capture is created inside the loop, so the single expected warning is counted for
        // each operation on its own.
        LogCapture log;
        EXPECT_TRUE(operations[i]()) << i;
        EXPECT_EQ(log.Messages(), std::vector<std::string>{UnknownTrackWarning(77)}) << i;
    }

    // A track of another file is not this file's track: empty, and nothing logged.
    LogCapture log;
    std::vector<SimpleSlice> out;
    repository.QuerySimpleSlice(Query(1, 0, 0, 0, "rank-9"), out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Messages().empty());
}

// Tracks 6 to 9 named around the communication-group pattern; kernel rows for the slices
// 30 (only communication cores) and 31 (a computing core beside a communication one).
const char* DETAIL_ROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (6, '60', '200', 'Group  Communication', 3),
    (7, '70', '200', 'Group 3 Communication', 4),
    (8, '80', '200', 'group 3 Communication', 5),
    (9, '90', '200', 'Group 3 Communications', 7);
INSERT INTO slice (id, timestamp, duration, end_time, depth, track_id, cat, name, args) VALUES
    (30, 4000, 100, 4100, 0, 7, 'kernel', 'trellop_allReduce', '{"size":8}'),
    (31, 4200, 100, 4300, 1, 7, 'kernel', 'trellop_broadcast', NULL);
INSERT INTO kernel_detail (name, accelerator_core, start_time, input_shapes, input_data_types, input_formats,
    output_shapes, output_data_types, output_formats) VALUES
    ('trellop_allReduce', 'TRELL', 4000, 't1', 't2', 't3', 't4', 't5', 't6'),
    ('trellop_allReduce', 'COMMUNICATION', 4000, 'c1', 'c2', 'c3', 'c4', 'c5', 'c6'),
    ('trellop_broadcast', 'COMMUNICATION', 4200, 'c1', 'c2', 'c3', 'c4', 'c5', 'c6'),
    ('trellop_broadcast', 'AI_CPU', 4200, 'a1', 'a2', 'a3', 'a4', 'a5', 'a6'),
    ('trellop_broadcast', 'AI_CPU', 4201, 'x1', 'x2', 'x3', 'x4', 'x5', 'x6');
)";

// The digits 1 to 6 follow the field order of the kernel rows, so the mark "a" gives the values
// 'a1' to 'a6' of the AI_CPU row at 4200. A mark used in no row, such as "old", shows that a field
// was left alone.
CompeteSlice WithShapes(const std::string& mark)
{
    CompeteSlice slice;
    slice.inputShapes = mark + "1";
    slice.inputDataTypes = mark + "2";
    slice.inputFormats = mark + "3";
    slice.outputShapes = mark + "4";
    slice.outputDataTypes = mark + "5";
    slice.outputFormats = mark + "6";
    return slice;
}

// The six shape texts of a record, in record order.
std::vector<std::string> ShapesOf(const CompeteSlice& slice)
{
    // This order must agree with the literal list of sample shapes in the detail test, which is
    // compared with it position by position.
    return {slice.inputShapes,  slice.inputDataTypes,  slice.inputFormats,
            slice.outputShapes, slice.outputDataTypes, slice.outputFormats};
}

// The slice id selects the slice, while the track in the query supplies the thread name. Slice 30
// lies on track 7 but is also found with tracks 6, 8, 9 and even 99, which has no thread row; only
// the communication flag changes.
TEST_F(TextRepositorySliceTest, DetailsTakeShapesFromComputingKernelsOnlyAndFlagGroupThreads)
{
    OpenTrace(TraceSample(DETAIL_ROWS));
    TextRepository repository;
    const std::vector<std::string> sampleShapes{"8,16;8,16", "FLOAT16;FLOAT16", "ND;ND", "8,16", "FLOAT16", "ND"};
    const std::vector<std::string> ownShapes = ShapesOf(WithShapes("old"));
    struct Case {
        std::string sliceId;
        uint64_t trackId;
        std::vector<std::string> expectedShapes;
        bool expectedCommunication;
    };
    // For slice 31 three kernel rows carry the right name. The 'c' row belongs to a communication
    // core and the 'x' row starts at 4201 instead of 4200, which leaves the 'a' row. For slice 30
    // both rows belong to communication cores, so the shapes from before the call stay. Track 6
    // fails the name pattern because nothing stands between its head and its tail.
    const std::vector<Case> cases{
        {"3", 2, sampleShapes, false},                   // Add: the sample's AI_VECTOR_CORE row
        {"30", 7, ownShapes, true},                      // only TRELL and COMMUNICATION rows: kept
        {"31", 7, ShapesOf(WithShapes("a")), true},      // the computing row, not the communication one
        {"30", 6, ownShapes, false},                     // "Group " + " Communication": 20 characters
        {"30", 8, ownShapes, false},                     // the head is case-sensitive
        {"30", 9, ownShapes, false},                     // the tail must end the name
        {"30", 99, ownShapes, false},                    // no thread row
    };
    for (const Case& testCase : cases) {
        CompeteSlice detail = WithShapes("old");
        // Starts as the opposite of the expected value, so the check fails if the query leaves the
        // flag unwritten, whether true or false is expected.
        detail.isCommunication = !testCase.expectedCommunication;
        detail.duration = 5;  // not filled: stays
        SliceQuery query = Query(testCase.trackId, 0, 0);
        query.sliceId = testCase.sliceId;
        ASSERT_TRUE(repository.QuerySliceDetail(query, detail)) << testCase.sliceId;
        EXPECT_EQ(detail.isCommunication, testCase.expectedCommunication)
            << testCase.sliceId << " " << testCase.trackId;
        EXPECT_EQ(ShapesOf(detail), testCase.expectedShapes) << testCase.sliceId << " " << testCase.trackId;
        EXPECT_EQ(detail.duration, 5U);
    }

    // A second look from an empty record covers the plain fields. The track stays 0 although the
    // slice lies on track 7, so a caller cannot take it from the detail.
    CompeteSlice detail;
    SliceQuery query = Query(7, 0, 0);
    query.sliceId = "30";
    ASSERT_TRUE(repository.QuerySliceDetail(query, detail));
    EXPECT_EQ(detail.id, 30U);
    EXPECT_EQ(detail.startTime, 4000U);
    EXPECT_EQ(detail.endTime, 4100U);
    EXPECT_EQ(detail.name, "trellop_allReduce");
    EXPECT_EQ(detail.args, R"({"size":8})");
    EXPECT_EQ(detail.trackId, 0U);
}

// The last two ids are not plain numbers. An empty id must not count as a match, and "1 OR 1 = 1"
// must be taken as one value: as SQL text it would match every slice, and read only up to the
// first blank it would find slice 1. All three end in the same single warning.
TEST_F(TextRepositorySliceTest, AnUnknownSliceIdIsWarnedAboutAndLeavesTheDetailAlone)
{
    OpenTrace(TraceSample());
    TextRepository repository;
    for (const std::string& sliceId : {std::string("12345"), std::string(""), std::string("1 OR 1 = 1")}) {
        CompeteSlice detail = WithShapes("old");
        detail.name = "keep";
        detail.isCommunication = true;
        // Copied after the marks are set, so the comparison shows that a failed lookup writes none
        // of the fields, including the communication flag.
        const CompeteSlice before = detail;
        SliceQuery query = Query(1, 0, 0);
        query.sliceId = sliceId;
        LogCapture log;
        EXPECT_FALSE(repository.QuerySliceDetail(query, detail)) << sliceId;
        EXPECT_EQ(detail, before);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to query text slice by id in text scene!"});
    }
}

// The map is updated, not rebuilt. Track 2 is in the file, so its old pair gives way to process
// "200" and thread "21"; track 500 is not, so its entry stays. The query names a file and no
// track, and it returns all three threads of the sample.
TEST_F(TextRepositorySliceTest, ThreadInfoReplacesEntriesOfEveryThreadOfTheFile)
{
    OpenTrace(TraceSample());
    OpenTrace(TraceDbBuilder().Schema(), "empty");
    TextRepository repository;
    ThreadInfoMap threads{{2, {"x", "y"}}, {500, {"keep", "keep"}}};
    ThreadInfoQuery query;
    query.fileId = LANE;
    repository.QueryThreadInfo(query, threads);
    EXPECT_EQ(threads, (ThreadInfoMap{{1, {"100", "100"}}, {2, {"200", "21"}}, {3, {"200", "26"}},
                                      {500, {"keep", "keep"}}}));

    // A file with tables but no rows adds nothing, and the entries gathered from the first file
    // remain.
    const ThreadInfoMap before = threads;
    query.fileId = "empty";
    repository.QueryThreadInfo(query, threads);
    EXPECT_EQ(threads, before);
}

// An empty flag and a NULL flag both count as no flag, so slices 40 and 41 are left out, and slice
// 43 belongs to another track. What remains is slice 42 and the sample's own slice 3.
TEST_F(TextRepositorySliceTest, SliceFlagsAreTheNonEmptyFlagIdsOfTheTrack)
{
    OpenTrace(TraceSample(R"(
INSERT INTO slice (id, timestamp, end_time, depth, track_id, cat, name, flag_id) VALUES
    (40, 100, 200, 2, 2, 'kernel', 'empty flag', ''),
    (41, 300, 400, 3, 2, 'kernel', 'null flag', NULL),
    (42, 500, 600, 4, 2, 'kernel', 'flagged', 'f42'),
    (43, 700, 800, 0, 3, 'kernel', 'other track', 'f43');
)"));
    TextRepository repository;
    std::vector<CompeteSlice> out;
    repository.QuerySliceFlag(Query(2, 0, 0), out);
    // The order of the flag query is not tested, so the result is sorted by id before it is
    // compared.
    std::sort(out.begin(), out.end(), [](const CompeteSlice& a, const CompeteSlice& b) { return a.id < b.id; });
    ASSERT_EQ(out.size(), 2U);
    CompeteSlice add;
    add.id = 3;
    add.flagId = "1";
    CompeteSlice flagged;
    flagged.id = 42;
    flagged.depth = 4;
    flagged.flagId = "f42";
    EXPECT_EQ(out, (std::vector<CompeteSlice>{add, flagged}));  // no times, no names
}

}  // namespace
}  // namespace EngineTest
