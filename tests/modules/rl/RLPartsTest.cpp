// The configuration reader and store, the alias and lane rules of the pipeline service, and the
// two micro-batch state machines, in process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/rl/RLConfigReader.h"
#include "modules/rl/RLConfigStore.h"
#include "modules/rl/RLMicroBatchClassifier.h"
#include "modules/rl/RLPipelineService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorn::Module::RL;
using Vorn::Test::LogCapture;

// ---- Reader ----

struct ReadCase {
    const char* name;
    std::string text;        // the file's content; "<none>" for no file
    size_t configs;          // configurations read
    std::string logged;      // the one error or info line; empty for none
};

TEST(RLConfigReaderTest, FailuresGiveNothingWithOneLine)
{
    // A complete configuration that the last case puts in its list twice. Both copies are read, so
    // equal configurations are not merged, and the unknown member "x" beside "config" is ignored.
    const std::string good = R"({"framework":"f","algorithm":"a","tasks":[{"roleName":"r","taskName":"t",)"
                             R"("microBatches":[{"name":"n","type":"FP"}]}]})";
    // A root that is valid JSON but no object gets the "array found" line whatever its type,
    // except null, which counts as a parse error. An empty "config" array is neither an error nor
    // logged. In "two faults" both entries are bad, yet only the first one's line is expected. The
    // expected texts are matched letter for letter, "filed" included.
    const std::vector<ReadCase> cases = {
        {"no file", "<none>", 0, "No rl config file load into"},
        {"empty config", R"({"config":[]})", 0, ""},
        {"root array", "[]", 0, "RL config suppose to be a object, but array found"},
        {"root string", R"("x")", 0, "RL config suppose to be a object, but array found"},
        {"root number", "3", 0, "RL config suppose to be a object, but array found"},
        {"only null", "null", 0, "Rl config file parse error"},
        {"not json", "{", 0, "Rl config file parse error"},
        {"too deep", Vorn::Test::Nested(300), 0, "Rl config file parse error"},
        {"config object", R"({"config":{}})", 0, "Not found \"config\" field which should be array in config file"},
        {"framework number", R"({"config":[{"framework":1,"algorithm":"a","tasks":[]}]})", 0,
         "RL config parse failed, framework field not found"},
        {"no algorithm", R"({"config":[{"framework":"f","tasks":[]}]})", 0,
         "RL config parse failed, algorithm field not found"},
        {"no task name", R"({"config":[{"framework":"f","algorithm":"a","tasks":[{"roleName":"r","microBatches":[]}]}]})",
         0, "RL config parse failed, stage lost stageName"},
        {"micro batches object",
         R"({"config":[{"framework":"f","algorithm":"a","tasks":[{"roleName":"r","taskName":"t","microBatches":{}}]}]})",
         0, "RL config parse failed, stage lost microBatchName"},
        {"lower type",
         R"({"config":[{"framework":"f","algorithm":"a","tasks":[{"roleName":"r","taskName":"t",)"
         R"("microBatches":[{"name":"n","type":"fp"}]}]}]})",
         0, "filed type should be \"FP\" or \"BP\""},
        {"two faults", R"({"config":[{"framework":1},{"algorithm":2}]})", 0,
         "RL config parse failed, framework field not found"},
        {"good with extras", R"({"x":1,"config":[)" + good + "," + good + "]}", 2, ""},
    };
    for (const auto& item : cases) {
        // A new folder for each case, so that the file of one case can't be read by the next.
        Vorn::Test::TempDir folder("pendrask-rl-reader");
        if (item.text != "<none>") {
            fs::create_directories(folder.Path() / "configs");
            // The stream is a temporary that closes at the end of the statement, so the content is
            // on disk before Read runs.
            std::ofstream(folder.Path() / "configs" / "RLKvixConfig.json") << item.text;
        }
        const RLConfigReader reader(folder.Path().string());
        // Created after the reader and just before the read, so that the counts below belong to
        // one call of Read.
        LogCapture log;
        EXPECT_EQ(reader.Read().size(), item.configs) << item.name;
        if (item.logged.empty()) {
            // The reader's lines begin in two spellings, "RL config" and "Rl config", so both are
            // counted.
            EXPECT_EQ(log.Count("RL config"), 0u) << item.name;
            EXPECT_EQ(log.Count("Rl config"), 0u) << item.name;
        } else {
            // Exactly one line: a fault must not be reported again by an outer level of the parse.
            EXPECT_EQ(log.Count(item.logged), 1u) << item.name;
        }
    }
}

