/*
 * Turns the answers of the summary queries into JSON. The writer of a whole answer hands WithBody
 * a lambda that fills the body, and small helpers build the nested objects, which are moved into
 * their parent once they are complete. One allocator is passed down through all of them, since the
 * values of a rapidjson tree have to share it. Members appear in the order of the calls, so moving
 * a line changes the answer. The arrangement answer also has a streamed form, WriteText, which
 * builds no tree and has to be kept equal to the tree form by hand.
 */
#include "modules/summary/protocol/SummaryResponseWriters.h"

#include <charconv>
#include <string_view>

#include "framework/ProtocolUtil.h"
#include "protocol/JsonStream.h"

namespace Vorn::Protocol {

namespace {

using Json::AddFixed;
using Json::Allocator;

// A list of texts, each up to its first NUL.
rapidjson::Value TextListToJson(const std::vector<std::string>& texts, Allocator& allocator)
{
    // Going through c_str() makes the view stop at the first NUL, where a view of the string
    // itself would span its whole size: a text of the five characters a, b, NUL, c, d is written
    // as "ab". An empty text stays an empty string and is not skipped here.
    return Json::ArrayOf(texts, allocator, [&allocator](const std::string& text) {
        return Json::Text(std::string_view(text.c_str()), allocator);
    });
}

// Gives a rank as a decimal text, 7 as "7", for the "ranks" of an arrangement element. WriteText
// repeats these steps with its own buffer, so both have to produce the same text.
rapidjson::Value RankText(uint32_t rank, Allocator& allocator)
{
    // The largest uint32_t, 4294967295, has ten digits, so the buffer cannot be too short and the
    // error code of to_chars needs no check.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), rank).ptr;
    // to_chars writes no closing NUL, so the length has to come from the end pointer: rank 12
    // leaves `end` two characters after `digits`. The buffer dies with this call, which is why the
    // text has to be copied into the document's memory.
    return Json::Text(std::string_view(digits, static_cast<size_t>(end - digits)), allocator);
}

// Builds "position" and "attribute" as objects of their own and moves them in only when they are
// full. A moved-from rapidjson value is null, so a member added to either of them after its move
// would no longer reach the item.
rapidjson::Value ArrangementToJson(const Module::Summary::ArrangementElement& element, Allocator& allocator)
{
    rapidjson::Value item(rapidjson::kObjectType);
    AddFixed(item, "index", element.index, allocator);
    AddFixed(item, "name", element.name, allocator);
    rapidjson::Value position(rapidjson::kObjectType);
    AddFixed(position, "x", element.position.x, allocator);
    AddFixed(position, "y", element.position.y, allocator);
    AddFixed(item, "position", std::move(position), allocator);
    rapidjson::Value attribute(rapidjson::kObjectType);
    // These keys are data of the element and not literals, and they may be gone before the
    // document is, so they go through Json::Add. AddFixed is used in this file with literal names
    // only. An element without attributes still gets an empty "attribute" object.
    for (const auto& [key, value] : element.attribute) {
        Json::Add(attribute, key, value, allocator);
    }
    AddFixed(item, "attribute", std::move(attribute), allocator);
    AddFixed(item, "formattedRanks", element.formattedRanks, allocator);
    // Ranks are texts here but numbers in the "list" of a connection, so a reader that matches the
    // two has to convert one of them.
    AddFixed(item, "ranks",
             Json::ArrayOf(element.ranks, allocator, [&allocator](uint32_t rank) { return RankText(rank, allocator); }),
             allocator);
    return item;
}

// WriteText streams the same eight members in the same order; a member added, renamed or moved
// here needs the same change there.
rapidjson::Value IndicatorToJson(const Module::Summary::IndicatorAttribute& indicator, Allocator& allocator)
{
    rapidjson::Value item(rapidjson::kObjectType);
    AddFixed(item, "key", indicator.key, allocator);
    AddFixed(item, "name", indicator.name, allocator);
    AddFixed(item, "renderHeatMap", indicator.renderHeatMap, allocator);
    AddFixed(item, "renderChart", indicator.renderChart, allocator);
    AddFixed(item, "visible", indicator.visible, allocator);
    AddFixed(item, "chart", indicator.chart, allocator);
    AddFixed(item, "stack", indicator.stack, allocator);
    AddFixed(item, "yAxisType", indicator.yAxisType, allocator);
    return item;
}

// Ranks up to 2147483647 keep their value through the signed cast, while 4294967295 would come out
// as -1. The rank lambda captures no allocator because a number needs no memory of its own, unlike
// the texts of "group", which are cut at their first NUL by TextListToJson.
rapidjson::Value ConnectionToJson(const Module::Summary::ParallelConnection& connection, Allocator& allocator)
{
    rapidjson::Value item(rapidjson::kObjectType);
    AddFixed(item, "type", connection.type, allocator);
    // The ranks are written as signed numbers: the front end's type for them.
    AddFixed(item, "list",
             Json::ArrayOf(connection.list, allocator,
                           [](uint32_t rank) { return rapidjson::Value(static_cast<int32_t>(rank)); }),
             allocator);
    AddFixed(item, "group", TextListToJson(connection.group, allocator), allocator);
    return item;
}

// Three JSON names differ from the fields they are read from: startTime goes out as "start",
// processId as "pid" and threadId as "tid". The flow points and the detail rows do keep
// "startTime", so the key cannot be shared between their readers.
rapidjson::Value TraceSliceToJson(const TraceSliceItem& slice, Allocator& allocator)
{
    rapidjson::Value item(rapidjson::kObjectType);
    AddFixed(item, "name", slice.name, allocator);
    AddFixed(item, "start", slice.startTime, allocator);
    AddFixed(item, "duration", slice.duration, allocator);
    AddFixed(item, "pid", slice.processId, allocator);
    AddFixed(item, "tid", slice.threadId, allocator);
    AddFixed(item, "id", slice.id, allocator);
    AddFixed(item, "cname", slice.cname, allocator);
    return item;
}

// Nests three levels: the rank, its components, and the slices of each component. The inner array
// is finished before it is added to its component, and the component before it joins the rank, so
// no value is changed after it has been moved.
rapidjson::Value RankTraceToJson(const PipelineRankTrace& trace, Allocator& allocator)
{
    rapidjson::Value item(rapidjson::kObjectType);
    AddFixed(item, "rank", trace.rank, allocator);
    AddFixed(item, "componentList",
             Json::ArrayOf(trace.componentList, allocator,
                           [&allocator](const PipelineComponent& component) {
                               rapidjson::Value value(rapidjson::kObjectType);
                               AddFixed(value, "component", component.component, allocator);
                               // A component without slices is not filtered out here; it keeps its
                               // entry and its name.
                               AddFixed(value, "traceList",
                                        Json::ArrayOf(component.traceList, allocator,
                                                      [&allocator](const TraceSliceItem& slice) {
                                                          return TraceSliceToJson(slice, allocator);
                                                      }),
                                        allocator);
                               return value;
                           }),
             allocator);
    return item;
}

// {"compare", "baseline", "diff"} of one group of maps.
rapidjson::Value IndicatorValuesToJson(const ParallelismIndicatorValues& values, Allocator& allocator)
{
    // All three members are written even when a map is empty, as IndicatorMapToJson then returns
    // an empty object. A reader can therefore open "baseline" or "diff" without first testing that
    // they exist.
    rapidjson::Value object(rapidjson::kObjectType);
    AddFixed(object, "compare", IndicatorMapToJson(values.compare, allocator), allocator);
    AddFixed(object, "baseline", IndicatorMapToJson(values.baseline, allocator), allocator);
    AddFixed(object, "diff", IndicatorMapToJson(values.diff, allocator), allocator);
    return object;
}

// The three times are optional members: each is written only if the element's map holds it, so a
// reader has to test for the key.
rapidjson::Value SlowRankElementToJson(const Module::AdviceInfoForSlowRank& element, Allocator& allocator)
{
    rapidjson::Value item(rapidjson::kObjectType);
    AddFixed(item, "index", element.index, allocator);
    AddFixed(item, "name", element.name, allocator);
    // Looks the token up with find, so that a missing time leaves its member out and is not shown
    // as 0. With an entry of 5 for "tp" and none for "cp", the item gets "tpSynchronizeTime": 5
    // and no "cpSynchronizeTime". A time that is present and 0 is still written.
    const auto addTime = [&](const char* token, std::string_view key) {
        const auto found = element.synchronizeTime.find(token);
        if (found != element.synchronizeTime.end()) {
            Json::Add(item, key, found->second, allocator);
        }
    };
    // The first argument is the key in the map, the second the name in the JSON. The order of the
    // calls fixes the order of the members, and a map entry under another token is not written.
    addTime("tp", "tpSynchronizeTime");
    addTime("cp", "cpSynchronizeTime");
    addTime("dp", "dpSynchronizeTime");
    return item;
}

// The body shared by the set and the expert-import answers.
void AddResultAndMessage(bool result, const std::string& msg, rapidjson::Value& body, Allocator& allocator)
{
    // The message is added whatever the result is, so a failure has the same shape as a success
    // and differs only in its values.
    AddFixed(body, "result", result, allocator);
    AddFixed(body, "msg", msg, allocator);
}

}  // namespace

// Serves both sides of the top-rank answer, so a member added here appears under "compare" and
// under "baseline". Steps and ranks are lists of texts, each cut at its first NUL.
rapidjson::Value SummaryBaseInfoToJson(const SummaryBaseInfo& info, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    AddFixed(object, "stepList", TextListToJson(info.stepList, allocator), allocator);
    AddFixed(object, "rankList", TextListToJson(info.rankList, allocator), allocator);
    AddFixed(object, "rankCount", info.rankCount, allocator);
    AddFixed(object, "dataSize", info.dataSize, allocator);
    AddFixed(object, "collectStartTime", info.collectStartTime, allocator);
    AddFixed(object, "filePath", info.filePath, allocator);
    AddFixed(object, "collectDuration", info.collectDuration, allocator);
    AddFixed(object, "stepNum", info.stepNum, allocator);
    return object;
}

// The map is unordered, so the order of the members is not fixed and can differ between two maps
// with equal content; readers have to go by key. The values should be finite, since JSON has no
// notation for NaN or infinity. An empty map gives an empty object, not null.
rapidjson::Value IndicatorMapToJson(const std::unordered_map<std::string, double>& values, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& [key, value] : values) {
        Json::Add(object, key, value, allocator);
    }
    return object;
}

