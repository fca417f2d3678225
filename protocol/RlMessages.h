#pragma once
// Messages of the reinforcement-learning module ("rl"): the pipeline view of a job, per rank
// its task slices and its micro-batch slices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/JsonStream.h"
#include "protocol/MessageText.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// "RL/pipeline" takes no parameters; whatever "params" holds is ignored.
class RLPipelineRequest : public Request {
public:
    RLPipelineRequest() : Request(CMD_RL_PIPELINE) {}
    static std::unique_ptr<RLPipelineRequest> FromJson(const rapidjson::Value& json, std::string& error);
};

// One slice of a rank's lane.
struct RLPipelineSlice {
    std::string fileId;
    std::string nodeType;  // "Task", or "FP" / "BP" for a micro-batch slice
    int64_t startTime = 0;
    int64_t duration = 0;
    std::string name;
    std::string stageType;
};

// One rank's lane.
struct RLPipelineRankData {
    std::vector<RLPipelineSlice> lists;
    std::string rankId;
    std::string hostName;
};

// The view's text is streamed; an answer of the service carries the body's wire text it keeps
// (`keptBody`) in place of the fields, sent shared: a repeat copies none of it.
class RLPipelineResponse : public Response, public StreamedResponse, public SharedMessageResponse {
public:
    RLPipelineResponse() : Response(CMD_RL_PIPELINE) {}
    bool WriteText(std::string& text) const override;
    // A kept body shared (WriteWithSharedBody), else the text's pieces.
    bool WriteMessage(MessageText& text) const override;
    // The body of the fields alone, in one text.
    bool WriteBody(std::string& body) const;
    // The same body as pieces in order, to be kept: the lanes written side by side are pieces
    // of their own between the pieces of the rest, none copied into another.
    bool WriteBodyPieces(std::vector<std::string>& pieces) const;

    int64_t minTime = -1;  // earliest time of the view; -1 while there is none
    int64_t maxTime = 0;
    std::vector<RLPipelineRankData> taskData;
    std::vector<RLPipelineRankData> microBatchData;
    std::vector<std::string> stageTypeList;
    std::string backendType;  // "Megatron", "fsdp" or "unknown"
    std::string framework;
    // The body kept for repeats, sent instead of the fields above without copying them.
    std::shared_ptr<const WireText> keptBody;

private:
    // `apart` null: every lane's text goes into the stream.
    void StreamBody(JsonStream& stream, std::vector<std::string>* apart) const;
};

}  // namespace Vorn::Protocol
