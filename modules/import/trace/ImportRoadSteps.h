#pragma once
// Steps the JSON trace parsers share: queuing a task under the caller's trace id, the rank's
// progress account, the end state of a failed rank, the wait for chunk tasks, and the
// clearing of the process-wide import state by a reset.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/FileParser.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"

namespace Vorn::Module::Timeline {

using ChunkFutures = std::shared_ptr<std::vector<std::future<void>>>;

// Queues `task` on the pool under "<caller's trace id>_<fresh id>"; an exception leaving the
// task stays in the returned future.
template <typename Task>
std::future<void> QueueImportTask(ThreadPool& pool, Task&& task)
{
    return pool.AddTask(std::forward<Task>(task), TraceIdManager::GetTraceId());
}

// One progress account for the rank, whose total is the sum of its files' sizes.
void RegisterRankProgress(FileParser& parser, const std::string& rankId, const std::vector<std::string>& filePaths);

// The rank has failed and no further task of it comes: a stopped rank becomes completed, any
// other unfinished rank failed, so that waits on its state end.
void EndFailedRank(const std::string& rankId);

// Waits for every chunk task; a task that threw or was dropped by a reset counts as done.
void WaitForChunks(const ChunkFutures& futures);

// Milliseconds since `startNs` (wall clock, nanoseconds).
int64_t ElapsedMilliseconds(int64_t startNs);
int64_t WallClockNanoseconds();

// A reset's clearing once the pools are idle: the trace pools closed and forgotten, tracks,
// time ranges, the parser's own state, every parse state and the timeline caches.
void ClearImportState(FileParser& parser);

// Forgets the "SB"/"SE" halves the event parser keeps for the id.
void ErasePendingHalves(const std::string& id);

}  // namespace Vorn::Module::Timeline
