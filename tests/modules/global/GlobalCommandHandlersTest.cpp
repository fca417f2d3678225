// The edit and baseline handlers on a project explorer of their own, answers caught by a
// recording session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/CancelBaselineHandler.h"
#include "modules/global/ClearProjectExplorerHandler.h"
#include "modules/global/SetBaselineHandler.h"
#include "modules/global/UpdateProjectExplorerInfoHandler.h"
#include "protocol/GlobalMessages.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Protocol;
using namespace Vorn::Test::Global;
using Vorn::Module::CancelBaselineHandler;
using Vorn::Module::ClearProjectExplorerHandler;
using Vorn::Module::SetBaselineHandler;
using Vorn::Module::UpdateProjectExplorerInfoHandler;
using Vorn::Module::Global::BaselineContext;
using Vorn::Module::Global::BaselineInfo;
using Vorn::Module::Global::ProjectExplorerManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Test::TempDir;

namespace {

// Handlers are called directly, without a server. The explorer database is new for each test
// because it lies in the fixture's own temporary folder, but BaselineContext is one instance for
// the whole process and has to be reset by hand.
class GlobalCommandHandlers : public ::testing::Test {
protected:
    // Reset on both sides of a test: a baseline left by an earlier test would change what this one
    // sees, and one set here would leak into whatever runs next in the same process.
    GlobalCommandHandlers() { BaselineContext::Instance().Reset(); }
    ~GlobalCommandHandlers() override { BaselineContext::Instance().Reset(); }

    // Runs `handler` on `request` and returns the one response it sent, as T.
    template <typename T, typename Handler, typename RequestT>
    const T& Handle(Handler& handler, std::unique_ptr<RequestT> typed, bool expectedReturn)
    {
        // HandleRequest takes a pointer to the base type as a named variable, so the typed request
        // is converted here first.
        std::unique_ptr<Request> request = std::move(typed);
        EXPECT_EQ(handler.HandleRequest(request), expectedReturn);
        // One response is expected on failure too: a handler that returns false must still have
        // answered.
        EXPECT_EQ(scope.session->responses.size(), 1u);
        // Ownership moves into the fixture, so the returned reference stays valid only until the
        // next Handle call replaces `last`. Read everything needed from one answer before asking
        // for the next.
        last = std::move(scope.session->responses.back());
        // Emptied so that the count above starts from zero for the next request of the same test.
        scope.session->responses.clear();
        // Casting to a reference throws std::bad_cast when the handler answered with another
        // response type, which ends the test instead of reading a wrong object.
        return dynamic_cast<const T&>(*last);
    }

    // Three projects chosen for their type codes: "base" has 3 and three nested entries, "cur" has
    // 5, "db" has 0. With "cur" open, "base" is accepted for comparison and "db" is refused.
    void StoreBaselineProjects()
    {
        auto job = Project("base", "/runs/base", 3, File("/runs/base", 0, "/runs/base", 3),
                           File("/runs/base/cluster", 1, "/runs/base/cluster", 3),
                           File("/runs/base/cluster/rank0", 3, "/runs/base/cluster/rank0", 3));
        auto current = Project("cur", "/runs/cur", 5, File("/runs/cur/trace.json", 5, "/runs/cur/trace.json", 5));
        auto other = Project("db", "/runs/db", 0, File("/runs/db/a.db", 3, "/runs/db", 0));
        for (auto* project : {&job, &current, &other}) {
            ASSERT_TRUE(manager.SaveProjectExplorerInfo(*project, false));
        }
    }

    std::unique_ptr<BaselineSettingRequest> SetRequest(const std::string& openProject, const std::string& projectName,
                                                       const std::string& filePath)
    {
        auto request = std::make_unique<BaselineSettingRequest>();
        // BaselineSettingRequest has a projectName of its own that hides the inherited one. The
        // qualified name sets the project open in the front end, the plain one below the project
        // the baseline is taken from.
        request->Request::projectName = openProject;
        request->projectName = projectName;
        request->filePath = filePath;
        request->baselineClusterPath = filePath;
        return request;
    }

    // Declaration order matters: the manager's database path is built from the folder, and on
    // destruction the manager goes before the folder that holds its file.
    TempDir folder{"pendrask-handlers"};
    ProjectExplorerManager manager{(folder / "system_memory.db").string()};
    SessionScope scope;
    std::unique_ptr<Response> last;
};

}  // namespace

