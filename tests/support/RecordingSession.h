#pragma once
// A session that keeps what is sent to the front end, for tests that run handlers in-process.

#include <memory>
#include <mutex>
#include <vector>

#include "framework/WsSession.h"

namespace Vorn::Test {

class RecordingSession : public Vorn::Server::WsSession {
public:
    void Start() override {}
    int GetStatus() override { return status; }
    void SendResponse(std::unique_ptr<Vorn::Protocol::Response>& response) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        responses.push_back(std::move(response));
    }
    void SendBaseResponse(std::unique_ptr<Vorn::Protocol::Response>& response) override { SendResponse(response); }
    void SendEvent(std::unique_ptr<Vorn::Protocol::Event>& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    void SetStatus(int value) override { status = value; }
    void WaitFor(int) override {}

    // The events sent so far, safe to call while senders still run (the events stay owned
    // here).
    std::vector<const Vorn::Protocol::Event*> SentEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<const Vorn::Protocol::Event*> sent;
        for (const auto& event : events) {
            sent.push_back(event.get());
        }
        return sent;
    }

    // The events sent so far that are of `EventType`, in the order sent.
    template <typename EventType>
    std::vector<const EventType*> SentEventsOf()
    {
        std::vector<const EventType*> typed;
        for (const auto* event : SentEvents()) {
            if (const auto* match = dynamic_cast<const EventType*>(event)) {
                typed.push_back(match);
            }
        }
        return typed;
    }

    // Read these only once the senders are done.
    std::vector<std::unique_ptr<Vorn::Protocol::Response>> responses;
    std::vector<std::unique_ptr<Vorn::Protocol::Event>> events;

private:
    std::mutex mutex;
    int status = Vorn::Server::SESSION_STARTED;
};

// Installs a recording session as the current one for the scope.
class SessionScope {
public:
    SessionScope() { Vorn::Server::WsSessionManager::Instance()->AddSession(session); }
    ~SessionScope() { Vorn::Server::WsSessionManager::Instance()->RemoveSession(); }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
};

}  // namespace Vorn::Test
