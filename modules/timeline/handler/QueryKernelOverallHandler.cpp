/*
 * Groups a device's kernels by type and accelerator core through a service, then turns the groups
 * into rows with shares and cuts out one page. The handler resolves the file id and the device
 * first and writes both into the request, where the later steps read them. Shares and the count
 * are worked out over all groups before paging, so they are the same on every page.
 */
#include "modules/timeline/handler/QueryKernelOverallHandler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/kernel/InMemoryPage.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

// Two decimals, halves away from zero.
double RoundToHundredths(double value)
{
    // For 33.3333 the product 3333.33 rounds to 3333, which gives 33.33.
    return std::round(value * 100) / 100;
}

Protocol::KernelOverallItem ToItem(const KernelOverallStat& stat, double sum)
{
    Protocol::KernelOverallItem item;
    item.key = KernelOverallService::GroupKey(stat.type, stat.acceleratorCore);
    item.type = stat.type;
    item.acceleratorCore = stat.acceleratorCore;
    item.totalTime = stat.totalTime;
    // A group of 1 in a sum of 3 gets 33.33. Each share is rounded by itself, so three equal
    // groups add up to 99.99, not 100. The guard avoids a division by zero when no group took any
    // time.
    item.ratio = sum > 0 ? RoundToHundredths(stat.totalTime * 100 / sum) : 0.0;
    item.number = static_cast<int32_t>(static_cast<uint32_t>(stat.number));
    item.avgTime = RoundToHundredths(stat.avgTime);
    item.minTime = stat.minTime;
    item.maxTime = stat.maxTime;
    return item;
}

}  // namespace

bool QueryKernelOverallHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& overallRequest = dynamic_cast<Protocol::KernelOverallRequest&>(*request);
    auto& params = overallRequest.params;
    auto response = std::make_unique<Protocol::KernelOverallResponse>();
    SetBaseResponse(overallRequest, *response);

    // Rewritten in the request itself, because both the database lookup and the service created
    // later use the resolved id.
    overallRequest.fileId = PageFileId(overallRequest.fileId);
    const auto database = GetTraceDatabaseByResolvedId(overallRequest.fileId);
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    std::string error;
    if (!Protocol::CheckKernelOverallParams(params, minTimestamp, error)) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), error);
    }
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        Server::ServerLog::Warn("DeviceId is empty for kernel overall statistics.");
        // A rank without a device is answered as a success with no rows, not as an error.
        return SendSucceeded(std::move(response));
    }
    params.deviceId = deviceId;
    std::string errorText;
    if (!QueryKernelOverall(overallRequest, *response, errorText, database)) {
        return SendFailedWith(QUERY_KERNEL_OVERALL_FAILED, std::move(response), errorText);
    }
    return SendSucceeded(std::move(response));
}

// The page fields of the response are set only after the service has succeeded, so a failure
// returns with the response untouched and only the error text set.
bool QueryKernelOverallHandler::QueryKernelOverall(const Protocol::KernelOverallRequest& request,
                                                   Protocol::KernelOverallResponse& response, std::string& errorText,
                                                   const std::shared_ptr<VirtualTraceDatabase>& database)
{
    const auto& params = request.params;
    KernelOverallService service(database, request.fileId);
    std::vector<KernelOverallStat> statistics;
    // The records keep times as signed 64-bit fields; the bits are the unsigned offsets.
    if (!service.ComputeKernelOverall(static_cast<uint64_t>(params.startTime), static_cast<uint64_t>(params.endTime),
                                      params.deviceId, params, statistics)) {
        errorText = "Failed to query kernel overall statistics.";
        return false;
    }
    FillKernelOverallPage(statistics, response, params.current, params.pageSize);
    response.current = params.current;
    response.pageSize = params.pageSize;
    return true;
}

void QueryKernelOverallHandler::FillKernelOverallPage(const std::vector<KernelOverallStat>& statistics,
                                                      Protocol::KernelOverallResponse& response, uint32_t current,
                                                      uint32_t pageSize)
{
    double sum = 0.0;
    // The sum needs its own pass: every row's share depends on the total of all groups, which is
    // known only at the end.
    for (const auto& stat : statistics) {
        sum += stat.totalTime;
    }
    std::vector<Protocol::KernelOverallItem> items;
    items.reserve(statistics.size());
    for (const auto& stat : statistics) {
        items.push_back(ToItem(stat, sum));
    }
    // Taken before the move below, after which the vector's size can no longer be relied on. It
    // counts all groups: with 25 groups and pages of 10 it stays 25.
    response.count = items.size();
    response.data = PageInMemory(std::move(items), current, pageSize);
}

}  // namespace Vorn::Module::Timeline
