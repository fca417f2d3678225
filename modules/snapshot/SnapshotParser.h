#pragma once
// The memory-snapshot import, one per process. The conversion of a pickle into slice
// databases is not built yet: a parse waits for the import reply and then answers
// "parse/leaksMemoryCompleted" with a failure saying so. One parse at a time: the parser is
// busy from Parse until that answer has been sent.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "framework/ThreadPool.h"

namespace Vorn::Module::MemSnapshot {

class SnapshotParser {
public:
    static constexpr int32_t STATE_NONE = -1;      // no parse since the start or the last reset
    static constexpr int32_t STATE_RUNNING = 1;    // a parse is under way
    static constexpr int32_t STATE_SUCCEEDED = 2;
    static constexpr int32_t STATE_FAILED = 3;
    static constexpr const char* NOT_SUPPORTED = "Memory snapshots are not supported yet.";

    static SnapshotParser& Instance();
    // Visible for testing: a parser of its own (the backend uses Instance()).
    SnapshotParser();
    ~SnapshotParser();
    SnapshotParser(const SnapshotParser&) = delete;
    SnapshotParser& operator=(const SnapshotParser&) = delete;

    // False while a parse is under way (state 0 or 1).
    bool IsIdle() const;
    int32_t GetParseState() const;
    // Queues the parse of the pickle at `path` (made absolute) and returns at once.
    void Parse(const std::string& path);
    // Drops the parses not yet started, waits for the running one and returns to idle.
    void Reset();
    // Visible for testing: returns once no parse is queued or running.
    void WaitForTasks();

private:
    void SetParseState(int32_t state);
    void ParseTask(uint64_t generation, const std::string& picklePath);

    std::unique_ptr<ThreadPool> pool;
    mutable std::shared_mutex stateMutex;
    int32_t parseState = STATE_NONE;
};

}  // namespace Vorn::Module::MemSnapshot
