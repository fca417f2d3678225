/*
 * Fills the two tables that connect source commands to JSON: one reader per command to build the
 * typed request, and one shared writer for the responses. Both tables cover the same thirteen
 * commands, so a new command needs an entry in each. The cacheline command has no request class of
 * its own, so its reader is built here from the plain request.
 */
#include "modules/source/SourceProtocol.h"

#include "protocol/SourceMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

void SourceProtocol::RegisterRequestParsers()
{
    // Held for the whole registration; a std::mutex is not recursive, so nothing called below may
    // lock it again.
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_SOURCE_CODE_FILE, SourceCodeFileRequest::FromJson);
    AddRequestParser(CMD_SOURCE_API_LINE, SourceApiLineRequest::FromJson);
    AddRequestParser(CMD_SOURCE_API_LINE_DYNAMIC, SourceApiLineDynamicRequest::FromJson);
    AddRequestParser(CMD_SOURCE_API_INSTRUCTIONS, SourceApiInstrRequest::FromJson);
    AddRequestParser(CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC, SourceApiInstrDynamicRequest::FromJson);
    AddRequestParser(CMD_SOURCE_DETAILS_BASE_INFO, SourceDetailBaseInfoRequest::FromJson);
    // The load-info request travels under the compute-workload command; the two names mean the
    // same message pair.
    AddRequestParser(CMD_SOURCE_DETAILS_COMPUTE_WORKLOAD, SourceDetailsLoadInfoRequest::FromJson);
    AddRequestParser(CMD_SOURCE_DETAILS_MEMORY_GRAPH, DetailsMemoryGraphRequest::FromJson);
    AddRequestParser(CMD_SOURCE_DETAILS_MEMORY_TABLE, DetailsMemoryTableRequest::FromJson);
    AddRequestParser(CMD_SOURCE_DETAILS_INTER_CORE_LOAD_ANALYSIS, DetailsInterCoreLoadGraphRequest::FromJson);
    AddRequestParser(CMD_SOURCE_DETAILS_ROOFLINE, DetailsRooflineRequest::FromJson);
    AddRequestParser(CMD_SOURCE_CACHELINE_RECORDS, CachelineRecordsRequestFromJson);
    AddRequestParser(CMD_SOURCE_TOP_WARP_STALL_REASON, SourceTopWarpStallReasonRequest::FromJson);
}

void SourceProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Every source response writes itself; one of another class gives a log line, no document.
    for (const char* command : {CMD_SOURCE_CODE_FILE, CMD_SOURCE_API_LINE, CMD_SOURCE_API_LINE_DYNAMIC,
                                CMD_SOURCE_API_INSTRUCTIONS, CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC,
                                CMD_SOURCE_DETAILS_BASE_INFO, CMD_SOURCE_DETAILS_COMPUTE_WORKLOAD,
                                CMD_SOURCE_DETAILS_MEMORY_GRAPH, CMD_SOURCE_DETAILS_MEMORY_TABLE,
                                CMD_SOURCE_DETAILS_INTER_CORE_LOAD_ANALYSIS, CMD_SOURCE_DETAILS_ROOFLINE,
                                CMD_SOURCE_CACHELINE_RECORDS, CMD_SOURCE_TOP_WARP_STALL_REASON}) {
        AddResponseWriter(command, WriteJsonResponseBody);
    }
}

// Returns null with `error` set when the base fields cannot be read, otherwise a request that
// carries the command and those fields alone.
std::unique_ptr<Request> SourceProtocol::PlainRequestFromJson(const rapidjson::Value& json, std::string& error,
                                                              const std::string& command)
{
    auto request = std::make_unique<Request>(command);
    if (!SetRequestBaseInfo(*request, json)) {
        // The failure text is made from the partly filled request, so it has to be taken before
        // the return destroys it.
        error = BaseInfoFailureText(*request);
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> SourceProtocol::CachelineRecordsRequestFromJson(const rapidjson::Value& json,
                                                                         std::string& error)
{
    // Binds the command, because a reader in the table takes only the JSON and the error text.
    return PlainRequestFromJson(json, error, CMD_SOURCE_CACHELINE_RECORDS);
}

}  // namespace Vorn::Protocol
