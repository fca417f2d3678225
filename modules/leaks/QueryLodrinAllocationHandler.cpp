/*
 * Answers a request for a memory curve with a ready-made body text. HandleRequest checks the
 * window and the texts, opens the database and looks the text up in keptCurves under a key built
 * from the request. When it has to be built, ReadCurve queries the points, PadAllocations
 * stretches them to the window's ends, and BuildStepLine reduces three of their values to lines
 * before the whole is written out. Padding has to come first, because the lines and the curve's
 * lowest and highest time are taken from the padded points.
 */
#include "modules/leaks/QueryLodrinAllocationHandler.h"

#include <utility>

#include "common/ParamCheck.h"
#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"

namespace Vorn::Module::Lodrin {

namespace {

// The largest signed 64-bit value; request times are unsigned and could exceed it.
constexpr uint64_t LARGEST_TIME = 9223372036854775807ULL;

// Makes a point that carries the request's device, type and flag but no usage values; the caller
// fills those in when it has some.
MemoryAllocation PointAt(uint64_t timestamp, const Protocol::LodrinMemoryAllocationReqParams& params)
{
    MemoryAllocation point;
    point.timestamp = timestamp;
    point.deviceId = params.deviceId;
    point.eventType = params.eventType;
    point.optimized = params.optimized;
    return point;
}

}  // namespace

bool QueryLodrinAllocationHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A request of another type makes this reference cast throw std::bad_cast.
    const auto& typed = dynamic_cast<const Protocol::LodrinMemoryAllocationRequest&>(*request);
    const auto& params = typed.params;
    auto response = std::make_unique<Protocol::LodrinMemoryAllocationsResponse>();
    SetBaseResponse(typed, *response);
    // Equal ends pass, and so does 0 to 0, which PadAllocations takes as the whole dump. An end of
    // 0 with a later start is refused here.
    if (params.endTimestamp < params.startTimestamp) {
        return Fail(std::move(response),
                    "The start timestamp (startTimestamp) should be less than the end timestamp (endTimestamp).");
    }
    // Checking the end is enough, since the start is already known not to be larger.
    if (params.endTimestamp > LARGEST_TIME) {
        return Fail(std::move(response), "Invalid timestamp, detail: exceeds the maximum limit of " +
                                             std::to_string(LARGEST_TIME));
    }
    std::string reason;
    if (!CheckParamText(params.deviceId, reason)) {
        return Fail(std::move(response), "Invalid deviceId, detail: " + reason);
    }
    if (!CheckParamText(params.eventType, reason)) {
        return Fail(std::move(response), "Invalid eventType, detail: " + reason);
    }
    const auto database = OpenLeakDatabase();
    if (!database) {
        Server::ServerLog::Error("Get lodrin memory database failed when querying allocations.");
        return Fail(std::move(response), "Get lodrin memory database failed when querying allocations.");
    }
    // Whatever changes the body must be part of the key, or one request would get another's curve.
    // The database path keeps equal requests on different dumps apart.
    std::string key;
    AppendKeyField(key, database->GetDbPath());
    AppendKeyField(key, params.deviceId);
    AppendKeyField(key, params.eventType);
    AppendKeyField(key, std::to_string(params.startTimestamp));
    AppendKeyField(key, std::to_string(params.endTimestamp));
    AppendKeyField(key, params.optimized ? "optimized" : "plain");
    AppendKeyField(key, params.relativeTime ? "relative" : "absolute");
    const auto body = keptCurves.GetOrBuild(ParseStatusManager::Instance().GetImportGeneration(), key,
                                            database->IsParseFinished(), [&]() -> std::optional<std::string> {
                                                Protocol::LodrinMemoryAllocationsResponse curve;
                                                ReadCurve(*database, params, curve);
                                                std::string text;
                                                // A curve without points is still written and
                                                // answered as a success; only a failed write gives
                                                // no text.
                                                if (!curve.WriteBody(text)) {
                                                    return std::nullopt;
                                                }
                                                return text;
                                            });
    if (body == nullptr) {
        return Fail(std::move(response), QUERY_FAILED);
    }
    // The response refers to the built text, so its own curve fields stay unfilled.
    response->keptBody = body;
    return Succeed(std::move(response));
}

