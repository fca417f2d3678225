/*
 * Answers two requests about the extra tables of a text trace: the list of their names and one
 * page of one table. Both handlers look up the rank's database, need it to be a TextTraceDatabase,
 * and fill a response that is then sent as failed or succeeded. The detail handler finds its table
 * by position in the catalogue or through a data link, then reads columns, page and row count with
 * one shared query. Positions refer to the catalogue in the order QueryTableDataNames returns it,
 * which is also the order of the list reply.
 */
#include "modules/timeline/handler/TableDataHandlers.h"

#include <string>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* LINKED_TABLE_TYPE = "1";

// The query of one page of `table`, before any equality condition.
TableQueryParams PageQuery(const Protocol::TableDataDetailParams& params, const std::string& table)
{
    TableQueryParams query;
    query.pageSize = static_cast<uint64_t>(params.pageSize);
    query.currentPage = static_cast<uint64_t>(params.currentPage);
    query.orderBy = params.orderBy;
    query.order = params.order;
    query.tableName = table;
    for (const auto& filter : params.filterconditions) {
        query.likeFilters.emplace_back(filter.col, filter.content);
    }
    return query;
}

// The page and the count get the same query and columns, so a filter added to the query reaches
// both and totalNum stays in step with the rows shown.
void FillPage(TextTraceDatabase& database, const TableQueryParams& query, Protocol::TableDataDetailResponse& body)
{
    const std::vector<TableColumn> columns = database.GetTableColumns(query.tableName);
    for (const auto& column : columns) {
        body.columnAttr.push_back({column.name, column.type, column.key});
    }
    body.tableData = database.QueryByPage(query, columns);
    body.totalNum = database.QueryCount(query, columns);
}

void FillTableByPosition(TextTraceDatabase& database, const Protocol::TableDataDetailParams& params,
                         Protocol::TableDataDetailResponse& body)
{
    const auto catalogue = database.QueryTableDataNames();
    // Taken as unsigned, a negative position is out of range too.
    const auto position = static_cast<uint64_t>(params.selectKey);
    // With three catalogued tables, selectKey 2 opens the third. Out of range, the body keeps no
    // columns and no rows, and the request still succeeds.
    if (position >= catalogue.size()) {
        return;
    }
    FillPage(database, PageQuery(params, catalogue[position].first), body);
}

// Every condition compares the link's target column; the conditions' own columns only name
// the link.
void FillLinkedTable(TextTraceDatabase& database, const Protocol::TableDataDetailParams& params,
                     Protocol::TableDataDetailResponse& body)
{
    // front() needs at least one condition. The handler makes sure of that before it calls this.
    const auto links = database.QueryDataLink(params.equalConditions.front().col);
    if (links.empty()) {
        return;
    }
    const auto& [targetTable, targetColumn] = links.front();
    TableQueryParams query = PageQuery(params, targetTable);
    for (const auto& condition : params.equalConditions) {
        // Conditions a=5 and b=7 give two filters on targetColumn, with contents 5 and 7. The link
        // itself is looked up by a, the first condition's column.
        query.equalFilters.emplace_back(targetColumn, condition.content);
    }
    FillPage(database, query, body);
}

}  // namespace

bool QueryTableDataNameListHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& listRequest = dynamic_cast<Protocol::TableDataNameListRequest&>(*request);
    const auto& params = listRequest.params;
    auto response = std::make_unique<Protocol::TableDataNameListResponse>();
    SetBaseResponse(listRequest, *response);
    SetResponseResult(*response, true);

    const auto connection = GetTraceDatabase(RankId(params.rankId));
    if (!connection) {
        Server::ServerLog::Error("Query table data name list failed to get connection.");
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    // The cast gives null for a database of another kind. The list request then fails, while the
    // detail request answers with an empty success.
    const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(connection);
    if (!database) {
        Server::ServerLog::Warn("Failed to get text connection when query table names,ID: ", params.rankId);
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const auto translations = database->QueryTranslations(params.isZh);
    for (const auto& [table, viewName] : database->QueryTableDataNames()) {
        const auto text = translations.find(viewName);
        // A view without a translation is listed with an empty text instead of being left out,
        // because a dropped entry would shift the positions FillTableByPosition counts by.
        response->layers.push_back({viewName, text == translations.end() ? "" : text->second});
    }
    return SendSucceeded(std::move(response));
}

bool QueryTableDataDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& detailRequest = dynamic_cast<Protocol::TableDataDetailRequest&>(*request);
    const auto& params = detailRequest.params;
    auto response = std::make_unique<Protocol::TableDataDetailResponse>();
    SetBaseResponse(detailRequest, *response);
    SetResponseResult(*response, true);

    const auto connection = GetTraceDatabase(RankId(params.rankId));
    if (!connection) {
        Server::ServerLog::Error("Query table data detail failed to get connection.");
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const bool byPosition = params.type.empty();
    const bool linked = params.type == LINKED_TABLE_TYPE && !params.equalConditions.empty();
    // Another type, or a link type without conditions, gets an empty successful reply. The test
    // comes after the connection check, so a missing database still fails such a request.
    if (!byPosition && !linked) {
        return SendSucceeded(std::move(response));
    }
    const auto database = std::dynamic_pointer_cast<TextTraceDatabase>(connection);
    if (!database) {
        Server::ServerLog::Warn("Failed to get text connection when query table detail,ID: ", params.rankId);
        return SendSucceeded(std::move(response));
    }
    if (byPosition) {
        FillTableByPosition(*database, params, *response);
    } else {
        FillLinkedTable(*database, params, *response);
    }
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
