#pragma once
// The process-wide store of the last Triton import: the kernel's name and scopes, each scope's
// status and its segments with their simulated block addresses. There is no database; an
// import empties the store at its start and fills it when its file is valid.
//
// The store is locked: the import builds its data aside and puts it in as one step (Store),
// and every reader copies under the same lock, so a view sees either nothing or a whole
// import, never a half-built scope.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/triton/TritonMemoryAllocator.h"
#include "protocol/TritonMemoryRecords.h"

namespace Vorn::Module::Triton {

using TritonMemoryData = std::map<std::string, std::vector<TritonMemorySegment>>;

class TritonDataManager {
public:
    static constexpr const char* UNKNOWN = "Unknown";
    // The time window that means the whole scope.
    static constexpr uint64_t WHOLE_SCOPE_START = 0;
    static constexpr uint64_t WHOLE_SCOPE_END = UINT64_MAX;

    static TritonDataManager& Instance();
    TritonDataManager(const TritonDataManager&) = delete;
    TritonDataManager& operator=(const TritonDataManager&) = delete;

    void Clear();
    void SetBasicInfo(TritonBasicInfo info);
    // The last call for a scope wins.
    void SetScopeStatus(const std::string& scope, TritonScopeStatus status);
    // Replaces the memory data and lays out every scope's blocks (SimulateAllocation).
    void SetMemoryData(TritonMemoryData data);
    // All of one import at once: statuses, basic information and memory data, laid out
    // before the lock is taken.
    void Store(TritonBasicInfo info, std::map<std::string, TritonScopeStatus> statuses, TritonMemoryData data);

    TritonBasicInfo GetBasicInfo();
    // False (with a warning) when the memory data has no such scope.
    bool HasScope(const std::string& scope);
    // The scope's texts, "Unknown" for a scope without status.
    std::string GetScopeStatus(const std::string& scope);
    std::string GetScopeErrMsg(const std::string& scope);

    // Copies of the blocks of the segments alive over the whole window [start, end] (every
    // segment for 0 .. 2^64 - 1), each carrying its segment's buffer and source location.
    std::vector<TritonMemoryBlock> QueryBlocks(const std::string& scope, uint64_t start, uint64_t end);
    // Copies of the segments alive at `time` (both ends included), with their blocks.
    std::vector<TritonMemorySegment> QuerySegments(const std::string& scope, uint64_t time);

private:
    using Allocators = std::map<std::string, std::unique_ptr<TritonMemoryAllocator>>;

    TritonDataManager() = default;
    // Lays out every scope of `data` with the scope's allocator of `allocators`, made when missing.
    static void SimulateScopes(TritonMemoryData& data, Allocators& allocators);
    // The scope's segments, or null (with the warning); called with the lock held.
    const std::vector<TritonMemorySegment>* FindScope(const std::string& scope) const;

    std::mutex mutex;
    std::string kernelName;
    std::vector<std::string> scopeTypes;
    TritonMemoryData memoryData;
    std::map<std::string, TritonScopeStatus> scopeStatus;
    Allocators allocators;
};

}  // namespace Vorn::Module::Triton
