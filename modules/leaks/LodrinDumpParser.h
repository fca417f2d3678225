#pragma once
// The import of one leak dump: a task on the one-thread leak parse pool that opens and
// upgrades the file, rewrites its host events, pairs MALLOC and FREE events into memory
// blocks and per-device allocation curves, numbers the call depth of every Python-trace
// slice, and ends with "parse/leaksMemoryCompleted".
//
// Every check that can refuse the file runs on a read-only connection before the first write;
// every write of the parse (the upgrade included) is one transaction, committed once the parse
// is whole: a refused, failed or stopped parse leaves the file byte for byte as it was, and
// its event names the file and the cause.
//
// The task waits for the import reply first and gives up when a newer import has begun. A
// reset stops the running task at its next check (between stages, and every 100 events, rows
// or slices inside one): a stopped task sends nothing, leaves the parse states alone, and the
// file as it was, so the next import computes it again.
//
//   MALLOC 0x1 HAL size 64 at 100, FREE 0x1 HAL size 64 at 300
//   -> block 0x1 [100, 300] of 64 bytes; curve points (100, 64), (300, 0)

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/ThreadPool.h"
#include "protocol/LeakRecords.h"
#include "modules/leaks/MemoryEvent.h"

namespace Vorn::Module::FullDb {
class LodrinDatabase;
}

namespace Vorn::Module::Lodrin {

// The state of one parse, owned by it alone. The events are paired as they are read, in time
// order: only the MALLOCs still outstanding are kept.
struct ParseContext {
    // device -> (address + event type) -> its outstanding MALLOC
    std::unordered_map<std::string, std::map<std::string, MemoryEvent>> outstandingAllocations;
    std::unordered_map<std::string, uint64_t> allocationTotals;  // device + event type -> running total
    std::unordered_map<uint64_t, MemoryEventGroup> allocationGroups;
    std::shared_ptr<FullDb::LodrinDatabase> database;
    std::set<std::string> deviceIds;
};

class LodrinDumpParser {
public:
    static constexpr const char* OPEN_FAILED = "Failed to get lodrin database";
    static constexpr const char* NO_DUMP_TABLE =
        "The 'leaks_dump' table or 'lodrin_dump' table should exist in the lodrin database at a minimum.";
    static constexpr const char* PARSE_FAILED =
        "An exception occurred while parsing the DB data: Please check the logs for details.";
    static constexpr const char* NO_DATABASE = "Cannot get lodrin db connections from database manager";

    // Queues the import of the dump at `path` on `pool` and returns at once.
    static void Parse(const std::shared_ptr<ThreadPool>& pool, const std::string& path);
    // Stops the running parse, drops the queued ones, waits for the running one to end, then
    // closes and forgets every leak database. The pool takes new tasks afterwards.
    static void Reset(const std::shared_ptr<ThreadPool>& pool);

    // Visible for testing: the body of the task, for the import generation it was queued in.
    static void ParseTask(uint64_t generation, const std::string& path);
    // Checks and opens the file when it is not open yet, then runs the stages in the parse's
    // one transaction; false, with why in `cause` ("it holds no ..."), when one fails or the
    // parse was stopped: the transaction is rolled back and the database closed.
    static bool ParseDatabase(const std::string& path, std::string& cause);
    static void LogParseEnd(const std::string& path, bool ok);
    static void SendParseCompletedEvent(const std::string& path, bool ok, const std::string& message);
    // True while a reset asks the running parse to stop.
    static bool StopRequested();

    // ---- Blocks, curves and depths ----

    // The context of a parse of `database`'s events: its devices. Null without a database.
    static std::unique_ptr<ParseContext> BuildParseContext(const std::shared_ptr<FullDb::LodrinDatabase>& database,
                                                           std::string& cause);
    // Reads the events in time order, rewriting host events and pairing them as they come; the
    // host events rewritten are written back once the read has ended. False, with why in
    // `cause` (empty when stopped), when the events cannot be had or there are none.
    static bool ParseEventsToBlocksAndAllocations(ParseContext& context, std::string& cause);
    // One event read: its allocation group, its pairing, its curve point.
    static void PairEvent(const MemoryEvent& event, ParseContext& context);
    // `attrs` are the event's own attributes, read once by the caller.
    static bool PairMallocFree(const MemoryEvent& event, const std::optional<MallocFreeEventAttrs>& attrs,
                               ParseContext& context);
    // The total moved by `delta`, never below 0 nor above UINT64_MAX.
    static uint64_t AddSignedSize(uint64_t total, int64_t delta);
    static void FillAccessStatistics(MemoryBlock& block, uint64_t allocationId, ParseContext& context);
    // The allocations still outstanding after the last event, as blocks ending at the file's
    // last time; devices in name order.
    static void BuildUnreleasedBlocks(ParseContext& context);
    // Depths of one thread's slices (in start order): a slice ending when the next starts
    // encloses it. Queued as depth updates.
    static bool BuildCallStackDepths(PythonTraceResult& slices, ParseContext& context);

private:
    // Upgrade, derived tables, blocks and curves, depths, version stamp: in this order.
    static bool RunStages(const std::shared_ptr<FullDb::LodrinDatabase>& database, const std::string& path,
                          std::string& cause);
    static bool BuildDepths(const std::shared_ptr<FullDb::LodrinDatabase>& database, ParseContext& context);
};

}  // namespace Vorn::Module::Lodrin
