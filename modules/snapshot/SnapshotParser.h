#pragma once
// The memory-snapshot import. No conversion exists yet: the parser is always idle.

namespace Vorn::Module::MemSnapshot {

class SnapshotParser {
public:
    static SnapshotParser& Instance();
    SnapshotParser(const SnapshotParser&) = delete;
    SnapshotParser& operator=(const SnapshotParser&) = delete;

    bool IsIdle() const { return true; }
    // Returns the parser to its idle state.
    void Reset();

private:
    SnapshotParser() = default;
};

}  // namespace Vorn::Module::MemSnapshot
