#include "modules/timeline/handler/QueryExpAnaAICoreFreqHandler.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr uint64_t PROBLEM_PERCENT = 5;

}  // namespace

uint64_t FrequencyDropPercent(uint64_t highest, uint64_t lowest)
{
    if (highest == 0) {
        return 0;
    }
    const float drop = static_cast<float>(highest - lowest) / static_cast<float>(highest) * 100.0F;
    return static_cast<uint64_t>(drop);
}

bool QueryExpAnaAICoreFreqHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& freqRequest = dynamic_cast<Protocol::ExpAnaAICoreFreqRequest&>(*request);
    auto& params = freqRequest.params;
    auto response = std::make_unique<Protocol::ExpAnaAICoreFreqResponse>();
    SetBaseResponse(freqRequest, *response);

    auto& manager = DataBaseManager::Instance();
    const auto database = GetTraceDatabase(RankId(params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query system view AI core freq failed to get connection.");
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        Server::ServerLog::Error("Query system view AI core freq failed to get deviceId.");
        return SendFailedWith(GET_DEVICE_ID_FAILED, std::move(response));
    }
    params.deviceId = deviceId;
    std::vector<Protocol::AICoreFreqPoint> samples;
    uint64_t highest = 0;
    uint64_t lowest = std::numeric_limits<uint64_t>::max();
    if (!database->QueryAICoreFreqData(params, *response, samples, highest, lowest) || samples.empty()) {
        SetResponseResult(*response, false);
        Server::ServerLog::Error("Failed to get system view AI core freq table response data.");
        return SendFailedWith(GET_AICORE_FREQ_FAILED, std::move(response));
    }
    response->rankId = manager.GetDataType(freqRequest.fileId) != DataType::TEXT ? database->GetDbPath() : params.rankId;
    response->percent = FrequencyDropPercent(highest, lowest);
    response->hasProblem = response->percent > PROBLEM_PERCENT;
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
