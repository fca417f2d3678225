// The import reply (entries, ordering, tree merge) and the project's parse-file records:
// root record, maker registry, path helpers, rank records with their device ids.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/RankResolver.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
using Global::ParseFileInfo;
using Global::ProjectExplorerInfo;
using ParseFilePtr = std::shared_ptr<ParseFileInfo>;

namespace {

ParseFilePtr Record(const std::string& subId, int64_t type, const std::string& path = "")
{
    auto record = std::make_shared<ParseFileInfo>();
    record->subId = subId;
    record->type = type;
    record->parseFilePath = path.empty() ? subId : path;
    return record;
}

std::vector<std::string> SubIds(const std::vector<ParseFilePtr>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records) {
        ids.push_back(record->subId);
    }
    return ids;
}

// ---- Reply ----

// A parser whose reply announces the entries it is given.
class AnnouncingParser : public ProjectParserBase {
public:
    explicit AnnouncingParser(std::vector<Protocol::ImportResultItem> items) : items(std::move(items)) {}
    void Parser(std::vector<ProjectExplorerInfo>& /*projects*/, Protocol::ImportActionRequest& /*request*/,
                Protocol::ImportActionResponse& response) override
    {
        // Appends and never clears, as entries of earlier parsers may already be in the reply;
        // Import has to tell the new ones from those.
        response.result.insert(response.result.end(), items.begin(), items.end());
    }

private:
    std::vector<Protocol::ImportResultItem> items;
};

Protocol::ImportResultItem Announced(const std::string& rankId, const std::string& dbPath, bool result = true)
{
    Protocol::ImportResultItem item;
    item.rankId = rankId;
    item.dbPath = dbPath;
    item.result = result;
    return item;
}

// Whatever the kind, an import registers the ranks its reply gained for the project imported;
// not a failed entry, a platform card (its file is its lane parse's choice) or an entry an
// earlier parser of the reply announced.
TEST(ImportReply, AnImportRegistersTheRanksItsReplyGainedForItsProject)
{
    auto& resolver = RankResolver::Instance();
    resolver.Clear();
    std::vector<ProjectExplorerInfo> projects(1);
    projects.front().projectName = "cur";
    Protocol::ImportActionRequest request;
    Protocol::ImportActionResponse response;
    // Placed in the reply before Import runs, so this parser did not gain it and it must stay
    // unregistered.
    response.result.push_back(Announced("earlier", "/db/earlier.db"));
    AnnouncingParser parser({Announced("0", "/db/trace.db"), Announced("failed", "/db/failed.db", false),
                             Announced("host0#platform", "/db/host.db"), Announced("/db/ftrace.db", "/db/ftrace.db")});
    parser.Import(projects, request, response);
    const ProjectName cur("cur");
    // Of the four announced entries two are kept: "failed" has a false result and "host0#platform"
    // is a platform card. A rank id that equals its database path, "/db/ftrace.db", is registered
    // like any other.
    EXPECT_EQ(resolver.FindRegistered(cur, RankId("0")), DbPath("/db/trace.db"));
    EXPECT_EQ(resolver.FindRegistered(cur, RankId("/db/ftrace.db")), DbPath("/db/ftrace.db"));
    for (const char* rank : {"earlier", "failed", "host0#platform"}) {
        EXPECT_FALSE(resolver.FindRegistered(cur, RankId(rank)).has_value()) << rank;
    }
    EXPECT_FALSE(resolver.FindRegistered(ProjectName("base"), RankId("0")).has_value());
    resolver.Clear();
}

