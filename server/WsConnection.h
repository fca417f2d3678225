#pragma once
// One accepted WebSocket connection on the server loop. It reads messages until the
// client leaves, writes queued texts one at a time, and reports open, message and close
// to the handlers of its behaviour. Everything here runs on the loop thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/WsChannel.h"

namespace Vorn::Server {

class WsConnection;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Settings and handlers of the WebSocket route, shared by all its connections.
struct WsBehavior {
    size_t maxPayloadLength = 16 * 1024 * 1024;    // larger messages end the connection with 1009
    std::chrono::seconds idleTimeout{120};
    size_t maxBackpressure = 200 * 1024 * 1024;    // queued bytes beyond which sendPressure reports full
    bool sendPingsAutomatically = true;

    std::function<bool(const UpgradeRequest& request)> upgrade;  // false refuses with 403
    std::function<void(const std::shared_ptr<WsConnection>& connection)> open;
    // False pauses reading until the connection's ResumeReading.
    std::function<bool(WsConnection& connection, std::string text)> message;
    std::function<void(WsConnection& connection, uint16_t code, const std::string& reason)> close;
    // True once the texts waiting to be written grow past maxBackpressure; false once they are
    // back at half of it or below, or dropped because the connection ended.
    std::function<void(WsConnection& connection, bool full)> sendPressure;
};

// Per-connection data of the route.
struct WsUserData {
    std::string url;  // target of the upgrade request: path and query as received
};

class WsConnection : public WsChannel, public std::enable_shared_from_this<WsConnection> {
public:
    // Codes reported when the client's close frame carried none, and when the connection
    // broke off without a close handshake.
    static constexpr uint16_t CODE_NO_STATUS = 1005;
    static constexpr uint16_t CODE_ABNORMAL = 1006;
    static constexpr uint16_t CODE_TOO_BIG = 1009;
    static constexpr size_t MAX_CLOSE_REASON = 123;

    WsConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const WsBehavior> behavior,
                 WsUserData userData);
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // Completes the WebSocket handshake of `request`; the open handler runs once it is done.
    void Accept(UpgradeRequest request);

    SendStatus Send(MessageText text) override;
    void ResumeReading() override;

    // Runs the close handler at once, then sends a close frame with `code` and `reason`
    // after the write in flight, if any. Texts still queued are dropped.
    void End(uint16_t code, const std::string& reason);

    // Drops the connection without a close handshake; an open connection reports 1006.
    void Abort();

    const WsUserData& GetUserData() const { return userData; }

private:
    void OnAccept(const boost::beast::error_code& ec);
    void DoRead();
    void OnRead(const boost::beast::error_code& ec);
    void StartWrite();
    void OnWrite(const boost::beast::error_code& ec);
    void SendCloseFrame(const boost::beast::websocket::close_reason& reason);
    // Marks the connection closed, keeps only the write in flight and runs the close handler.
    void ReportClose(uint16_t code, const std::string& reason);
    void DropQueuedTexts();
    // Reports the queue full or drained to sendPressure when it has crossed its mark.
    void UpdateSendPressure();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    std::shared_ptr<const WsBehavior> behavior;
    WsUserData userData;
    UpgradeRequest upgradeRequest;
    boost::beast::flat_buffer readBuffer;

    // A queued message and its size in bytes.
    struct QueuedText {
        MessageText text;
        size_t bytes = 0;
    };
    std::deque<QueuedText> writeQueue;  // the front one is being written
    size_t queuedBytes = 0;
    bool sendQueueFull = false;  // reported full and not yet drained
    std::optional<boost::beast::websocket::close_reason> pendingClose;
    bool opened = false;
    // Set while the message handler has paused reading: with no read pending, nothing else
    // may hold the connection until ResumeReading.
    std::shared_ptr<WsConnection> pausedSelf;
    bool closed = false;  // the close handler has run; nothing is read or sent any more
};

}  // namespace Vorn::Server
