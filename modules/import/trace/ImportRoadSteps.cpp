/*
 * Carries a rank through an import: a start step claims it and its database, its chunks run as a
 * chain of pool tasks, and an end step waits for them and settles the rank's state.
 * ParseStatusManager holds the state these steps share, so a stop made elsewhere is noticed when a
 * step next reads it. The chain passes the right to write from one chunk to the next, and its last
 * chunk queues the follow-up task. Reset and delete wait for running work before they clear what
 * that work uses.
 */
#include "modules/import/trace/ImportRoadSteps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#include "modules/timeline/kernel/KernelE2ECache.h"
#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/StorageFaults.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/RankImports.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

// Only a reference to the connection is kept, so the connection must outlive the scope.
ImportConnectionScope::ImportConnectionScope(TextTraceDatabase& connection,
                                             std::shared_ptr<SliceDepthCollector> collector)
    : database(connection)
{
    database.SetDepthCollector(std::move(collector));
}

ImportConnectionScope::~ImportConnectionScope()
{
    // The collector is cleared, not put back to an earlier one, so two scopes on the same
    // connection must not overlap.
    database.SetDepthCollector(nullptr);
}

void RegisterRankProgress(FileParser& parser, const std::string& rankId, const std::vector<std::string>& filePaths)
{
    auto progress = std::make_unique<FileProgress>();
    for (const std::string& path : filePaths) {
        const int64_t size = FileUtil::GetFileSize(path);
        // A size that is not positive adds nothing; cast to unsigned, a negative one would become
        // a huge total.
        progress->totalBytes += size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    progress->maxPercent = 99;
    parser.RegisterFileProgress(rankId, std::move(progress));
}

std::vector<std::string> FilesInIdOrder(std::vector<std::string> filePaths)
{
    // Plain string comparison: "t10.json" comes before "t2.json". The ids need a repeatable order,
    // not a numeric one.
    std::sort(filePaths.begin(), filePaths.end());
    return filePaths;
}

namespace {

// The chunks of one list and how far they have come; every queued chunk task holds it.
struct ChunkChain {
    ThreadPool* pool = nullptr;
    std::vector<RankChunk> chunks;
    OrderedChunkParse parseChunk;
    std::function<void(const ChunkFutures&)> afterChunks;
    // Rises by one at a time, because a chunk stores its value only after waiting for the chunk
    // before it.
    std::atomic<size_t> ended{0};   // chunks 0 .. ended - 1 have ended
    std::atomic<size_t> queued{0};  // chunks 0 .. queued - 1 have been queued
    std::promise<void> allEnded;
    // Holds a single future, that of allEnded, which stands for the whole list.
    ChunkFutures futures = std::make_shared<std::vector<std::future<void>>>();
};

// Declared early because queuing a chunk and taking its turn lead to each other: the task's turn
// queues the next task.
void QueueChunkTask(const std::shared_ptr<ChunkChain>& chain, size_t index);

// Queues the chunk after `index` unless it is queued already or there is none.
void QueueNextChunk(const std::shared_ptr<ChunkChain>& chain, size_t index)
{
    size_t expected = index + 1;
    // Take can run twice for one chunk, and the exchange lets only the first call queue. For chunk
    // 0, queued goes from 1 to 2 and chunk 1 is queued; the second call finds 2 or more and does
    // nothing.
    if (index + 1 < chain->chunks.size() && chain->queued.compare_exchange_strong(expected, index + 2)) {
        QueueChunkTask(chain, index + 1);
    }
}

// One chunk's turn: it may write once every chunk before it has ended. The chunk before it is
// running (it queued this one) and ends, so the wait ends.
class ChunkTurn {
public:
    ChunkTurn(std::shared_ptr<ChunkChain> chain, size_t index) : chain(std::move(chain)), index(index) {}
    ChunkTurn(const ChunkTurn&) = delete;
    ChunkTurn& operator=(const ChunkTurn&) = delete;
    // Chunks end in order, also when one of them fails before it writes.
    ~ChunkTurn()
    {
        // A chunk that never asked to write waits for its turn here; otherwise ended could jump
        // past an earlier chunk that is still writing.
        Take();
        // Chunk 2 stores 3, which is what chunk 3 waits for.
        chain->ended.store(index + 1);
        if (index + 1 == chain->chunks.size()) {
            chain->allEnded.set_value();
            // The task copies the chain pointer instead of capturing this turn, which is being
            // destroyed; the copy keeps afterChunks and the futures alive until the task has run.
            QueueImportTask(*chain->pool, [chain = chain]() { chain->afterChunks(chain->futures); });
        }
    }

    void Take()
    {
        if (!taken) {
            // Chunk 0 passes at once, since ended starts at 0. Helping with pool tasks meanwhile
            // keeps this worker from sitting idle.
            chain->pool->WaitHelping([this] { return chain->ended.load() >= index; });
            taken = true;
        }
        // Comes after the wait, so the next chunk is not queued while the one before this is still
        // running.
        QueueNextChunk(chain, index);
    }

private:
    std::shared_ptr<ChunkChain> chain;
    size_t index;
    bool taken = false;
};

void QueueChunkTask(const std::shared_ptr<ChunkChain>& chain, size_t index)
{
    QueueImportTask(*chain->pool, [chain, index]() {
        // Built before the parse, so it is destroyed after it, also when parseChunk throws, and
        // the chunks behind still get their turn. The callback refers to this local and must not
        // be kept beyond the parseChunk call.
        ChunkTurn turn(chain, index);
        chain->parseChunk(chain->chunks[index], [&turn]() { turn.Take(); });
    });
}

}  // namespace

void QueueChunksInOrder(ThreadPool& pool, std::vector<RankChunk> chunks, OrderedChunkParse parseChunk,
                        std::function<void(const ChunkFutures& futures)> afterChunks)
{
    if (chunks.empty()) {
        // An empty list rather than a null pointer, so a wait over the futures has nothing to wait
        // for and can still dereference it.
        const auto none = std::make_shared<std::vector<std::future<void>>>();
        QueueImportTask(pool, [afterChunks = std::move(afterChunks), none]() { afterChunks(none); });
        return;
    }
    auto chain = std::make_shared<ChunkChain>();
    chain->pool = &pool;
    chain->chunks = std::move(chunks);
    chain->parseChunk = std::move(parseChunk);
    chain->afterChunks = std::move(afterChunks);
    // Chunk 0 counts as queued from the start. Left at 0, the exchange in QueueNextChunk, which
    // expects 1, would fail and chunk 1 would never run.
    chain->queued = 1;
    // Must come before the first task is queued, because from then on the chain is shared with
    // pool threads.
    chain->futures->push_back(chain->allEnded.get_future());
    QueueChunkTask(chain, 0);
}

void EndFailedRank(const std::string& rankId)
{
    auto& statuses = ParseStatusManager::Instance();
    const int32_t state = statuses.GetStatus(rankId);
    // A stop is not a failure, so it ends as completed. States other than the three tested here
    // stay as they are.
    if (state == ParseState::STOPPED) {
        statuses.SetCompleted(rankId);
    } else if (state == ParseState::QUEUED || state == ParseState::RUNNING) {
        statuses.SetStatus(rankId, ParseState::FAILED);
    }
}

bool IsRankInProgress(const std::string& rankId)
{
    const int32_t state = ParseStatusManager::Instance().GetStatus(rankId);
    if (state != ParseState::QUEUED && state != ParseState::RUNNING) {
        return false;
    }
    Server::ServerLog::Info("The rank is already being parsed, the new parse is ignored. rankId:", rankId);
    return true;
}

void CountChunkProgress(FileParser& parser, const std::string& rankId, const std::string& filePath, JsonRange range)
{
    const auto [start, end] = range;
    const int64_t bytes = (start == 0 && end == 0) ? FileUtil::GetFileSize(filePath) : end - start;
    // A file whose size is read as 0 reports no progress.
    if (bytes > 0) {
        parser.OnFileTaskFinished(rankId, static_cast<uint64_t>(bytes));
    }
}

void EndUnstartedRank(const std::string& rankId, bool claimed)
{
    if (claimed) {
        EndFailedRank(rankId);
    } else if (ParseStatusManager::Instance().GetStatus(rankId) == ParseState::STOPPED) {
        ParseStatusManager::Instance().SetCompleted(rankId);
    }
}

void RunRankStart(const std::string& rankId, const std::string& fileId,
                  const std::function<bool(bool* claimed)>& start, const std::function<void()>& reportFailure,
                  const RankOwnerStep& whileOwner)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.WaitImportResponded();
    // A disk that filled in an earlier import of the rank is that import's to tell.
    StorageFaults::Instance().Forget(fileId);
    bool started = false;
    // Lives outside the try block: a start that throws after claiming the rank must still have it
    // ended below.
    bool claimed = false;
    try {
        started = start(&claimed);
    } catch (const std::exception& exception) {
        Server::ServerLog::Error("Failed to start the parse of a rank. rankId:", rankId, ", error:", exception.what());
    }
    if (started) {
        return;
    }
    const auto endFailedStart = [&] {
        // The state is read before EndUnstartedRank changes it. In the other order a stopped rank
        // would already be completed and its owner would be told of a failure.
        if (statuses.GetStatus(rankId) != ParseState::STOPPED) {
            reportFailure();
        }
        // A rank another task runs is left to it.
        EndUnstartedRank(rankId, claimed);
    };
    if (whileOwner) {
        // The step refers to locals of this function, so it must run within this call. If the
        // owner check leaves it out, nothing is reported and the rank's state stays untouched.
        whileOwner(endFailedStart);
    } else {
        endFailedStart();
    }
}

