// The receive buffer's framing: whatever the texts hold (framing tokens included) and however
// appends and takes interleave, every text comes out whole, once, in arrival order. The
// input is a list of operations, each a byte whose two low bits say what to do:
//   0 append the next n bytes as they are (n = the following byte)
//   1 append a heartCheck whose "projectName" holds the next n bytes; it must come out
//     as a request with exactly those bytes
//   2 take one record        3 take every record
//   input "\x01\x05hello\x02" -> append a heartCheck of project "hello", take it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "protocol/ProtocolMessage.h"
#include "server/RequestBuffer.h"

using namespace Vorn;

namespace {

// `bytes` as a JSON string: the parser gives back exactly these bytes.
std::string JsonString(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            quoted += "\\u00";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Takes one record; `expected` is what the oldest appended text must give, if known.
void TakeOne(Server::RequestBuffer& buffer, std::deque<std::optional<std::string>>& expected)
{
    const auto message = buffer.PopMessage();
    if (expected.empty()) {
        if (message != nullptr) {
            Fuzz::Fail("a record came out of an empty buffer");
        }
        return;
    }
    const std::optional<std::string> project = expected.front();
    expected.pop_front();
    if (!project.has_value()) {
        return;  // raw bytes: decoded or not, the record is gone
    }
    const auto* request = dynamic_cast<const Protocol::Request*>(message.get());
    if (request == nullptr || request->projectName != *project) {
        Fuzz::Fail("a framed text did not come out whole");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Server::RequestBuffer buffer;
    std::deque<std::optional<std::string>> expected;
    size_t at = 0;
    while (at < size) {
        const uint8_t operation = data[at++] & 3;
        if (operation == 2) {
            TakeOne(buffer, expected);
            continue;
        }
        if (operation == 3) {
            while (!expected.empty()) {
                TakeOne(buffer, expected);
            }
            continue;
        }
        const size_t length = at < size ? data[at++] : 0;
        const std::string bytes = Fuzz::TextOf(data + at, std::min(length, size - at));
        at += bytes.size();
        if (operation == 0) {
            buffer.Append(bytes);
            expected.emplace_back(std::nullopt);
        } else {
            buffer.Append(R"({"id":1,"moduleName":"global","command":"heartCheck","projectName":)" +
                          JsonString(bytes) + "}");
            expected.emplace_back(bytes);
        }
    }
    while (!expected.empty()) {
        TakeOne(buffer, expected);
    }
    if (buffer.Size() != 0 || buffer.PopMessage() != nullptr) {
        Fuzz::Fail("records left in the buffer");
    }
    return 0;
}
