#pragma once
// The seven memory-snapshot commands, which the leaks module files. Each handler sets its
// log tag in its constructor.

#include <memory>
#include <string>
#include <vector>

#include "modules/snapshot/SnapshotRecords.h"

#include "modules/snapshot/MemSnapshotRequestHandler.h"

namespace Vorn::Protocol {
struct SegmentItemDTO;
struct TableViewParams;
}  // namespace Vorn::Protocol

namespace Vorn::Module::MemSnapshot {

// One item per segment, block offsets from the segment's address.
void ConvertSegmentsToDto(const std::vector<Segment>& segments, std::vector<Protocol::SegmentItemDTO>& items);
// "<snapshot>#slice=<n>" when the manifest names a ready slice for the device, else the path.
std::string MemoryStateScope(const std::string& snapshotPath, const std::string& deviceId, int32_t sliceIndex);

// A handler still without its view: answers its command once, failed with the not-supported
// text.
class UnbuiltSnapshotHandler : public MemSnapshotRequestHandler {
protected:
    static bool AnswerNotSupported(const Protocol::Request& request, std::unique_ptr<Protocol::Response> response);
};

class QueryMemSnapshotBlockHandler : public UnbuiltSnapshotHandler {
public:
    QueryMemSnapshotBlockHandler() { logTag = "[MemSnapshotHandler] "; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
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

class QueryMemSnapshotDetailHandler : public UnbuiltSnapshotHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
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
