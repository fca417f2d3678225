/*
 * Turns lane, thread and flow response structs into RapidJSON documents. Every response writer
 * hands WithBody a callback that fills the body object, and lists of structs inside it go through
 * EachToJson with a small per-item writer, nested where the data is nested. The flow category
 * events are the exception: they are looped over by hand so that null pointers can be left out.
 * One allocator is passed down through the whole chain, and everything placed in a document has to
 * be built with it. Members appear in the order of the AddFixed calls, so moving a call changes
 * the output.
 */
#include "modules/timeline/protocol/LaneResponseWriters.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/timeline/protocol/TimelineJsonWriting.h"

namespace Vorn::Protocol {

using TimelineJson::Allocator;
using TimelineJson::DecimalText;
using TimelineJson::EachToJson;
using TimelineJson::WithBody;

namespace {

// The hot path of lane scrolling: every slice is one object of eight members.
rapidjson::Value TraceSliceToJson(const TraceSliceItem& slice, Allocator& allocator)
{
    // A RapidJSON value does not remember its allocator, so each call is given it again, and the
    // finished object is usable only while the document owning that allocator lives.
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", slice.name, allocator);
    Json::AddFixed(object, "duration", slice.duration, allocator);
    Json::AddFixed(object, "startTime", slice.startTime, allocator);
    Json::AddFixed(object, "endTime", slice.endTime, allocator);
    Json::AddFixed(object, "depth", slice.depth, allocator);
    Json::AddFixed(object, "threadId", slice.threadId, allocator);
    Json::AddFixed(object, "cname", slice.cname, allocator);
    Json::AddFixed(object, "id", slice.id, allocator);
    return object;
}

// Acts as the per-item writer for the outer list of UnitThreadTracesResponseToJson, which is how
// nested vectors become nested arrays: rows of two and one slices give [[{...}, {...}], [{...}]].
rapidjson::Value TraceRowToJson(const std::vector<TraceSliceItem>& row, Allocator& allocator)
{
    return EachToJson(row, allocator, TraceSliceToJson);
}

// Carries no end time: a reader has to add the two numbers, so startTime 100 with duration 20 ends
// at 120.
rapidjson::Value TraceSummaryToJson(const TraceSummaryItem& interval, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "startTime", interval.startTime, allocator);
    Json::AddFixed(object, "duration", interval.duration, allocator);
    return object;
}

// The const on the pair's first member matches the element type of a std::map. Without it the
// reference would bind to a converted temporary, copying the string and the whole set for each
// process.
rapidjson::Value ProcessThreadsToJson(const std::pair<const std::string, std::set<std::string>>& process,
                                      Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "pid", process.first, allocator);
    Json::AddFixed(object, "tidList", process.second, allocator);
    return object;
}

rapidjson::Value UnitThreadsRowToJson(const UnitThreadItem& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "title", row.title, allocator);
    Json::AddFixed(object, "wallDuration", row.wallDuration, allocator);
    Json::AddFixed(object, "occurrences", row.occurrences, allocator);
    Json::AddFixed(object, "avgWallDuration", row.avgWallDuration, allocator);
    Json::AddFixed(object, "maxWallDuration", row.maxWallDuration, allocator);
    Json::AddFixed(object, "minWallDuration", row.minWallDuration, allocator);
    Json::AddFixed(object, "selfTime", row.selfTime, allocator);
    // The map becomes an array of objects instead of an object keyed by process: an entry "7"
    // holding "1" and "2" is written as {"pid": "7", "tidList": ["1", "2"]}.
    Json::AddFixed(object, "processes", EachToJson(row.processes, allocator, ProcessThreadsToJson), allocator);
    Json::AddFixed(object, "metaTypeList", row.metaTypeList, allocator);
    return object;
}

rapidjson::Value BandwidthToJson(const CommunicationBandwidthItem& item, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "transportType", item.transportType, allocator);
    Json::AddFixed(object, "transitSize", item.transitSize, allocator);
    Json::AddFixed(object, "transitTime", item.transitTime, allocator);
    Json::AddFixed(object, "bandwidth", item.bandwidth, allocator);
    return object;
}

