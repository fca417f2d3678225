#include "modules/timeline/handler/ParseCardsHandler.h"

#include <set>
#include <utility>

#include "common/ParseStatusManager.h"
#include "database/PlatformFileId.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* REFUSED_DB_PATH_TEXT = "The database path of the card is refused: ";

}  // namespace

std::string ParseCardsHandler::CheckDatabasePath(const std::string& dbPath)
{
    // The file may not exist yet: then the parser creates it in a folder it must be able
    // to write.
    if (!dbPath.empty() && !FileUtil::CheckFilePathExist(dbPath)) {
        return FileUtil::CheckPathSecurity(FileUtil::GetParentPath(dbPath), FileUtil::MODE_WRITE_DIR).reason;
    }
    return FileUtil::CheckPathSecurity(dbPath, FileUtil::MODE_DATABASE).reason;
}

bool ParseCardsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& params = dynamic_cast<Protocol::ParseCardsRequest&>(*request).params;
    std::set<std::string> handled;
    std::vector<RefusedCard> refusedCards;
    for (size_t i = 0; i < params.cards.size() && i < params.dbPaths.size(); ++i) {
        const std::string fileId = Platform::StripPlatformFileId(params.cards[i]);
        if (!handled.insert(fileId).second) {
            continue;
        }
        RefusedCard refused;
        if (!StartCard(params.cards[i], fileId, params.dbPaths[i], refused)) {
            refusedCards.push_back(std::move(refused));
        }
    }
    auto response = std::make_unique<Protocol::ParseCardsResponse>();
    SetBaseResponse(*request, *response);
    SetResponseResult(*response, true, "", 9999);
    response->isContinueParse = true;
    SendResponse(std::move(response), true, "", 9999);
    // After the reply, like every other parse event of these cards.
    for (const auto& refused : refusedCards) {
        ProjectParserBase::SendParseFailEvent(refused.fileId, refused.dbPath, REFUSED_DB_PATH_TEXT + refused.reason);
    }
    return true;
}

bool ParseCardsHandler::StartCard(const std::string& cardId, const std::string& fileId, const std::string& dbPath,
                                  RefusedCard& refused)
{
    const ParseCardInfo card = ParseStatusManager::Instance().GetParseCard(fileId);
    if (card.filePaths.empty()) {
        Server::ServerLog::Warn("Parse cards file path is empty. card: ", cardId);
        return true;
    }
    if (card.type == CARD_KIND_SERVICE_DB || card.type == CARD_KIND_FTRACE_DB) {
        // The pending database is both the file list and the file id, as at import.
        const std::string& database = card.filePaths.front();
        GetTraceFileParser(ParseTaskPool::Instance()).Parse(card.filePaths, fileId, database, database);
        return true;
    }
    if (card.type != CARD_KIND_TRACE_JSON && card.type != CARD_KIND_GRAPH_DEBUG_JSON) {
        FullDb::FullDbParser::Instance().StartParse({fileId}, card.filePaths.front());
        return true;
    }
    if (auto reason = CheckDatabasePath(dbPath); !reason.empty()) {
        Server::ServerLog::Warn("Parse cards database path is refused. card: ", cardId, ", reason: ", reason);
        refused = {fileId, dbPath, std::move(reason)};
        return false;
    }
    auto& pool = ParseTaskPool::Instance();
    FileParser& parser = card.type == CARD_KIND_GRAPH_DEBUG_JSON
                             ? static_cast<FileParser&>(GetBRQGraphDebugJsonFileParser(pool))
                             : static_cast<FileParser&>(GetTraceFileParser(pool));
    parser.Parse(card.filePaths, fileId, "", dbPath);
    return true;
}

}  // namespace Vorn::Module::Timeline
