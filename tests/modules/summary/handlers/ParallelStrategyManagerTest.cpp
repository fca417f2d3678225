// The algorithm manager, and the configuration and arrangement handlers run in process
// against registered cluster databases: the baseline step, the configuration in force after a
// failed view, the rank databases, and handlers of one project on several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/global/BaselineContext.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/handlers/QueryParallelStrategyConfigHandler.h"
#include "modules/summary/handlers/QueryParallelismArrangementHandler.h"
#include "modules/summary/handlers/SetParallelStrategyConfigHandler.h"
#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"
#include "modules/summary/parallel/VLLMParallelStrategyAlgorithm.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/modules/summary/parallel/AlgorithmDriver.h"
#include "tests/support/HandlerCall.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::Summary;
using Vorn::Module::Timeline::DataType;
using Vorn::Protocol::ParallelStrategyConfig;
using Vorn::Test::MakeConfig;
using Vorn::Test::RecordedCode;

class ManagerTest : public Vorn::Test::RequestErrorTest {
protected:
    // The manager is a singleton that outlives the fixture, so an algorithm left registered under
    // "p" would change the path the next test takes through AddOrUpdateAlgorithm.
    void TearDown() override
    {
        manager.Clear();
        RequestErrorTest::TearDown();
    }

    ParallelStrategyAlgorithmManager& manager = ParallelStrategyAlgorithmManager::Instance();
    std::string error;
};

TEST_F(ManagerTest, FamiliesDecideWhetherTheObjectStays)
{
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm("p", MakeConfig(Vorn::Test::VLLM, {.tp = 2}), error));
    // Kept so that later lookups can be compared with it by pointer, which tells an updated object
    // from a replaced one.
    const auto vllm = manager.GetAlgorithm("p");
    EXPECT_NE(dynamic_cast<VLLMParallelStrategyAlgorithm*>(vllm.get()), nullptr);

    // The same identifier with other sizes keeps the object.
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm("p", MakeConfig(Vorn::Test::VLLM, {.tp = 4}), error));
    EXPECT_EQ(manager.GetAlgorithm("p"), vllm);
    // The object stayed the same but its sizes did not, so keeping the object must not mean
    // keeping the old configuration.
    EXPECT_EQ(manager.GetStrategyConfig("p").tpSize, 4u);

    // Another family replaces it.
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm("p", MakeConfig(Vorn::Test::MEGATRON, Vorn::Test::EIGHT_BOX_MEGATRON),
                                             error));
    const auto megatron = manager.GetAlgorithm("p");
    EXPECT_NE(megatron, vllm);
    EXPECT_NE(dynamic_cast<MegatronParallelStrategyAlgorithm*>(megatron.get()), nullptr);

    // The two Megatron identifiers are one family: the object stays, its view is reset.
    {
        // Updating the view and building its connections belong under one lock, since both work on
        // the same view state. The enclosing braces release it before the manager updates this
        // object again below.
        const auto lock = megatron->Lock();
        ASSERT_TRUE(megatron->UpdateParallelView("ep-dp-pp-cp-tp", megatron->GetStrategyConfig(), error) &&
                    megatron->GetConnections(error))
            << error;
    }
    // Shows the view really is filled with 8 boxes, otherwise finding it empty after the update
    // would prove nothing.
    ASSERT_EQ(megatron->GetParallelView().arrangementElements.size(), 8u);
    // Created just before the last update, so the message checked below is not one logged by the
    // size change earlier in this test.
    Vorn::Test::LogCapture log;
    const auto inside = MakeConfig(Vorn::Test::MEGATRON_PP_INSIDE, Vorn::Test::EIGHT_BOX_MEGATRON);
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm("p", inside, error));
    EXPECT_EQ(manager.GetAlgorithm("p"), megatron);
    EXPECT_TRUE(megatron->GetParallelView().arrangementElements.empty());
    // Compares the whole configuration, including the identifier, which changes here although the
    // object and the sizes do not.
    EXPECT_EQ(manager.GetStrategyConfig("p"), inside);
    EXPECT_TRUE(log.Contains("Algorithm already exist. Update parallel strategy config for this program."));
}

