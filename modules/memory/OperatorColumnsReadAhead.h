#pragma once
// The operator columns of a rank's device read in the background as soon as its memory data is
// announced, so that the first ordered "Memory/view/operator" page finds them kept: reading 10^6
// operator rows as columns takes about a second, whatever the page.
//
//   OperatorColumnsReadAhead::Instance().Announce("rank0", dbPath);   // before "parse/memoryCompleted"
//   database->KeptOperatorColumns(deviceId, timeBase);        // an ordered page: kept, or
//                                                            // waits for the read under way
//
// The reads run on the shared scheduler of reads ahead and leave the columns in the database's
// kept columns, within the budget of kept memory. A page that comes while its read runs waits
// for that read (the kept columns load once a key); one whose read has not begun reads them
// itself, and the read then finds them kept. Only the first ranks of an import are read ahead
// (no more than the kept columns are worth); a newer import, a new import of the rank and a
// reset stop them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "common/ReadAhead.h"

namespace Vorn::Module::Memory {

class VirtualMemoryDataBase;

class OperatorColumnsReadAhead {
public:
    static constexpr size_t RANKS_PER_IMPORT = 2;

    static OperatorColumnsReadAhead& Instance();
    explicit OperatorColumnsReadAhead(std::shared_ptr<ReadAhead::Scheduler> reads) : ahead(std::move(reads)) {}

    // Queues the read of the columns of the rank's device (`rankId` as the views ask by it, in
    // the project whose import read it from `dbPath`), at the time base its pages read, unless
    // the import has its fill of ranks.
    void Announce(const std::string& rankId, const std::string& dbPath);
    // Queues the read of `database`'s columns of `deviceId` at `timeBase`, in place of any queued
    // before for them.
    void Queue(const std::shared_ptr<VirtualMemoryDataBase>& database, const std::string& deviceId,
               uint64_t timeBase);
    // No read of the key is queued or running.
    bool Done(const std::string& dbPath, const std::string& deviceId, uint64_t timeBase)
    {
        return ahead.Done({dbPath, deviceId, timeBase});
    }
    // Stops the database's reads and waits for a running one to end.
    void Forget(const std::string& dbPath)
    {
        ahead.ForgetIf([&dbPath](const Key& key) { return std::get<0>(key) == dbPath; });
    }
    void ForgetAll()
    {
        ahead.ForgetAll();
    }

private:
    using Key = std::tuple<std::string, std::string, uint64_t>;  // database, device, time base
    std::mutex mutex;  // held by an announcement throughout
    ReadAhead::ImportRanks ranks{RANKS_PER_IMPORT, ReadAhead::ImportRanks::Kept::FIRST};
    // Last: it ends the reads before the rest goes.
    ReadAhead::KeyedReads<Key> ahead;
};

}  // namespace Vorn::Module::Memory
