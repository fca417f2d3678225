// The cluster tasks of a text-profiling import (with the cluster import's steps replaced)
// and the baseline choices that end before any parse.
#include <string>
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
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
using Global::ParseFileInfo;
using Global::ProjectExplorerInfo;
using Timeline::ClusterFileParser;

namespace {

class TextClusterTasks : public ::testing::Test {
protected:
    void SetUp() override { ParseStatusManager::Instance().SetImportResponded(); }
    void TearDown() override { ClusterFileParser::SetStepsForTesting({}); }

    // Runs the cluster task as the import queues it, and everything it queues after it.
    static void RunClusterTask(const std::shared_ptr<ParseFileInfo>& record, int64_t code)
    {
        auto pool = Timeline::ParserThreadPools::GetClusterThreadPool().GetPool();
        pool->AddTask([record, code] { ProjectParserJson::ParseClusterTask(record, code, true, {}, ""); }, "").get();
        pool->WaitForAllTasks();
    }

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
    struct Case {
        const char* name;
        int64_t code;
        bool replaced;  // the cluster import's steps are replaced
        bool databaseBuilt;
        bool filesRead;
        std::vector<std::string> outcomes;
    };
    const std::string folder = "/runs/job/cluster";
    const std::vector<Case> cases = {
        {"not a cluster import", 5, true, true, true, {"parse/clusterCompleted none " + folder}},
        {"unavailable cluster import", 3, false, false, false, {"parse/clusterCompleted fail " + folder}},
        {"database not built", 3, true, false, true, {"parse/clusterCompleted fail " + folder}},
        {"both steps succeed", 3, true, true, true,
         {"parse/clusterCompleted ok " + folder, "parse/clusterStep2Completed ok " + folder}},
        {"cluster files not read", 3, true, true, false,
         {"parse/clusterCompleted ok " + folder, "parse/clusterStep2Completed fail " + folder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scope.session->events.clear();
        std::vector<std::string> seen;
        if (c.replaced) {
            ClusterFileParser::Steps steps;
            steps.fillClusterDatabase = [&c, &seen](const ClusterFileParser& parser) {
                seen.push_back(parser.GetClusterDbPath() + " " + parser.GetClusterId());
                return c.databaseBuilt;
            };
            steps.parseTextClusterFiles = [&c](const ClusterFileParser&) { return c.filesRead; };
            ClusterFileParser::SetStepsForTesting(steps);
        } else {
            ClusterFileParser::SetStepsForTesting({});
        }
        auto record = std::make_shared<ParseFileInfo>();
        record->type = 1;
        record->parseFilePath = folder;
        record->clusterPath = "cluster";
        const Vorn::Test::LogCapture log;
        RunClusterTask(record, c.code);
        EXPECT_EQ(Outcomes(), c.outcomes);
        if (c.code == 3 && c.replaced) {
            // The database sits in the cluster folder; the id is the cluster name and the time.
            ASSERT_EQ(seen.size(), 1U);
            EXPECT_EQ(seen.front().rfind(folder + "/cluster.db cluster20", 0), 0U) << seen.front();
        }
        EXPECT_EQ(log.Contains("Failed to parse cluster files."), c.code == 3 && !c.databaseBuilt);
        EXPECT_EQ(log.Contains("Failed to parse cluster step2 files."), c.databaseBuilt && !c.filesRead && c.code == 3);
    }
}

TEST_F(TextClusterTasks, SecondStepEventCarriesItsFieldsInOrder)
{
    ClusterFileParser::Steps steps;
    steps.parseTextClusterFiles = [](const ClusterFileParser&) { return true; };
    ClusterFileParser::SetStepsForTesting(steps);
    ProjectParserJson::ParseClusterStep2(ClusterFileParser("/runs/c", nullptr, "c1"));
    ASSERT_EQ(scope.session->events.size(), 1U);
    const auto json = ImportTest::EventJson(*scope.session->events.front());
    ASSERT_TRUE(json.IsObject());
    EXPECT_STREQ(json["moduleName"].GetString(), "timeline");
    EXPECT_TRUE(json["result"].GetBool());
    std::vector<std::string> keys;
    for (const auto& member : json["body"].GetObject()) {
        keys.emplace_back(member.name.GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"parseResult", "isAllPageParsed", "clusterPath"}));
    EXPECT_FALSE(json["body"]["isAllPageParsed"].GetBool());
}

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
    EXPECT_TRUE(log.Contains("Invalid cluster to parsed, end process"));
}

class TextBaseline : public ::testing::Test {
protected:
    void TearDown() override
    {
        Global::BaselineContext::Instance().Reset();
        ClusterFileParser::SetStepsForTesting({});
    }

    static ProjectParserJson NewParser()
    {
        return ProjectParserJson(Timeline::ParseTaskPool::Instance().GetParser<Timeline::TraceFileParser>());
    }

    // A project whose one record is the folder of a single trace of rank 2.
    ProjectExplorerInfo RankProject()
    {
        const auto run = dir.Path() / "run";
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
    baseline.filePath = (dir.Path() / "run" / "ZORBEL_PROFILER_OUTPUT").string();
    NewParser().ParseBaseline(ProjectExplorerInfo(), baseline);
    EXPECT_TRUE(baseline.rankId.empty()) << "a project without records parses nothing";
}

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
    Global::BaselineContext::Instance().SetBaselineText((dir.Path() / "cluster").string());
    Global::BaselineInfo baseline;
    baseline.isCluster = true;
    baseline.dbPath = "as given";
    const Vorn::Test::LogCapture log;
    NewParser().ParseBaseline(RankProject(), baseline);
    EXPECT_EQ(baseline.dbPath, "as given");
    EXPECT_TRUE(baseline.errorMessage.empty());
    EXPECT_FALSE(log.Contains("The cluster file is parsed successfully."));

    // With a cluster database, the cluster files are read on the cluster pool.
    std::string readFolder;
    ClusterFileParser::Steps steps;
    steps.fillClusterDatabase = [](const ClusterFileParser&) { return true; };
    steps.parseTextClusterFiles = [&readFolder](const ClusterFileParser& parser) {
        readFolder = parser.GetClusterPath();
        return true;
    };
    ClusterFileParser::SetStepsForTesting(steps);
    NewParser().ParseBaseline(RankProject(), baseline);
    Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->WaitForAllTasks();
    EXPECT_EQ(readFolder, (dir.Path() / "cluster").string());
    EXPECT_TRUE(log.Contains("The cluster file is parsed successfully."));
}

}  // namespace
