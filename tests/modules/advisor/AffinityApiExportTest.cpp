// The CSV export of the affinity-API advice: cells, lines, the file in the project's folder,
// its failures and the size limit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ParamsParser.h"
#include "modules/advisor/AffinityApiExport.h"
#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/advisor/AdvisorTraceDouble.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace AdvisorTest {
namespace {

using Vorn::Module::Advisor::AffinityApiExporter;
using Vorn::Protocol::AffinityAPIItem;
using Vorn::Protocol::ExportAffinityAPIRequest;
using Vorn::Protocol::ExportAffinityAPIResponse;
using Vorn::Test::LogCapture;

// RFC 4180 reading: the cells of each line.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text)
{
    // Starting with one line that holds one empty cell means lines.back().back() is valid from the
    // first character on.
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote character and a single one ends
            // the quoted part. The look-ahead tests the size first, so a quote that is the last
            // character of the text closes the cell and reads nothing past the end.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                lines.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                lines.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            lines.back().emplace_back();
        } else if (c == '\n') {
            // A line feed starts a new line only outside quotes; within them it is added to the
            // cell above. The new line again gets one empty cell, so the next character has a
            // place to go.
            lines.emplace_back(1);
        } else {
            lines.back().back() += c;
        }
    }
    // A text ending in a line feed has opened one line too many by now. The text must therefore
    // end in a line feed: without it, this would drop the last real line.
    lines.pop_back();  // after the last line feed
    return lines;
}

// Reads in binary mode, so carriage returns, line feeds and sizes are compared as they are on
// disk. A file that can't be opened gives an empty string rather than an error, which then fails
// the comparison with the expected text.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order of these eight names is the order in which ItemsCsvText lists an item's fields. It is
// a std::string, so the byte order mark literal can be joined to it with +.
const std::string HEADER = "Name,Origin API,Replacement API,Start Time,Duration(ns),Process Id,Thread Id,Notes\n";

// The cells through the cell guard, joined into one line.
std::string CsvLine(const std::vector<std::string>& cells)
{
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        // The comma is added outside the guard, since a comma passed through it would come back
        // quoted. The parentheses are needed: without them, + would bind before the conditional.
        line += (i > 0 ? "," : "") + AffinityApiExporter::EscapeCsvCell(cells[i]);
    }
    return line + "\n";
}

// The reference the export's file is read against: every row as the answer's items (one page
// of all rows), each item a line of its cells through the guard.
std::vector<AffinityAPIItem> AllRowsAsItems(Vorn::Module::Advisor::AffinityApiQuery query)
{
    // Page 1 at the largest 32-bit page size puts all rows of these tests into one answer. The
    // query is a copy, so the caller's paging fields stay as they were.
    query.current = 1;
    query.pageSize = 4294967295U;
    Vorn::Protocol::AffinityAPIResponse response;
    int32_t code = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. After a failed query the test goes on with whatever the response
    // holds.
    EXPECT_TRUE(Vorn::Module::Advisor::QueryAffinityApi(query, response, code)) << code;
    return response.data;
}

std::string ItemsCsvText(const std::vector<AffinityAPIItem>& items)
{
    // The three bytes are the UTF-8 byte order mark. They count towards the file size and have to
    // be cut off before the text is read as CSV.
    std::string text = "\xEF\xBB\xBF" + HEADER;
    for (const AffinityAPIItem& item : items) {
        // The numbers go through the guard as well; as plain digits they come out unchanged.
        text += CsvLine({item.name, item.originAPI, item.replaceAPI, std::to_string(item.startTime),
                         std::to_string(item.duration), item.pid, item.tid, item.note});
    }
    return text;
}

