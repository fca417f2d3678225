#pragma once
// The connection class over one memory-snapshot database file (one file per slice of a
// snapshot, with a block table and a trace-entry table per device and a dictionary of
// coded values).
//
// Header-only while this module folder has no build file of its own.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "database/SharedDatabase.h"

namespace Vorn::Module::FullDb {

class MemSnapshotDatabase : public SharedDatabase {
public:
    static constexpr const char* BLOCK_TABLE_PREFIX = "block_";
    static constexpr const char* TRACE_ENTRY_TABLE_PREFIX = "trace_entry_";
    static constexpr const char* DICTIONARY_TABLE_NAME = "dictionary";

    // Keeps `lock` (the lock of its key) for as long as the object lives; nothing is opened.
    explicit MemSnapshotDatabase(std::shared_ptr<std::recursive_mutex> lock) : SharedDatabase(lock), dbLock(std::move(lock))
    {
    }
    ~MemSnapshotDatabase() override = default;

    const std::string& GetBlockTablePrefix() const { return blockTablePrefix; }
    const std::string& GetTraceEntryTablePrefix() const { return traceEntryTablePrefix; }
    const std::string& GetDictionaryTableName() const { return dictionaryTableName; }

protected:
    std::shared_ptr<std::recursive_mutex> dbLock;
    std::string blockTablePrefix = BLOCK_TABLE_PREFIX;
    std::string traceEntryTablePrefix = TRACE_ENTRY_TABLE_PREFIX;
    std::string dictionaryTableName = DICTIONARY_TABLE_NAME;
};

}  // namespace Vorn::Module::FullDb