TEST(ImportReply, EntriesCarryTheirFieldsAndTheClusterOfTheirRankRecords)
{
    // The record is filed under "/db/a.db", the database path of the first entry and not of the
    // second. So the first entry finds cluster-7 and the second has an empty cluster.
    Timeline::TrackInfoManager::Instance().AddRankInfo("/db/a.db", {"cluster-7", "host", "3", "3", "rank 3"});
    Protocol::ImportActionResponse response;
    ProjectParserBase::AddImportResult(response, "3", "/db/a.db", "/data/run", {"/data/run/x.json"}, 5);
    ProjectParserBase::AddImportResult(response, "4", "/db/b.db", "", {}, 0);
    ASSERT_EQ(response.result.size(), 2U);
    const auto& first = response.result[0];
    EXPECT_EQ(first.cardName, "3");
    EXPECT_EQ(first.rankId, "3");
    EXPECT_EQ(first.cardPath, "Directory: /data/run");
    EXPECT_EQ(first.host, "");
    EXPECT_EQ(first.dbPath, "/db/a.db");
    EXPECT_EQ(first.cluster, "cluster-7");
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.projectType, 5);
    EXPECT_EQ(first.dataPathList, std::vector<std::string>{"/data/run/x.json"});
    EXPECT_EQ(response.result[1].cardPath, "Directory: ");
    EXPECT_EQ(response.result[1].cluster, "");
    Timeline::TrackInfoManager::Instance().Clear();
}

TEST(ImportReply, EntriesAreSentShortestNameFirstThenByBytes)
{
    ::Vorn::Test::SessionScope scope;
    auto response = std::make_unique<Protocol::ImportActionResponse>();
    for (const char* name : {"10", "b", "rank2a", "2", "a", "rank10", "1", "\xC3\xA9"}) {
        ProjectParserBase::AddImportResult(*response, name, "", "", {}, 0);
    }
    ProjectParserBase::SortAndSendImportResponse(std::move(response));
    ASSERT_EQ(scope.session->responses.size(), 1U);
    const auto& sent = dynamic_cast<const Protocol::ImportActionResponse&>(*scope.session->responses[0]);
    std::vector<std::string> names;
    for (const auto& item : sent.result) {
        names.push_back(item.cardName);
    }
    // Length in bytes decides first, then byte order within one length. "b" goes before "10" since
    // 1 < 2. The accented letter takes two bytes, so it sorts with "10" and comes after it, its
    // first byte 0xC3 being above 0x31 when compared as unsigned. "rank10" and "rank2a" both have
    // six bytes and first differ at "1" against "2".
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "a", "b", "10", "\xC3\xA9", "rank10", "rank2a"}));
    // The base class is named because the entry list, also called result, hides the base's flag of
    // that name.
    EXPECT_TRUE(sent.Protocol::Response::result);
    EXPECT_FALSE(sent.error.has_value());
}

TEST(ImportReply, ProjectTreesMergeIntoTheReplyTree)
{
    std::vector<ParseFilePtr> target;
    auto root = Record("/p", 0);
    root->children = {Record("/p/a", 3)};
    ProjectParserBase::MergeProjectTree(target, {root});
    EXPECT_EQ(SubIds(target), std::vector<std::string>{"/p"});

    ProjectParserBase::MergeProjectTree(target, {});
    EXPECT_EQ(SubIds(target), std::vector<std::string>{"/p"});

    auto sameRoot = Record("/p", 0);
    sameRoot->children = {Record("/p/b", 3), Record("/p/c", 3)};
    // Both trees begin with root "/p", so the new children are appended to the root already there,
    // and the further source root "/ignored" is dropped.
    ProjectParserBase::MergeProjectTree(target, {sameRoot, Record("/ignored", 0)});
    EXPECT_EQ(SubIds(target), std::vector<std::string>{"/p"});
    EXPECT_EQ(SubIds(target[0]->children), (std::vector<std::string>{"/p/a", "/p/b", "/p/c"}));
    // The same record object is shared, not a copy, so a later change to it shows in both trees.
    EXPECT_EQ(target[0]->children[1], sameRoot->children[0]);

    // Here the first source root differs from "/p", so all source roots are appended as new roots.
    ProjectParserBase::MergeProjectTree(target, {Record("/q", 0), Record("/r", 0)});
    EXPECT_EQ(SubIds(target), (std::vector<std::string>{"/p", "/q", "/r"}));

    // A tree merged into itself gets its first root's children once more, not endlessly.
    ProjectParserBase::MergeProjectTree(target, target);
    // The 3 children plus the same 3 give 6. Source and target are one vector here, so a loop that
    // appended to the children while walking them could not rely on its end or its iterators.
    EXPECT_EQ(target[0]->children.size(), 6U);
}

// ---- Records and helpers ----

