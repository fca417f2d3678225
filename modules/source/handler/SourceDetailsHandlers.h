#pragma once
// The details tab: base information, compute workload, memory graph and table, inter-core load,
// roofline, cache-line records and top warp-stall reasons of the opened bin file; all but the
// roofline and cache lines can be compared with the baseline bin file ("isCompared"). Every
// answer carries the code 9999; which cases fail is told per handler.

#include <memory>
#include <string>
#include <vector>

#include "modules/source/DataBlock.h"

#include "modules/source/SourceRequestHandler.h"

namespace Vorn::Module::Source {

// Fails with "Get detail base info error: " and the reason when the opened file cannot be
// opened or its block cannot be read (a file without the block answers an empty record); the
// baseline's failure is only logged.
class QueryDetailsBaseInfoHandler : public SourceRequestHandler {
public:
    QueryDetailsBaseInfoHandler() { command = CMD_SOURCE_DETAILS_BASE_INFO; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Fails when the file has neither workload block (or cannot be read), saying which.
class QueryDetailsLoadInfoHandler : public SourceRequestHandler {
public:
    QueryDetailsLoadInfoHandler() { command = CMD_SOURCE_DETAILS_COMPUTE_WORKLOAD; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// "blockId" must pass the parameter check; a block that is not JSON, or that the file holds but
// cannot give, fails with the reason.
class QueryDetailsMemoryGraphHandler : public SourceRequestHandler {
public:
    QueryDetailsMemoryGraphHandler() { command = CMD_SOURCE_DETAILS_MEMORY_GRAPH; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryDetailsMemoryTableHandler : public SourceRequestHandler {
public:
    QueryDetailsMemoryTableHandler() { command = CMD_SOURCE_DETAILS_MEMORY_TABLE; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Fails, with the reason, when the opened file's block is missing or rejected.
class QueryInterCoreLoadAnalysisGraphHandler : public SourceRequestHandler {
public:
    QueryInterCoreLoadAnalysisGraphHandler() { command = CMD_SOURCE_DETAILS_INTER_CORE_LOAD_ANALYSIS; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Never fails: an unreadable roofline answers empty texts and no charts.
class QueryDetailsRooflineHandler : public SourceRequestHandler {
public:
    QueryDetailsRooflineHandler() { command = CMD_SOURCE_DETAILS_ROOFLINE; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// The first cache-line records block of the opened file, as text (the writer keeps it only when
// it is one JSON object). Runs on the framework's pool: the module's name stays the default.
class QueryCachelineRecordHandler : public ModuleRequestHandler {
public:
    QueryCachelineRecordHandler() { command = CMD_SOURCE_CACHELINE_RECORDS; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    // Empty on any failure (an unopened file is logged); the positions are the opened file's.
    static std::string ReadCachelineRecords(const std::string& path);
    static std::string ReadCachelineRecords(const std::string& path, const std::vector<BlockPosition>& positions);
};

// Never fails: an unreadable table answers unit "count" and no reasons.
class QueryTopWarpStallReasonHandler : public SourceRequestHandler {
public:
    QueryTopWarpStallReasonHandler() { command = CMD_SOURCE_TOP_WARP_STALL_REASON; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Source
