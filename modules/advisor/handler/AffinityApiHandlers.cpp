#include "modules/advisor/handler/AffinityApiHandlers.h"

#include <string>
#include <utility>

#include "modules/advisor/AdviceReadAhead.h"
#include "modules/advisor/AffinityApiAdvice.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Advisor {

using Server::ServerLog;

QueryAffinityAPIAdvice::QueryAffinityAPIAdvice()
{
    command = CMD_ADVISOR_AFFINITY_API;
}

bool QueryAffinityAPIAdvice::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleAdvisorQuery<Protocol::AffinityAPIRequest, Protocol::AffinityAPIResponse>(
        request, true, "Failed to Query Affinity API Advice for rank ", true,
        [](const Protocol::AdvisorQueryParams& params, Protocol::AffinityAPIResponse& response, int32_t& code) {
            AffinityApiQuery query;
            query.rankId = params.rankId;
            query.orderBy = params.orderBy;
            query.order = params.order;
            query.current = params.current;
            query.pageSize = params.pageSize;
            query.startTime = params.startTime;
            query.endTime = params.endTime;
            AdviceReadAhead::Instance().WaitFor(query.rankId, AdviceKind::Affinity);
            return QueryAffinityApi(query, response, code);
        });
}

ExportAffinityAPIAdvice::ExportAffinityAPIAdvice(uint64_t fileSizeLimit) : exporter(fileSizeLimit)
{
    command = CMD_ADVISOR_EXPORT_AFFINITY_API;
}

bool ExportAffinityAPIAdvice::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& exported = dynamic_cast<Protocol::ExportAffinityAPIRequest&>(*request);
    auto response = std::make_unique<Protocol::ExportAffinityAPIResponse>();
    SetBaseResponse(exported, *response);
    SetResponseResult(*response, true, "", 9999);
    std::string error;
    if (!AffinityApiExporter::CheckRequest(exported, error)) {
        ServerLog::Error(error);
        SetRequestError(ADVISOR_ERROR_PARAMETER);
        SendResponse(std::move(response), false, "", 9999);
        return false;
    }
    int32_t code = 0;
    std::string failure;
    AdviceReadAhead::Instance().WaitFor(exported.rankId, AdviceKind::Affinity);
    if (!exporter.Export(exported, *response, code, failure)) {
        if (code != 0) {
            SetRequestError(code);
        }
        SendResponse(std::move(response), false, failure, 9999);
        return false;
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Advisor
