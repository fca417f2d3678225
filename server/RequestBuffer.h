#pragma once
// A session's receive buffer. Each text the client sends is kept as one framed record
//   "Content-Length:" <decimal byte length> "\r\n\r\n" <text>
// in one byte string; the message thread takes the records out one at a time and has them
// decoded into requests. Example: Append("{}") stores "Content-Length:2\r\n\r\n{}".
//
// A header is only ever read where a record starts, so a text may hold anything, framing
// tokens included. Taken records are cut off lazily: the bytes before `head` are dropped
// once they outweigh the rest, so taking a record costs about its own length, however
// many records wait behind it.
//
// Nothing appended is refused. Once the records waiting reach LIMIT bytes, Append tells its
// caller to stop feeding the buffer; the room callback tells it when taking records has
// brought the buffer below LIMIT again.
//
// The taker need not poll: WaitForRecord returns as soon as Append has added a record.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Server {

class RequestBuffer {
public:
    static constexpr size_t LIMIT = 16 * 1024 * 1024;  // bytes waiting before the feeder must pause
    static constexpr size_t INVALID_LENGTH = static_cast<size_t>(-1);

    // Frames `text` and appends it. False when the buffer now holds LIMIT bytes or more: the
    // caller should append nothing more until the room callback runs.
    bool Append(const std::string& text);

    // Runs on the thread that takes records, outside the buffer's lock, each time taking
    // brings a buffer that Append reported full below LIMIT again.
    void SetRoomCallback(std::function<void()> callback);

    // The next record decoded: its request, or the failed response that answers a request
    // its module refused (ProtocolManager::Decode). Empty when no record waits or the record
    // gave neither; a record that gives no request is logged and removed either way.
    std::unique_ptr<Protocol::ProtocolMessage> PopMessage();

    // Returns once a record waits, Interrupt was called or `longest` has passed, whichever
    // comes first.
    void WaitForRecord(std::chrono::milliseconds longest);
    // Ends every wait, now and later: the taker is leaving.
    void Interrupt();

    // Drops every record; no room callback follows.
    void Clear();

    // Bytes of the records waiting, headers included. Visible for testing.
    size_t Size();

private:
    // The length the header at `headerStartPos` states, or INVALID_LENGTH. Called with the
    // mutex held.
    size_t ParseContentLength(size_t headerStartPos, size_t headerLen) const;
    // Decodes the record at `head` (its framing already read) and removes it. Called with the
    // mutex held.
    std::unique_ptr<Protocol::ProtocolMessage> TakeRecord();
    // Takes the record at `head` off the buffer; the bytes in front of it are dropped once
    // they outweigh the rest. Called with the mutex held.
    void RemoveFirstRecord(size_t recordEnd);
    // Drops everything after the framing turned out unreadable. Called with the mutex held.
    void DropBrokenRecords();

    std::mutex mutex;
    std::condition_variable recordAdded;
    bool interrupted = false;
    std::string data;
    size_t head = 0;     // start of the first record not yet taken
    bool full = false;   // Append reported the buffer full; the room callback is owed
    std::function<void()> roomCallback;
    std::string lastError;
    size_t headerLength = 0;
    size_t bodyStart = 0;
    size_t contentLength = 0;
};

}  // namespace Vorn::Server
