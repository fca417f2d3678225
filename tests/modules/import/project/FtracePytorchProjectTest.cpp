// The ftrace and PyTorch-trace project parsers: their name tests, parse paths and records,
// the ftrace import of a folder and its baseline, and the ftrace JSON candidate test.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectParsers.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn;
using namespace Vorn::Module;
using Global::ProjectExplorerInfo;
using Vorn::Test::WriteFile;

namespace {

// An ftrace database as another tool leaves it: trace tables, rows, no version stamp.
void WriteFtraceDb(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    // The version is set back after the schema and the rows are in place. 0 is SQLite's value for
    // a database nobody has stamped, which is the state the import has to cope with.
    Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql("PRAGMA user_version = 0;").Build(path);
}

// Takes a path through type, file search and record making, as the tests need a filled project
// before they can look at its tree or call Parser. `kind` must have a maker in the registry,
// because the result of Find is called at once. The error text of the file search is dropped.
ProjectExplorerInfo MakeProject(int32_t kind, ProjectParserBase& parser, const std::string& path)
{
    ProjectExplorerInfo project;
    project.projectName = "p";
    project.fileName = path;
    project.projectType = parser.GetProjectType(path);
    std::string error;
    ParseFileInfoMakerRegistry::Instance().Find(kind)(project, parser.GetParseFiles(path, error));
    return project;
}

TEST(FtraceProject, DatabaseNamesMustMatchWholeAndCaseSensitively)
{
    // Text may stand before "ftrace_data" and between it and ".db", as in "rank0ftrace_dataX.db",
    // but nothing may follow ".db" and the case must match.
    const std::vector<std::pair<std::string, bool>> cases{
        {"ftrace_data.db", true},       {"a_ftrace_data_1.db", true}, {"rank0ftrace_dataX.db", true},
        {"ftrace_data.db.bak", false},  {"FTRACE_DATA.db", false},    {"ftrace_data.DB", false},
        {"ftrace_data", false},         {"ftrace.db", false},         {"", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(ProjectParserFtrace::IsFtraceDbFileName(name), expected) << name;
    }
}

TEST(FtraceProject, ParseFilesRecordsAndCode)
{
    const Vorn::Test::TempDir dir;
    // The search has to go into subfolders and pass over the .bak file, so two of the three files
    // are expected.
    WriteFile(dir.Path() / "run" / "a_ftrace_data.db", "x");
    WriteFile(dir.Path() / "run" / "sub" / "b_ftrace_data.db", "x");
    WriteFile(dir.Path() / "run" / "c_ftrace_data.db.bak", "x");
    ProjectParserFtrace parser;
    const Vorn::Test::LogCapture log;
    std::string error;
    const auto run = (dir.Path() / "run").string();
    auto files = parser.GetParseFiles(run, error);
    // Sorted so that the test does not depend on the order in which the folders are walked.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{run + "/a_ftrace_data.db", run + "/sub/b_ftrace_data.db"}));
    EXPECT_TRUE(error.empty());

    const auto empty = Vorn::Test::MakeFolder(dir.Path() / "empty");
    // A folder without a match gives back its own path along with the error, so a result that is
    // not empty does not mean that files were found.
    EXPECT_EQ(parser.GetParseFiles(empty, error), std::vector<std::string>{empty});
    EXPECT_EQ(error, "No ftrace db files found");
    EXPECT_TRUE(log.Contains("No ftrace db files found"));
    // Set beforehand to show that a path that is no folder is handed back unchecked and leaves the
    // error text alone.
    error = "kept";
    EXPECT_EQ(parser.GetParseFiles("/none/x.txt", error), std::vector<std::string>{"/none/x.txt"});
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(parser.GetProjectType(run), 13);

    const auto project = MakeProject(PROJECT_TYPE_FTRACE, parser, run);
    ASSERT_EQ(project.children.size(), 1U);
    const auto& root = project.children.front();
    EXPECT_EQ(root->type, 0);
    ASSERT_EQ(root->children.size(), 2U);
    // The elements are pointers, so equality means that both lists share the same records, not
    // that they hold equal copies.
    EXPECT_EQ(project.dataFiles, root->children);
    for (const auto& record : root->children) {
        EXPECT_EQ(record->type, 3);
        EXPECT_EQ(record->projectType, 13);
        // The file name alone is the subId, and the record must be found under it in subIdIndex.
        EXPECT_EQ(record->subId, std::filesystem::path(record->parseFilePath).filename().string());
        EXPECT_TRUE(record->fileId.empty());
        EXPECT_EQ(project.subIdIndex.count(record->subId), 1U);
    }
}

// Runs real ftrace imports, whose parsing goes on in the background, against a recording session.
// The tests start an import, wait for its last event and only then read events and databases.
class FtraceImportTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The import leaves its state in process-wide singletons; without these calls it would
        // carry over into the next test.
        ProjectParserBase::ResetImportState();
        Global::BaselineContext::Instance().Reset();
        Timeline::TrackInfoManager::Instance().Clear();
    }