// The outer array holds the flows and the inner ones their points, both in the order of the
// vectors. A flow without points is not dropped here. Both lambdas capture the allocator by
// reference, so the points of all flows share the document's memory.
rapidjson::Value FlowListToJson(const std::vector<std::vector<PipelineFlowPoint>>& flows, Allocator& allocator)
{
    return Json::ArrayOf(flows, allocator, [&allocator](const std::vector<PipelineFlowPoint>& flow) {
        return Json::ArrayOf(flow, allocator, [&allocator](const PipelineFlowPoint& point) {
            rapidjson::Value item(rapidjson::kObjectType);
            AddFixed(item, "rankId", point.rankId, allocator);
            AddFixed(item, "startTime", point.startTime, allocator);
            AddFixed(item, "opName", point.opName, allocator);
            return item;
        });
    });
}

// `body` has to be an object already. Call this once per body: rapidjson does not look for an
// existing member of the same name, so a second call would add a second "arrangements".
void ArrangementsToJson(const ParallelismArrangementResponse& response, rapidjson::Value& body, Allocator& allocator)
{
    AddFixed(body, "arrangements",
             Json::ArrayOf(response.arrangements, allocator,
                           [&allocator](const Module::Summary::ArrangementElement& element) {
                               return ArrangementToJson(element, allocator);
                           }),
             allocator);
}