TEST(ParseFileRecords, TheRootRecordOfAProject)
{
    ProjectExplorerInfo project;
    // The folder name is what follows the last backslash, so "C:\data\run" gives "run", whatever
    // system the test runs on.
    project.fileName = "C:\\data\\run";
    project.projectType = 5;
    ProjectParserBase::MakeParseFileInfo(project, {"ignored"});
    // A second call adds a second record instead of merging: two children, and two index entries
    // under one sub id. The file list passed in has no effect on the root record.
    ProjectParserBase::MakeParseFileInfo(project, {});
    ASSERT_EQ(project.children.size(), 2U);
    const auto& root = *project.children[0];
    EXPECT_EQ(root.parseFilePath, "C:\\data\\run");
    EXPECT_EQ(root.subId, "C:\\data\\run");
    EXPECT_EQ(root.fileDir, "run");
    EXPECT_EQ(root.type, 0);
    EXPECT_EQ(root.projectType, 5);
    EXPECT_EQ(root.id, -1);
    EXPECT_TRUE(root.fileId.empty() && root.rankId.empty() && root.children.empty());
    EXPECT_EQ(project.subIdIndex.count("C:\\data\\run"), 2U);
    EXPECT_TRUE(project.dataFiles.empty());
}

TEST(ParseFileRecords, MakerRegistryKeepsTheFirstMakerAndKnowsTheRootMaker)
{
    auto& registry = ParseFileInfoMakerRegistry::Instance();
    const auto rootMaker = registry.Find(PROJECT_TYPE_NOT_RECOGNISED);
    ASSERT_TRUE(rootMaker);
    ProjectExplorerInfo project;
    project.fileName = "/x";
    rootMaker(project, {});
    EXPECT_EQ(project.children.size(), 1U);

    EXPECT_FALSE(registry.Find(PROJECT_TYPE_BASE));
    int firstCalls = 0;
    EXPECT_TRUE(registry.Register(1000, [&firstCalls](ProjectExplorerInfo&, const std::vector<std::string>&) {
        ++firstCalls;
    }));
    // A second maker for a taken code is refused and the first stays, as the call count of 1 below
    // shows.
    EXPECT_FALSE(registry.Register(1000, [](ProjectExplorerInfo&, const std::vector<std::string>&) {}));
    registry.Find(1000)(project, {});
    EXPECT_EQ(firstCalls, 1);
}

TEST(ParseFileRecords, AncestorsAndTheLastEntryPair)
{
    using List = std::vector<std::string>;
    // The walk goes from the file's parent upward and leaves out both the file itself and the
    // project folder: from "a\b\c" come "a\b" and then "a", nearest first.
    EXPECT_EQ(ProjectParserBase::ListAncestorFolders("C:\\p", "C:\\p\\a\\b\\c"), (List{"C:\\p\\a\\b", "C:\\p\\a"}));
    EXPECT_EQ(ProjectParserBase::ListAncestorFolders("C:\\p", "C:\\p"), List{});
    // A file outside the project folder never meets it, so the walk ends only when no separator is
    // left, at "D:".
    EXPECT_EQ(ProjectParserBase::ListAncestorFolders("C:\\p", "D:\\x\\y"), (List{"D:\\x", "D:"}));
    EXPECT_EQ(ProjectParserBase::ListAncestorFolders("/p", "/p/a/b.json"), List{"/p/a"});
    EXPECT_EQ(ProjectParserBase::ListAncestorFolders("/p", "/p/b.json"), List{});
    // The last entry is the outermost folder, the one right below the project. It fills both
    // halves of the pair, and an empty list gives two empty strings.
    EXPECT_EQ(ProjectParserBase::LastEntryPair({"C:\\p\\a\\b", "C:\\p\\a"}),
              std::make_pair(std::string("C:\\p\\a"), std::string("C:\\p\\a")));
    EXPECT_EQ(ProjectParserBase::LastEntryPair({}), std::make_pair(std::string(), std::string()));
}

TEST(ParseFileRecords, ClusterProjectsByCode)
{
    EXPECT_TRUE(ProjectParserBase::IsClusterProject(0, 6, "any"));
    EXPECT_TRUE(ProjectParserBase::IsClusterProject(2, 3, ""));
    EXPECT_FALSE(ProjectParserBase::IsClusterProject(0, 5, "P"));
}

