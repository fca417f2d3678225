// Responses and events answer the session their request was dispatched for: never a client
// that connected later.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "framework/BaseModule.h"
#include "framework/SessionContext.h"
#include "framework/ThreadPool.h"
#include "framework/WsSession.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"

using Vorn::ThreadPool;
using Vorn::Server::SessionContext;
using Vorn::Server::WsSession;
using Vorn::Server::WsSessionManager;
using Vorn::Test::LogCapture;
using Vorn::Test::RecordingSession;
using Vorn::Test::SessionScope;

namespace {

// Callers vary only the request id, which lets an assertion tell which of several answers arrived
// or was dropped.
std::unique_ptr<Vorn::Protocol::Response> ResponseTo(int requestId)
{
    auto response = std::make_unique<Vorn::Protocol::Response>("unit/answer");
    response->moduleName = "unit";
    response->requestId = requestId;
    return response;
}

// An asynchronous handler that answers once the test lets it.
class GatedHandler : public Vorn::Module::ModuleRequestHandler {
public:
    GatedHandler() { command = "unit/gated"; }
    bool HandleRequest(std::unique_ptr<Vorn::Protocol::Request>& request) override
    {
        // Blocks the thread that runs the handler until the test sets the gate. A promise hands
        // out its future once, so one handler object can serve a single request.
        gate.get_future().wait();
        auto response = std::make_unique<Vorn::Protocol::Response>(request->command);
        SetBaseResponse(*request, *response);
        Vorn::SendResponse(std::move(response), true);
        auto event = std::make_unique<Vorn::Protocol::Event>("unit/event");
        Vorn::SendEvent(std::move(event));
        // Set after both sends, so a test that has waited for `done` knows the response and the
        // event have already been routed.
        done.set_value();
        return true;
    }
    std::promise<void> gate;
    std::promise<void> done;
};

class GatedModule : public Vorn::Module::BaseModule {
public:
    GatedModule() { moduleName = "unit"; }
    void RegisterHandlers() override
    {
        auto owned = std::make_unique<GatedHandler>();
        // Taken before the move, which leaves `owned` empty.
        handler = owned.get();
        AddHandler(std::move(owned));
    }
    // Not owning, and null until RegisterHandlers has run.
    GatedHandler* handler = nullptr;
};

}  // namespace

TEST(SessionContext, PoolTasksAnswerTheSubmittersSession)
{
    const auto mine = std::make_shared<RecordingSession>();
    std::weak_ptr<WsSession> seen;
    // Starts as true so that the check at the end also fails if the task never ran.
    bool boundInUnboundTask = true;
    {
        const SessionContext::Scope scope{std::weak_ptr<WsSession>(mine)};
        // The outer task waits for the inner one while occupying its worker, so the shared pool
        // needs a second worker to get through. Both waits end inside the scope, while the
        // submitter is still bound.
        ThreadPool::Instance()
            ->AddTask(
                [&seen]() {
                    // A task started by a task keeps the binding too.
                    ThreadPool::Instance()
                        ->AddTask([&seen]() { seen = SessionContext::Get().value_or(std::weak_ptr<WsSession>()); },
                                  "")
                        .wait();
                },
                "")
            .wait();
    }
    EXPECT_EQ(seen.lock(), mine);
    EXPECT_FALSE(SessionContext::Get().has_value()) << "the scope restores the thread's binding";
    // Submitted without a binding, possibly to a worker that has just run a bound task: nothing of
    // the earlier binding may remain on that thread.
    ThreadPool::Instance()->AddTask([&]() { boundInUnboundTask = SessionContext::Get().has_value(); }, "").wait();
    EXPECT_FALSE(boundInUnboundTask);
}

TEST(SessionContext, SendsGoToTheBoundSessionAndAreDroppedOnceItHasEnded)
{
    SessionScope current;
    const auto earlier = std::make_shared<RecordingSession>();
    {
        const SessionContext::Scope scope{std::weak_ptr<WsSession>(earlier)};
        Vorn::SendResponse(ResponseTo(1), true);
        EXPECT_EQ(earlier->responses.size(), 1u) << "a live bound session gets its answer";

        LogCapture log;
        // The test still owns the session, so the weak pointer does not expire; it is the closed
        // status that makes the sends below drop.
        earlier->SetStatus(Vorn::Server::SESSION_CLOSED);
        Vorn::SendResponse(ResponseTo(2), true);
        Vorn::SendEvent(std::make_unique<Vorn::Protocol::Event>("unit/event"));
        EXPECT_GE(log.Find("Response dropped, its session has ended, command: unit/answer, request id = 2"), 0);
        EXPECT_GE(log.Find("Event dropped, its session has ended, event name: unit/event"), 0);
        EXPECT_EQ(log.Records()[static_cast<size_t>(log.Find("Response dropped"))].level, Vorn::LogLevel::DEBUG);
        // The check follows the binding as well: it reports no usable session although `current`
        // is still in place.
        EXPECT_FALSE(WsSessionManager::Instance()->CheckSession());
    }
    // Still only the answer to request 1; the one to request 2 reached neither session.
    EXPECT_EQ(earlier->responses.size(), 1u);
    EXPECT_TRUE(current.session->responses.empty());
    EXPECT_TRUE(current.session->events.empty());

    // Work that serves no request answers the current session.
    Vorn::SendResponse(ResponseTo(3), true);
    ASSERT_EQ(current.session->responses.size(), 1u);
    // The id shows that this is the new answer and not the dropped one delivered late.
    EXPECT_EQ(current.session->responses[0]->requestId, 3);
}

TEST(SessionContext, AnAsynchronousHandlerAnswersTheSessionItWasDispatchedFor)
{
    GatedModule module;
    module.RegisterHandlers();
    std::shared_ptr<RecordingSession> first;
    {
        SessionScope firstClient;
        // Keeps the first session alive beyond its scope, so its recorded responses can be checked
        // at the end.
        first = firstClient.session;
        auto request = std::make_unique<Vorn::Protocol::Request>("unit/gated");
        request->moduleName = "unit";
        request->id = 777;
        // Has to return while the handler is still blocked, because this same thread opens the
        // gate further down.
        module.OnRequest(std::move(request));
        first->SetStatus(Vorn::Server::SESSION_CLOSED);
    }
    // The second client becomes current before the gate opens, so a handler that looked up the
    // current session when sending would answer the wrong one.
    SessionScope secondClient;
    module.handler->gate.set_value();
    module.handler->done.get_future().wait();
    // `done` is set before HandleRequest returns. The module and its handler are locals of this
    // test, so the task must have left them before they are destroyed.
    ThreadPool::Instance()->WaitForAllTasks();
    EXPECT_TRUE(secondClient.session->responses.empty());
    EXPECT_TRUE(secondClient.session->events.empty());
    EXPECT_TRUE(first->responses.empty());
}
