// Requests already taken wait before they run while their client has not read its answers:
// pool requests give their worker back and go on in the order they came, lane requests wait
// in place, immediate ones are never held, and a closed client wakes and drops them all.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/BaseModule.h"
#include "framework/RequestLane.h"
#include "framework/SendRoomGate.h"
#include "framework/SessionContext.h"
#include "framework/ThreadPool.h"
#include "framework/WsSession.h"
#include "tests/support/Eventually.h"

namespace {

using Vorn::Module::BaseModule;
using Vorn::Module::ModuleRequestHandler;
using Vorn::Protocol::Request;
using Vorn::Protocol::Response;
using Vorn::Server::SendRoomGate;

// An upper bound for a failing run only; the waits below end as soon as their condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

// Polls `done` often: the gate changes within a few milliseconds.
bool Eventually(const std::function<bool()>& done)
{
    return Vorn::Test::Eventually(done, kDeadline, std::chrono::milliseconds(1));
}

// A session with a lane and a gate, keeping the request ids it was answered for.
class GatedSession : public Vorn::Server::WsSession {
public:
    void Start() override {}
    int GetStatus() override { return Vorn::Server::SESSION_STARTED; }
    void SendResponse(std::unique_ptr<Response>& response) override
    {
        // Pool workers and the lane's thread answer concurrently while the test reads, so the list
        // is touched only under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(response->requestId);
    }
    void SendBaseResponse(std::unique_ptr<Response>& response) override { SendResponse(response); }
    void SendEvent(std::unique_ptr<Vorn::Protocol::Event>&) override {}
    void SetStatus(int) override {}
    void WaitFor(int) override {}
    // This getter and the next connect the module's dispatch to the very lane and gate that the
    // test fills, drains and closes.
    std::shared_ptr<Vorn::Module::RequestLane> GetRequestLane() override { return lane; }
    std::shared_ptr<SendRoomGate> GetSendRoomGate() override { return gate; }

    // Returns a copy made under the lock, so the caller can look at it while more answers arrive.
    std::vector<int32_t> Answered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
    }

    const std::shared_ptr<Vorn::Module::RequestLane> lane = std::make_shared<Vorn::Module::RequestLane>();
    const std::shared_ptr<SendRoomGate> gate = std::make_shared<SendRoomGate>();

private:
    std::mutex mutex;
    std::vector<int32_t> answered;
};

// Where a request runs: on a pool worker, in its session's lane, or at once without being held.
enum class Road { POOL, LANE, IMMEDIATE };

class AnsweringHandler : public ModuleRequestHandler {
public:
    AnsweringHandler(const char* name, Road road)
    {
        command = name;
        // Only LANE is not asynchronous. POOL and IMMEDIATE both are, and isImmediate tells them
        // apart.
        isAsync = road != Road::LANE;
        isImmediate = road == Road::IMMEDIATE;
    }
    bool HandleRequest(std::unique_ptr<Request>& request) override
    {
        auto response = std::make_unique<Response>(command);
        SetBaseResponse(*request, *response);
        Vorn::SendResponse(std::move(response), true);
        return true;
    }
};

class UnitModule : public BaseModule {
public:
    UnitModule() { moduleName = "unit"; }
    void RegisterHandlers() override
    {
        // One command for each road with the same handler behind it, so differences in the outcome
        // come from the road alone.
        AddHandler(std::make_unique<AnsweringHandler>("unit/pool", Road::POOL));
        AddHandler(std::make_unique<AnsweringHandler>("unit/lane", Road::LANE));
        AddHandler(std::make_unique<AnsweringHandler>("unit/now", Road::IMMEDIATE));
    }
};

class SendRoomGateTest : public ::testing::Test {
protected:
    void SetUp() override { module.RegisterHandlers(); }
    // Drops what is still queued in the lane; a task already running is left to end.
    void TearDown() override { session->lane->Stop(); }

    void Dispatch(int32_t id, const std::string& command)
    {
        auto request = std::make_unique<Request>(command);
        request->id = id;
        request->moduleName = "unit";
        // Makes the session the current one while OnRequest runs. The scope has only a weak
        // pointer and does not keep the session alive.
        const Vorn::Server::SessionContext::Scope scope{std::weak_ptr<Vorn::Server::WsSession>(session)};
        module.OnRequest(std::move(request));
    }

    UnitModule module;
    std::shared_ptr<GatedSession> session = std::make_shared<GatedSession>();
};

