#include "protocol/RlMessages.h"

#include "framework/ProtocolUtil.h"

namespace Vorn::Protocol {

std::unique_ptr<RLPipelineRequest> RLPipelineRequest::FromJson(const rapidjson::Value& json, std::string& error)
{
    return NewRequest<RLPipelineRequest>(json, error);
}

}  // namespace Vorn::Protocol
