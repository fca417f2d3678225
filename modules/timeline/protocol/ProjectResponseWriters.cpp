/*
 * Writes the responses to project actions such as importing, parsing cards, resetting and deleting
 * as RapidJSON documents. The import response is the large one: its flags come from a separately
 * callable function, its file tree from ParseFileInfoToJson and its card results from a local
 * per-item writer, all sharing the allocator that WithBody passes in. Responses without fields of
 * their own still go through WithBody, with a callback that adds nothing.
 */
#include "modules/timeline/protocol/ProjectResponseWriters.h"

#include "modules/global/GlobalResponseWriters.h"
#include "modules/timeline/protocol/TimelineJsonWriting.h"

namespace Vorn::Protocol {

using TimelineJson::Allocator;
using TimelineJson::EachToJson;
using TimelineJson::WithBody;

namespace {

// {"cardName", "rankId", "cardPath", "result", "dbPath", "cluster", "projectType",
//  "dataPathList", "host"}
rapidjson::Value CardParseResultToJson(const CardParseResult& card, Allocator& allocator)
{
    // Every member is written even when its field is empty, so each element of "result" has the
    // same nine keys.
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "cardName", card.cardName, allocator);
    Json::AddFixed(object, "rankId", card.rankId, allocator);
    Json::AddFixed(object, "cardPath", card.cardPath, allocator);
    Json::AddFixed(object, "result", card.result, allocator);
    Json::AddFixed(object, "dbPath", card.dbPath, allocator);
    Json::AddFixed(object, "cluster", card.cluster, allocator);
    Json::AddFixed(object, "projectType", card.projectType, allocator);
    Json::AddFixed(object, "dataPathList", card.dataPathList, allocator);
    Json::AddFixed(object, "host", card.host, allocator);
    return object;
}

// WithBody expects something to call, so this stands in where a response has no fields to add. The
// parameter names are commented out because neither is used, which avoids unused-parameter
// warnings.
void WriteNoBodyFields(rapidjson::Value& /*body*/, Allocator& /*allocator*/) {}

}  // namespace

// Appends to a body that the caller has already made a JSON object, and creates or finishes
// nothing itself. The allocator must belong to the document that holds body, since the added
// values live in its memory.
void WriteImportParseFlags(const ImportActionResponse& response, Allocator& allocator, rapidjson::Value& body)
{
    Json::AddFixed(body, "isOnlyTraceJson", response.isOnlyTraceJson, allocator);
    Json::AddFixed(body, "isCluster", response.isCluster, allocator);
    Json::AddFixed(body, "reset", response.reset, allocator);
    Json::AddFixed(body, "isSimulation", response.isSimulation, allocator);
    Json::AddFixed(body, "isBinary", response.isBinary, allocator);
    Json::AddFixed(body, "isIpynb", response.isIpynb, allocator);
    Json::AddFixed(body, "isPending", response.isPending, allocator);
    Json::AddFixed(body, "hasCachelineRecords", response.hasCachelineRecords, allocator);
    Json::AddFixed(body, "hasNumaData", response.hasNumaData, allocator);
    Json::AddFixed(body, "instrVersion", response.instrVersion, allocator);
    Json::AddFixed(body, "isLeaks", response.isLeaks, allocator);
    Json::AddFixed(body, "isQLV", response.isQLV, allocator);
    Json::AddFixed(body, "isMultiDevice", response.isMultiDevice, allocator);
    Json::AddFixed(body, "isTriton", response.isTriton, allocator);
}

std::optional<rapidjson::Document> ImportActionResponseToJson(const ImportActionResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        // Called first so that the flags lead the body; calling it later would move them behind
        // the lists.
        WriteImportParseFlags(response, allocator, body);
        Json::AddFixed(body, "coreList", response.coreList, allocator);
        Json::AddFixed(body, "sourceList", response.sourceList, allocator);
        Json::AddFixed(body, "children",
                       Json::ArrayOf(response.children, allocator,
                                     [&allocator](const auto& node) {
                                         // A null node is written as {} and not skipped, so the
                                         // number and order of the children match the list: two
                                         // nodes with a null between them give three elements.
                                         return node == nullptr ? rapidjson::Value(rapidjson::kObjectType)
                                                                : ParseFileInfoToJson(*node, allocator);
                                     }),
                       allocator);
        Json::AddFixed(body, "result", EachToJson(response.result, allocator, CardParseResultToJson), allocator);
    });
}

std::optional<rapidjson::Document> ParseCardsResponseToJson(const ParseCardsResponse& response)
{
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "isContinueParse", response.isContinueParse, allocator);
    });
}

std::optional<rapidjson::Document> ResetWindowResponseToJson(const ResetWindowResponse& response)
{
    // The function itself is passed, not called: WithBody supplies the body and the allocator.
    return WithBody(response, WriteNoBodyFields);
}

std::optional<rapidjson::Document> RemoteDeleteResponseToJson(const RemoteDeleteResponse& response)
{
    // Only these two time fields are reported back; a reader learns from the flag whether the
    // start time has changed, but the new start time itself is not part of the body.
    return WithBody(response, [&response](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "startTimeUpdated", response.startTimeUpdated, allocator);
        Json::AddFixed(body, "maxTimeStamp", response.maxTimeStamp, allocator);
    });
}

std::optional<rapidjson::Document> SetCardAliasResponseToJson(const SetCardAliasResponse& response)
{
    return WithBody(response, WriteNoBodyFields);
}

}  // namespace Vorn::Protocol
