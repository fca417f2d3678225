/*
 * Queues client texts as framed records in one string and decodes them one by one when they are
 * taken. Append adds at the end and wakes the taker; PopMessage reads the header at `head`, and
 * TakeRecord decodes the body through ProtocolManager and moves `head` past it. One mutex guards
 * the string, the flags and the parse fields that PopMessage sets for TakeRecord.
 */
#include "server/RequestBuffer.h"

#include <charconv>
#include <exception>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "server/ProtocolManager.h"

namespace Vorn::Server {

namespace {

constexpr std::string_view kHeaderName = "Content-Length:";
constexpr std::string_view kSeparator = "\r\n\r\n";
constexpr size_t kMaxLengthDigits = 20;  // the digits of any size_t

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool RequestBuffer::Append(const std::string& text)
{
    bool room = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        data.append(kHeaderName).append(std::to_string(text.size())).append(kSeparator).append(text);
        if (data.size() - head >= LIMIT) {
            // Stays set until PopMessage gets below LIMIT or Clear runs, so the room callback runs
            // once for each time the buffer filled up.
            full = true;
        }
        room = !full;
    }
    // Notifying after the lock is released spares the woken taker from blocking on it at once.
    recordAdded.notify_one();
    return room;
}

void RequestBuffer::WaitForRecord(std::chrono::milliseconds longest)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping as well, so a record added before the call is not
    // missed, and a spurious wake-up goes back to waiting.
    recordAdded.wait_for(lock, longest, [this]() { return interrupted || head != data.size(); });
}

void RequestBuffer::Interrupt()
{
    {
        // Setting the flag under the lock keeps it from slipping in between a waiter's test and
        // its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        interrupted = true;
    }
    recordAdded.notify_all();
}

void RequestBuffer::SetRoomCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    roomCallback = std::move(callback);
}

std::unique_ptr<Protocol::ProtocolMessage> RequestBuffer::PopMessage()
{
    std::unique_ptr<Protocol::ProtocolMessage> message;
    // Copied under the lock but called after it, so the callback may itself call Append or Size;
    // the mutex is not recursive.
    std::function<void()> callRoom;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (head == data.size()) {
            return nullptr;
        }
        // The header stands at `head`: only Append writes here, always whole records.
        const size_t digitsStart = head + kHeaderName.size();
        size_t digitsEnd = digitsStart;
        while (digitsEnd < data.size() && digitsEnd - digitsStart <= kMaxLengthDigits && IsDigit(data[digitsEnd])) {
            ++digitsEnd;
        }
        headerLength = digitsEnd - head;
        // The name is compared first: once it matches, `digitsEnd` cannot lie past the end of the
        // data, where compare would throw. For "Content-Length:2\r\n\r\n{}" at 0, `digitsEnd` is
        // 16, `bodyStart` 20 and the length 2.
        contentLength = data.compare(head, kHeaderName.size(), kHeaderName) == 0 &&
                                data.compare(digitsEnd, kSeparator.size(), kSeparator) == 0
                            ? ParseContentLength(head, headerLength)
                            : INVALID_LENGTH;
        bodyStart = digitsEnd + kSeparator.size();
        // The size is tested against `bodyStart` before the subtraction, which would otherwise
        // wrap around to a huge value.
        if (contentLength == INVALID_LENGTH || data.size() < bodyStart || data.size() - bodyStart < contentLength) {
            DropBrokenRecords();
        } else {
            message = TakeRecord();
        }
        if (full && data.size() - head < LIMIT) {
            full = false;
            callRoom = roomCallback;
        }
    }
    if (callRoom) {
        callRoom();
    }
    return message;
}

std::unique_ptr<Protocol::ProtocolMessage> RequestBuffer::TakeRecord()
{
    std::string body = StringUtil::FromWireUtf8(data.substr(bodyStart, contentLength));
    const size_t heldBefore = data.size() - head;

    lastError.clear();
    ProtocolManager::Decoded decoded;
    try {
        decoded = ProtocolManager::Instance()->Decode(body, lastError);
    } catch (const std::exception& e) {
        // Whatever fails here must not leave its record blocking every later one.
        lastError = std::string("Request conversion failed: ") + e.what();
        decoded = {};
    }
    if (decoded.request == nullptr) {
        ServerLog::Warn("Dispatch failed requests, detail: ", ProtocolManager::WithoutQuotedText(lastError),
                        ", bodyLen: ", contentLength, ", localBodyLength: ", body.size(),
                        ", buffer size: ", heldBefore);
    } else if (!lastError.empty()) {
        // The reader kept the request but dropped part of it (a bad filter, say): say so.
        ServerLog::Warn("Request dispatched with a reader warning, detail: ",
                        ProtocolManager::WithoutQuotedText(lastError));
    }
    // Uses the framed length, not body.size(), which may differ after the UTF-8 conversion.
    RemoveFirstRecord(bodyStart + contentLength);
    if (decoded.request != nullptr) {
        return std::move(decoded.request);
    }
    return std::move(decoded.refusal);
}

void RequestBuffer::RemoveFirstRecord(size_t recordEnd)
{
    head = recordEnd;
    if (head == data.size()) {
        data.clear();
        // With 30 bytes held, a head at 10 stays where it is, while a head at 20 outweighs the 10
        // left and is cut off.
        head = 0;
    } else if (head > data.size() - head) {
        data.erase(0, head);  // moves no more bytes than were taken since the last cut
        head = 0;
    }
}

// Without a readable length there is no telling where the next record starts, so the rest cannot
// be kept.
void RequestBuffer::DropBrokenRecords()
{
    ServerLog::Error("Receive buffer framing is unreadable, dropped bytes: ", data.size() - head);
    data.clear();
    head = 0;
}

size_t RequestBuffer::ParseContentLength(size_t headerStartPos, size_t headerLen) const
{
    const size_t digitsStart = headerStartPos + kHeaderName.size();
    const size_t digitsEnd = headerStartPos + headerLen;
    if (headerLen <= kHeaderName.size() || digitsEnd > data.size()) {
        return INVALID_LENGTH;
    }
    size_t value = 0;
    const char* first = data.data() + digitsStart;
    const char* last = data.data() + digitsEnd;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // Overflow, a stray character or a number equal to the sentinel all count as unreadable.
    if (error != std::errc() || end != last || value == INVALID_LENGTH) {
        return INVALID_LENGTH;
    }
    return value;
}

// Resetting `full` cancels the callback that was owed; the callback itself and an interrupt stay
// in force.
void RequestBuffer::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    data.clear();
    head = 0;
    full = false;
}

size_t RequestBuffer::Size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return data.size() - head;
}

}  // namespace Vorn::Server
