/*
 * Translates the pipeline command between JSON and the message classes. The two Register methods
 * enter a parser and a writer under CMD_RL_PIPELINE; the writer goes through PipelineJson to
 * PipelineResponseToJson. That method takes the body either from the text the service kept or from
 * the response's own fields.
 */
#include "modules/rl/RLProtocol.h"

#include "protocol/JsonFields.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

namespace {

// A plain function, so that it can be the template argument of WriteResponseOfClass.
rapidjson::Document PipelineJson(const RLPipelineResponse& response)
{
    return *RLProtocol::PipelineResponseToJson(response);
}

}  // namespace

void RLProtocol::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_RL_PIPELINE, ParsePipelineRequest);
}

void RLProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddResponseWriter(CMD_RL_PIPELINE, WritePipelineResponse);
}

std::unique_ptr<Request> RLProtocol::ParsePipelineRequest(const rapidjson::Value& json, std::string& error)
{
    return RLPipelineRequest::FromJson(json, error);
}

std::optional<rapidjson::Document> RLProtocol::WritePipelineResponse(const Response& response)
{
    return WriteResponseOfClass<RLPipelineResponse, PipelineJson>(response);
}

std::optional<rapidjson::Document> RLProtocol::PipelineResponseToJson(const RLPipelineResponse& response)
{
    // Must be tested before the fields are used: a response filled by GetPipelineInfo has only the
    // kept text, and its lanes and times still hold their defaults.
    if (response.keptBody != nullptr) {
        return WithBody(response, [&response](rapidjson::Value& body, rapidjson::Document::AllocatorType& allocator) {
            // The pieces are joined and read back into the body with the document's allocator.
            ReadKeptBody(response.keptBody->Joined(), body, allocator);
        });
    }
    return WithBody(response, [&response](rapidjson::Value& body, rapidjson::Document::AllocatorType& allocator) {
        Json::AddFixed(body, "minTime", response.minTime, allocator);
        Json::AddFixed(body, "maxTime", response.maxTime, allocator);
        // RankDataListToJson always returns a value, so it is dereferenced without a check.
        Json::AddFixed(body, "taskData", std::move(*RankDataListToJson(response.taskData, allocator)), allocator);
        Json::AddFixed(body, "microBatchData", std::move(*RankDataListToJson(response.microBatchData, allocator)),
                       allocator);
        Json::AddFixed(body, "stageTypeList", response.stageTypeList, allocator);
        Json::AddFixed(body, "backendType", response.backendType, allocator);
        Json::AddFixed(body, "framework", response.framework, allocator);
    });
}

// Gives an array with one object per lane, in the order received, and an empty array for no lanes.
// The allocator must be that of the document receiving the array, because the nested values live
// in its memory.
std::optional<rapidjson::Value> RLProtocol::RankDataListToJson(const std::vector<RLPipelineRankData>& lanes,
                                                               rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value array(rapidjson::kArrayType);
    for (const auto& lane : lanes) {
        rapidjson::Value object(rapidjson::kObjectType);
        Json::AddFixed(object, "rankId", lane.rankId, allocator);
        Json::AddFixed(object, "hostName", lane.hostName, allocator);
        rapidjson::Value slices(rapidjson::kArrayType);
        for (const auto& slice : lane.lists) {
            rapidjson::Value node(rapidjson::kObjectType);
            Json::AddFixed(node, "fileId", slice.fileId, allocator);
            Json::AddFixed(node, "nodeType", slice.nodeType, allocator);
            Json::AddFixed(node, "startTime", slice.startTime, allocator);
            Json::AddFixed(node, "duration", slice.duration, allocator);
            Json::AddFixed(node, "name", slice.name, allocator);
            Json::AddFixed(node, "stageType", slice.stageType, allocator);
            // PushBack moves the node and leaves it null, so each pass starts with a new object.
            slices.PushBack(node, allocator);
        }
        Json::AddFixed(object, "lists", std::move(slices), allocator);
        array.PushBack(object, allocator);
    }
    return array;
}

}  // namespace Vorn::Protocol
