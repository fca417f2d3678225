#include "tests/support/WsTestClient.h"

#include <poll.h>

#include <array>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>

namespace Vorn::Test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kOpContinuation = 0x0;
constexpr uint8_t kOpText = 0x1;
constexpr uint8_t kOpBinary = 0x2;
constexpr uint8_t kOpClose = 0x8;
constexpr uint8_t kOpPing = 0x9;
constexpr size_t kMaxHandshakeBytes = 64 * 1024;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string RandomBytes(size_t count)
{
    static thread_local std::mt19937 generator(std::random_device{}());
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::string Base64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// A browser ends the connection on a text message that is not UTF-8 (RFC 6455, close 1007):
// every test that reads one fails here, whatever it looks at.
void ExpectUtf8(bool isText, const std::string& message)
{
    if (isText && !boost::beast::websocket::detail::check_utf8(message.data(), message.size())) {
        ADD_FAILURE() << "a text message that is not UTF-8 (" << message.size()
                      << " bytes): " << testing::PrintToString(message.substr(0, 200));
    }
}

}  // namespace

WsTestClient::WsTestClient() = default;

WsTestClient::~WsTestClient()
{
    Drop();
}

int WsTestClient::Connect(int port, const std::string& origin, const std::string& target, const std::string& host)
{
    Drop();
    pending.clear();
    lastClose.reset();
    closeSent = false;
    socket = std::make_unique<boost::asio::ip::tcp::socket>(context);
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(host, ec),
                                                  static_cast<uint16_t>(port));
    if (ec) {
        return 0;
    }
    socket->connect(endpoint, ec);
    if (ec) {
        socket.reset();
        return 0;
    }
    // As a browser does: a request written right after another goes out at once instead of
    // waiting for the backend's delayed acknowledgement of the first.
    boost::system::error_code noDelay;
    socket->set_option(boost::asio::ip::tcp::no_delay(true), noDelay);
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + host + ":" + std::to_string(port) + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + Base64(RandomBytes(16)) + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) {
        request += "Origin: " + origin + "\r\n";
    }
    request += "\r\n";
    if (!WriteAll(request)) {
        return 0;
    }

    const Clock::time_point deadline = Clock::now() + DEFAULT_TIMEOUT;
    size_t headerEnd = std::string::npos;
    while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHandshakeBytes || !Fill(pending.size() + 1, deadline)) {
            return 0;
        }
    }
    // "HTTP/1.1 101 Switching Protocols"
    const size_t firstBlank = pending.find(' ');
    const int status = firstBlank == std::string::npos ? 0 : std::atoi(pending.c_str() + firstBlank + 1);
    pending.erase(0, headerEnd + 4);
    open = status == 101;
    return status;
}

bool WsTestClient::SendText(const std::string& text)
{
    return open && WriteFrame(kOpText, text);
}

bool WsTestClient::SendBinary(const std::string& bytes)
{
    return open && WriteFrame(kOpBinary, bytes);
}

std::optional<std::string> WsTestClient::ReceiveText(std::chrono::milliseconds timeout)
{
    std::string message;
    if (ReadMessage(message, Clock::now() + timeout) == Outcome::MESSAGE) {
        return message;
    }
    return std::nullopt;
}

std::optional<CloseFrame> WsTestClient::ReceiveClose(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string ignored;
    Outcome outcome = Outcome::MESSAGE;
    while (outcome == Outcome::MESSAGE) {
        outcome = ReadMessage(ignored, deadline);
    }
    return lastClose;
}

void WsTestClient::Close(uint16_t code, std::chrono::milliseconds timeout)
{
    if (open && !closeSent) {
        std::string payload;
        payload += static_cast<char>(code >> 8);
        payload += static_cast<char>(code & 0xFF);
        closeSent = WriteFrame(kOpClose, payload);
        if (closeSent && !lastClose.has_value()) {
            ReceiveClose(timeout);
        }
    }
    Drop();
}

void WsTestClient::Drop()
{
    open = false;
    if (socket != nullptr) {
        boost::system::error_code ignored;
        socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        socket.reset();
    }
}

WsTestClient::Outcome WsTestClient::ReadMessage(std::string& message, Clock::time_point deadline)
{
    message.clear();
    bool inMessage = false;
    bool isText = false;
    while (open) {
        std::optional<Frame> frame = ReadFrame(deadline);
        if (!frame.has_value()) {
            return open ? Outcome::TIMEOUT : Outcome::CLOSED;
        }
        switch (frame->opcode) {
            case kOpText:
            case kOpBinary:
            case kOpContinuation:
                if (frame->opcode != kOpContinuation || inMessage) {
                    if (frame->opcode != kOpContinuation) {
                        isText = frame->opcode == kOpText;
                    }
                    // A message of one frame (every large answer) takes the frame's bytes as they are.
                    if (message.empty()) {
                        message = std::move(frame->payload);
                    } else {
                        message += frame->payload;
                    }
                    inMessage = !frame->fin;
                    if (frame->fin) {
                        ExpectUtf8(isText, message);
                        return Outcome::MESSAGE;
                    }
                }
                break;
            case kOpClose: {
                CloseFrame close;
                if (frame->payload.size() >= 2) {
                    close.code = static_cast<uint16_t>((static_cast<uint8_t>(frame->payload[0]) << 8) |
                                                       static_cast<uint8_t>(frame->payload[1]));
                    close.reason = frame->payload.substr(2);
                }
                lastClose = close;
                if (!closeSent) {
                    closeSent = WriteFrame(kOpClose, frame->payload.substr(0, 2));
                }
                Drop();
                return Outcome::CLOSED;
            }
            case kOpPing:
                WriteFrame(0xA, frame->payload);
                break;
            default:
                break;  // pongs and anything else
        }
    }
    return Outcome::CLOSED;
}

