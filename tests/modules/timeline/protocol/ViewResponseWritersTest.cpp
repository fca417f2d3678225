// Responses of the system-view, events-view, table-data, kernel and memcpy commands
// through the converter, compared with golden texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "protocol/TimelineResponses.h"
#include "tests/modules/timeline/protocol/TimelineProtocolTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Protocol;
using TimelineTest::Converter;
using TimelineTest::ExpectBodies;
using Vorn::Test::LogCapture;

namespace {

// A chain of `levels` nodes, each the only child of the one before.
template <typename Node>
Node Chain(int levels)
{
    // The node type needs a default constructor and a `children` container of its own type. A
    // `levels` of 1 or less gives a lone node without children.
    Node top;
    Node* node = &top;
    // The top node is already level 1, so counting starts at 2 and Chain(6) appends five times.
    // Each container receives a single element, so no later append can move the node that `node`
    // points to.
    for (int level = 2; level <= levels; ++level) {
        node->children.emplace_back();
        node = &node->children.back();
    }
    return top;
}

// How many nested levels of "children" the first entry of `data` shows.
int WrittenLevels(const rapidjson::Value& data)
{
    // The first entry counts as level 1, so `data` must be a non-empty array and a lone entry
    // without children gives 1.
    int levels = 1;
    const rapidjson::Value* node = &data[0];
    // A leaf is recognised by the missing "children" member, so the check in the loop reports a
    // writer that emits an empty array instead. Only the first child is followed, which is enough
    // for the single-child chains that Chain builds.
    while (node->HasMember("children")) {
        EXPECT_GT((*node)["children"].Size(), 0u);
        node = &(*node)["children"][0];
        ++levels;
    }
    return levels;
}

}  // namespace

TEST(ViewResponseWriters, SystemViewTablesAndCoreFrequency)
{
    SystemViewResponse view;
    // The values stand in the order name, time, totalTime, numberCalls, avg, min, max. All six
    // numbers differ, so two swapped fields would show in the golden text.
    view.systemViewDetails = {{"n", 1.5, 2.5, 3, 0.5, 0.25, 0.75}};
    // The largest 64-bit value must come out as 18446744073709551615. A signed conversion would
    // print -1, and a detour through double would lose the last digits.
    view.count = std::numeric_limits<uint64_t>::max();
    view.pageSize = 10;
    view.currentPage = 1;
    SystemViewFtraceStatResponse ftrace;
    // The second row is an empty map and must still appear as {}, so rows keep their positions in
    // the array.
    ftrace.data = {{{"task", "a"}}, {}};
    ftrace.current = 1;
    ftrace.pageSize = 2;
    ftrace.count = 3;
    ExpAnaAICoreFreqResponse frequency;
    frequency.rankId = "r";
    frequency.pid = "p";
    frequency.tid = "t";
    frequency.hasProblem = true;
    frequency.percent = 80;
    TableDataNameListResponse names;
    names.layers = {{"slice", "Slices"}};

    ExpectBodies({
        {view, R"({"systemViewDetails":[{"name":"n","time":1.5,"totalTime":2.5,"numberCalls":3,"avg":0.5,)"
               R"("min":0.25,"max":0.75}],"count":18446744073709551615,"pageSize":10,"currentPage":1})"},
        {ftrace, R"({"data":[{"task":"a"},{}],"current":1,"pageSize":2,"count":3})"},
        {frequency, R"({"rankId":"r","pid":"p","tid":"t","hasProblem":true,"percent":80})"},
        {names, R"({"layers":[{"name":"slice","description":"Slices"}]})"},
    });
}

