/*
 * Answers a rank's curve requests: the list of its curve views, one view's reduced lines, and one
 * page of a view as a table. Each method casts the request to its own type, fills a response
 * through `repo` and moves it into SendResponse, so every field must be set before that call. The
 * view's columns are looked up ahead of its data, since the data queries need them and an empty
 * list means there is nothing to read.
 */
#include <memory>
#include <utility>

#include "framework/WsSession.h"
#include "modules/inference/CurveReduction.h"
#include "modules/inference/QLVRequestHandler.h"
#include "protocol/QlvMessages.h"

namespace Vorn::Module::QLV {

// Every curve request is answered with success: what fails leaves its fields empty, and the
// repository has logged why.

bool CurveGroupHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A request of another type makes this reference cast throw std::bad_cast.
    const auto& typed = dynamic_cast<const Protocol::QLVGroupRequest&>(*request);
    auto response = std::make_unique<Protocol::QLVGroupResponse>();
    SetBaseResponse(typed, *response);
    for (auto& view : repo->QueryAllViews(typed.rankId)) {
        response->groups.push_back(Protocol::QLVGroupItem{view, view});
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

bool QLVCurveHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::QLVUsageViewParamsRequest&>(*request);
    auto response = std::make_unique<Protocol::QLVUsageViewResponse>();
    SetBaseResponse(typed, *response);
    if (!typed.type.empty()) {
        response->description = repo->QueryTableNameDesc(typed.rankId, typed.type, typed.isZh);
        const auto columns = repo->QueryTableInfoByName(typed.rankId, typed.type);
        // The first column is the horizontal value, so a curve needs at least one more. Otherwise
        // lines and legends stay empty while the description is still answered.
        if (columns.size() >= 2) {
            response->lines = ReduceCurve(repo->QueryDataByColumn(typed.rankId, typed.type, columns));
            for (const auto& column : columns) {
                // Legends follow column order: `legends[i]` names cell `i` of each line, the
                // horizontal value included.
                response->legends.push_back(column.key);
            }
        }
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

bool QLVCurveTableDatailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::QLVTableRequest&>(*request);
    auto response = std::make_unique<Protocol::QLVTableViewResponse>();
    SetBaseResponse(typed, *response);
    TableQueryParams query;
    query.pageSize = typed.pageSize;
    query.currentPage = typed.currentPage;
    query.fileId = typed.rankId;
    query.orderBy = typed.orderBy;
    query.order = typed.order;
    query.tableName = typed.type;
    query.startTime = typed.startTime;
    query.endTime = typed.endTime;
    const auto columns = typed.type.empty() ? std::vector<TableColumn>{}
                                            : repo->QueryTableInfoByName(typed.rankId, typed.type);
    if (!columns.empty()) {
        response->operatorDetail = repo->QueryDataByColumnPage(query, columns);
        // Counted under the same range as the page, on the first column, so the total spans all
        // pages.
        response->totalNum = repo->QueryCountByTableName(query, columns.front().key);
        for (const auto& column : columns) {
            response->columnAttr.push_back(Protocol::QLVColumnAttr{column.name, column.type, column.key});
        }
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::QLV