bool StopRankOnChunkFailure(const std::string& rankId)
{
    // One call both takes the state and yields the value to test; with a separate GetStatus, two
    // chunks failing together could both see RUNNING and both report.
    return ParseStatusManager::Instance().TakeFinalStatus(rankId) == ParseState::RUNNING;
}

bool WaitForRankChunks(const std::string& rankId, const ChunkFutures& futures, int64_t startNs,
                       ThreadPool* chunkPool, RankImport* import)
{
    // Also for a stopped rank: its chunks end at their next event, and a waiter on the rank's
    // state (DeleteFile) must not go on while one of them still writes. A task that threw or
    // was dropped by a reset counts as done.
    Server::ServerLog::Info("Wait parse completed. ID:", rankId);
    if (chunkPool != nullptr) {
        chunkPool->WaitHelping([&futures] {
            return std::all_of(futures->begin(), futures->end(), [](const std::future<void>& future) {
                // A zero timeout only polls, so the waiting thread can go back to helping. An
                // invalid future must be tested first, as it may not be waited on.
                return !future.valid() || future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        });
    }
    // Without a pool this loop is the whole wait. It uses wait() and not get(), so an exception
    // kept in a future is not thrown here.
    for (auto& future : *futures) {
        if (future.valid()) {
            future.wait();
        }
    }
    Server::ServerLog::Info("Parse completed. ID:", rankId, " Cost time(ms): ", ElapsedMilliseconds(startNs));
    auto& statuses = ParseStatusManager::Instance();
    bool running = false;
    // Reading the state and completing the rank form one step, so that WhileCurrent can cover
    // both. A rank still RUNNING is left so, for the caller to finish.
    const auto end = [&] {
        running = statuses.GetStatus(rankId) == ParseState::RUNNING;
        if (!running) {
            statuses.SetCompleted(rankId);
        }
    };
    if (import == nullptr) {
        end();
    } else if (!import->WhileCurrent(end)) {
        Server::ServerLog::Info("End parse task of a taken-over import skips. ID:", rankId);
        return false;
    }
    if (!running) {
        Server::ServerLog::Info("End parse task skip this file. ID:", rankId);
    }
    return running;
}

int64_t WallClockNanoseconds()
{
    // The system clock can be adjusted during an import, so elapsed times are fit for logs, not
    // for decisions.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t ElapsedMilliseconds(int64_t startNs)
{
    // Integer division drops the remainder: 1999999 ns gives 1 ms.
    return (WallClockNanoseconds() - startNs) / 1000000;
}

std::shared_ptr<TextTraceDatabase> ClaimRankDatabase(const std::string& rankId, const std::string& fileId,
                                                     bool* claimed, const std::function<void()>& logMissing,
                                                     const std::function<void()>& logWrongKind, RankImport* import)
{
    // Stays false when WhileCurrent does not run the claim, so a taken-over import leaves by the
    // same path as a rank that could not be started.
    bool started = false;
    const auto claim = [&rankId, &started] { started = ParseStatusManager::Instance().TryStart(rankId); };
    if (import == nullptr) {
        claim();
    } else {
        import->WhileCurrent(claim);
    }
    if (!started) {
        Server::ServerLog::Info("Pre task skip this file.");
        return nullptr;
    }
    // Set before the database lookup: if that gives nothing, the caller sees null with the claim
    // set, and EndUnstartedRank then fails the rank instead of leaving it running.
    if (claimed != nullptr) {
        *claimed = true;
    }
    const auto connection = GetTraceDatabaseByResolvedId(fileId);
    if (!connection) {
        logMissing();
        return nullptr;
    }
    // A database of another kind turns into null here and is returned as such after the log.
    auto database = std::dynamic_pointer_cast<TextTraceDatabase>(connection);
    if (!database) {
        logWrongKind();
    }
    return database;
}

std::string DatabaseOpenFailure(const std::string& dbPath, const std::vector<std::string>& traces,
                                const std::string& fallback)
{
    // An empty path has nothing to check and leads to the fallback.
    const std::string refusal = dbPath.empty() ? std::string() : FileUtil::InPlaceWriteRefusal(dbPath);
    if (refusal.empty()) {
        return fallback;
    }
    std::string names;
    for (const std::string& trace : traces) {
        // Two traces become "a.json, b.json".
        names += (names.empty() ? "" : ", ") + trace;
    }
    return "Cannot import " + names + ": " + refusal + ", and the import writes its database " +
           FileUtil::GetFileName(dbPath) + " there.";
}

void ResetImportRoad(FileParser& parser, const std::vector<ThreadPool*>& pools)
{
    Server::ServerLog::Info("Reset. wait task completed.");
    // The order matters: unfinished ids are stopped first so that their tasks end early, and the
    // pools are reset before any connection closes, since a running task may still be writing
    // through one. Parse states and caches go last, when no task is left to change them.
    ParseStatusManager::Instance().CloseFinished();
    for (ThreadPool* pool : pools) {
        pool->Reset();
    }
    Server::ServerLog::Info("Task completed.");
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
    Server::ServerLog::Info("End Reset trace Parser");
}

void ForgetDeletedIds(const std::vector<std::string>& ids, const char* clearText)
{
    auto& statuses = ParseStatusManager::Instance();
    // Comes before the erasing, because a chunk still running could leave new halves behind for a
    // deleted id.
    statuses.WaitParseFinished(ids);
    for (const std::string& id : ids) {
        Server::ServerLog::Info(clearText, id, ", status:", statuses.GetStatus(id));
        ErasePendingHalves(id);
    }
    // Takes no id: the whole cache goes, not just the entries of the deleted ids.
    KernelE2ECache::Clear();
}

void ErasePendingHalves(const std::string& id)
{
    TimelineCaches::Instance().ErasePendingFile(id);
}

}  // namespace Vorn::Module::Timeline
