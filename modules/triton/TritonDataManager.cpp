/*
 * Keeps the imported data in one process-wide object and serves it as copies under a single mutex.
 * Incoming segments pass through SimulateScopes, which writes the block addresses into them before
 * readers can see them. The mutex is not recursive, so the private helpers take no lock
 * themselves: FindScope relies on its caller holding it, and SimulateScopes works just on what it
 * is passed.
 */
#include "modules/triton/TritonDataManager.h"

#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::Triton {

TritonDataManager& TritonDataManager::Instance()
{
    static TritonDataManager instance;
    return instance;
}

void TritonDataManager::Clear()
{
    // Declared outside the inner block so that they outlive the lock; swapping with these empty
    // objects also leaves the members empty.
    TritonMemoryData dropped;
    Allocators droppedAllocators;
    {
        std::lock_guard<std::mutex> lock(mutex);
        kernelName.clear();
        scopeTypes.clear();
        scopeStatus.clear();
        dropped.swap(memoryData);
        droppedAllocators.swap(allocators);
    }
    // A large store is freed outside the lock.
}

void TritonDataManager::SetBasicInfo(TritonBasicInfo info)
{
    std::lock_guard<std::mutex> lock(mutex);
    kernelName = std::move(info.kernelName);
    scopeTypes = std::move(info.scopeTypes);
}

void TritonDataManager::SetScopeStatus(const std::string& scope, TritonScopeStatus status)
{
    std::lock_guard<std::mutex> lock(mutex);
    scopeStatus[scope] = std::move(status);
}

void TritonDataManager::SimulateScopes(TritonMemoryData& data, Allocators& allocators)
{
    for (auto& [scope, segments] : data) {
        // Indexing adds a null pointer for a new scope, which the check below fills. An existing
        // allocator can be reused because SimulateAllocation resets it first.
        auto& allocator = allocators[scope];
        if (!allocator) {
            allocator = std::make_unique<TritonMemoryAllocator>();
        }
        SimulateAllocation(*allocator, segments);
    }
}

void TritonDataManager::SetMemoryData(TritonMemoryData data)
{
    std::lock_guard<std::mutex> lock(mutex);
    memoryData = std::move(data);
    SimulateScopes(memoryData, allocators);
}

void TritonDataManager::Store(TritonBasicInfo info, std::map<std::string, TritonScopeStatus> statuses,
                              TritonMemoryData data)
{
    Allocators laidOut;
    SimulateScopes(data, laidOut);
    std::lock_guard<std::mutex> lock(mutex);
    // Statuses are merged by scope, so a scope absent from this import keeps its earlier entry
    // unless Clear ran before; the memory data and the allocators are replaced whole.
    for (auto& [scope, status] : statuses) {
        scopeStatus[scope] = std::move(status);
    }
    kernelName = std::move(info.kernelName);
    scopeTypes = std::move(info.scopeTypes);
    memoryData = std::move(data);
    allocators = std::move(laidOut);
}

TritonBasicInfo TritonDataManager::GetBasicInfo()
{
    std::lock_guard<std::mutex> lock(mutex);
    return {kernelName, scopeTypes};
}

const std::vector<TritonMemorySegment>* TritonDataManager::FindScope(const std::string& scope) const
{
    const auto found = memoryData.find(scope);
    if (found == memoryData.end()) {
        Server::ServerLog::Warn("Not found current memory type data");
        return nullptr;
    }
    // Points into memoryData, so it must not be used once the lock is released or the data
    // replaced.
    return &found->second;
}

bool TritonDataManager::HasScope(const std::string& scope)
{
    std::lock_guard<std::mutex> lock(mutex);
    return FindScope(scope) != nullptr;
}

std::string TritonDataManager::GetScopeStatus(const std::string& scope)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = scopeStatus.find(scope);
    return found != scopeStatus.end() ? found->second.status : UNKNOWN;
}

std::string TritonDataManager::GetScopeErrMsg(const std::string& scope)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = scopeStatus.find(scope);
    return found != scopeStatus.end() ? found->second.errMsg : UNKNOWN;
}

std::vector<TritonMemoryBlock> TritonDataManager::QueryBlocks(const std::string& scope, uint64_t start, uint64_t end)
{
    std::vector<TritonMemoryBlock> blocks;
    std::lock_guard<std::mutex> lock(mutex);
    const auto* segments = FindScope(scope);
    if (segments == nullptr) {
        return blocks;
    }
    // The full window needs its own case, because the containment test below would accept only
    // segments that live from 0 to 2^64 - 1.
    const bool wholeScope = start == WHOLE_SCOPE_START && end == WHOLE_SCOPE_END;
    for (const auto& segment : *segments) {
        // The segment must contain the window, not just overlap it: for 5 to 10, a segment living
        // 3 to 12 passes and one living 6 to 12 does not.
        const bool alive = end >= start && segment.lifeStart <= start && end <= segment.lifeEnd;
        if (!wholeScope && !alive) {
            continue;
        }
        for (const auto& block : segment.blocks) {
            blocks.push_back(block);
            blocks.back().buffer = segment.buffer;
            blocks.back().sourceLocation = segment.sourceLocation;
        }
    }
    return blocks;
}

std::vector<TritonMemorySegment> TritonDataManager::QuerySegments(const std::string& scope, uint64_t time)
{
    std::vector<TritonMemorySegment> selected;
    std::lock_guard<std::mutex> lock(mutex);
    const auto* segments = FindScope(scope);
    if (segments == nullptr) {
        return selected;
    }
    for (const auto& segment : *segments) {
        if (segment.lifeStart <= time && time <= segment.lifeEnd) {
            selected.push_back(segment);
        }
    }
    return selected;
}

}  // namespace Vorn::Module::Triton
