// Profiler-database projects in process: what counts as a database, the records, the rank
// plan and reply, the platform card, the cluster task and the baseline.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/OverlapDbRegistry.h"
#include "database/ParseFileRegistry.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/modules/import/project/ImportEventJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
namespace fs = std::filesystem;

namespace {

// Creates the four platform tables without rows. The rank plan test uses them empty and still
// expects a platform lane; the card tests append the INSERT statements they need.
const char* const NUMA_SQL =
    "CREATE TABLE NUMA_TITLES_NAMES(unique_id INTEGER, name TEXT, description TEXT, measurement_unit TEXT, "
    "summary_flag INTEGER);"
    "CREATE TABLE NUMA_LEVELS_HIERARCHY_NAMES(title0_id INTEGER, title1_id INTEGER, title2_id INTEGER);"
    "CREATE TABLE NUMA_METRICS(ts INTEGER, levels_id INTEGER, value REAL);"
    "CREATE TABLE NUMA_SCALING_VALUES(level_id INTEGER, max_value REAL);";

// These objects live as long as the process, so whatever one test registers would be seen by the
// next. A new registry that the database import writes to belongs in this list as well.
void Clean()
{
    Timeline::DataBaseManager::Instance().ClearAllDatabases();
    ParseFileRegistry::Instance().Clear();
    OverlapDbRegistry::Instance().Clear();
    Timeline::TrackInfoManager::Instance().Clear();
    TraceTimeManager::Instance().Reset();
    Global::BaselineContext::Instance().Reset();
    // The replacement is a lambda that may refer to a test's local variables, so it must not stay
    // installed for a later test.
    ProjectParserDb::SetClusterParseForTesting(nullptr);
}

class ProjectParserDbTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    // TearDown runs before the fixture's members are destroyed, so the databases are dropped from
    // the manager while the temporary folder still exists.
    void TearDown() override { Clean(); }

    // Builds a database with the standard schema and sample rows, which hold the ranks 0 and 1,
    // and runs the extra SQL after them. The returned text has the same form as the paths the
    // parser reports, so tests can compare the two directly.
    std::string Db(const fs::path& relative, const std::string& extraSql = "")
    {
        const fs::path path = dir.Path() / relative;
        fs::create_directories(path.parent_path());
        auto builder = ::Vorn::Test::ProfilerDbBuilder().Schema().SampleRows();
        if (!extraSql.empty()) {
            builder.Sql(extraSql);
        }
        builder.Build(path);
        return path.string();
    }

    // A project of `root` as the import handler builds it.
    Global::ProjectExplorerInfo Project(const fs::path& root)
    {
        ProjectParserDb parser;
        Global::ProjectExplorerInfo project;
        project.projectName = "p";
        project.fileName = root.string();
        // The order matters: the type is worked out from fileName, and BuildDbParseFileInfos then
        // receives a project that already has its name, path and type.
        project.projectType = parser.GetProjectType(project.fileName);
        std::string error;
        ProjectParserDb::BuildDbParseFileInfos(project, parser.GetParseFiles(project.fileName, error));
        return project;
    }

    static std::string HostOf(const std::string& dbPath)
    {
        // The name comes back with a trailing space, so host + "0" gives a complete rank id of the
        // form "h 0".
        return ProjectParserDb::OpenProfilerDatabase(dbPath)->GetHostName();
    }

    ::Vorn::Test::TempDir dir{"pendrask-parser-db"};
};

TEST_F(ProjectParserDbTest, ProjectTypeAndParsePathsFollowTheDatabasesFound)
{
    Db("one/a/dravik_1.db");
    Db("two/a/dravik_1.db");
    Db("two/a/dravik_2.db");
    Db("mixed/a/dravik_1.db");
    Db("mixed/b/zorbel_pytorch_profiler_3.db");
    Db("withcluster/a/dravik_1.db");
    Db("withcluster/cluster_analysis.db");
    struct Case {
        std::string folder;
        int64_t code;
        std::vector<std::string> parsePaths;
    };
    // Code 0 stands for a folder with one database. A second database gives 6, and so does a
    // cluster_analysis.db beside a single one, although its own folder is not among the parse
    // paths.
    const std::vector<Case> cases = {
        {"one", 0, {"one/a"}},
        {"two", 6, {"two/a"}},  // one folder of two databases is listed once
        {"mixed", 6, {"mixed/b"}},  // framework databases win
        {"withcluster", 6, {"withcluster/a"}},
    };
    ProjectParserDb parser;
    for (const auto& c : cases) {
        const std::string root = (dir.Path() / c.folder).string();
        EXPECT_EQ(parser.GetProjectType(root), c.code) << c.folder;
        std::string error;
        std::vector<std::string> expected;
        for (const auto& path : c.parsePaths) {
            expected.push_back((dir.Path() / path).string());
        }
        EXPECT_EQ(parser.GetParseFiles(root, error), expected) << c.folder;
        EXPECT_TRUE(error.empty()) << c.folder;
    }
    EXPECT_EQ(parser.GetProjectType(""), 0);
    std::string error;
    const std::string empty = (dir.Path() / "nothing").string();
    fs::create_directories(empty);
    // An empty folder is returned as its own parse path together with an error text, the same
    // convention the base parser follows, so a non-empty list does not mean success.
    EXPECT_EQ(parser.GetParseFiles(empty, error), std::vector<std::string>{empty});
    EXPECT_EQ(error, "No parsable db files found");
    // A folder of both kinds is listed by its vendor databases.
    const auto found = ProjectParserDb::FindProfilerDbFiles((dir.Path() / "mixed").string());
    EXPECT_EQ(found, std::vector<std::string>{(dir.Path() / "mixed/a/dravik_1.db").string()});
    EXPECT_TRUE(ProjectParserDb::FindProfilerDbFiles((dir.Path() / "x/platform.db").string()).empty());
}

