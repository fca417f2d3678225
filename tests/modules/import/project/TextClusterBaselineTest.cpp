// The cluster tasks of a text-profiling import over generated cluster outputs, and the
// baseline choices that end before any parse.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "protocol/ParseEvents.h"
#include "tests/modules/import/project/ImportEventJson.h"
#include "database/DataBaseManager.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
using Global::ParseFileInfo;
using Global::ProjectExplorerInfo;
using Timeline::ClusterFileParser;

namespace {

// Runs cluster tasks on the real cluster pool and reads their results from the recording session.
// The reply is marked as sent up front, since these tasks report through events that follow it.
class TextClusterTasks : public ::testing::Test {
protected:
    void SetUp() override { ParseStatusManager::Instance().SetImportResponded(); }

    // Runs the cluster task as the import queues it, and everything it queues after it.
    static void RunClusterTask(const std::shared_ptr<ParseFileInfo>& record, int64_t code)
    {
        // get() returns when the cluster task itself has ended, so whatever it queued on this pool
        // is already there when WaitForAllTasks is called. Waiting on the first task alone could
        // miss the second step's event.
        auto pool = Timeline::ParserThreadPools::GetClusterThreadPool().GetPool();
        pool->AddTask([record, code] { ProjectParserJson::ParseClusterTask(record, code, true, {}, ""); }, "").get();
        pool->WaitForAllTasks();
    }

    // Flattens the recorded events, in sending order, to "name parseResult clusterPath", so one
    // vector comparison covers the number of events, their order and their content.
    std::vector<std::string> Outcomes()
    {
        std::vector<std::string> outcomes;
        for (const auto& event : scope.session->events) {
            const auto json = ImportTest::EventJson(*event);
            outcomes.push_back(event->eventName + " " + ImportTest::BodyText(json, "parseResult") + " " +
                               ImportTest::BodyText(json, "clusterPath"));
        }
        return outcomes;
    }

