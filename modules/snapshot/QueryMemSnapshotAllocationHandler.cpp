// "Memory/snapshot/allocations" and "Memory/snapshot/allocationLines": the two memory curves
// of a device, from the slice's allocation cache, or computed from the memory records when
// the request resolves to no slice.
#include <algorithm>
#include <utility>

#include "common/ParamCheck.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/AllocationCurves.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotHandlers.h"
#include "protocol/SnapshotMessages.h"

namespace Vorn::Module::MemSnapshot {

namespace {

// The checks both curve commands run first; the refusal text in `error`.
template <typename CurveRequest>
bool CheckCurveRequest(const CurveRequest& request, std::string& error)
{
    std::string detail;
    if (!CheckParamText(request.deviceId, detail)) {
        error = "Invalid deviceId, detail: " + detail;
        return false;
    }
    if (!CheckParamText(request.eventType, detail)) {
        error = "Invalid eventType, detail: " + detail;
        return false;
    }
    return CheckCurvePaging(request.currentPage, request.pageSize, error);
}

uint64_t MaxEntryIdOf(FullDb::MemSnapshotDatabase& database, const std::string& deviceId)
{
    const int64_t largest = database.GetMaxEntryId(deviceId);
    return largest < 0 ? 0 : static_cast<uint64_t>(largest);
}

template <typename CurveResponse>
void SetRange(CurveResponse& response, const SnapshotQueryContext& context, uint64_t maxEntryId)
{
    response.minTimestamp = 0;
    response.maxTimestamp = maxEntryId;
    if (context.slice) {
        response.minTimestamp = static_cast<uint64_t>(context.slice->startEventId);
        response.maxTimestamp = static_cast<uint64_t>(context.slice->endEventId);
    }
}

}  // namespace

bool QueryMemSnapshotAllocationHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotAllocationsRequest&>(*request);
    auto response = std::make_unique<Protocol::MemSnapshotAllocationsResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckCurveRequest(typed, error)) {
        return Fail(std::move(response), error);
    }
    const auto context = MakeSnapshotQueryContext(typed, typed.deviceId, typed.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (!database) {
        return LogAndFail(std::move(response), "Get memsnapshot database failed when querying allocations.");
    }
    if (context.slice) {
        int64_t maxSize = 0;
        if (!database->QueryAllocationOverviewCache(typed.deviceId, response->allocations) ||
            !database->QueryAllocationCacheMaxSize(typed.deviceId, maxSize)) {
            return LogAndFail(std::move(response), "Failed to query precomputed memory allocation overview.");
        }
        response->maxSize = static_cast<uint64_t>(maxSize);
    } else {
        std::vector<MemoryRecord> records;
        database->QueryMemoryRecords(typed.deviceId, records);
        if (records.empty()) {
            Server::ServerLog::Warn("Query memory records: empty data.");
        } else {
            response->allocations = SampleAllocationCurve(records);
            int64_t largest = 0;
            for (const auto& record : records) {
                largest = std::max({largest, record.allocated, record.reserved});
            }
            response->maxSize = static_cast<uint64_t>(largest);
        }
    }
    SetRange(*response, context, MaxEntryIdOf(*database, typed.deviceId));
    if (typed.pageSize >= 1) {
        response->total = CutPage(response->allocations, typed.currentPage, typed.pageSize);
    }
    return Succeed(std::move(response));
}

bool QueryMemSnapshotAllocationLinesHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::MemSnapshotAllocationLinesRequest&>(*request);
    auto response = std::make_unique<Protocol::MemSnapshotAllocationLinesResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckCurveRequest(typed, error)) {
        return Fail(std::move(response), error);
    }
    const auto context = MakeSnapshotQueryContext(typed, typed.deviceId, typed.sliceIndex);
    const auto database = OpenDatabaseOf(context);
    if (!database) {
        return LogAndFail(std::move(response), "Get memsnapshot database failed when querying allocation lines.");
    }
    if (context.slice && !database->QueryAllocationLineCache(typed.deviceId, response->reservedLine)) {
        return LogAndFail(std::move(response), "Failed to query precomputed memory allocation lines.");
    }
    if (response->reservedLine.empty()) {
        std::vector<MemoryRecord> records;
        database->QueryMemoryRecords(typed.deviceId, records);
        response->reservedLine = BuildReservedLine(records);
    }
    SetRange(*response, context, MaxEntryIdOf(*database, typed.deviceId));
    if (typed.pageSize >= 1) {
        response->total = CutPage(response->reservedLine, typed.currentPage, typed.pageSize);
    }
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::MemSnapshot
