#pragma once
// The session's view of its client connection.

#include <string>
#include <utility>
#include <vector>

#include "protocol/MessageText.h"

namespace Vorn::Server {

// What became of a text handed to the connection.
enum class SendStatus {
    SENT,    // written at once
    QUEUED,  // waits behind earlier texts; it still goes out
    CLOSED,  // the connection has ended
};

// One text message's bytes as parts one after another: an answer of hundreds of MB written by
// parts side by side, or kept and shared, goes out without being joined into one buffer first.
using Protocol::MessageText;

// `text` as the one piece of a message, moved in.
inline MessageText OnePiece(std::string text)
{
    MessageText message;
    message.Add(std::move(text));
    return message;
}

class WsChannel {
public:
    virtual ~WsChannel() = default;

    // Queues the parts as one WebSocket text message; nothing is ever refused for the queue's
    // size. Loop thread only.
    virtual SendStatus Send(MessageText text) = 0;

    // Reads the client's next messages again after the message handler asked for a pause.
    // Loop thread only; nothing happens when reading was not paused.
    virtual void ResumeReading() = 0;
};

}  // namespace Vorn::Server
