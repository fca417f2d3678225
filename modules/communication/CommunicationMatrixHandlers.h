#pragma once
// The communication matrix page: its groups, the operators a matrix can be shown for, and the
// rank-to-rank links of one operator, each compared with the baseline cluster on request.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/communication/ClusterDataRecords.h"
#include "modules/communication/ClusterQueryRecords.h"
#include "modules/communication/CommunicationRequestHandler.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Module::Communication {

using GroupMap = std::map<std::string, CommunicationGroupInfo>;

class GroupHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class MatrixListHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// While a baseline is set only the total is offered, without any check.
class MatrixSortOpNamesHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// The group view's services.
void QueryGroupsForCompare(const Protocol::MatrixGroupRequest& request, Protocol::MatrixGroupResponse& response);
std::vector<Protocol::MatrixGroupItem> MergeGroupsWithBaseline(const Protocol::MatrixGroupRequest& request,
                                                               const std::vector<CommunicationGroupInfo>& current,
                                                               const std::vector<CommunicationGroupInfo>& baseline);
// An empty list counts as named; otherwise the first group other than "p2p" decides.
bool HasProcessGroupNames(const std::vector<CommunicationGroupInfo>& groups);
// Empty without a database; a throwing query is logged and read as empty.
std::vector<OpTypeStatistics> GetOpTypeStatistics(const std::string& iterationId, const std::string& clusterKey);
// Keys "rankSet#typeA_typeB", or the rank set alone for a group without operators; groups
// with an empty hash are dropped.
GroupMap KeyGroupsByOperatorTypes(const std::vector<OpTypeStatistics>& statistics,
                                  const std::vector<CommunicationGroupInfo>& groups);
std::vector<Protocol::MatrixGroupItem> JoinGroupMaps(const GroupMap& compare, const GroupMap& baseline);

// The matrix view's services.
// The block's rows read by `parts` statements at once over equal ranges of `span`'s row ids, on
// `database` and further connections of the cluster's pool, each into its place in `rows`
// (counted first), so they stand in row-id order: what QueryMatrix gives. When no further
// connection is lent, or a count or a part fails, QueryMatrix on `database`. Visible for testing
// (the view reads large matrices of settled clusters this way).
bool QueryMatrixInParts(const std::string& clusterKey, const std::shared_ptr<VirtualClusterDatabase>& database,
                        const Protocol::MatrixBandwidthParams& block, const MatrixRowSpan& span, size_t parts,
                        std::vector<MatrixInfo>& rows);
// False when a side's query failed (its rows are left out, logged).
bool QueryMatrixForCompare(const Protocol::MatrixBandwidthParams& params, Protocol::MatrixLinks& links);
// The answer's body for `params` in the wire's UTF-8: kept for a repeat while the clusters it
// reads are settled and every query answered, shared with what is kept. The links it was
// written from are left in `read`, to be let go when the caller is ready to.
std::shared_ptr<const Protocol::WireText> MatrixBody(const Protocol::MatrixBandwidthParams& params,
                                                     Protocol::MatrixLinks& read);
// The links in order, over the rows themselves (a million links get no record of their own):
// keys "src_dst" in byte order; the later row of one key stays; cut into parts of at least
// `minLinksPerPart` links, written side by side.
inline constexpr size_t MIN_MERGED_LINKS_PER_PART = 65536;
Protocol::MatrixLinks MergeMatrixWithBaseline(std::vector<MatrixInfo> compare, std::vector<MatrixInfo> baseline,
                                              size_t minLinksPerPart = MIN_MERGED_LINKS_PER_PART);

}  // namespace Vorn::Module::Communication
