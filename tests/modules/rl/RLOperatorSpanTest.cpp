// The Megatron operator nodes of a rank's tasks read in one statement over the tasks' span
// against the same tasks read one statement each, on a profiler database registered in
// process: ties, NULL times, rows on and just past the window edges, names of other tasks, two
// ids of one name, tasks without micro batches, without configuration, of no length and of a
// window past the signed range.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/rl/RLMicroBatchClassifier.h"
#include "modules/timeline/TimelineCommandTable.h"
#include "modules/timeline/render/RenderEngine.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::RL;

RLNodeData Task(const char* name, int64_t start, int64_t duration)
{
    RLNodeData task;
    task.fileId = "rank";
    task.nodeType = "Task";
    task.name = name;
    task.startTime = start;
    task.duration = duration;
    task.stageType = "Actor";
    return task;
}

RLTaskConfig TaskConfig(const char* name, const std::vector<RLMicroBatchConfig>& microBatches)
{
    RLTaskConfig task;
    task.taskName = name;
    task.roleName = "Actor";
    for (const auto& microBatch : microBatches) {
        task.AddMicroBatch(microBatch);
    }
    return task;
}

std::vector<std::string> Texts(const std::vector<RLNodeData>& nodes)
{
    std::vector<std::string> texts;
    for (const auto& node : nodes) {
        texts.push_back(node.nodeType + " " + node.name + " " + std::to_string(node.startTime) + "+" +
                        std::to_string(node.duration) + " " + node.stageType + " [" + node.fileId + "]");
    }
    return texts;
}

TEST(RLOperatorSpanTest, OneStatementForTheTasksGivesWhatEachTaskReadAloneGives)
{
    Vorn::Module::Timeline::RenderEngine::Instance()->SetDataEngine(Vorn::Module::Timeline::GetSharedDataEngine());
    Vorn::Test::TempDir folder("pendrask-rl-operator-span");
    const std::string path = (folder.Path() / "zorbel_pytorch_profiler_0.db").string();
    // Names: 2001 "Block" and 2004 "Block" (one name, two ids), 2002 "Layer", 2003 "Other".
    const std::string sql =
        "INSERT INTO STRING_IDS (id, value) VALUES (2001, 'Block'), (2002, 'Layer'), (2003, 'Other'), "
        "(2004, 'Block');"
        "INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, "
        "domainId, connectionId, depth) VALUES "
        // task a [1000, 2000]: ties on start and length across names and ids, the edges, just past them
        "(1000, 1300, 2, 1, 0, 2001, 7, 7, 0, 1, 1), (1000, 1300, 2, 2, 0, 2002, 7, 7, 0, 2, 1),"
        "(1000, 1300, 2, 3, 0, 2004, 7, 7, 0, 3, 1), (1000, 1100, 2, 4, 0, 2002, 7, 7, 0, 4, 1),"
        "(1500, 2000, 2, 5, 0, 2002, 7, 7, 0, 5, 1), (1500, 2001, 2, 6, 0, 2002, 7, 7, 0, 6, 1),"
        "(999, 1200, 2, 7, 0, 2002, 7, 7, 0, 7, 1), (1200, 1250, 2, 8, 0, 2003, 7, 7, 0, 8, 1),"
        "(1200, 1250, 2, 9, 0, 2002, 7, 7, 0, 9, 1), (1100, 1150, 2, 10, 0, 2002, 7, 7, 0, 10, 1),"
        // NULL times, inside and outside every window
        "(NULL, 1400, 2, 11, 0, 2002, 7, 7, 0, 11, 1), (1400, NULL, 2, 12, 0, 2001, 7, 7, 0, 12, 1),"
        "(NULL, NULL, 2, 13, 0, 2002, 7, 7, 0, 13, 1),"
        // task b [2000, 3000] shares its first edge with a; its names are Layer and Other
        "(2000, 2000, 2, 14, 0, 2002, 7, 7, 0, 14, 1), (2000, 2500, 2, 15, 0, 2003, 7, 7, 0, 15, 1),"
        "(2500, 2600, 2, 16, 0, 2001, 7, 7, 0, 16, 1), (2999, 3000, 2, 17, 0, 2002, 7, 7, 0, 17, 1),"
        // between the tasks and before them, a negative time
        "(3500, 3600, 2, 18, 0, 2002, 7, 7, 0, 18, 1), (-5, 100, 2, 19, 0, 2002, 7, 7, 0, 19, 1),"
        // task d [5000, 6000], after a gap
        "(5000, 5100, 2, 20, 0, 2001, 7, 7, 0, 20, 1), (5050, 5100, 2, 21, 0, 2002, 7, 7, 0, 21, 1),"
        "(5050, 5100, 2, 22, 0, 2002, 7, 7, 0, 22, 1);";
    Vorn::Test::ProfilerDbBuilder::SchemaOptions schema;
    schema.singleDevice = true;
    Vorn::Test::ProfilerDbBuilder().Schema(schema).SampleRows().Sql(sql).Build(path);
    Vorn::Test::ScopedTraceDatabase trace(path, path, Vorn::Module::Timeline::DataType::DB);

    RLConfig config;
    config.AddTask(TaskConfig("a", {{"Block", "FP"}, {"Layer", "BP"}}));
    config.AddTask(TaskConfig("b", {{"Layer", "BP"}, {"Other", "FP"}}));
    config.AddTask(TaskConfig("d", {{"Block", "FP"}, {"Layer", "BP"}, {"Missing", "BP"}}));
    config.AddTask(TaskConfig("empty", {}));
    config.AddTask(TaskConfig("point", {{"Layer", "BP"}}));
    config.AddTask(TaskConfig("far", {{"Layer", "BP"}}));
    config.AddTask(TaskConfig("negative", {{"Layer", "BP"}}));
    const std::vector<std::vector<RLNodeData>> jobs = {
        {Task("a", 1000, 1000), Task("b", 2000, 1000), Task("d", 5000, 1000)},
        {Task("b", 2000, 1000), Task("a", 1000, 1000), Task("a", 1000, 1000)},
        {Task("a", 1000, 1000), Task("unconfigured", 1000, 1000), Task("empty", 1000, 1000),
         Task("point", 2000, 0), Task("far", std::numeric_limits<int64_t>::max() - 10, 5),
         Task("negative", -5, 200), Task("d", 5000, 1000)},
        {Task("d", 5000, 1000)},
        {Task("empty", 1000, 1000)},
        {},
    };
    for (size_t job = 0; job < jobs.size(); ++job) {
        const auto& tasks = jobs[job];
        const auto together = RLMicroBatchMegatronClassifier::QueryOperatorNodesOfTasks(path, config, tasks);
        ASSERT_EQ(together.size(), tasks.size()) << job;
        size_t nodes = 0;
        for (size_t at = 0; at < tasks.size(); ++at) {
            const auto alone = RLMicroBatchMegatronClassifier().QueryOperatorNodes(path, config, tasks[at]);
            EXPECT_EQ(Texts(together[at]), Texts(alone)) << "job " << job << ", task " << tasks[at].name;
            nodes += alone.size();
        }
        if (job == 0) {
            EXPECT_EQ(nodes, 8u + 3u + 3u);  // the fixture reaches every task
        }
    }
}

