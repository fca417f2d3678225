#include "protocol/RlMessages.h"

#include <string>
#include <vector>

#include "common/WorkerThreads.h"
#include "framework/ProtocolUtil.h"
#include "protocol/KeptBodyPieces.h"

namespace Vorn::Protocol {

std::unique_ptr<RLPipelineRequest> RLPipelineRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    return NewRequest<RLPipelineRequest>(json, error);
}

namespace {

void StreamRankData(const RLPipelineRankData& lane, JsonWriterOn<StringOutput>& stream)
{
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

// From this many slices on the lanes are written side by side, each into a text of its own.
constexpr size_t SLICES_WRITTEN_APART = 65536;

void StreamRankDataList(const std::vector<RLPipelineRankData>& lanes, JsonStream& stream)
{
    size_t slices = 0;
    for (const auto& lane : lanes) {
        slices += lane.lists.size();
    }
    stream.StartArray();
    if (slices < SLICES_WRITTEN_APART || lanes.size() < 2) {
        for (const auto& lane : lanes) {
            StreamRankData(lane, stream);
        }
        stream.EndArray();
        return;
    }
    std::vector<std::string> texts(lanes.size());
    std::vector<char> written(lanes.size(), 0);
    Module::ForEachIndex(lanes.size(), lanes.size(), [&](size_t at) {
        JsonStream laneStream(texts[at]);
        StreamRankData(lanes[at], laneStream);
        written[at] = laneStream.Ok() ? 1 : 0;
    });
    for (size_t at = 0; at < lanes.size(); ++at) {
        if (written[at] == 0) {
            StreamRankData(lanes[at], stream);  // its refusal is the stream's
            continue;
        }
        stream.WrittenValue(texts[at], rapidjson::kObjectType);
        std::string().swap(texts[at]);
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
