#pragma once
// Steps the JSON trace parsers share: queuing a task under the caller's trace id, the rank's
// chunks in file order, the rank's progress account, the end state of a failed rank, the wait
// for chunk tasks, and the clearing of the process-wide import state by a reset.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/FileParser.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/import/trace/JsonTraceSplitter.h"

namespace Vorn::Module::Timeline {

using ChunkFutures = std::shared_ptr<std::vector<std::future<void>>>;

// Queues `task` on the pool under "<caller's trace id>_<fresh id>"; an exception leaving the
// task stays in the returned future.
template <typename Task>
auto QueueImportTask(ThreadPool& pool, Task&& task)
{
    return pool.AddTask(std::forward<Task>(task), TraceIdManager::GetTraceId());
}

// One byte range of one of a rank's files.
struct RankChunk {
    std::string path;
    JsonRange range;
};

// The rank's files in the order their rows get their ids: sorted by path, so that the same
// files named in any order write the same rows.
std::vector<std::string> FilesInIdOrder(std::vector<std::string> filePaths);

// Parses one chunk; `beforeRows` is to be called on the calling thread before the chunk hands
// its first row, track or metadata event to the database (a chunk that writes nothing need
// not call it). It returns once every chunk before this one has ended.
using OrderedChunkParse = std::function<void(const RankChunk& chunk, const std::function<void()>& beforeRows)>;

// Runs the chunks so that their rows reach the database in the order given, and so in file
// order: every import of the same files writes the same ids. Chunk i + 1 is queued once chunk i
// may write, so it reads and parses while chunk i writes, and waits (running the pool's helper
// tasks) before writing until chunk i has ended; at most two chunks of the list are under way at
// once. Once the last chunk has ended, `afterChunks` is queued as a task of its own with the
// chunks' future, ready by then (at once when there are no chunks); a reset that drops a chunk
// drops the rest and `afterChunks` too. A task never waits for a task queued after it.
void QueueChunksInOrder(ThreadPool& pool, std::vector<RankChunk> chunks, OrderedChunkParse parseChunk,
                        std::function<void(const ChunkFutures& futures)> afterChunks);

// True (logged) when the rank is queued or running: a second import would stop the running
// one's chunks while its end task goes on over the new tables.
bool IsRankInProgress(const std::string& rankId);

// One progress account for the rank, whose total is the sum of its files' sizes.
void RegisterRankProgress(FileParser& parser, const std::string& rankId, const std::vector<std::string>& filePaths);

// After a start task that did not start the rank: a rank it had claimed has failed; one that
// was stopped before it could be claimed is completed (no end task follows); a rank that
// another import runs is left alone.
void EndUnstartedRank(const std::string& rankId, bool claimed);

// The body of a rank's start task: once the import request has been answered, forgets the disk
// faults of the rank's earlier imports and runs `start`, which claims the rank (setting
// `*claimed` once it is ours) and starts its work. When that did not start the rank (false, or
// an exception, logged), `reportFailure` tells the owner unless the rank was stopped meanwhile (a
// reset or DeleteFile ends a rank without a word); then the rank is ended (EndUnstartedRank).
// `whileOwner` runs that ending only while the start still owns the rank (a newer import of the
// rank takes it over); by default at once.
using RankOwnerStep = std::function<void(const std::function<void()>& step)>;
void RunRankStart(const std::string& rankId, const std::string& fileId,
                  const std::function<bool(bool* claimed)>& start, const std::function<void()>& reportFailure,
                  const RankOwnerStep& whileOwner = {});

class TextTraceDatabase;
class SliceDepthCollector;
class RankImport;

// While it lives, the slices the connection writes go to the rank's depth collector too.
class ImportConnectionScope {
public:
    ImportConnectionScope(TextTraceDatabase& database, std::shared_ptr<SliceDepthCollector> collector);
    ImportConnectionScope(const ImportConnectionScope&) = delete;
    ImportConnectionScope& operator=(const ImportConnectionScope&) = delete;
    ~ImportConnectionScope();

private:
    TextTraceDatabase& database;
};

// Claims the rank for this import (nothing when another import runs it; `*claimed` is set
// once it is ours) and borrows its imported-trace database. The callbacks log a missing
// database or one of the wrong kind in the caller's own words; either way nothing is given.
// With `import`, the claim is one of its owned steps: a taken-over import claims nothing.
std::shared_ptr<TextTraceDatabase> ClaimRankDatabase(const std::string& rankId, const std::string& fileId,
                                                     bool* claimed, const std::function<void()>& logMissing,
                                                     const std::function<void()>& logWrongKind,
                                                     RankImport* import = nullptr);

// Why the rank's database `dbPath`, written beside its traces, cannot be opened when that is
// because its folder or the file cannot be written ("Cannot import <traces>: the folder ...
// cannot be written (Read-only file system), ..."); `fallback` otherwise.
std::string DatabaseOpenFailure(const std::string& dbPath, const std::vector<std::string>& traces,
                                const std::string& fallback);

// A chunk of the rank has ended: its bytes count in the rank's progress. A whole-file range
// (0, 0) counts the file's size, so that the rank's total can be reached.
void CountChunkProgress(FileParser& parser, const std::string& rankId, const std::string& filePath, JsonRange range);

// A chunk of the rank failed: true for the first failure of a running rank, which stops the
// rank and is the one to report.
bool StopRankOnChunkFailure(const std::string& rankId);

// The end task's wait: every chunk task has ended afterwards. True when the rank still runs;
// otherwise the rank (stopped by a reset, DeleteFile or a failed chunk) is completed here.
// With the chunks' pool, the waiting thread parses queued chunk pieces (of any rank) meanwhile
// instead of holding a worker idle. A taken-over `import` leaves the rank's state alone.
bool WaitForRankChunks(const std::string& rankId, const ChunkFutures& futures, int64_t startNs,
                       ThreadPool* chunkPool = nullptr, RankImport* import = nullptr);

// The rank has failed and no further task of it comes: a stopped rank becomes completed, any
// other unfinished rank failed, so that waits on its state end.
void EndFailedRank(const std::string& rankId);

// Milliseconds since `startNs` (wall clock, nanoseconds).
int64_t ElapsedMilliseconds(int64_t startNs);
int64_t WallClockNanoseconds();

// A parser's reset: every unfinished id stopped, the pools idle, then the trace pools closed
// and forgotten, tracks, time ranges, the parser's own state, every parse state and the
// timeline caches emptied.
void ResetImportRoad(FileParser& parser, const std::vector<ThreadPool*>& pools);

// The end of a DeleteFile: once the ids' tasks have ended, their pending "SB"/"SE" halves go.
void ForgetDeletedIds(const std::vector<std::string>& ids, const char* clearText);

// Forgets the "SB"/"SE" halves the event parser keeps for the id.
void ErasePendingHalves(const std::string& id);

}  // namespace Vorn::Module::Timeline
