/*
 * Answers the detail-view requests: each handler creates its response, copies the request's base
 * fields into it, fills it and sends it once through Send. Base info, roofline and cacheline
 * records are read from the parser here, while the other views are filled by the Fill...Response
 * functions. A view that cannot be filled is mostly answered as a failure with a reason, but
 * roofline and cacheline records answer success with empty data. The handler's return value equals
 * the success flag sent.
 */
#include "modules/source/handler/SourceDetailsHandlers.h"

#include <fstream>

#include "common/ParamCheck.h"
#include "common/SafeFile.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/source/DetailsCompare.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Module::Source {

using Server::ServerLog;

namespace {

constexpr int SOURCE_ERROR_CODE = 9999;

// The block id of a memory view: a refusal is logged with the command and answered with its text.
bool CheckBlockId(const Protocol::Request& request, const std::string& blockId, std::string& error)
{
    if (CheckParamText(blockId, error)) {
        return true;
    }
    ServerLog::Error("Parameter of command ", request.command, " is invalid, error:", error);
    return false;
}

// Takes the response over, so a caller must have finished filling it. The error code is passed on
// success too; `ok` tells the two cases apart.
template <typename Response>
bool Send(std::unique_ptr<Response> response, bool ok, const std::string& message = "")
{
    SendResponse(std::move(response), ok, message, SOURCE_ERROR_CODE);
    return ok;
}

}  // namespace

bool QueryDetailsBaseInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The cast is to a reference, so a request of another class throws std::bad_cast instead of
    // giving null.
    const auto& typed = dynamic_cast<const Protocol::SourceDetailBaseInfoRequest&>(*request);
    auto response = std::make_unique<Protocol::DetailsBaseInfoResponse>();
    SetBaseResponse(typed, *response);
    auto& parser = SourceFileParser::Instance();
    std::string reason;
    // The opened file goes into `compare` and the baseline into `baseline`; without the opened
    // file there is nothing to show, so its failure ends the request.
    if (!parser.GetDetailsBaseInfo(response->baseInfo.compare, false, &reason)) {
        return Send(std::move(response), false, "Get detail base info error: " + reason);
    }
    // A baseline that cannot be read costs only a warning: the answer still succeeds and carries
    // the opened file's data.
    if (typed.isCompared && !parser.GetDetailsBaseInfo(response->baseInfo.baseline, true)) {
        ServerLog::Warn("Get baseline details base info fail.");
    }
    return Send(std::move(response), true);
}

bool QueryDetailsLoadInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::SourceDetailsLoadInfoRequest&>(*request);
    auto response = std::make_unique<Protocol::DetailsLoadInfoResponse>();
    SetBaseResponse(typed, *response);
    std::string reason;
    const bool ok = FillLoadInfoResponse(typed, *response, reason);
    // The reason is sent only on failure; on success the message stays empty whatever the filler
    // wrote into it.
    return Send(std::move(response), ok, ok ? "" : reason);
}

bool QueryDetailsMemoryGraphHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::DetailsMemoryGraphRequest&>(*request);
    auto response = std::make_unique<Protocol::DetailsMemoryGraphResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    // The block id is checked before any block is read, so a refused id is answered with the
    // check's own text.
    if (!CheckBlockId(typed, typed.blockId, error)) {
        return Send(std::move(response), false, error);
    }
    std::string reason;
    const bool ok = FillMemoryGraphResponse(typed, *response, reason);
    return Send(std::move(response), ok, ok ? "" : reason);
}

bool QueryDetailsMemoryTableHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::DetailsMemoryTableRequest&>(*request);
    auto response = std::make_unique<Protocol::DetailsMemoryTableResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckBlockId(typed, typed.blockId, error)) {
        return Send(std::move(response), false, error);
    }
    std::string reason;
    const bool ok = FillMemoryTableResponse(typed, *response, reason);
    return Send(std::move(response), ok, ok ? "" : reason);
}

bool QueryInterCoreLoadAnalysisGraphHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::DetailsInterCoreLoadGraphRequest&>(*request);
    auto response = std::make_unique<Protocol::DetailsInterCoreLoadGraphResponse>();
    SetBaseResponse(typed, *response);
    std::string reason;
    const bool ok = FillInterCoreLoadGraphResponse(typed, *response, reason);
    return Send(std::move(response), ok, ok ? "" : reason);
}

bool QueryDetailsRooflineHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::DetailsRooflineResponse>();
    SetBaseResponse(*request, *response);
    if (!SourceFileParser::Instance().GetRoofline(response->roofline)) {
        // A failed read may already have set `soc`; resetting the whole record keeps a half-filled
        // roofline out of the answer, which is still sent as a success.
        response->roofline = {};
    }
    return Send(std::move(response), true);
}

std::string QueryCachelineRecordHandler::ReadCachelineRecords(const std::string& path)
{
    // The positions come from the opened file's index whatever `path` names, so `path` has to be
    // that same file for the byte ranges to fit.
    return ReadCachelineRecords(path, SourceFileParser::Instance().GetBlockPositions(CACHELINE_RECORDS));
}

// Returns the text of the first block in `positions`, or an empty string when the file does not
// open or the list is empty. The caller must pass a path and positions that belong together.
std::string QueryCachelineRecordHandler::ReadCachelineRecords(const std::string& path,
                                                              const std::vector<BlockPosition>& positions)
{
    std::ifstream stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (stream.fail()) {
        ServerLog::Error("Can't open file, please check file exist or not, file name: ", path);
        return {};
    }
    // Tested after the open, so a file that cannot be opened is logged even when it has no such
    // block. It also guards front(), which is undefined on an empty vector.
    if (positions.empty()) {
        return {};
    }
    // Only the first block is read: with three positions, the second and third are ignored.
    return GetContentString(stream, positions.front(), BLOCK_TEXT_LIMIT);
}

bool QueryCachelineRecordHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::CachelineRecordResponse>();
    SetBaseResponse(*request, *response);
    // The path and the positions copied together: this handler runs on the pool, beside imports.
    const DataSetCopy opened = SourceFileParser::Instance().CopyDataSet(false);
    const auto found = opened.index.find(CACHELINE_RECORDS);
    // A file without cacheline blocks has no entry in the index; it becomes an empty list here and
    // so an empty `records` in a successful answer.
    response->records = ReadCachelineRecords(
        opened.path, found == opened.index.end() ? std::vector<BlockPosition>{} : found->second);
    return Send(std::move(response), true);
}

bool QueryTopWarpStallReasonHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::SourceTopWarpStallReasonRequest&>(*request);
    auto response = std::make_unique<Protocol::TopWarpStallReasonResponse>();
    SetBaseResponse(typed, *response);
    // This filler gives no reason, so a failure goes out with an empty message and the error code
    // alone.
    const bool ok = FillTopWarpStallReasonResponse(typed, *response);
    return Send(std::move(response), ok);
}

}  // namespace Vorn::Module::Source
