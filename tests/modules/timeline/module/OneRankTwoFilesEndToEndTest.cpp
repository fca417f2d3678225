// Two files imported under one rank id, as users meet them: a job profiled again on the same
// machine (two profiler databases of one host and device) or two traces that both name their
// rank "0", each in a project of its own. Every lane view asked in a project, with the empty
// "dbPath" the unit tree sends, answers what a backend holding only that project's file
// answers, whichever file was viewed first; a view asked in no project answers the latest import.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimelineViews.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Views = std::map<std::string, std::string>;

// What one project's import gave: its rank's "parse/success" body.
struct Imported {
    rapidjson::Document success;
};

std::string CardOf(const Imported& imported)
{
    return imported.success["unit"]["metadata"]["cardId"].GetString();
}

// The "parse/success" body among `messages` whose card id begins with `prefix`.
Imported SuccessAmong(const std::vector<Vorn::Test::NamedMessage>& messages, const std::string& prefix = "")
{
    Imported imported;
    for (const auto& message : messages) {
        if (message.name == "parse/success" &&
            std::string(message.json["body"]["unit"]["metadata"]["cardId"].GetString()).rfind(prefix, 0) == 0) {
            imported.success.CopyFrom(message.json["body"], imported.success.GetAllocator());
        }
    }
    return imported;
}

Imported Import(BackendSession& backend, const std::string& project, const fs::path& path)
{
    return SuccessAmong(backend.Import(project, path));
}

// The views with every "Baseline_" written away: the baseline's card answers as its file alone.
Views WithoutBaselineMark(Views views)
{
    for (auto& [view, answer] : views) {
        answer = Vorn::Test::ReplaceAll(answer, "Baseline_", "");
    }
    return views;
}

class OneRankTwoFilesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        data = std::make_unique<Vorn::Test::TempDir>("pendrask-one-rank-two-files");
        Generate(ProfilerDb("b"), 3000, 1);
        Generate(ProfilerDb("a"), 4000, 2);
        Generate(ProfilerDb("e"), 3500, 3);
        for (const char* project : {"a", "b", "e"}) {
            fresh[project] = FreshViews(project, data->Path() / project);
        }
    }
    static void TearDownTestSuite()
    {
        fresh.clear();
        data.reset();
    }

    static fs::path ProfilerDb(const std::string& project) { return data->Path() / project / "node" / "dravik_1.db"; }

    static void Generate(const fs::path& out, int tasks, int seed)
    {
        fs::create_directories(out.parent_path());
        const auto generated = Vorn::Test::RunCommand(
            "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks",
                        std::to_string(tasks), "--communication-ops", "20", "--seed", std::to_string(seed), "--out",
                        out.string()});
        ASSERT_EQ(generated.exitCode, 0) << generated.output;
    }

    // The views of a backend that imported only `path`, as project `project`.
    static Views FreshViews(const std::string& project, const fs::path& path)
    {
        BackendSession backend;
        EXPECT_TRUE(backend.IsReady());
        const Imported imported = Import(backend, project, path);
        EXPECT_TRUE(imported.success.IsObject()) << backend.Server().ReadLog();
        return imported.success.IsObject() ? Vorn::Test::AskLaneViewsIn(backend, imported.success, project) : Views{};
    }

    // Every view equal, named when not.
    static void ExpectSameViews(const Views& expected, const Views& actual, const std::string& what)
    {
        ASSERT_FALSE(expected.empty()) << what;
        size_t differing = 0;
        for (const auto& [view, answer] : expected) {
            const auto found = actual.find(view);
            if (found == actual.end() || found->second != answer) {
                ++differing;
                ADD_FAILURE() << what << ": " << view << "\n  expected " << answer.substr(0, 300) << "\n  actual   "
                              << (found == actual.end() ? "none" : found->second.substr(0, 300));
            }
        }
        for (const auto& [view, answer] : actual) {
            if (expected.count(view) == 0) {
                ++differing;
                ADD_FAILURE() << what << ": " << view << " not asked of the file alone, answered " << answer.substr(0, 300);
            }
        }
        EXPECT_EQ(differing, 0u) << what << " of " << expected.size() << " views";
    }

    static std::unique_ptr<Vorn::Test::TempDir> data;
    static std::map<std::string, Views> fresh;
};

std::unique_ptr<Vorn::Test::TempDir> OneRankTwoFilesEndToEnd::data;
std::map<std::string, Views> OneRankTwoFilesEndToEnd::fresh;

// b viewed first, then a imported: a's views are a's, in its project and in none (the latest
// import); b's views are b's again afterwards, and a's after that.
TEST_F(OneRankTwoFilesEndToEnd, EachProjectsViewsAreItsOwnFileWhicheverWasViewedFirst)
{
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const Imported b = Import(backend, "b", data->Path() / "b");
    ASSERT_TRUE(b.success.IsObject());
    ExpectSameViews(fresh["b"], Vorn::Test::AskLaneViewsIn(backend, b.success, "b"), "b before a");
    const Imported a = Import(backend, "a", data->Path() / "a");
    ASSERT_TRUE(a.success.IsObject());
    EXPECT_EQ(CardOf(a), CardOf(b));
    ExpectSameViews(fresh["a"], Vorn::Test::AskLaneViewsIn(backend, a.success, "a"), "a after b");
    ExpectSameViews(fresh["a"], Vorn::Test::AskLaneViewsIn(backend, a.success, ""), "no project: the latest import");
    ExpectSameViews(fresh["b"], Vorn::Test::AskLaneViewsIn(backend, b.success, "b"), "b after a");
    ExpectSameViews(fresh["a"], Vorn::Test::AskLaneViewsIn(backend, a.success, "a"), "a again");
}

// The baseline changed from one run of the machine to another: the baseline's card draws the
// file set last, lanes and flows alike.
TEST_F(OneRankTwoFilesEndToEnd, TheBaselinesCardDrawsTheFileSetLast)
{
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    std::map<std::string, Imported> imported;
    for (const char* project : {"b", "e", "a"}) {
        imported[project] = Import(backend, project, data->Path() / project);
        ASSERT_TRUE(imported[project].success.IsObject());
    }
    const Imported& a = imported["a"];
    for (const char* baseline : {"b", "e"}) {
        SCOPED_TRACE(baseline);
        const std::string params = R"({"projectName":")" + std::string(baseline) + R"(","filePath":")" +
                                   (data->Path() / baseline / "node").string() + R"("})";
        const auto messages = backend.SendUntil("global", "global/setBaseline", params, "allPagesSuccess", "a");
        const auto replied = std::find_if(messages.begin(), messages.end(), [](const auto& message) {
            return !message.isEvent && message.name == "global/setBaseline";
        });
        ASSERT_NE(replied, messages.end());
        const auto& reply = replied->json["body"];
        ASSERT_TRUE(reply.HasMember("cardId")) << replied->text;
        // The baseline's lanes are its project's, under the baseline's card.
        rapidjson::Document tree;
        tree.CopyFrom(imported[baseline].success, tree.GetAllocator());
        tree["unit"]["metadata"]["cardId"].SetString(reply["cardId"].GetString(), tree.GetAllocator());
        ASSERT_EQ(std::string(reply["cardId"].GetString()), "Baseline_" + CardOf(a));
        ExpectSameViews(fresh[baseline], WithoutBaselineMark(Vorn::Test::AskLaneViewsIn(backend, tree, "a")),
                        std::string("the baseline ") + baseline);
    }
    ExpectSameViews(fresh["a"], Vorn::Test::AskLaneViewsIn(backend, a.success, "a"), "the open project's own");
}

}  // namespace