TEST(AffinityApiCsvTest, TheCellGuard)
{
    // Two rules meet here. A leading =, @, + or - gets a backslash, unless the cell is a signed
    // number: "-abc" changes while "-5" does not, and the "=" inside "a=b" is left alone. A comma,
    // quote, line feed or carriage return makes the cell quoted. When both apply, the backslash
    // lands inside the quotes, as "=x\n" shows.
    const std::pair<std::string, std::string> cases[] = {
        {"=SUM(A1)", "\\=SUM(A1)"}, {"@x", "\\@x"},   {"-abc", "\\-abc"}, {"+x", "\\+x"},
        {"-5", "-5"},               {"+1", "+1"},     {"12", "12"},       {"a=b", "a=b"},
        {"", ""},                   {"a, b", "\"a, b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"x\ny", "\"x\ny\""},       {"=x\n", "\"\\=x\n\""}, {"a\rb", "\"a\rb\""},
    };
    for (const auto& [cell, written] : cases) {
        EXPECT_EQ(AffinityApiExporter::EscapeCsvCell(cell), written) << cell;
    }
}

TEST(AffinityApiCsvTest, EveryLineReadsBackAsEightCells)
{
    // The empty last cell leaves the line ending in a comma, and that still has to read back as
    // eight cells.
    const std::vector<std::string> plain{"aten::gelu", "aten::gelu", "plusket.fast_gelu", "100", "20", "7", "8", ""};
    const std::vector<std::string> awkward{"aten::x,\"y\"\nz", "aten::rsqrt, aten::mul", "plusket.fast_gelu", "100", "20",
                                           "7",  "8", "=HYPERLINK(\"x\")\r\n"};
    const std::string text = CsvLine(plain) + CsvLine(awkward);
    EXPECT_EQ(text, "aten::gelu,aten::gelu,plusket.fast_gelu,100,20,7,8,\n"
                    "\"aten::x,\"\"y\"\"\nz\",\"aten::rsqrt, aten::mul\",plusket.fast_gelu,"
                    "100,20,7,8,\"\\=HYPERLINK(\"\"x\"\")\r\n\"\n");
    const auto lines = ReadCsv(text);
    // This stops the test before lines[1] is indexed below. Two lines are expected although the
    // text has more line feeds, because those within quoted cells belong to the cell.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.size(), 8u);
    }
    EXPECT_EQ(lines[1][0], awkward[0]);
    EXPECT_EQ(lines[1][1], awkward[1]);
    // Quoting is undone by reading, but the backslash is part of the written cell, so it comes
    // back with the text.
    EXPECT_EQ(lines[1][7], "\\" + awkward[7]);
}

TEST(AffinityApiCsvTest, RequestChecks)
{
    // One request is changed step by step: each refused field is repaired before the next one is
    // broken, so each message can be tied to one cause.
    ExportAffinityAPIRequest request;
    request.rankId = "0";
    std::string text;
    EXPECT_TRUE(AffinityApiExporter::CheckRequest(request, text));  // orderBy and order defaults
    // Equal times are accepted, so a range of 5 to 5 passes and 5 to 4 is the first that is
    // refused.
    request.startTime = request.endTime = 5;
    EXPECT_TRUE(AffinityApiExporter::CheckRequest(request, text));
    request.endTime = 4;
    EXPECT_FALSE(AffinityApiExporter::CheckRequest(request, text));
    EXPECT_EQ(text, "[Advisor] start time is bigger than end time");
    request.endTime = 5;
    request.orderBy.clear();
    EXPECT_FALSE(AffinityApiExporter::CheckRequest(request, text));
    EXPECT_EQ(text, "[Advisor] Failed to check orderBy.Parameter is empty.");
    request.orderBy = "duration";
    request.rankId.clear();
    EXPECT_FALSE(AffinityApiExporter::CheckRequest(request, text));
    EXPECT_EQ(text, "[Advisor] Failed to check rankId.Parameter is empty.");
    // Shell characters, spaces and a length above 600 are no reason to refuse a rank that is a
    // path; the line feed in the next request is.
    request.rankId = "/runs/it's a;b|c&d$e/" + std::string(600, 'x') + "/trace_view.json";
    EXPECT_TRUE(AffinityApiExporter::CheckRequest(request, text)) << text;
    request.rankId = "/runs/a\nb";
    EXPECT_FALSE(AffinityApiExporter::CheckRequest(request, text));
    EXPECT_EQ(text, "[Advisor] Failed to check rankId.Parameter contains a control character or NUL.");
}

