#pragma once
// The iteration and operator selectors and the per-rank duration list with its SDMA/RDMA
// advice; the list is paged through the duration lists cache.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/communication/ClusterQueryRecords.h"
#include "modules/communication/CommunicationRequestHandler.h"
#include "modules/communication/PaginationResultCache.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Module::Communication {

using RankFileIdMap = std::unordered_map<std::string, std::string>;

class IterationsHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// While a baseline is set only the total is offered, without any check.
class OperatorNamesHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class DurationListHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

void QueryIterationsForCompare(const Protocol::IterationsRequest& request, Protocol::IterationsOrRanksResponse& response);
void QueryDurationListForCompare(const Protocol::DurationListParams& params, Protocol::DurationListsResponseBody& body);
// The full, unpaged result; query failures are logged and leave their side empty.
void BuildDurationLists(const Protocol::DurationListParams& params, const std::string& baselineId,
                        Protocol::DurationListsResponseBody& body);
// Ranks in byte order; a missing side is zeros; diff rounded to 4 decimals.
void FillDurationItems(Protocol::DurationListsResponseBody& body, const std::vector<RankDuration>& compare,
                       const std::vector<RankDuration>& baseline, const std::string& clusterPath);
void BuildDurationAdvice(Protocol::DurationListsResponseBody& body, const std::vector<RankDuration>& compare);
// Label "a" or "a b" -> file id under "a" or "b"; then each member file's ranks, by the rank
// name of its rank records (ClusterRankName). The first entry of a key stays.
RankFileIdMap BuildRankFileIdMap(const std::string& clusterPath);
// The rank name of a record as the cluster database numbers its ranks: "<cluster>_3" -> "3".
std::string ClusterRankName(const Timeline::RankInfo& record);
std::string LookupRankFileId(const RankFileIdMap& map, const std::string& rankId);

// The settled state of the cluster and of the baseline it is compared with (when not empty),
// under which their full lists may be kept; empty while a parse is pending or either is unknown.
std::string SettledListsKey(const std::string& clusterPath, const std::string& baselineId);

// The process-wide caches of the two paged views.
PaginationResultCache<Protocol::DurationListsResponseBody>& DurationListsCache();
PaginationResultCache<Protocol::OperatorListsResponseBody>& OperatorListsCache();

}  // namespace Vorn::Module::Communication
