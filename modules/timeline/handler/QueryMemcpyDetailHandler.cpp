/*
 * Lists the copy tasks behind one statistics row. The handler checks the request and resolves the
 * rank's device, then a static method translates the parameters into a selection, has the service
 * sort and page the records, and copies them into the response. That method reports trouble,
 * exceptions included, as false plus a text, which the handler logs before it sends the failure.
 */
#include "modules/timeline/handler/QueryMemcpyDetailHandler.h"

#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/kernel/MemcpyService.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

bool QueryMemcpyDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& detailRequest = dynamic_cast<Protocol::SystemViewOverallMoreDetailsRequest&>(*request);
    auto& params = detailRequest.params;
    auto response = std::make_unique<Protocol::MemcpyDetailResponse>();
    SetBaseResponse(detailRequest, *response);

    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const auto database = GetTraceDatabase(RankId(params.rankId));
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    std::string error;
    // The category list must hold at least one entry, because the first one names the row whose
    // tasks are wanted. Either failure is answered with the same code and no text.
    if (!Protocol::CheckSystemViewOverallParams(params, minTimestamp, error) || params.categoryList.empty()) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response));
    }
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        return SendFailedWith(GET_DEVICE_ID_FAILED, std::move(response));
    }
    params.deviceId = deviceId;
    std::string errorText;
    if (!QueryMemcpyDetailList(detailRequest, *response, errorText, database)) {
        Server::ServerLog::Error("Query memcpy detail list error: %", errorText);
        // Answered as failed so the front end does not wait for a response that never comes.
        return SendFailedWith(QUERY_MEMCPY_DETAIL_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

// Every exception thrown inside the try block ends as a false return, so a caller has one failure
// path to handle.
bool QueryMemcpyDetailHandler::QueryMemcpyDetailList(const Protocol::SystemViewOverallMoreDetailsRequest& request,
                                                     Protocol::MemcpyDetailResponse& response, std::string& errorText,
                                                     const std::shared_ptr<VirtualTraceDatabase>& database)
{
    const auto& params = request.params;
    MemcpyDetailSelection selection;
    // The request keeps times as signed 64-bit fields; the bits are the unsigned offsets.
    selection.startTime = static_cast<uint64_t>(params.startTime);
    selection.endTime = static_cast<uint64_t>(params.endTime);
    // The list is read by position: the first entry is the category, the second, if present, the
    // subcategory, and further ones are ignored. With one entry the subcategory keeps its default.
    // The empty case is covered here too, since this public method can be called without the
    // handler's check.
    selection.category = params.categoryList.empty() ? std::string() : params.categoryList[0];
    if (params.categoryList.size() > 1) {
        selection.subcategory = params.categoryList[1];
    }
    selection.current = params.current;
    selection.pageSize = params.pageSize;
    selection.orderBy = params.orderBy;
    selection.order = params.order;
    try {
        MemcpyService service(database, request.fileId);
        std::vector<MemcpyDetailRecord> records;
        uint64_t total = 0;
        if (!service.QueryMemcpyDetail(selection, records, total)) {
            errorText = "Failed to query memcpy detail records";
            return false;
        }
        // Emptied first, so a response that already holds rows does not end up with old and new
        // ones mixed.
        response.sameOperatorsDetails.clear();
        for (auto& record : records) {
            Protocol::MemcpyDetailItem item;
            item.timestamp = record.timestamp;
            item.duration = record.duration;
            item.size = record.size;
            // The strings are moved because the records are dropped after the loop; this is why
            // the loop takes them by non-const reference.
            item.id = std::move(record.id);
            item.name = std::move(record.name);
            response.sameOperatorsDetails.push_back(std::move(item));
        }
        response.currentPage = params.current;
        // The total comes from the service and not from the number of rows copied, since the
        // records were already selected with the page settings.
        response.count = total;
        response.pageSize = params.pageSize;
        return true;
    } catch (const std::exception& exception) {
        // The exception's own text is kept where there is one; anything not derived from
        // std::exception gets a fixed text below.
        errorText = std::string("Database error: ") + exception.what();
    } catch (...) {
        errorText = "Unknown database exception";
    }
    return false;
}

}  // namespace Vorn::Module::Timeline
