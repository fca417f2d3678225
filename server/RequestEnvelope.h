#pragma once
// The base members of a request text, read as far as the text allows, so that a request
// whose module cannot build it may still be answered. They are the first top-level "id"
// (a number or a string), "moduleName" and "command" (non-empty strings, read up to a NUL),
// as the converters' base reading takes them.
//
//   {"id":3,"moduleName":"timeline","command":"unit/threads","params":{"a":NaN}}
//     -> id 3, "timeline", "unit/threads"; the text breaks at offset 70
//   {"params":{"a":NaN},"id":3,"moduleName":"timeline","command":"unit/threads"}
//     -> nothing: the text breaks before its base members
//   {"id":"3","moduleName":"nosuch","command":"x"} -> id "3" (no 32-bit integer), "nosuch", "x"

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"

namespace Vorn::Server {

struct RequestEnvelope {
    std::optional<int32_t> id;
    // The id as JSON text when it is a string or a number that is no 32-bit integer
    // ("\"3\"", "7.5", "3000000000"); empty otherwise.
    std::string otherId;
    std::string moduleName;  // empty: not read
    std::string command;     // empty: not read

    // Enough to send an answer the front end can match to its request: an id and a command.
    bool IsAnswerable() const { return (id.has_value() || !otherId.empty()) && !command.empty(); }
};

// The failed answer to a request that gave no request record. It writes itself, so that a
// request naming a module without a converter is answered too, and its "requestId" is the
// request's id as the request wrote it, a string id included.
class RefusalResponse : public Protocol::Response, public Protocol::StreamedResponse {
public:
    RefusalResponse(const RequestEnvelope& envelope, int32_t code, const std::string& reason);
    bool WriteText(std::string& text) const override;

    const std::string& OtherId() const { return otherId; }

private:
    std::string otherId;
};

// The base members of a parsed request.
RequestEnvelope ReadEnvelope(const rapidjson::Value& root);

// The base members that stand before the first fault of a text that does not parse (a
// leading byte-order mark skipped, as the request parse skips it). `reason` becomes what the
// fault is and where, for the failed answer:
//   "Request json is invalid at offset 70: Invalid value."
RequestEnvelope ScanEnvelope(const std::string& text, std::string& reason);

}  // namespace Vorn::Server
