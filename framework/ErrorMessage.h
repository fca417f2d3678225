#pragma once

#include <cstdint>
#include <string>

namespace Vorn::Protocol {

// The failure recorded for a request: a code with its message text.
struct ErrorMessage {
    int32_t code = 0;
    std::string message;
};

}  // namespace Vorn::Protocol