TEST(ViewResponseWriters, OverviewShowsDashesWhenMaxIsZeroAndStopsAtFiveLevels)
{
    SystemViewOverallResponse overview;
    SystemViewStatItem computing;
    computing.totalTime = 10;
    computing.ratio = 0.5;
    computing.nums = 7;
    computing.avg = 1;
    // Negative zero compares equal to zero, so it must select the dashes as plain zero does. They
    // replace nums, avg, max and min together, although nums is 7 and avg is 1 here; totalTime and
    // ratio stay numbers.
    computing.max = -0.0;
    computing.name = "Computing";
    computing.level = 1;
    computing.id = "1";
    SystemViewStatItem matmul;
    matmul.totalTime = 2;
    matmul.ratio = 0.25;
    matmul.avg = 1.5;
    // A maximum other than zero keeps the four statistics numeric. The choice is made per node:
    // this child shows its numbers under a parent that shows dashes, and its unset nums is written
    // as 0, not as a dash.
    matmul.max = 0.5;
    matmul.min = 0.25;
    matmul.name = "Matmul";
    matmul.level = 2;
    matmul.id = "1-1";
    // push_back stores a copy, so the child has to be complete before it is added, and the parent
    // likewise before it goes into `overview.data`.
    computing.children.push_back(matmul);
    overview.data.push_back(computing);
    overview.count = 1;
    overview.pageSize = 10;
    overview.current = 1;
    overview.isLoading = true;
    overview.unmatchedCustomClassificationKeywords = {"k"};
    // A default response still writes all its members, with empty arrays, zeros and false instead
    // of leaving them out.
    SystemViewOverallResponse empty;
    ExpectBodies({
        {overview, R"({"data":[{"totalTime":10.0,"ratio":0.5,"nums":"-","avg":"-","max":"-","min":"-",)"
                   R"("name":"Computing","id":"1","level":1,"children":[{"totalTime":2.0,"ratio":0.25,"nums":0,)"
                   R"("avg":1.5,"max":0.5,"min":0.25,"name":"Matmul","id":"1-1","level":2}]}],"count":1,)"
                   R"("pageSize":10,"current":1,"isLoading":true,"unmatchedCustomClassificationKeywords":["k"]})"},
        {empty, R"({"data":[],"count":0,"pageSize":0,"current":0,"isLoading":false,)"
                R"("unmatchedCustomClassificationKeywords":[]})"},
    });

    SystemViewOverallResponse deep;
    // Six levels are one more than the writer emits. The fifth node still has a child in memory
    // but must be written without a "children" member, which is where WrittenLevels stops
    // counting.
    deep.data.push_back(Chain<SystemViewStatItem>(6));
    Converter converter;
    const auto document = converter.Write(deep);
    // The document is dereferenced on the next line, so a failed conversion has to end the test
    // here.
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(WrittenLevels((*document)["body"]["data"]), 5);
}

TEST(ViewResponseWriters, SameOperatorRowsNumberTheRowsWithoutIdAndShowRankIdOnlyWhenSet)
{
    UnitThreadsOperatorsResponse rows;
    // The order within a row is timestamp, duration, id, name, depth, tid, pid. A row with an
    // empty id shows its name and a numeric id but no depth; the row with id "12" shows that
    // string and its depth 5 but no name. The generated ids count only the rows without one, so
    // the third row gets 1, not its index 2.
    rows.sameOperatorsDetails = {
        {1, 2, "", "a", 9, "t", "p"}, {3, 4, "12", "b", 5, "t", "p"}, {6, 7, "", "c", 9, "t", "p"}};
    rows.rankId = "r";
    rows.count = 3;
    // An empty rankId drops the member altogether, while the zero counters are still written.
    UnitThreadsOperatorsResponse noRank;
    ExpectBodies({
        {rows, R"({"sameOperatorsDetails":[{"timestamp":1,"duration":2,"name":"a","id":0,"tid":"t","pid":"p"},)"
               R"({"timestamp":3,"duration":4,"depth":5,"id":"12","tid":"t","pid":"p"},)"
               R"({"timestamp":6,"duration":7,"name":"c","id":1,"tid":"t","pid":"p"}],)"
               R"("rankId":"r","count":3,"pageSize":0,"currentPage":0})"},
        {noRank, R"({"sameOperatorsDetails":[],"count":0,"pageSize":0,"currentPage":0})"},
    });
}