TEST_F(ProjectParserDbTest, AcceptanceCheckNeverCreatesOrChangesAFile)
{
    // SQLite creates a missing file when it is opened with the default flags. Looking for the file
    // after the call shows that merely asking about a path leaves nothing on disk.
    const std::string missing = (dir.Path() / "x.db").string();
    EXPECT_FALSE(ProjectParserDb::IsProfilerDbFile(missing));
    EXPECT_FALSE(fs::exists(missing));

    fs::create_directories(dir.Path() / "folder.db");
    EXPECT_FALSE(ProjectParserDb::IsProfilerDbFile((dir.Path() / "folder.db").string()));
    EXPECT_FALSE(ProjectParserDb::IsProfilerDbFile(::Vorn::Test::WriteFile(dir.Path() / "notes.txt", "x")));
    EXPECT_FALSE(ProjectParserDb::IsProfilerDbFile(Db("plain.db")));
    EXPECT_FALSE(ProjectParserDb::IsProfilerDbFile(::Vorn::Test::WriteFile(dir.Path() / "garbage.db", "not a database")));

    ::Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // Apart from the file name, this table name is the one difference from plain.db, which was
    // refused above, so the table decides. The spelling is part of what is tested and has to stay
    // as it is.
    options.hostCoreDescTable = "HOST_CORE_METIRC_DESC";
    const std::string threading = (dir.Path() / "threading.db").string();
    ::Vorn::Test::ProfilerDbBuilder().Schema(options).SampleRows().Build(threading);
    // Contents and write time are taken before the check and compared after it. The two side files
    // are looked for as well, since SQLite may leave a journal or a write-ahead log next to a
    // database that it opened for writing.
    const auto before = ::Vorn::Test::ReadFile(threading);
    const auto written = fs::last_write_time(threading);
    EXPECT_TRUE(ProjectParserDb::IsProfilerDbFile(threading));
    EXPECT_EQ(::Vorn::Test::ReadFile(threading), before);
    EXPECT_EQ(fs::last_write_time(threading), written);
    EXPECT_FALSE(fs::exists(threading + "-journal"));
    EXPECT_FALSE(fs::exists(threading + "-wal"));
    // Detection reaches the same verdict through the contents, for a file whose name did not get
    // plain.db accepted either.
    EXPECT_EQ(DetectProjectType(threading).kind, PROJECT_TYPE_DB);
}

TEST_F(ProjectParserDbTest, MonitorNamesMatchAsAWhole)
{
    struct Case {
        std::string name;
        int32_t kind;
    };
    // A monitor name has exactly three numbers, and the last may be negative. A suffix such as
    // .bak or a prefix such as old_ spoils the match, which a search within the name would miss.
    const std::vector<Case> cases = {
        {"pellwick_1_2_-1.db", PROJECT_TYPE_NPU_MONITOR},
        {"pellwick_10_20_30.db", PROJECT_TYPE_NPU_MONITOR},
        {"pellwick_1_2_-1.db.bak", PROJECT_TYPE_NOT_RECOGNISED},
        {"old_pellwick_1_2_3.db", PROJECT_TYPE_NOT_RECOGNISED},
        {"pellwick_1_2.db", PROJECT_TYPE_NOT_RECOGNISED},
    };
    for (const auto& c : cases) {
        // Each name gets a folder of its own, so that the monitor parser can be pointed below at a
        // folder with one matching file and at another with none.
        const auto folder = dir.Path() / ("m_" + c.name);
        const std::string file = ::Vorn::Test::WriteFile(folder / c.name, "");
        EXPECT_EQ(DetectProjectType(file).kind, c.kind) << c.name;
    }
    ProjectParserDbNPUMonitor monitor;
    std::string error;
    const std::string folder = (dir.Path() / "m_pellwick_1_2_-1.db").string();
    EXPECT_EQ(monitor.GetParseFiles(folder, error), std::vector<std::string>{folder + "/pellwick_1_2_-1.db"});
    const std::string empty = (dir.Path() / "m_pellwick_1_2.db").string();
    EXPECT_EQ(monitor.GetParseFiles(empty, error), std::vector<std::string>{empty});
    EXPECT_EQ(error, "No parsable db files found");
    // This is the stored code of a monitor project, which is not the number of its kind: detection
    // gives 5 for the same file name.
    EXPECT_EQ(monitor.GetProjectType(folder), 8);
}