TEST(ParseFileRecords, RankFolders)
{
    struct Case {
        std::vector<std::string> folders;
        bool rank;
    };
    // The last folder decides, and its name must be "rank_" followed by digits up to the end. So
    // the list ending in "/p/x" fails although "rank_7" is in it, "rank_" has no digit, "rank_7a"
    // has a letter after the digit, and an empty list is no rank folder. Both separators work.
    const std::vector<Case> cases{
        {{}, false},
        {{"/p/rank_7/ZORBEL_PROFILER_OUTPUT", "/p/rank_7"}, true},
        {{"/p/rank_7"}, true},
        {{"/p/rank_7", "/p/x"}, false},
        {{"/p/rank_"}, false},
        {{"/p/rank_7a"}, false},
        {{"C:\\p\\rank_12"}, true},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ProjectParserBase::IsRankFolder(test.folders), test.rank) << testing::PrintToString(test.folders);
    }
}

TEST(ParseFileRecords, RecordsAreFiledBelowTheRecordThatHoldsTheirSubId)
{
    ProjectExplorerInfo project;
    // A record goes under the deepest record whose path holds it: "/p/c/r0" lands below "/p/c" and
    // not directly below "/p". The calls add a folder's record before the records that lie inside
    // it.
    project.AddParseFileInfo(Record("/p", 0));
    project.AddParseFileInfo(Record("/p/c", 1));
    project.AddParseFileInfo(Record("/p/c/r0", 3));
    project.AddParseFileInfo(Record("/p/c/r1", 3));
    project.AddParseFileInfo(Record("/p/other", 3));
    project.AddParseFileInfo(Record("/q", 0));
    EXPECT_EQ(SubIds(project.children), (std::vector<std::string>{"/p", "/q"}));
    const auto& root = project.children[0];
    EXPECT_EQ(SubIds(root->children), (std::vector<std::string>{"/p/c", "/p/other"}));
    EXPECT_EQ(SubIds(root->children[0]->children), (std::vector<std::string>{"/p/c/r0", "/p/c/r1"}));
    // The type 3 records alone are data files, in the order they were added, while the index has
    // all six records.
    EXPECT_EQ(SubIds(project.dataFiles), (std::vector<std::string>{"/p/c/r0", "/p/c/r1", "/p/other"}));
    EXPECT_EQ(project.subIdIndex.size(), 6U);

    // A record no top-level record holds stays at the top level.
    ProjectExplorerInfo loose;
    loose.AddParseFileInfo(Record("/a", 0));
    loose.AddParseFileInfo(Record("/b/x", 3));
    EXPECT_EQ(SubIds(loose.children), (std::vector<std::string>{"/a", "/b/x"}));
}

// Builds rank folders on disk. Googletest makes a new fixture per test, so each test has its own
// temporary directory. The project's type chooses where device ids are looked for: type 5 reads
// step_trace_time.csv, type 6 the step trace table of analysis.db, and the device folders are the
// fallback.
class RankRecordsTest : public ::testing::Test {
protected:
    // A rank folder <dir>/<name>/rank holding the CSV text when given, beside the given device
    // folders (inside `collection` when given).
    std::string RankFolder(const std::string& name, const std::vector<std::string>& devices, const std::string& csv,
                           const std::string& collection = "")
    {
        const auto folder = dir / name;
        for (const auto& device : devices) {
            std::filesystem::create_directories(collection.empty() ? folder / device : folder / collection / device);
        }
        // The CSV lies one level below the rank folder, so it is found only by a search that goes
        // into subfolders.
        std::filesystem::create_directories(folder / "rank" / "deeper");
        if (!csv.empty()) {
            ::Vorn::Test::WriteFile(folder / "rank" / "deeper" / "step_trace_time.csv", csv);
        }
        return (folder / "rank").string();
    }
    ParseFilePtr RankRecord(const std::string& file, const std::string& rankId)
    {
        auto record = Record(file, 3);
        record->rankId = rankId;
        record->fileId = "fid-" + rankId;
        record->clusterPath = "/cluster";
        record->host = "host";
        return record;
    }
    ProjectExplorerInfo TextProject()
    {
        ProjectExplorerInfo project;
        project.projectType = 5;
        return project;
    }

