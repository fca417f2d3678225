#pragma once
// The bandwidth, distribution and operator-details views: each passes its parameters to one
// cluster-database query (two for the operator details) and sends what it filled.

#include <memory>

#include "modules/communication/CommunicationRequestHandler.h"

namespace Vorn::Module::Communication {

class BandwidthHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class DistributionHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// "queryType" exactly "Comparison" reads the request's cluster, anything else the baseline's.
// While a baseline is set, a request that fails its check gets an empty success.
class CommunicationOperatorDetailsHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Communication