    Vorn::Test::SessionScope scope;
};

TEST_F(TextClusterTasks, OutcomeOfEachClusterStep)
{
    using Outputs = Vorn::Test::ClusterOutputBuilder;
    struct Case {
        const char* name;
        int64_t code;
        std::vector<std::string> files;  // the cluster outputs present
        bool databaseBlocked;            // "cluster.db" cannot be a database file
        std::vector<std::string> outcomes;
    };
    const std::vector<std::string> all = {Outputs::GROUP_FILE, Outputs::MATRIX_FILE, Outputs::COMMUNICATION_FILE,
                                          Outputs::STEP_FILE};
    // The expected strings end in a space because the run folder, known only inside the loop, is
    // appended there. The first case has the full set of outputs and still reports "none", so it
    // is the code 5 that stops it. A failed first step sends one event and no second-step event.
    const std::vector<Case> cases = {
        {"not a cluster import", 5, all, false, {"parse/clusterCompleted none "}},
        {"no outputs and no analysis script", 3, {}, false, {"parse/clusterCompleted fail "}},
        {"database not built", 3, all, true, {"parse/clusterCompleted fail "}},
        {"both steps succeed", 3, all, false, {"parse/clusterCompleted ok ", "parse/clusterStep2Completed ok "}},
        {"communication file missing and no analysis script", 3,
         {Outputs::GROUP_FILE, Outputs::MATRIX_FILE, Outputs::STEP_FILE}, false,
         {"parse/clusterCompleted ok ", "parse/clusterStep2Completed fail "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so events of the previous case would otherwise
        // count for this one.
        scope.session->events.clear();
        const Vorn::Test::TempDir run{"pendrask-cluster-task"};
        const std::string folder = run.Path().string();
        const Outputs outputs;
        // The builder writes the complete set, so it goes to a scratch folder from which the
        // case's files are copied. The scratch folder is removed before the task runs, leaving
        // just the chosen outputs in the run folder.
        outputs.WriteAll(run / "scratch");
        std::filesystem::create_directories(run / "cluster_analysis_output");
        for (const std::string& file : c.files) {
            std::filesystem::copy_file(run / "scratch" / file, run / "cluster_analysis_output" / file);
        }
        std::filesystem::remove_all(run / "scratch");
        if (c.databaseBlocked) {
            // A folder that occupies the name cluster.db cannot be opened as a database file,
            // which makes the first step fail although the outputs are complete.
            std::filesystem::create_directories(run / "cluster.db");
        }
        auto record = std::make_shared<ParseFileInfo>();
        record->type = 1;
        record->parseFilePath = folder;
        record->clusterPath = "cluster";
        const Vorn::Test::LogCapture log;
        RunClusterTask(record, c.code);
        std::vector<std::string> expected;
        for (const std::string& outcome : c.outcomes) {
            expected.push_back(outcome + folder);
        }
        EXPECT_EQ(Outcomes(), expected);
        // Derives the expected warnings from the case. With three of the four files and code 3,
        // built is true and 3 < 4, so the step2 warning is expected and the first one is not. With
        // no files, built is false and it is the other way round. With code 5 neither may appear.
        const bool built = c.code == 3 && !c.files.empty() && !c.databaseBlocked;
        EXPECT_EQ(log.Contains("Failed to parse cluster files."), c.code == 3 && !built);
        EXPECT_EQ(log.Contains("Failed to parse cluster step2 files."), built && c.files.size() < all.size());
        if (built) {
            // The database sits in the cluster folder and holds the outputs' groups.
            EXPECT_EQ(Vorn::Test::ReadSqlColumn(run / "cluster.db", "SELECT rank_set FROM group_id"),
                      (std::vector<std::string>{"(0, 1)"}));
        }
        // Drops the pool registered for this path before the run folder goes away at the end of
        // the iteration. It is called for cases without a database as well.
        Timeline::DataBaseManager::Instance().RemoveClusterPool((run / "cluster.db").string());
    }
}

TEST_F(TextClusterTasks, SecondStepEventCarriesItsFieldsInOrder)
{
    // A cluster whose parse state is already final has nothing left to read: "ok".
    ProjectParserJson::ParseClusterStep2(ClusterFileParser("/runs/c", nullptr, "c1"));
    // An assertion that stops the test, because front() on an empty list would be undefined.
    ASSERT_EQ(scope.session->events.size(), 1U);
    const auto json = ImportTest::EventJson(*scope.session->events.front());
    ASSERT_TRUE(json.IsObject());
    EXPECT_STREQ(json["moduleName"].GetString(), "timeline");
    EXPECT_TRUE(json["result"].GetBool());
    // The keys are collected by walking the body, since looking fields up by name would not reveal
    // a changed order.
    std::vector<std::string> keys;
    for (const auto& member : json["body"].GetObject()) {
        keys.emplace_back(member.name.GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"parseResult", "isAllPageParsed", "clusterPath"}));
    EXPECT_FALSE(json["body"]["isAllPageParsed"].GetBool());
}

// Three ways to be invalid: a path with type 3, type 1 without a path, and a null record. They run
// with code 3, which the cases above show does start a parse, so the refusal comes from the
// record. Unlike an import with code 5, they send no event at all, not even "none".
TEST_F(TextClusterTasks, InvalidClusterRecordsOnlyWarn)
{
    const Vorn::Test::LogCapture log;
    auto wrongType = std::make_shared<ParseFileInfo>();
    wrongType->type = 3;
    wrongType->parseFilePath = "/runs/job";
    auto noPath = std::make_shared<ParseFileInfo>();
    noPath->type = 1;
    for (const auto& record : {wrongType, noPath, std::shared_ptr<ParseFileInfo>()}) {
        RunClusterTask(record, 3);
    }
    EXPECT_TRUE(scope.session->events.empty());
    // One warning is enough to satisfy this check; the empty event list is what covers the three
    // records together.
    EXPECT_TRUE(log.Contains("Invalid cluster to parsed, end process"));
}

// Baseline choices against a small project on disk. BaselineContext is a singleton that outlives
// the test, so TearDown resets it for the next one.
class TextBaseline : public ::testing::Test {
protected:
    void TearDown() override { Global::BaselineContext::Instance().Reset(); }

    static ProjectParserJson NewParser()
    {
        return ProjectParserJson(Timeline::ParseTaskPool::Instance().GetParser<Timeline::TraceFileParser>());
    }

    // A project whose one record is the folder of a single trace of rank 2.
    ProjectExplorerInfo RankProject()
    {
        const auto run = dir.Path() / "run";
        // The 2 in this file name is the one place where the rank appears; the trace written next
        // is an empty array and carries none.
        Vorn::Test::WriteFile(run / "profiler_info_2.json", "{}");
        Vorn::Test::WriteFile(run / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json", "[]");
        ProjectExplorerInfo project;
        project.projectName = "base";
        project.fileName = run.string();
        project.projectType = 5;
        ProjectParserJson::BuildTextParseFileInfos(project, {(run / "ZORBEL_PROFILER_OUTPUT").string()});
        return project;
    }

    Vorn::Test::TempDir dir{"pendrask-text-baseline"};
};

// Each choice ends early, and the proof is that rankId and dbPath stay empty. An empty folder does
// so silently, while a folder with a trace but no rank leaves a message for the user.
TEST_F(TextBaseline, ChoicesThatParseNothing)
{
    auto project = RankProject();
    const auto emptyFolder = Vorn::Test::MakeFolder(dir.Path() / "empty");
    const auto otherFolder = dir.Path() / "other";
    Vorn::Test::WriteFile(otherFolder / "trace.json", "[]");
    struct Case {
        std::string path;
        std::string errorMessage;
    };
    const std::vector<Case> cases = {
        {emptyFolder, ""},                                  // no trace: nothing written
        {otherFolder.string(), "Json get rank id failed!"},  // traces, but no rank of the project
    };
    for (const auto& c : cases) {
        Global::BaselineInfo baseline;
        baseline.filePath = c.path;
        NewParser().ParseBaseline(project, baseline);
        EXPECT_EQ(baseline.errorMessage, c.errorMessage) << c.path;
        EXPECT_TRUE(baseline.rankId.empty()) << c.path;
        EXPECT_TRUE(baseline.dbPath.empty()) << c.path;
    }
    Global::BaselineInfo baseline;
    // The path is a good one, the folder RankProject recorded, so here it is the project without
    // records that ends the parse.
    baseline.filePath = (dir.Path() / "run" / "ZORBEL_PROFILER_OUTPUT").string();
    NewParser().ParseBaseline(ProjectExplorerInfo(), baseline);
    EXPECT_TRUE(baseline.rankId.empty()) << "a project without records parses nothing";
}

// Three ways to the database path. A folder with a record in the project gets the database
// directly inside it. A single trace file gets one beside it, prefixed with the file's stem:
// solo/trace.json gives solo/trace_morvenic_data.db. The solo and /x/y paths are never created, so
// the id comes from the path text and the project's records.
TEST_F(TextBaseline, FileIdOfTheBaselinePath)
{
    const auto project = RankProject();
    const std::string output = (dir.Path() / "run" / "ZORBEL_PROFILER_OUTPUT").string();
    const std::string single = (dir.Path() / "solo" / "trace.json").string();
    EXPECT_EQ(ProjectParserJson::BaselineFileId(project, output, {output + "/trace_view.json"}),
              output + "/morvenic_data.db");
    EXPECT_EQ(ProjectParserJson::BaselineFileId(project, single, {single}),
              (dir.Path() / "solo" / "trace_morvenic_data.db").string());
    // A folder the project has no record of: the database beside its first trace.
    EXPECT_EQ(ProjectParserJson::BaselineFileId(project, "/x/y", {"/x/y/z/trace.json"}), "/x/y/z/morvenic_data.db");
}

TEST_F(TextBaseline, ClusterWithoutDatabaseWritesNothing)
{
    // The cluster folder reaches the parser through the context: the baseline below sets isCluster
    // but no filePath. The folder does not exist yet, which is the first half of the test.
    Global::BaselineContext::Instance().SetBaselineText((dir.Path() / "cluster").string());
    Global::BaselineInfo baseline;
    baseline.isCluster = true;
    // A marker value that shows whether the parser wrote to dbPath.
    baseline.dbPath = "as given";
    // The capture spans both parses, so the check that the success message is absent has to stand
    // before the second one.
    const Vorn::Test::LogCapture log;
    NewParser().ParseBaseline(RankProject(), baseline);
    EXPECT_EQ(baseline.dbPath, "as given");
    EXPECT_TRUE(baseline.errorMessage.empty());
    EXPECT_FALSE(log.Contains("The cluster file is parsed successfully."));

    // With cluster outputs, the cluster files are read on the cluster pool.
    Vorn::Test::ClusterOutputBuilder().WriteAll(dir.Path() / "cluster" / "cluster_analysis_output");
    NewParser().ParseBaseline(RankProject(), baseline);
    // The parse is queued rather than run in the call, so the message can be expected only after
    // this pool has drained.
    Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->WaitForAllTasks();
    EXPECT_TRUE(log.Contains("The cluster file is parsed successfully."));
    // The status is written by the cluster parse's last step, which may still be running on
    // another pool: poll with a deadline.
    const auto readStatus = [&] {
        // Queries the file anew on each call, so the polling loop sees the status change as soon
        // as it is written.
        return Vorn::Test::ReadSqlColumn(dir.Path() / "cluster" / "cluster.db",
                                         "SELECT value FROM cluster_base_info WHERE key = 'parse_status'");
    };
    // A steady clock keeps the 60 seconds unaffected by changes to the system time. The loop ends
    // at the first FINISH, so the full time is spent only when the status never arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readStatus() != std::vector<std::string>{"FINISH"} && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reads once more after the loop, so a run that hit the deadline fails here and shows the
    // status it was left with.
    EXPECT_EQ(readStatus(), (std::vector<std::string>{"FINISH"}));
    // Releases the pool held for this database while the temporary folder still exists.
    Timeline::DataBaseManager::Instance().RemoveClusterPool((dir.Path() / "cluster" / "cluster.db").string());
}

}  // namespace
