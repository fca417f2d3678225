#include "modules/snapshot/MemoryState.h"

#include <algorithm>

#include "framework/ServerLog.h"
#include "modules/snapshot/MemSnapshotDatabase.h"

namespace Vorn::Module::MemSnapshot {

namespace {

constexpr const char* SERVICE_TAG = "[MemSnapshotService] ";

uint64_t U(int64_t value)
{
    return static_cast<uint64_t>(value);
}

}  // namespace

size_t SegmentList::LowerBound(uint64_t address) const
{
    return static_cast<size_t>(
        std::lower_bound(segments.begin(), segments.end(), address,
                         [](const Segment& segment, uint64_t value) { return segment.address < value; }) -
        segments.begin());
}

void SegmentList::Insert(const TraceEntry& entry)
{
    Segment segment;
    segment.address = U(entry.address);
    segment.size = U(entry.size);
    segment.stream = entry.stream;
    segment.allocOrMapEventId = entry.id;
    segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(LowerBound(segment.address)), segment);
}

void SegmentList::ApplySegmentAlloc(const TraceEntry& entry)
{
    Insert(entry);
}

void SegmentList::ApplySegmentFree(const TraceEntry& entry)
{
    const size_t at = LowerBound(U(entry.address));
    if (at < segments.size() && segments[at].address == U(entry.address)) {
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void SegmentList::ApplySegmentMap(const TraceEntry& entry)
{
    const size_t at = LowerBound(U(entry.address));
    Insert(entry);
    MergeAround(static_cast<int64_t>(at));
}

void SegmentList::MergeAround(int64_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= segments.size()) {
        return;
    }
    size_t merged = static_cast<size_t>(index);
    while (merged + 1 < segments.size() && segments[merged + 1].stream == segments[merged].stream &&
           segments[merged + 1].address == segments[merged].address + segments[merged].size) {
        segments[merged].size += segments[merged + 1].size;
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(merged + 1));
    }
    while (merged > 0 && segments[merged - 1].stream == segments[merged].stream &&
           segments[merged - 1].address + segments[merged - 1].size == segments[merged].address) {
        segments[merged - 1].size += segments[merged].size;
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(merged));
        --merged;
    }
}

int64_t SegmentList::FindContaining(uint64_t address) const
{
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(segments.size()) - 1;
    while (low <= high) {
        const int64_t mid = low + (high - low) / 2;
        const Segment& segment = segments[static_cast<size_t>(mid)];
        if (address < segment.address) {
            high = mid - 1;
        } else if (address - segment.address < segment.size) {
            return mid;
        } else {
            low = mid + 1;
        }
    }
    return -1;
}

void SegmentList::ApplySegmentUnmap(const TraceEntry& entry)
{
    const uint64_t address = U(entry.address);
    const uint64_t size = U(entry.size);
    const int64_t found = FindContaining(address);
    if (found < 0) {
        return;
    }
    size_t target = static_cast<size_t>(found);
    if (segments[target].address < address) {
        Segment piece;
        piece.address = address;
        piece.size = segments[target].address + segments[target].size - address;
        piece.stream = entry.stream;
        piece.allocOrMapEventId = -1;
        segments[target].size = address - segments[target].address;
        segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(target + 1), piece);
        ++target;
    }
    // An unmap reaching past the end removes the whole target: no size may wrap below 0.
    if (size >= segments[target].size) {
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(target));
        return;
    }
    segments[target].address += size;
    segments[target].size -= size;
}

void SegmentList::AssignBlocks(const std::vector<Block>& blocks)
{
    for (const auto& block : blocks) {
        const int64_t found = FindContaining(U(block.address));
        if (found < 0) {
            continue;
        }
        Segment& segment = segments[static_cast<size_t>(found)];
        segment.blocks.push_back(block);
        segment.totalBlockSize += U(block.size);
        if (block.state == "active_allocated") {
            segment.allocated += U(block.size);
        }
    }
    for (auto& segment : segments) {
        std::sort(segment.blocks.begin(), segment.blocks.end(),
                  [](const Block& a, const Block& b) { return U(a.address) < U(b.address); });
    }
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
        return a.size != b.size ? a.size < b.size : a.address < b.address;
    });
}

SegmentList BuildSegmentList(const std::vector<TraceEntry>& entries)
{
    SegmentList list;
    for (const auto& entry : entries) {
        if (entry.action == "segment_alloc") {
            list.ApplySegmentAlloc(entry);
        } else if (entry.action == "segment_free") {
            list.ApplySegmentFree(entry);
        } else if (entry.action == "segment_map") {
            list.ApplySegmentMap(entry);
        } else if (entry.action == "segment_unmap") {
            list.ApplySegmentUnmap(entry);
        }
    }
    return list;
}

SegmentSummary SummarizeSegment(const Segment& segment)
{
    SegmentSummary summary;
    summary.size = segment.size;
    summary.allocated = segment.allocated;
    summary.blockCount = segment.blocks.size();
    if (segment.size == 0) {
        return summary;
    }
    const uint64_t end = segment.address + segment.size;
    const auto addGap = [&summary](uint64_t length) {
        ++summary.gapCount;
        summary.gapSize += length;
        summary.maxGapSize = std::max(summary.maxGapSize, length);
    };
    if (segment.blocks.empty()) {
        if (end > segment.address) {
            addGap(segment.size);
        }
        return summary;
    }
    std::vector<Block> blocks = segment.blocks;
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return U(a.address) < U(b.address); });
    uint64_t cursor = segment.address;
    for (const auto& block : blocks) {
        if (cursor < U(block.address)) {
            addGap(U(block.address) - cursor);
        }
        cursor = std::max(cursor, U(block.address) + U(block.size));
    }
    if (cursor < end) {
        addGap(end - cursor);
    }
    return summary;
}

std::vector<Segment> MemSnapshotService::GetSegmentsAtEvent(
    uint64_t eventId, const std::string& deviceId, const std::shared_ptr<FullDb::MemSnapshotDatabase>& database)
{
    if (!database || !database->IsOpen()) {
        Server::ServerLog::Error(std::string(SERVICE_TAG) + "Failed to get segments by event id: Database is null");
        return {};
    }
    const int64_t event = static_cast<int64_t>(std::min<uint64_t>(eventId, INT64_MAX));
    std::vector<TraceEntry> entries;
    if (!database->QuerySegmentEvents(event, deviceId, entries)) {
        Server::ServerLog::Error(std::string(SERVICE_TAG) + "Failed to query segment events for event id: " +
                                 std::to_string(eventId));
        return {};
    }
    SegmentList list = BuildSegmentList(entries);
    std::vector<Block> blocks;
    if (!database->QueryBlocksByEventId(event, deviceId, blocks)) {
        Server::ServerLog::Error(std::string(SERVICE_TAG) + "Failed to query blocks for event id: " +
                                 std::to_string(eventId));
        return {};
    }
    list.AssignBlocks(blocks);
    return list.TakeSegments();
}

}  // namespace Vorn::Module::MemSnapshot
