#pragma once
// The session's view of its client connection.

#include <string>

namespace Vorn::Server {

class WsChannel {
public:
    virtual ~WsChannel() = default;

    // Queues `text` as one WebSocket text message. Loop thread only. True when it goes out
    // at once; false when it waits behind earlier texts (it still goes out) or was dropped.
    virtual bool Send(const std::string& text) = 0;
};

}  // namespace Vorn::Server
