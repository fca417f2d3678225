/*
 * Builds the pipeline view: the tasks and micro batches of each rank, with their time span, stages
 * and framework. GetPipelineInfo asks for a kept text first; when one has to be built,
 * BuildPipelineInfo resets the shared fields, queues one QueryRank per alias on the pool, waits,
 * and moves the lanes into the response. QueryRank works in two passes, because micro batches are
 * looked for only inside the windows of the tasks found before. Pool threads share the lanes, the
 * span, the stages and the framework name, and change them under the mutex.
 */
#include "modules/rl/RLPipelineService.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "common/WorkerThreads.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/rl/RLConfigStore.h"
#include "modules/timeline/render/RenderEngine.h"

namespace Vorn::Module::RL {

namespace {

using Protocol::RLPipelineRankData;
using Server::ServerLog;

// True for an empty text as well, which RankValue then reads as 0. A sign is no digit, so "-1" is
// compared as text.
bool AllDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The rank id as a signed 32-bit number; 0 when empty or out of range.
int32_t RankValue(const std::string& text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check demands that the whole text was read: "12a" gives 0, not 12.
    return (error == std::errc() && end == text.data() + text.size()) ? value : 0;
}

}  // namespace

RLPipelineService& RLPipelineService::Instance()
{
    static RLPipelineService service;
    return service;
}

// Defined here because the header only forward-declares ThreadPool, and destroying the unique_ptr
// needs the complete type.
RLPipelineService::~RLPipelineService() = default;

const char* RLPipelineService::FrameworkText(RLFrameworkKind kind)
{
    switch (kind) {
        case RLFrameworkKind::Megatron:
            return "Megatron";
        case RLFrameworkKind::FSDP:
            return "fsdp";
        case RLFrameworkKind::Unknown:
            return "unknown";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

// Takes the mutex itself, so a caller must not hold it. The pool and the kept views survive a
// reset.
void RLPipelineService::Reset()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // The starting values are the neutral ones for min and max, so the first rank's span replaces
    // both.
    minTime = UINT64_MAX;
    maxTime = 0;
    stageTypes.clear();
    taskLanes.clear();
    microBatchLanes.clear();
    frameworkKind = RLFrameworkKind::Unknown;
    framework.clear();
}

bool RLPipelineService::GetPipelineInfo(Protocol::RLPipelineResponse& response)
{
    auto& statuses = ParseStatusManager::Instance();
    // Read before the aliases are listed, so the view is filed under the generation that was
    // current when the work began.
    const uint64_t generation = statuses.GetImportGeneration();
    std::vector<std::string> aliases;
    std::string key;
    bool keep = true;
    for (const auto& alias : Timeline::DataBaseManager::Instance().GetAllTraceFileIds()) {
        // A database that no file id names is no rank of the job.
        if (alias.empty()) {
            continue;
        }
        const std::string fileId = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(alias)).Text();
        // A single rank still being parsed turns this off for the whole view, since its rows may
        // be incomplete.
        keep = keep && statuses.IsParseFinished(fileId);
        // A separator after each part keeps different pairs apart: without it alias "a" with file
        // "bc" and alias "ab" with file "c" would both read "abc".
        key += alias + KeptResults<Protocol::WireText>::KEY_SEPARATOR + fileId +
               KeptResults<Protocol::WireText>::KEY_SEPARATOR;
        aliases.push_back(alias);
    }
    // The view is built into a local response and only its text is handed on, so the caller's
    // response gets keptBody while its own lanes and times stay untouched.
    const auto kept = keptViews.GetOrBuild(generation, key, keep, [&]() -> std::optional<Protocol::WireText> {
        Protocol::RLPipelineResponse view;
        BuildPipelineInfo(aliases, view);
        std::vector<std::string> pieces;
        if (!view.WriteBodyPieces(pieces)) {
            return std::nullopt;
        }
        return Protocol::WireText(std::move(pieces));
    });
    if (kept == nullptr) {
        return false;
    }
    // Shares the kept text: neither the first answer nor a repeat copies it.
    response.keptBody = kept;
    return true;
}

void RLPipelineService::BuildPipelineInfo(const std::vector<std::string>& aliases,
                                          Protocol::RLPipelineResponse& response)
{
    Reset();
    // Created by the first build and reused by later ones.
    if (!pool) {
        pool = std::make_unique<ThreadPool>(Module::ProcessorCount());
    }
    const std::string traceId = TraceIdManager::GetTraceId();
    for (const auto& alias : aliases) {
        // DetectFramework never returns Unknown, so only the first alias is probed and its kind
        // holds for all ranks. The field is therefore settled before the first task is queued,
        // which is why pool threads read it without the lock.
        if (frameworkKind == RLFrameworkKind::Unknown) {
            frameworkKind = DetectFramework(alias);
        }
        pool->AddTask(
            [this, alias] {
                // A failing rank keeps what it merged; the log says why its micro batches are missing.
                try {
                    QueryRank(alias);
                } catch (const std::exception& error) {
                    ServerLog::Error("Failed to query the pipeline of a rank. alias:", alias, ", error:", error.what());
                }
            },
            traceId);
    }
    // The lanes are moved out below, so no task may still be merging into them.
    pool->WaitForAllTasks();
    const std::lock_guard<std::mutex> lock(mutex);
    CollectRankData(taskLanes, response.taskData);
    CollectRankData(microBatchLanes, response.microBatchData);
    response.minTime = static_cast<int64_t>(minTime);
    response.maxTime = static_cast<int64_t>(maxTime);
    // The set has already removed duplicates, and gives the stages in sorted order whichever rank
    // finished first.
    response.stageTypeList.assign(stageTypes.begin(), stageTypes.end());
    response.backendType = FrameworkText(frameworkKind);
    response.framework = framework;
}

// Looks for one FSDP forward operator at any depth over the whole trace. Anything else counts as
// Megatron, including a trace with no matching slices at all.
RLFrameworkKind RLPipelineService::DetectFramework(const std::string& alias)
{
    const TaskWindow wholeTrace{0, std::numeric_limits<uint64_t>::max()};
    return FindPythonSlices(alias, wholeTrace, FSDP_FORWARD_OPERATOR, -1).empty() ? RLFrameworkKind::Megatron
                                                                                   : RLFrameworkKind::FSDP;
}

// Only the last two pieces count. The host is cut at its last underscore, so "my_host_12 3" gives
// host "my_host" and rank "3"; a host without an underscore is taken whole.
void RLPipelineService::SplitAlias(const std::string& alias, std::string& hostName, std::string& rankId)
{
    const auto pieces = StringUtil::SplitByRegex(alias, " ");
    if (pieces.size() < 2) {
        hostName.clear();
        rankId = alias;
        return;
    }
    rankId = pieces.back();
    const std::string& host = pieces[pieces.size() - 2];
    const size_t cut = host.rfind('_');
    hostName = cut == std::string::npos ? host : host.substr(0, cut);
}

void RLPipelineService::QueryRank(const std::string& alias)
{
    const std::string fileId = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(alias)).Text();
    std::string hostName;
    std::string rankId;
    SplitAlias(alias, hostName, rankId);
    ServerLog::Warn("Start query the rankId:", rankId);
    const auto tasks = QueryRankTasks(alias);
    // Merged before the micro batches are queried, so the rank's tasks stay in the view if a later
    // step throws.
    MergeRankNodes(hostName, rankId, tasks, taskLanes);
    std::vector<std::string> names;
    names.reserve(tasks.size());
    for (const auto& task : tasks) {
        names.push_back(task.name);
    }
    // The configuration is chosen from the names of the tasks actually found on this rank.
    const RLConfig config = RLConfigStore::Instance().MatchConfig(names);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // One field serves all ranks, so the last one to arrive here decides the framework name in
        // the response.
        framework = config.framework;
    }
    ServerLog::Warn("Start query microbatch, framework:", config.framework, ", size of task:",
                    std::to_string(tasks.size()));
    MergeRankNodes(hostName, rankId, QueryRankMicroBatches(fileId, tasks, config), microBatchLanes);
}

