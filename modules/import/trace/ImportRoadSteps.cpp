#include "modules/import/trace/ImportRoadSteps.h"

#include <chrono>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

void RegisterRankProgress(FileParser& parser, const std::string& rankId, const std::vector<std::string>& filePaths)
{
    auto progress = std::make_unique<FileProgress>();
    for (const std::string& path : filePaths) {
        const int64_t size = FileUtil::GetFileSize(path);
        progress->totalBytes += size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    progress->maxPercent = 99;
    parser.RegisterFileProgress(rankId, std::move(progress));
}

void EndFailedRank(const std::string& rankId)
{
    auto& statuses = ParseStatusManager::Instance();
    const int32_t state = statuses.GetStatus(rankId);
    if (state == ParseState::STOPPED) {
        statuses.SetCompleted(rankId);
    } else if (state == ParseState::QUEUED || state == ParseState::RUNNING) {
        statuses.SetStatus(rankId, ParseState::FAILED);
    }
}

void WaitForChunks(const ChunkFutures& futures)
{
    for (auto& future : *futures) {
        if (future.valid()) {
            future.wait();
        }
    }
}

int64_t WallClockNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t ElapsedMilliseconds(int64_t startNs)
{
    return (WallClockNanoseconds() - startNs) / 1000000;
}

void ClearImportState(FileParser& parser)
{
    auto& manager = DataBaseManager::Instance();
    for (const auto& pool : manager.GetAllTracePools()) {
        pool->Close();
    }
    manager.ClearDatabases(DatabaseKind::TRACE);
    TrackInfoManager::Instance().Clear();
    TraceTimeManager::Instance().Reset();
    parser.ClearParseState();
    ParseStatusManager::Instance().Reset();
    TimelineCaches::Instance().ClearAll();
}

void ErasePendingHalves(const std::string& id)
{
    TimelineCaches::Instance().ErasePendingFile(id);
}

}  // namespace Vorn::Module::Timeline
