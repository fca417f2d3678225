#pragma once
// The seven memory-snapshot commands, which the leaks module files. Each handler sets its
// log tag in its constructor.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/SnapshotRecords.h"

#include "modules/snapshot/MemSnapshotRequestHandler.h"

namespace Vorn::Protocol {
struct SegmentItemDTO;
struct MemSnapshotBlocksReqParams;
struct SegmentDetailDTO;
class MemSnapshotDetailRequest;
struct TableViewParams;
}  // namespace Vorn::Protocol

namespace Vorn::Module::MemSnapshot {

// The text as an unsigned number with the base from its prefix (0x hex, 0 octal, else
// decimal); a leading minus wraps. False unless digits fill the whole text within 64 bits.
bool ParseSegmentAddress(const std::string& text, uint64_t& address);

// One item per segment, block offsets from the segment's address.
void ConvertSegmentsToDto(const std::vector<Segment>& segments, std::vector<Protocol::SegmentItemDTO>& items);
// "<snapshot>#slice=<n>" when the manifest names a ready slice for the device, else the path.
std::string MemoryStateScope(const std::string& snapshotPath, const std::string& deviceId, int32_t sliceIndex);

class QueryMemSnapshotBlockHandler : public MemSnapshotRequestHandler {
public:
    QueryMemSnapshotBlockHandler() { logTag = "[MemSnapshotHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    // Header bounds: block ids, and -1 .. largest event id for the two event columns.
    static void ComputeBlockRangeBounds(FullDb::MemSnapshotDatabase& database, const std::string& deviceId,
                                        std::unordered_map<std::string, std::pair<int64_t, int64_t>>& bounds);
    std::string logTag;
};

class QueryMemSnapshotAllocationHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryMemSnapshotAllocationLinesHandler : public MemSnapshotRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryMemSnapshotEventHandler : public MemSnapshotRequestHandler {
public:
    QueryMemSnapshotEventHandler() { logTag = "[MemSnapshotHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    // List-mode paging: both at least 1, pageSize at most 100000, the offset within int64.
    bool CheckEventPaging(const Protocol::TableViewParams& params, std::string& error) const;
    std::string logTag;
};

class QueryMemSnapshotDetailHandler : public MemSnapshotRequestHandler {
public:
    static constexpr const char* DETAIL_TAG = "[MemSnapshotDetailHandler] ";

    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The event in the request's slice, or else in the ready slice that holds it.
    static std::optional<TraceEntry> FindTraceEntry(const Protocol::MemSnapshotDetailRequest& request, int64_t eventId,
                                                    const std::shared_ptr<FullDb::MemSnapshotDatabase>& database);
    // Cache first, then the replay (stored), then the segment at (address, stream).
    static std::unique_ptr<Protocol::SegmentDetailDTO> QuerySegmentDetail(
        const Protocol::MemSnapshotDetailRequest& request,
        const std::shared_ptr<FullDb::MemSnapshotDatabase>& database, std::string& message);
};

class QueryMemSnapshotStateHandler : public MemSnapshotRequestHandler {
public:
    QueryMemSnapshotStateHandler() { logTag = "[MemSnapshotStateHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

class QueryMemSnapshotLeakStatsHandler : public MemSnapshotRequestHandler {
public:
    QueryMemSnapshotLeakStatsHandler() { logTag = "[MemSnapshotLeakStatsHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    std::string logTag;
};

}  // namespace Vorn::Module::MemSnapshot
