/*
 * Routes outgoing responses and events to a single session. A message without an id gets one, then
 * GetSessionPtr picks the target: the session bound to the calling thread through SessionContext,
 * or the manager's current one when nothing is bound. The manager's mutex guards just its session
 * pointer; Start and the sends run after it is released.
 */
#include "framework/WsSession.h"

#include <atomic>

#include "framework/BaseModule.h"
#include "framework/ServerLog.h"
#include "framework/SessionContext.h"

namespace Vorn::Server {

WsSessionManager* WsSessionManager::Instance()
{
    static WsSessionManager instance;
    return &instance;
}

void WsSessionManager::AddSession(const std::shared_ptr<WsSession>& newSession)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        session = newSession;
    }
    if (newSession != nullptr) {
        // Outside the lock, so a Start that calls back into the manager cannot deadlock on the
        // non-recursive mutex.
        newSession->Start();
    }
}

// Ignores the thread's binding and passes no ownership: the pointer is valid only while something
// else keeps the session alive.
WsSession* WsSessionManager::GetSession()
{
    std::lock_guard<std::mutex> lock(mutex);
    return session.get();
}

std::shared_ptr<WsSession> WsSessionManager::GetSessionPtr()
{
    if (const auto bound = SessionContext::Get()) {
        std::shared_ptr<WsSession> owner = bound->lock();
        if (owner == nullptr || owner->GetStatus() == SESSION_CLOSED) {
            return nullptr;  // ended: a later client must not get its messages
        }
        return owner;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return session;
}

bool WsSessionManager::CheckSession()
{
    auto current = GetSessionPtr();
    return current != nullptr && current->GetStatus() != SESSION_CLOSED;
}

void WsSessionManager::RemoveSession()
{
    std::shared_ptr<WsSession> old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old.swap(session);
    }
    // `old` may hold the last reference; it is released here, outside the lock.
}

}  // namespace Vorn::Server

namespace Vorn {

namespace {
std::atomic<int32_t> nextOutgoingId{0};

int32_t NextOutgoingId()
{
    // The first id is 1, leaving 0 to mean "not set"; responses and events draw from this one
    // counter.
    return ++nextOutgoingId;
}
}  // namespace

void SendResponse(std::unique_ptr<Protocol::Response> response, bool ok, const std::string& message, int code)
{
    if (response == nullptr) {
        return;
    }
    // Done before the session lookup, so it also happens for a response that is then dropped.
    Module::ModuleRequestHandler::SetResponseResult(*response, ok, message, code);
    Module::ModuleRequestHandler::NoteResponseSent();
    if (response->id == 0) {
        response->id = NextOutgoingId();
    }
    auto session = Server::WsSessionManager::Instance()->GetSessionPtr();
    if (session != nullptr) {
        session->SendResponse(response);
    } else if (Server::SessionContext::Get().has_value()) {
        Server::ServerLog::Debug("Response dropped, its session has ended, command: ", response->command,
                                 ", request id = ", response->requestId);
    }
}

void SendEvent(std::unique_ptr<Protocol::Event> event)
{
    if (event == nullptr) {
        return;
    }
    if (event->id == 0) {
        event->id = NextOutgoingId();
    }
    auto session = Server::WsSessionManager::Instance()->GetSessionPtr();
    if (session != nullptr) {
        session->SendEvent(event);
    } else if (Server::SessionContext::Get().has_value()) {
        // Logged for bound work only; with no binding and no current session the event is
        // discarded silently.
        Server::ServerLog::Debug("Event dropped, its session has ended, event name: ", event->eventName,
                                 ", event id = ", event->id);
    }
}

}  // namespace Vorn
