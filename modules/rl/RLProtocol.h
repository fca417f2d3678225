#pragma once
// JSON reader and writer of the rl module's one command, "RL/pipeline":
//   body {"minTime", "maxTime", "taskData": [{"rankId", "hostName", "lists": [{"fileId",
//   "nodeType", "startTime", "duration", "name", "stageType"}]}], "microBatchData": [...],
//   "stageTypeList", "backendType", "framework"}

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "framework/ProtocolUtil.h"
#include "protocol/RlMessages.h"

namespace Vorn::Protocol {

class RLProtocol : public ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override {}

    static std::unique_ptr<Request> ParsePipelineRequest(const rapidjson::Value& json, std::string& error);
    static std::optional<rapidjson::Document> WritePipelineResponse(const Response& response);
    static std::optional<rapidjson::Document> PipelineResponseToJson(const RLPipelineResponse& response);
    static std::optional<rapidjson::Value> RankDataListToJson(const std::vector<RLPipelineRankData>& lanes,
                                                              rapidjson::Document::AllocatorType& allocator);
};

}  // namespace Vorn::Protocol
