#include "protocol/RlMessages.h"

#include "framework/ProtocolUtil.h"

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
    const RLPipelineResponse& view = View();
    return WriteWithBody(*this, text, [&view](JsonStream& stream) {
        stream.Member("minTime", view.minTime);
        stream.Member("maxTime", view.maxTime);
        stream.Key("taskData");
        StreamRankDataList(view.taskData, stream);
        stream.Key("microBatchData");
        StreamRankDataList(view.microBatchData, stream);
        stream.Key("stageTypeList");
        stream.StartArray();
        for (const auto& stage : view.stageTypeList) {
            stream.Value(stage);
        }
        stream.EndArray();
        stream.Member("backendType", view.backendType);
        stream.Member("framework", view.framework);
    });
}

}  // namespace Vorn::Protocol