TEST(RLConfigReaderTest, DuplicatesStayInTheListsAndTheLaterWinsInTheMaps)
{
    Vorn::Test::TempDir folder("pendrask-rl-reader");
    fs::create_directories(folder.Path() / "configs");
    std::ofstream(folder.Path() / "configs" / "RLKvixConfig.json")
        << R"({"config":[{"framework":"f","algorithm":"a","tasks":[)"
           R"({"roleName":"first","taskName":"t","microBatches":[{"name":"n","type":"FP"},{"name":"n","type":"BP"}]},)"
           R"({"roleName":"second","taskName":"t","microBatches":[]}]}]})";
    const auto configs = RLConfigReader(folder.Path().string()).Read();
    ASSERT_EQ(configs.size(), 1u);
    ASSERT_EQ(configs[0].tasks.size(), 2u);
    // The lists keep both entries of one name, while a lookup by name gives the later one: role
    // "second" for the task, type "BP" for the micro batch. Code that walks the lists therefore
    // sees more than code that uses the maps.
    EXPECT_EQ(configs[0].taskMap.at("t").roleName, "second");
    EXPECT_EQ(configs[0].tasks[0].microBatches.size(), 2u);
    EXPECT_EQ(configs[0].tasks[0].microBatchMap.at("n").type, "BP");
}

TEST(RLConfigReaderTest, PathGetsOneSeparator)
{
    EXPECT_EQ(RLConfigReader::ConfigPathIn("/w"), "/w/configs/RLKvixConfig.json");
    EXPECT_EQ(RLConfigReader::ConfigPathIn("/w/"), "/w/configs/RLKvixConfig.json");
    // A trailing backslash also counts as a separator, so no slash is added after it. An empty
    // folder gives a relative path instead of one that starts at the root.
    EXPECT_EQ(RLConfigReader::ConfigPathIn("C:\\w\\"), "C:\\w\\configs/RLKvixConfig.json");
    EXPECT_EQ(RLConfigReader::ConfigPathIn(""), "configs/RLKvixConfig.json");
}

// ---- Store ----

TEST(RLConfigStoreTest, BuiltInNamesRolesAndMatches)
{
    // No configurations are passed in, so the store answers from its built-in ones alone. The
    // names come back without duplicates and in byte order, with capitals before small letters.
    const RLConfigStore store({});
    EXPECT_EQ(store.GetAllTaskNames(),
              (std::vector<std::string>{"ActorHybridWorkerBase.generate_sequences", "ActorRolloutHybrid.update_actor",
                                        "IntegratedWorker.compute_ref_log_prob", "Reward.compute_rm_score",
                                        "compute_log_prob", "compute_ref_log_prob", "generate_sequences",
                                        "update_actor"}));
    EXPECT_EQ(store.GetRoleName("update_actor"), "Actor");
    EXPECT_EQ(store.GetRoleName("Reward.compute_rm_score"), "Reward");
    // Roles are looked up by the whole name; a mere prefix of a task name gives an empty role.
    EXPECT_EQ(store.GetRoleName("update"), "");

    LogCapture log;
    // A total match needs all tasks of a configuration among the names; further names such as
    // "extra" don't spoil it, and no line is logged.
    EXPECT_EQ(store.MatchConfig({"generate_sequences", "compute_log_prob", "update_actor", "compute_ref_log_prob",
                                 "extra"})
                  .framework,
              "verl");
    EXPECT_FALSE(log.Contains("No total matching config could be found"));
    // Neither call covers a whole configuration, so the choice falls back to a partial match. The
    // same two names in the other order give the other framework: here the name that comes first
    // decides.
    EXPECT_EQ(store.MatchConfig({"Reward.compute_rm_score", "update_actor"}).framework, "Sabrel-RL");
    EXPECT_EQ(store.MatchConfig({"update_actor", "Reward.compute_rm_score"}).framework, "verl");
    // Counted before the last two lookups, so the two lines belong to the two partial matches
    // above.
    EXPECT_EQ(log.Count("No total matching config could be found"), 2u);
    // With no known name there is no fallback to some default framework: the configuration
    // returned is empty.
    EXPECT_EQ(store.MatchConfig({"nothing"}).framework, "");
    EXPECT_TRUE(store.MatchConfig({}).tasks.empty());
}

// ---- Service rules ----

TEST(RLPipelineServiceTest, AliasesSplitIntoHostAndRank)
{
    struct Case {
        const char* alias;
        const char* host;
        const char* rank;
    };
    // The rank is the text after the last space. In the remaining text the host loses what stands
    // before its own last space and the part from its last underscore on: "a b_c_d 12" leaves
    // "b_c_d", then "b_c". Without a space the whole alias is the rank and the host is empty.
    for (const auto& item : {Case{"nodeA_3 7", "nodeA", "7"}, Case{"nodeA 7", "nodeA", "7"},
                             Case{"a b_c_d 12", "b_c", "12"}, Case{"solo", "", "solo"}}) {
        std::string host;
        std::string rank;
        RLPipelineService::SplitAlias(item.alias, host, rank);
        EXPECT_EQ(host, item.host) << item.alias;
        EXPECT_EQ(rank, item.rank) << item.alias;
    }
}