TEST(ViewResponseWriters, EventsViewSkipsDetailsOfUnknownKindWithOneWarningEach)
{
    EventsViewResponse events;
    auto host = std::make_unique<HostEventDetail>();
    host->id = "1";
    host->name = "h";
    host->start = 10;
    host->duration = 2;
    host->threadId = "t";
    host->processId = "p";
    host->tid = "ht";
    host->pid = "hp";
    auto device = std::make_unique<DeviceEventDetail>();
    device->id = "2";
    device->name = "d";
    device->start = 20;
    device->duration = 3;
    device->depth = 1;
    device->threadId = "t2";
    device->processId = "p2";
    device->threadName = "stream";
    device->rankId = "0";
    events.eventDetails.push_back(std::move(host));
    // The null entry sits between two valid ones to show that it is skipped without ending the
    // loop: the device event after it is still written.
    events.eventDetails.push_back(nullptr);
    events.eventDetails.push_back(std::move(device));
    events.columnList = {{"Name", "string", "name"}};
    // The count is written as it was set and is not derived from the array: 7 is expected beside
    // two written events.
    events.count = 7;
    events.pageSize = 10;
    events.currentPage = 1;

    // The capture has to exist before the conversion starts, because the warning is logged while
    // the body is written.
    LogCapture log;
    ExpectBodies({{events, R"({"eventDetails":[{"id":"1","name":"h","start":10,"duration":2,"depth":0,"threadId":"t",)"
                           R"("processId":"p","tid":"ht","pid":"hp"},{"id":"2","name":"d","start":20,"duration":3,)"
                           R"("depth":1,"threadId":"t2","processId":"p2","threadName":"stream","rankId":"0"}],)"
                           R"("columnList":[{"name":"Name","type":"string","key":"name"}],"count":7,"pageSize":10,)"
                           R"("currentPage":1})"}});
    EXPECT_EQ(log.Count("Events View Response.dynamic cast failed."), 1u);

    EventsViewResponse plain;
    // A plain EventDetail is neither a host nor a device event, so it takes the same path as the
    // null entry and leaves the array empty.
    plain.eventDetails.push_back(std::make_unique<EventDetail>());
    ExpectBodies({{plain, R"({"eventDetails":[],"columnList":[],"count":0,"pageSize":0,"currentPage":0})"}});
    // The same capture is still active, so the count is cumulative: one warning from the null
    // entry plus one from the plain detail.
    EXPECT_EQ(log.Count("Events View Response.dynamic cast failed."), 2u);
    EXPECT_EQ(log.Records().back().level, Vorn::LogLevel::WARN);
}

TEST(ViewResponseWriters, TableRowsAreWrittenColumnByColumn)
{
    TableDataDetailResponse table;
    // The column order C, A, B differs from the key order of the row, so the output shows which of
    // the two decides. The row is written as c, a: b has a column but no value and is left out,
    // and z has a value but no column and is dropped.
    table.columnAttr = {{"C", "int", "c"}, {"A", "int", "a"}, {"B", "int", "b"}};
    table.tableData = {{{"a", "1"}, {"c", "3"}, {"z", "9"}}};
    table.totalNum = 1;
    ExpectBodies({{table, R"({"totalNum":1,"tableData":[{"c":"3","a":"1"}],"columnAttr":[{"name":"C","type":"int",)"
                          R"("key":"c"},{"name":"A","type":"int","key":"a"},{"name":"B","type":"int","key":"b"}]})"}});
}