// Both sides are written whether or not a comparison is running; a side that was not filled shows
// the values its structure holds. They sit one level down, inside "baseInfo", and not directly in
// the body.
std::optional<rapidjson::Document> SummaryTopRankResponseToJson(const SummaryTopRankResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        rapidjson::Value baseInfo(rapidjson::kObjectType);
        AddFixed(baseInfo, "compare", SummaryBaseInfoToJson(response.compare, allocator), allocator);
        AddFixed(baseInfo, "baseline", SummaryBaseInfoToJson(response.baseline, allocator), allocator);
        // Has to come after both sides have been added, because the move leaves `baseInfo` null.
        AddFixed(body, "baseInfo", std::move(baseInfo), allocator);
    });
}

// Writes the rows in the order of the response, without sorting or merging them. Unlike the two
// detail answers it carries no total beside the list.
std::optional<rapidjson::Document> SummaryStatisticsResponseToJson(const SummaryStatisticsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "summaryStatisticsItemList",
                 Json::ArrayOf(response.summaryStatisticsItemList, allocator,
                               [&allocator](const SummaryStatisticsItem& statistic) {
                                   rapidjson::Value item(rapidjson::kObjectType);
                                   AddFixed(item, "acceleratorCore", statistic.acceleratorCore, allocator);
                                   AddFixed(item, "overlapType", statistic.overlapType, allocator);
                                   AddFixed(item, "duration", statistic.duration, allocator);
                                   AddFixed(item, "utilization", statistic.utilization, allocator);
                                   return item;
                               }),
                 allocator);
    });
}

