/*
 * Turns a curve request into a view definition and runs it in the database of the request's file
 * id. HandleRequest checks the slice name before anything else, because the name becomes part of
 * the statement, and then picks a builder by curve type. The builder gets the lane's track id from
 * TrackInfoManager, forms the view name from slice name and id, and passes the statement to
 * RunViewStatement. An empty view name is how a failure travels back up to the reply.
 */
#include "modules/timeline/handler/CreateCurveHandler.h"

#include <utility>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/inference/LineCurveView.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

// Dropping first lets the same request be repeated: the view is defined anew instead of failing
// because its name is taken.
std::string ViewPrefix(const std::string& viewName)
{
    return "DROP VIEW IF EXISTS '" + viewName + "'; CREATE VIEW '" + viewName + "' AS ";
}

// GetTrackId registers an unknown lane, so a new id is created here rather than the request being
// refused.
uint64_t LaneTrackId(const Protocol::CreateCurveRequest& request)
{
    const auto& params = request.params;
    return TrackInfoManager::Instance().GetTrackId(params.fileId, params.pid, params.tid);
}

}  // namespace

CreateCurveHandler::CreateCurveHandler() : CreateCurveHandler(QLV::ServitizationOpenApi::Create()) {}

// The api may be null; RunViewStatement then reports that no view was made.
CreateCurveHandler::CreateCurveHandler(std::shared_ptr<QLV::ServitizationOpenApi> api)
    : servitizationApi(std::move(api))
{
}

bool CreateCurveHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A cast to a reference throws std::bad_cast when the request is of another type.
    const auto& curveRequest = dynamic_cast<const Protocol::CreateCurveRequest&>(*request);
    auto response = std::make_unique<Protocol::CreateCurveResponse>();
    SetBaseResponse(curveRequest, *response);
    // The name is pasted into the view statement: only the plain-name characters may pass.
    if (!StringUtil::IsValidName(curveRequest.params.x)) {
        Server::ServerLog::Error("The current input does not support generating line graphs");
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    const std::string& type = curveRequest.params.type;
    // Any other type is answered as a success without a view being made.
    if (type != LINE_CURVE && type != BUBBLE_CURVE) {
        SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
        return true;
    }
    response->curveName = type == LINE_CURVE ? CreateLineCurveView(curveRequest) : CreateBubbleCurveView(curveRequest);
    if (response->curveName.empty()) {
        return SendFailure(std::move(response), CONNECT_DATABASE_FAILED);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

std::string CreateCurveHandler::LineCurveStatement(const std::string& viewName, const std::string& sliceName,
                                                   uint64_t trackId, uint64_t offset)
{
    return ViewPrefix(viewName) + QLV::LineCurveSelect(sliceName, trackId, offset) + ";";
}

// A gap runs from one slice's end to the start of the next slice by timestamp. Slices 10-20, 35-40
// and 38-50 give 15, -2 and NULL for the last one; "duration > 0" drops the negative and the NULL.
// With offset 5 one row remains: startTime 15, duration 15. The window average is computed after
// WHERE, so it covers the positive gaps only.
std::string CreateCurveHandler::BubbleCurveStatement(const std::string& viewName, const std::string& sliceName,
                                                     uint64_t trackId, uint64_t offset)
{
    return ViewPrefix(viewName) +
           "WITH gaps AS (SELECT timestamp,end_time,LEAD( timestamp ) OVER ( ORDER BY timestamp ) - end_time AS "
           "duration FROM slice WHERE track_id = " +
           std::to_string(trackId) + " AND name = '" + sliceName + "' ORDER BY timestamp ) SELECT end_time - " +
           std::to_string(offset) + " as startTime,duration,AVG( duration ) OVER ( ) AS avg_duration FROM gaps " +
           "WHERE duration > 0;";
}

std::string CreateCurveHandler::CreateLineCurveView(const Protocol::CreateCurveRequest& request)
{
    const uint64_t trackId = LaneTrackId(request);
    const std::string& name = request.params.x;
    const std::string viewName = name + "_" + std::to_string(trackId) + "_curve";
    return RunViewStatement(request.params.fileId, viewName,
                            LineCurveStatement(viewName, name, trackId, TraceTimeManager::Instance().GetMinTimestamp()));
}

std::string CreateCurveHandler::CreateBubbleCurveView(const Protocol::CreateCurveRequest& request)
{
    const uint64_t trackId = LaneTrackId(request);
    const std::string& name = request.params.x;
    // The "_bubble_" part keeps this view apart from the line curve's view of the same slice name
    // and track.
    const std::string viewName = name + "_bubble_" + std::to_string(trackId) + "_curve";
    return RunViewStatement(
        request.params.fileId, viewName,
        BubbleCurveStatement(viewName, name, trackId, TraceTimeManager::Instance().GetMinTimestamp()));
}

std::string CreateCurveHandler::RunViewStatement(const std::string& fileId, const std::string& viewName,
                                                 const std::string& statement)
{
    // The null test comes first, so a handler without an api returns the empty name instead of
    // dereferencing it.
    const bool created = servitizationApi && servitizationApi->CreateCurveView(fileId, statement);
    return created ? viewName : std::string();
}

}  // namespace Vorn::Module::Timeline
