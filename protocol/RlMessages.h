#pragma once
// Messages of the reinforcement-learning module ("rl"): the pipeline view of a job, per rank
// its task slices and its micro-batch slices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/JsonStream.h"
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

// The view's text is streamed; a repeat answers with the body's text kept from the first
// answer (`keptBody`) in place of the fields.
class RLPipelineResponse : public Response, public StreamedResponse {
public:
    RLPipelineResponse() : Response(CMD_RL_PIPELINE) {}
    bool WriteText(std::string& text) const override;
    // A kept body as pieces (WriteWithKeptBodyPieces), else the text in one.
    bool WriteTextPieces(std::vector<std::string>& pieces) const override;
    // The body of the fields alone, to be kept.
    bool WriteBody(std::string& body) const;

    int64_t minTime = -1;  // earliest time of the view; -1 while there is none
    int64_t maxTime = 0;
    std::vector<RLPipelineRankData> taskData;
    std::vector<RLPipelineRankData> microBatchData;
    std::vector<std::string> stageTypeList;
    std::string backendType;  // "Megatron", "fsdp" or "unknown"
    std::string framework;
    // The body kept for repeats, written instead of the fields above without copying them.
    std::shared_ptr<const std::string> keptBody;

private:
    void StreamBody(JsonStream& stream) const;
};

}  // namespace Vorn::Protocol
