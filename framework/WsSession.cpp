#include "framework/WsSession.h"

#include <atomic>

#include "framework/BaseModule.h"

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
        newSession->Start();
    }
}

WsSession* WsSessionManager::GetSession()
{
    std::lock_guard<std::mutex> lock(mutex);
    return session.get();
}

std::shared_ptr<WsSession> WsSessionManager::GetSessionPtr()
{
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
    return ++nextOutgoingId;
}
}  // namespace

void SendResponse(std::unique_ptr<Protocol::Response> response, bool ok, const std::string& message, int code)
{
    if (response == nullptr) {
        return;
    }
    Module::ModuleRequestHandler::SetResponseResult(*response, ok, message, code);
    if (response->id == 0) {
        response->id = NextOutgoingId();
    }
    auto session = Server::WsSessionManager::Instance()->GetSessionPtr();
    if (session != nullptr) {
        session->SendResponse(response);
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
    }
}

}  // namespace Vorn