// Takes the whole response because the detail fields lie flat in it; the nesting under "data"
// exists only in the JSON. It does not look at emptyFlag, which the caller writes beside this
// object.
rapidjson::Value ThreadDetailToJson(const UnitThreadDetailResponse& response, Allocator& allocator)
{
    rapidjson::Value data(rapidjson::kObjectType);
    Json::AddFixed(data, "selfTime", response.selfTime, allocator);
    Json::AddFixed(data, "args", response.args, allocator);
    Json::AddFixed(data, "modelStreamIds", response.modelStreamIds, allocator);
    Json::AddFixed(data, "title", response.title, allocator);
    // Text keeps every digit of a large timestamp. A reader that stores JSON numbers as doubles is
    // exact only up to 2^53, so 9007199254740993 would arrive as 9007199254740992.
    Json::AddFixed(data, "rawStartTime", DecimalText(response.rawStartTime), allocator);
    Json::AddFixed(data, "rawEndTime", DecimalText(response.rawEndTime), allocator);
    Json::AddFixed(data, "duration", response.duration, allocator);
    Json::AddFixed(data, "cat", response.cat, allocator);
    Json::AddFixed(data, "inputShapes", response.inputShapes, allocator);
    Json::AddFixed(data, "inputDataTypes", response.inputDataTypes, allocator);
    Json::AddFixed(data, "inputFormats", response.inputFormats, allocator);
    Json::AddFixed(data, "outputShapes", response.outputShapes, allocator);
    Json::AddFixed(data, "outputDataTypes", response.outputDataTypes, allocator);
    Json::AddFixed(data, "outputFormats", response.outputFormats, allocator);
    Json::AddFixed(data, "attrInfo", response.attrInfo, allocator);
    // The test is for presence, not for a nonzero value: a transit time of 0 is still written,
    // while an unset one leaves the key out altogether.
    if (response.transitTime.has_value()) {
        Json::AddFixed(data, "transitTime", *response.transitTime, allocator);
    }
    if (response.waitTime.has_value()) {
        Json::AddFixed(data, "waitTime", *response.waitTime, allocator);
    }
    // An empty list drops the key instead of writing [], so readers must treat a missing
    // "communicationBandwidthInfo" as no entries.
    if (!response.bandwidth.empty()) {
        Json::AddFixed(data, "communicationBandwidthInfo", EachToJson(response.bandwidth, allocator, BandwidthToJson),
                       allocator);
    }
    return data;
}

// {"title", "cat", "id", "from", "to"} with full end points.
rapidjson::Value FlowToJson(const FlowEventItem& flow, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "title", flow.title, allocator);
    Json::AddFixed(object, "cat", flow.cat, allocator);
    Json::AddFixed(object, "id", flow.id, allocator);
    // Both ends use the shared full-form writer, so a field added there shows up in "from" and
    // "to" alike.
    Json::AddFixed(object, "from", FlowDetailItemToJson(flow.from, allocator), allocator);
    Json::AddFixed(object, "to", FlowDetailItemToJson(flow.to, allocator), allocator);
    return object;
}

rapidjson::Value FlowGroupToJson(const UnitFlowCategory& group, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "cat", group.cat, allocator);
    // The category is written on the group and again on each flow by FlowToJson, from separate
    // fields; nothing here checks that the two agree.
    Json::AddFixed(object, "flows", EachToJson(group.flows, allocator, FlowToJson), allocator);
    return object;
}

// {"category", "from", "to"} with brief end points.
rapidjson::Value CategoryFlowToJson(const FlowEventItem& flow, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    // The same cat field is called "cat" in FlowToJson and "category" here, so the two flow
    // writers cannot stand in for each other.
    Json::AddFixed(object, "category", flow.cat, allocator);
    Json::AddFixed(object, "from", FlowDetailItemToBriefJson(flow.from, allocator), allocator);
    Json::AddFixed(object, "to", FlowDetailItemToBriefJson(flow.to, allocator), allocator);
    return object;
}

}  // namespace

// Writes all ten members unconditionally, so an empty dbPath is still present here, unlike in the
// brief form.
rapidjson::Value FlowDetailItemToJson(const FlowDetailItem& point, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "dbPath", point.dbPath, allocator);
    Json::AddFixed(object, "pid", point.pid, allocator);
    Json::AddFixed(object, "tid", point.tid, allocator);
    Json::AddFixed(object, "timestamp", point.timestamp, allocator);
    Json::AddFixed(object, "duration", point.duration, allocator);
    // The cast fixes the written number as 32-bit unsigned, so the depth has to lie between 0 and
    // 4294967295 to come through unchanged.
    Json::AddFixed(object, "depth", static_cast<uint32_t>(point.depth), allocator);
    Json::AddFixed(object, "name", point.name, allocator);
    Json::AddFixed(object, "id", point.id, allocator);
    Json::AddFixed(object, "metaType", point.metaType, allocator);
    Json::AddFixed(object, "rankId", point.rankId, allocator);
    return object;
}