TEST_F(ManagerTest, IdentifiersAreCreatedInLowerCaseButComparedAsGiven)
{
    // Creation ignores case, so this spelling yields a vLLM object. The family comparison does
    // not, so the lower case spelling that follows counts as a change and replaces the object.
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm("p", MakeConfig("VLLM(TP-PP-DP-EP)", {.tp = 2}), error));
    const auto upper = manager.GetAlgorithm("p");
    EXPECT_NE(dynamic_cast<VLLMParallelStrategyAlgorithm*>(upper.get()), nullptr);
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm("p", MakeConfig(Vorn::Test::VLLM, {.tp = 2}), error));
    EXPECT_NE(manager.GetAlgorithm("p"), upper);  // another family by the byte comparison

    // Containing "megatron" is enough to belong to the family, wherever it stands in the
    // identifier. The match is case sensitive, so "Megatron-lm" in the next check does not contain
    // it and is not byte for byte equal either.
    EXPECT_TRUE(ParallelStrategyAlgorithmManager::IsSameAlgorithmFamily("megatron-x", "a megatron"));
    EXPECT_FALSE(ParallelStrategyAlgorithmManager::IsSameAlgorithmFamily("Megatron-lm", "megatron-lm"));

    // An identifier without a class: 3501, and the project loses the entry step 2 removed.
    EXPECT_FALSE(manager.AddOrUpdateAlgorithm("p", MakeConfig("zorbel(tp)", {.tp = 2}), error));
    EXPECT_EQ(error, "Failed to add algorithm to manager. Unexpected algorithm.");
    // Read before the lookup that follows, because a lookup that finds no algorithm records a code
    // of its own, 2101.
    EXPECT_EQ(RecordedCode(), 3501);
    EXPECT_EQ(manager.GetAlgorithm("p"), nullptr);
}

TEST_F(ManagerTest, UnknownProjects)
{
    Vorn::Test::LogCapture log;
    // An unknown project gets a default configuration and not an error. Its PP, TP and DP sizes
    // are 0, a value the arrangement check refuses for TP, so the default cannot pass for a
    // configuration that was checked.
    const ParallelStrategyConfig config = manager.GetStrategyConfig("nowhere");
    EXPECT_EQ(config.algorithm, "megatron-lm(tp-cp-ep-dp-pp)");
    EXPECT_EQ(config.ppSize, 0u);
    EXPECT_EQ(config.tpSize, 0u);
    EXPECT_EQ(config.dpSize, 0u);
    EXPECT_EQ(config.cpSize, 1u);
    EXPECT_EQ(config.epSize, 1u);
    EXPECT_EQ(config.moeTpSize, 1u);
    EXPECT_TRUE(log.Contains("Fail to get parallel strategy config."));
    // Must come before GetAlgorithm. Both calls meet an unknown project, but only GetAlgorithm
    // records a code, and after it this check could no longer tell them apart.
    EXPECT_EQ(RecordedCode(), 0);  // a warning, no code

    EXPECT_EQ(manager.GetAlgorithm("nowhere"), nullptr);
    EXPECT_EQ(RecordedCode(), 2101);
    EXPECT_EQ(Vorn::Module::ModuleRequestHandler::GetRequestContextError()->message, "Failed to get algorithm");
    // There is no result to check: the call only has to return normally for a project that has no
    // entry.
    manager.RemoveAlgorithm("nowhere");  // nothing to remove
}

// Handlers run in process over registered cluster databases.
class StrategyHandlerTest : public ManagerTest {
protected:
    // The baseline text is process-wide state. Left set, it would make handlers in later tests
    // look for a baseline cluster that belonged to this one. It is reset first, then the base
    // class clears the manager.
    void TearDown() override
    {
        Vorn::Module::Global::BaselineContext::Instance().SetBaselineText("");
        ManagerTest::TearDown();
    }

    // A registered text cluster; its cluster key.
    std::unique_ptr<Vorn::Test::ScopedClusterPool> Pool(const std::string& name)
    {
        // Two names are in play from here on. Requests and the baseline text carry the pool's
        // Key(), while the manager files algorithms under its Path(), so lookups in the manager
        // must use Path().
        const auto folder = data / name;
        const auto path = Vorn::Test::MakeTextCluster(folder);
        return std::make_unique<Vorn::Test::ScopedClusterPool>(folder.string(), path, DataType::TEXT);
    }