TEST(ViewResponseWriters, KernelResponses)
{
    KernelDetailsResponse details;
    // The inner braces hold startTime, duration, waitTime, blockNum and the six shape, type and
    // format texts. The outer values follow as id, taskId, name, type and acceleratorCore, so "9"
    // is the task and not the name.
    details.kernelDetails = {{{5, 1.5, 0.5, 8, "a", "b", "c", "d", "e", "f"}, "1", "9", "n", "t", "AIC"}};
    details.acceleratorCoreList = {"AIC"};
    details.count = 1;
    OneKernelResponse one;
    one.id = "k";
    one.depth = 1;
    one.duration = 2;
    one.threadId = "t";
    one.pid = "p";
    one.metaType = "m";
    one.step = "s";
    one.group = "g";
    one.rankId = "r";
    CommunicationKernelResponse communication;
    communication.id = "k";
    communication.depth = 1;
    // The duration, like metaType below, is set here but absent from the golden text. The kernel
    // response above writes both, so the two bodies are not interchangeable although their fields
    // look alike.
    communication.duration = 2;
    communication.threadId = "t";
    communication.pid = "p";
    communication.metaType = "m";
    communication.step = "s";
    communication.group = "g";
    communication.rankId = "r";
    communication.startTime = 9;
    KernelMfuListResponse mfu;
    mfu.available = true;
    // All four doubles and the three times have different values, so the golden text pins each one
    // to its member name.
    mfu.data = {{"0", "o", "k", 1, 3, 2, 0.5, 1.5, 2.0, 3.0, "f", "i", "o2"}};
    mfu.rankOptions = {"0", "1"};
    mfu.count = 1;
    mfu.current = 1;
    mfu.pageSize = 10;
    KernelMfuListResponse noMfu;
    KernelOverallResponse overall;
    // The smallest int32_t is expected as 2147483648, its magnitude. That number does not fit into
    // 32 signed bits, so the sign has to be removed in a wider type.
    overall.data = {{"k", "t", "AIV", 1.5, 0.5, std::numeric_limits<int32_t>::min(), 0.5, 0.25, 0.75}};
    overall.count = 1;
    overall.pageSize = 10;
    overall.current = 1;

    ExpectBodies({
        {details, R"({"kernelDetails":[{"id":"1","name":"n","type":"t","acceleratorCore":"AIC","startTime":5,)"
                  R"("duration":1.5,"waitTime":0.5,"taskId":"9","blockNum":8,"inputShapes":"a","inputDataTypes":"b",)"
                  R"("inputFormats":"c","outputShapes":"d","outputDataTypes":"e","outputFormats":"f"}],)"
                  R"("acceleratorCoreList":["AIC"],"count":1,"pageSize":0,"currentPage":0})"},
        {one, R"({"id":"k","rankId":"r","depth":1,"duration":2,"threadId":"t","pid":"p","metaType":"m","step":"s",)"
              R"("group":"g"})"},
        {communication, R"({"id":"k","rankId":"r","depth":1,"threadId":"t","pid":"p","step":"s","group":"g",)"
                        R"("startTime":9})"},
        {mfu, R"({"available":true,"data":[{"rankId":"0","opName":"o","kernelName":"k","kernelStartNs":1,)"
              R"("kernelEndNs":3,"kernelDurationNs":2,"mfu":0.5,"actualTflops":1.5,"chipPeakTflops":2.0,"flops":3.0,)"
              R"("flopsOpName":"f","inputShapes":"i","outputShapes":"o2"}],"rankOptions":["0","1"],"count":1,)"
              R"("current":1,"pageSize":10})"},
        {noMfu, R"({"available":false,"data":[],"rankOptions":[],"count":0,"current":0,"pageSize":0})"},
        {overall, R"({"data":[{"key":"k","type":"t","acceleratorCore":"AIV","totalTime":1.5,"ratio":0.5,)"
                  R"("number":2147483648,"avgTime":0.5,"minTime":0.25,"maxTime":0.75}],"count":1,"pageSize":10,)"
                  R"("current":1,"isLoading":false})"},
    });
}

