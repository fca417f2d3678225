/*
 * Answers a request for one thread's Python-trace slices. HandleRequest gets the database from
 * StartChecked and asks keptTraces for the result, which is read and, if allowed and too large,
 * compressed before it is handed back. The response is then filled from that result, which stays
 * unchanged.
 */
#include "modules/leaks/QueryLodrinPythonTraceHandler.h"

#include <utility>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

namespace {

std::string TracesKey(const std::string& dbPath, const Protocol::LodrinPythonTraceReqParams& params,
                      uint64_t mostTraces, int32_t trimMode)
{
    std::string key;
    AppendKeyField(key, dbPath);
    AppendKeyField(key, params.deviceId);
    AppendKeyField(key, std::to_string(params.threadId));
    AppendKeyField(key, std::to_string(params.startTimestamp));
    AppendKeyField(key, std::to_string(params.endTimestamp));
    AppendKeyField(key, params.relativeTime ? "relative" : "absolute");
    AppendKeyField(key, params.allowTrim ? "trimmed" : "whole");
    // The limit and the mode are public fields that can change between requests, so slices
    // compressed under one setting must not answer for another.
    AppendKeyField(key, std::to_string(mostTraces) + "/" + std::to_string(trimMode));
    return key;
}

}  // namespace

bool QueryLodrinPythonTraceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::LodrinPythonTraceRequest&>(*request);
    auto response = std::make_unique<Protocol::LodrinPythonTracesResponse>();
    const auto database = StartChecked(typed, typed.params, response, "Get lodrin database failed when querying python traces.");
    if (!database) {
        return false;
    }
    const auto result = keptTraces.GetOrBuild(
        ParseStatusManager::Instance().GetImportGeneration(), TracesKey(database->GetDbPath(), typed.params, maxTraceCount, trimMode),
        database->IsParseFinished(), [&]() -> std::optional<PythonTraceResult> {
            PythonTraceResult read;
            database->QueryPythonTraces(typed.params, read);
            // With the default limit, 20000 slices go out whole and 20001 are compressed. The
            // limit only triggers this; Compress works by duration and does not aim at a count.
            if (typed.params.allowTrim && read.traces.size() > maxTraceCount) {
                read.Compress(static_cast<uint32_t>(trimMode));
            }
            return read;
        });
    // A thread without slices is a success, not an error: the response goes out with its fields
    // untouched.
    if (result == nullptr || result->IsEmpty()) {
        Server::ServerLog::Warn("Query lodrin python traces: empty data.");
        return Succeed(std::move(response));
    }
    response->maxTimestamp = result->maxTimestamp;
    response->minTimestamp = result->minTimestamp;
    response->threadId = typed.params.threadId;
    response->traces = result->traces;
    response->maxDepth = result->maxDepth;
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Lodrin
