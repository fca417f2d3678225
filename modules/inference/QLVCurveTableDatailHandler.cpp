/*
 * Answers a request for one page of a view: the request's paging, order and time range are copied
 * into a query, the view's columns are looked up, and the page is read against them. The columns
 * come first because both the page query and the reply's column list need them.
 */
#include "modules/inference/QLVCurveTableDatailHandler.h"

#include <memory>
#include <utility>
#include <vector>

#include "framework/WsSession.h"
#include "protocol/QlvMessages.h"

namespace Vorn::Module::QLV {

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
    // An unnamed view or one without columns skips the page query and is still answered as a
    // success, with no rows and no columns.
    if (!columns.empty()) {
        // The call returns the page's rows and fills the total through its last argument.
        response->operatorDetail = repo->QueryKeptPage(query, columns, response->totalNum);
        for (const auto& column : columns) {
            response->columnAttr.push_back(Protocol::QLVColumnAttr{column.name, column.type, column.key});
        }
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::QLV