TEST(ViewResponseWriters, LaunchPathsWriteOnlyTheStagesPresentAndEveryLevel)
{
    KernelE2ETimeResponse paths;
    KernelE2ERecord root;
    root.id = "r1";
    root.opName = "op";
    root.pathType = "normal";
    root.isParent = true;
    // Only stages that were set are written. The root shows endToEndTime but neither prepareTime
    // nor launchTime, and the child below shows the reverse.
    root.endToEndTime = 100;
    root.status = "ok";
    // The slice name comes first here, while the role is written first. The empty texts of a slice
    // are left out, so only tid remains of them; a record, by contrast, writes its empty texts, as
    // the child's opName shows.
    root.highlightSlices = {{"s", "kernel", 1, 2, "", "t", "", ""}};
    KernelE2ERecord child;
    child.id = "c";
    child.prepareTime = 1;
    child.launchTime = 2;
    root.children.push_back(child);
    paths.records.push_back(root);
    paths.totalCount = 1;
    paths.normalCount = 1;
    paths.launchMatchRate = 0.5;
    ExpectBodies({{paths, R"({"records":[{"id":"r1","opName":"op","pathType":"normal","isParent":true,)"
                          R"("endToEndTime":100,"status":"ok","diagnostic":"","highlightSlices":[{"role":"kernel",)"
                          R"("name":"s","startTime":1,"duration":2,"tid":"t"}],"children":[{"id":"c","opName":"",)"
                          R"("pathType":"","isParent":false,"prepareTime":1,"launchTime":2,"status":"",)"
                          R"("diagnostic":"","highlightSlices":[]}]}],"totalCount":1,"normalCount":1,)"
                          R"("fallbackCount":0,"incompleteCount":0,"launchMatchRate":0.5})"}});

    KernelE2ETimeResponse deep;
    // Ten levels go in and ten must come out, so the five-level limit of the overview trees must
    // not be applied to launch paths.
    deep.records.push_back(Chain<KernelE2ERecord>(10));
    Converter converter;
    const auto document = converter.Write(deep);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(WrittenLevels((*document)["body"]["records"]), 10);
}

TEST(ViewResponseWriters, MemcpyOverviewStopsAtFiveLevelsAndDetailsNumberRowsWithoutId)
{
    MemcpyOverallResponse overview;
    MemcpyOverallItem node;
    node.key = "k";
    node.name = "H2D";
    node.totalSize = 100;
    node.totalTime = 1.5;
    node.number = 2;
    node.avgSize = 50;
    node.minSize = 10;
    node.maxSize = 90;
    node.avgTime = 0.75;
    node.minTime = 0.5;
    node.maxTime = 1;
    // A negative level must keep its sign in the output.
    node.level = -1;
    overview.data.push_back(node);
    overview.count = 1;
    overview.pageSize = 10;
    overview.current = 1;
    overview.isLoading = true;
    MemcpyDetailResponse details;
    // The order is timestamp, duration, size, id, name. Rows without an id get the numbers 0 and
    // 1, while "7" stays a string. Unlike the same-operator rows of threads, a row with its own id
    // keeps its name.
    details.sameOperatorsDetails = {{1, 2, 3, "", "a"}, {4, 5, 6, "", "b"}, {7, 8, 9, "7", "c"}};
    details.rankId = "r";
    MemcpyDetailResponse noRank;
    ExpectBodies({
        {overview, R"({"data":[{"key":"k","name":"H2D","totalSize":100,"totalTime":1.5,"number":2,"avgSize":50.0,)"
                   R"("minSize":10,"maxSize":90,"avgTime":0.75,"minTime":0.5,"maxTime":1.0,"level":-1}],"count":1,)"
                   R"("pageSize":10,"current":1,"isLoading":true})"},
        {details, R"({"sameOperatorsDetails":[{"timestamp":1,"duration":2,"size":3,"id":0,"name":"a"},)"
                  R"({"timestamp":4,"duration":5,"size":6,"id":1,"name":"b"},)"
                  R"({"timestamp":7,"duration":8,"size":9,"id":"7","name":"c"}],"rankId":"r","count":0,"pageSize":0,)"
                  R"("currentPage":0})"},
        {noRank, R"({"sameOperatorsDetails":[],"count":0,"pageSize":0,"currentPage":0})"},
    });

    MemcpyOverallResponse deep;
    // The sixth level must be cut here too, so memcpy trees follow the same limit as the
    // system-view overview.
    deep.data.push_back(Chain<MemcpyOverallItem>(6));
    Converter converter;
    const auto document = converter.Write(deep);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(WrittenLevels((*document)["body"]["data"]), 5);
}
