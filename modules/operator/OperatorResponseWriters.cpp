/*
 * Builds the JSON documents for the operator module's responses and events. Most public writers
 * hand WithBody a lambda that fills the body, and the helpers above them build the nested parts: a
 * list of durations, a statistic or detail row, a compared row made of three such rows, and the
 * head of a page. The allocator that WithBody passes in must be handed down to every helper,
 * because the nested values become part of that one document. The clear event alone has no body
 * and writes just its base fields.
 */
#include "modules/operator/OperatorResponseWriters.h"

#include <string_view>

#include "common/NumberUtil.h"
#include "framework/ProtocolUtil.h"
#include "modules/timeline/protocol/ParseEventWriters.h"
#include "protocol/JsonFields.h"

namespace Vorn::Protocol {

namespace {

using Json::Allocator;
using Json::AddFixed;

// Counter names and values are the profiler's texts: cut at a NUL like every text we read.
std::string_view UpToNul(const std::string& text)
{
    // Building the view from the C string ends it at the first NUL: a five-character text "ab",
    // NUL, "cd" gives a view of length 2. Nothing is copied, so `text` must outlive the view.
    return std::string_view(text.c_str());
}

// Shared by the category and compute unit responses, so a change of keys here shows in both.
rapidjson::Value DurationListToJson(const std::vector<OperatorDurationInfoRes>& items, Allocator& allocator)
{
    return Json::ArrayOf(items, allocator, [&allocator](const OperatorDurationInfoRes& item) {
        // The type must be given: a default rapidjson value is null, and members can only be added
        // to an object.
        rapidjson::Value object(rapidjson::kObjectType);
        AddFixed(object, "name", item.name, allocator);
        AddFixed(object, "duration", item.duration, allocator);
        // A rapidjson value cannot be copied; the local object leaves the lambda by move.
        return object;
    });
}

rapidjson::Value StatisticRowToJson(const OperatorStatisticInfoRes& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    AddFixed(object, "opType", row.opType, allocator);
    AddFixed(object, "opName", row.opName, allocator);
    AddFixed(object, "accCore", row.accCore, allocator);
    AddFixed(object, "inputShape", row.inputShape, allocator);
    AddFixed(object, "totalTime", row.totalTime, allocator);
    // The count is converted by ToIntegerText first, while the times are passed on as the row
    // holds them.
    AddFixed(object, "count", StringUtil::ToIntegerText(row.count), allocator);
    AddFixed(object, "avgTime", row.avgTime, allocator);
    AddFixed(object, "maxTime", row.maxTime, allocator);
    AddFixed(object, "minTime", row.minTime, allocator);
    return object;
}

// Used for plain rows in the more info response and for all three parts of a compared row in the
// detail response, so a new field appears in both.
rapidjson::Value DetailRowToJson(const OperatorDetailInfoRes& row, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    AddFixed(object, "name", row.name, allocator);
    AddFixed(object, "type", row.type, allocator);
    AddFixed(object, "accCore", row.accCore, allocator);
    AddFixed(object, "startTime", row.startTime, allocator);
    AddFixed(object, "duration", row.duration, allocator);
    AddFixed(object, "waitTime", row.waitTime, allocator);
    AddFixed(object, "blockNum", row.blockNum, allocator);
    AddFixed(object, "inputShape", row.inputShape, allocator);
    AddFixed(object, "inputType", row.inputType, allocator);
    AddFixed(object, "inputFormat", row.inputFormat, allocator);
    AddFixed(object, "outputShape", row.outputShape, allocator);
    AddFixed(object, "outputType", row.outputType, allocator);
    AddFixed(object, "outputFormat", row.outputFormat, allocator);
    // Appended, never merged: a counter named like a fixed key gives a second member.
    for (const auto& [name, value] : row.pmuValues) {
        // The counter name is known only at run time, so it goes through Add together with its
        // value, while the literal keys above use AddFixed. Both views point into `row`, which
        // outlives this call.
        Json::Add(object, UpToNul(name), UpToNul(value), allocator);
    }
    return object;
}

template <typename Row, typename RowToJson>
rapidjson::Value ComparedRowToJson(const Row& row, Allocator& allocator, RowToJson rowToJson)
{
    // Works for any row type with `diff`, `baseline` and `compare` parts that `rowToJson` accepts;
    // the statistic and detail responses each pass their own row function.
    rapidjson::Value object(rapidjson::kObjectType);
    // The three parts are written unconditionally. This function does not know whether a
    // comparison was asked for, so the caller must have filled the parts it wants to show.
    AddFixed(object, "diff", rowToJson(row.diff, allocator), allocator);
    AddFixed(object, "baseline", rowToJson(row.baseline, allocator), allocator);
    AddFixed(object, "compare", rowToJson(row.compare, allocator), allocator);
    return object;
}

template <typename Page>
void AddPageHead(rapidjson::Value& body, const Page& page, Allocator& allocator)
{
    // For pages whose rows carry counters; the response type must have `total`, `level` and
    // `pmuHeaders`.
    AddFixed(body, "total", page.total, allocator);
    AddFixed(body, "level", page.level, allocator);
    AddFixed(body, "pmuHeaders", page.pmuHeaders, allocator);
}

}  // namespace

std::optional<rapidjson::Document> OperatorCategoryResponseToJson(const OperatorCategoryInfoResponse& response)
{
    // The response is captured by reference, so its texts are read from the caller's object and
    // not from a copy of the whole response.
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "data", DurationListToJson(response.data, allocator), allocator);
    });
}