// The project explorer of this program lives in one folder for all tests; each test names
// its own project.
class AffinityApiExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A function-local static lives until the program ends, so the folder outlasts this
        // function and logPath keeps naming a folder that exists while the tests run.
        static Vorn::Test::TempDir logs("pendrask-advisor-log");
        Vorn::Server::ParamsParser::Instance()->GetOption().logPath = logs.Path().string();
    }

    // A failed ASSERT in here returns from this helper only. The test is marked as failed but
    // carries on, so a later export error may just be a result of the project not having been
    // saved.
    void SaveProject(const std::string& name, const std::string& fileName)
    {
        auto project = Vorn::Test::Global::Project(name, fileName, 0, Vorn::Test::Global::File(fileName, 0, fileName));
        ASSERT_TRUE(Vorn::Module::Global::ProjectExplorerManager::Instance().SaveProjectExplorerInfo(project, true));
    }

    // The order fields and the time range keep the request's own defaults; tests that need others
    // set them on the result.
    ExportAffinityAPIRequest Request(const std::string& rankId, const std::string& projectName) const
    {
        ExportAffinityAPIRequest request;
        request.rankId = rankId;
        request.projectName = projectName;
        return request;
    }

    // Lists regular files at any depth below the root and leaves out folders, so an empty project
    // folder adds nothing. The iteration order is unspecified, which is harmless as long as one
    // file at most is expected.
    std::vector<std::filesystem::path> Files() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path())) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // The root must stay declared before the folder, since members are initialised in declaration
    // order and the folder's path is built from it. That path is only a text here: each test
    // creates the directory itself.
    Vorn::Test::TempDir root{"pendrask-advisor-export"};
    std::string folder = (root / "project").string();
    // Shared with the registered trace, so calls filled in after the registration are still seen
    // by the export.
    std::shared_ptr<TraceAnswers> answers = std::make_shared<TraceAnswers>();
};

