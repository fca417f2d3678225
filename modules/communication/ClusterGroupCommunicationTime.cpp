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

std::vector<CommInfoUnderRank> VirtualClusterDatabase::ReadGroupCommunicationTime(const std::string& sql,
                                                                                  const std::string& stepId,
                                                                                  const std::string& stepValue)
{
    std::vector<CommInfoUnderRank> records;
    std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query group communication time. error:", GetErrorMessage());
        return records;
    }
    if (!IsAllSteps(stepId)) {
        statement->BindText(statement->TakeNextParamIndex(), stepValue);
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query group communication time.");
        return records;
    }
    while (rows->Next()) {
        CommInfoUnderRank record;
        record.rankId = rows->GetStringByName("rankId");
        record.time = rows->GetDouble("commTime");
        record.rankSet = rows->GetStringByName("rankSet");
        record.groupIdHash = rows->GetStringByName("groupIdHash");
        record.type = rows->GetStringByName("pgName");
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<CommInfoUnderRank> TextClusterDatabase::QueryGroupCommunicationTime(const std::string& stepId)
{
    std::string sql =
        "SELECT t.rank_id as rankId, ROUND(sum(t.elapse_time) * 1000, 3) as commTime, g.rank_set as rankSet, "
        "g.group_id_hash as groupIdHash, g.pg_name as pgName FROM communication_time_info as t LEFT JOIN (SELECT "
        "rank_set, group_id_hash, pg_name FROM group_id group by group_id_hash) as g ON t.op_suffix = "
        "g.group_id_hash WHERE op_name = 'Total Op Info'";
    if (!IsAllSteps(stepId)) {
        sql += " AND iteration_id = ? ";
    }
    sql += " group by t.rank_id, g.group_id_hash";
    return ReadGroupCommunicationTime(sql, stepId, stepId);
}

}  // namespace Vorn::Module

namespace Vorn::Module::FullDb {

std::vector<CommInfoUnderRank> DbClusterDataBase::QueryGroupCommunicationTime(const std::string& stepId)
{
    std::string sql =
        "SELECT t.rank_id as rankId, ROUND(sum(t.elapsed_time) * 1000, 3) as commTime, g.rank_set as rankSet, "
        "g.group_name as groupIdHash, g.pg_name as pgName FROM ClusterCommunicationTime as t LEFT JOIN (SELECT "
        "rank_set, group_name, pg_name FROM CommunicationGroupMapping group by group_name) as g ON t.group_name = "
        "g.group_name WHERE trell_op_name = 'Total Op Info'";
    if (!IsAllSteps(stepId)) {
        sql += " AND step = ? ";
    }
    sql += " group by t.rank_id, g.group_name";
    // The analysis storage writes steps as "step<n>". Its step statistics take the stored text
    // ("step1", as its base information lists the steps), the communication views the number.
    const std::string stored = stepId.rfind("step", 0) == 0 ? stepId : "step" + stepId;
    return ReadGroupCommunicationTime(sql, stepId, stored);
}

}  // namespace Vorn::Module::FullDb