std::optional<rapidjson::Document> OperatorComputeUnitResponseToJson(const OperatorComputeUnitInfoResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddFixed(body, "data", DurationListToJson(response.data, allocator), allocator);
    });
}

std::optional<rapidjson::Document> OperatorStatisticResponseToJson(const OperatorStatisticInfoResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Written directly instead of through AddPageHead, since this response sends neither a
        // level nor counter headers.
        AddFixed(body, "total", response.total, allocator);
        AddFixed(body, "data", Json::ArrayOf(response.data, allocator, [&allocator](const auto& row) {
                     // This wrapper binds the allocator and the row function, because ArrayOf
                     // passes its callback nothing but the row.
                     return ComparedRowToJson(row, allocator, StatisticRowToJson);
                 }),
                 allocator);
    });
}

std::optional<rapidjson::Document> OperatorDetailResponseToJson(const OperatorDetailInfoResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // The counter headers go out beside the rows, whose counters DetailRowToJson appends under
        // their own names.
        AddPageHead(body, response, allocator);
        AddFixed(body, "data", Json::ArrayOf(response.data, allocator, [&allocator](const auto& row) {
                     return ComparedRowToJson(row, allocator, DetailRowToJson);
                 }),
                 allocator);
    });
}

std::optional<rapidjson::Document> OperatorMoreInfoResponseToJson(const OperatorMoreInfoResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        AddPageHead(body, response, allocator);
        AddFixed(body, "data", Json::ArrayOf(response.data, allocator, [&allocator](const auto& row) {
                     // Rows are plain here: their keys sit directly in each array item, whereas
                     // the detail response nests them under "diff", "baseline" and "compare".
                     return DetailRowToJson(row, allocator);
                 }),
                 allocator);
    });
}

std::optional<rapidjson::Document> OperatorExportResponseToJson(const OperatorExportDetailsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // The answer carries only the limit flag and the file path; no rows are sent with it.
        AddFixed(body, "exceedingFileLimit", response.exceedingFileLimit, allocator);
        AddFixed(body, "filePath", response.filePath, allocator);
    });
}

std::optional<rapidjson::Document> OperatorParseStatusEventToJson(const OperatorParseStatusEvent& event)
{
    return WithBody(event, [&event](rapidjson::Value& body, Allocator& allocator) {
        // These are the body fields that SendOperatorParseStatusEvent sets; a field added to the
        // event reaches the client only when it is also written here.
        AddFixed(body, "rankId", event.rankId, allocator);
        AddFixed(body, "status", event.status, allocator);
        AddFixed(body, "error", event.error, allocator);
        AddFixed(body, "dbPath", event.dbPath, allocator);
        AddFixed(body, "rankList", Json::ArrayOf(event.rankList, allocator, [&allocator](const RankInfo& rank) {
                     return RankInfoToJson(rank, allocator);
                 }),
                 allocator);
    });
}

std::optional<rapidjson::Document> OperatorParseClearEventToJson(const OperatorParseClearEvent& event)
{
    rapidjson::Document document;
    // Fills the base fields straight into the document, without WithBody, so an event of this kind
    // always yields a document and never an empty optional.
    ProtocolUtil::SetEventJsonBaseInfo(event, document);
    return document;
}

}  // namespace Vorn::Protocol
