#pragma once
// The one session of the connected front end. Received texts wait in its request buffer;
// its message thread takes each as soon as it arrives, decodes and dispatches it. Synchronous
// handlers run on the session's request lane, one at a time in the order their requests came,
// so the message thread never waits for a handler's work. Responses and events are written to JSON
// on the sending thread and handed to the server loop, which puts them on the socket in
// posting order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/RequestLane.h"
#include "framework/SendRoomGate.h"
#include "framework/WsSession.h"
#include "server/RequestBuffer.h"
#include "server/ServerLoop.h"
#include "server/WsChannel.h"

namespace Vorn::Server {

class WsSessionImpl : public WsSession, public std::enable_shared_from_this<WsSessionImpl> {
public:
    WsSessionImpl(std::weak_ptr<WsChannel> channel, std::shared_ptr<ServerLoop> loop);
    WsSessionImpl(const WsSessionImpl&) = delete;
    WsSessionImpl& operator=(const WsSessionImpl&) = delete;
    ~WsSessionImpl() override = default;

    // The connection this session was made for; null once it is gone.
    std::shared_ptr<WsChannel> GetChannel() const;

    // Loop thread: buffers a received text. False when the buffer is full: the connection
    // should read no more until the session asks it to resume (after taking requests).
    bool PushMessage(const std::string& text);

    // Starts the message thread. Needs a shared owner.
    void Start() override;
    int GetStatus() override;
    void SendResponse(std::unique_ptr<Protocol::Response>& response) override;
    void SendBaseResponse(std::unique_ptr<Protocol::Response>& response) override;
    void SendEvent(std::unique_ptr<Protocol::Event>& event) override;
    // Closing also ends the message thread's wait and drops the requests still on the lane.
    void SetStatus(int status) override;
    // Waits until the message thread has left its loop, at most `milliseconds`.
    void WaitFor(int milliseconds) override;
    std::shared_ptr<Module::RequestLane> GetRequestLane() override { return requestLane; }
    std::shared_ptr<SendRoomGate> GetSendRoomGate() override { return sendRoomGate; }

    // Loop thread: the connection's send queue is over its limit (true) or has drained
    // (false). While it is full the message thread takes no request and no request taken
    // starts (SendRoomGate), so answers are never dropped and never pile up without end:
    // the client's reading sets the pace.
    void SetSendQueueFull(bool full);

private:
    // What a posted send carries to the loop thread.
    struct ResponseRecord {
        MessageText text;
        std::string traceId;
        bool result = false;
        std::string command;
        int32_t requestId = 0;
        int32_t id = 0;
    };
    struct EventRecord {
        std::string text;
        std::string traceId;
        bool result = false;
        std::string eventName;
        int32_t id = 0;
    };

    void HandleMessageBuffer();
    void DispatchMessages();
    // Holds the message thread while the send queue is full; false once the session is
    // closed.
    bool WaitForSendRoom();
    // Sends the failed answer of a request its module's reader refused.
    void AnswerRefusal(std::unique_ptr<Protocol::ProtocolMessage> refusal);
    void DoSendResponse(const Protocol::Response& response);
    // Answers a response whose body could not be written with its base fields, marked failed.
    void SendUnwritableResponse(const Protocol::Response& response, bool bodyRefused);
    void DeferSendResponse(const Protocol::Response& response, MessageText text);
    void DoSendEvent(const Protocol::Event& event);
    // Null when the session is closed or has no connection (both logged).
    std::optional<SendStatus> SendText(MessageText text);

    static void RunPostedResponse(const std::weak_ptr<WsSessionImpl>& weak, ResponseRecord& record);
    static void RunPostedEvent(const std::weak_ptr<WsSessionImpl>& weak, EventRecord& record);

    static constexpr int TAKES_PER_PASS = 20;
    // The longest wait between passes when nothing arrives.
    static constexpr std::chrono::milliseconds LONGEST_WAIT{10};

    std::weak_ptr<WsChannel> channel;
    std::shared_ptr<ServerLoop> loop;
    std::atomic<int> status{SESSION_CREATED};
    std::unique_ptr<RequestBuffer> requestBuffer;
    const std::shared_ptr<Module::RequestLane> requestLane = std::make_shared<Module::RequestLane>();
    std::thread messageThread;

    std::mutex waitMutex;
    std::condition_variable waitCondition;
    bool messageThreadStarted = false;  // guarded by waitMutex
    bool messageThreadExited = false;   // guarded by waitMutex
    const std::shared_ptr<SendRoomGate> sendRoomGate = std::make_shared<SendRoomGate>();
};

}  // namespace Vorn::Server
