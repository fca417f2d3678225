#include "modules/communication/TextClusterDatabase.h"

#include <string>
#include <utility>

namespace Vorn::Module {

TextClusterDatabase::TextClusterDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualClusterDatabase(std::move(lock))
{
}

TextClusterDatabase::~TextClusterDatabase() = default;

bool TextClusterDatabase::QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                                   Protocol::CommunicationKernelResponse& body)
{
    static const std::string sql =
        "select iteration_id, tg.rank_set as stage_id from communication_time_info t LEFT JOIN group_id tg "
        "ON t.stage_id = tg.id where op_name = ? and rank_id = ?";
    return ReadIterationAndGroup(sql, params, body);
}

}  // namespace Vorn::Module