rapidjson::Value FlowDetailItemToBriefJson(const FlowDetailItem& point, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    // With an empty path the object starts at "pid" and has five members instead of six.
    if (!point.dbPath.empty()) {
        Json::AddFixed(object, "dbPath", point.dbPath, allocator);
    }
    Json::AddFixed(object, "pid", point.pid, allocator);
    Json::AddFixed(object, "tid", point.tid, allocator);
    Json::AddFixed(object, "timestamp", point.timestamp, allocator);
    Json::AddFixed(object, "depth", static_cast<uint32_t>(point.depth), allocator);
    Json::AddFixed(object, "rankId", point.rankId, allocator);
    return object;
}

std::optional<rapidjson::Document> UnitThreadTracesResponseToJson(const UnitThreadTracesResponse& response)
{
    // The lambda holds response by reference, so it must run before this function returns and must
    // not be stored. The same holds for the other writers built this way.
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "maxDepth", response.maxDepth, allocator);
        Json::AddFixed(body, "currentMaxDepth", response.currentMaxDepth, allocator);
        Json::AddFixed(body, "havePythonFunction", response.havePythonFunction, allocator);
        Json::AddFixed(body, "isLoading", response.isLoading, allocator);
        // Two writers cooperate here: TraceRowToJson is called for each row and in turn runs
        // TraceSliceToJson for each slice, all with the same allocator.
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, TraceRowToJson), allocator);
    });
}

std::optional<rapidjson::Document> UnitThreadTracesSummaryResponseToJson(
    const UnitThreadTracesSummaryResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, TraceSummaryToJson), allocator);
    });
}

std::optional<rapidjson::Document> UnitThreadsResponseToJson(const UnitThreadsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "emptyFlag", response.emptyFlag, allocator);
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, UnitThreadsRowToJson), allocator);
    });
}

std::optional<rapidjson::Document> UnitThreadDetailResponseToJson(const UnitThreadDetailResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // The flag does not suppress "data": both members are written whatever its value, so a
        // reader has to check the flag before relying on the detail fields.
        Json::AddFixed(body, "emptyFlag", response.emptyFlag, allocator);
        Json::AddFixed(body, "data", ThreadDetailToJson(response, allocator), allocator);
    });
}

std::optional<rapidjson::Document> UnitFlowsResponseToJson(const UnitFlowsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Three levels are written from this one call: groups by FlowGroupToJson, their flows by
        // FlowToJson, and the two end points of each flow by FlowDetailItemToJson.
        Json::AddFixed(body, "unitAllFlows", EachToJson(response.unitAllFlows, allocator, FlowGroupToJson), allocator);
    });
}

std::optional<rapidjson::Document> FlowCategoryEventsResponseToJson(const FlowCategoryEventsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        rapidjson::Value flows(rapidjson::kArrayType);
        // Reserving for the full list makes room once, so the array does not grow step by step.
        // The size is an upper bound, since null entries are skipped below.
        flows.Reserve(static_cast<rapidjson::SizeType>(response.flowDetailList.size()), allocator);
        for (const auto& flow : response.flowDetailList) {
            // Entries are pointers and a null one is dropped, not written as {}: a list of three
            // with one null gives two elements, so positions in the array need not match positions
            // in the list.
            if (flow != nullptr) {
                flows.PushBack(CategoryFlowToJson(*flow, allocator), allocator);
            }
        }
        // The move is required: RapidJSON values cannot be copy-constructed implicitly, and flows
        // is not used afterwards.
        Json::AddFixed(body, "flowDetailList", std::move(flows), allocator);
    });
}

std::optional<rapidjson::Document> FlowCategoryListResponseToJson(const FlowCategoryListResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // The category list needs no per-item writer, as AddFixed takes it directly.
        Json::AddFixed(body, "category", response.category, allocator);
    });
}

}  // namespace Vorn::Protocol
