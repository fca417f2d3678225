// The final events of an import ("allPagesSuccess", "parse/heatmapCompleted"), parse events
// held back until the reply has gone, and the import reset.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/OverlapDbRegistry.h"
#include "database/ParseFileRegistry.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/project/ImportGeneration.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/ThreadJsonPools.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/LodrinParsePool.h"
#include "modules/memory/MemoryParse.h"
#include "modules/operator/KernelParse.h"
#include "modules/snapshot/SnapshotParser.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/summary/performance/ParallelismPerformanceService.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds FIRST_SLEEP{200};
constexpr milliseconds LONGEST_SLEEP{2000};
constexpr std::chrono::seconds WAIT_LOG_INTERVAL{60};

std::mutex& SleeperMutex()
{
    static std::mutex mutex;
    return mutex;
}

ProjectParserBase::Sleeper& SleeperSlot()
{
    static ProjectParserBase::Sleeper sleeper;
    return sleeper;
}

bool IsCurrentImport(uint64_t generation)
{
    return ParseStatusManager::Instance().GetImportGeneration() == generation;
}

// The back-off's pause, cut short once the import is superseded (a reset, a newer import, or the
// pools shutting down at exit), so that nobody waits long for a task that will send nothing.
void Sleep(milliseconds duration, uint64_t generation)
{
    ProjectParserBase::Sleeper sleeper;
    {
        std::lock_guard<std::mutex> guard(SleeperMutex());
        sleeper = SleeperSlot();
    }
    if (sleeper) {
        sleeper(duration);
        return;
    }
    constexpr milliseconds SLICE{20};
    const auto end = std::chrono::steady_clock::now() + duration;
    while (IsCurrentImport(generation) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<milliseconds>(SLICE, duration));
    }
}

// Held-back cards wait for the front end, not for a parse: the log says so, or a large import
// whose cards nobody asks for looks like a hang.
void LogHeldCards(size_t held)
{
    Server::ServerLog::Info("All parses finish only once the front end asks for the cards it holds back: ", held,
                            " cards wait for \"parse/cards\".");
}

// Polls with the back-off 400, 800, 1600, then 2000 ms until nothing is queued or running;
// false when the import `generation` is superseded first.
bool WaitAllParsesFinished(uint64_t generation)
{
    milliseconds sleep = FIRST_SLEEP;
    const auto started = std::chrono::steady_clock::now();
    auto nextLog = started + WAIT_LOG_INTERVAL;
    std::string pending;
    bool heldCardsLogged = false;
    auto& statuses = ParseStatusManager::Instance();
    while (statuses.FindUnfinished(pending) == 0) {
        if (!IsCurrentImport(generation)) {
            return false;
        }
        const bool logDue = std::chrono::steady_clock::now() >= nextLog;
        if (!heldCardsLogged || logDue) {
            const size_t held = statuses.CountHeldCards();
            if (held > 0) {
                LogHeldCards(held);
                heldCardsLogged = true;
            }
        }
        if (logDue) {
            nextLog += WAIT_LOG_INTERVAL;
            Server::ServerLog::Info("Still waiting for all parses to finish. pending:", pending);
        }
        sleep = std::min(sleep * 2, LONGEST_SLEEP);
        Sleep(sleep, generation);
    }
    return IsCurrentImport(generation);
}

void SendAllParseSuccessEventOf(uint64_t generation)
{
    if (!WaitImportRespondedOf(generation) || !WaitAllParsesFinished(generation)) {
        Server::ServerLog::Info("A newer import has begun; all-success event dropped.");
        return;
    }
    Server::ServerLog::Info("Send all parse finished");
    auto event = std::make_unique<Protocol::AllSuccessEvent>();
    event->moduleName = MODULE_MEMORY;
    event->result = true;
    event->isAllPageParsed = true;
    auto& times = TraceTimeManager::Instance();
    auto starts = times.GetAllKeyStarts();
    std::sort(starts.begin(), starts.end());
    for (auto& [cardId, offset] : starts) {
        event->cardOffsets.push_back({cardId, offset});
    }
    event->minTime = times.GetMinTimestamp();
    Timeline::ThreadJsonPools::Instance().ReleaseAll();
    SendEvent(std::move(event));
}

// Every cluster view names its ranks' databases through these records: they are made on the
// import's thread, before any event of the import (all follow the reply) can announce the
// cluster. The final task only waits: it may run late behind an earlier import's final task.
void RegisterClusterMembers(const std::vector<ProjectParserBase::ParseFilePtr>& clusters)
{
    for (const auto& cluster : clusters) {
        for (const auto& child : cluster->children) {
            Timeline::TrackInfoManager::Instance().AddClusterMember(cluster->parseFilePath, child->fileId);
        }
    }
}

