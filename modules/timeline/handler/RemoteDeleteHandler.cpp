#include "modules/timeline/handler/RemoteDeleteHandler.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

namespace {

// The cards that are the baseline's end the baseline, as a window reset does, so that every
// compare view answers alike that there is none; true when one did.
bool CancelDeletedBaseline(const std::vector<std::string>& rankIds)
{
    const bool baseline = std::any_of(rankIds.begin(), rankIds.end(), [](const std::string& id) {
        return Global::BaselineContext::Instance().IsBaselineFileId(id);
    });
    if (baseline) {
        Global::CancelCurrentBaseline(true);
    }
    return baseline;
}

// The ranks that another project holds from a file of its own lose only the file of the
// project the delete was asked in; the others are returned, to go in every project.
std::vector<std::string> DeleteProjectsOwnFiles(const ProjectName& project, const std::vector<std::string>& rankIds)
{
    std::vector<std::string> everywhere;
    auto& resolver = RankResolver::Instance();
    for (const std::string& id : rankIds) {
        const RankId rank(id);
        const bool own = !project.Empty() && resolver.FindRegistered(project, rank).has_value();
        if (!own || !resolver.HeldByAnotherProject(project, rank)) {
            everywhere.push_back(id);
            continue;
        }
        if (const auto path = resolver.ForgetProjectRank(project, rank)) {
            Server::ServerLog::Info("Remote delete closed the databases of ", path->Text(), " in project ",
                                    project.Text());
            DataBaseManager::Instance().DeleteFileDatabases(*path);
        }
    }
    return everywhere;
}

}  // namespace

bool RemoteDeleteHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::RemoteDeleteResponse>();
    SetBaseResponse(*request, *response);
    const auto& asked = dynamic_cast<Protocol::RemoteDeleteRequest&>(*request).params.rankId;
    if (CancelDeletedBaseline(asked)) {
        Server::ServerLog::Info("Remote delete of the baseline card cancelled the baseline");
    }
    const std::vector<std::string> rankIds = DeleteProjectsOwnFiles(ProjectName(request->projectName), asked);
    // DeleteFile needs the shared parser to exist.
    GetTraceFileParser(ParseTaskPool::Instance());
    TraceFileParser::DeleteFile(rankIds);
    TraceFileSimulationParser::Instance();
    TraceFileSimulationParser::DeleteFile(rankIds);
    // Every module finds ranks through their states and registered databases: both go, so no
    // view (NUMA, RL, the time range below) sees a deleted rank again.
    ParseStatusManager::Instance().Forget(rankIds);
    // What the deleted files registered of their times goes with them: the ranks' own, and
    // the minima their kernel and memory imports kept under the files' ids.
    std::set<std::string> leaving(rankIds.begin(), rankIds.end());
    for (const std::string& key : DataBaseManager::Instance().DeleteRankDatabases(rankIds)) {
        Server::ServerLog::Info("Remote delete closed the databases of ", key);
        leaving.insert(key);
        leaving.insert(std::string(KERNEL_PARSE_PREFIX) + key);
    }
    UpdateTimeRange(*response, leaving);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

void RemoteDeleteHandler::UpdateTimeRange(Protocol::RemoteDeleteResponse& response,
                                          const std::set<std::string>& deleted)
{
    const RebuiltTimeRange rebuilt = RebuildTimeRange(deleted);
    response.startTimeUpdated = rebuilt.startTimeUpdated;
    if (rebuilt.startTimeUpdated) {
        response.maxTimeStamp = rebuilt.maxDuration;
    }
}

}  // namespace Vorn::Module::Timeline
