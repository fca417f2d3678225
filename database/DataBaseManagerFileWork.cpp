// The manager's books on profiler files replaced on disk: what each file was when its pools
// were opened, and the import work under way on it, so that a file imported again after it
// was replaced is opened anew once no work of the earlier import still uses the old pools.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "database/DataBaseManager.h"
#include "database/DataBaseManagerMaps.h"
#include "database/FileResetRegistry.h"
#include "database/LongPathVfs.h"
#include "database/NormalizeFilePath.h"
#include "database/RankResolver.h"
#include "database/StorageFaults.h"
#include "database/WriteAheadLog.h"
#include "database/sqlite/FileFormat.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using DataBaseManagerMaps::ReleaseList;
using DataBaseManagerMaps::TakeEntry;

namespace {

// How long the checkpoint that empties the log waits for readers of older snapshots; a lane
// request is far shorter. Past it the log is kept and only copied.
constexpr int32_t READER_WAIT_MS = 200;

// True when the file's header page is the newest image of page 1 the log holds: a program
// copied the log's pages into this file (a file copied over it would carry its own header).
bool IsCheckpointedFromLog(const std::string& path, const std::string& log)
{
    const auto pages = ReadCommittedLogPages(log);
    if (!pages || pages->firstPage.empty()) {
        return false;
    }
    std::string header(pages->firstPage.size(), '\0');
    return ReadDatabaseFileBytes(path, 0, reinterpret_cast<unsigned char*>(header.data()), header.size()) &&
           header == pages->firstPage;
}

}  // namespace

