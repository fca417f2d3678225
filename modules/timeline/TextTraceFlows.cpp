// Flows of an imported trace: the categories present, and the points of one flow id that the
// simulation road pairs.
#include <string>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/TextTraceDatabase.h"
#include "modules/timeline/TextTraceQuerySupport.h"
#include "modules/timeline/TimelineValueRecords.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

// Appends each distinct category of the flow table once, without clearing what the caller's list
// already holds. A table with no flows gives true and adds nothing; false means the statement
// could not be prepared or run.
bool TextTraceDatabase::QueryFlowCategoryList(std::vector<std::string>& categories)
{
    auto statement = CreatePreparedStatement("SELECT cat FROM " + flowTable + " GROUP BY cat");
    if (!statement) {
        ServerLog::Error("Query flow category list failed!.");
        return false;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query flow category list. Failed to get result set.", GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        categories.push_back(rows->GetString(0));
    }
    return true;
}

// Gives the points stored under one flow id, in whatever order the database yields them, since the
// query has no ORDER BY. A failed query and an unknown id both come back as an empty list; only
// the log tells them apart.
std::vector<TextFlowRow> TextTraceDatabase::QuerySingleFlowDetail(const std::string& flowId)
{
    std::vector<TextFlowRow> points;
    // The aliases flowId and trackId must match the names the loop below reads; the table name is
    // spliced in because SQL cannot bind an identifier.
    auto statement = CreatePreparedStatement("SELECT name, cat, flow_id as flowId, timestamp, type, track_id as trackId FROM " +
                                             flowTable + " WHERE flow_id = ?");
    if (!statement) {
        ServerLog::Error("Query single flow detail failed to prepare sql.");
        return points;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(flowId).Execute();
    if (!rows) {
        ServerLog::Error("Query single flow detail failed to get result set.", GetErrorMessage());
        return points;
    }
    while (rows->Next()) {
        TextFlowRow point;
        point.name = rows->GetStringByName("name");
        point.cat = rows->GetStringByName("cat");
        point.flowId = rows->GetStringByName("flowId");
        point.timestamp = rows->GetUint64("timestamp");
        point.type = rows->GetStringByName("type");
        point.trackId = rows->GetUint64("trackId");
        points.push_back(std::move(point));
    }
    return points;
}

}  // namespace Vorn::Module::Timeline
