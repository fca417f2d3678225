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
#include <ostream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimelineViews.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ExpectSameViews;
using Vorn::Test::WithoutBaselineMark;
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

// ---- Two traces that both name their rank "0" ----

// One kind of trace input: how a project's file of it is written, in `folder`, for one of the
// two runs (0 or 1, different threads and slices) beginning at `startUs`, and the path that
// is imported; run 1 (project b's) begins at `laterStartUs`.
struct TraceKind {
    const char* name;
    fs::path (*write)(const fs::path& folder, int run, double startUs);
    double laterStartUs;
};

// The trace of run 0 or 1. The two list their threads in other orders and hold other slices,
// so that the same process and thread ids are other lanes in each file.
std::string TraceOfRun(int run, double startUs)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "host").Process(5, "device");
    const std::vector<int> threads = run == 0 ? std::vector<int>{2, 3, 4} : std::vector<int>{4, 3, 2, 7};
    double start = startUs;
    for (const int tid : threads) {
        trace.Thread(1, tid, "thread " + std::to_string(tid));
        for (int slice = 0; slice < 3 + run; ++slice) {
            trace.Slice(1, tid, "op" + std::to_string(run) + "_" + std::to_string(tid), start, 4 + run);
            start += 7;
        }
    }
    const double kernel = startUs + 30 + run;
    trace.Thread(5, 9, "stream").Slice(5, 9, "kernel" + std::to_string(run), kernel, 6 + run);
    trace.Flow("s", "11", "async_npu", 1, threads.front(), startUs + 1).Flow("f", "11", "async_npu", 5, 9, kernel + 1);
    return trace.Text();
}

// A training run of rank 0: its profiler information beside its output folder.
fs::path WriteTrainingRun(const fs::path& folder, int run, double startUs)
{
    Vorn::Test::MakeTrainingRun(folder, 0, TraceOfRun(run, startUs));
    return folder;
}

// A framework trace of rank 0 in a folder of its run, the profiler information above it.
fs::path WritePytorchTrace(const fs::path& folder, int run, double startUs)
{
    Vorn::Test::WriteFile(folder / "profiler_info_0.json", "{}");
    Vorn::Test::WriteFile(folder / "run" / "rank0.pt.trace.json", TraceOfRun(run, startUs));
    return folder;
}

void PrintTo(const TraceKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Both runs at one time, so that either file alone starts the timeline where both do; or b's
// run long after a's ends, so that each project's timeline begins where its own file does.
constexpr double START_US = 10;
constexpr double MUCH_LATER_US = 5000;

const TraceKind TRACE_KINDS[] = {
    {"JSON training run", &WriteTrainingRun, START_US},
    {"PyTorch trace", &WritePytorchTrace, START_US},
    {"JSON training run of b much later", &WriteTrainingRun, MUCH_LATER_US},
    {"PyTorch trace of b much later", &WritePytorchTrace, MUCH_LATER_US},
};

// The lane views of AskLaneViewsIn, asked with the file's own database as "dbPath" where the
// unit tree leaves it empty.
Views AskLaneViewsWithDbPath(BackendSession& backend, const rapidjson::Value& success, const std::string& project)
{
    const std::string rank = success["unit"]["metadata"]["cardId"].GetString();
    const std::string db = success["dbPath"].GetString();
    const auto ask = [&](const std::string& command, const std::string& params) {
        const auto answer = backend.SendAndAwait(
            Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", command, params, project), command);
        return answer.IsObject() && answer.HasMember("body") ? BackendSession::Text(answer["body"]) : std::string();
    };
    Views views;
    for (const auto& process : success["unit"]["children"].GetArray()) {
        const std::string pid = process["metadata"]["processId"].GetString();
        for (const auto& lane : process["children"].GetArray()) {
            const std::string tid = lane["metadata"]["threadId"].GetString();
            const std::string metaType = lane["metadata"]["metaType"].GetString();
            const std::string name = pid + "/" + tid + " " + metaType;
            views["unit/threadTraces " + name] =
                ask("unit/threadTraces", R"({"cardId":")" + rank + R"(","dbPath":")" + db + R"(","processId":")" +
                                             pid + R"(","threadId":")" + tid + R"(","metaType":")" + metaType +
                                             R"(","startTime":0,"endTime":100000000000,"timePerPx":1})");
            views["unit/threads " + name] =
                ask("unit/threads", R"({"rankId":")" + rank + R"(","dbPath":")" + db +
                                        R"(","startTime":0,"endTime":100000000000,"metadataList":[{"tid":")" + tid +
                                        R"(","pid":")" + pid + R"(","metaType":")" + metaType + R"("}]})");
        }
    }
    return views;
}

