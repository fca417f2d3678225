#include "protocol/JsonStream.h"

#include "framework/WireKeys.h"

namespace Vorn::Protocol {

void WriteResponseBase(const Response& response, JsonStream& stream)
{
    stream.Member(WireKeys::ID, response.id);
    stream.Member(WireKeys::TYPE, WireKeys::TYPE_RESPONSE);
    stream.Member(WireKeys::MODULE_NAME, response.moduleName);
    stream.Member(WireKeys::COMMAND, response.command);
    stream.Member(WireKeys::REQUEST_ID, response.requestId);
    stream.Member(WireKeys::RESULT, response.result);
    if (response.error.has_value()) {
        stream.Key(WireKeys::ERROR);
        stream.StartObject();
        stream.Member(WireKeys::ERROR_CODE, response.error->code);
        stream.Member(WireKeys::ERROR_MESSAGE, response.error->message);
        stream.EndObject();
    }
}

}  // namespace Vorn::Protocol
