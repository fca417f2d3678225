// The text-profiling parser's input checks, its folder search, its parse-file records and
// its rank map, on small trees written for each case.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/CommonError.h"
#include "framework/FileUtil.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
using Global::ParseFileInfo;
using Global::ProjectExplorerInfo;
using Test::WriteFile;

namespace {

// Returns a parser by value, so a test that checks GetScenario can start with one that has made no
// search yet; the trace parser underneath comes from the one task pool.
ProjectParserJson NewParser()
{
    return ProjectParserJson(Timeline::ParseTaskPool::Instance().GetParser<Timeline::TraceFileParser>());
}

// A fixed-size stand-in for the file system's sizes.
class SizeReader : public IFileReader {
public:
    explicit SizeReader(int64_t size) : size(size) {}
    // The same size for whatever path is asked, so a list of n names weighs n times this size and
    // none of the names has to exist on disk.
    int64_t GetFileSize(const std::string& /*filePath*/) override { return size; }
    std::string ReadJsonArray(const std::string&, int64_t, int64_t) override { return {}; }

private:
    int64_t size;
};

// Derives from the parser to reach its inherited reader. The base constructor has already run when
// the body assigns the SizeReader, so that reader is the one in place for the checks that follow.
class SizedParser : public ProjectParserJson {
public:
    explicit SizedParser(int64_t size)
        : ProjectParserJson(Timeline::ParseTaskPool::Instance().GetParser<Timeline::TraceFileParser>())
    {
        fileReader = std::make_unique<SizeReader>(size);
    }
};

// Keeps the last part of each path, so that expectations don't depend on where the temporary
// folder lies. The order is kept too: comparing the result also checks the order of the search.
// For a folder path it is the folder's own name.
std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const auto& path : paths) {
        names.push_back(std::filesystem::path(path).filename().string());
    }
    return names;
}

}  // namespace

TEST(TextInputChecks, TraceFileNames)
{
    // Two fixed names are taken as they stand, and names that go on after "dravik_" with one or
    // more parts.
    for (const char* name : {"trace.json", "trace_view.json", "dravik_slice_0_1.json", "dravik_1_2_3_4.json"}) {
        EXPECT_TRUE(ProjectParserJson::IsTraceJsonFileName(name)) << name;
    }
    // Each name misses by one thing: letter case, no part after "dravik", a number after a fixed
    // name, a further extension, and no name at all.
    for (const char* name : {"Trace.json", "dravik.json", "trace_view_1.json", "trace.json.bak", ""}) {
        EXPECT_FALSE(ProjectParserJson::IsTraceJsonFileName(name)) << name;
    }
}

TEST(TextInputChecks, StatisticsCsvNamesMustMatchWhole)
{
    // A part may follow the known beginning, as the date in op_summary_20240101.csv does, but
    // nothing may stand before it, and the extension must be in lower case.
    EXPECT_TRUE(ProjectParserJson::IsKernelCsvName("kernel_details.csv"));
    EXPECT_TRUE(ProjectParserJson::IsKernelCsvName("op_summary_20240101.csv"));
    EXPECT_FALSE(ProjectParserJson::IsKernelCsvName("rank0_kernel_details.csv"));
    EXPECT_TRUE(ProjectParserJson::IsMemoryCsvName("memory_record_slice_1_1.csv"));
    EXPECT_FALSE(ProjectParserJson::IsMemoryCsvName("memory_record.CSV"));
}

TEST(TextInputChecks, TraceFileLimits)
{
    ParseFileInfo record;
    // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would
    // be the one character 0x1B. The control character comes out as "_" in the log texts checked
    // below.
    record.parseFilePath = std::string("/runs/a\x01") + "b";
    // The capture must start before the first check, and the empty list must be tried first: it is
    // refused without a message, which could no longer be told once a later check has logged one.
    const Vorn::Test::LogCapture log;
    EXPECT_FALSE(SizedParser(1).CheckTraceFileLimits(record, {}));
    EXPECT_TRUE(log.Messages().empty());
    // One byte per file keeps the sum tiny, so only the count decides: 100 fragments pass and 101
    // are refused.
    EXPECT_TRUE(SizedParser(1).CheckTraceFileLimits(record, std::vector<std::string>(100, "t.json")));
    EXPECT_FALSE(SizedParser(1).CheckTraceFileLimits(record, std::vector<std::string>(101, "t.json")));
    EXPECT_TRUE(log.Contains("The number of json fragments in the /runs/a_b exceeds 100"));

    // The sizes of a list are added up and the limit itself is still allowed. With the limit the
    // log prints, half is 10737418240: two such files make exactly 21474836480 and pass, while two
    // of one byte more make 21474836482 and are refused. These sums need 64 bits.
    const int64_t half = ProjectParserJson::MAX_TRACE_BYTES / 2;
    EXPECT_TRUE(SizedParser(half).CheckTraceFileLimits(record, {"a.json", "b.json"}));
    EXPECT_FALSE(SizedParser(half + 1).CheckTraceFileLimits(record, {"a.json", "b.json"}));
    EXPECT_FALSE(SizedParser(ProjectParserJson::MAX_TRACE_BYTES + 1).CheckTraceFileLimits(record, {"a.json"}));
    EXPECT_TRUE(log.Contains("The file size in the /runs/a_b exceeds 21474836480"));
}