std::vector<RLNodeData> RLPipelineService::QueryRankTasks(const std::string& alias)
{
    auto& store = RLConfigStore::Instance();
    const auto dataType = static_cast<int32_t>(Timeline::DataBaseManager::Instance().GetDataTypeByAlias(alias));
    const auto details = Timeline::RenderEngine::Instance()->QueryKvixRlDetail(
        alias, dataType, store.GetAllTaskNames(), std::numeric_limits<uint64_t>::max(), 0);
    if (details.empty()) {
        return {};
    }
    std::vector<RLNodeData> nodes;
    // Stages and span are gathered locally, so the lock is taken once after the loop rather than
    // for each marker.
    std::set<std::string> stages;
    uint64_t smallest = std::numeric_limits<uint64_t>::max();
    uint64_t largest = 0;
    for (const auto& detail : details) {
        RLNodeData node;
        // The node carries the alias, while the classifiers are given the resolved path.
        node.fileId = alias;
        node.nodeType = "Task";
        node.startTime = static_cast<int64_t>(detail.startTime);
        // The times are unsigned, so an end before its start would wrap to a huge duration; start
        // 8 and end 5 give 0 instead.
        node.duration = detail.endTime < detail.startTime ? 0 : static_cast<int64_t>(detail.endTime - detail.startTime);
        node.name = detail.name;
        node.stageType = store.GetRoleName(detail.name);
        stages.insert(node.stageType);
        smallest = std::min(smallest, detail.startTime);
        largest = std::max(largest, detail.endTime);
        nodes.push_back(std::move(node));
    }
    const std::lock_guard<std::mutex> lock(mutex);
    stageTypes.insert(stages.begin(), stages.end());
    minTime = std::min(minTime, smallest);
    maxTime = std::max(maxTime, largest);
    return nodes;
}