TEST_F(AffinityApiExportTest, TwoRowsGoToAFileInTheProjectFolder)
{
    std::filesystem::create_directories(folder);
    SaveProject("two-rows", folder);
    RegisteredTrace trace("0", answers);
    // A call is given by start and end, while the file shows start and duration: 300 to 350 is
    // written as 300,50 and 100 to 120 as 100,20.
    answers->calls[1] = {Call("aten::gelu", 100, 120), Call("aten::linear", 300, 350, "7", "7", 1)};
    AffinityApiExporter exporter;
    ExportAffinityAPIResponse response;
    int32_t code = 0;
    std::string failure;
    ASSERT_TRUE(exporter.Export(Request("0", "two-rows"), response, code, failure));
    EXPECT_EQ(response.count, 2u);
    EXPECT_FALSE(response.exceedingFileLimit);
    const std::filesystem::path path(response.filePath);
    EXPECT_EQ(path.parent_path(), std::filesystem::path(folder));
    const std::string name = path.filename().string();
    // rfind with position 0 matches at the start of the name only. The part between this prefix
    // and ".csv" depends on the clock, so just the two ends are checked.
    EXPECT_EQ(name.rfind("advisor_affinity_api_0_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".csv");
    // Missing order texts take "duration" and "descend": the longer call first.
    EXPECT_EQ(ReadFile(response.filePath), "\xEF\xBB\xBF" + HEADER +
                                               "aten::linear,aten::linear,plusket.npu_linear,300,50,7,7,\n"
                                               "aten::gelu,aten::gelu,plusket.fast_gelu,100,20,7,7,\n");
}

TEST_F(AffinityApiExportTest, NoRowsGiveAHeaderOnlyFile)
{
    std::filesystem::create_directories(folder);
    SaveProject("no-rows", folder);
    RegisteredTrace trace("0", answers);
    AffinityApiExporter exporter;
    ExportAffinityAPIResponse response;
    int32_t code = 0;
    std::string failure;
    // A trace without matching calls is a success with count 0, not a failure, and the file is
    // still written.
    ASSERT_TRUE(exporter.Export(Request("0", "no-rows"), response, code, failure));
    EXPECT_EQ(response.count, 0u);
    EXPECT_EQ(ReadFile(response.filePath), "\xEF\xBB\xBF" + HEADER);
}

TEST_F(AffinityApiExportTest, FailuresLeaveNoFile)
{
    std::filesystem::create_directories(folder);
    SaveProject("failures", folder);
    // This project's recorded path is a regular file, so nothing can be created beneath it. It is
    // also the one file under the root, which makes it the expected listing after each case.
    const std::string fileProject = (root / "a-file").string();
    std::ofstream(fileProject) << "x";
    SaveProject("file-project", fileProject);
    // A failure is told in one of two ways: with code 0 and a text, as in the first two cases, or
    // with a code of its own and an empty text, as in the other three.
    const struct {
        std::string rankId;
        std::string project;
        bool failQuery;
        std::vector<std::vector<Vorn::Protocol::FlowDetailItem>> calls;
        std::string logLine;
        int32_t code;
        std::string failure;  // what the user reads when no code says it; its start
    } cases[] = {
        {"0", "no-such-project", false, {}, "[Advisor] Project information is missing when exporting affinity API.",
         0, "The project 'no-such-project' is not recorded: the export has no folder to write into."},
        {"0", "file-project", false, {}, "[Advisor] File path is invalid in export affinity API.", 0,
         "The export cannot be written into " + fileProject + ": "},
        {"0", "failures", true, {}, "Failed to Query Affinity API from database.", 9102, ""},
        {"0", "failures", false, {{Call("aten::gelu", 500, 400)}},
         "The original data seems to have an issue, as the end time is smaller than the timestamp.", 3103, ""},
        {"no-trace", "failures", false, {}, "Failed to get connection for Affinity API export. fileId:no-trace", 3001,
         ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // Each case has its own answers instead of the fixture's, so the query failure and the
        // call that ends before it starts (500 to 400) can't carry over into the next case.
        auto shared = std::make_shared<TraceAnswers>();
        shared->fail = c.failQuery;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            shared->calls[i] = c.calls[i];
        }
        // Stays null for "no-trace", so nothing is registered under that rank. Otherwise the
        // pointer keeps the registration alive to the end of the case.
        std::unique_ptr<RegisteredTrace> trace;
        if (c.rankId != "no-trace") {
            trace = std::make_unique<RegisteredTrace>(c.rankId, shared);
        }
        AffinityApiExporter exporter;
        ExportAffinityAPIResponse response;
        // Starts at -1, a value no case expects, so a code of 0 proves that Export has set it.
        int32_t code = -1;
        std::string failure;
        EXPECT_FALSE(exporter.Export(Request(c.rankId, c.project), response, code, failure))
            << c.rankId << " " << c.project;
        EXPECT_EQ(code, c.code) << c.rankId << " " << c.project;
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        // The prefix comparison above passes for any text when the expected one is empty. This
        // line closes that gap by requiring that no text is given in those cases.
        EXPECT_EQ(failure.empty(), c.failure.empty()) << failure;
        EXPECT_TRUE(log.Contains(c.logLine)) << c.logLine;
        EXPECT_EQ(Files(), (std::vector<std::filesystem::path>{fileProject})) << c.rankId << " " << c.project;
    }
}

// Imported traces and bin files are ranks named by their path: the export still writes one
// file, in the project's folder, its name one component of at most 255 bytes.
TEST_F(AffinityApiExportTest, PathRankIdsExportIntoTheProjectFolder)
{
    std::filesystem::create_directories(folder);
    SaveProject("paths", folder);
    answers->calls[1] = {Call("aten::gelu", 100, 120)};
    // The path has 322 characters (6 + 300 + 16), more than a 255-byte file name can hold, so the
    // name has to be shortened.
    const std::string longPath = "/runs/" + std::string(300, 'd') + "/trace_view.json";
    const struct {
        std::string rankId;
        // Both kinds of slash become "_", while dots, ";" and "$" stay: "../0" gives ".._0". An
        // empty stem marks the long path, which is checked by its ending instead.
        std::string stem;  // the name up to the seconds
    } cases[] = {
        {"../0", "advisor_affinity_api_.._0_"},
        {"a\\b", "advisor_affinity_api_a_b_"},
        {"/runs/a;b/x$y/trace_view.json", "advisor_affinity_api__runs_a;b_x$y_trace_view.json_"},
        {longPath, ""},
    };
    for (const auto& c : cases) {
        RegisteredTrace trace(c.rankId, answers);
        AffinityApiExporter exporter;
        ExportAffinityAPIResponse response;
        int32_t code = 0;
        std::string failure;
        ASSERT_TRUE(exporter.Export(Request(c.rankId, "paths"), response, code, failure)) << c.rankId;
        const std::filesystem::path path(response.filePath);
        // For "../0" this shows that the dots did not lead out of the project folder.
        EXPECT_EQ(path.parent_path(), std::filesystem::path(folder)) << c.rankId;
        const std::string name = path.filename().string();
        EXPECT_LE(name.size(), 255u);
        if (!c.stem.empty()) {
            EXPECT_EQ(name.rfind(c.stem, 0), 0u) << name;
        } else {
            // The shortened name keeps the end of the path, where the trace's file name is, and
            // loses characters from the front.
            EXPECT_NE(name.find("d_trace_view.json_"), std::string::npos) << name;
        }
        EXPECT_EQ(ReadFile(response.filePath), "\xEF\xBB\xBF" + HEADER + "aten::gelu,aten::gelu,plusket.fast_gelu,100,20,7,7,\n");
        std::filesystem::remove(path);
    }
}

TEST_F(AffinityApiExportTest, TheSizeLimitIsPassedByOneByte)
{
    std::filesystem::create_directories(folder);
    SaveProject("limit", folder);
    RegisteredTrace trace("0", answers);
    answers->calls[1] = {Call("aten::gelu", 100, 120)};
    int32_t code = 0;
    Vorn::Module::Advisor::AffinityApiQuery all;
    all.rankId = "0";
    // The expected size comes from the reference text, byte order mark and header included, and
    // not from an earlier export.
    const uint64_t size = ItemsCsvText(AllRowsAsItems(all)).size();
    // A file of exactly the limit is within it; with the limit one byte lower, the same file
    // exceeds it.
    for (const uint64_t limit : {size, size - 1}) {
        AffinityApiExporter exporter(limit);
        ExportAffinityAPIResponse response;
        std::string failure;
        ASSERT_TRUE(exporter.Export(Request("0", "limit"), response, code, failure));
        EXPECT_EQ(response.exceedingFileLimit, limit < size) << limit;
        // Passing the limit only raises the flag. The export still succeeds and the file is
        // complete, not cut at the limit.
        EXPECT_EQ(ReadFile(response.filePath).size(), size) << limit;
    }
}

// Exports of one second take the plain name, then "_1", "_2" ...; a file already there under
// any of those names is left as it was.
TEST_F(AffinityApiExportTest, ExportsOfOneSecondGetNamesOfTheirOwn)
{
    std::filesystem::create_directories(folder);
    SaveProject("same-second", folder);
    RegisteredTrace trace("0", answers);
    answers->calls[1] = {Call("aten::gelu", 100, 120)};
    // The last argument is the attempt number: 0 adds nothing to the name, 2 adds "_2".
    EXPECT_EQ(AffinityApiExporter::CsvFileName("0", 1700000000, 0), "advisor_affinity_api_0_1700000000.csv");
    EXPECT_EQ(AffinityApiExporter::CsvFileName("0", 1700000000, 2), "advisor_affinity_api_0_1700000000_2.csv");
    // The plain and the first numbered name of every second the test may run in are taken.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::string> planted;
    // Two names for each of 120 seconds make 240 planted files. The exports below must fall within
    // that span to meet them.
    for (int64_t second = now; second < now + 120; ++second) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            planted.push_back(folder + "/" + AffinityApiExporter::CsvFileName("0", second, attempt));
            std::ofstream(planted.back()) << "kept";
        }
    }
    // The link's target does not exist. std::filesystem::exists follows links and would call this
    // name free, and a plain open for writing would create the target, so the name has to be
    // claimed in a way that counts the link itself as taken.
    std::filesystem::create_symlink(root / "nowhere", folder + "/" + AffinityApiExporter::CsvFileName("0", now, 2));
    std::set<std::string> paths;
    for (int round = 0; round < 4; ++round) {
        AffinityApiExporter exporter;
        ExportAffinityAPIResponse response;
        int32_t code = 0;
        std::string failure;
        ASSERT_TRUE(exporter.Export(Request("0", "same-second"), response, code, failure)) << round;
        // insert reports false for a path already in the set, so two exports that share a name
        // fail here.
        EXPECT_TRUE(paths.insert(response.filePath).second) << response.filePath;
        EXPECT_EQ(ReadFile(response.filePath), "\xEF\xBB\xBF" + HEADER + "aten::gelu,aten::gelu,plusket.fast_gelu,100,20,7,7,\n");
    }
    for (const std::string& path : planted) {
        EXPECT_EQ(ReadFile(path), "kept") << path;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "nowhere")) << "the link was not followed";
}

