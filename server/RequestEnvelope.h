#pragma once
// The base members of a request text, read as far as the text allows, so that a request
// whose module cannot build it may still be answered. They are the first top-level "id"
// (a 32-bit integer), "moduleName" and "command" (non-empty strings, read up to a NUL), as
// the converters' base reading takes them.
//
//   {"id":3,"moduleName":"timeline","command":"unit/threads","params":{"a":NaN}}
//     -> id 3, "timeline", "unit/threads"; the text breaks at offset 70
//   {"params":{"a":NaN},"id":3,"moduleName":"timeline","command":"unit/threads"}
//     -> nothing: the text breaks before its base members
//   {"id":"3",...} -> no id: a text id cannot be answered

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

namespace Vorn::Server {

struct RequestEnvelope {
    std::optional<int32_t> id;
    std::string moduleName;  // empty: not read
    std::string command;     // empty: not read

    // Enough to send an answer the front end can match to its request.
    bool IsAnswerable() const { return id.has_value() && !moduleName.empty() && !command.empty(); }
};

// The base members of a parsed request.
RequestEnvelope ReadEnvelope(const rapidjson::Value& root);

// The base members that stand before the first fault of a text that does not parse (a
// leading byte-order mark skipped, as the request parse skips it). `reason` becomes what the
// fault is and where, for the failed answer:
//   "Request json is invalid at offset 70: Invalid value."
RequestEnvelope ScanEnvelope(const std::string& text, std::string& reason);

}  // namespace Vorn::Server