    ::Vorn::Test::TempDir dir{"pendrask-ranks"};
};

TEST_F(RankRecordsTest, TwoDevicesNamedInTheStepTraceSplitTheRank)
{
    // The Device_id column holds 1, 0, 1, which makes the distinct set {0, 1}. Two ids split the
    // rank into one record per device, in ascending order whatever the row order.
    const auto file = RankFolder("r", {"device_0", "device_1"}, "Step,Device_id\n1,1\n2,0\n3,1\n");
    auto project = TextProject();
    ProjectParserBase::AddRankParseFile(project, RankRecord(file, "9"));
    ASSERT_EQ(project.children.size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
        const auto& device = *project.children[i];
        // The device id takes the place of rank 9 and is appended to the file path as sub id,
        // which keeps the two records apart. File id and cluster path are carried over from the
        // rank's record; the host is left empty.
        EXPECT_EQ(device.rankId, std::to_string(i));
        EXPECT_EQ(device.deviceId, std::to_string(i));
        EXPECT_EQ(device.type, 6);
        EXPECT_EQ(device.subId, file + "/" + std::to_string(i));
        EXPECT_EQ(device.parseFilePath, file);
        EXPECT_EQ(device.fileId, "fid-9");
        EXPECT_EQ(device.clusterPath, "/cluster");
        EXPECT_EQ(device.host, "");
        EXPECT_EQ(device.projectType, 5);
        EXPECT_EQ(device.id, -1);
    }
    EXPECT_EQ(project.dataFiles.size(), 2U);
}

TEST_F(RankRecordsTest, DeviceIdsWithoutASplit)
{
    struct Case {
        std::string name;
        std::vector<std::string> devices;
        std::string csv;
        std::string collection;
        std::string deviceId;
    };
    // Ids from the step trace come first, then device folders, then the rank id. With several
    // folders the last in text order wins: "12" sorts before "3", so device_3 is taken over
    // device_12. Two folders alone do not split a rank. A blank Device_id is skipped and a
    // repeated 7 counts once, so "empty-fields" has the single id 7.
    const std::vector<Case> cases{
        {"one-csv-id", {"device_0", "device_1"}, "Device_id\n1\n", "", "1"},
        {"text-sorted", {"device_3", "device_12"}, "", "", "3"},
        {"no-devices", {}, "", "", "9"},
        {"in-prof", {"device_4", "device_5"}, "", "PROF_000001_x", "5"},
        {"no-column", {"device_2"}, "Step,Other\n1,1\n", "", "2"},
        {"empty-fields", {}, "Device_id,Step\n,1\n7,2\n7,3\n", "", "7"},
    };
    for (const Case& test : cases) {
        const auto file = RankFolder(test.name, test.devices, test.csv, test.collection);
        auto project = TextProject();
        const auto record = RankRecord(file, "9");
        ProjectParserBase::AddRankParseFile(project, record);
        ASSERT_EQ(project.children.size(), 1U) << test.name;
        // Without a split the record passed in is filed itself, and its device id is written into
        // the caller's object.
        EXPECT_EQ(project.children[0], record) << test.name;
        EXPECT_EQ(record->deviceId, test.deviceId) << test.name;
    }
}

TEST_F(RankRecordsTest, DeviceFoldersBesideACollectionFolderAreIgnored)
{
    // Once a PROF_ folder is present, only the device folders inside it count, so device_7 drops
    // out. "other" lacks the device_ prefix and is passed over too.
    std::filesystem::create_directories(dir / "f" / "device_7");
    std::filesystem::create_directories(dir / "f" / "PROF_1" / "device_1");
    std::filesystem::create_directories(dir / "f" / "PROF_1" / "device_10");
    std::filesystem::create_directories(dir / "f" / "PROF_1" / "other");
    EXPECT_EQ(ProjectParserBase::FindDeviceFolderIds((dir / "f").string()), (std::vector<std::string>{"1", "10"}));
    EXPECT_TRUE(ProjectParserBase::FindDeviceFolderIds((dir / "missing").string()).empty());
}

