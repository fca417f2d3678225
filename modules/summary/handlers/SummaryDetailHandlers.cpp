/*
 * Serves one page of operator details, for compute and for communication operators, through a
 * single shared template. Each handler casts its request and supplies its error kind and a
 * callable that runs its rows query. The template checks the parameters, finds the rank's
 * database, runs the rows query and then the count, and sends exactly one answer. The database
 * search goes from the most specific match to the broadest, and its order decides which file is
 * read.
 */
#include "modules/summary/handlers/SummaryDetailHandlers.h"

#include "common/ParamCheck.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/VirtualSummaryDataBase.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "modules/summary/handlers/SummaryStatisticsHandler.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

namespace {

// What differs between the two commands.
struct DetailKind {
    int32_t errorCode;
    const char* warning;
};

constexpr DetailKind COMPUTE_DETAIL = {QUERY_COMPUTE_DETAIL_FAILED,
                                       "Failed to query compute detail or query total num."};
constexpr DetailKind COMMUNICATION_DETAIL = {QUERY_COMMUNICATION_DETAIL_FAILED,
                                             "Failed to query communication detail or get total num."};

// The rank's operator database: the file the rank means in the request's project when that
// project imported it; else the one of the request's file id; else, as the cluster pages ask,
// the one of the rank within the cluster, of the rank id itself (a rank key, or the
// "[DRAVIK]<file>__<device>" id of a text rank) or of the database path the page names.
std::shared_ptr<VirtualSummaryDataBase> FindRankDatabase(const ProjectName& project, const FileId& fileId,
                                                         const std::string& rankId, const std::string& clusterPath,
                                                         const std::string& dbPath)
{
    // A rank known in the project settles the search: the result is returned even when it is null,
    // and none of the lookups below is tried.
    if (RankResolver::Instance().IsKnownIn(project, RankId(rankId))) {
        return Timeline::GetSummaryDatabase(project, RankId(rankId), false);
    }
    auto database = Timeline::GetSummaryDatabase(fileId, false);
    // Each later lookup runs only while the result is still null, so an earlier match is never
    // replaced. This one also needs a cluster path.
    if (database == nullptr && !clusterPath.empty()) {
        database = Timeline::GetSummaryDatabaseByFileName(clusterPath, RankId(rankId), false);
    }
    if (database == nullptr) {
        // The file id is derived here from the rank id alone, without the request's file id or
        // cluster.
        database = Timeline::GetSummaryDatabase(FileId(Operator::GetFileIdFromRankId(rankId)), false);
    }
    if (database == nullptr) {
        // A profiler database's file id is its path.
        database = Timeline::GetSummaryDatabase(dbPath.empty() ? fileId : FileId(dbPath), true);
    }
    return database;
}

// The two overloads let the template ask either parameter type for a database path. Overload
// resolution picks one at compile time.
std::string DbPathOf(const Protocol::ComputeDetailParams& params)
{
    return params.dbPath;
}

// Communication requests yield no path, so their last lookup in FindRankDatabase falls back to the
// file id.
std::string DbPathOf(const Protocol::CommunicationDetailParams& /*params*/)
{
    return "";
}

// Checks, the rows query, then the count query; one answer.
template <typename Request, typename Response, typename Rows>
bool AnswerDetailPage(const Request& request, const DetailKind& kind, Rows rowsOf)
{
    // The response exists before the check so that a refused request still gets an answer carrying
    // its base fields.
    auto response = NewAnswer<Response>(request);
    const auto& params = request.params;
    if (!CheckDetailParams(params.pageSize, params.currentPage, params.rankId, params.timeFlag, params.orderBy,
                           params.order)) {
        return AnswerParamsError(std::move(response));
    }
    const auto database = FindRankDatabase(ProjectName(request.projectName), RequestFileId(request), params.rankId,
                                           params.clusterPath, DbPathOf(params));
    // The order matters: `&&` guards the dereference against a null database and skips the count
    // when the rows query fails. If only the count fails, the rows already read stay in the
    // response, which is sent as a failure.
    if (database != nullptr && rowsOf(*database, params, *response) &&
        database->QueryTotalNum(params.timeFlag, response->totalNum)) {
        return Answer(std::move(response), true);
    }
    // A missing database, a failed rows query and a failed count all end here with the same
    // warning and code, so the log line doesn't tell them apart.
    Server::ServerLog::Warn(kind.warning);
    SetRequestError(kind.errorCode);
    return Answer(std::move(response), false);
}

}  // namespace

bool CheckDetailParams(int64_t pageSize, int64_t currentPage, const std::string& rankId, const std::string& timeFlag,
                       const std::string& orderBy, const std::string& order)
{
    // Both values count from 1 and both upper limits are included: a page size of 1000 passes,
    // 1001 and 0 don't. At the two limits the product is 1000 * 10000000000 = 10^13, which still
    // fits in int64_t, so a row offset computed from accepted values can't overflow that type.
    if (pageSize < 1 || pageSize > MAX_DETAIL_PAGE_SIZE || currentPage < 1 || currentPage > MAX_DETAIL_PAGE) {
        return false;
    }
    // The text checks need somewhere to write their message, but it ends with this function:
    // callers learn only that a parameter was refused, not which one.
    std::string error;
    return CheckParamText(rankId, error) && CheckParamText(timeFlag, error) &&
           CheckParamTextAllowEmpty(orderBy, error) && CheckParamTextAllowEmpty(order, error);
}

bool QueryComputeDetailInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::ComputeDetailRequest>(request);
    if (query == nullptr) {
        return false;
    }
    // Request and response types are named explicitly because the response type can't be deduced
    // from the arguments. The lambda captures nothing and passes the rows query's success on to
    // the template.
    return AnswerDetailPage<Protocol::ComputeDetailRequest, Protocol::ComputeDetailResponse>(
        *query, COMPUTE_DETAIL,
        [](VirtualSummaryDataBase& database, const Protocol::ComputeDetailParams& params,
           Protocol::ComputeDetailResponse& response) {
            return database.QueryComputeDetail(params, response.computeDetails);
        });
}

bool QueryCommunicationDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::CommunicationDetailRequest>(request);
    if (query == nullptr) {
        return false;
    }
    // Same path as the compute page; only the types, the error kind and the rows query differ, so
    // a change to the template affects both commands.
    return AnswerDetailPage<Protocol::CommunicationDetailRequest, Protocol::CommunicationDetailResponse>(
        *query, COMMUNICATION_DETAIL,
        [](VirtualSummaryDataBase& database, const Protocol::CommunicationDetailParams& params,
           Protocol::CommunicationDetailResponse& response) {
            return database.QueryCommunicationDetail(params, response.communicationDetails);
        });
}

}  // namespace Vorn::Module::Summary
