// The computing half of the leak dump parse: host rewrites, MALLOC/FREE pairing into blocks
// and allocation curves, never-released blocks, access statistics and call-stack depths.

#include <algorithm>
#include <utility>

#include "common/StringFormat.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinDumpParser.h"

namespace Vorn::Module::Lodrin {

namespace {

using FullDb::LodrinDatabase;
using Server::ServerLog;

// Both loops look at the stop flag on every 100th item, so a stop takes effect after at most 100
// more events or slices.
constexpr uint64_t STOP_CHECK_INTERVAL = 100;
constexpr size_t MAX_DEPTH = 2147483648ULL;  // 2^31: depths are 32-bit

// The negation is done in unsigned arithmetic, because negating INT64_MIN as a signed value would
// overflow. -5 gives 5, and INT64_MIN gives 2^63.
uint64_t Magnitude(int64_t value)
{
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// The curve point of an accepted MALLOC or FREE: host events keep "used" as their reserved
// size and have no device figure.
MemoryAllocation CurvePoint(const MemoryEvent& event, const MallocFreeEventAttrs& attrs, uint64_t total)
{
    MemoryAllocation point;
    point.timestamp = event.timestamp;
    point.totalSize = total;
    point.deviceId = event.deviceId;
    point.eventType = event.eventType;
    const bool host = event.eventType == EVENT_TYPE_HOST;
    point.reservedSize = host ? attrs.used : attrs.total;
    point.processUsed = attrs.processUsed;
    point.deviceUsed = host ? 0 : attrs.deviceUsed;
    return point;
}

// A pinned host allocation as a host one, a host event's total as its used figure: true when
// the event changed.
bool RewriteHostEvent(MemoryEvent& event)
{
    // Both calls are made before the results are combined. Written as one `||` expression, a
    // rewritten pinned event would skip the move of its total.
    const bool pinned = event.RewriteHostPinned();
    const bool moved = event.MoveHostTotalToUsed();
    return pinned || moved;
}

// With nothing changed the database is not touched. Otherwise a failed rewrite ends the stage, as
// the blocks would no longer agree with the types in the dump table.
bool WriteBackHostEvents(ParseContext& context, const std::vector<MemoryEvent>& changed, std::string& cause)
{
    if (!changed.empty() && !context.database->UpdateDumpEvents(changed)) {
        cause = "its " + std::to_string(changed.size()) + " host events cannot be rewritten: " +
                context.database->GetErrorMessage();
        ServerLog::Error("Failed to rewrite % HOST dump events.", changed.size());
        ServerLog::Error("Parse failed: rewrite HOST dump events failed.");
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<ParseContext> LodrinDumpParser::BuildParseContext(const std::shared_ptr<LodrinDatabase>& database,
                                                                  std::string& cause)
{
    if (!database) {
        ServerLog::Error(NO_DATABASE);
        cause = NO_DATABASE;
        return nullptr;
    }
    auto context = std::make_unique<ParseContext>();
    // PairEvent accepts only events of these devices, so the list has to be complete before the
    // first event is read.
    database->QueryDeviceIds(context->deviceIds);
    context->database = database;
    return context;
}

// Reads the events once, pairing them as they come, then writes back the changed host events, adds
// the blocks never released, flushes, commits and only then checks for write errors. On a false
// return the stage's writes are not taken back here: ParseDatabase rolls back the whole parse.
bool LodrinDumpParser::ParseEventsToBlocksAndAllocations(ParseContext& context, std::string& cause)
{
    if (!context.database) {
        ServerLog::Error("Cannot parse event to blocks and allocations: invalid db connections");
        cause = NO_DATABASE;
        return false;
    }
    LodrinDatabase& database = *context.database;
    // The stage's batches go out in one transaction, committed on every path.
    LodrinDatabase::WriteGroup group(database);
    std::vector<MemoryEvent> rewritten;
    uint64_t seen = 0;
    const bool read = database.ForEachEvent(
        [&](MemoryEvent&& event) {
            // Counted before the test, so `seen` also serves below to tell an empty dump from one
            // with events.
            if (++seen % STOP_CHECK_INTERVAL == 0 && StopRequested()) {
                return false;
            }
            // The rewrite comes before the pairing, so that the pairing key, the totals and the
            // curve use the new event type. The copy is kept for the write-back after the read.
            if (RewriteHostEvent(event)) {
                rewritten.push_back(event);
            }
            PairEvent(event, context);
            return true;
        },
        StopRequested);
    if (!read || StopRequested()) {
        // A stopped parse leaves the cause empty, since ParseTask reports nothing after a stop.
        if (!StopRequested()) {
            cause = "its events cannot be read from table " + database.GetDumpTableName() + ": " +
                    database.GetErrorMessage();
        }
        return false;
    }
    if (seen == 0) {
        ServerLog::Warn("No memory events could be found in lodrin_db.");
        cause = "it holds no memory event of a device";
        return false;
    }
    // The dump table is written only once its read has ended.
    if (!WriteBackHostEvents(context, rewritten, cause)) {
        return false;
    }
    // Adds to the same buffer as the pairing, so it must run before FlushBlocks.
    BuildUnreleasedBlocks(context);
    database.FlushBlocks();
    database.FlushAllocations();
    group.Commit();
    // Checked after the commit because the batch inserts return nothing and a failed commit is
    // recorded in the same place.
    if (database.HasWriteError()) {
        ServerLog::Error("Parse failed: some blocks or allocation points could not be written.");
        cause = "some blocks or allocation points cannot be written: " + database.GetWriteFailure();
        return false;
    }
    database.CreateAllocationIndex();  // without it the curve is still answered, only slower
    // Set while the parse's transaction is still open: if the depth stage is stopped later, the
    // rollback takes this status away too, and the next import parses the file again.
    database.SetParseStatus(LodrinDatabase::FINISH);
    return true;
}

// An event first joins its allocation's group, then is paired, and gives a curve point only if
// PairMallocFree accepts it. Rejected events therefore never move the totals.
void LodrinDumpParser::PairEvent(const MemoryEvent& event, ParseContext& context)
{
    if (context.deviceIds.count(event.deviceId) == 0) {
        ServerLog::Error("Invalid device id: %.", event.deviceId);
        return;
    }
    const auto attrs = ParseMallocFreeAttrs(event.attr);
    // Grouping comes before pairing, so a FREE that closes a block finds its group up to date. The
    // id 0 stands for no group.
    if (attrs && attrs->allocationId != 0) {
        auto& allocation = context.allocationGroups[attrs->allocationId];
        allocation.allocationId = attrs->allocationId;
        allocation.AddEvent(event);
    }
    if (!PairMallocFree(event, attrs, context)) {
        return;
    }
    // The attributes are present and the size is not 0 here, because PairMallocFree returns true
    // only then. A FREE takes the magnitude off whatever the sign: 4096 and -4096 both give -4096.
    // The cap at INT64_MAX keeps the cast and the negation in range.
    const int64_t size = attrs->size;
    const int64_t delta = event.event == EVENT_FREE ? -static_cast<int64_t>(std::min<uint64_t>(
                                                          Magnitude(size), static_cast<uint64_t>(INT64_MAX)))
                                                    : size;
    // One running total per device and event type, starting at 0 with the first accepted event.
    uint64_t& total = context.allocationTotals[event.deviceId + event.eventType];
    total = AddSignedSize(total, delta);
    context.database->AddAllocation(CurvePoint(event, *attrs, total));
}

// Keeps the open MALLOCs per device, keyed by address and event type, so the same address may be
// open once for each type. A MALLOC is stored, and the matching FREE turns it into a block and
// removes it. True means that the event counts for the curve.
bool LodrinDumpParser::PairMallocFree(const MemoryEvent& event, const std::optional<MallocFreeEventAttrs>& attrs,
                                      ParseContext& context)
{
    if (event.event != EVENT_MALLOC && event.event != EVENT_FREE) {
        return false;
    }
    auto& outstanding = context.outstandingAllocations[event.deviceId];
    if (!attrs || attrs->size == 0) {
        ServerLog::Warn("An invalid memory allocation/free event[", event.ptr,
                        "] was detected: cannot get the 'size' attribute from the 'attr' field.");
        return false;
    }
    const std::string key = event.ptr + event.eventType;
    if (event.event == EVENT_MALLOC) {
        // The first MALLOC stays and the second is ignored; a later FREE closes the block from the
        // first one's time.
        if (outstanding.count(key) != 0) {
            ServerLog::Warn(StringUtil::FormatString(
                "Invalid memory allocation event[{}]: the address was already allocated and not released.", event.ptr));
            return false;
        }
        outstanding.emplace(key, event);
        return true;
    }
    const auto found = outstanding.find(key);
    if (found == outstanding.end()) {
        ServerLog::Warn(
            StringUtil::FormatString("Invalid memory free event[{}]: no corresponding allocation.", event.ptr));
        return false;
    }
    // A reference into the map, so the entry may be erased only after the block is complete. Size,
    // start and owner come from the MALLOC, process and thread from the FREE.
    const MemoryEvent& malloc = found->second;
    const auto mallocAttrs = ParseMallocFreeAttrs(malloc.attr);
    MemoryBlock block;
    block.addr = event.ptr;
    block.deviceId = event.deviceId;
    block.eventType = event.eventType;
    block.processId = event.processId;
    block.threadId = event.threadId;
    block.size = mallocAttrs ? Magnitude(mallocAttrs->size) : 0;
    block.startTimestamp = malloc.timestamp;
    block.endTimestamp = event.timestamp;
    block.owner = mallocAttrs ? mallocAttrs->owner : std::string();
    block.attr = malloc.attr;
    FillAccessStatistics(block, mallocAttrs ? mallocAttrs->allocationId : 0, context);
    context.database->AddBlock(block);
    outstanding.erase(found);
    return true;
}

// Stays within 0 and UINT64_MAX instead of wrapping: 100 with -150 gives 0, not a huge number. The
// overflow test subtracts from the maximum because the sum itself could already have wrapped.
uint64_t LodrinDumpParser::AddSignedSize(uint64_t total, int64_t delta)
{
    if (delta < 0) {
        const uint64_t decrease = Magnitude(delta);
        return decrease < total ? total - decrease : 0;
    }
    const uint64_t increase = static_cast<uint64_t>(delta);
    if (increase > UINT64_MAX - total) {
        ServerLog::Warn("Allocation total size is too large.");
        return UINT64_MAX;
    }
    return total + increase;
}

void LodrinDumpParser::FillAccessStatistics(MemoryBlock& block, uint64_t allocationId, ParseContext& context)
{
    // Replaces the block's attributes with ones that carry just the allocation id, so a caller
    // that wants others must set them after this call.
    block.attr = SerializeBlockAttrs(BlockAttrs{allocationId, {}});
    const auto& group = context.allocationGroups[allocationId];
    if (allocationId != 0 && group.accessCount > 0) {
        // The accesses are kept in strictly increasing time: the longest distance from the
        // first is the one to the last.
        const uint64_t first = group.firstAccessTime;
        const uint64_t last = group.lastAccessTime;
        // Example: accesses from 100 to 350 give first 100, last 350 and an interval of 250.
        block.firstAccessTimestamp = static_cast<int64_t>(first);
        block.lastAccessTimestamp = static_cast<int64_t>(last);
        block.maxAccessInterval = last - first;
        return;
    }
    // A block without accesses gets a time just before the dump's first event, 999 for a smallest
    // timestamp of 1000, which no event can have. The subtraction is signed, so a smallest
    // timestamp of 0 gives -1.
    const int64_t before = static_cast<int64_t>(context.database->GetMinTimestamp()) - 1;
    block.firstAccessTimestamp = before;
    block.lastAccessTimestamp = before;
    block.maxAccessInterval = 0;
}

void LodrinDumpParser::BuildUnreleasedBlocks(ParseContext& context)
{
    // In name order, so block ids come out the same on every run.
    std::vector<std::string> devices;
    for (const auto& [device, outstanding] : context.outstandingAllocations) {
        devices.push_back(device);
    }
    std::sort(devices.begin(), devices.end());
    // A block that was never released is drawn up to the last timestamp of the dump.
    const uint64_t end = context.database->GetMaxTimestamp();
    for (const auto& device : devices) {
        const auto& outstanding = context.outstandingAllocations[device];
        for (const auto& [key, malloc] : outstanding) {
            const auto attrs = ParseMallocFreeAttrs(malloc.attr);
            if (!attrs || attrs->size <= 0) {
                ServerLog::Warn("An invalid memory allocation event was detected: cannot get the valid 'size' "
                                "attribute from the 'attr' field");
                continue;
            }
            MemoryBlock block;
            block.addr = malloc.ptr;
            block.deviceId = malloc.deviceId;
            block.eventType = malloc.eventType;
            block.processId = malloc.processId;
            block.threadId = malloc.threadId;
            block.size = static_cast<uint64_t>(attrs->size);
            block.startTimestamp = malloc.timestamp;
            block.endTimestamp = end;
            block.owner = attrs->owner;
            const auto blockAttrs = ParseBlockAttrs(malloc.attr);
            FillAccessStatistics(block, blockAttrs ? blockAttrs->allocationId : 0, context);
            // Must follow FillAccessStatistics, which overwrites the attributes. If they cannot be
            // parsed, the MALLOC's own text is kept.
            block.attr = blockAttrs ? SerializeBlockAttrs(*blockAttrs) : malloc.attr;
            context.database->AddBlock(block);
        }
    }
}

// Keeps a stack of the slices still open; the depth is its size when a slice starts. This needs
// the slices in order of start time. Example: 0-100, 10-50, 50-60 and 70-90 get the depths 0, 1, 2
// and 1. The third counts as nested because an end equal to the next start does not close a slice;
// the fourth finds only the first still open.
bool LodrinDumpParser::BuildCallStackDepths(PythonTraceResult& slices, ParseContext& context)
{
    if (!context.database) {
        ServerLog::Warn("Failed to parse thread python trace: cannot get db connection.");
        return false;
    }
    // Holds pointers into `slices.traces`, so nothing may be added to or removed from it during
    // the loop.
    std::vector<const PythonTraceSlice*> open;
    uint64_t seen = 0;
    for (auto& slice : slices.traces) {
        if (++seen % STOP_CHECK_INTERVAL == 0 && StopRequested()) {
            return false;
        }
        while (!open.empty() && open.back()->end < slice.start) {
            open.pop_back();
        }
        // The refusal at 2^31 leaves 2147483647 as the largest depth, which still fits the cast to
        // int32_t.
        if (open.size() >= MAX_DEPTH) {
            ServerLog::Error("Build python call stack failed: the stack depth exceeds the max of int");
            return false;
        }
        // The depth must be set before the slice is handed on, as the pending buffer takes a copy.
        slice.depth = static_cast<int32_t>(open.size());
        context.database->AddSliceDepthUpdate(slice);
        open.push_back(&slice);
    }
    return true;
}

}  // namespace Vorn::Module::Lodrin