TEST(RLPipelineServiceTest, LanesComeHostsAndRanksGreatestFirst)
{
    auto& service = RLPipelineService::Instance();
    // The service is one instance for the whole process, so what an earlier test left in it has to
    // go first.
    service.Reset();
    RLPipelineService::Lanes lanes;
    RLNodeData node;
    node.name = "n";
    // The ranks are picked to tell number order from text order: 10, 9, 2 come as numbers, while
    // "rank9" goes before "rank10" as text, and "x" before 3. The rank 99999999999, too large for
    // 32 bits, comes after 1.
    for (const auto& [host, rank] : std::vector<std::pair<std::string, std::string>>{
             {"a", "2"}, {"b", "1"}, {"a", "10"}, {"a", "9"}, {"c", "rank10"}, {"c", "rank9"}, {"d", "3"},
             {"d", "x"}, {"e", "1"}, {"e", "99999999999"}}) {
        service.MergeRankNodes(host, rank, {node}, lanes);
    }
    service.MergeRankNodes("a", "2", {node}, lanes);  // the same lane again
    service.MergeRankNodes("f", "1", {}, lanes);      // an empty lane is left out
    std::vector<Vorn::Protocol::RLPipelineRankData> sorted;
    service.CollectRankData(lanes, sorted);
    std::vector<std::string> keys;
    for (const auto& lane : sorted) {
        // The last part is the lane's number of node lists or nodes: 2 for "a/2", which was merged
        // twice, shows that the second merge appended instead of replacing.
        keys.push_back(lane.hostName + "/" + lane.rankId + "/" + std::to_string(lane.lists.size()));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"e/1/1", "e/99999999999/1", "d/x/1", "d/3/1", "c/rank9/1",
                                              "c/rank10/1", "b/1/1", "a/10/1", "a/9/1", "a/2/2"}));
}

// ---- State machines ----

RLNodeData Node(const char* type, int64_t start, int64_t duration, const char* name = "op")
{
    RLNodeData node;
    node.nodeType = type;
    node.startTime = start;
    node.duration = duration;
    node.name = name;
    node.stageType = "Actor";
    return node;
}

// Name and stage are left out, so the expected lists below compare only type, start and duration.
std::vector<std::string> Texts(const std::vector<RLNodeData>& nodes)
{
    std::vector<std::string> texts;
    for (const auto& node : nodes) {
        texts.push_back(node.nodeType + ":" + std::to_string(node.startTime) + "+" + std::to_string(node.duration));
    }
    return texts;
}

struct MachineCase {
    const char* name;
    std::vector<RLNodeData> input;
    std::vector<std::string> output;
    // How many nodes arrived before any forward pass; such nodes are dropped with one line each.
    size_t complaints;  // init warnings or errors
};

// A forward pass counts the backward ranges nested in it and queues that count; later backward
// nodes are folded in groups of that size. In the second case three are nested in 0 to 100, so the
// nodes at 200, 210 and 220 become 200+30, and the one at 300 stays alone. With two forwards the
// first count, 2, folds 200 and 210 into 200+20 and leaves 220 on its own. A forward starting
// exactly at the end of the previous one, at 100, is a new pass and not a nested one.
TEST(RLClassifierTest, MegatronFoldsForwardPassesAndQueuedBackwardCounts)
{
    const std::vector<MachineCase> cases = {
        {"empty", {}, {}, 0},
        {"three nested then four backward",
         {Node("FP", 0, 100), Node("BP", 10, 20), Node("BP", 30, 20), Node("BP", 60, 20), Node("BP", 200, 10),
          Node("BP", 210, 10), Node("BP", 220, 10), Node("BP", 300, 10)},
         {"FP:0+100", "BP:200+30", "BP:300+10"},
         0},
        {"forward without nested ranges",
         {Node("FP", 0, 100), Node("BP", 200, 10), Node("BP", 210, 10)},
         {"FP:0+100", "BP:200+10", "BP:210+10"},
         0},
        {"nested forward ignored", {Node("FP", 0, 100), Node("FP", 10, 20)}, {"FP:0+100"}, 0},
        {"two forwards share the queue",
         {Node("FP", 0, 100), Node("BP", 10, 10), Node("BP", 20, 10), Node("FP", 100, 50), Node("BP", 200, 10),
          Node("BP", 210, 10), Node("BP", 220, 10)},
         {"FP:0+100", "FP:100+50", "BP:200+20", "BP:220+10"},
         0},
        {"only backward nodes", {Node("BP", 0, 10), Node("BP", 20, 10)}, {}, 2},
    };
    for (const auto& item : cases) {
        LogCapture log;
        // The machine carries its state and queue from node to node, so each case starts with a
        // new one.
        RLMicroBatchMegatronClassifier classifier;
        EXPECT_EQ(Texts(classifier.ClassifyMicroBatches(item.input)), item.output) << item.name;
        EXPECT_EQ(log.Count("Receive a backward pass operator at init state, ignored"), item.complaints) << item.name;
    }
}