TEST_F(GlobalCommandHandlers, ClusterPickBecomesAClusterBaseline)
{
    StoreBaselineProjects();
    SetBaselineHandler handler(manager);
    const auto& response =
        Handle<BaselineSettingResponse>(handler, SetRequest("cur", "base", "/runs/base/cluster"), true);
    EXPECT_TRUE(response.result);
    EXPECT_TRUE(response.isCluster);
    EXPECT_EQ(response.errorMessage, "");
    // The chosen cluster path is kept in the shared context, not only reported in the answer, so
    // it is read back from there.
    EXPECT_EQ(BaselineContext::Instance().GetBaselineText(), "/runs/base/cluster");

    // A single-file pick of the same project is no cluster and forgets the cluster.
    const auto& single =
        Handle<BaselineSettingResponse>(handler, SetRequest("cur", "base", "/runs/base/cluster/rank0"), true);
    EXPECT_FALSE(single.isCluster);
    EXPECT_EQ(BaselineContext::Instance().GetBaselineText(), "");
}

TEST_F(GlobalCommandHandlers, RefusalsKeepOrEndThePreviousBaseline)
{
    StoreBaselineProjects();
    SetBaselineHandler handler(manager);
    auto& context = BaselineContext::Instance();
    BaselineInfo previous;
    // The id serves as a marker: as long as IsBaselineFileId knows it, the earlier baseline is
    // still in force.
    previous.cardId = "Baseline_old";

    // Missing parameters: refused before anything changes.
    context.SetBaseline(previous);
    const auto& empty = Handle<BaselineSettingResponse>(handler, SetRequest("cur", "base", ""), false);
    EXPECT_FALSE(empty.result);
    EXPECT_EQ(empty.errorMessage, "Set baseline failed, project name or filepath can't be empty!");
    EXPECT_TRUE(context.IsBaselineFileId("Baseline_old"));

    // Unknown project: the previous baseline has ended all the same.
    const auto& unknown = Handle<BaselineSettingResponse>(handler, SetRequest("cur", "nope", "/x"), false);
    EXPECT_EQ(unknown.errorMessage, "The project does not exist, baseline setting failed.");
    EXPECT_FALSE(context.IsBaselineFileId("Baseline_old"));

    // A refused type pair answers success with the rule's text only.
    context.SetBaseline(previous);
    // Set again just above because the unknown project has already ended it; without that the last
    // check of this block would pass for the wrong reason.
    const auto& refused = Handle<BaselineSettingResponse>(handler, SetRequest("cur", "db", "/runs/db/a.db"), true);
    EXPECT_TRUE(refused.result);
    EXPECT_EQ(refused.errorMessage, "Comparison is not allowed for different data types.");
    EXPECT_FALSE(refused.isCluster);
    // The five texts joined are empty only if each one is, so a single comparison covers them all.
    EXPECT_EQ(refused.rankId + refused.cardId + refused.host + refused.cardName + refused.dbPath, "");
    EXPECT_FALSE(context.IsBaselineFileId("Baseline_old"));

    // With no open project every project's entries count: several entries are refused.
    const auto& noOpen = Handle<BaselineSettingResponse>(handler, SetRequest("", "base", "/runs/base/cluster"), true);
    EXPECT_EQ(noOpen.errorMessage, "Multi data type sense not support compare yet.");
}

// No fixture is needed: both functions are called on the class itself, without a handler, a
// database or a session.
TEST(SetBaselineAnswer, CardIdFallsBackToTheRankIdAndKindsFollowTheTypeCode)
{
    BaselineInfo info;
    info.rankId = "Baseline_3";
    BaselineSettingResponse response;
    SetBaselineHandler::FillResponse(info, response);
    EXPECT_EQ(response.cardId, "Baseline_3");
    info.cardId = "Baseline_card";
    // The same response is filled a second time, so the card id must replace the "Baseline_3" left
    // by the first call.
    SetBaselineHandler::FillResponse(info, response);
    EXPECT_EQ(response.cardId, "Baseline_card");

    // Pairs of type code and expected kind. Codes 3, 5 and 15 give 2, and so do 100 and -1; 0 and
    // 6 share kind 0.
    const std::vector<std::pair<int32_t, int32_t>> kinds = {{0, 0},  {1, 1},  {3, 2},  {5, 2},   {6, 0}, {8, 5},
                                                            {13, 10}, {14, 11}, {15, 2}, {100, 2}, {-1, 2}};
    for (const auto& [code, kind] : kinds) {
        EXPECT_EQ(static_cast<int32_t>(SetBaselineHandler::ParserKindOf(code)), kind) << code;
    }
}

