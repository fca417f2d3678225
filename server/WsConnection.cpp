/*
 * Runs one WebSocket connection as two chains of asynchronous steps. The handshake leads to the
 * first read, and each completed read starts the next unless the message handler asks for a pause.
 * Writes go through writeQueue, whose front element stays in place until its write completes and
 * then makes room for the next. The closed flag joins the two: ReportClose sets it before the
 * close handler runs, and reading and Send stop on it. Pending operations hold a shared pointer to
 * the connection, which keeps it alive until they complete.
 */
#include "server/WsConnection.h"

#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>


namespace Vorn::Server {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

WsConnection::WsConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const WsBehavior> behavior,
                           WsUserData userData)
    : ws(std::move(socket)), behavior(std::move(behavior)), userData(std::move(userData))
{
}

void WsConnection::Accept(UpgradeRequest request)
{
    upgradeRequest = std::move(request);
    beast::get_lowest_layer(ws).expires_never();  // the stream's own timeouts take over
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = behavior->idleTimeout;
    timeouts.keep_alive_pings = behavior->sendPingsAutomatically;
    ws.set_option(timeouts);
    ws.read_message_max(behavior->maxPayloadLength);
    ws.auto_fragment(false);
    ws.text(true);
    ws.async_accept(upgradeRequest,
                    [self = shared_from_this()](const beast::error_code& ec) { self->OnAccept(ec); });
}

void WsConnection::OnAccept(const beast::error_code& ec)
{
    upgradeRequest = {};
    if (ec) {
        return;  // the handshake failed: the connection never opened
    }
    opened = true;
    if (behavior->open) {
        behavior->open(shared_from_this());
    }
    // The open handler may already have called End, as the server does for a second client; then
    // no read is started.
    if (!closed) {
        DoRead();
    }
}

void WsConnection::DoRead()
{
    ws.async_read(readBuffer,
                  [self = shared_from_this()](const beast::error_code& ec, size_t) { self->OnRead(ec); });
}

void WsConnection::OnRead(const beast::error_code& ec)
{
    if (closed) {
        return;  // ended by us; the close was reported then
    }
    if (ec) {
        uint16_t code = CODE_ABNORMAL;
        std::string reason;
        if (ec == websocket::error::closed) {
            const websocket::close_reason& received = ws.reason();
            code = received.code == websocket::close_code::none ? CODE_NO_STATUS : received.code;
            reason.assign(received.reason.data(), received.reason.size());
        } else if (ec == websocket::error::message_too_big) {
            code = CODE_TOO_BIG;  // the stream has sent its close frame with this code
        }
        ReportClose(code, reason);
        beast::get_lowest_layer(ws).close();
        return;
    }
    // The text is copied out before the buffer is emptied, so the handler owns its bytes and the
    // next read starts with an empty buffer.
    std::string text = beast::buffers_to_string(readBuffer.data());
    readBuffer.consume(readBuffer.size());
    const bool keepReading = !behavior->message || behavior->message(*this, std::move(text));
    if (closed) {
        return;
    }
    if (keepReading) {
        DoRead();
    } else {
        pausedSelf = shared_from_this();
    }
}

void WsConnection::ResumeReading()
{
    // Moving the pointer out empties the member, so a second call finds nothing to resume, while
    // the local copy keeps the connection alive for this call.
    const std::shared_ptr<WsConnection> self = std::move(pausedSelf);
    if (self != nullptr && !closed) {
        DoRead();
    }
}

SendStatus WsConnection::Send(MessageText text)
{
    if (closed) {
        return SendStatus::CLOSED;
    }
    // Never refused: a full queue holds up the taking of requests instead (sendPressure).
    const bool goesOutNow = writeQueue.empty();
    // Measured before the text is moved away. The stored number is subtracted again on removal, so
    // queuedBytes stays balanced.
    const size_t bytes = text.Size();
    QueuedText queued{std::move(text), bytes};
    queuedBytes += queued.bytes;
    writeQueue.push_back(std::move(queued));
    UpdateSendPressure();
    if (goesOutNow) {
        StartWrite();
    }
    return goesOutNow ? SendStatus::SENT : SendStatus::QUEUED;
}