TEST(RLOperatorSpanTest, SpanRangesKeepTheSpanOrderAndCompareTimesSigned)
{
    using Vorn::Module::Timeline::CompeteSlice;
    const auto range = [](const char* name, uint64_t start, uint64_t end) {
        CompeteSlice slice;
        slice.name = name;
        slice.startTime = start;
        slice.endTime = end;
        return slice;
    };
    const uint64_t negative = static_cast<uint64_t>(int64_t{-3});
    const std::vector<CompeteSlice> span = {range("x", negative, 20), range("y", 10, 20), range("x", 10, 20),
                                            range("x", 10, 31),       range("x", 30, 30), range("z", 15, 16)};
    const SpanRanges ranges(span);
    const auto kept = [&ranges](const std::unordered_set<std::string>& names, TaskWindow window) {
        std::vector<std::string> texts;
        for (const size_t at : ranges.Within(names, window)) {
            texts.push_back(ranges.NameAt(at) + std::to_string(ranges.StartAt(at)) + "-" +
                            std::to_string(ranges.EndAt(at)));
        }
        return texts;
    };
    EXPECT_EQ(kept({"x", "y"}, {10, 30}), (std::vector<std::string>{"y10-20", "x10-20", "x30-30"}));
    // A window from below zero: unsigned, the second range would start before it.
    EXPECT_EQ(kept({"x", "absent"}, {negative, 20}),
              (std::vector<std::string>{"x" + std::to_string(negative) + "-20", "x10-20"}));
    EXPECT_EQ(kept({"z"}, {0, 100}), (std::vector<std::string>{"z15-16"}));
    EXPECT_TRUE(kept({}, {0, 100}).empty());
}

}  // namespace