    // Response comes first because it cannot be deduced and has to be named by the caller, while
    // the handler and request types follow from the arguments. Read the returned reference before
    // calling Handle again, since the same `last` is passed each time.
    template <typename Response, typename Handler, typename Request>
    const Response& Handle(Handler& handler, std::unique_ptr<Request> request, bool expected)
    {
        return Vorn::Test::HandleOnce<Response>(handler, std::move(request), expected, scope, last);
    }

    // Fills the request object directly, without JSON. The set request holds its configuration and
    // path at the top level, unlike the arrangement request below, which nests them in params.
    std::unique_ptr<Vorn::Protocol::SetParallelStrategyRequest> SetRequest(const ParallelStrategyConfig& config,
                                                                          const std::string& cluster)
    {
        auto request = std::make_unique<Vorn::Protocol::SetParallelStrategyRequest>();
        request->config = config;
        request->clusterPath = cluster;
        return request;
    }

    std::unique_ptr<Vorn::Protocol::QueryParallelismArrangementRequest> ArrangeRequest(
        const ParallelStrategyConfig& config, const std::string& dimension, const std::string& cluster)
    {
        auto request = std::make_unique<Vorn::Protocol::QueryParallelismArrangementRequest>();
        request->params.config = config;
        request->params.dimension = dimension;
        request->params.clusterPath = cluster;
        return request;
    }

    Vorn::Test::TempDir data{"pendrask-strategy-handlers"};
    Vorn::Test::SessionScope scope;
    std::unique_ptr<Vorn::Protocol::Response> last;
    // One handler object per command serves a whole test, and the threaded test at the end calls
    // the same set and query objects from four threads at once.
    SetParallelStrategyConfigHandler set;
    QueryParallelStrategyConfigHandler query;
    QueryParallelismArrangementHandler arrange;
};

TEST_F(StrategyHandlerTest, TheBaselineTakesTheSameConfiguration)
{
    const auto current = Pool("current");
    const auto baseline = Pool("baseline");
    // The request below names only the current cluster. The handler learns of the baseline through
    // this global context, so the text must be set before the request is handled.
    Vorn::Module::Global::BaselineContext::Instance().SetBaselineText(baseline->Key());
    const auto config = MakeConfig(Vorn::Test::VLLM, {.tp = 2, .dp = 4, .pp = 1, .ep = 4});
    Handle<Vorn::Protocol::SetParallelStrategyResponse>(set, SetRequest(config, current->Key()), true);
    EXPECT_EQ(manager.GetStrategyConfig(current->Path()), config);
    EXPECT_EQ(manager.GetStrategyConfig(baseline->Path()), config);

    // The query registers the normalised stored configuration for both.
    manager.Clear();
    // The manager was emptied just above, so the configurations found afterwards can only have
    // come from the query reading the database.
    auto request = std::make_unique<Vorn::Protocol::QueryParallelStrategyRequest>();
    request->clusterPath = current->Key();
    const auto& answer = Handle<Vorn::Protocol::QueryParallelStrategyResponse>(query, std::move(request), true);
    EXPECT_EQ(answer.config.algorithm, Vorn::Test::VLLM);
    // Written by the set request in the first half of the test, which makes this half depend on
    // that request having succeeded.
    EXPECT_EQ(answer.level, "configured");
    EXPECT_EQ(manager.GetStrategyConfig(current->Path()), answer.config);
    EXPECT_EQ(manager.GetStrategyConfig(baseline->Path()), answer.config);
}

// Checked configurations always have a class, so only an unchecked one makes the baseline
// step refuse: the current project keeps what was registered before it.
TEST_F(StrategyHandlerTest, ARefusedBaselineStepLeavesTheCurrentProjectUpdated)
{
    const auto current = Pool("current");
    const auto baseline = Pool("baseline");
    Vorn::Module::Global::BaselineContext::Instance().SetBaselineText(baseline->Key());
    const auto config = MakeConfig(Vorn::Test::SABREL, {.tp = 2, .dp = 2});
    // Registered directly with the manager and not through the set handler, because the test needs
    // the baseline step on its own, after the current project is already in place.
    ASSERT_TRUE(manager.AddOrUpdateAlgorithm(current->Path(), config, error));
    EXPECT_FALSE(UpdateBaselineAlgorithm(MakeConfig("zorbel(tp)", {.tp = 2}), error));
    // The same code the manager records for an identifier without a class. It is read before the
    // lookup of the missing baseline below, which records 2101.
    EXPECT_EQ(RecordedCode(), 3501);
    EXPECT_EQ(manager.GetStrategyConfig(current->Path()), config);
    EXPECT_EQ(manager.GetAlgorithm(baseline->Path()), nullptr);

    Vorn::Module::Global::BaselineContext::Instance().SetBaselineText("");
    EXPECT_TRUE(UpdateBaselineAlgorithm(MakeConfig("zorbel(tp)", {.tp = 2}), error));  // no baseline: nothing
}

