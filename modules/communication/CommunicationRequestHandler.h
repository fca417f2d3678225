#pragma once
// The base of the communication handlers and the steps of their shared frame. Every handler
// is asynchronous, holds no state and sends exactly one response, with code 9999; the
// specific error travels through SetRequestError.

#include <memory>
#include <string>
#include <utility>

#include "framework/BaseModule.h"
#include "modules/communication/ClusterDatabases.h"
#include "protocol/CommunicationMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Communication {

// The operator name of a step's summed communication, as every cluster storage writes it.
inline constexpr const char* TOTAL_OP_INFO = VirtualClusterDatabase::TOTAL_OP_INFO;

// The key of the baseline cluster; empty while no baseline is set.
std::string BaselineCluster();
// A connection of the cluster key's pool; empty (not logged) when there is none.
Timeline::ClusterConnection Cluster(const std::string& clusterKey);

class CommunicationRequestHandler : public ModuleRequestHandler {
public:
    CommunicationRequestHandler()
    {
        moduleName = MODULE_COMMUNICATION;
        isAsync = true;
    }

    bool HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/) override { return true; }

protected:
    // The response of `request`'s command with the request's base information and the result
    // preset to success. Copied before any check, so that every refusal reaches the request.
    template <typename ResponseClass>
    static std::unique_ptr<ResponseClass> StartResponse(const Protocol::Request& request)
    {
        auto response = std::make_unique<ResponseClass>();
        SetBaseResponse(request, *response);
        SetResponseResult(*response, true);
        return response;
    }

    // 1101 and the failed response; false.
    static bool RefuseParameters(std::unique_ptr<Protocol::Response> response);
    // `code`, the failed result, `logText` at error level and the failed response; false.
    static bool FailQuery(std::unique_ptr<Protocol::Response> response, int32_t code, const char* logText);
    // The successful response; true.
    static bool Succeed(std::unique_ptr<Protocol::Response> response);
    // While a baseline is set the operator-name lists offer only the total, without any check:
    // true when `response` was so answered (and sent).
    template <typename ResponseClass>
    static bool AnsweredWithTotalOnly(std::unique_ptr<ResponseClass>& response)
    {
        if (BaselineCluster().empty()) {
            return false;
        }
        response->operatorNames = {TOTAL_OP_INFO};
        return Succeed(std::move(response));
    }
    // The text checks of an operator-name list's parameters.
    static bool OperatorNamesParamsPass(const Protocol::OperatorNamesParams& params);
};

}  // namespace Vorn::Module::Communication