TEST_F(GlobalCommandHandlers, CancelKeepsTheTraceDatabasesOfTheOpenProject)
{
    CancelBaselineHandler handler;
    BaselineInfo info;
    info.cardId = "Baseline_5";
    struct Case {
        std::string openProject;
        std::string projectName;
        bool kept;
    };
    // The alias survives when the cancelled project equals the open one, two empty names included.
    // With "run" open and "other" cancelled it is dropped and the lookup gives an empty path.
    for (const auto& item : {Case{"run", "run", true}, Case{"", "", true}, Case{"run", "other", false}}) {
        SCOPED_TRACE(item.openProject + "/" + item.projectName);
        // Registered anew in each round, together with the baseline, since cancelling ends the
        // baseline and may remove the alias.
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId("Baseline_5"),
                                                                   Vorn::Module::DbPath("/runs/base.db"));
        BaselineContext::Instance().SetBaseline(info);
        auto request = std::make_unique<BaselineCancelRequest>();
        request->Request::projectName = item.openProject;
        request->projectName = item.projectName;
        const auto& response = Handle<BaselineCancelResponse>(handler, std::move(request), true);
        EXPECT_TRUE(response.result);
        EXPECT_EQ(Vorn::Module::RankResolver::Instance()
                      .PathOf(Vorn::RequestProject::Current(), Vorn::Module::RankId("Baseline_5"))
                      .Text(),
                  item.kept ? "/runs/base.db" : "");
        // Checked for all three cases: keeping the database path does not keep the baseline.
        EXPECT_FALSE(BaselineContext::Instance().IsBaselineFileId("Baseline_5"));
    }
}

TEST_F(GlobalCommandHandlers, ClearingTheOpenProjectOrEverythingForgetsTheBaseline)
{
    ClearProjectExplorerHandler handler(manager);
    auto& context = BaselineContext::Instance();
    struct Case {
        std::vector<std::string> names;
        bool forgets;
    };
    // No project is stored in this test, and clearing still succeeds. What decides is the list:
    // "open" anywhere in it, or an empty list meaning everything, drops the baseline text.
    const std::vector<Case> cases = {{{"other"}, false}, {{"other", "open"}, true}, {{}, true}};
    for (const auto& item : cases) {
        context.SetBaselineText("/runs/base/cluster");
        auto request = std::make_unique<ProjectExplorerInfoClearRequest>();
        request->projectName = "open";
        request->projectNameList = item.names;
        const auto& response = Handle<ProjectExplorerInfoClearResponse>(handler, std::move(request), true);
        EXPECT_TRUE(response.result);
        // The list sizes 1, 2 and 0 differ, so the printed number tells which case failed.
        EXPECT_EQ(context.GetBaselineText().empty(), item.forgets) << item.names.size();
    }
}

TEST_F(GlobalCommandHandlers, RenameWithoutBothNamesFails)
{
    auto stored = Project("old", "/runs/old", 0, File("/runs/old", 0, "/runs/old"));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(stored, false));
    UpdateProjectExplorerInfoHandler handler(manager);
    for (const auto& [oldName, newName] : std::vector<std::pair<std::string, std::string>>{{"old", ""}, {"", "new"}}) {
        auto request = std::make_unique<ProjectExplorerInfoUpdateRequest>();
        request->oldProjectName = oldName;
        request->newProjectName = newName;
        const auto& response = Handle<ProjectExplorerInfoUpdateResponse>(handler, std::move(request), false);
        EXPECT_FALSE(response.result);
        // Must stop the test here, as the next line reads through the optional.
        ASSERT_TRUE(response.error.has_value());
        EXPECT_EQ(response.error->message,
                  "Failed to rename the project: both the old and the new project name must be given.");
    }
    // Neither attempt touched the stored project: it is still found under its old name, with its
    // one entry.
    EXPECT_EQ(manager.QueryProjectExplorerInfo("old", {}).size(), 1u);
}
