/*
 * Checks how the overall time tree is built, with hand-made contexts and a stub repository in
 * place of a database. BuildOverlapNodes turns category totals into the four top nodes and returns
 * their sum, which is kept in context.e2eTime as the base of the ratios. QueryComputingData
 * matches kernels to host operators by track and launch time and gives them a category path.
 * SummarizeMetrics then hangs the kernels below the computing node along those paths, and
 * SummarizeNode works out counts, averages and ratios. The two tests with long kernel lists
 * compare QueryComputingData with Classify called on one kernel at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "modules/timeline/systemview/SystemViewOverallTextRepo.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Timeline;
namespace Service = Vorn::Module::Timeline::SystemViewOverallService;
using Vorn::Protocol::CustomClassificationRule;
using Vorn::Protocol::SystemViewStatItem;

namespace {

// Answers the overlap rows it is given.
class OverlapRowsRepo : public SystemViewOverallTextRepo {
public:
    explicit OverlapRowsRepo(std::vector<std::pair<std::string, double>> categories) : categories(std::move(categories))
    {
    }
    // Ignores the parameters and the database, which is why the tests can pass {} and nullptr.
    // Rows come back in the order given, so a test also controls the order the service sees.
    std::vector<OverallKernelEvent> QueryOverlapAnalysis(const Vorn::Protocol::SystemViewOverallParams&,
                                                         const std::shared_ptr<VirtualTraceDatabase>&) override
    {
        std::vector<OverallKernelEvent> rows;
        for (const auto& [name, duration] : categories) {
            OverallKernelEvent row;
            // An overlap row carries a path of a single part, its category name.
            row.categoryPath = {name};
            row.duration = duration;
            rows.push_back(row);
        }
        return rows;
    }

private:
    std::vector<std::pair<std::string, double>> categories;
};

// Sets the path by hand, so SummarizeMetrics can be tested without classifying anything first. All
// other fields keep their defaults.
OverallKernelEvent Kernel(std::vector<std::string> path, double duration)
{
    OverallKernelEvent kernel;
    kernel.categoryPath = std::move(path);
    kernel.duration = duration;
    return kernel;
}

// Communication and free time are fixed at 50 each, so the total is computing + 100: 200 for a
// computing time of 100. It overwrites context.e2eTime, and kernels may be added to the context
// afterwards.
std::vector<SystemViewStatItem> TopNodes(OverallMetricsContext& context, double computing)
{
    OverlapRowsRepo repo({{"Communication(Not Overlapped)", 50}, {"Computing", computing}, {"Free", 50}});
    std::vector<SystemViewStatItem> data;
    context.e2eTime = Service::BuildOverlapNodes(context, repo, {}, nullptr, data);
    return data;
}

// The rows arrive sorted by name, while the nodes have an order of their own with computing first.
// The total is 100 + 25 + 75 = 200; the 7 of the unnamed category is left out.
TEST(SystemViewOverallService, TopNodesAreTakenByCategoryName)
{
    // An unexpected overlap type reads as an empty category and sorts first: it must not
    // shift the three named rows.
    OverlapRowsRepo repo({{"", 7}, {"Communication(Not Overlapped)", 25}, {"Computing", 100}, {"Free", 75}});
    OverallMetricsContext context;
    std::vector<SystemViewStatItem> data;
    EXPECT_DOUBLE_EQ(Service::BuildOverlapNodes(context, repo, {}, nullptr, data), 200.0);
    ASSERT_EQ(data.size(), 4U);
    const std::vector<std::pair<std::string, double>> expected = {
        {"Computing Time", 100}, {"Communication(Not Overlapped) Time", 25}, {"Free Time", 75}, {"E2E Time", 200}};
    for (size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(data[index].name, expected[index].first);
        EXPECT_DOUBLE_EQ(data[index].totalTime, expected[index].second);
        EXPECT_EQ(data[index].id, std::to_string(index));
        EXPECT_EQ(data[index].level, 1U);
    }
    // 25 of 200 is 12.5 percent. The last node is the total itself and so always has 100.
    EXPECT_DOUBLE_EQ(data[1].ratio, 12.5);
    EXPECT_DOUBLE_EQ(data[3].ratio, 100.0);
}

// The first case lacks the communication row, the second has all three but sums to 0, and the
// third has no rows. Each gives a total of 0 and leaves the list empty, with no partly built tree.
TEST(SystemViewOverallService, IncompleteOrEmptyOverlapGivesNoNodes)
{
    const std::vector<std::vector<std::pair<std::string, double>>> cases = {
        {{"Computing", 10}, {"Free", 5}},
        {{"Communication(Not Overlapped)", 0}, {"Computing", 0}, {"Free", 0}},
        {},
    };
    for (const auto& rows : cases) {
        OverlapRowsRepo repo(rows);
        OverallMetricsContext context;
        std::vector<SystemViewStatItem> data;
        EXPECT_EQ(Service::BuildOverlapNodes(context, repo, {}, nullptr, data), 0.0);
        EXPECT_TRUE(data.empty());
    }
}

// The four kernels take 20 + 10 + 10 + 20 = 60 of the 100 computing time. The remaining 40 go to
// "Other", which stays last whatever the alphabetical order of the rest.
TEST(SystemViewOverallService, ComputingChildrenSortedWithOtherLast)
{
    OverallMetricsContext context;
    auto data = TopNodes(context, 100);
    // The two "Matmul" paths share their first part and must merge into one node with two
    // children. The path of three parts checks that the tree can grow deeper than that.
    context.kernelEvents = {Kernel({"Matmul", "Cube"}, 20), Kernel({"Conv", "Cube"}, 10),
                            Kernel({"Matmul", "Vector"}, 10), Kernel({"Flash Attention", "Forward", "Cube"}, 20)};
    Service::SummarizeMetrics(context, data);

    const auto& computing = data[0];
    ASSERT_EQ(computing.children.size(), 4U);
    EXPECT_EQ(computing.children[0].name, "Conv");
    EXPECT_EQ(computing.children[1].name, "Flash Attention");
    EXPECT_EQ(computing.children[2].name, "Matmul");
    EXPECT_EQ(computing.children[3].name, "Other");
    EXPECT_DOUBLE_EQ(computing.children[3].totalTime, 40.0);
    // Counts kernels and not children. That both are 4 here is chance: "Matmul" holds two kernels
    // and "Other" none.
    EXPECT_EQ(computing.nums, 4U);
    EXPECT_DOUBLE_EQ(computing.max, 20.0);
    EXPECT_DOUBLE_EQ(computing.min, 10.0);
    // The total stays the one from the overlap rows and is not replaced by the kernels' sum of 60.
    EXPECT_DOUBLE_EQ(computing.totalTime, 100.0);

    const auto& matmul = computing.children[2];
    EXPECT_EQ(matmul.level, 2U);
    EXPECT_EQ(matmul.nums, 2U);
    ASSERT_EQ(matmul.children.size(), 2U);
    EXPECT_EQ(matmul.children[0].nums, 1U);
    EXPECT_EQ(matmul.children[0].level, 3U);
    // The top node has level 1, and every part of the path adds one: "Flash Attention" 2,
    // "Forward" 3, "Cube" 4.
    EXPECT_EQ(computing.children[1].children[0].children[0].level, 4U);
    // Every node's id is unique within the tree.
    std::set<std::string> ids;
    // A std::function, because the lambda has to call itself by name. insert reports false in
    // second when an id was already seen.
    std::function<void(const SystemViewStatItem&)> collect = [&](const SystemViewStatItem& node) {
        EXPECT_TRUE(ids.insert(node.id).second) << node.id;
        for (const auto& child : node.children) {
            collect(child);
        }
    };
    for (const auto& node : data) {
        collect(node);
    }
}

// The kernels add up to 20 + 15 = 35, more than the computing time of 30. The remainder of -5 must
// not appear as an "Other" node, so the alphabetically last kernel category ends the list.
TEST(SystemViewOverallService, KernelsExplainingAllComputingTimeGiveNoOther)
{
    OverallMetricsContext context;
    auto data = TopNodes(context, 30);
    context.kernelEvents = {Kernel({"Matmul", "Cube"}, 20), Kernel({"Conv", "Cube"}, 15)};
    Service::SummarizeMetrics(context, data);
    ASSERT_EQ(data[0].children.size(), 2U);
    EXPECT_EQ(data[0].children.back().name, "Matmul");
}

TEST(SystemViewOverallService, AveragesRatiosAndZeroDurationsRound)
{
    OverallMetricsContext context;
    context.e2eTime = 200;
    SystemViewStatItem node;
    node.name = "Matmul";
    node.totalTime = 10;
    node.nums = 3;
    Service::SummarizeNode(context, node, 1);
    // 10 / 3 is rounded to two decimals, and 10 of 200 is 5 percent.
    EXPECT_DOUBLE_EQ(node.avg, 3.33);
    EXPECT_DOUBLE_EQ(node.ratio, 5.0);
    EXPECT_DOUBLE_EQ(Service::RatioOf(25, 200), 12.5);
    // A total of 0 gives a ratio of 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(Service::RatioOf(25, 0), 0.0);

    // Kernels of duration 0 leave max at 0, which the writer shows as "-".
    auto data = TopNodes(context, 10);
    // TopNodes has just replaced the e2eTime of 200 with 110. The kernel explains none of the
    // computing time of 10, but "Other" sorts last, so index 0 is still "SDMA".
    context.kernelEvents = {Kernel({"SDMA"}, 0)};
    Service::SummarizeMetrics(context, data);
    EXPECT_EQ(data[0].children[0].max, 0.0);
    // The minimum has to be the kernel's own 0 and not some large starting value of the search.
    EXPECT_EQ(data[0].children[0].min, 0.0);
}

// The children count 4294967294 + 5 kernels, which does not fit 32 bits. The sum must stop at the
// largest value instead of wrapping round to 3.
TEST(SystemViewOverallService, ComputingCountIsPinnedWithAWarning)
{
    // Created before the call under test, so that the warning is captured.
    Vorn::Test::LogCapture log;
    OverallMetricsContext context;
    context.e2eTime = 10;
    SystemViewStatItem computing;
    computing.name = "Computing Time";
    SystemViewStatItem big;
    big.name = "Matmul";
    big.nums = std::numeric_limits<uint32_t>::max() - 1;
    SystemViewStatItem more;
    more.name = "Conv";
    more.nums = 5;
    // "Matmul" comes first and still fits; adding "Conv" is what overflows, and so the warning
    // names "Conv".
    computing.children = {big, more};
    Service::SummarizeNode(context, computing, 0);
    EXPECT_EQ(computing.nums, 4294967295U);
    EXPECT_TRUE(log.Contains("Integer overflow. name: Conv"));
}

// Three kernels and three operators cover a match by rule, a match with a builtin operator and a
// kernel without a launch. A match needs both the same track and a launch time inside the
// operator's range.
TEST(SystemViewOverallService, KernelIsMatchedToARuleOperatorBeforeTheFirstBuiltinOne)
{
    OverallMetricsContext context;
    CpuCubeOperator builtin{"aten::matmul", true, true, 0, 7, 500, 600};
    CpuCubeOperator ruled{"my_fused_op", true, false, 0, 7, 100, 200};
    // Spans the same time as the rule operator but on track 8, so it would win wrongly if the
    // track were ignored.
    CpuCubeOperator otherTrack{"aten::conv2d", true, true, 0, 8, 100, 200};
    context.cpuCubeOperators = {ruled, otherTrack, builtin};
    // The operators of interest and the launches share this track, so the launched kernels count
    // as backward.
    context.backwardTrackId = 7;
    OverallKernelEvent early;
    early.opName = "k1";
    // 150 lies between 100 and 200 on track 7, the range of "my_fused_op". The late kernel's 550
    // falls between 500 and 600, that of "aten::matmul".
    early.flowStartTime = 150;
    early.flowStartTrackId = 7;
    OverallKernelEvent late = early;
    late.flowStartTime = 550;
    OverallKernelEvent unlaunched = early;
    // A launch time of 0 means the kernel was not launched by a host operator, so its host name
    // must stay empty.
    unlaunched.flowStartTime = 0;
    // In ascending launch order, 0, 150, 550, as the matching moves forward through the operators.
    context.kernelEvents = {unlaunched, early, late};
    // "FUSED" has to match "my_fused_op" regardless of case; "absent" matches nothing and is there
    // to be reported.
    const std::vector<CustomClassificationRule> rules = {{"Fused", {"FUSED", "absent"}, false}};

    Service::QueryComputingData(context, rules);

    EXPECT_EQ(context.kernelEvents[0].hostOpName, "");
    EXPECT_EQ(context.kernelEvents[1].hostOpName, "my_fused_op");
    EXPECT_TRUE(context.kernelEvents[1].isBackward);
    EXPECT_EQ(context.kernelEvents[2].hostOpName, "aten::matmul");
    for (const auto& kernel : context.kernelEvents) {
        // A kernel without a host operator is classified as well.
        EXPECT_FALSE(kernel.categoryPath.empty());
    }
    EXPECT_EQ(Service::CollectUnmatchedKeywords(context, rules), std::vector<std::string>{"absent"});
    context.kernelEvents.clear();
    // Without kernels nothing is reported, although no keyword has matched.
    EXPECT_TRUE(Service::CollectUnmatchedKeywords(context, rules).empty());
}

// Of the four kernels one remains. The second starts before the minimum of 100, the third lies
// under another category, and the fourth is too long for its duration to be given in nanoseconds.
TEST(SystemViewOverallService, KernelDetailsInNanosecondsAfterTheMinimum)
{
    Vorn::Test::LogCapture log;
    OverallMetricsContext context;
    auto kernel = Kernel({"Matmul", "Cube"}, 1.5);
    kernel.opName = "MatMulV2";
    kernel.startTime = 1000;
    auto early = kernel;
    // 10 - 100 would wrap round to a huge value in an unsigned timestamp, so such a kernel is
    // dropped with a warning.
    early.startTime = 10;
    auto other = Kernel({"Conv"}, 2);
    other.startTime = 1000;
    auto huge = kernel;
    huge.duration = 1e30;
    context.kernelEvents = {kernel, early, other, huge};

    // The path {"Matmul"} selects the kernels whose own path begins with it, and the name filter
    // "matmul" finds "MatMulV2" regardless of case.
    const auto rows = Service::CollectKernelDetails(context, {"Matmul"}, 100, "matmul");
    ASSERT_EQ(rows.size(), 1U);
    // The duration of 1.5 µs becomes 1500 ns, and the timestamp counts from the minimum: 1000 -
    // 100 = 900.
    EXPECT_EQ(rows[0].duration, 1500U);
    EXPECT_EQ(rows[0].timestamp, 900U);
    EXPECT_EQ(rows[0].name, "MatMulV2");
    EXPECT_TRUE(log.Contains("kernel event start time is less than min timestamp"));
    EXPECT_TRUE(log.Contains("kernel duration is too long"));
    // An empty path selects nothing rather than everything.
    EXPECT_TRUE(Service::CollectKernelDetails(context, {}, 0, "").empty());
    // The name filter narrows the chosen category: no kernel below "Matmul" has "conv" in its
    // operator name.
    EXPECT_TRUE(Service::CollectKernelDetails(context, {"Matmul"}, 0, "conv").empty());
}

}  // namespace

// Long kernel lists are classified in pieces side by side: every kernel must get the path it
// gets alone, and host names shared by many kernels still leave their keywords matched.
TEST(SystemViewOverallService, LongKernelListsClassifyAsEachKernelAlone)
{
    // The inputs that differ between the kernels. An empty host marks a kernel that no host
    // operator launches.
    struct Shape {
        const char* name;
        const char* type;
        const char* host;
        double cube;
    };
    const std::vector<Shape> shapes{
        {"k", "PagedAttentionScore", "", 0},     {"brqnnInplaceCopy_TensorMove_1", "Copy", "", 0},
        {"k", "MatMulV2", "aten::matmul", 1},    {"k", "FlashAttentionScoreGrad", "", 1},
        {"k", "Conv2DBackprop", "", 0},          {"k", "TransData", "", 0},
        {"k", "Add", "my_custom_add", 0},        {"k", "Add", "aten::conv2d_backward", 2},
    };
    const std::vector<CustomClassificationRule> rules{{"Custom", {"custom", "nowhere"}, true}};
    OverallMetricsContext context;
    context.backwardTrackId = 99;  // no operator runs on the backward thread
    constexpr size_t COUNT = 240001;  // several pieces, one of them a kernel longer
    // Holds the expected results: the same kernels, each classified by a call of its own.
    OverallMetricsContext alone;
    for (size_t index = 0; index < COUNT; ++index) {
        const Shape& shape = shapes[index % shapes.size()];
        OverallKernelEvent kernel;
        kernel.opName = shape.name;
        kernel.opType = shape.type;
        kernel.cubeTime = shape.cube;
        kernel.duration = 1.0;
        // Stored before the host name is set, because QueryComputingData has to find the operator
        // itself. The copy in alone is given the name directly.
        context.kernelEvents.push_back(kernel);
        kernel.hostOpName = shape.host;
        // Whether a launch exists can change the path, so any value other than 0 will do for
        // Classify. The real time is filled in further down.
        kernel.flowStartTime = shape.host[0] == '\0' ? 0 : 1;
        kernel.Classify(rules);
        alone.kernelEvents.push_back(std::move(kernel));
    }
    // Host operators as the launches find them: one per named host, on one track.
    uint64_t start = 1;
    for (const char* host : {"aten::matmul", "my_custom_add", "aten::conv2d_backward"}) {
        CpuCubeOperator op;
        op.name = host;
        op.isCubeOperator = true;
        // "my_custom_add" is not builtin: it can be found as a cube operator only through the
        // rule's keyword "custom".
        op.isBuiltinCube = std::string(host) != "my_custom_add";
        op.start = start;
        // Each operator covers a single instant, 1, 2 or 3, so a launch time belongs to exactly
        // one of them. The count starts at 1 because 0 means no launch.
        op.end = start;
        context.cpuCubeOperators.push_back(op);
        ++start;
    }
    for (size_t index = 0; index < COUNT; ++index) {
        const Shape& shape = shapes[index % shapes.size()];
        if (shape.host[0] == '\0') {
            continue;
        }
        // Each kernel launched at its operator's start.
        for (const CpuCubeOperator& op : context.cpuCubeOperators) {
            if (op.name == shape.host) {
                context.kernelEvents[index].flowStartTime = op.start;
            }
        }
        // Both lists need the same sort keys, or the sorts below would order them differently and
        // the comparison by index would pair unrelated kernels.
        alone.kernelEvents[index].flowStartTime = context.kernelEvents[index].flowStartTime;
    }
    // The kernels must come by launch start for the sweep.
    std::stable_sort(context.kernelEvents.begin(), context.kernelEvents.end(),
                     [](const auto& left, const auto& right) { return left.flowStartTime < right.flowStartTime; });
    // Tens of thousands of kernels share a launch time. A stable sort keeps their insertion order
    // in both lists, so equal indexes still mean the same kernel.
    std::stable_sort(alone.kernelEvents.begin(), alone.kernelEvents.end(),
                     [](const auto& left, const auto& right) { return left.flowStartTime < right.flowStartTime; });
    Service::QueryComputingData(context, rules);
    ASSERT_EQ(context.kernelEvents.size(), alone.kernelEvents.size());
    for (size_t index = 0; index < COUNT; ++index) {
        // ASSERT stops at the first difference, as a systematic error would otherwise print a
        // failure for a large part of the 240001 kernels.
        ASSERT_EQ(context.kernelEvents[index].hostOpName, alone.kernelEvents[index].hostOpName) << index;
        ASSERT_EQ(context.kernelEvents[index].categoryPath, alone.kernelEvents[index].categoryPath) << index;
    }
    // "custom" is found in the host name "my_custom_add", whichever piece its kernels fall into,
    // so "nowhere" alone is left.
    EXPECT_EQ(Service::CollectUnmatchedKeywords(context, rules), std::vector<std::string>{"nowhere"});
}

// Kernels alike in name, type and operator but not in what else their path depends on (a
// launch, the backward thread, cube time, NaN or activity measures) each get the path they get
// alone, in any order and however often they repeat.
TEST(SystemViewOverallService, KernelsAlikeButForOneFieldClassifyAsEachAlone)
{
    // The fields besides names and type that can decide a kernel's path.
    struct Variant {
        uint64_t launch;
        bool backward;
        double cube;
        double aicore;
        double mac;
    };
    // NaN is unequal even to itself, so code that recognises repeated kernels by comparing cube
    // times meets a special case here.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Neighbouring entries often differ in one field: the first two in the launch alone, the
    // second and third in the direction alone. A classification reused for a kernel that merely
    // looks alike shows up as a wrong path.
    const std::vector<Variant> variants{{0, false, 0, 0, 0},   {1, false, 0, 0, 0},   {1, true, 0, 0, 0},
                                        {1, true, 2, 0, 0},    {1, false, nan, 0, 0}, {0, false, 0, 1, 0},
                                        {1, false, 0, 0, 0.5}, {0, true, -1, 0, 0}};
    const std::vector<std::pair<std::string, std::string>> kinds{
        {"aten::conv2d", "Add"}, {"my_custom_op", "Add"}, {"aten::conv_backward_grad", "Add"}, {"", "TransData"},
        {"aten::matmul", "Cast"}, {"", "Add"}};
    const std::vector<CustomClassificationRule> rules{{"Custom", {"custom"}, true}};
    OverallMetricsContext context;
    context.backwardTrackId = 99;
    std::vector<OverallKernelEvent> alone;
    constexpr size_t COUNT = 120011;  // more than one piece
    for (size_t index = 0; index < COUNT; ++index) {
        // The term index / 13 shifts the sequence every 13 kernels, so kinds and variants do not
        // meet in one short fixed pattern. Index 1 gives variant 7, while index 13 gives (91 + 1)
        // % 8 = 4.
        const Variant& variant = variants[(index * 7 + index / 13) % variants.size()];
        const auto& [host, type] = kinds[(index / 3) % kinds.size()];
        OverallKernelEvent kernel;
        kernel.opName = "k" + std::to_string(index % 4);
        kernel.opType = type;
        // Set by hand, unlike in the test above: the context has no cube operators, so nothing is
        // matched and only the classification is tested.
        kernel.hostOpName = host;
        kernel.isBackward = variant.backward;
        kernel.cubeTime = variant.cube;
        kernel.aicoreTime = variant.aicore;
        kernel.macTime = variant.mac;
        // A launch from a thread without operators: the host name and direction stay as set.
        kernel.flowStartTime = variant.launch;
        kernel.flowStartTrackId = 5;
        // Stored before Classify runs, so the service's copy starts without a path.
        context.kernelEvents.push_back(kernel);
        kernel.Classify(rules);
        alone.push_back(std::move(kernel));
    }
    std::set<std::vector<std::string>> distinct;
    Service::QueryComputingData(context, rules);
    ASSERT_EQ(context.kernelEvents.size(), alone.size());
    for (size_t index = 0; index < COUNT; ++index) {
        ASSERT_EQ(context.kernelEvents[index].categoryPath, alone[index].categoryPath) << index;
        distinct.insert(alone[index].categoryPath);
    }
    // Shows that the comparison means something: if all kernels ended in a few paths, mixed-up
    // results could go unnoticed.
    EXPECT_GE(distinct.size(), 8U);
}
