/*
 * Turns the counter, search, curve and rank-offset responses into JSON documents. The public
 * functions hand WithBody a lambda that fills "body", and lists of structs go through EachToJson
 * with one of the local row writers. Nodes are built with the allocator that is passed down to
 * them. Two paths do more than copy fields: counter values are parsed from text and embedded as
 * JSON, and the rank-offset document has its "error" member rebuilt once the body is in place.
 */
#include "modules/timeline/protocol/CounterSearchResponseWriters.h"

#include <string>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "framework/WireKeys.h"
#include "modules/timeline/protocol/TimelineJsonWriting.h"

namespace Vorn::Protocol {

using TimelineJson::Allocator;
using TimelineJson::EachToJson;
using TimelineJson::WithBody;

namespace {

// {"timestamp", "value"}: the value text parsed and copied in as JSON of any kind.
rapidjson::Value CounterSampleToJson(const CounterValueItem& sample, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "timestamp", sample.timestamp, allocator);
    std::string error;
    // Parsing keeps the JSON type: the text 12.5 goes out as a number and {"a":1} as an object,
    // where adding sample.value itself would send a quoted string.
    const std::optional<rapidjson::Document> value = JsonUtil::TryParse(sample.value, error);
    if (!value.has_value()) {
        Server::ServerLog::Warn("Failed to parse unit counter value. ", error);
        // The sample is still returned, with "timestamp" alone, so clients must accept an entry
        // that has no "value".
        return object;
    }
    // A deep copy is needed: the parsed nodes live in the allocator of the local document, which
    // is freed when this function returns.
    Json::AddFixed(object, "value", rapidjson::Value(*value, allocator), allocator);
    return object;
}

rapidjson::Value SearchCountItemToJson(const SearchCountItem& item, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "rankId", item.rankId, allocator);
    Json::AddFixed(object, "dbPath", item.dbPath, allocator);
    Json::AddFixed(object, "count", item.count, allocator);
    return object;
}

// The time key is "timestamp" here but "startTime" in SearchSliceResponseToJson, so the two shapes
// cannot share one reader.
rapidjson::Value SliceDetailToJson(const SliceDetailItem& slice, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "name", slice.name, allocator);
    Json::AddFixed(object, "timestamp", slice.timestamp, allocator);
    Json::AddFixed(object, "duration", slice.duration, allocator);
    Json::AddFixed(object, "depth", slice.depth, allocator);
    Json::AddFixed(object, "id", slice.id, allocator);
    Json::AddFixed(object, "tid", slice.tid, allocator);
    Json::AddFixed(object, "pid", slice.pid, allocator);
    Json::AddFixed(object, "rankId", slice.rankId, allocator);
    Json::AddFixed(object, "deviceId", slice.deviceId, allocator);
    Json::AddFixed(object, "dbPath", slice.dbPath, allocator);
    Json::AddFixed(object, "metaType", slice.metaType, allocator);
    return object;
}

rapidjson::Value RankOffsetItemToJson(const RankOffsetItem& item, Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "rankId", item.rankId, allocator);
    Json::AddFixed(object, "offset", item.offset, allocator);
    return object;
}

// The rank-offset contract: one "error" member after "body" on every response.
void ReplaceErrorMember(const RankOffsetResponse& response, rapidjson::Document& document)
{
    auto& allocator = document.GetAllocator();
    // rapidjson's AddMember does not look for an existing key, so without this erase a failed
    // response would carry "error" twice.
    if (auto envelopeError = document.FindMember(WireKeys::ERROR); envelopeError != document.MemberEnd()) {
        document.EraseMember(envelopeError);
    }
    rapidjson::Value error(rapidjson::kObjectType);
    Json::AddFixed(error, "code", response.code, allocator);
    Json::AddFixed(error, "message", response.message, allocator);
    // StringRef stores the pointer without copying the text, so the key must outlive the document.
    // AddMember moves the object in and leaves the local error null.
    document.AddMember(rapidjson::StringRef(WireKeys::ERROR), error, allocator);
}

}  // namespace

// WithBody yields a plain Document, as the local in RankOffsetResponseToJson shows, so the
// returned optional is always filled, even when samples fail to parse.
std::optional<rapidjson::Document> UnitCounterResponseToJson(const UnitCounterResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "data", EachToJson(response.data, allocator, CounterSampleToJson), allocator);
    });
}

std::optional<rapidjson::Document> SearchCountResponseToJson(const SearchCountResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Written as stored; it is not summed from the counts in "countList".
        Json::AddFixed(body, "totalCount", response.totalCount, allocator);
        Json::AddFixed(body, "countList", EachToJson(response.countList, allocator, SearchCountItemToJson), allocator);
    });
}

// Describes a single slice, so its fields sit directly in "body" with no list around them.
std::optional<rapidjson::Document> SearchSliceResponseToJson(const SearchSliceResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "rankId", response.rankId, allocator);
        Json::AddFixed(body, "pid", response.pid, allocator);
        Json::AddFixed(body, "tid", response.tid, allocator);
        Json::AddFixed(body, "id", response.id, allocator);
        Json::AddFixed(body, "dbPath", response.dbPath, allocator);
        Json::AddFixed(body, "startTime", response.startTime, allocator);
        Json::AddFixed(body, "duration", response.duration, allocator);
        Json::AddFixed(body, "depth", response.depth, allocator);
        Json::AddFixed(body, "metaType", response.metaType, allocator);
    });
}

std::optional<rapidjson::Document> SearchAllSlicesResponseToJson(const SearchAllSlicesResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "searchAllSlicesDetails",
                       EachToJson(response.searchAllSlicesDetails, allocator, SliceDetailToJson), allocator);
        // The count and page fields are copied from the response and not checked against the
        // number of rows written, so paging must be done before this call.
        Json::AddFixed(body, "count", response.count, allocator);
        Json::AddFixed(body, "dbPath", response.dbPath, allocator);
        Json::AddFixed(body, "pageSize", response.pageSize, allocator);
        Json::AddFixed(body, "currentPage", response.currentPage, allocator);
    });
}

std::optional<rapidjson::Document> CreateCurveResponseToJson(const CreateCurveResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "curveName", response.curveName, allocator);
    });
}

std::optional<rapidjson::Document> RankOffsetResponseToJson(const RankOffsetResponse& response)
{
    // Kept in a local instead of being returned at once, because the envelope needs one more
    // change.
    rapidjson::Document document = WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "result", EachToJson(response.result, allocator, RankOffsetItemToJson), allocator);
        Json::AddFixed(body, "baseOffset", response.baseOffset, allocator);
    });
    // Has to follow WithBody: only then is there an envelope whose "error" can be replaced, and
    // the new member lands after "body".
    ReplaceErrorMember(response, document);
    // The document is moved into the optional; rapidjson documents cannot be copied.
    return document;
}

}  // namespace Vorn::Protocol
