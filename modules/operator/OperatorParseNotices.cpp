#include "modules/operator/OperatorParseNotices.h"

#include <memory>
#include <utility>

#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool result,
                                  const std::string& message)
{
    if (!Server::WsSessionManager::Instance()->GetSession()) {
        ServerLog::Warn("Failed to get session for summary callback.");
        return;
    }
    auto event = std::make_unique<Protocol::ParseOperatorCompletedEvent>();
    event->moduleName = MODULE_OPERATOR;
    event->result = true;
    event->rankId = rankId;
    event->dbPath = dbPath;
    event->status = result;
    event->error = message;
    SendEvent(std::move(event));
}

void ResetSummaryParseTasks()
{
    ServerLog::Info("Summary reset. wait task completed.");
    ServerLog::Info("Summary task completed.");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : manager.GetAllSummaryDatabases()) {
        database->Close();
    }
    manager.ClearDatabases(Timeline::DatabaseKind::SUMMARY);
}

}  // namespace Vorn::Module::FullDb
