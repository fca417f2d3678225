#pragma once
// The session's view of its client connection.

#include <string>

namespace Vorn::Server {

// What became of a text handed to the connection.
enum class SendStatus {
    SENT,    // written at once
    QUEUED,  // waits behind earlier texts; it still goes out
    CLOSED,  // the connection has ended
};

class WsChannel {
public:
    virtual ~WsChannel() = default;

    // Queues `text` as one WebSocket text message; nothing is ever refused for the queue's
    // size. Loop thread only.
    virtual SendStatus Send(std::string text) = 0;

    // Reads the client's next messages again after the message handler asked for a pause.
    // Loop thread only; nothing happens when reading was not paused.
    virtual void ResumeReading() = 0;
};

}  // namespace Vorn::Server