// The first five members of a row are the same as in the communication details, in the same order;
// the block number, shapes, data types and formats exist only here.
std::optional<rapidjson::Document> ComputeDetailResponseToJson(const ComputeDetailResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "computeDetails",
                 Json::ArrayOf(response.computeDetails, allocator,
                               [&allocator](const ComputeDetailItem& detail) {
                                   rapidjson::Value item(rapidjson::kObjectType);
                                   AddFixed(item, "name", detail.name, allocator);
                                   AddFixed(item, "type", detail.type, allocator);
                                   AddFixed(item, "startTime", detail.startTime, allocator);
                                   AddFixed(item, "duration", detail.duration, allocator);
                                   AddFixed(item, "waitTime", detail.waitTime, allocator);
                                   AddFixed(item, "blockNum", detail.blockNum, allocator);
                                   AddFixed(item, "inputShapes", detail.inputShapes, allocator);
                                   AddFixed(item, "inputDataTypes", detail.inputDataTypes, allocator);
                                   AddFixed(item, "inputFormats", detail.inputFormats, allocator);
                                   AddFixed(item, "outputShapes", detail.outputShapes, allocator);
                                   AddFixed(item, "outputDataTypes", detail.outputDataTypes, allocator);
                                   AddFixed(item, "outputFormats", detail.outputFormats, allocator);
                                   return item;
                               }),
                 allocator);
        // Taken from the response and not counted from the rows above, so the two numbers may
        // differ; a reader should not use the length of the list in its place.
        AddFixed(body, "totalNum", response.totalNum, allocator);
    });
}

// The row is the short form of a compute detail, ending after "waitTime". As there, "totalNum" is
// the response's own number and not the count of the rows written.
std::optional<rapidjson::Document> CommunicationDetailResponseToJson(const CommunicationDetailResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "communicationDetails",
                 Json::ArrayOf(response.communicationDetails, allocator,
                               [&allocator](const CommunicationDetailItem& detail) {
                                   rapidjson::Value item(rapidjson::kObjectType);
                                   AddFixed(item, "name", detail.name, allocator);
                                   AddFixed(item, "type", detail.type, allocator);
                                   AddFixed(item, "startTime", detail.startTime, allocator);
                                   AddFixed(item, "duration", detail.duration, allocator);
                                   AddFixed(item, "waitTime", detail.waitTime, allocator);
                                   return item;
                               }),
                 allocator);
        AddFixed(body, "totalNum", response.totalNum, allocator);
    });
}

// Flattens the nested configuration: its members and the response's own "level" end up side by
// side in the body. "level" stands second, between "algorithm" and the sizes, although it is not
// part of the configuration.
std::optional<rapidjson::Document> QueryParallelStrategyResponseToJson(const QueryParallelStrategyResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        const ParallelStrategyConfig& config = response.config;
        AddFixed(body, "algorithm", config.algorithm, allocator);
        AddFixed(body, "level", response.level, allocator);
        AddFixed(body, "tpSize", config.tpSize, allocator);
        AddFixed(body, "ppSize", config.ppSize, allocator);
        AddFixed(body, "dpSize", config.dpSize, allocator);
        AddFixed(body, "cpSize", config.cpSize, allocator);
        AddFixed(body, "epSize", config.epSize, allocator);
        AddFixed(body, "moeTpSize", config.moeTpSize, allocator);
    });
}

// Shares its body with the expert-import answer through AddResultAndMessage, so a change made in
// that helper changes both answers.
std::optional<rapidjson::Document> SetParallelStrategyResponseToJson(const SetParallelStrategyResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddResultAndMessage(response.result, response.msg, body, allocator);
    });
}

std::optional<rapidjson::Document> ImportExpertDataResponseToJson(const ImportExpertDataResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddResultAndMessage(response.result, response.msg, body, allocator);
    });
}

