#include "modules/communication/VirtualClusterDatabase.h"

#include <utility>

#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

namespace {

void ClearDetail(CommunicationDetailTime& detail)
{
    detail.transitTime = 0.0;
    detail.waitTime = 0.0;
    detail.bandwidthList.clear();
}

}  // namespace

VirtualClusterDatabase::VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock))
{
}

VirtualClusterDatabase::~VirtualClusterDatabase() = default;

bool VirtualClusterDatabase::ReadIterationAndGroup(const std::string& sql,
                                                   const Protocol::CommunicationKernelParams& params,
                                                   Protocol::CommunicationKernelResponse& body)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        Server::ServerLog::Error("Failed to prepare query iteration and communication group statement. error:",
                                 statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), params.name);
    statement->BindText(statement->TakeNextParamIndex(), params.rankId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        body.step = rows->GetString(0);
        body.group = rows->GetString(1);
    }
    return true;
}

bool VirtualClusterDatabase::QueryDurationList(const std::string& /*rankId*/, const std::string& /*operatorName*/,
                                               CommunicationDetailTime& detail, int32_t /*sourceFlag*/)
{
    ClearDetail(detail);
    return false;
}

std::optional<std::string> VirtualClusterDatabase::QueryRankIdByDevice(const std::string& /*host*/,
                                                                       const std::string& /*deviceId*/)
{
    return std::nullopt;
}

bool VirtualClusterDatabase::ReadDurationList(const DurationListSql& sql, const std::string& rankId,
                                              const std::string& operatorName, CommunicationDetailTime& detail)
{
    ClearDetail(detail);
    DurationRow row;
    if (!ReadDurationTime(sql, rankId, operatorName, detail, row) ||
        !ReadDurationBandwidth(sql, rankId, operatorName, row, detail)) {
        ClearDetail(detail);
        return false;
    }
    return true;
}

bool VirtualClusterDatabase::ReadDurationTime(const DurationListSql& sql, const std::string& rankId,
                                              const std::string& operatorName, CommunicationDetailTime& detail,
                                              DurationRow& row)
{
    auto statement = CreatePreparedStatement(sql.timeSql);
    if (!statement) {
        ServerLog::Error("Failed to prepare query communication detail time statement.");
        return false;
    }
    if (sql.bindRankId) {
        statement->BindText(statement->TakeNextParamIndex(), rankId);
    }
    statement->BindText(statement->TakeNextParamIndex(), operatorName);
    auto result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to execute query communication detail time statement. error:",
                         statement->GetErrorMessage(), ", code:", std::to_string(statement->GetResultCode()));
        return false;
    }
    const auto readFailed = [&result] {
        ServerLog::Error("Failed to read query communication detail time result. error:", result->GetErrorMessage(),
                         ", code:", std::to_string(result->GetResultCode()));
        return false;
    };
    if (!result->Next()) {
        return result->GetResultCode() == SQLITE_DONE ? false : readFailed();
    }
    row.iteration = result->GetStringByName("iteration");
    row.group = result->GetStringByName("communicationGroup");
    detail.transitTime = result->GetDouble("transitTime");
    detail.waitTime = result->GetDouble("waitTime");
    const bool complete = result->GetInt64("isComplete") != 0;
    if (result->Next()) {
        return false;  // the operator ran more than once: no single figure to show
    }
    if (result->GetResultCode() != SQLITE_DONE) {
        return readFailed();
    }
    return complete;
}

bool VirtualClusterDatabase::ReadDurationBandwidth(const DurationListSql& sql, const std::string& rankId,
                                                   const std::string& operatorName, const DurationRow& row,
                                                   CommunicationDetailTime& detail)
{
    auto statement = CreatePreparedStatement(sql.bandwidthSql);
    if (!statement) {
        ServerLog::Error("Failed to prepare query communication detail bandwidth statement.");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), row.iteration);
    if (sql.bindRankId) {
        statement->BindText(statement->TakeNextParamIndex(), rankId);
    }
    statement->BindText(statement->TakeNextParamIndex(), row.group);
    statement->BindText(statement->TakeNextParamIndex(), operatorName);
    auto result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("Failed to execute query communication detail bandwidth statement. error:",
                         statement->GetErrorMessage(), ", code:", std::to_string(statement->GetResultCode()));
        return false;
    }
    while (result->Next()) {
        CommunicationDetailBandwidth item;
        item.transportType = result->GetStringByName("transportType");
        item.transitSize = result->GetDouble("transitSize");
        item.transitTime = result->GetDouble("transitTime");
        item.bandwidth = result->GetDouble("bandwidth");
        detail.bandwidthList.push_back(std::move(item));
    }
    if (result->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed to read query communication detail bandwidth result. error:",
                         result->GetErrorMessage(), ", code:", std::to_string(result->GetResultCode()));
        return false;
    }
    return true;
}

}  // namespace Vorn::Module