TEST_F(ProjectParserDbTest, RecordsNestUnderClusterFolders)
{
    Db("root/east/n1/dravik_1.db");
    Db("root/west/n2/dravik_2.db");
    const auto project = Project(dir.Path() / "root");
    // The project has one root node, and the cluster folders hang below it. For
    // root/east/n1/dravik_1.db the path is root, then "east" with type 1, then the record of type
    // 3; the folder n1 gets no node of its own.
    ASSERT_EQ(project.children.size(), 1u);
    const auto& clusters = project.children.front()->children;
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0]->type, 1);
    EXPECT_EQ(clusters[0]->clusterPath, "east");
    ASSERT_EQ(clusters[0]->children.size(), 1u);
    EXPECT_EQ(clusters[0]->children[0]->type, 3);
    EXPECT_EQ(clusters[0]->children[0]->clusterPath, "east");
    EXPECT_EQ(clusters[0]->children[0]->fileId, (dir.Path() / "root/east/n1/dravik_1.db").string());
    // dataFiles is the flat list of the database records. The two cluster nodes are not counted in
    // it.
    EXPECT_EQ(project.dataFiles.size(), 2u);

    // A single database file is filed under the root with its file name as sub id.
    const std::string single = Db("single/dravik_7.db");
    const auto one = Project(single);
    ASSERT_EQ(one.dataFiles.size(), 1u);
    EXPECT_EQ(one.dataFiles[0]->subId, "dravik_7.db");
    EXPECT_EQ(one.children.front()->children.size(), 1u);
}