// Sends the time range first, then the flows, then the traces. The traces go out under the name
// "rankList", although the field they come from is `traceList`.
std::optional<rapidjson::Document> PipelineFwdBwdTimelineResponseToJson(const PipelineFwdBwdTimelineResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "minTime", response.minTime, allocator);
        AddFixed(body, "maxTime", response.maxTime, allocator);
        // The test is on the traces and not on the flows. With traces but no flows, "flowList" is
        // still written; without traces it is left out even if flows exist, while "rankList" is
        // written in both cases. Readers have to accept the missing member.
        if (!response.traceList.empty()) {
            AddFixed(body, "flowList", FlowListToJson(response.flowList, allocator), allocator);
        }
        AddFixed(body, "rankList",
                 Json::ArrayOf(response.traceList, allocator,
                               [&allocator](const PipelineRankTrace& trace) { return RankTraceToJson(trace, allocator); }),
                 allocator);
    });
}

// Builds the arrangement answer as a tree. Each change to the members, their order or their types
// has to be repeated in WriteText, which shares none of these helpers.
std::optional<rapidjson::Document> ParallelismArrangementResponseToJson(const ParallelismArrangementResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "size", response.size, allocator);
        ArrangementsToJson(response, body, allocator);
        AddFixed(body, "indicators",
                 Json::ArrayOf(response.indicators, allocator,
                               [&allocator](const Module::Summary::IndicatorAttribute& indicator) {
                                   return IndicatorToJson(indicator, allocator);
                               }),
                 allocator);
        AddFixed(body, "rankDbPathList",
                 Json::ArrayOf(response.rankDbPathList, allocator,
                               [&allocator](const Module::Summary::RankDbPath& path) {
                                   rapidjson::Value item(rapidjson::kObjectType);
                                   AddFixed(item, "rankId", path.rankId, allocator);
                                   AddFixed(item, "dbPath", path.dbPath, allocator);
                                   return item;
                               }),
                 allocator);
        // "connections" comes last, after the database paths, and WriteText keeps the same place
        // for it.
        AddFixed(body, "connections",
                 Json::ArrayOf(response.connections, allocator,
                               [&allocator](const Module::Summary::ParallelConnection& connection) {
                                   return ConnectionToJson(connection, allocator);
                               }),
                 allocator);
    });
}

// The streamed form of ParallelismArrangementResponseToJson: the same members in the same order.
bool ParallelismArrangementResponse::WriteText(std::string& text) const
{
    // Writes into `text` as it goes and builds no document, so nothing can be added to an object
    // once it is closed. Each Start call needs its matching End before the next member of the
    // parent, or the nesting breaks. The return value is that of WriteWithBody.
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        // The members go straight into the body without a StartObject here, just as the tree form
        // adds them to a body it is given.
        stream.Member("size", size);
        stream.Key("arrangements");
        stream.StartArray();
        // One buffer serves all ranks of all elements. Each rank overwrites the one before, so a
        // view of it holds only until the next to_chars.
        char digits[16];
        for (const Module::Summary::ArrangementElement& element : arrangements) {
            stream.StartObject();
            stream.Member("index", element.index);
            stream.Member("name", element.name);
            stream.Key("position");
            stream.StartObject();
            stream.Member("x", element.position.x);
            stream.Member("y", element.position.y);
            stream.EndObject();
            stream.Key("attribute");
            // Opened and closed even if there are no attributes, which gives an empty object as in
            // ArrangementToJson.
            stream.StartObject();
            for (const auto& [key, value] : element.attribute) {
                stream.Member(key, value);
            }
            stream.EndObject();
            stream.Member("formattedRanks", element.formattedRanks);
            stream.Key("ranks");
            stream.StartArray();
            for (const uint32_t rank : element.ranks) {
                const auto end = std::to_chars(digits, digits + sizeof(digits), rank).ptr;
                // Passed as a text view and not as a number, to match RankText: rank 7 has to
                // appear as "7" in quotes. The view's length again comes from the end pointer, so
                // digits left over from a longer rank are not included.
                stream.Value(std::string_view(digits, static_cast<size_t>(end - digits)));
            }
            stream.EndArray();
            stream.EndObject();
        }
        stream.EndArray();
        stream.Key("indicators");
        stream.StartArray();
        // Has to list the same members as IndicatorToJson, in its order.
        for (const Module::Summary::IndicatorAttribute& indicator : indicators) {
            stream.StartObject();
            stream.Member("key", indicator.key);
            stream.Member("name", indicator.name);
            stream.Member("renderHeatMap", indicator.renderHeatMap);
            stream.Member("renderChart", indicator.renderChart);
            stream.Member("visible", indicator.visible);
            stream.Member("chart", indicator.chart);
            stream.Member("stack", indicator.stack);
            stream.Member("yAxisType", indicator.yAxisType);
            stream.EndObject();
        }
        stream.EndArray();
        stream.Key("rankDbPathList");
        stream.StartArray();
        for (const Module::Summary::RankDbPath& path : rankDbPathList) {
            stream.StartObject();
            stream.Member("rankId", path.rankId);
            stream.Member("dbPath", path.dbPath);
            stream.EndObject();
        }
        stream.EndArray();
        stream.Key("connections");
        stream.StartArray();
        // Counterpart of ConnectionToJson: the ranks are plain numbers here, not the texts used
        // for the elements above.
        for (const Module::Summary::ParallelConnection& connection : connections) {
            stream.StartObject();
            stream.Member("type", connection.type);
            stream.Key("list");
            stream.StartArray();
            for (const uint32_t rank : connection.list) {
                stream.Value(static_cast<int32_t>(rank));  // signed: the front end's type for them
            }
            stream.EndArray();
            stream.Key("group");
            stream.StartArray();
            for (const std::string& member : connection.group) {
                stream.Value(std::string_view(member.c_str()));  // up to its first NUL
            }
            stream.EndArray();
            stream.EndObject();
        }
        stream.EndArray();
    });
}