void QueryLodrinAllocationHandler::ReadCurve(FullDb::LodrinDatabase& database,
                                             const Protocol::LodrinMemoryAllocationReqParams& params,
                                             Protocol::LodrinMemoryAllocationsResponse& curve)
{
    std::vector<MemoryAllocation> points;
    database.QueryAllocations(params, points);
    PadAllocations(points, params);
    // After successful padding there is at least the opening point, so this is reached only when
    // padding could not open the database and the query found nothing.
    if (points.empty()) {
        Server::ServerLog::Warn("Query memory allocations: empty data.");
        return;
    }
    // The member pointer picks the value to trace; totalSize gets no line and is found only in the
    // points.
    curve.reservedLine = BuildStepLine(points, &MemoryAllocation::reservedSize);
    curve.processUsedLine = BuildStepLine(points, &MemoryAllocation::processUsed);
    curve.deviceUsedLine = BuildStepLine(points, &MemoryAllocation::deviceUsed);
    curve.minTimestamp = points.front().timestamp;
    curve.maxTimestamp = points.back().timestamp;
    // Comes last because it moves the points away, and the lines and times above still read them.
    curve.allocations = std::move(points);
}

void QueryLodrinAllocationHandler::PadAllocations(std::vector<MemoryAllocation>& points,
                                                  const Protocol::LodrinMemoryAllocationReqParams& params)
{
    const auto database = OpenLeakDatabase();
    if (!database) {
        Server::ServerLog::Error("Get lodrin memory database failed when padding allocations.");
        return;
    }
    const uint64_t minimum = database->GetMinTimestamp();
    const uint64_t maximum = database->GetMaxTimestamp();
    // The latest earlier point is looked up in absolute time, while the curve keeps the request's
    // own time base. With a minimum of 1000 and a relative start of 50, the lookup uses 1050 and
    // the opening point is placed at 50.
    const uint64_t offset = params.relativeTime ? minimum : 0;
    uint64_t start = params.startTimestamp;
    uint64_t end = params.endTimestamp;
    uint64_t absoluteStart = offset + params.startTimestamp;
    // An end of 0 selects the whole dump. For times 1000 to 5000 the window becomes 0 to 4000 when
    // relative, else 1000 to 5000.
    if (params.endTimestamp == 0) {
        start = params.relativeTime ? 0 : minimum;
        end = params.relativeTime ? maximum - minimum : maximum;
        absoluteStart = minimum;
    }
    auto first = database->QueryLatestAllocation(params.deviceId, params.eventType, absoluteStart);
    MemoryAllocation opening = first ? *first : PointAt(start, params);
    // The point found may lie well before the window; its values still hold at the start, so only
    // its time is changed.
    opening.timestamp = start;
    // A real point at the start wins over the opening one, which avoids two points at one time.
    // From here on the vector is not empty, as the calls to back() below require.
    if (points.empty() || points.front().timestamp != start) {
        points.insert(points.begin(), opening);
    }
    if (points.back().timestamp != end) {
        // The usage stays level from the last point to the window's end, so its four values are
        // carried over.
        MemoryAllocation closing = PointAt(end, params);
        closing.totalSize = points.back().totalSize;
        closing.reservedSize = points.back().reservedSize;
        closing.processUsed = points.back().processUsed;
        closing.deviceUsed = points.back().deviceUsed;
        points.push_back(closing);
    }
}

std::vector<Protocol::LodrinUsagePoint> QueryLodrinAllocationHandler::BuildStepLine(
    const std::vector<MemoryAllocation>& points, uint64_t MemoryAllocation::*field)
{
    std::vector<Protocol::LodrinUsagePoint> line;
    bool anyValue = false;
    for (const auto& point : points) {
        anyValue = anyValue || point.*field != 0;
    }
    if (!anyValue) {
        return line;
    }
    // Each pass consumes one run of equal values. A run of one point adds a single entry, so 0 at
    // 0, then 5 at 10 and 20, gives (0, 0), (10, 5), (20, 5).
    size_t runStart = 0;
    while (runStart < points.size()) {
        size_t runEnd = runStart;
        while (runEnd + 1 < points.size() && points[runEnd + 1].*field == points[runStart].*field) {
            ++runEnd;
        }
        line.push_back({points[runStart].timestamp, points[runStart].*field});
        if (runEnd > runStart) {
            line.push_back({points[runEnd].timestamp, points[runEnd].*field});
        }
        runStart = runEnd + 1;
    }
    return line;
}

}  // namespace Vorn::Module::Lodrin