TEST(SendRoomGate, HeldResumesGoOnInTheOrderTheyCameAndAClosedGateDropsThem)
{
    SendRoomGate gate;
    std::vector<int> resumed;
    // True means there is room: the caller goes on by itself and the callback is not kept. False
    // means that the caller must stop, because the callback was held or, after Close, dropped.
    EXPECT_TRUE(gate.HoldUnlessRoom([&resumed]() { resumed.push_back(0); }));
    gate.SetFull(true);
    EXPECT_FALSE(gate.HoldUnlessRoom([&resumed]() { resumed.push_back(1); }));
    EXPECT_FALSE(gate.HoldUnlessRoom([&resumed]() { resumed.push_back(2); }));
    EXPECT_EQ(gate.Held(), 2u);
    // The held callbacks have run by the time this returns, which is why the result can be checked
    // on the next line without waiting.
    gate.SetFull(false);
    EXPECT_EQ(resumed, (std::vector<int>{1, 2})) << "the one let through at once is not resumed";
    EXPECT_EQ(gate.Held(), 0u);

    gate.SetFull(true);
    EXPECT_FALSE(gate.HoldUnlessRoom([&resumed]() { resumed.push_back(3); }));
    // Close may come before or after this thread begins to wait. WaitForRoom returns false in both
    // cases, so the test needs no timing.
    auto waiter = std::async(std::launch::async, [&gate]() { return gate.WaitForRoom("a test waiter"); });
    gate.Close();
    EXPECT_FALSE(waiter.get()) << "a closed gate wakes its waiters, telling them the client has gone";
    EXPECT_EQ(gate.Held(), 0u);
    // Room reported after Close must not bring back callback 3: the size stays at 2, from
    // callbacks 1 and 2.
    gate.SetFull(false);
    EXPECT_EQ(resumed.size(), 2u) << "what was held when the client went is dropped, never resumed";
    EXPECT_FALSE(gate.HoldUnlessRoom([]() {}));
    EXPECT_FALSE(gate.WaitForRoom("after the close"));
}

// Taken while the queue was full: the immediate request answers at once; the pool and lane
// requests answer only once the queue drains, each once.
TEST_F(SendRoomGateTest, TakenRequestsStartOnlyOnceTheQueueHasRoom)
{
    // Full before the first dispatch, so that no pool or lane request can slip through.
    session->gate->SetFull(true);
    Dispatch(1, "unit/pool");
    Dispatch(2, "unit/lane");
    Dispatch(3, "unit/pool");
    Dispatch(4, "unit/now");
    // Held counts the two pool requests only; the lane request waits on the lane's own thread. The
    // count is polled because the requests reach the gate from other threads.
    ASSERT_TRUE(Eventually([this]() { return session->gate->Held() == 2; }));
    EXPECT_EQ(session->Answered(), std::vector<int32_t>{4});

    session->gate->SetFull(false);
    ASSERT_TRUE(Eventually([this]() { return session->Answered().size() == 4; }));
    std::vector<int32_t> answered = session->Answered();
    // Workers and the lane finish in no fixed order, so the ids are sorted. Four answers with four
    // different ids show that no request was answered twice.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<int32_t>{1, 2, 3, 4}));

    // With room, nothing waits.
    Dispatch(5, "unit/pool");
    Dispatch(6, "unit/lane");
    ASSERT_TRUE(Eventually([this]() { return session->Answered().size() == 6; }));
}

TEST_F(SendRoomGateTest, AClosedClientWakesTheLaneAndDropsHeldRequests)
{
    session->gate->SetFull(true);
    Dispatch(1, "unit/pool");
    Dispatch(2, "unit/lane");
    // Only the pool request is counted. The lane request may not have reached the gate yet, which
    // does not matter, since a closed gate refuses late waiters as well.
    ASSERT_TRUE(Eventually([this]() { return session->gate->Held() == 1; }));
    session->gate->Close();

    // The lane runs one task at a time, so this one can run only after the waiting request has
    // returned. The limited wait turns a stuck lane into a failure and not a hang.
    std::promise<void> laneFree;
    session->lane->RunInOrder([&laneFree]() { laneFree.set_value(); }, "");
    ASSERT_EQ(laneFree.get_future().wait_for(kDeadline), std::future_status::ready)
        << "the lane's waiting request has let the lane go";
    // The pool must be idle before the check, otherwise an answer made a moment later would go
    // unseen.
    Vorn::ThreadPool::Instance()->WaitForAllTasks();
    EXPECT_TRUE(session->Answered().empty()) << "answers to a client that has gone are not made";
}

}  // namespace