// Each item pairs the indicators of one index with its communication times, and both groups have
// the same three-part shape. Inside each part the order of the names is that of an unordered map,
// so only the outer members have a fixed order.
std::optional<rapidjson::Document> ParallelismPerformanceResponseToJson(const ParallelismPerformanceResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "performance",
                 Json::ArrayOf(response.performance, allocator,
                               [&allocator](const ParallelismPerformanceItem& performance) {
                                   rapidjson::Value item(rapidjson::kObjectType);
                                   AddFixed(item, "index", performance.index, allocator);
                                   AddFixed(item, "indicators", IndicatorValuesToJson(performance.indicators, allocator),
                                            allocator);
                                   AddFixed(item, "commTimeIndicator",
                                            IndicatorValuesToJson(performance.commTimeIndicator, allocator), allocator);
                                   return item;
                               }),
                 allocator);
        // Written even when there is no advice, so the member is present in each answer. Each
        // advice text is cut at its first NUL.
        AddFixed(body, "advice", TextListToJson(response.advice, allocator), allocator);
    });
}

// The rows stay flat, one object for each, with no grouping by rank or layer. Rank, layer and
// expert are repeated in each row, so a row can be read without its neighbours.
std::optional<rapidjson::Document> QueryExpertHotspotResponseToJson(const QueryExpertHotspotResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "hotspotInfos",
                 Json::ArrayOf(response.hotspotInfos, allocator,
                               [&allocator](const Module::Summary::ExpertHotspotRow& row) {
                                   rapidjson::Value item(rapidjson::kObjectType);
                                   AddFixed(item, "rankId", row.rankId, allocator);
                                   AddFixed(item, "visits", row.visits, allocator);
                                   AddFixed(item, "layer", row.layer, allocator);
                                   AddFixed(item, "expertId", row.expertId, allocator);
                                   AddFixed(item, "expertIndex", row.expertIndex, allocator);
                                   return item;
                               }),
                 allocator);
    });
}

std::optional<rapidjson::Document> QueryModelInfoResponseToJson(const QueryModelInfoResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "expertNum", response.expertNum, allocator);
        AddFixed(body, "layerNum", response.layerNum, allocator);
        // The layers are listed as signed numbers, in the order of the response. A number holds no
        // memory of its own, so this lambda captures no allocator.
        AddFixed(body, "denseLayerList",
                 Json::ArrayOf(response.denseLayerList, allocator, [](int32_t layer) { return rapidjson::Value(layer); }),
                 allocator);
    });
}

// The two flags come from the response and are not derived from the list. A reader should go by
// "hasSlowRank" and "matchSuccess", not by whether "topNElements" is empty.
std::optional<rapidjson::Document> SummarySlowRankAdvisorResponseToJson(const SummarySlowRankAdvisorResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "topNElements",
                 Json::ArrayOf(response.topNElements, allocator,
                               [&allocator](const Module::AdviceInfoForSlowRank& element) {
                                   return SlowRankElementToJson(element, allocator);
                               }),
                 allocator);
        AddFixed(body, "hasSlowRank", response.hasSlowRank, allocator);
        AddFixed(body, "matchSuccess", response.matchSuccess, allocator);
    });
}

}  // namespace Vorn::Protocol