std::optional<DataBaseManager::FileIdentity> DataBaseManager::ReadFileIdentity(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

void DataBaseManager::RecordOpenedFile(const std::string& path)
{
    const auto identity = ReadFileIdentity(path);
    const std::lock_guard lock(fileWorkMutex);
    FileWorkState& state = fileWorkMap[NormalizeFilePath(path)];
    if (state.running == 0) {
        state.opened = identity;
    }
}

uint64_t DataBaseManager::GetFileWorkGeneration(const std::string& path)
{
    const std::lock_guard lock(fileWorkMutex);
    return fileWorkMap[NormalizeFilePath(path)].generation;
}

DataBaseManager::FileWork DataBaseManager::BeginFileWork(const std::string& path, uint64_t generation)
{
    const std::string key = NormalizeFilePath(path);
    {
        const std::lock_guard lock(fileWorkMutex);
        FileWorkState& state = fileWorkMap[key];
        if (state.generation != generation) {
            return nullptr;
        }
        ++state.running;
    }
    // The handle owns nothing: its deleter only ends the work. The manager outlives it.
    return FileWork(static_cast<void*>(this),
                    [this, path, key, generation](void*) { EndFileWork(path, key, generation); });
}

void DataBaseManager::WaitForFileWork(const std::string& path)
{
    std::unique_lock lock(fileWorkMutex);
    WaitUntilNoFileWork(lock, fileWorkMap[NormalizeFilePath(path)], "Waiting for the import work on ", path);
}

void DataBaseManager::WaitUntilNoFileWork(std::unique_lock<RankedMutex<LockRank::FILE_WORK>>& lock,
                                          const FileWorkState& state, const char* waiting, const std::string& path)
{
    if (state.running > 0) {
        Server::ServerLog::Info(waiting, path);
    }
    fileWorkDone.wait(lock, [&state] { return state.running == 0; });
}

void DataBaseManager::EndFileWork(const std::string& path, const std::string& key, uint64_t generation)
{
    bool lastWork = false;
    {
        const std::lock_guard lock(fileWorkMutex);
        const FileWorkState& state = fileWorkMap[key];
        // A newer generation, or another file at the path, means the file was replaced: our
        // frames are not to be folded into it (its release drops them).
        const auto now = ReadFileIdentity(key);
        const bool renamedOver = state.opened.has_value() && now.has_value() &&
                                 (state.opened->device != now->device || state.opened->inode != now->inode);
        lastWork = state.running == 1 && state.generation == generation && !renamedOver;
    }
    if (lastWork) {
        CheckpointProfilerFile(path);
    }
    // Read before the lock: the file as the work (and the checkpoint) left it.
    const auto identity = ReadFileIdentity(key);
    {
        const std::lock_guard lock(fileWorkMutex);
        FileWorkState& state = fileWorkMap[key];
        if (state.running > 0 && --state.running == 0) {
            state.opened = identity;
        }
    }
    fileWorkDone.notify_all();
}

void DataBaseManager::CheckpointProfilerFile(const std::string& path)
{
    std::shared_ptr<TracePool> pool;
    {
        Lock lock(mutex);
        const auto found = tracePoolMap.find(path);
        if (found == tracePoolMap.end() || DataTypeOfLocked(path) != DataType::DB) {
            return;
        }
        pool = found->second;
    }
    // Copying the log into the file needs room the disk did not have: a copy stopped half way
    // leaves a file that only its log makes whole. Kept, the log is copied by a later import
    // once there is room.
    if (const std::string fault = StorageFaults::Instance().Describe(path); !fault.empty()) {
        Server::ServerLog::Warn("The write-ahead log of ", path, " is kept, not copied into the file: ", fault);
        return;
    }
    const auto connection = pool ? pool->GetConnection() : nullptr;
    if (!connection) {
        return;
    }
    // The checkpoint writes the main file but leaves its rows as they were: what the caches
    // built from it stays valid.
    const auto kept = FileResetRegistry::Instance().KeepThroughOwnWrites(path);
    const auto outcome = connection->CheckpointWal(READER_WAIT_MS);
    if (outcome.ran) {
        Server::ServerLog::Info("Checkpointed ", path, ": ", outcome.copiedFrames, " of ", outcome.logFrames,
                                " frames in the file", outcome.emptied ? ", the log emptied." : ", the log kept for readers.");
    }
}

void DataBaseManager::DropStaleLogFrames(const std::string& path)
{
    const std::string log = path + "-wal";
    if (const auto logFile = ReadFileIdentity(log); !logFile || logFile->size == 0) {
        return;
    }
    // The log is ours when our shared index is the index of this very log.
    const auto logSalts = SqliteFormat::ReadLogSalts(log);
    const auto indexSalts = SqliteFormat::ReadIndexSalts(path);
    if (!logSalts || logSalts != indexSalts) {
        Server::ServerLog::Warn("The write-ahead log beside the replaced file is not ours; it is left to SQLite: ", log);
        return;
    }
    // Another SQLite program that copied pages of this log into the file changed it too, and
    // may have stopped half way (a full disk): the pages it did not copy are in the log alone.
    if (IsCheckpointedFromLog(path, log)) {
        Server::ServerLog::Warn("The file was written from its own write-ahead log by another program; the log is kept: ",
                                log);
        return;
    }
    // Emptied, the log has no frame for the new file: SQLite rebuilds its index from the log
    // when a connection opens the new file (renamed over), and the checkpoint it runs when our
    // last connection closes reads nothing (copied over in place, where it would write the old
    // file's pages into the new one).
    std::error_code error;
    std::filesystem::resize_file(log, 0, error);
    if (error) {
        Server::ServerLog::Error("Failed to drop the frames of the replaced file from ", log, ": ", error.message());
        return;
    }
    Server::ServerLog::Warn("Dropped our write-ahead frames of the replaced file from ", log);
}

bool DataBaseManager::IsTraceFileReplaced(const std::string& path)
{
    {
        Lock lock(mutex);
        if (tracePoolMap.count(path) == 0 || DataTypeOfLocked(path) != DataType::DB) {
            return false;
        }
    }
    const auto now = ReadFileIdentity(path);
    const std::lock_guard lock(fileWorkMutex);
    const auto found = fileWorkMap.find(NormalizeFilePath(path));
    if (found == fileWorkMap.end() || !found->second.opened.has_value() || !now.has_value()) {
        return false;
    }
    const FileIdentity& opened = *found->second.opened;
    if (found->second.running > 0) {
        // The import under way writes into the file: only another inode tells a new file.
        return opened.device != now->device || opened.inode != now->inode;
    }
    return opened != *now;
}

std::vector<std::string> DataBaseManager::ReleaseReplacedTraceFile(const std::string& path)
{
    const std::string normalized = NormalizeFilePath(path);
    {
        std::unique_lock lock(fileWorkMutex);
        FileWorkState& state = fileWorkMap[normalized];
        ++state.generation;
        WaitUntilNoFileWork(lock, state, "Waiting for the import work on the replaced file ", path);
        state.opened.reset();
    }
    DropStaleLogFrames(path);
    ReleaseList released;
    // Closed before the release returns, each once its lent connections are back: a connection
    // left open on the old file would share the log and index of the new one at the path.
    std::vector<std::shared_ptr<TracePool>> tracePools;
    std::vector<std::shared_ptr<ClusterPool>> detailPools;
    std::vector<std::string> fileIds;
    {
        Lock lock(mutex);
        if (const auto found = tracePoolMap.find(path); found != tracePoolMap.end() && found->second) {
            tracePools.push_back(found->second);
        }
        TakeEntry(tracePoolMap, path, released);
        for (auto entry = communicationDetailPoolMap.begin(); entry != communicationDetailPoolMap.end();) {
            if (entry->second && NormalizeFilePath(entry->second->GetPath()) == normalized) {
                communicationDetailModeMap.erase(entry->first);
                detailPools.push_back(entry->second);
                released.push_back(std::move(entry->second));
                entry = communicationDetailPoolMap.erase(entry);
            } else {
                ++entry;
            }
        }
        TakeEntry(summaryDatabaseMap, path, released);
        TakeEntry(memoryDatabaseMap, path, released);
        TakeEntry(platformDatabaseMap, path, released);
    }
    for (const FileId& fileId : RankResolver::Instance().FilesAliasedTo(DbPath(path))) {
        fileIds.push_back(fileId.Text());
    }
    // Closing a pool may wait for lent connections, and a cache's reset takes its own locks,
    // which request threads may hold around manager calls: both run without the manager's lock.
    for (const auto& pool : tracePools) {
        pool->Close();
    }
    for (const auto& pool : detailPools) {
        pool->Close();
    }
    released.clear();
    Server::ServerLog::Info("Released the connections of the replaced file ", path);
    FileResetRegistry::Instance().ResetFile(ReplacedFile(path, fileIds));
    return fileIds;
}

}  // namespace Vorn::Module::Timeline
