// Communication time per rank and group, the input of the parallel-strategy communication
// view and of the slow-rank advice. Both storages build their SQL; one reader fills the rows.

#include <memory>
#include <string>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

std::vector<GroupCommunicationTime> VirtualClusterDatabase::ReadGroupCommunicationTime(
    const std::string& sql, const std::string& iterationValue, bool filtered)
{
    std::vector<GroupCommunicationTime> rows;
    std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication time for rank dimension.");
        return rows;
    }
    if (filtered) {
        statement->BindText(statement->TakeNextParamIndex(), iterationValue);
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to get result for query communication time for rank dimension.");
        return rows;
    }
    while (result->Next()) {
        GroupCommunicationTime row;
        row.rankId = result->GetStringByName("rankId");
        row.commTime = result->GetDouble("commTime");
        row.rankSet = result->GetStringByName("rankSet");
        row.groupIdHash = result->GetStringByName("groupIdHash");
        row.pgName = result->GetStringByName("pgName");
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<GroupCommunicationTime> TextClusterDatabase::QueryGroupCommunicationTime(const std::string& iterationId)
{
    const bool filtered = !IsAllSteps(iterationId);
    std::string sql =
        "SELECT t.rank_id as rankId, ROUND(sum(t.elapse_time) * 1000, 3) as commTime, g.rank_set as rankSet, "
        "g.group_id_hash as groupIdHash, g.pg_name as pgName FROM communication_time_info as t LEFT JOIN (SELECT "
        "rank_set, group_id_hash, pg_name FROM group_id group by group_id_hash) as g ON t.op_suffix = "
        "g.group_id_hash WHERE op_name = 'Total Op Info'";
    if (filtered) {
        sql += " AND iteration_id = ? ";
    }
    sql += " group by t.rank_id, g.group_id_hash";
    return ReadGroupCommunicationTime(sql, iterationId, filtered);
}

}  // namespace Vorn::Module

namespace Vorn::Module::FullDb {

std::vector<GroupCommunicationTime> DbClusterDataBase::QueryGroupCommunicationTime(const std::string& iterationId)
{
    const bool filtered = !IsAllSteps(iterationId);
    std::string sql =
        "SELECT t.rank_id as rankId, ROUND(sum(t.elapsed_time) * 1000, 3) as commTime, g.rank_set as rankSet, "
        "g.group_name as groupIdHash, g.pg_name as pgName FROM ClusterCommunicationTime as t LEFT JOIN (SELECT "
        "rank_set, group_name, pg_name FROM CommunicationGroupMapping group by group_name) as g ON t.group_name = "
        "g.group_name WHERE trell_op_name = 'Total Op Info'";
    if (filtered) {
        sql += " AND step = ? ";
    }
    sql += " group by t.rank_id, g.group_name";
    // The analysis storage writes steps as "step<n>". The communication views name the number;
    // the performance view names the stored text ("step1", as the base information lists the
    // steps and the step statistics take it), which keeps its prefix.
    const std::string stored = iterationId.rfind("step", 0) == 0 ? iterationId : "step" + iterationId;
    return ReadGroupCommunicationTime(sql, stored, filtered);
}

}  // namespace Vorn::Module::FullDb
