/*
 * Builds a two-level table of copy statistics: one row per thread id, with one child row per copy
 * operation on it. A service reads the records of the window, a single pass adds each record to
 * its stream and to its operation, and the totals become rows that are paged in memory. Paging
 * works on the stream rows, so children always travel with their parent.
 */
#include "modules/timeline/handler/QueryMemcpyOverallHandler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/kernel/InMemoryPage.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

// Running totals of one row, used alike for streams and operations. Sizes 10 and 30 give a total
// of 40, a count of 2, a minimum of 10 and a maximum of 30.
struct MemcpyStatistics {
    uint64_t totalSize = 0;
    double totalTime = 0.0;
    uint64_t number = 0;
    // Starts at the largest value so that the first record replaces it. Until a record is added
    // this is not a real minimum.
    uint64_t minSize = std::numeric_limits<uint64_t>::max();
    uint64_t maxSize = 0;
    double minTime = std::numeric_limits<double>::max();
    double maxTime = 0.0;

    void Add(const MemcpyRecord& record)
    {
        totalSize += record.size;
        totalTime += record.duration;
        ++number;
        minSize = std::min(minSize, record.size);
        maxSize = std::max(maxSize, record.size);
        minTime = std::min(minTime, record.duration);
        maxTime = std::max(maxTime, record.duration);
    }
};

// Two decimals, halves away from zero.
double Average(double total, uint64_t number)
{
    // The count must not be 0, which the caller ensures. A total of 10 over 3 records is 3.3333,
    // so 333.33 rounds to 333 and the result is 3.33.
    return std::round(total / static_cast<double>(number) * 100) / 100;
}

Protocol::MemcpyOverallItem MakeItem(const std::string& key, const std::string& name, int32_t level,
                                     const MemcpyStatistics& statistics)
{
    Protocol::MemcpyOverallItem item;
    item.key = key;
    item.name = name;
    item.level = level;
    item.totalSize = statistics.totalSize;
    item.totalTime = statistics.totalTime;
    item.number = static_cast<int32_t>(static_cast<uint32_t>(statistics.number));
    // Without records the row leaves here, which avoids dividing by zero and keeps the starting
    // values of the minimums out of the response.
    if (statistics.number == 0) {
        return item;
    }
    item.avgSize = Average(static_cast<double>(statistics.totalSize), statistics.number);
    item.avgTime = Average(statistics.totalTime, statistics.number);
    item.minSize = statistics.minSize;
    item.maxSize = statistics.maxSize;
    item.minTime = statistics.minTime;
    item.maxTime = statistics.maxTime;
    return item;
}

// The level lets a reader of the rows tell a stream from an operation nested in it.
constexpr int32_t STREAM_LEVEL = 1;
constexpr int32_t OPERATION_LEVEL = 2;

}  // namespace

bool QueryMemcpyOverallHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& overallRequest = dynamic_cast<Protocol::MemcpyOverallRequest&>(*request);
    auto& params = overallRequest.params;
    auto response = std::make_unique<Protocol::MemcpyOverallResponse>();
    SetBaseResponse(overallRequest, *response);

    const auto database = GetTraceDatabaseByResolvedId(overallRequest.fileId);
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    std::string error;
    if (!Protocol::CheckMemcpyOverallParams(params, minTimestamp, error)) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), error);
    }
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        Server::ServerLog::Warn("DeviceId is empty for memcpy view overall statistics.");
        // No device means an empty success, so the client shows no rows instead of an error.
        return SendSucceeded(std::move(response));
    }
    params.deviceId = deviceId;
    if (!QueryMemcpyOverall(overallRequest, *response, database)) {
        return SendFailedWith(QUERY_MEMCPY_OVERALL_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

// Returns false only when the service cannot read the records; no records at all is a success with
// a count of 0.
bool QueryMemcpyOverallHandler::QueryMemcpyOverall(const Protocol::MemcpyOverallRequest& request,
                                                   Protocol::MemcpyOverallResponse& response,
                                                   const std::shared_ptr<VirtualTraceDatabase>& database)
{
    const auto& params = request.params;
    MemcpyService service(database, request.fileId);
    std::vector<MemcpyRecord> records;
    // The request keeps times as signed 64-bit fields; the bits are the unsigned offsets.
    if (!service.QueryMemcpyRecords(static_cast<uint64_t>(params.startTime), static_cast<uint64_t>(params.endTime),
                                    records)) {
        return false;
    }
    BuildMemcpyOverallItems(records, response, params.current, params.pageSize);
    response.current = params.current;
    response.pageSize = params.pageSize;
    return true;
}

// Each record is counted twice, once per level, so the children's sizes and counts add up to their
// parent's. If one thread has copies of 10 and 20 in one operation and 5 in another, its row shows
// size 35 and number 3, with children of 30 and 5.
void QueryMemcpyOverallHandler::BuildMemcpyOverallItems(const std::vector<MemcpyRecord>& records,
                                                        Protocol::MemcpyOverallResponse& response, uint32_t current,
                                                        uint32_t pageSize)
{
    // Ordered maps fix the row order, so repeated requests page through the same sequence. Keys
    // are compared as text: thread id "10" comes before "9".
    std::map<std::string, MemcpyStatistics> streams;
    std::map<std::string, std::string> streamNames;
    std::map<std::string, std::map<std::string, MemcpyStatistics>> operations;
    for (const auto& record : records) {
        streams[record.tid].Add(record);
        // If records of one thread carry different names, the last one read wins.
        streamNames[record.tid] = record.threadName;
        operations[record.tid][record.memcpyOperation].Add(record);
    }
    std::vector<Protocol::MemcpyOverallItem> rows;
    rows.reserve(streams.size());
    for (const auto& [tid, statistics] : streams) {
        // The lookups by thread id here and below find existing entries, because the pass above
        // fills the three maps together.
        Protocol::MemcpyOverallItem row = MakeItem(tid, streamNames[tid], STREAM_LEVEL, statistics);
        for (const auto& [operation, operationStatistics] : operations[tid]) {
            row.children.push_back(MakeItem(operation, operation, OPERATION_LEVEL, operationStatistics));
        }
        rows.push_back(std::move(row));
    }
    // Counts streams only, not operations, and is read before the rows are moved into the paging
    // call.
    response.count = rows.size();
    response.data = PageInMemory(std::move(rows), current, pageSize);
}

}  // namespace Vorn::Module::Timeline