    // Waits (at most two minutes) for the event; false when it does not come.
    bool WaitForEvent(const std::string& name)
    {
        // Measured on the steady clock, so that a change of the system time neither shortens nor
        // stretches the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline) {
            // Starts from the first event on each pass, so an event sent before the call is found
            // as well.
            for (const auto* event : scope.session->SentEvents()) {
                if (event->eventName == name) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The card ids of the success events in the order sent, each also checked for the ftrace flag.
    // Call it after WaitForEvent, or events still to come are missing from the list.
    std::vector<std::string> SuccessRanks()
    {
        std::vector<std::string> ranks;
        for (const auto* event : scope.session->SentEvents()) {
            if (const auto* success = dynamic_cast<const Protocol::ParseSuccessEvent*>(event)) {
                EXPECT_TRUE(success->isFtrace) << success->cardId;
                ranks.push_back(success->cardId);
            }
        }
        return ranks;
    }

    Vorn::Test::SessionScope scope;
    Vorn::Test::TempDir dir{"pendrask-ftrace-project"};
};

// A database that does not open as SQLite is skipped with its log; the good one keeps its
// rows through the version stamp and is parsed after the reply.
TEST_F(FtraceImportTest, FolderImportStampsRegistersAndParsesEachDatabase)
{
    const auto run = dir.Path() / "run";
    const auto good = run / "good_ftrace_data.db";
    WriteFtraceDb(good);
    // The name passes the ftrace test, so the file gets a record and is only turned down when the
    // import tries to stamp its version.
    WriteFile(run / "bad_ftrace_data.db", "not a database");
    ProjectParserFtrace parser;
    auto projects = std::vector<ProjectExplorerInfo>{MakeProject(PROJECT_TYPE_FTRACE, parser, run.string())};
    Protocol::ImportActionRequest request;
    request.params.path = {run.string()};
    Protocol::ImportActionResponse response;
    const Vorn::Test::LogCapture log;
    // With the flag cleared the import counts as not yet answered. Parser must then return without
    // a single event sent, which the check after it relies on.
    ParseStatusManager::Instance().ClearImportResponded();
    parser.Parser(projects, request, response);
    EXPECT_TRUE(scope.session->SentEvents().empty()) << "nothing before the reply";
    // Sets the flag only after the check for silence; from here on the events of the parsed
    // database may arrive.
    ParseStatusManager::Instance().SetImportResponded();

    // Qualified, because the response has a `result` list of its own that hides the success flag
    // of its base class.
    EXPECT_TRUE(response.Protocol::Response::result);
    EXPECT_FALSE(response.isPending);
    EXPECT_EQ(response.command, "import/action");
    // One entry for two files: the unreadable database is left out, yet the import as a whole
    // succeeds.
    ASSERT_EQ(response.result.size(), 1U);
    // An ftrace card has no rank number; the path of its database serves as rank id, and again as
    // card id in the success event.
    EXPECT_EQ(response.result[0].rankId, good.string());
    EXPECT_EQ(response.result[0].dbPath, good.string());
    EXPECT_EQ(response.result[0].projectType, 13);
    EXPECT_EQ(response.children.size(), 1U);
    EXPECT_TRUE(log.Contains("Failed to set the version of user db. path:"));
    // The file started with version 0, so the expected value can only come from the import.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(good, "PRAGMA user_version").at(0), Database::EXPECTED_VERSION);

    ASSERT_TRUE(WaitForEvent("allPagesSuccess"));
    EXPECT_EQ(SuccessRanks(), std::vector<std::string>{good.string()});
    // All four sample slices are still there: stamping an unversioned database must not clear or
    // rebuild its tables.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(good, "SELECT count(*) FROM slice").at(0), "4");
}

TEST_F(FtraceImportTest, BaselineTakesTheFirstDatabaseOrSaysWhyNot)
{
    ProjectParserFtrace parser;
    const ProjectExplorerInfo project;
    const auto empty = Vorn::Test::MakeFolder(dir.Path() / "empty");
    const auto other = WriteFile(dir.Path() / "other.db", "x");
    // A folder without a match and a file with the wrong name end in the same message, and neither
    // sets the ftrace flag.
    for (const auto& path : {empty, other}) {
        Global::BaselineInfo baseline;
        baseline.filePath = path;
        parser.ParseBaseline(project, baseline);
        EXPECT_EQ(baseline.errorMessage, "No ftrace db files found") << path;
        EXPECT_FALSE(baseline.isFtrace);
    }

    const auto db = dir.Path() / "base" / "x_ftrace_data.db";
    WriteFtraceDb(db);
    Global::BaselineInfo baseline;
    // The folder is given, not the file, so ParseBaseline has to find the database in it by
    // itself.
    baseline.filePath = (dir.Path() / "base").string();
    parser.ParseBaseline(project, baseline);
    EXPECT_TRUE(baseline.errorMessage.empty());
    EXPECT_EQ(baseline.rankId, db.string());
    EXPECT_EQ(baseline.cardName, "Baseline_" + db.string());
    EXPECT_EQ(baseline.dbPath, db.string());
    EXPECT_TRUE(baseline.isFtrace);
    EXPECT_TRUE(baseline.cardId.empty());
    // The database path also has to be known to the baseline context as a baseline file id.
    EXPECT_TRUE(Global::BaselineContext::Instance().IsBaselineFileId(db.string()));
    // Parsing goes on after ParseBaseline returns, so the ranks and the slice count are read only
    // after this event.
    ASSERT_TRUE(WaitForEvent("allPagesSuccess"));
    EXPECT_EQ(SuccessRanks(), std::vector<std::string>{db.string()});
    // A never-imported database keeps its rows as a baseline too.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(db, "SELECT count(*) FROM slice").at(0), "4");
}

TEST(FtraceJsonCandidate, TheFirstCompleteEventDecides)
{
    const Vorn::Test::TempDir dir;
    // A metadata event, with "ph" being "M". It names CPU Scheduling as its pid and still must not
    // decide anything, so on its own it gives false.
    const std::string meta = R"({"ph":"M","name":"process_name","pid":"CPU Scheduling","args":{"name":"x"}})";
    struct Case {
        std::string content;
        bool candidate;
    };
    // The first event whose "ph" is exactly "X" settles the answer by its pid. With pid 1 first
    // and "CPU Scheduling" second the result is false, and a first event without a pid also gives
    // false. Entries that are not objects, or whose "ph" is "XX", are passed over. The events may
    // be a bare array or sit under "traceEvents".
    const std::vector<Case> cases{
        {R"([{"ph":"X","pid":"CPU Scheduling","ts":1},{"ph":"X","pid":"python","ts":2}])", true},
        {"[" + meta + R"(,{"ph":"X","pid":"Process Scheduling"}])", true},
        {R"({"schemaVersion":1,"traceEvents":[{"ph":"X","pid":"Process Scheduling"}],"x":2})", true},
        {R"([{"ph":"X","pid":1},{"ph":"X","pid":"CPU Scheduling"}])", false},
        {R"([{"ph":"X","pid":"cpu scheduling"}])", false},
        {R"([{"ph":"X"},{"ph":"X","pid":"CPU Scheduling"}])", false},
        {R"([{"ph":"XX","pid":"x"},"text",{"ph":"X","pid":"CPU Scheduling"}])", true},
        {"[" + meta + "]", false},
        {"[]", false},
        {"", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The counter gives each case a file of its own.
        const auto path = WriteFile(dir.Path() / ("t" + std::to_string(index++) + ".json"), c.content);
        EXPECT_EQ(ProjectParserJson::IsFtraceJsonCandidate(path), c.candidate) << c.content;
    }
    const Vorn::Test::LogCapture log;
    // The stray comma lies inside the very event that would have matched, so the broken text wins
    // over the pid and the result is false. The control character in the file name has to appear
    // in the log as "_".
    const auto broken = WriteFile(dir.Path() / "broken\x01.json", R"([{"ph":"X","pid":"CPU Scheduling",}])");
    EXPECT_FALSE(ProjectParserJson::IsFtraceJsonCandidate(broken));
    EXPECT_TRUE(log.Contains("Failed to parse ftrace json candidate. file:"));
    EXPECT_TRUE(log.Contains("broken_.json"));
    // A folder and an empty path are no candidates either; both give false instead of an
    // exception.
    EXPECT_FALSE(ProjectParserJson::IsFtraceJsonCandidate(dir.Path().string()));
    EXPECT_FALSE(ProjectParserJson::IsFtraceJsonCandidate(""));
}

TEST(PytorchTraceProject, FileNamesAndDatabasePaths)
{
    // There must be a name in front of the suffix, so ".pt.trace.json" alone is refused. Only the
    // last part of a path counts: a folder with the suffix does not help the file "x" inside it,
    // and a backslash separates parts as well.
    const std::vector<std::pair<std::string, bool>> names{
        {"a.pt.trace.json", true},          {"/runs/step1.pt.trace.json", true}, {".pt.trace.json", false},
        {"A.PT.TRACE.JSON", false},         {"x.pt.trace.json.bak", false},      {"dir.pt.trace.json/x", false},
        {"C:\\runs\\b.pt.trace.json", true},
    };
    for (const auto& [name, expected] : names) {
        EXPECT_EQ(ProjectParserPytorchTrace::IsPytorchTraceFile(name), expected) << name;
    }
    // The database name is the file name less the 14 characters of ".pt.trace.json", cut by length
    // and not by content: "abcdefghijklmno" has 15 characters and leaves "a". A name of exactly 14
    // characters is kept whole, as nothing would be left of it. The folder is joined with "/" even
    // after backslashes, and a bare file name gets no folder.
    const std::vector<std::pair<std::string, std::string>> databases{
        {"/runs/step1.pt.trace.json", "/runs/step1_morvenic_plimset_data.db"},
        {"C:\\runs\\step1.pt.trace.json", "C:\\runs/step1_morvenic_plimset_data.db"},
        {"a.pt.trace.json", "a_morvenic_plimset_data.db"},
        {"/r/abcdefghijklmno", "/r/a_morvenic_plimset_data.db"},
        {"/r/.pt.trace.json", "/r/.pt.trace.json_morvenic_plimset_data.db"},
    };
    for (const auto& [trace, database] : databases) {
        EXPECT_EQ(ProjectParserPytorchTrace::GetTraceDbPath(trace), database) << trace;
    }
}

TEST(PytorchTraceProject, ParseFilesAcceptExactlyOneTrace)
{
    const Vorn::Test::TempDir dir;
    // The neighbour notes.json does not get in the way, whereas trace_view.json in "mixed" does:
    // only a regular trace file beside the PyTorch one causes the refusal.
    const auto one = WriteFile(dir.Path() / "one" / "sub" / "rank0.pt.trace.json", "[]");
    WriteFile(dir.Path() / "one" / "notes.json", "[]");
    WriteFile(dir.Path() / "two" / "a.pt.trace.json", "[]");
    WriteFile(dir.Path() / "two" / "b.pt.trace.json", "[]");
    WriteFile(dir.Path() / "mixed" / "rank0.pt.trace.json", "[]");
    WriteFile(dir.Path() / "mixed" / "x" / "trace_view.json", "[]");
    WriteFile(dir.Path() / "none" / "trace.json", "[]");
    const auto plain = WriteFile(dir.Path() / "plain.json", "[]");
    struct Case {
        std::string path;
        std::vector<std::string> files;
        std::string error;
    };
    // On an error the list is empty, unlike with the ftrace parser, which hands the path back. The
    // last case shows that a single path is judged by its name alone, since that file does not
    // exist.
    const std::vector<Case> cases{
        {(dir.Path() / "one").string(), {one}, ""},
        {(dir.Path() / "two").string(), {}, "Importing multiple PyTorch trace JSON files is not supported"},
        {(dir.Path() / "mixed").string(), {}, "Importing PyTorch and regular trace JSON files together is not supported"},
        {(dir.Path() / "none").string(), {}, "No PyTorch trace JSON file found"},
        {plain, {}, "The selected file is not a PyTorch trace JSON file"},
        {"/missing/step.pt.trace.json", {"/missing/step.pt.trace.json"}, ""},
    };
    ProjectParserPytorchTrace parser;
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(parser.GetParseFiles(c.path, error), c.files) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        // HasParseFiles has to agree with GetParseFiles on every path, so a refused folder counts
        // as having none.
        EXPECT_EQ(ProjectParserPytorchTrace::HasParseFiles(c.path), !c.files.empty()) << c.path;
    }
    // The type does not depend on the path: this file is no PyTorch trace and the answer is 14 all
    // the same.
    EXPECT_EQ(parser.GetProjectType(plain), 14);
}

TEST(PytorchTraceProject, RecordsNameTheDatabaseOfAFileOrAFolderImport)
{
    const Vorn::Test::TempDir dir;
    const auto trace = WriteFile(dir.Path() / "runs" / "step1.pt.trace.json", "[]");
    const auto folder = (dir.Path() / "runs").string();
    ProjectParserPytorchTrace parser;
    // Both passes reach the same trace, but the database is named after what was imported: a file
    // import uses the stem "step1", a folder import a fixed name in that folder.
    for (const auto& [path, fileId] : {std::pair{trace, folder + "/step1_morvenic_plimset_data.db"},
                                       std::pair{folder, folder + "/morvenic_plimset_data.db"}}) {
        const auto project = MakeProject(PROJECT_TYPE_PYTORCH_TRACE, parser, path);
        ASSERT_EQ(project.children.size(), 1U) << path;
        ASSERT_EQ(project.children.front()->children.size(), 1U) << path;
        const auto& record = project.children.front()->children.front();
        EXPECT_EQ(project.dataFiles, project.children.front()->children);
        EXPECT_EQ(record->fileId, fileId);
        EXPECT_EQ(record->subId, "step1.pt.trace.json");
        // The record points to the trace file itself, even when a folder was imported.
        EXPECT_EQ(record->parseFilePath, trace);
        EXPECT_EQ(record->projectType, 14);
        EXPECT_EQ(record->type, 3);
        EXPECT_TRUE(record->rankId.empty());
    }
}

TEST(ProjectTypeDetection, PytorchTracesAndFtraceDatabases)
{
    const Vorn::Test::TempDir dir;
    struct Case {
        std::string path;
        int32_t kind;
    };
    // The entries are built from top to bottom, and the last one uses the ftrace file the entry
    // before it wrote. The expressions with empty() write a file first and then give its folder as
    // the path. For g.pt.trace.json the content outweighs the name, and ".pt.trace.json" without a
    // stem falls back to plain JSON.
    const std::vector<Case> cases{
        {WriteFile(dir.Path() / "a.pt.trace.json", R"([{"ph":"X","pid":1}])"), PROJECT_TYPE_PYTORCH_TRACE},
        {WriteFile(dir.Path() / ".pt.trace.json", "[]"), PROJECT_TYPE_JSON},
        {WriteFile(dir.Path() / "g.pt.trace.json", R"([{"pid":"m_brqGraph"}])"), PROJECT_TYPE_GRAPH_DEBUG_JSON},
        {WriteFile(dir.Path() / "one" / "r.pt.trace.json", "[]").empty() ? "" : (dir.Path() / "one").string(),
         PROJECT_TYPE_PYTORCH_TRACE},
        {WriteFile(dir.Path() / "ft" / "x_ftrace_data.db", "x").empty() ? "" : (dir.Path() / "ft").string(), 20},
        {(dir.Path() / "ft" / "x_ftrace_data.db").string(), PROJECT_TYPE_FTRACE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectProjectType(c.path).kind, c.kind) << c.path;
    }
}

}  // namespace
