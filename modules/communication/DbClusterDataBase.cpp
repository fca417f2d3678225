#include "modules/communication/DbClusterDataBase.h"

#include <string>
#include <string_view>
#include <utility>

namespace Vorn::Module::FullDb {

DbClusterDataBase::DbClusterDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualClusterDatabase(std::move(lock))
{
}

DbClusterDataBase::~DbClusterDataBase() = default;

bool DbClusterDataBase::QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                                 Protocol::CommunicationKernelResponse& body)
{
    static const std::string sql =
        "select step, m.rank_set from ClusterCommunicationTime t LEFT JOIN CommunicationGroupMapping m "
        "ON m.group_name = t.group_name where trell_op_name = ? and rank_id = ?";
    if (!ReadIterationAndGroup(sql, params, body)) {
        return false;
    }
    // The analysis writes steps as "step<n>"; callers want the number alone.
    static constexpr std::string_view STEP_PREFIX = "step";
    if (const size_t at = body.step.find(STEP_PREFIX); at != std::string::npos) {
        body.step.erase(at, STEP_PREFIX.size());
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