TEST_F(StrategyHandlerTest, ArrangementConfigurationInForce)
{
    const auto cluster = Pool("arrange");
    const auto good = MakeConfig(Vorn::Test::MEGATRON, Vorn::Test::EIGHT_BOX_MEGATRON);
    Handle<Vorn::Protocol::ParallelismArrangementResponse>(arrange, ArrangeRequest(good, "ep-dp", cluster->Key()),
                                                           true);
    // Held for comparison by pointer: after a refusal the manager must return this very object,
    // not an equal one built again.
    const auto algorithm = manager.GetAlgorithm(cluster->Path());

    // Refused parameters leave the project's algorithm as it was.
    auto zero = good;
    zero.tpSize = 0;
    // Two independent reasons for refusal: a TP size of 0 with a valid dimension, and a valid
    // configuration with the parts of the dimension in the wrong order.
    for (const auto& [config, dimension] : {std::pair{zero, "ep-dp"}, std::pair{good, "dp-ep"}}) {
        const auto& answer = Handle<Vorn::Protocol::ParallelismArrangementResponse>(
            arrange, ArrangeRequest(config, dimension, cluster->Key()), false);
        EXPECT_EQ(answer.error->code, 1101);
        EXPECT_TRUE(answer.arrangements.empty());
        // Both the object and its configuration are checked, which pins the order of work:
        // parameters are judged before the manager is touched.
        EXPECT_EQ(manager.GetAlgorithm(cluster->Path()), algorithm);
        EXPECT_EQ(manager.GetStrategyConfig(cluster->Path()), good);
    }

    // A view that fails still leaves the request's configuration in force.
    const auto single = MakeConfig(Vorn::Test::VLLM, {});
    const auto& failed = Handle<Vorn::Protocol::ParallelismArrangementResponse>(
        arrange, ArrangeRequest(single, "ep-dp-pp-cp-tp", cluster->Key()), false);
    // Code 2102, unlike 1101, arises after the parameters have passed. By then the manager already
    // holds the new configuration, and the next check shows that it is not rolled back.
    EXPECT_EQ(failed.error->code, 2102);
    EXPECT_EQ(manager.GetStrategyConfig(cluster->Path()), single);
}

TEST_F(StrategyHandlerTest, RankDatabasesComeInTextOrderOfTheRank)
{
    const auto cluster = Pool("ranks");
    auto& databases = Vorn::Module::Timeline::DataBaseManager::Instance();
    auto& tracks = Vorn::Module::Timeline::TrackInfoManager::Instance();
    // Added in an order that is neither numeric nor textual, so the order of the answer cannot be
    // an accident of insertion. No file is created at these paths: the test only looks at the
    // registered text.
    for (const std::string rank : {"10", "2", "1"}) {
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(
            Vorn::Module::FileId(rank), Vorn::Module::DbPath("/runs/ranks/rank" + rank + ".db"));
        tracks.AddClusterMember(cluster->Key(), rank);
    }
    // A member of the cluster without a database path. It is left out of the answer, so four
    // members give three entries.
    tracks.AddClusterMember(cluster->Key(), "no-database");
    const auto& answer = Handle<Vorn::Protocol::ParallelismArrangementResponse>(
        arrange, ArrangeRequest(MakeConfig(Vorn::Test::MEGATRON, Vorn::Test::EIGHT_BOX_MEGATRON), "ep-dp", cluster->Key()),
        true);
    ASSERT_EQ(answer.rankDbPathList.size(), 3u);
    EXPECT_EQ(answer.rankDbPathList[0].rankId, "1");
    EXPECT_EQ(answer.rankDbPathList[0].dbPath, "/runs/ranks/rank1.db");
    // The ranks are compared as text: "10" sorts before "2" because the character 1 comes before
    // 2. Numeric order would have put "2" here.
    EXPECT_EQ(answer.rankDbPathList[1].rankId, "10");
    EXPECT_EQ(answer.rankDbPathList[2].rankId, "2");
    // Members and databases sit in singletons, so without this clean-up the ranks added here would
    // still be there for the next test.
    tracks.Clear();
    databases.ClearAllDatabases();
}

