#pragma once
// "communication/operatorLists": every rank's operator timeline of one operator selection, the
// compare and baseline lists of a rank side by side, lined up on one time axis; paged by rank
// through the operator lists cache.

#include <memory>
#include <string>
#include <vector>

#include "modules/communication/ClusterQueryRecords.h"
#include "modules/communication/CommunicationRequestHandler.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Module::Communication {

class CommunicationOperatorListsHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

void QueryOperatorListsForCompare(const Protocol::DurationListParams& params, Protocol::OperatorListsResponseBody& body);
void BuildOperatorLists(const Protocol::DurationListParams& params, const std::string& baselineId,
                        Protocol::OperatorListsResponseBody& body);
// Ranks by integer value; lists by start, then duration; blocks moved to the latest end, then
// the target operator's first occurrence lined up.
void FillOperatorLists(Protocol::OperatorListsResponseBody& body, const std::vector<OperatorTimelineItem>& compare,
                       const std::vector<OperatorTimelineItem>& baseline, const std::string& targetOperatorName);
// A rank text's integer value: leading blanks and a sign, digits up to the first other
// character; 0 when there are none or the value leaves 32 bits.
int32_t RankValue(const std::string& rankId);

}  // namespace Vorn::Module::Communication