void FinishClusterImportOf(uint64_t generation, const std::vector<ProjectParserBase::ParseFilePtr>& clusters)
{
    if (!WaitImportRespondedOf(generation)) {
        return;
    }
    SendAllParseSuccessEventOf(generation);
    if (!IsCurrentImport(generation)) {
        return;
    }
    auto event = std::make_unique<Protocol::ParseHeatmapCompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    if (clusters.empty()) {
        event->errorMsg = "No cluster data exists.";
        event->parseResult = false;
        event->result = false;
    } else {
        event->parseResult = ProjectParserBase::UpdateClusterHeatmaps(clusters);
        event->result = true;
    }
    SendEvent(std::move(event));
}

std::mutex& ImportResetMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void ProjectParserBase::SetSleeperForTesting(Sleeper sleeper)
{
    std::lock_guard<std::mutex> guard(SleeperMutex());
    SleeperSlot() = std::move(sleeper);
}

void ProjectParserBase::SendAllParseSuccessEvent()
{
    SendAllParseSuccessEventOf(ParseStatusManager::Instance().GetImportGeneration());
}

void ProjectParserBase::FinishClusterImport(const std::vector<ParseFilePtr>& clusters)
{
    RegisterClusterMembers(clusters);
    FinishClusterImportOf(ParseStatusManager::Instance().GetImportGeneration(), clusters);
}

std::future<void> QueueAllParseSuccessEvent()
{
    return QueueAllParseSuccessEventOf(ParseStatusManager::Instance().GetImportGeneration());
}

std::future<void> QueueAllParseSuccessEventOf(uint64_t generation)
{
    return Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->AddTask(
        [generation] { SendAllParseSuccessEventOf(generation); }, TraceIdManager::GetTraceId());
}

std::future<void> QueueFinishClusterImport(const std::vector<ProjectParserBase::ParseFilePtr>& clusters)
{
    RegisterClusterMembers(clusters);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    return Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->AddTask(
        [generation, clusters] { FinishClusterImportOf(generation, clusters); }, TraceIdManager::GetTraceId());
}

bool ProjectParserBase::UpdateClusterHeatmaps(const std::vector<ParseFilePtr>& clusters)
{
    bool updated = false;
    for (const auto& cluster : clusters) {
        std::vector<std::string> rankIds;
        for (const auto& child : cluster->children) {
            rankIds.push_back(child->rankId);
        }
        std::string error;
        if (Summary::ExpertDataService::UpdateHeatmapFromProfiling(error, cluster->parseFilePath, rankIds)) {
            updated = true;
        } else {
            Server::ServerLog::Warn(error, " cluster path:", cluster->parseFilePath);
        }
    }
    return updated;
}

void ProjectParserBase::SendParseFailEventAfterResponse(const std::string& rankId, const std::string& fileId,
                                                        const std::string& error)
{
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->AddTask(
        [generation, rankId, fileId, error] {
            if (WaitImportRespondedOf(generation)) {
                SendParseFailEvent(rankId, fileId, error);
            }
        },
        TraceIdManager::GetTraceId());
}

void ShutDownImportPools()
{
    // A newer generation first: a final task waiting for the reply or for the parses gives up.
    ParseStatusManager::Instance().AdvanceImportGeneration();
    Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->ShutDown();
    Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->ShutDown();
}

void ProjectParserBase::ResetImportState()
{
    std::lock_guard<std::mutex> guard(ImportResetMutex());
    auto& statuses = ParseStatusManager::Instance();
    statuses.CloseFinished();
    // A new generation first, so the released final tasks of the old import stop unsent.
    statuses.AdvanceImportGeneration();
    statuses.SetImportResponded();
    QLV::ServitizationOpenApi::Create()->Reset();
    Summary::ParallelismPerformanceService::ForgetPreparedReads();
    const auto started = std::chrono::steady_clock::now();
    Timeline::ParseTaskPool::Instance().ResetParsers();
    Summary::KernelParse::Instance().Reset();
    Memory::MemoryParse::Instance().Reset();
    FullDb::FullDbParser::Instance().Reset();
    // The held-back events and final tasks of the old import end once released.
    Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->WaitForAllTasks();
    if (std::chrono::steady_clock::now() - started >= WAIT_LOG_INTERVAL) {
        Server::ServerLog::Warn("Import reset waited long for running parse tasks.");
    }
    ParseFileRegistry::Instance().Clear();
    OverlapDbRegistry::Instance().Clear();
    Timeline::MetadataCache::Instance().Clear();
    Lodrin::LodrinDumpParser::Reset(Lodrin::GetParseThreadPool());
    MemSnapshot::SnapshotParser::Instance().Reset();
}

}  // namespace Vorn::Module
