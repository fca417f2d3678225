#pragma once
// A small synchronous WebSocket client for tests, speaking to the backend as the front
// end does: one text message per request, one per response or event. Frames are read off
// the TCP socket by hand, so close frames with any code (1 and 2 included, which ordinary
// clients refuse) come out as sent. Every wait has a deadline. A text message that is not
// UTF-8 fails the running test, as a browser would drop the connection on it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace Vorn::Test {

struct CloseFrame {
    uint16_t code = 0;  // 0 when the frame carried no code
    std::string reason;
};

class WsTestClient {
public:
    // A deadline, not a pause: an answer returns as soon as it comes. Sanitizer builds on a
    // machine running a test per core answer a first view in seconds, not milliseconds.
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30000};

    WsTestClient();
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;
    ~WsTestClient();

    // Connects to 127.0.0.1:port (or `host`) and asks for the upgrade, with an Origin header
    // when `origin` is not empty. Returns the HTTP status of the answer (101 when the
    // connection is now a WebSocket), or 0 when nothing answered.
    int Connect(int port, const std::string& origin = "", const std::string& target = "/",
                const std::string& host = "127.0.0.1");
    bool IsOpen() const { return open; }

    // One text message. False when the connection is not open or the write failed.
    bool SendText(const std::string& text);
    // One binary message: bytes a text message may not carry (a peer ends the connection on
    // a text that is not UTF-8).
    bool SendBinary(const std::string& bytes);

    // The next text (or binary) message; pings are answered on the way. Nothing at the
    // deadline, or when the server closed (see LastClose) or dropped the connection.
    std::optional<std::string> ReceiveText(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

    // Reads until the server's close frame and answers it. Messages before it are skipped.
    std::optional<CloseFrame> ReceiveClose(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

    // Sends a close frame, waits for the server's answer, then drops the connection.
    void Close(uint16_t code = 1000, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

    // Drops the TCP connection without a close handshake.
    void Drop();

    // The close frame the server sent, once one arrived.
    const std::optional<CloseFrame>& LastClose() const { return lastClose; }

    // When the last byte of the last message ReceiveText gave was read off the socket: before
    // the client's own copy and check of it.
    std::chrono::steady_clock::time_point LastMessageRead() const { return lastMessageRead; }
    // Room for `bytes` of frames to come, its pages written now: a benchmark's first frame of
    // hundreds of MB is then timed without this client's own page faults.
    void PrepareRoom(size_t bytes);

private:
    struct Frame {
        bool fin = true;
        uint8_t opcode = 0;
        std::string payload;
    };
    enum class Outcome { MESSAGE, CLOSED, TIMEOUT };

    Outcome ReadMessage(std::string& message, std::chrono::steady_clock::time_point deadline);
    std::optional<Frame> ReadFrame(std::chrono::steady_clock::time_point deadline);
    // Fills `pending` to at least `count` bytes; false at the deadline or end of stream.
    bool Fill(size_t count, std::chrono::steady_clock::time_point deadline);
    bool WriteFrame(uint8_t opcode, const std::string& payload);
    bool WriteAll(const std::string& bytes);

    boost::asio::io_context context;
    std::unique_ptr<boost::asio::ip::tcp::socket> socket;
    std::string pending;  // bytes read but not yet parsed
    bool open = false;
    bool closeSent = false;
    std::optional<CloseFrame> lastClose;
    std::chrono::steady_clock::time_point lastMessageRead{};
};

// The next response to `command`, skipping events and other responses; nothing when the
// connection ends or 100 other texts came first.
std::optional<rapidjson::Document> ReceiveResponse(WsTestClient& client, const std::string& command);

// A response or an event, named by its command or its event name.
struct NamedMessage {
    std::string name;
    bool isEvent = false;
    rapidjson::Document json;
    std::string text;
};
// The next response or event, skipping texts that are neither; nothing when the connection
// ends, nothing comes within `wait`, or 100 such texts came first.
std::optional<NamedMessage> ReceiveNamedMessage(WsTestClient& client,
                                                std::chrono::milliseconds wait = WsTestClient::DEFAULT_TIMEOUT);

// Every message up to and including the `count`-th response or event named `name`; empty
// when they do not all come in time or `limit` messages came first.
std::vector<NamedMessage> ReceiveMessagesUntil(WsTestClient& client, const std::string& name, size_t count = 1,
                                               std::chrono::milliseconds wait = WsTestClient::DEFAULT_TIMEOUT,
                                               size_t limit = 400);

}  // namespace Vorn::Test