void WsConnection::StartWrite()
{
    // One frame of every part in turn; the parts stay in the queue until it is written.
    const std::vector<std::string_view> views = writeQueue.front().text.Views();
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(views.size());
    for (const std::string_view view : views) {
        buffers.push_back(boost::asio::buffer(view.data(), view.size()));
    }
    // The write takes its own copy of the buffer list, so the local vector may go; the bytes
    // themselves belong to the queued text.
    ws.async_write(buffers,
                   [self = shared_from_this()](const beast::error_code& ec, size_t) { self->OnWrite(ec); });
}

void WsConnection::OnWrite(const beast::error_code& ec)
{
    queuedBytes -= writeQueue.front().bytes;
    writeQueue.pop_front();
    // End was called during this write, so its close frame was held back until now. After a failed
    // write no frame is sent.
    if (pendingClose.has_value()) {
        const websocket::close_reason reason = *pendingClose;
        pendingClose.reset();
        writeQueue.clear();
        queuedBytes = 0;
        UpdateSendPressure();
        if (!ec) {
            SendCloseFrame(reason);
        }
        return;
    }
    if (ec) {
        writeQueue.clear();  // the read side reports the end of the connection
        queuedBytes = 0;
        UpdateSendPressure();
        return;
    }
    UpdateSendPressure();
    if (!writeQueue.empty()) {
        StartWrite();
    }
}

void WsConnection::UpdateSendPressure()
{
    const size_t limit = behavior->maxBackpressure;
    bool changed = false;
    // The two marks lie apart so that the report does not flicker: with a limit of 100 bytes, 101
    // reports full, 51 changes nothing and 50 reports drained. The flag is set before the handler
    // is called, so a nested call does not report the same change twice.
    if (!sendQueueFull && queuedBytes > limit) {
        sendQueueFull = true;
        changed = true;
    } else if (sendQueueFull && queuedBytes <= limit / 2) {
        sendQueueFull = false;
        changed = true;
    }
    if (changed && behavior->sendPressure) {
        behavior->sendPressure(*this, sendQueueFull);
    }
}

void WsConnection::End(uint16_t code, const std::string& reason)
{
    if (closed) {
        return;
    }
    ReportClose(code, reason);
    websocket::close_reason frame;
    frame.code = code;
    // A control frame holds at most 125 bytes and the code takes two, which leaves 123 for the
    // reason. The close handler has already received the uncut text.
    frame.reason = reason.substr(0, MAX_CLOSE_REASON);
    if (writeQueue.empty()) {
        SendCloseFrame(frame);
    } else {
        pendingClose = frame;
    }
}

void WsConnection::Abort()
{
    const std::shared_ptr<WsConnection> self = std::move(pausedSelf);  // released when done here
    // A connection whose handshake did not complete was not announced through the open handler, so
    // its end is not reported either.
    if (!closed && opened) {
        ReportClose(CODE_ABNORMAL, "");
    }
    closed = true;
    beast::get_lowest_layer(ws).close();
}

void WsConnection::SendCloseFrame(const websocket::close_reason& reason)
{
    ws.async_close(reason, [self = shared_from_this()](const beast::error_code&) {});
}

void WsConnection::ReportClose(uint16_t code, const std::string& reason)
{
    // Set before any handler runs: an End called from the close handler then returns at once, and
    // a Send returns CLOSED.
    closed = true;
    DropQueuedTexts();
    if (behavior->close) {
        behavior->close(*this, code, reason);
    }
}

void WsConnection::DropQueuedTexts()
{
    // The front text may be in flight; its buffer must live until its write completes.
    while (writeQueue.size() > 1) {
        queuedBytes -= writeQueue.back().bytes;
        writeQueue.pop_back();
    }
    UpdateSendPressure();
}

}  // namespace Vorn::Server