class OneTraceRankTwoFilesEndToEnd : public ::testing::TestWithParam<TraceKind> {
protected:
    void SetUp() override
    {
        data = std::make_unique<Vorn::Test::TempDir>("pendrask-one-trace-rank-two-files");
        for (const char* copy : {"fresh", "shared"}) {
            for (int run = 0; run < 2; ++run) {
                const double start = run == 0 ? START_US : GetParam().laterStartUs;
                paths[copy][ProjectOf(run)] = GetParam().write(data->Path() / copy / ProjectOf(run), run, start);
            }
        }
        for (int run = 0; run < 2; ++run) {
            const std::string project = ProjectOf(run);
            BackendSession backend;
            ASSERT_TRUE(backend.IsReady());
            const Imported imported = Import(backend, project, paths["fresh"][project]);
            ASSERT_TRUE(imported.success.IsObject()) << backend.Server().ReadLog();
            fresh[project] = {Shared(Vorn::Test::AskLaneViewsIn(backend, imported.success, project)),
                              Shared(AskLaneViewsWithDbPath(backend, imported.success, project))};
        }
    }

    static std::string ProjectOf(int run) { return run == 0 ? "a" : "b"; }

    // The fresh copy's answers as the shared copy's: the two are told apart by their folders only.
    Views Shared(Views views) const
    {
        for (auto& [view, answer] : views) {
            answer = Vorn::Test::ReplaceAll(answer, (data->Path() / "fresh").string(), (data->Path() / "shared").string());
        }
        return views;
    }

    // Both kinds of view of the project's rank, against its file alone.
    void ExpectOwnViews(BackendSession& backend, const Imported& imported, const std::string& project,
                        const std::string& askedIn, const std::string& what)
    {
        ExpectSameViews(fresh[project].unitTree,
                                                Vorn::Test::AskLaneViewsIn(backend, imported.success, askedIn),
                                                what + ", empty dbPath");
        ExpectSameViews(fresh[project].ownDatabase,
                                                AskLaneViewsWithDbPath(backend, imported.success, askedIn),
                                                what + ", its own dbPath");
    }

    struct FreshViews {
        Views unitTree;
        Views ownDatabase;
    };
    std::unique_ptr<Vorn::Test::TempDir> data;
    std::map<std::string, std::map<std::string, fs::path>> paths;  // copy -> project -> imported path
    std::map<std::string, FreshViews> fresh;
};

// Two projects, each with its own trace of rank "0", viewed in either order: every view asked
// in a project is its own file's, and a view asked in no project is the latest import's.
TEST_P(OneTraceRankTwoFilesEndToEnd, EachProjectsLanesAreItsOwnFileWhicheverWasViewedFirst)
{
    for (const bool firstViewedFirst : {true, false}) {
        SCOPED_TRACE(firstViewedFirst ? "a viewed before b is imported" : "b viewed first");
        BackendSession backend;
        ASSERT_TRUE(backend.IsReady());
        const Imported a = Import(backend, "a", paths["shared"]["a"]);
        ASSERT_TRUE(a.success.IsObject()) << backend.Server().ReadLog();
        if (firstViewedFirst) {
            ExpectOwnViews(backend, a, "a", "a", "a alone");
        }
        const Imported b = Import(backend, "b", paths["shared"]["b"]);
        ASSERT_TRUE(b.success.IsObject()) << backend.Server().ReadLog();
        ASSERT_EQ(CardOf(a), CardOf(b));
        ASSERT_NE(std::string(a.success["dbPath"].GetString()), b.success["dbPath"].GetString());
        ExpectOwnViews(backend, b, "b", "b", "b after a");
        ExpectOwnViews(backend, a, "a", "a", "a after b");
        ExpectOwnViews(backend, b, "b", "", "no project: the latest import");
        ExpectOwnViews(backend, b, "b", "b", "b again");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OneTraceRankTwoFilesEndToEnd, ::testing::ValuesIn(TRACE_KINDS),
                         [](const ::testing::TestParamInfo<TraceKind>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
