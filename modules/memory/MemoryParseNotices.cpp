#include "modules/memory/MemoryParseNotices.h"

#include <memory>
#include <utility>

#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

void OnMemoryParseEnd(const std::string& rankId, bool result, const std::string& path)
{
    ServerLog::Info("[Memory]Parser ends, Rank ID: ", rankId, ", result: ", result ? "true" : "false", ", path: ",
                    path);
}

void SendMemoryParseCompletedEvent(const std::string& rankId, const std::string& dbPath, bool result,
                                   const std::string& message)
{
    auto event = std::make_unique<Protocol::ParseMemoryCompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->dbPath = dbPath;
    Protocol::MemoryRankResult rank;
    rank.rankId = rankId;
    rank.dbPath = dbPath;
    rank.hasMemory = result;
    rank.rankInfo.rankId = rankId;
    event->memoryResult.push_back(std::move(rank));
    if (!message.empty()) {
        ServerLog::Warn("[Memory]Parse message of rank ", rankId, ": ", message);
    }
    SendEvent(std::move(event));
}

void ResetMemoryParseTasks()
{
    ServerLog::Info("Memory reset. Wait task completed.");
    ServerLog::Info("Memory task completed.");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : manager.GetAllMemoryDatabases()) {
        database->Close();
    }
    manager.ClearDatabases(Timeline::DatabaseKind::MEMORY);
}

}  // namespace Vorn::Module::FullDb