std::optional<WsTestClient::Frame> WsTestClient::ReadFrame(Clock::time_point deadline)
{
    if (!Fill(2, deadline)) {
        return std::nullopt;
    }
    const uint8_t first = static_cast<uint8_t>(pending[0]);
    const uint8_t second = static_cast<uint8_t>(pending[1]);
    const bool masked = (second & 0x80) != 0;
    uint64_t length = second & 0x7F;
    size_t headerSize = 2;
    if (length == 126) {
        headerSize = 4;
    } else if (length == 127) {
        headerSize = 10;
    }
    if (masked) {
        headerSize += 4;
    }
    if (!Fill(headerSize, deadline)) {
        return std::nullopt;
    }
    if (length == 126) {
        length = (static_cast<uint8_t>(pending[2]) << 8) | static_cast<uint8_t>(pending[3]);
    } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i) {
            length = (length << 8) | static_cast<uint8_t>(pending[2 + i]);
        }
    }
    if (!Fill(headerSize + length, deadline)) {
        return std::nullopt;
    }
    lastMessageRead = Clock::now();
    Frame frame;
    frame.fin = (first & 0x80) != 0;
    frame.opcode = first & 0x0F;
    frame.payload = pending.substr(headerSize, length);
    if (masked) {
        const std::string key = pending.substr(headerSize - 4, 4);
        for (size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
        }
    }
    pending.erase(0, headerSize + length);
    return frame;
}

void WsTestClient::PrepareRoom(size_t bytes)
{
    const size_t held = pending.size();
    pending.resize(held + bytes);
    pending.resize(held);
}

bool WsTestClient::Fill(size_t count, Clock::time_point deadline)
{
    std::array<char, 64 * 1024> chunk{};
    pending.reserve(count);  // a large frame's room taken at once
    while (pending.size() < count) {
        if (socket == nullptr) {
            return false;
        }
        pollfd descriptor{socket->native_handle(), POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, RemainingMs(deadline));
        if (ready <= 0) {
            return false;  // deadline
        }
        boost::system::error_code ec;
        const size_t got = socket->read_some(boost::asio::buffer(chunk), ec);
        if (ec || got == 0) {
            Drop();  // the server dropped the connection
            return false;
        }
        pending.append(chunk.data(), got);
    }
    return true;
}

bool WsTestClient::WriteFrame(uint8_t opcode, const std::string& payload)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const uint64_t length = payload.size();
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((length >> 8) & 0xFF);
        frame += static_cast<char>(length & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((length >> shift) & 0xFF);
        }
    }
    const std::string key = RandomBytes(4);
    frame += key;
    for (size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    }
    return WriteAll(frame);
}

bool WsTestClient::WriteAll(const std::string& bytes)
{
    if (socket == nullptr) {
        return false;
    }
    boost::system::error_code ec;
    boost::asio::write(*socket, boost::asio::buffer(bytes), ec);
    return !ec;
}

std::optional<rapidjson::Document> ReceiveResponse(WsTestClient& client, const std::string& command)
{
    for (int i = 0; i < 100; ++i) {
        const auto text = client.ReceiveText();
        if (!text.has_value()) {
            return std::nullopt;
        }
        rapidjson::Document json;
        json.Parse(text->c_str());
        if (json.IsObject() && json.HasMember("command") && json["command"].IsString() &&
            command == json["command"].GetString()) {
            return json;
        }
    }
    return std::nullopt;
}

std::optional<NamedMessage> ReceiveNamedMessage(WsTestClient& client, std::chrono::milliseconds wait)
{
    for (int i = 0; i < 100; ++i) {
        auto text = client.ReceiveText(wait);
        if (!text.has_value()) {
            return std::nullopt;
        }
        NamedMessage message;
        message.json.Parse(text->c_str());
        if (!message.json.IsObject()) {
            continue;
        }
        message.isEvent = !message.json.HasMember("command");
        const char* key = message.isEvent ? "eventName" : "command";
        if (!message.json.HasMember(key) || !message.json[key].IsString()) {
            continue;
        }
        message.name = message.json[key].GetString();
        message.text = std::move(*text);
        return message;
    }
    return std::nullopt;
}

std::vector<NamedMessage> ReceiveMessagesUntil(WsTestClient& client, const std::string& name, size_t count,
                                               std::chrono::milliseconds wait, size_t limit)
{
    std::vector<NamedMessage> messages;
    for (size_t i = 0; i < limit; ++i) {
        auto message = ReceiveNamedMessage(client, wait);
        if (!message.has_value()) {
            return {};
        }
        const bool named = message->name == name;
        messages.push_back(std::move(*message));
        if (named && --count == 0) {
            return messages;
        }
    }
    return {};
}

}  // namespace Vorn::Test
