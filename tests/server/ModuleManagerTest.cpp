/*
 * Hands requests to the module manager and checks who owns them afterwards and what is logged.
 * Dispatch needs a known module and a registered session that is not closed. When it accepts, the
 * caller's pointer becomes null and the test module records the text; when it refuses, the pointer
 * keeps its request. The manager, session manager and recorder are shared instances, so the
 * fixture resets the last two.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "framework/WsSession.h"
#include "server/ModuleManager.h"
#include "tests/server/ServerTestModules.h"
#include "tests/support/LogCapture.h"

using Vorn::Server::ModuleManager;
using Vorn::Server::WsSessionManager;
using Vorn::Test::LogCapture;
using namespace ServerTest;

namespace {

std::unique_ptr<Vorn::Protocol::Request> MakeRequest(const std::string& moduleName, const std::string& text)
{
    auto request = std::make_unique<UnitRequest>(UNIT_ECHO);
    request->moduleName = moduleName;
    request->text = text;
    return request;
}

class ModuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override { UnitRecorder::Instance().Clear(); }
    // Also covers a test stopped early by a failed ASSERT, which would otherwise leave its session
    // for the next test.
    void TearDown() override { WsSessionManager::Instance()->RemoveSession(); }
};

}  // namespace

TEST_F(ModuleManagerTest, HandsTheRequestToItsModule)
{
    auto session = std::make_shared<FakeSession>();
    WsSessionManager::Instance()->AddSession(session);
    auto request = MakeRequest(UNIT_MODULE, "routed");
    ModuleManager::Instance()->Dispatch(request);
    EXPECT_EQ(request, nullptr);
    // Stops here if nothing arrives, because front() on an empty list is undefined.
    ASSERT_TRUE(UnitRecorder::Instance().WaitForCount(1));
    EXPECT_EQ(UnitRecorder::Instance().Texts().front(), "routed");
    EXPECT_EQ(session->Commands(), std::vector<std::string>{UNIT_ECHO});
}

TEST_F(ModuleManagerTest, RefusedRequestsStayWithTheCaller)
{
    struct Case {
        std::string moduleName;
        bool withSession;
        std::string error;
    };
    // Sessions alternate on purpose: the third row needs none although the second had one, so the
    // loop has to remove it.
    const std::vector<Case> cases = {
        {"nosuchmodule", true, "Failed to dispatch to module"},
        {NO_MODULE, true, "Failed to dispatch to module"},  // a converter but no module
        {"nosuchmodule", false, "Failed to dispatch to module"},  // the module is looked up first
        {UNIT_MODULE, false, "Invalid session found when dispatch"},
    };
    for (const auto& c : cases) {
        auto session = std::make_shared<FakeSession>();
        if (c.withSession) {
            WsSessionManager::Instance()->AddSession(session);
        }
        // A new capture for each row keeps the count at exactly one record.
        LogCapture log;
        auto request = MakeRequest(c.moduleName, "refused");
        ModuleManager::Instance()->Dispatch(request);
        EXPECT_NE(request, nullptr) << c.moduleName;
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u) << c.moduleName;
        EXPECT_EQ(records[0].level, Vorn::LogLevel::ERROR);
        EXPECT_EQ(records[0].message, c.error);
        WsSessionManager::Instance()->RemoveSession();
    }
    // One look after the loop is enough, since the recorder is not cleared between rows.
    EXPECT_TRUE(UnitRecorder::Instance().Texts().empty());
}

TEST_F(ModuleManagerTest, ClosedSessionRefusesDispatch)
{
    auto session = std::make_shared<FakeSession>();
    WsSessionManager::Instance()->AddSession(session);
    // The session stays registered, so the refusal comes from its status. The error is the same as
    // with no session.
    session->SetStatus(Vorn::Server::SESSION_CLOSED);
    LogCapture log;
    auto request = MakeRequest(UNIT_MODULE, "late");
    ModuleManager::Instance()->Dispatch(request);
    EXPECT_NE(request, nullptr);
    EXPECT_TRUE(log.Contains("Invalid session found when dispatch"));
}

TEST_F(ModuleManagerTest, ConcurrentFirstUseBuildsModulesOnce)
{
    // std::launch::async rules out deferred execution, so the two calls can overlap instead of
    // running one by one inside get().
    auto first = std::async(std::launch::async, [] { return ModuleManager::Instance(); });
    auto second = std::async(std::launch::async, [] { return ModuleManager::Instance(); });
    EXPECT_EQ(first.get(), second.get());
    // Equal pointers alone would not show that the modules were built a single time, so the count
    // is checked too.
    EXPECT_EQ(UnitModulesCreated(), 1);
}