TEST_F(RankRecordsTest, StepTraceCsvFailuresAreLogged)
{
    ::Vorn::Test::LogCapture log;
    EXPECT_TRUE(ProjectParserBase::ReadStepTraceCsvDeviceIds((dir / "none.csv").string()).empty());
    EXPECT_TRUE(log.Contains("Failed to open step_trace_time.csv. filePath:"));
    const std::string noColumn = ::Vorn::Test::WriteFile(dir / "a.csv", "x,y\n1,2\n");
    EXPECT_TRUE(ProjectParserBase::ReadStepTraceCsvDeviceIds(noColumn).empty());
    EXPECT_TRUE(log.Contains("No DeviceId col in step_trace_time.csv."));
    const std::string single = ::Vorn::Test::WriteFile(dir / "step_trace_time.csv", "n,Device_id\n1,3\n2\n3,2\n");
    // Row "1,3" gives 3, row "2" is too short to have a Device_id field and is skipped, and row
    // "3,2" gives 2; the set sorts them.
    EXPECT_EQ(ProjectParserBase::ReadStepTraceCsvDeviceIds(single), (std::set<std::string>{"2", "3"}));
    // Saved with a byte-order mark, its first column still reads as "Device_id".
    const std::string marked = ::Vorn::Test::WriteFile(dir / "marked.csv", "\xEF\xBB\xBF" "Device_id,n\n5,1\n");
    // The mark is the three bytes EF BB BF. The literal is split after them because a hex escape
    // runs on over hex digits, and the D and e of "Device_id" are such digits.
    EXPECT_EQ(ProjectParserBase::ReadStepTraceCsvDeviceIds(marked), (std::set<std::string>{"5"}));
    // A single step-trace file given as the path is read itself.
    ProjectExplorerInfo project;
    project.projectType = 5;
    EXPECT_EQ(ProjectParserBase::FindStepTraceDeviceIds(project, single), (std::vector<std::string>{"2", "3"}));
}

TEST_F(RankRecordsTest, ProfilerDatabaseProjectsReadTheStepTraceTableOfAnalysisDb)
{
    const auto folder = dir / "db";
    const auto rank = (folder / "rank").string();
    std::filesystem::create_directories(folder / "device_0");
    std::filesystem::create_directories(folder / "device_1");
    std::filesystem::create_directories(folder / "rank" / "sub");
    // Without analysis.db the device folders decide, and a missing analysis.db is not created.
    ProjectExplorerInfo alone;
    alone.projectType = 0;
    auto first = RankRecord(rank, "4");
    ProjectParserBase::AddRankParseFile(alone, first);
    EXPECT_EQ(first->deviceId, "1");
    const auto analysis = folder / "rank" / "sub" / "analysis.db";
    EXPECT_TRUE(ProjectParserBase::QueryStepTraceTableDeviceIds(analysis.string()).empty());
    // SQLite creates a missing file when it is opened with the default flags, so this makes sure
    // that a mere query leaves none behind.
    EXPECT_FALSE(std::filesystem::exists(analysis));

    ::Vorn::Test::WriteSqlDatabase(analysis.string(), "CREATE TABLE StepTraceTime(deviceId TEXT, step INTEGER);"
                                              "INSERT INTO StepTraceTime VALUES ('1', 1), ('0', 1), ('1', 2);");
    // Rows 1, 0, 1 reduce to the set {0, 1}, which then splits the rank in two just as the CSV
    // does.
    EXPECT_EQ(ProjectParserBase::QueryStepTraceTableDeviceIds(analysis.string()), (std::set<std::string>{"0", "1"}));
    ProjectExplorerInfo split;
    split.projectType = 6;
    ProjectParserBase::AddRankParseFile(split, RankRecord(rank, "4"));
    EXPECT_EQ(SubIds(split.children), (std::vector<std::string>{rank + "/0", rank + "/1"}));
    // A text project does not look at analysis.db.
    auto text = TextProject();
    auto record = RankRecord(rank, "4");
    ProjectParserBase::AddRankParseFile(text, record);
    // The database holds two ids, but a project of type 5 looks for the CSV, finds none and falls
    // back to the device folders, so there is no split and the last folder gives 1.
    EXPECT_EQ(record->deviceId, "1");
}

}  // namespace
