#pragma once
// A session's receive buffer. Each text the client sends is kept as one framed record
//   "Content-Length:" <decimal byte length> "\r\n\r\n" <text>
// in one byte string; the message thread takes the records out one at a time and has them
// decoded into requests. Example: Append("{}") stores "Content-Length:2\r\n\r\n{}".

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Server {

class RequestBuffer {
public:
    static constexpr size_t LIMIT = 16 * 1024 * 1024;  // most bytes the records may take
    static constexpr size_t INVALID_LENGTH = static_cast<size_t>(-1);

    // Frames `text` and appends it. A text holding "Content-Length:" or "\r\n\r\n" is
    // dropped silently; one that would take the buffer over LIMIT is dropped with a warning.
    void Append(const std::string& text);

    // The next decoded request; empty when no complete record is there or when the record
    // did not decode (it is then logged and removed).
    std::unique_ptr<Protocol::ProtocolMessage> PopMessage();

    void Clear();

    // Bytes held, records included. Visible for testing.
    size_t Size();

private:
    // The length a header states, or INVALID_LENGTH. Called with the mutex held.
    size_t ParseContentLength(size_t headerStartPos, size_t headerLen) const;

    static constexpr int EXPECTED_GROUP_COUNT = 2;  // the whole match and the digits

    std::mutex mutex;
    std::string data;
    std::string lastError;
    size_t headerStart = 0;
    size_t headerLength = 0;
    size_t bodyStart = 0;
    size_t contentLength = 0;
};

}  // namespace Vorn::Server