// Backward nodes are folded without a count: the pass runs on until an enqueue that starts after
// its end, whose own end then closes it. With nodes at 100 to 200 and an enqueue from 300 to 310
// the pass is 100+210. An enqueue at 140, inside the pass up to 150, closes nothing, so the node
// at 160 still joins and gives 100+70.
TEST(RLClassifierTest, FsdpFoldsBackwardPassesUntilAnEnqueueAfterThem)
{
    // The classifier's own name for the enqueue operator, so that the nodes here match what it
    // compares with.
    const char* enqueue = ENQUEUE_RECORD_EVENT_OPERATOR;
    const std::vector<MachineCase> cases = {
        {"empty", {}, {}, 0},
        {"enqueue after the backward pass",
         {Node("FP", 0, 100), Node("BP", 100, 50), Node("BP", 150, 50), Node("BP", 300, 10, enqueue),
          Node("FP", 400, 50)},
         {"FP:0+100", "BP:100+210", "FP:400+50"},
         0},
        {"enqueue inside the backward pass extends it",
         {Node("FP", 0, 100), Node("BP", 100, 50), Node("BP", 140, 5, enqueue), Node("BP", 160, 10)},
         {"FP:0+100", "BP:100+70"},
         0},
        {"after enqueue a backward opens the next pass",
         {Node("FP", 0, 100), Node("BP", 100, 50), Node("BP", 300, 10, enqueue), Node("BP", 400, 20)},
         {"FP:0+100", "BP:100+210", "BP:400+20"},
         0},
        {"after enqueue the last pass closed: nothing more", {Node("FP", 0, 100), Node("BP", 100, 50),
                                                              Node("BP", 300, 10, enqueue)},
         {"FP:0+100", "BP:100+210"},
         0},
        {"nested and following forwards",
         {Node("FP", 0, 100), Node("FP", 10, 20), Node("FP", 100, 50)},
         {"FP:0+100", "FP:100+50"},
         0},
        {"enqueue while forward is ignored", {Node("FP", 0, 100), Node("BP", 50, 5, enqueue)}, {"FP:0+100"}, 0},
        {"only backward nodes", {Node("BP", 0, 10), Node("BP", 20, 10)}, {}, 2},
    };
    for (const auto& item : cases) {
        LogCapture log;
        RLMicroBatchFSDPClassifier classifier;
        EXPECT_EQ(Texts(classifier.ClassifyMicroBatches(item.input)), item.output) << item.name;
        EXPECT_EQ(log.Count("Receive BP at init"), item.complaints) << item.name;
    }
}

TEST(RLClassifierTest, FsdpMergePutsLongerFirstAndBackwardFirstOnATie)
{
    // The two inputs share their start times: at 10 the longer backward node goes first, at 20 the
    // lengths are equal and the type decides. The folding relies on an enclosing range coming
    // before the ranges it holds.
    const auto merged = RLMicroBatchFSDPClassifier::Merge({Node("FP", 10, 5), Node("FP", 20, 5)},
                                                          {Node("BP", 10, 9), Node("BP", 20, 5)});
    EXPECT_EQ(Texts(merged), (std::vector<std::string>{"BP:10+9", "FP:10+5", "BP:20+5", "FP:20+5"}));
    std::vector<RLNodeData> sorted = {Node("BP", 20, 5), Node("FP", 10, 5), Node("BP", 10, 50)};
    // Sorts one mixed list in place, by start and then by the longer duration.
    RLMicroBatchMegatronClassifier::SortOperators(sorted);
    EXPECT_EQ(Texts(sorted), (std::vector<std::string>{"BP:10+50", "FP:10+5", "BP:20+5"}));
}

TEST(RLClassifierTest, TaskWindowEndsAtZeroWhenItOverflows)
{
    // The window is unsigned: adding 20 to these bits would wrap to 10. The end is set to 0
    // instead, below the start, so that no operator can lie within the window.
    RLNodeData task = Node("Task", -10, 20);  // start 2^64 - 10 as stored bits
    EXPECT_EQ(WindowOf(task).end, 0u);
    task = Node("Task", 100, 20);
    EXPECT_EQ(WindowOf(task).start, 100u);
    EXPECT_EQ(WindowOf(task).end, 120u);
}

}  // namespace
