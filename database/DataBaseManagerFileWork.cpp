// The manager's books on profiler files replaced on disk: what each file was when its pools
// were opened, and the import work under way on it, so that a file imported again after it
// was replaced is opened anew once no work of the earlier import still uses the old pools.

#include <sys/stat.h>

#include <algorithm>

#include "database/DataBaseManager.h"
#include "database/DataBaseManagerMaps.h"
#include "database/NormalizeFilePath.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"

namespace Vorn::Module::Timeline {

using DataBaseManagerMaps::ReleaseList;
using DataBaseManagerMaps::TakeEntry;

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
    const std::lock_guard<std::mutex> lock(fileWorkMutex);
    FileWorkState& state = fileWorkMap[NormalizeFilePath(path)];
    if (state.running == 0) {
        state.opened = identity;
    }
}

uint64_t DataBaseManager::GetFileWorkGeneration(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(fileWorkMutex);
    return fileWorkMap[NormalizeFilePath(path)].generation;
}

DataBaseManager::FileWork DataBaseManager::BeginFileWork(const std::string& path, uint64_t generation)
{
    const std::string key = NormalizeFilePath(path);
    {
        const std::lock_guard<std::mutex> lock(fileWorkMutex);
        FileWorkState& state = fileWorkMap[key];
        if (state.generation != generation) {
            return nullptr;
        }
        ++state.running;
    }
    // The handle owns nothing: its deleter only ends the work. The manager outlives it.
    return FileWork(static_cast<void*>(this), [this, key](void*) { EndFileWork(key); });
}

void DataBaseManager::EndFileWork(const std::string& path)
{
    // Read before the lock: the file as the work left it.
    const auto identity = ReadFileIdentity(path);
    {
        const std::lock_guard<std::mutex> lock(fileWorkMutex);
        FileWorkState& state = fileWorkMap[path];
        if (state.running > 0 && --state.running == 0) {
            state.opened = identity;
        }
    }
    fileWorkDone.notify_all();
}

bool DataBaseManager::IsTraceFileReplaced(const std::string& path)
{
    {
        Lock lock(mutex);
        if (tracePoolMap.count(path) == 0 || GetDataType(path) != DataType::DB) {
            return false;
        }
    }
    const auto now = ReadFileIdentity(path);
    const std::lock_guard<std::mutex> lock(fileWorkMutex);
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
        std::unique_lock<std::mutex> lock(fileWorkMutex);
        FileWorkState& state = fileWorkMap[normalized];
        ++state.generation;
        if (state.running > 0) {
            Server::ServerLog::Info("Waiting for the import work on the replaced file ", path);
        }
        fileWorkDone.wait(lock, [&state] { return state.running == 0; });
        state.opened.reset();
    }
    ReleaseList released;
    std::vector<std::string> fileIds;
    Lock lock(mutex);
    TakeEntry(tracePoolMap, path, released);
    for (auto entry = communicationDetailPoolMap.begin(); entry != communicationDetailPoolMap.end();) {
        if (entry->second && NormalizeFilePath(entry->second->GetPath()) == normalized) {
            communicationDetailModeMap.erase(entry->first);
            released.push_back(std::move(entry->second));
            entry = communicationDetailPoolMap.erase(entry);
        } else {
            ++entry;
        }
    }
    TakeEntry(summaryDatabaseMap, path, released);
    TakeEntry(memoryDatabaseMap, path, released);
    TakeEntry(platformDatabaseMap, path, released);
    MemSnapshot::RemoveFileMemoryStates(path);
    for (const auto& [fileId, aliasPath] : aliasMap) {
        if (aliasPath == path || NormalizeFilePath(aliasPath) == normalized) {
            fileIds.push_back(fileId);
        }
    }
    SearchSliceCacheManager::Instance().EraseCaches(
        [&fileIds, &path, &normalized](const std::string& rankId, const std::string& dbPath) {
            const bool namesPath = !dbPath.empty() && (dbPath == path || NormalizeFilePath(dbPath) == normalized);
            return namesPath || rankId == path || std::find(fileIds.begin(), fileIds.end(), rankId) != fileIds.end();
        });
    Server::ServerLog::Info("Released the connections of the replaced file ", path);
    lock.unlock();
    return fileIds;
}

}  // namespace Vorn::Module::Timeline