// The file written straight from the kept rows is the text of the rows made into items, byte
// for byte, in every order: each rule's run on threads of awkward process and thread texts,
// ties of start and duration, a call ending as it starts, and more than one write chunk.
TEST_F(AffinityApiExportTest, TheFileIsTheTextOfTheRowsAsItems)
{
    std::filesystem::create_directories(folder);
    SaveProject("as-items", folder);
    RegisteredTrace trace("as-items", answers);
    // Eight texts, combined below: the thread text changes with each thread and the process text
    // after every eighth, so 64 threads in a row cover all pairs. Thread 10, for instance, gets
    // "-5" as thread and "=1+1" as process.
    const std::vector<std::string> texts{"7", "=1+1", "-5", "a,b", "say \"hi\"", "x\ny", "@a", "\xC3\xA9t\xC3\xA9"};
    const auto& rules = Vorn::Module::Advisor::AffinityApiRules();
    uint64_t thread = 0;
    for (int round = 0; round < 400; ++round) {
        for (const auto& rule : rules) {
            auto& calls = answers->calls[thread];
            const std::string& tid = texts[thread % texts.size()];
            const std::string& pid = texts[(thread / texts.size()) % texts.size()];
            // All rules of a round begin at the same time on different threads, which gives equal
            // start times across threads.
            uint64_t start = 1000 * static_cast<uint64_t>(round);
            for (const auto& element : rule.Elements()) {
                // Uses the number of calls already on the thread: the first five calls last 0, 10,
                // 20, 0 and 0. The zeros are calls that end as they start, and the repeats are
                // ties of duration.
                const uint64_t duration = calls.size() % 3 == 0 ? 0 : 10 * (calls.size() % 4);
                calls.push_back(Call(element.back(), start, start + duration, tid, pid));
                // The size now includes the call just added, so the start moves by 5 after odd
                // counts only. In round 1 the calls start at 1000, 1005, 1005, 1010 and so on,
                // giving ties within a thread.
                start += calls.size() % 2 == 0 ? 0 : 5;
            }
            ++thread;
        }
    }
    for (const std::string& orderBy : Vorn::Module::Advisor::AffinityApiSortColumns()) {
        for (const std::string order : {"ascend", "descend"}) {
            ExportAffinityAPIRequest request = Request("as-items", "as-items");
            request.orderBy = orderBy;
            request.order = order;
            // Must carry the same rank, column and order as the request; otherwise the two texts
            // would differ in the order of rows alone.
            Vorn::Module::Advisor::AffinityApiQuery query;
            query.rankId = request.rankId;
            query.orderBy = orderBy;
            query.order = order;
            const std::vector<AffinityAPIItem> items = AllRowsAsItems(query);
            const std::string expected = ItemsCsvText(items);
            ASSERT_GT(expected.size(), size_t{1} << 20U) << "the fixture spans more than one write chunk";
            AffinityApiExporter exporter;
            ExportAffinityAPIResponse response;
            int32_t code = 0;
            std::string failure;
            ASSERT_TRUE(exporter.Export(request, response, code, failure)) << failure;
            EXPECT_EQ(response.count, items.size());
            EXPECT_FALSE(response.exceedingFileLimit);
            // Comparing inside EXPECT_TRUE makes a mismatch print the column and order, not two
            // texts of more than a megabyte each.
            EXPECT_TRUE(ReadFile(response.filePath) == expected) << orderBy << " " << order;
        }
    }
}