TEST_F(ProjectParserDbTest, RankPlanRegistersEveryLaneOnce)
{
    const std::string db = Db("run/n/dravik_1.db", NUMA_SQL);
    auto project = Project(dir.Path() / "run");
    // A second record naming the same folder must not plan its lanes twice.
    project.dataFiles.push_back(project.dataFiles.front());
    ::Vorn::Test::LogCapture log;
    // Planning also registers the lanes: the sample ranks 0 and 1 give two lanes, and the platform
    // tables add a third. Both entries in dataFiles point to one record, so a plan without a check
    // for repeats would list or register these lanes twice.
    auto plan = ProjectParserDb::BuildRankPlan({project}, std::nullopt);
    const std::string host = HostOf(db);
    ASSERT_FALSE(host.empty());
    // The trailing space is part of the host key. Trimming it here would change the rank ids,
    // which are made by joining host and number.
    EXPECT_EQ(host.back(), ' ');
    ASSERT_EQ(plan.size(), 1u);
    // At this stage the plan holds bare rank numbers. FillImportResponse replaces them in place
    // with full rank ids, as the second look at the same entry shows.
    EXPECT_EQ(plan[host][db], (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(ParseFileRegistry::Instance().GetFileCount(host + "0"), 1u);
    // The platform lane belongs to the database as a whole, so it is registered once, under the
    // first rank, and rank 1 gets none.
    EXPECT_EQ(ParseFileRegistry::Instance().GetFileCount(host + "0#platform"), 1u);
    EXPECT_EQ(ParseFileRegistry::Instance().GetFileCount(host + "1#platform"), 0u);
    EXPECT_EQ(Vorn::Module::RankResolver::Instance()
                  .PathOf(Vorn::RequestProject::Current(), Vorn::Module::RankId(host + "1"))
                  .Text(),
              db);
    // One record stands for both lanes, and its rank id is overwritten as they are planned, so it
    // ends with the last one. To find the ranks of a file, read the plan and not the record.
    EXPECT_EQ(project.dataFiles.front()->rankId, host + "1");

    Protocol::ImportActionResponse response;
    ProjectParserDb::FillImportResponse(plan, response, 0);
    EXPECT_EQ(plan[host][db], (std::vector<std::string>{host + "0", host + "1"}));
    // Two rank cards and one platform card. The platform card comes after the ranks.
    ASSERT_EQ(response.result.size(), 3u);
    EXPECT_EQ(response.result[0].cardName, "0");
    EXPECT_EQ(response.result[0].rankId, host + "0");
    // The reply shows the host without its trailing space, while the rank ids beside it keep the
    // space in the middle.
    EXPECT_EQ(response.result[0].host, host.substr(0, host.size() - 1));
    EXPECT_EQ(response.result[0].cardPath, "Directory: " + db);
    // The data path is the folder that holds the database, whereas cardPath and dbPath name the
    // file itself.
    EXPECT_EQ(response.result[0].dataPathList, std::vector<std::string>{(dir.Path() / "run/n").string()});
    EXPECT_EQ(response.result[2].cardName, "Platform Metrics");
    EXPECT_EQ(response.result[2].rankId, host + "0#platform");
    EXPECT_FALSE(response.isPending);
}

TEST_F(ProjectParserDbTest, AssignLaneDeviceIdKeepsTheLargerNumber)
{
    struct Case {
        std::string current;
        std::string candidate;
        std::string expected;
    };
    // Numbers are compared as numbers: 12 stays against 7, although "7" sorts after "12" as text.
    // If either side is not a number there is nothing to compare and the candidate wins, so an
    // empty or "abc" value gives way to 7, and even 7 gives way to "x".
    const std::vector<Case> cases = {
        {"12", "7", "12"}, {"", "7", "7"}, {"abc", "7", "7"}, {"3", "7", "7"}, {"7", "x", "x"},
    };
    for (const auto& c : cases) {
        Global::ParseFileInfo record;
        record.type = 3;
        record.deviceId = c.current;
        std::unordered_map<std::string, std::string> map{{"0", c.candidate}};
        ProjectParserDb::AssignLaneDeviceId(record, map, "", "0");
        EXPECT_EQ(record.deviceId, c.expected) << c.current << " vs " << c.candidate;
    }
    Global::ParseFileInfo record;
    record.type = 3;
    record.deviceId = "2";
    std::unordered_map<std::string, std::string> map;
    // With no entry for the rank in the map, the id passed as the third argument is the candidate,
    // and 9 replaces 2.
    ProjectParserDb::AssignLaneDeviceId(record, map, "9", "0");
    EXPECT_EQ(record.deviceId, "9");
    // A record of type 6 works the other way round. The candidate 11 is ignored although it is
    // larger, and the record's own id 9 is written to the map under its rank id.
    record.type = 6;
    record.rankId = "r";
    ProjectParserDb::AssignLaneDeviceId(record, map, "11", "0");
    EXPECT_EQ(record.deviceId, "9");
    EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"r", "9"}}));
}

TEST_F(ProjectParserDbTest, ReplyShowsARankOfTwoDatabasesOnceAndPendsAboveSixteen)
{
    ProjectParserDb::RankPlan plan;
    // The later path goes in first on purpose: the card must show /a/y.db, so the order of the
    // paths decides and not the order of insertion.
    plan["h "]["/b/z.db"] = {"0"};
    plan["h "]["/a/y.db"] = {"0"};
    Protocol::ImportActionResponse response;
    ProjectParserDb::FillImportResponse(plan, response, 6);
    ASSERT_EQ(response.result.size(), 1u);
    EXPECT_EQ(response.result[0].dbPath, "/a/y.db");
    EXPECT_EQ(response.result[0].projectType, 6);
    // The database that gets no card still has its rank id completed in the plan, so its lane can
    // be parsed and merged into the same rank.
    EXPECT_EQ(plan["h "]["/b/z.db"], std::vector<std::string>{"h 0"});

    // The two sizes sit on either side of the limit: 16 ranks are answered at once, and the
    // seventeenth makes the reply pending.
    for (const size_t ranks : {16u, 17u}) {
        ProjectParserDb::RankPlan many;
        for (size_t i = 0; i < ranks; ++i) {
            many["h "]["/d" + std::to_string(i) + ".db"] = {std::to_string(i)};
        }
        Protocol::ImportActionResponse reply;
        ProjectParserDb::FillImportResponse(many, reply, 6);
        EXPECT_EQ(reply.isPending, ranks > 16) << ranks;
    }
}

struct PlatformCase {
    std::string name;
    std::string levels;  // rows of (title0_id, title1_id, title2_id), rowids 1, 2, ...
    // The tree as "type:processId:threadId" with children in brackets.
    std::string expected;
};