// Set and query handlers on four threads while one thread builds views of the same project.
TEST_F(StrategyHandlerTest, ViewsStayWholeWhileOtherThreadsReconfigure)
{
    const auto cluster = Pool("threads");
    const std::vector<ParallelStrategyConfig> configs = {
        MakeConfig(Vorn::Test::MEGATRON, Vorn::Test::EIGHT_BOX_MEGATRON),
        MakeConfig(Vorn::Test::VLLM, {.tp = 2, .dp = 4, .pp = 2, .ep = 4}),
        MakeConfig(Vorn::Test::MEGATRON_PP_INSIDE, {.tp = 4, .dp = 2, .pp = 2}),
        MakeConfig(Vorn::Test::SABREL, {.tp = 2, .dp = 2}),
    };
    // Atomic because the writers read it in their loops while the main thread sets it. Their
    // number of rounds is open: they run as long as the main thread is building views.
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop changes t while the threads are
        // already running. The rest is captured by reference, which holds because the threads are
        // joined before these locals go away.
        writers.emplace_back([&, t] {
            for (int round = 0; !stop; ++round) {
                std::unique_ptr<Vorn::Protocol::Request> request;
                // The thread number shifts the pattern, so threads 0 and 2 begin with a set while
                // 1 and 3 begin with a query. A set needs an even sum, so its index modulo 4 is 0
                // or 2, the two Megatron configurations. The arrangement loop below goes through
                // all four.
                if ((round + t) % 2 == 0) {
                    request = SetRequest(configs[(round + t) % configs.size()], cluster->Key());
                    // The result is not looked at here. The answers gather in the session and are
                    // checked once the threads have stopped.
                    set.HandleRequest(request);
                } else {
                    auto queryRequest = std::make_unique<Vorn::Protocol::QueryParallelStrategyRequest>();
                    queryRequest->clusterPath = cluster->Key();
                    // HandleRequest takes a reference to a pointer to the base Request, so the
                    // query is first built under its own type to set the path and then moved into
                    // the base pointer.
                    request = std::move(queryRequest);
                    query.HandleRequest(request);
                }
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        std::unique_ptr<Vorn::Protocol::Request> request =
            ArrangeRequest(configs[round % configs.size()], "ep-dp-pp-cp-tp", cluster->Key());
        // No ASSERT here: the writers must be joined first.
        EXPECT_TRUE(arrange.HandleRequest(request)) << "round " << round;
    }
    // Set before joining, because the writers have no other way out of their loops and join would
    // otherwise wait forever.
    stop = true;
    // Destroying a std::thread that is still joinable ends the process, so this loop must be
    // reached whatever the checks above found.
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (const auto& response : scope.session->responses) {
        // The session holds the answers of three handlers mixed together. Set and query answers
        // fail this cast and are only checked for success, while arrangements go on to the checks
        // of the view.
        const auto* view = dynamic_cast<const Vorn::Protocol::ParallelismArrangementResponse*>(response.get());
        if (view == nullptr) {
            EXPECT_TRUE(response->result) << response->command;
            continue;
        }
        // A fatal check is fine from here on, since no thread is left running.
        ASSERT_TRUE(view->result);
        EXPECT_EQ(view->size, view->arrangements.size());
        for (const auto& connection : view->connections) {
            for (const uint32_t rank : connection.list) {
                // Size and groups must come from the same configuration. If a reconfiguration
                // slipped in between, groups for 16 ranks could appear in a view of size 8, and
                // ranks 8 to 15 would fail here.
                EXPECT_LT(rank, view->size) << connection.type;
            }
        }
    }
    scope.session->responses.clear();
}

}  // namespace