std::vector<RLNodeData> RLPipelineService::QueryRankMicroBatches(const std::string& fileId,
                                                                 const std::vector<RLNodeData>& tasks,
                                                                 const RLConfig& config)
{
    std::vector<RLNodeData> microBatches;
    if (frameworkKind == RLFrameworkKind::Megatron) {
        // One statement for the rank's tasks; each task is classified on its own.
        auto nodes = RLMicroBatchMegatronClassifier::QueryOperatorNodesOfTasks(fileId, config, tasks);
        for (auto& taskNodes : nodes) {
            // A fresh classifier per task, because its state and current node would otherwise run
            // on from one task into the next. The lists come in the order of the tasks, and so do
            // the results.
            auto classified = RLMicroBatchMegatronClassifier().ClassifyMicroBatches(std::move(taskNodes));
            microBatches.insert(microBatches.end(), std::make_move_iterator(classified.begin()),
                                std::make_move_iterator(classified.end()));
        }
        return microBatches;
    }
    for (const auto& task : tasks) {
        auto classified = ClassifyTask(fileId, config, task);
        microBatches.insert(microBatches.end(), std::make_move_iterator(classified.begin()),
                            std::make_move_iterator(classified.end()));
    }
    return microBatches;
}

// The query and the classification use the same new object, which ends with the task. An Unknown
// framework gives no micro batches.
std::vector<RLNodeData> RLPipelineService::ClassifyTask(const std::string& fileId, const RLConfig& config,
                                                        const RLNodeData& task)
{
    std::shared_ptr<RLMicroBatchClassifierBase> classifier;
    if (frameworkKind == RLFrameworkKind::Megatron) {
        classifier = std::make_shared<RLMicroBatchMegatronClassifier>();
    } else if (frameworkKind == RLFrameworkKind::FSDP) {
        classifier = std::make_shared<RLMicroBatchFSDPClassifier>();
    } else {
        return {};
    }
    return classifier->ClassifyMicroBatches(classifier->QueryOperatorNodes(fileId, config, task));
}

// Aliases that reduce to the same host and rank share a lane: "nodeA_1 7" and "nodeA_2 7" both
// have the key "nodeA 7", and the second one's nodes are appended. Locks the mutex itself, so it
// must be called without it.
void RLPipelineService::MergeRankNodes(const std::string& hostName, const std::string& rankId,
                                       std::vector<RLNodeData> nodes, Lanes& lanes)
{
    const std::string key = hostName + " " + rankId;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = lanes.find(key);
    if (found != lanes.end()) {
        found->second.lists.insert(found->second.lists.end(), std::make_move_iterator(nodes.begin()),
                                   std::make_move_iterator(nodes.end()));
        return;
    }
    RLPipelineRankData lane;
    lane.lists = std::move(nodes);
    lane.rankId = rankId;
    lane.hostName = hostName;
    lanes.emplace(key, std::move(lane));
}

// Takes no lock; BuildPipelineInfo holds the mutex around both calls. Lanes that were created for
// a rank without nodes are dropped here.
void RLPipelineService::CollectRankData(Lanes& lanes, std::vector<RLPipelineRankData>& out)
{
    for (auto& [key, lane] : lanes) {
        if (!lane.lists.empty()) {
            out.push_back(std::move(lane));
        }
    }
    lanes.clear();
    std::sort(out.begin(), out.end(), CompareRankData);
}

// Greatest first, by host and then by rank. Ranks made of digits compare as numbers, so "10" comes
// before "9"; as text "9" would come first.
bool RLPipelineService::CompareRankData(const RLPipelineRankData& a, const RLPipelineRankData& b)
{
    if (a.hostName != b.hostName) {
        return a.hostName > b.hostName;
    }
    if (AllDigits(a.rankId) && AllDigits(b.rankId)) {
        return RankValue(a.rankId) > RankValue(b.rankId);
    }
    return a.rankId > b.rankId;
}

}  // namespace Vorn::Module::RL
