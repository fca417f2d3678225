#include "protocol/RlMessages.h"

#include "framework/ProtocolUtil.h"
#include "protocol/KeptBodyPieces.h"

namespace Vorn::Protocol {

std::unique_ptr<RLPipelineRequest> RLPipelineRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    return NewRequest<RLPipelineRequest>(json, error);
}

namespace {

void StreamRankDataList(const std::vector<RLPipelineRankData>& lanes, JsonStream& stream)
{
    stream.StartArray();
    for (const auto& lane : lanes) {
        stream.StartObject();
        stream.Member("rankId", lane.rankId);
        stream.Member("hostName", lane.hostName);
        stream.Key("lists");
        stream.StartArray();
        for (const auto& slice : lane.lists) {
            stream.StartObject();
            stream.Member("fileId", slice.fileId);
            stream.Member("nodeType", slice.nodeType);
            stream.Member("startTime", slice.startTime);
            stream.Member("duration", slice.duration);
            stream.Member("name", slice.name);
            stream.Member("stageType", slice.stageType);
            stream.EndObject();
        }
        stream.EndArray();
        stream.EndObject();
    }
    stream.EndArray();
}

}  // namespace

bool RLPipelineResponse::WriteText(std::string& text) const
{
    if (keptBody != nullptr) {
        return WriteWithKeptBody(*this, text, *keptBody);
    }
    return WriteWithBody(*this, text, [this](JsonStream& stream) { StreamBody(stream); });
}

bool RLPipelineResponse::WriteTextPieces(std::vector<std::string>& pieces) const
{
    if (keptBody != nullptr) {
        return WriteWithKeptBodyPieces(*this, pieces, *keptBody);
    }
    return StreamedResponse::WriteTextPieces(pieces);
}

bool RLPipelineResponse::WriteBody(std::string& body) const
{
    return WriteBodyText(body, [this](JsonStream& stream) { StreamBody(stream); });
}

void RLPipelineResponse::StreamBody(JsonStream& stream) const
{
    stream.Member("minTime", minTime);
    stream.Member("maxTime", maxTime);
    stream.Key("taskData");
    StreamRankDataList(taskData, stream);
    stream.Key("microBatchData");
    StreamRankDataList(microBatchData, stream);
    stream.Key("stageTypeList");
    stream.StartArray();
    for (const auto& stage : stageTypeList) {
        stream.Value(stage);
    }
    stream.EndArray();
    stream.Member("backendType", backendType);
    stream.Member("framework", framework);
}

}  // namespace Vorn::Protocol