// Turns a track tree into one line, so that a whole card can be compared in a single check. A
// process 20 with one counter reads "process:20[counter:21:2]". Tracks without a thread id, or
// with an empty one, leave that part out.
std::string Shape(const rapidjson::Value& track)
{
    const auto& metadata = track["metadata"];
    std::string text = std::string(track["type"].GetString()) + ":" + metadata["processId"].GetString();
    if (metadata.HasMember("threadId") && std::string(metadata["threadId"].GetString()) != "") {
        text += ":" + std::string(metadata["threadId"].GetString());
    }
    if (track.HasMember("children") && track["children"].IsArray() && !track["children"].Empty()) {
        text += "[";
        for (const auto& child : track["children"].GetArray()) {
            text += Shape(child) + " ";
        }
        // Each child was followed by a space. The list is known to have children here, so the last
        // character is such a space and becomes the closing bracket.
        text.back() = ']';
    }
    return text;
}

TEST_F(ProjectParserDbTest, PlatformCardGroupsCountersByTitle)
{
    // A zero ends a path, and the counter's thread id is the row number of its level. Row 2 with
    // (20,21,0) becomes node 20 with counter 21:2. Of two equal rows the first is kept, and a
    // counter on the top title drops the tree below it, whichever row comes first.
    const std::vector<PlatformCase> cases = {
        {"top counter and second-depth counter", "(10,0,0),(20,21,0)",
         "process:PLATFORM_METRICS[counter:PLATFORM_METRICS:1 process:20[counter:21:2]]"},
        {"metric under a new node", "(10,11,12)", "process:PLATFORM_METRICS[process:10[process:11[counter:PLATFORM_METRICS:1]]]"},
        {"same node twice", "(10,11,0),(10,11,0)", "process:PLATFORM_METRICS[process:10[counter:11:1]]"},
        {"own counter hides deeper ones", "(10,11,0),(10,0,0)", "process:PLATFORM_METRICS[counter:PLATFORM_METRICS:2]"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // One sample for level 1 is enough for the whole card: the first case also expects the
        // counter of level 2, which has none. The text after c.levels is one literal, because
        // adjacent literals are joined before the plus signs apply.
        const std::string sql = std::string(NUMA_SQL) +
                                "INSERT INTO NUMA_TITLES_NAMES VALUES (10,'s0','d10','GB/s',0),(11,'n1','d11','',0),"
                                "(12,'m','d12','GOps/s',0),(20,'s1','d20','',0),(21,'n21','d21','',0);"
                                "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES VALUES " + c.levels + ";"
                                "INSERT INTO NUMA_METRICS VALUES (100, 1, 0.5);"
                                "INSERT INTO NUMA_SCALING_VALUES VALUES (1, 8.0);";
        // A fresh folder and rank id per case keep a database registered by an earlier case from
        // being found again.
        const std::string db = Db("platform" + std::to_string(++index) + "/dravik_1.db", sql);
        const std::string platformId = "rank" + std::to_string(index) + "#platform";
        auto database = Timeline::CreatePlatformDatabase(platformId, db);
        // The event finds its database through the rank id, so the database must be created under
        // that id and opened before the event is sent.
        ASSERT_TRUE(database && database->OpenDb(db, false)) << c.name;
        ::Vorn::Test::SessionScope scope;
        ProjectParserBase::SendPlatformParseSuccessEvent(platformId, db);
        ASSERT_EQ(scope.session->events.size(), 1u) << c.name;
        const auto json = ImportTest::EventJson(*scope.session->events.front());
        const auto& unit = json["body"]["unit"];
        EXPECT_STREQ(unit["metadata"]["cardAlias"].GetString(), "Platform Metrics") << c.name;
        ASSERT_EQ(unit["children"].Size(), 1u) << c.name;
        EXPECT_EQ(Shape(unit["children"][0]), c.expected) << c.name;
    }
}

TEST_F(ProjectParserDbTest, PlatformCardWithoutSamplesHasNoTracks)
{
    // Titles, a level and a scale are there and only the samples are missing, which is enough to
    // leave the card without tracks.
    const std::string sql = std::string(NUMA_SQL) +
                            "INSERT INTO NUMA_TITLES_NAMES VALUES (10,'s0','d','',0);"
                            "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES VALUES (10,0,0);"
                            "INSERT INTO NUMA_SCALING_VALUES VALUES (1, 8.0);";
    const std::string db = Db("empty/dravik_1.db", sql);
    auto database = Timeline::CreatePlatformDatabase("r#platform", db);
    ASSERT_TRUE(database && database->OpenDb(db, false));
    ::Vorn::Test::SessionScope scope;
    ::Vorn::Test::LogCapture log;
    ProjectParserBase::SendPlatformParseSuccessEvent("r#platform", db);
    ProjectParserBase::SendPlatformParseSuccessEvent("unknown#platform", db);
    // An event goes out in both cases, with an empty card instead of silence, so the client still
    // gets an answer for a rank without data and for one that is not known. The log tells the two
    // causes apart.
    ASSERT_EQ(scope.session->events.size(), 2u);
    for (const auto& event : scope.session->events) {
        const auto json = ImportTest::EventJson(*event);
        EXPECT_TRUE(json["body"]["unit"]["children"].Empty());
        EXPECT_STREQ(json["body"]["unit"]["metadata"]["cardAlias"].GetString(), "Platform Metrics");
    }
    EXPECT_TRUE(log.Contains("[Platform] No levels, titles or metrics found for rankId: r#platform"));
    EXPECT_TRUE(log.Contains("[Platform] Failed to get platform database for SendPlatformParseSuccessEvent: "));
}

TEST_F(ProjectParserDbTest, ClusterTaskReportsItsOutcomeInBothEvents)
{
    struct Case {
        int64_t code;
        bool parses;
        std::string status;
    };
    // Code 0 never reaches the parse function and reports "none", even though the function would
    // have succeeded. With code 6 the function's return value decides between "ok" and "fail".
    const std::vector<Case> cases = {{0, true, "none"}, {6, true, "ok"}, {6, false, "fail"}};
    for (const auto& c : cases) {
        std::vector<std::string> folders;
        ProjectParserDb::SetClusterParseForTesting(
            [&c, &folders](const std::string& folder, const std::string&, std::string& id) {
                folders.push_back(folder);
                // The id is filled in for the failing case as well. The folder must still be
                // absent from paths afterwards, so the task has to go by the return value and not
                // by whether it received an id.
                id = "cluster-db";
                return c.parses;
            });
        auto cluster = std::make_shared<Global::ParseFileInfo>();
        cluster->parseFilePath = "/jobs/c";
        cluster->type = 1;
        auto paths = std::make_shared<ProjectParserDb::ClusterDbPaths>();
        ::Vorn::Test::SessionScope scope;
        ProjectParserDb::ParseClusterStep2(cluster, true, c.code, paths, "");
        EXPECT_EQ(folders.size(), c.code == 6 ? 1u : 0u);
        // Both events carry the same status and folder, so a client that listens to just one of
        // them learns the outcome.
        ASSERT_EQ(scope.session->events.size(), 2u);
        for (const auto& event : scope.session->events) {
            const auto json = ImportTest::EventJson(*event);
            EXPECT_EQ(ImportTest::BodyText(json, "parseResult"), c.status);
            EXPECT_EQ(ImportTest::BodyText(json, "clusterPath"), "/jobs/c");
        }
        EXPECT_EQ(paths->count("/jobs/c"), c.status == "ok" ? 1u : 0u);
    }
}

// A cluster task still waiting for its import's reply when a newer import begins gives up,
// so the single cluster thread is free for the newer import (whose reset waits for it).
TEST_F(ProjectParserDbTest, ClusterTaskOfAReplacedImportGivesUp)
{
    auto& statuses = ParseStatusManager::Instance();
    // Without this the task would see the reply as already sent and go straight to the parse
    // function, and there would be no waiting to interrupt.
    statuses.ClearImportResponded();
    std::vector<std::string> folders;
    ProjectParserDb::SetClusterParseForTesting([&folders](const std::string& folder, const std::string&, std::string&) {
        folders.push_back(folder);
        return true;
    });
    Global::ProjectExplorerInfo project;
    project.fileName = "/jobs/replaced";
    project.projectType = ProjectParserDb::CODE_CLUSTER;
    ProjectParserDb parser;
    ::Vorn::Test::SessionScope scope;
    parser.StartClusterTasks({project}, true, ProjectParserDb::CODE_CLUSTER);
    // Advancing the generation is what a newer import does. It has to come after the task was
    // started, because the task is to find that its own import has been replaced.
    statuses.AdvanceImportGeneration();
    // The cluster pool runs one task at a time: this one runs once the waiting one has ended.
    Timeline::ParserThreadPools::GetClusterThreadPool().GetPool()->AddTask([] {}, "").get();
    EXPECT_TRUE(folders.empty());
    // Taken out here, while the folders list still exists. TearDown would do it only after the
    // local variables of the test body are gone.
    ProjectParserDb::SetClusterParseForTesting(nullptr);
    // Clean does not touch this flag, so it is set again by hand; otherwise cluster tasks in later
    // tests would keep waiting for a reply.
    statuses.SetImportResponded();
}

TEST_F(ProjectParserDbTest, BaselineOfARankGetsItsOwnRankId)
{
    const std::string db = Db("base/n/dravik_1.db");
    const auto project = Project(dir.Path() / "base");
    const std::string host = HostOf(db);
    Global::BaselineInfo baseline;
    // The baseline is chosen by the folder that the project lists as its parse path. Giving the
    // database file itself finds no target, as the second part of this test shows.
    baseline.filePath = (dir.Path() / "base/n").string();
    ::Vorn::Test::LogCapture log;
    ProjectParserDb parser;
    parser.ParseBaseline(project, baseline);
    // ParseBaseline fills the structure it is given. The rank id is that of the first rank, and
    // the card id puts "Baseline_" before it, so the baseline can stand beside the same rank
    // without sharing its id.
    EXPECT_EQ(baseline.rankId, host + "0");
    EXPECT_EQ(baseline.cardId, "Baseline_" + host + "0");
    EXPECT_EQ(baseline.cardName, baseline.cardId);
    EXPECT_EQ(baseline.dbPath, db);
    EXPECT_TRUE(log.Contains("Baseline has parsed."));
    EXPECT_FALSE(log.Contains("start db parse."));
    // The file's pool, opened above, serves the baseline: no failure to tell.
    EXPECT_TRUE(log.Contains("The baseline reads its file through the connection pool the file has."));
    EXPECT_FALSE(log.Contains("Failed to create baseline connection pool"));
    EXPECT_FALSE(log.Contains("The file id has a connection"));
    // The context knows the baseline by its card id, not by the rank id it was made from.
    EXPECT_TRUE(Global::BaselineContext::Instance().IsBaselineFileId(baseline.cardId));

    Global::BaselineInfo elsewhere;
    elsewhere.filePath = db;  // no parse target has this path
    parser.ParseBaseline(project, elsewhere);
    // The failure is told through the structure, since the call itself returns nothing that is
    // checked.
    EXPECT_EQ(elsewhere.errorMessage, "Can't get host info, and failed to compare!");

    Global::BaselineInfo untouched;
    untouched.filePath = (dir.Path() / "nothing").string();
    // A project without records is passed over quietly: no rank id, but no error message either.
    parser.ParseBaseline(Global::ProjectExplorerInfo{}, untouched);
    EXPECT_TRUE(untouched.errorMessage.empty());
    EXPECT_TRUE(untouched.rankId.empty());
}

// Two runs of one machine set as the baseline in turn: the runs' lanes share the baseline's id,
// and each parse ends, the one of the run set after another included.
TEST_F(ProjectParserDbTest, BaselinesOfTheMachinesRunsInTurnEachEndTheirParse)
{
    std::map<std::string, Global::ProjectExplorerInfo> projects;
    for (const char* run : {"d", "e"}) {
        Db(fs::path(run) / "n/dravik_1.db");
        projects[run] = Project(dir.Path() / run);
    }
    ProjectParserDb::AttachParseEndHandler();
    ::Vorn::Test::SessionScope scope;
    auto& statuses = ParseStatusManager::Instance();
    std::string cardId;
    // Each run comes up twice with the other in between, so the third and fourth rounds return to
    // a run whose lanes were registered before. State left over from its first turn would show
    // there.
    for (const char* run : {"d", "e", "d", "e"}) {
        SCOPED_TRACE(run);
        // The previous baseline must be ended before the next one starts, because both use the
        // same card id and therefore the same parse status.
        Global::CancelCurrentBaseline(true);
        Global::BaselineInfo baseline;
        baseline.filePath = (dir.Path() / run / "n").string();
        ProjectParserDb parser;
        parser.ParseBaseline(projects.at(run), baseline);
        // The id is built from host and rank, not from the path. Both runs come from the same
        // builder and so share it, which is why the database path is checked separately. The first
        // round has no earlier id to compare with.
        ASSERT_TRUE(cardId.empty() || baseline.cardId == cardId) << "one machine: one baseline id";
        cardId = baseline.cardId;
        EXPECT_EQ(baseline.dbPath, (dir.Path() / run / "n/dravik_1.db").string());
        EXPECT_NE(statuses.GetStatus(cardId), ParseState::NONE) << "each run is read anew";
        // The wait is limited, so a parse that never reports its end fails the test after a minute
        // instead of blocking the run. The status is read afterwards because a finished parse need
        // not have succeeded.
        ASSERT_TRUE(statuses.WaitParseFinishedFor({cardId}, std::chrono::seconds(60)));
        EXPECT_EQ(statuses.GetStatus(cardId), ParseState::COMPLETED);
        EXPECT_FALSE(ParseFileRegistry::Instance().IsLeftBehind(cardId, baseline.dbPath));
    }
    Global::CancelCurrentBaseline(true);
    EXPECT_EQ(statuses.GetStatus(cardId), ParseState::NONE) << "an ended baseline leaves no state";
}

TEST_F(ProjectParserDbTest, FailingSourceIsReportedBeforeTheRankSucceeds)
{
    const std::string failing = Db("src/a/dravik_1.db");
    const std::string working = Db("src/b/dravik_2.db");
    ProjectParserDb::FindProfilerDbFiles(working);  // records it as a profiler database
    ASSERT_TRUE(ProjectParserDb::OpenProfilerDatabase(working));
    const std::string rank = "h 0";
    // Two sources are registered for one rank, so the rank is not finished until both have
    // reported their end.
    ParseFileRegistry::Instance().RegisterFile(rank, failing);
    ParseFileRegistry::Instance().RegisterFile(rank, working);
    ::Vorn::Test::SessionScope scope;
    ::Vorn::Test::LogCapture log;
    // The failure arrives first and is held back: the log speaks of waiting for the remaining
    // source, and the event follows when the rank is complete.
    ProjectParserDb::OnRankLaneParseEnd(rank, failing, false, "broken");
    EXPECT_TRUE(log.Contains("Rank lane merge is waiting for remaining sources. rankId:h 0"));
    ProjectParserDb::OnRankLaneParseEnd(rank, working, true, "");
    ProjectParserDb::OnRankLaneParseEnd(rank, working, true, "");
    // Two events from three calls: the failure with its text, then the success. The repeated end
    // of the working source adds nothing, so a rank is not announced twice.
    ASSERT_EQ(scope.session->events.size(), 2u);
    const auto fail = ImportTest::EventJson(*scope.session->events[0]);
    EXPECT_EQ(fail["eventName"].GetString(), std::string("parse/fail"));
    EXPECT_EQ(ImportTest::BodyText(fail, "error"), "broken");
    const auto success = ImportTest::EventJson(*scope.session->events[1]);
    EXPECT_EQ(success["eventName"].GetString(), std::string("parse/success"));
    EXPECT_EQ(ImportTest::BodyText(success, "dbPath"), working);
    // After the merge the rank id leads to the database that could be read, so later requests for
    // this rank are not sent to the failed one.
    EXPECT_EQ(Vorn::Module::RankResolver::Instance()
                  .PathOf(Vorn::RequestProject::Current(), Vorn::Module::RankId(rank))
                  .Text(),
              working);
}

TEST_F(ProjectParserDbTest, MonitorProjectRecordsAndBaseline)
{
    const std::string db = Db("mon/pellwick_1_2_-1.db");
    ProjectParserDbNPUMonitor monitor;
    Global::ProjectExplorerInfo project;
    project.projectName = "m";
    project.fileName = (dir.Path() / "mon").string();
    project.projectType = monitor.GetProjectType(project.fileName);
    std::string error;
    ProjectParserDbNPUMonitor::BuildNpuMonitorParseFileInfos(project, monitor.GetParseFiles(project.fileName, error));
    ASSERT_EQ(project.dataFiles.size(), 1u);
    EXPECT_EQ(project.dataFiles[0]->fileId, db);
    // For monitor records fileDir holds the name of the file and not a folder, while fileId has
    // the full path.
    EXPECT_EQ(project.dataFiles[0]->fileDir, "pellwick_1_2_-1.db");
    EXPECT_EQ(project.dataFiles[0]->projectType, 8);
    EXPECT_EQ(project.children.front()->children.size(), 1u);

    // Registered already, so the baseline starts no parse of its own.
    ProjectParserDb::FindProfilerDbFiles(db);
    const std::string host = HostOf(db);
    Global::BaselineInfo baseline;
    // Here the baseline is chosen by the database file itself, because the monitor parser lists
    // files as its parse paths where ProjectParserDb lists folders.
    baseline.filePath = db;
    ::Vorn::Test::LogCapture log;
    monitor.ParseBaseline(project, baseline);
    EXPECT_EQ(baseline.rankId, host + "0");
    EXPECT_EQ(baseline.cardName, "Baseline_" + host + "0");
    EXPECT_EQ(baseline.dbPath, db);
    // Unlike ProjectParserDb, the monitor parser fills in the card name and leaves the card id
    // empty, so code that handles both cannot rely on cardId being set.
    EXPECT_TRUE(baseline.cardId.empty());
    EXPECT_TRUE(log.Contains("Baseline has been parsed."));
    EXPECT_FALSE(log.Contains("start db parse."));
    EXPECT_FALSE(log.Contains("Failed to create baseline connection pool"));

    Global::BaselineInfo untouched;
    untouched.filePath = db;
    // With no records in the project the call leaves the baseline as it was, even though its path
    // names an existing database.
    monitor.ParseBaseline(Global::ProjectExplorerInfo{}, untouched);
    EXPECT_TRUE(untouched.rankId.empty());
}

}  // namespace