// Each line of the file is its cells through the cell guard, joined: every awkward cell as the
// process and as the thread of a call, the numbers at their ends.
TEST_F(AffinityApiExportTest, EachLineIsItsCellsThroughTheGuard)
{
    std::filesystem::create_directories(folder);
    SaveProject("cells", folder);
    RegisteredTrace trace("cells", answers);
    const std::vector<std::string> cells{"aten::mul", "", "=1+1", "-5", "-x", "+", "@a", "a,b", "say \"hi\"",
                                         "x\ny", "\r", "\xC3\xA9t\xC3\xA9", "12"};
    // The last pair is the largest of its kind that fits: start plus duration is 2^64 - 2, so the
    // end does not wrap round to a time before the start.
    const std::vector<std::pair<uint64_t, uint64_t>> numbers{{0, 0}, {100, 20}, {UINT64_MAX / 2, UINT64_MAX / 2}};
    uint64_t thread = 0;
    for (const std::string& cell : cells) {
        for (const auto& [start, duration] : numbers) {
            // Each call sits alone on its own thread key and gives one row: 13 cells with 3 number
            // pairs in 2 positions make 78. The awkward cell is the thread text here and the
            // process text in the next line.
            answers->calls[thread++] = {Call("aten::gelu", start, start + duration, cell, "7")};
            answers->calls[thread++] = {Call("aten::gelu", start, start + duration, "7", cell)};
        }
    }
    const ExportAffinityAPIRequest request = Request("cells", "cells");
    Vorn::Module::Advisor::AffinityApiQuery query;
    query.rankId = request.rankId;
    query.orderBy = request.orderBy;
    query.order = request.order;
    const std::vector<AffinityAPIItem> items = AllRowsAsItems(query);
    ASSERT_EQ(items.size(), thread);
    AffinityApiExporter exporter;
    ExportAffinityAPIResponse response;
    int32_t code = 0;
    std::string failure;
    ASSERT_TRUE(exporter.Export(request, response, code, failure)) << failure;
    const std::string text = ReadFile(response.filePath);
    EXPECT_EQ(text, ItemsCsvText(items));
    // Skips the three bytes of the byte order mark, which would otherwise be read as part of the
    // first header cell.
    const auto lines = ReadCsv(text.substr(3));
    // The extra line is the header, so 79 lines are expected. A line feed or carriage return left
    // unquoted in a cell would show up here or in the comparison above.
    ASSERT_EQ(lines.size(), 1 + items.size());
    for (const auto& line : lines) {
        EXPECT_EQ(line.size(), 8u);
    }
}

}  // namespace
}  // namespace AdvisorTest