// Each content goes through both checks. A graph file is a bare array whose event has a pid ending
// in "_brqGraph", with leading white space allowed; the same event inside a "traceEvents" object
// does not count. A simulation file is told by "profilingType" being "op", whether or not
// "traceEvents" follows.
TEST(TextInputChecks, GraphDebugAndSimulationHeads)
{
    const Vorn::Test::TempDir dir;
    struct Case {
        const char* content;
        bool graphDebug;
        bool simulation;
    };
    const std::vector<Case> cases = {
        {" [\n {\"pid\": \"model_brqGraph\", \"ts\": 1}]", true, false},
        {"{\"traceEvents\":[{\"pid\":\"x_brqGraph\"}]}", false, false},
        {"[]", false, false},
        {"[{\"name\":\"a}b\",\"pid\":\"x_brqGraph\"}]", false, false},
        {"[{\"pid\":\"brqGraph_not_suffix\"}]", false, false},
        {"{\"profilingType\":\"op\",\"traceEvents\":[]}", false, true},
        {"{\"profilingType\":\"task\",\"traceEvents\":[]}", false, false},
        {"{\"profilingType\":\"op\"}", false, true},
        {"", false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The running index gives each case a file of its own: f0.json, f1.json and so on.
        const auto path = WriteFile(dir.Path() / ("f" + std::to_string(index++) + ".json"), c.content);
        EXPECT_EQ(ProjectParserJson::IsGraphDebugJson(path), c.graphDebug) << c.content;
        EXPECT_EQ(ProjectParserJson::IsSimulationTraceFile(path), c.simulation) << c.content;
    }
    // A path that can't be read as a file, be it absent or a folder, is answered with false and
    // not with an exception.
    EXPECT_FALSE(ProjectParserJson::IsGraphDebugJson((dir.Path() / "missing.json").string()));
    EXPECT_FALSE(ProjectParserJson::IsGraphDebugJson(dir.Path().string()));
}

TEST(TextInputChecks, DeviceIdsFromCsvHeaders)
{
    const Vorn::Test::TempDir dir;
    struct Case {
        const char* content;
        const char* id;
    };
    // "Device_id" wins over "Device Type" when both are there: "3,NPU:5" gives 3. With the type
    // alone, the part after the colon is the id, so "NPU:5" gives 5, and a value without a colon
    // is taken whole. Neither column gives an empty id. The literal with the byte-order mark is
    // split because "D" and "e" are hex digits and would be read into the escape before them.
    const std::vector<Case> cases = {
        {"Device_id,Device Type\n3,NPU:5\n", "3"},
        {"Name,Device Type\nx,NPU:5\n", "5"},
        {"Name,Device Type\nx,NP\n", "NP"},
        {"\"Device_id\",Name\n4,x\n", ""},
        {"Name,\"Device_id\"\nx,4\n", "4"},
        {"Name,Other\nx,y\n", ""},
        {"\xEF\xBB\xBF" "Device_id,Device Type\n6,NPU:5\n", "6"},  // saved with a byte-order mark
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto path = WriteFile(dir.Path() / ("k" + std::to_string(index++) + ".csv"), c.content);
        EXPECT_EQ(ProjectParserJson::ReadCsvDeviceId(path), c.id) << c.content;
    }
    const Vorn::Test::LogCapture log;
    // Three headers but only two values: the row is short after the wanted column, so the id is
    // still read and the gap is just logged.
    const auto shortRow = WriteFile(dir.Path() / "short.csv", "A,Device_id,C\n1,7\n");
    EXPECT_EQ(ProjectParserJson::ReadCsvDeviceId(shortRow), "7");
    EXPECT_TRUE(log.Contains("Some columns in the first row of this CSV file are missing.File path: "));

    const auto rank = dir.Path() / "rank";
    // The folder has to be empty for the first call, which then hands back the caller's fallback;
    // once a kernel file is there, its id takes the fallback's place.
    Vorn::Test::MakeFolder(rank);
    EXPECT_EQ(ProjectParserJson::GetRankDeviceId(rank.string(), "fallback"), "fallback");
    WriteFile(rank / "kernel_details.csv", "Device_id\n6\n");
    EXPECT_EQ(ProjectParserJson::GetRankDeviceId(rank.string(), "fallback"), "6");
}

TEST(TextProfilingSearch, TrainingInferenceAndPlainLayouts)
{
    const Vorn::Test::TempDir dir;
    // A ZORBEL_PROFILER_OUTPUT folder with a trace in it settles the search: the trace in "other"
    // is left out, and the scenario becomes "train".
    const auto train = dir.Path() / "train";
    WriteFile(train / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json", "[]");
    WriteFile(train / "other" / "trace.json", "[]");
    auto parser = NewParser();
    std::string error;
    EXPECT_EQ(Names(parser.GetTraceFiles(train.string(), error)), std::vector<std::string>{"trace_view.json"});
    EXPECT_EQ(parser.GetScenario(), "train");

    // An empty ZORBEL_PROFILER_OUTPUT settles nothing. The trace in device_0 below PROF_1 is
    // found, the one lying directly in PROF_2 is not.
    const auto runs = dir.Path() / "runs";
    Vorn::Test::MakeFolder(runs / "ZORBEL_PROFILER_OUTPUT");
    WriteFile(runs / "PROF_1" / "device_0" / "trace.json", "[]");
    WriteFile(runs / "PROF_2" / "trace.json", "[]");
    const auto found = parser.GetTraceFiles(runs.string(), error);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_NE(found.front().find("PROF_1"), std::string::npos);

    const auto infer = dir.Path() / "infer";
    WriteFile(infer / "morvenic_profiler_output" / "a" / "trace.json", "[]");
    WriteFile(infer / "ignored" / "trace.json", "[]");
    // A new parser, because the first one already carries "train" from its own search.
    auto inferParser = NewParser();
    EXPECT_EQ(inferParser.GetTraceFiles(infer.string(), error).size(), 1U);
    EXPECT_EQ(inferParser.GetScenario(), "infer");

    // A path with a .json name is handed back as the single result although a.json was never
    // written; a bare ".json" gives nothing. Neither sets an error.
    EXPECT_EQ(parser.GetTraceFiles((dir.Path() / "a.json").string(), error).size(), 1U);
    EXPECT_TRUE(parser.GetTraceFiles(".json", error).empty());
    EXPECT_TRUE(error.empty());
}

TEST(TextProfilingSearch, DepthLimitStopsTheSearch)
{
    const Vorn::Test::TempDir dir;
    auto deep = dir.Path() / "top";
    // Builds top/d1/d2 and so on to d8, which puts the trace in the eighth folder below the one
    // searched, the deepest still entered.
    for (int level = 1; level <= 8; ++level) {
        deep /= "d" + std::to_string(level);
    }
    WriteFile(deep / "trace.json", "[]");
    auto parser = NewParser();
    std::string error;
    // The common error outlives a single search, so it is cleared before the check and again at
    // the end, to keep 4101 from showing up in another test.
    Common::ClearCommonError();
    EXPECT_EQ(parser.GetTraceFiles((dir.Path() / "top").string(), error).size(), 1U);
    EXPECT_TRUE(error.empty());

    // The folder nine levels down is not entered; the folders already begun keep their files.
    WriteFile(deep / "d9" / "trace.json", "[]");
    const auto found = parser.GetTraceFiles((dir.Path() / "top").string(), error);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(std::filesystem::path(found.front()).parent_path(), deep);
    EXPECT_EQ(error, "Too many levels of file nesting");
    EXPECT_EQ(Common::GetCommonError(), 4101);
    Common::ClearCommonError();
}

// More trace files than the search may collect (in two folders: a listing takes at most
// 100000 entries): the next folder is not entered (common error 4102); what was collected
// stays.
TEST(TextProfilingSearch, FileCountLimitStopsTheSearch)
{
    const Vorn::Test::TempDir dir;
    const auto top = dir.Path() / "top";
    // Hard links keep the tree cheap; a file takes at most some 65000 of them.
    constexpr size_t LINKS_PER_FILE = 50000;
    // Folder "a" comes into being with the first WriteFile, but the first entry of "c" is a hard
    // link (n = 50001), and creating a link does not create its folder.
    Vorn::Test::MakeFolder(top / "c");
    std::filesystem::path source;
    // The bound is inclusive, so one file more than the limit is made.
    for (size_t n = 0; n <= ProjectParserJson::MAX_SEARCH_FILES; ++n) {
        const auto name = top / (n <= LINKS_PER_FILE ? "a" : "c") / ("dravik_" + std::to_string(n) + ".json");
        // A new real file is written at n = 0, 50000 and each further multiple, and the names up
        // to the next multiple link to it. So no file gets more than 50000 names.
        if (n % LINKS_PER_FILE == 0) {
            source = WriteFile(name, "[]");
        } else {
            std::filesystem::create_hard_link(source, name);
        }
    }
    // "d" sorts after "a" and "c", so the limit is already passed when the search comes to it.
    WriteFile(top / "d" / "trace.json", "[]");
    auto parser = NewParser();
    std::string error;
    Common::ClearCommonError();
    const auto found = parser.GetTraceFiles(top.string(), error);
    // The result may exceed the limit: a folder once entered is collected to its end, and the
    // count matters only before the next one is entered.
    EXPECT_EQ(found.size(), ProjectParserJson::MAX_SEARCH_FILES + 1);
    EXPECT_EQ(std::count(found.begin(), found.end(), (top / "d" / "trace.json").string()), 0);
    EXPECT_EQ(error, "Too many files matching the requirements");
    EXPECT_EQ(Common::GetCommonError(), 4102);
    Common::ClearCommonError();
}

TEST(TextProfilingSearch, AcceptanceCheck)
{
    const Vorn::Test::TempDir dir;
    // A kernel file alone is enough to be accepted, with no trace beside it.
    const auto kernels = dir.Path() / "kernels";
    WriteFile(kernels / "kernel_details.csv", "a\n");
    EXPECT_TRUE(ProjectParserJson::IsTextProfilingPath(kernels.string()));
    const auto traces = dir.Path() / "traces";
    WriteFile(traces / "x" / "trace_view.json", "[]");
    EXPECT_TRUE(ProjectParserJson::IsTextProfilingPath(traces.string()));
    const auto other = dir.Path() / "other";
    WriteFile(other / "notes.txt", "a");
    EXPECT_FALSE(ProjectParserJson::IsTextProfilingPath(other.string()));
    EXPECT_FALSE(ProjectParserJson::IsTextProfilingPath(""));
    // Checked before a picker is set below; the same word is accepted once the picker names a
    // folder with traces.
    EXPECT_FALSE(ProjectParserJson::IsTextProfilingPath("browser"));

    // "browser" searches the folder the picker printed, without its trailing line feeds.
    FileUtil::SetFolderPickerForTesting([&traces] { return traces.string() + "\n\n"; });
    EXPECT_TRUE(ProjectParserJson::IsTextProfilingPath("browser"));
    auto parser = NewParser();
    std::string error;
    EXPECT_EQ(Names(parser.GetTraceFiles("browser", error)), std::vector<std::string>{"trace_view.json"});
    // The picker refers to the local "traces" and stays set beyond this test unless removed, so it
    // must go before the folder path does.
    FileUtil::SetFolderPickerForTesting(nullptr);
}

TEST(TextProfilingRecords, FileIdsAndParsePaths)
{
    const Vorn::Test::TempDir dir;
    const auto root = dir.Path() / "job";
    WriteFile(root / "b" / "trace.json", "[]");
    WriteFile(root / "a" / "kernel_details.csv", "x\n");
    auto parser = NewParser();
    std::string error;
    // The result names folders, not files: "a" counts for its kernel file alone, "b" for its
    // trace, and they come in name order, not in the order written.
    const auto paths = parser.GetParseFiles(root.string(), error);
    EXPECT_EQ(Names(paths), (std::vector<std::string>{"a", "b"}));
    // A folder's database lies inside it under a fixed name. For a single trace the file's stem
    // goes in front, trace.json giving trace_morvenic_data.db, so traces side by side don't share
    // one database.
    EXPECT_EQ(ProjectParserJson::GetTextFileId((root / "b").string()), (root / "b" / "morvenic_data.db").string());
    EXPECT_EQ(ProjectParserJson::GetTextFileId((root / "b" / "trace.json").string()),
              (root / "b" / "trace_morvenic_data.db").string());

    const auto empty = dir.Path() / "empty";
    Vorn::Test::MakeFolder(empty);
    // With nothing to parse, the list is not empty but holds the searched folder itself; only the
    // error text tells the two outcomes apart.
    EXPECT_EQ(parser.GetParseFiles(empty.string(), error), std::vector<std::string>{empty.string()});
    EXPECT_EQ(error, "No parsable text files found");
}

TEST(TextProfilingRecords, ClusterRecordsAndRankKeys)
{
    const Vorn::Test::TempDir dir;
    const auto root = dir.Path() / "P";
    for (const char* node : {"node1", "node2"}) {
        const auto output = root / "cluster" / node / "ZORBEL_PROFILER_OUTPUT";
        WriteFile(output / "trace_view.json", "[]");
        // The rank number is in this file's name, and the file lies beside the output folder, not
        // in it. Both nodes say 3 on purpose, to make the keys collide.
        WriteFile(root / "cluster" / node / "profiler_info_3.json", "{}");
    }
    auto parser = NewParser();
    std::string error;
    ProjectExplorerInfo project;
    project.fileName = root.string();
    project.projectType = 3;
    ProjectParserJson::BuildTextParseFileInfos(project, parser.GetParseFiles(root.string(), error));
    ASSERT_EQ(project.dataFiles.size(), 2U);
    const auto clusters = project.GetClusterParseFiles();
    ASSERT_EQ(clusters.size(), 1U);
    EXPECT_EQ(clusters.front()->clusterPath, "cluster");
    // Must be checked before BuildRankMap runs, which empties this field.
    EXPECT_EQ(project.dataFiles.front()->clusterPath, "cluster");

    // The copy still shares its records with "project", which is why the change BuildRankMap makes
    // is seen through "project" below.
    std::vector<ProjectExplorerInfo> projects{project};
    const auto ranks = parser.BuildRankMap(projects, false);
    std::vector<std::string> keys;
    for (const auto& [key, rank] : ranks) {
        keys.push_back(key);
        EXPECT_EQ(rank.files.size(), 1U);
    }
    // Both ranks are called 3: the first keeps the bare key and the second gets "_2", so neither
    // replaces the other and each entry holds one file.
    EXPECT_EQ(keys, (std::vector<std::string>{"3", "3_2"}));
    EXPECT_TRUE(project.dataFiles.front()->clusterPath.empty()) << "one cluster folder keeps bare keys";

    const auto baseline = parser.BuildRankMap(projects, true);
    EXPECT_EQ(baseline.begin()->first, "Baseline_3");
}

TEST(TextProfilingRecords, RankWithoutProfilerInformationIsKeyedByItsTrace)
{
    const Vorn::Test::TempDir dir;
    const auto trace = WriteFile(dir.Path() / "solo" / "trace.json", "[]");
    // With no profiler information near the trace, its full path is the name, which keeps two such
    // traces apart.
    EXPECT_EQ(ProjectParserJson::ReadRankName(trace), trace);
}

TEST(TextProfilingRecords, ClusterFolderRecordsNeedTwoAncestorsAndNoRankFolderOnTop)
{
    struct Case {
        std::vector<std::string> parsePaths;
        size_t clusterRecords;
        std::string clusterPath;  // of the first parsed record
    };
    // "job/rank_0" has one folder above the rank, too few for a cluster. "rank_7/sub/x" has two,
    // but the top one is a rank folder. Both fall back to the project folder's name, "P". The two
    // nodes under "cluster" share one record, and a trace directly in the project folder has no
    // cluster path.
    const std::vector<Case> cases = {
        {{"job/rank_0"}, 0, "P"},
        {{"rank_7/sub/x"}, 0, "P"},
        {{"cluster/node1/rank3", "cluster/node2/rank4"}, 1, "cluster"},
        {{"trace.json"}, 0, ""},
    };
    for (const auto& c : cases) {
        const Vorn::Test::TempDir dir;
        const auto root = dir.Path() / "P";
        std::vector<std::string> paths;
        for (const auto& relative : c.parsePaths) {
            const auto path = root / relative;
            // The paths are made on disk as what they stand for, a trace as a file and the rest as
            // folders.
            if (relative.find(".json") != std::string::npos) {
                WriteFile(path, "[]");
            } else {
                Vorn::Test::MakeFolder(path);
            }
            paths.push_back(path.string());
        }
        ProjectExplorerInfo project;
        project.fileName = root.string();
        // Differs on purpose from the 3 expected of the record's type at the end of the loop,
        // which shows that the type is not copied from the project.
        project.projectType = 5;
        ProjectParserJson::BuildTextParseFileInfos(project, paths);
        // Stops the test on a wrong count, since front() on an empty list would be undefined.
        ASSERT_EQ(project.dataFiles.size(), c.parsePaths.size()) << c.parsePaths.front();
        EXPECT_EQ(project.GetClusterParseFiles().size(), c.clusterRecords) << c.parsePaths.front();
        EXPECT_EQ(project.dataFiles.front()->clusterPath, c.clusterPath) << c.parsePaths.front();
        EXPECT_EQ(project.dataFiles.front()->type, 3);
    }
}
