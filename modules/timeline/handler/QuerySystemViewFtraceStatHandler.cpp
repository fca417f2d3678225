/*
 * Returns one page of per-task scheduling and interrupt figures from a text trace database.
 * HandleRequest checks the database type and the parameters, turns the page number into a row
 * offset through FtracePageOffset, and converts each summary to a map of strings with ToRow. The
 * total comes from the same query as the rows, so that query runs even for a page that cannot be
 * addressed.
 */
#include "modules/timeline/handler/QuerySystemViewFtraceStatHandler.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

// SQLite reads LIMIT and OFFSET as signed 64-bit values.
constexpr uint64_t LARGEST_SQL_COUNT = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::unordered_map<std::string, std::string> ToRow(const TraceTaskSummary& summary)
{
    // The signed counters are printed by their unsigned bit pattern, so a stored -1 reads as
    // 18446744073709551615. The cpu number does not go through this conversion and keeps the sign
    // of its own type.
    const auto unsignedText = [](int64_t value) { return std::to_string(static_cast<uint64_t>(value)); };
    return {
        {"cpu", std::to_string(summary.cpu_id)},
        {"comm", summary.comm},
        {"pid", unsignedText(summary.pid)},
        {"runnable", unsignedText(summary.runnable_ns)},
        {"running", unsignedText(summary.running_ns)},
        {"sleeping", unsignedText(summary.sleeping_ns)},
        {"context_switch_count", unsignedText(summary.cs_count)},
        {"soft_irq_count", unsignedText(summary.soft_irq_count)},
        {"soft_irq_duration", unsignedText(summary.soft_irq_duration)},
        {"hard_irq_count", unsignedText(summary.hard_irq_count)},
        {"hard_irq_duration", unsignedText(summary.hard_irq_duration)},
    };
}

}  // namespace

std::optional<uint64_t> FtracePageOffset(uint64_t pageSize, uint64_t current)
{
    // Pages count from 1. A zero would make the subtraction below wrap to the largest 64-bit
    // value.
    if (current == 0) {
        return std::nullopt;
    }
    const uint64_t pagesBefore = current - 1;
    // Dividing the limit avoids a product that could overflow before it is compared. Page 3 of 100
    // rows has 2 pages before it, 100 is far below the limit divided by 2, and the offset is 200.
    // The first page has none before it, so the zero test also guards the division.
    if (pagesBefore != 0 && pageSize > LARGEST_SQL_COUNT / pagesBefore) {
        return std::nullopt;
    }
    return pageSize * pagesBefore;
}

bool QuerySystemViewFtraceStatHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& ftraceRequest = dynamic_cast<Protocol::SystemViewFtraceStatRequest&>(*request);
    const auto& params = ftraceRequest.params;
    auto response = std::make_unique<Protocol::SystemViewFtraceStatResponse>();
    SetBaseResponse(ftraceRequest, *response);

    // The cast gives null both when no database was found and when the one found is of another
    // type, so both cases end in the same connection error.
    const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(
        GetTraceDatabaseByResolvedId(ftraceRequest.fileId));
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    std::string error;
    if (!Protocol::CheckFtraceStatParams(params, error)) {
        Server::ServerLog::Warn(error);
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response));
    }
    const auto pageSize = static_cast<uint64_t>(params.pageSize);
    const auto current = static_cast<uint64_t>(params.current);
    // A page past what SQLite can address is empty; the count is still the true one.
    const std::optional<uint64_t> offset = FtracePageOffset(pageSize, current);
    // A limit of 0 asks for no rows when there is no usable offset. Otherwise the page size is
    // capped so that it still fits SQLite's signed limit.
    const uint64_t limit = offset ? std::min(pageSize, LARGEST_SQL_COUNT) : 0;
    int64_t total = 0;
    for (const auto& summary : database->QueryTraceTaskSummary(params, offset.value_or(0), limit, total)) {
        response->data.push_back(ToRow(summary));
    }
    response->current = static_cast<uint32_t>(current);
    response->pageSize = static_cast<uint32_t>(pageSize);
    response->count = static_cast<uint64_t>(total);
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
