#pragma once
// Messages of the Triton memory module.

#include "protocol/ProtocolMessage.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

// "parse/tritonCompleted": a Triton memory profile has been read (module "triton"); its body
// is an empty object.
class TritonParseSuccessEvent : public Event {
public:
    TritonParseSuccessEvent() : Event(EVENT_PARSE_TRITON_COMPLETED) { moduleName = MODULE_TRITON; }
};

}  // namespace Vorn::Protocol
