/*
 * Tells the client how the operator import of a rank ended, or that the module was reset, and
 * drops the operator databases on a reset. The short overload forwards to the long one, which
 * checks for a session, then handles the empty rank id, then builds the status event. The database
 * reset is separate and sends no event itself.
 */
#include "modules/operator/OperatorParseNotices.h"

#include <memory>
#include <utility>

#include "database/ComparisonReadAhead.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

// Here the rank id doubles as the key of its rank records.
void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool status,
                                  const std::string& error)
{
    SendOperatorParseStatusEvent(rankId, rankId, dbPath, status, error);
}

void SendOperatorParseStatusEvent(const std::string& rankId, const std::string& rankListKey, const std::string& dbPath,
                                  bool status, const std::string& error)
{
    // Comes before everything else, so without a session the read-ahead below is not told of the
    // rank either.
    if (!Server::WsSessionManager::Instance()->GetSession()) {
        ServerLog::Error("Failed to get session for summary callback.");
        return;
    }
    // An empty rank id selects the module reset; `dbPath`, `status` and `error` are ignored then.
    if (rankId.empty()) {
        auto reset = std::make_unique<Protocol::ModuleResetEvent>();
        reset->moduleName = MODULE_OPERATOR;
        reset->result = true;
        reset->reset = true;
        SendEvent(std::move(reset));
        return;
    }
    // Noted only for a rank that succeeded, and before the event goes out, so the note precedes
    // any reaction of the client.
    if (status) {
        ReadAhead::ComparisonReadAhead::Instance().NoteRank(rankId, dbPath);
    }
    auto event = std::make_unique<Protocol::OperatorParseStatusEvent>();
    event->moduleName = MODULE_OPERATOR;
    // Stays true for a failed rank as well; the failure travels in `status` and `error`.
    event->result = true;
    event->rankId = rankId;
    event->status = status;
    event->error = error;
    event->dbPath = dbPath;
    // The key only steers this lookup; the event itself still carries `rankId`.
    for (const auto& rank : Timeline::TrackInfoManager::Instance().GetRankInfos(dbPath, rankListKey)) {
        event->rankList.push_back({rank.clusterId, rank.host, rank.rankId, rank.deviceId, rank.rankName});
    }
    SendEvent(std::move(event));
}

void ResetSummaryParseTasks()
{
    ServerLog::Info("Summary reset. wait task completed.");
    ServerLog::Info("Summary task completed.");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : Timeline::GetAllSummaryDatabases()) {
        // The cast picks the databases over a profiler file, which are closed explicitly; the
        // other kinds are passed over here and go with the clearing below.
        if (auto* profiler = dynamic_cast<DbSummaryDataBase*>(database.get())) {
            profiler->Close();
        }
    }
    manager.ClearDatabases(Timeline::DatabaseKind::SUMMARY);
}

}  // namespace Vorn::Module::FullDb
