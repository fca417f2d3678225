#pragma once
// Per-thread trace identifiers, so that log lines of one request can be followed across
// the message thread, pool tasks and the server thread.

#include <string>

namespace Vorn {

class TraceIdManager {
public:
    static std::string GetTraceId();
    static void SetTraceId(const std::string& id);
    // A fresh identifier: 16 lower-case hexadecimal digits, unique within the process.
    static std::string GenerateTraceId();
};

}  // namespace Vorn
