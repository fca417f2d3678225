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

bool TextClusterDatabase::QueryDurationList(const std::string& rankId, const std::string& operatorName,
                                            CommunicationDetailTime& detail, int32_t sourceFlag)
{
    if (sourceFlag != 0) {
        detail = CommunicationDetailTime{};
        return false;
    }
    DurationListSql sql;
    sql.timeSql =
        "SELECT iteration_id AS iteration, op_suffix AS communicationGroup, transit_time AS transitTime, wait_time "
        "AS waitTime, CASE WHEN iteration_id IS NOT NULL AND iteration_id != '' AND op_suffix IS NOT NULL AND "
        "op_suffix != '' AND transit_time IS NOT NULL AND wait_time IS NOT NULL THEN 1 ELSE 0 END AS isComplete "
        "FROM communication_time_info WHERE rank_id = ? AND op_name = ? AND op_name != 'Total Op Info' LIMIT 2";
    sql.bandwidthSql =
        "SELECT transport_type AS transportType, MIN(transit_size) AS transitSize, MIN(transit_time) AS "
        "transitTime, MIN(bandwidth_size) AS bandwidth FROM communication_bandwidth_info WHERE iteration_id = ? AND "
        "rank_id = ? AND op_suffix = ? AND op_name = ? AND transport_type IN ('RDMA', 'PLOVEX', 'PCIE', 'SDMA', "
        "'SIO') AND transit_size IS NOT NULL AND transit_time IS NOT NULL AND bandwidth_size IS NOT NULL GROUP BY "
        "transport_type HAVING MIN(transit_size) = MAX(transit_size) AND MIN(transit_time) = MAX(transit_time) AND "
        "MIN(bandwidth_size) = MAX(bandwidth_size) ORDER BY transport_type";
    return ReadDurationList(sql, rankId, operatorName, detail);
}

}  // namespace Vorn::Module
