// A text-profiling project as comparison baseline: one rank folder or trace file parsed under
// the key "Baseline_<rank>" beside the current import (or left as it is when its database is
// loaded already), or a whole cluster through the cluster import.

#include <algorithm>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "database/FileParser.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "modules/memory/MemoryParse.h"
#include "modules/operator/KernelParse.h"

namespace Vorn::Module {

namespace {

// Compared with the entry's projectType in InitBaseline, where it picks the simulation parser over
// the shared trace, kernel and memory parsers.
constexpr int64_t CODE_SIMULATION = 4;
const char* const JSON_SUFFIX = ".json";


// Callbacks already on a parser stay as they are, so starting a baseline does not replace what an
// import before it attached. It has to run before Parse, which is why both branches of
// InitBaseline call it first.
void AttachCallbacksUnlessSet(FileParser& parser)
{
    if (!parser.HasCallbacks()) {
        ProjectParserJson::AttachParserCallbacks(parser);
    }
}

}  // namespace

// An entry with an empty subIdIndex is dropped here without a message, and the baseline stays as
// the caller passed it. The cluster branch uses neither argument's contents beyond isCluster.
void ProjectParserJson::ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline)
{
    if (project.subIdIndex.empty()) {
        return;
    }
    if (baseline.isCluster) {
        ParserClusterBaseline(project, baseline);
    } else {
        InitBaseline(project, baseline);
    }
}

// The id doubles as the database path, so it decides whether a loaded database is found again. A
// recorded id wins, then the id derived from a single JSON file, then the shared database of a
// folder. traceFiles must not be empty, because the last case reads its front; InitBaseline
// returns before the call when it is.
std::string ProjectParserJson::BaselineFileId(const Global::ProjectExplorerInfo& project,
                                              const std::string& baselinePath,
                                              const std::vector<std::string>& traceFiles)
{
    // Paths are compared as exact text. A record with the right path but an empty id is passed
    // over, and the search goes on to later records.
    const auto record = std::find_if(project.dataFiles.begin(), project.dataFiles.end(), [&](const auto& item) {
        return item->parseFilePath == baselinePath && !item->fileId.empty();
    });
    if (record != project.dataFiles.end()) {
        return (*record)->fileId;
    }
    if (StringUtil::EndsWith(baselinePath, JSON_SUFFIX)) {
        return GetTextFileId(baselinePath);
    }
    // The database beside the traces, never a trace file itself.
    return FileUtil::JoinPath(FileUtil::GetParentPath(traceFiles.front()), TEXT_DB_NAME);
}

// Works in a fixed order: find the traces, settle the file id, reduce the ranks to the picked one,
// fill and publish the baseline, open the pools, then parse. A database that is already open takes
// the same road up to the pools and skips just the parsing.
void ProjectParserJson::InitBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline)
{
    const std::string baselinePath = baseline.filePath;
    const auto traceFiles = ListTraceJsonFiles(baselinePath);
    if (traceFiles.empty()) {
        return;
    }
    const int64_t code = project.projectType;
    const std::string fileId = BaselineFileId(project, baselinePath, traceFiles);
    auto& manager = Timeline::DataBaseManager::Instance();
    // Its databases open in this view, not merely recorded once: a reset closed them, and the
    // baseline must read its file again.
    const bool alreadyParsed = manager.IsRegisteredDbPath(fileId) && manager.HasTracePool(fileId);
    std::vector<Global::ProjectExplorerInfo> projects{project};
    RankMap ranks = BuildRankMap(projects, !alreadyParsed);
    // The entry may cover several rank folders, and those with another parsePath are dropped here.
    // erase returns the following iterator, so the loop header must not advance as well.
    for (auto it = ranks.begin(); it != ranks.end();) {
        it = it->second.parsePath != baselinePath ? ranks.erase(it) : std::next(it);
    }
    auto& context = Global::BaselineContext::Instance();
    if (ranks.empty()) {
        context.SetBaseline(baseline);
        baseline.errorMessage = "Json get rank id failed!";
        return;
    }
    const std::string rankKey = ranks.begin()->first;
    baseline.rankId = rankKey;
    baseline.cardName = rankKey;
    baseline.dbPath = fileId;
    // One ftrace candidate among the files is enough to mark the whole baseline.
    baseline.isFtrace = std::any_of(traceFiles.begin(), traceFiles.end(),
                                   [](const std::string& trace) { return IsFtraceJsonCandidate(trace); });
    // Set after the fields above are filled and before the early return below, so a baseline whose
    // database is already loaded is published too.
    context.SetBaseline(baseline);
    CreateRankConnectionPools(ranks);
    if (alreadyParsed) {
        Server::ServerLog::Warn("Init Baseline, Already parsed.");
        return;
    }
    // The rank pools above usually registered it; a second registration would only be refused.
    if (!manager.HasTracePool(fileId) && !manager.CreateTraceConnectionPool(rankKey, fileId)) {
        Server::ServerLog::Error("Failed to create connection pool. fileId:", rankKey, ". path:", fileId);
    }
    if (code == CODE_SIMULATION) {
        auto& simulation = Timeline::TraceFileSimulationParser::Instance();
        AttachCallbacksUnlessSet(simulation);
        simulation.Parse(traceFiles, rankKey, baselinePath, fileId);
        // Leaves before ParseBaselineFiles, so a simulation baseline starts no kernel or memory
        // parse and queues no success event from here.
        return;
    }
    AttachCallbacksUnlessSet(fileParser);
    ParseBaselineFiles(traceFiles, rankKey, fileId, baselinePath);
}

// The three parsers are started one after another, and a false from one is logged without holding
// back the next. Kernel and memory get an empty file list together with the baseline path.
void ProjectParserJson::ParseBaselineFiles(const std::vector<std::string>& traceFiles, const std::string& rankKey,
                                           const std::string& fileId, const std::string& baselinePath)
{
    if (!fileParser.Parse(traceFiles, rankKey, baselinePath, fileId)) {
        Server::ServerLog::Warn("Failed to parse baseline trace files.");
    }
    if (!Summary::KernelParse::Instance().Parse({}, rankKey, baselinePath, fileId)) {
        Server::ServerLog::Warn("Failed to parse baseline kernel files.");
    }
    if (!Memory::MemoryParse::Instance().Parse({}, rankKey, baselinePath, fileId)) {
        Server::ServerLog::Warn("Failed to parse baseline memory files.");
    }
    // Queued once the three calls have returned, whatever they returned.
    QueueAllParseSuccessEvent();
}

// The path comes from the context and not from the arguments, so the baseline text must be set
// there before this runs. The database is set up on the calling thread; a failure there returns
// before a task is queued.
void ProjectParserJson::ParserClusterBaseline(const Global::ProjectExplorerInfo& /*project*/,
                                              Global::BaselineInfo& /*baseline*/)
{
    const std::string clusterPath = Global::BaselineContext::Instance().GetBaselineText();
    const std::string clusterId = ParseStatusManager::NewClusterKey(FileUtil::GetFileName(clusterPath));
    Timeline::ClusterFileParser clusterParser(clusterPath, nullptr, clusterId);
    if (!clusterParser.InitClusterDatabase()) {
        return;
    }
    Server::ServerLog::Info("The cluster file is parsed successfully.");
    // The lambda holds its own copy of the parser, because the local one is gone when the pool
    // runs the task. The trace id is read here, on the calling thread, and handed over with the
    // task.
    Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->AddTask(
        [clusterParser] { clusterParser.ParseTextClusterFiles(); }, TraceIdManager::GetTraceId());
}

}  // namespace Vorn::Module
