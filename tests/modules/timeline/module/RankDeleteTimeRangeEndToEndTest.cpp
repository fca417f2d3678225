// "remote/delete" of one of two profiler databases in a view, as the front end sends it: the
// time range left is the other file's, registered as its import registered it (by its
// session's bounds), and an import of that file afterwards starts the timeline where a backend
// that only ever read it starts it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Test::BackendSession;

// Each project's session: "kept" from 500 to 9000 ns, "deleted" from 100 to 40100 ns.
const char* const KEPT_SESSION = "UPDATE SESSION_TIME_INFO SET startTimeNs = 500, endTimeNs = 9000;";
const char* const DELETED_SESSION = "UPDATE SESSION_TIME_INFO SET startTimeNs = 100, endTimeNs = 40100;";

const rapidjson::Value* Body(const std::vector<Vorn::Test::NamedMessage>& messages, const std::string& name)
{
    const auto* found = Vorn::Test::FindEvent(messages, name);
    return found == nullptr ? nullptr : &found->json["body"];
}

}  // namespace

TEST(RankDeleteTimeRangeEndToEnd, TheFileLeftKeepsItsSessionRange)
{
    Vorn::Test::TempDir data("pendrask-delete-range");
    Vorn::Test::BuildProfilerProject(data.Path(), "kept", KEPT_SESSION);
    Vorn::Test::BuildProfilerProject(data.Path(), "deleted", DELETED_SESSION);

    BackendSession fresh;
    ASSERT_TRUE(fresh.IsReady());
    const auto alone = fresh.Import("kept", data.Path() / "kept");
    const auto* aloneEnd = Body(alone, "allPagesSuccess");
    ASSERT_NE(aloneEnd, nullptr) << fresh.Server().ReadLog();
    ASSERT_EQ(std::string((*aloneEnd)["minTime"].GetString()), "500");

    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    ASSERT_FALSE(backend.Import("kept", data.Path() / "kept").empty());
    const auto both = backend.Import("deleted", data.Path() / "deleted");
    const auto* bothEnd = Body(both, "allPagesSuccess");
    ASSERT_NE(bothEnd, nullptr) << backend.Server().ReadLog();
    ASSERT_EQ(std::string((*bothEnd)["minTime"].GetString()), "100");

    std::string ranks;
    for (const std::string& card : BackendSession::Cards(both)) {
        ranks += (ranks.empty() ? "\"" : ",\"") + card + "\"";
    }
    ASSERT_FALSE(ranks.empty());
    const auto deleted = backend.SendUntil("timeline", "remote/delete", R"({"rankId":[)" + ranks + "]}", "remote/delete");
    ASSERT_FALSE(deleted.empty());
    const auto& reply = deleted.back().json;
    ASSERT_TRUE(reply["result"].GetBool()) << deleted.back().text;
    EXPECT_TRUE(reply["body"]["startTimeUpdated"].GetBool());
    EXPECT_EQ(reply["body"]["maxTimeStamp"].GetUint64(), 8500U) << "the session of the file left";

    const auto again = backend.Import("kept", data.Path() / "kept");
    const auto* againEnd = Body(again, "allPagesSuccess");
    ASSERT_NE(againEnd, nullptr) << backend.Server().ReadLog();
    EXPECT_EQ(BackendSession::Text(*againEnd), BackendSession::Text(*aloneEnd));
}
