/*
 * Answers a request for one view's curve by asking the repository for its description, its columns
 * and its reduced lines, then sending one response. The queries are separate, so the count of
 * resets is taken before them and compared after them to tell a whole answer from a torn one.
 * Failed reads are answered too, with a text.
 */
#include "modules/inference/QLVCurveHandler.h"

#include <memory>
#include <utility>
#include <vector>

#include "framework/WsSession.h"
#include "protocol/QlvMessages.h"

namespace Vorn::Module::QLV {

namespace {

constexpr int ERROR_CODE = 9999;
constexpr const char* RESET_TEXT = "The service data was reset while its curve was read; import it again.";
constexpr const char* NO_RANK_TEXT = "No service data is open under the rank id: it was reset or never imported.";

}  // namespace

bool QLVCurveHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::QLVUsageViewParamsRequest&>(*request);
    auto response = std::make_unique<Protocol::QLVUsageViewResponse>();
    SetBaseResponse(typed, *response);
    if (typed.type.empty()) {
        SendResponse(std::move(response), true, "", ERROR_CODE);
        return true;
    }
    // Must be taken before the first query: with 3 here and 4 at the end, a reset fell between and
    // whatever was read is refused.
    const uint64_t resets = repo->ResetCount();
    response->description = repo->QueryTableNameDesc(typed.rankId, typed.type, typed.isZh);
    const auto columns = repo->QueryTableInfoByName(typed.rankId, typed.type);
    // One column would be a first column with no series beside it, so such a view gets neither
    // legends nor lines.
    if (columns.size() >= 2) {
        if (const auto lines = repo->QueryReducedCurve(typed.rankId, typed.type, columns)) {
            response->lines = *lines;
        }
        for (const auto& column : columns) {
            response->legends.push_back(column.key);
        }
    }
    // Each query borrows its own connection: a reset between two of them leaves the answer
    // part read, and one before the first leaves nothing to read. Neither is an empty curve.
    if (repo->ResetCount() != resets) {
        SendResponse(std::move(response), false, RESET_TEXT, ERROR_CODE);
    } else if (!repo->HasRank(typed.rankId)) {
        SendResponse(std::move(response), false, NO_RANK_TEXT, ERROR_CODE);
    } else {
        SendResponse(std::move(response), true, "", ERROR_CODE);
    }
    return true;
}

}  // namespace Vorn::Module::QLV
