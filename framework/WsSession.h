#pragma once
// The framework's view of the connected front end: one current session at a time,
// through which every response and event leaves.

#include <memory>
#include <mutex>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Module {
class RequestLane;
}

namespace Vorn::Server {

class SendRoomGate;

class WsSession {
public:
    virtual ~WsSession() = default;
    virtual void Start() = 0;
    virtual int GetStatus() = 0;
    virtual void SendResponse(std::unique_ptr<Protocol::Response>& response) = 0;
    virtual void SendBaseResponse(std::unique_ptr<Protocol::Response>& response) = 0;
    virtual void SendEvent(std::unique_ptr<Protocol::Event>& event) = 0;
    virtual void SetStatus(int status) = 0;
    virtual void WaitFor(int milliseconds) = 0;
    // Where the session's synchronous requests run in order; none (they run on the
    // dispatching thread) unless the session keeps one.
    virtual std::shared_ptr<Module::RequestLane> GetRequestLane() { return nullptr; }
    // Where the session's requests wait before they run while its client has not read what
    // was sent; none (they never wait) unless the session keeps one.
    virtual std::shared_ptr<SendRoomGate> GetSendRoomGate() { return nullptr; }
};

// Session status values.
inline constexpr int SESSION_CREATED = 0;
inline constexpr int SESSION_STARTED = 1;
inline constexpr int SESSION_CLOSED = 2;

class WsSessionManager {
public:
    static WsSessionManager* Instance();

    // Makes the session current and starts it.
    void AddSession(const std::shared_ptr<WsSession>& session);
    // The current session, or null.
    WsSession* GetSession();
    // The session the calling thread's work answers: the session its request was
    // dispatched for (empty once that session has ended), or the current session when the
    // thread serves no request (SessionContext). Empty when there is none.
    std::shared_ptr<WsSession> GetSessionPtr();
    // True while GetSessionPtr has a session that is not closed.
    bool CheckSession();
    void RemoveSession();

private:
    WsSessionManager() = default;
    std::mutex mutex;
    std::shared_ptr<WsSession> session;
};

}  // namespace Vorn::Server

namespace Vorn {

// Sends a response to the session of its request (GetSessionPtr): sets its result, and on
// failure its error (the request's recorded error when there is one, otherwise code and
// message). Dropped, with a debug line, when that session has ended.
void SendResponse(std::unique_ptr<Protocol::Response> response, bool ok, const std::string& message = "",
                  int code = 9999);
// Sends an event to the session of the request whose work sends it (GetSessionPtr);
// dropped, with a debug line, when that session has ended.
void SendEvent(std::unique_ptr<Protocol::Event> event);

}  // namespace Vorn
