// "operator/exportDetails" of a text rank over the WebSocket: every line of the exported file is
// the line of the detail page's row at the same place, written by the export's own writer, for
// ties, "NA" cells, cells the CSV must quote or guard, with and without a top-K cut.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/operator/OperatorTables.h"
#include "tests/support/BackendSession.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Protocol::OperatorDetailInfoRes;
using Vorn::Test::OperatorSession;
using Vorn::Test::WriteFile;

// Shared by the kernel and the communication lines, which both go into one CSV under this single
// header.
constexpr const char* HEADER = Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS;

// Names the CSV must quote or guard, between plain ones.
const std::vector<std::string>& Names()
{
    // These are raw CSV cells that Kernels copies into its lines unchanged. A name with a comma or
    // a quote therefore brings its own quotes; without them "a,b" would push every later column
    // one place to the right.
    static const std::vector<std::string> names = {"Add", "\"a,b\"", "=SUM(A1)", "\"say \"\"hi\"\"\"", "-1.5",
                                                   "MatMul"};
    return names;
}

// Tied durations (1, 2 and 3 us), a start of 0 ("NA"), "NA" waits and counters, repeated names.
std::string Kernels(int count)
{
    std::string text = std::string(HEADER) + "\n";
    for (int i = 0; i < count; ++i) {
        // Only row 3 has no start; the others run from 1.250 to 40.250 for 40 kernels, so no two
        // of them share one.
        const std::string start = i == 3 ? "0" : std::to_string(1 + i) + ".250";
        const std::string wait = i % 4 == 1 ? "NA" : std::to_string(i) + ".0625";
        // Type and duration both follow i % 3, so all rows of one duration also share a type. The
        // first counter is "NA" at every fifth row and the second is empty at every sixth, so rows
        // 0 and 30 lack both, one as a word and one as an empty cell.
        text += "0,1," + std::to_string(i) + "," + Names()[i % Names().size()] + ",T" + std::to_string(i % 3) +
                ",static," + (i % 7 == 0 ? "AI_VECTOR_CORE" : "AI_CORE") + "," + start + "," +
                std::to_string(1 + i % 3) + "," + wait + ",1,\"8,16\",FLOAT,ND,\"8,16\",FLOAT,ND," +
                (i % 5 == 0 ? "NA" : std::to_string(i) + ".5") + "," + (i % 6 == 0 ? "" : "0.5") + "\n";
    }
    return text;
}

// Communication operators of unequal durations after the kernels, with no counter values.
std::string CommunicationLines()
{
    std::string text;
    for (int i = 0; i < 5; ++i) {
        // The durations come out as 1, 3, 5, 2 and 4 us for i = 0 to 4. They are all different and
        // not in file order, so longest first has one answer: 2, 4, 1, 3, 0. The starts from 60.5
        // lie after the last kernel's 40.250, and the run of commas leaves the shapes, types,
        // formats and both counters empty.
        text += "0,1," + std::to_string(100 + i) + ",hesk_allReduce_" + std::to_string(i) +
                ",allReduce,static,COMMUNICATION," + std::to_string(60 + i) + ".5," + std::to_string(1 + (i * 7) % 5) +
                ",0,1,,,,,,,,\n";
    }
    return text;
}

fs::path MakeRank(const fs::path& folder, bool communication = false)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
    WriteFile(folder / "trace_view.json", trace.Text());
    // The communication lines are appended to the same file, after the 40 kernels, so the flag
    // adds five rows and changes none of the others.
    WriteFile(folder / "kernel_details.csv", Kernels(40) + (communication ? CommunicationLines() : ""));
    return folder;
}

std::string FileText(const fs::path& path)
{
    // Binary mode keeps the bytes as written, with no newline translation. A file that cannot be
    // opened gives an empty string, which the search for the header's line end then reports.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Member(const rapidjson::Value& row, const std::string& name)
{
    return row.HasMember(name.c_str()) && row[name.c_str()].IsString() ? row[name.c_str()].GetString() : "<none>";
}

// The lines the export must write after its header: the page's rows through the row writer.
std::string ExpectedLines(const rapidjson::Value& page)
{
    // The counter names are taken from the page itself, so the rows carry whichever counters the
    // answer announces.
    std::vector<std::string> counters;
    for (const auto& name : page["pmuHeaders"].GetArray()) {
        counters.emplace_back(name.GetString());
    }
    std::string lines;
    for (const auto& entry : page["data"].GetArray()) {
        // The values shown for a row sit in its "compare" object.
        const auto& shown = entry["compare"];
        OperatorDetailInfoRes row;
        row.name = Member(shown, "name");
        row.type = Member(shown, "type");
        row.accCore = Member(shown, "accCore");
        row.startTime = Member(shown, "startTime");
        row.duration = Member(shown, "duration");
        row.waitTime = Member(shown, "waitTime");
        row.blockNum = Member(shown, "blockNum");
        row.inputShape = Member(shown, "inputShape");
        row.inputType = Member(shown, "inputType");
        row.inputFormat = Member(shown, "inputFormat");
        row.outputShape = Member(shown, "outputShape");
        row.outputType = Member(shown, "outputType");
        row.outputFormat = Member(shown, "outputFormat");
        for (const std::string& counter : counters) {
            // Keyed by header name, since the writer gets only the row and no separate list of
            // counters.
            row.pmuValues[counter] = Member(shown, counter);
        }
        // The export's writer is used on this side too, so the comparison proves which rows,
        // values and order were exported, not how a cell is quoted. The test checks quoting by
        // searching the file's text.
        lines += Vorn::Module::Operator::WriteOperatorRow(row);
    }
    return lines;
}

TEST(TextRankExportEndToEnd, EveryLineIsTheDetailPagesRowInPageOrder)
{
    Vorn::Test::TempDir data{"pendrask-text-export"};
    const fs::path folder = MakeRank(data.Path() / "job");
    OperatorSession session;
    ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
    const std::string rank = Vorn::Test::DeviceZeroRank(session.Import("job", folder, 1));
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // One import serves all three settings, and each one asks for the page and the export with the
    // same topK. Only -1 has its row count checked; for 7 and 0 the export just has to agree with
    // the page.
    for (const std::string& rest : {std::string(R"("topK":-1)"), std::string(R"("topK":7)"),
                                    std::string(R"("topK":0)")}) {
        SCOPED_TRACE(rest);
        // A page size of 100 is more than the 40 kernels, so one page holds all rows the export
        // can write.
        const auto page = session.Ask("operator/details", R"({"rankId":")" + rank +
                                                              R"(","group":"Operator","current":1,"pageSize":100,)" +
                                                              rest + "}");
        ASSERT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
        // The export's request also carries "job", the name the folder was imported under.
        const auto exported = session.Ask(
            "operator/exportDetails", R"({"rankId":")" + rank + R"(","group":"Operator",)" + rest + "}", "job");
        ASSERT_TRUE(exported["result"].GetBool()) << Vorn::Test::BackendSession::Text(exported);
        const std::string text = FileText(exported["body"]["filePath"].GetString());
        const size_t headerEnd = text.find('\n');
        ASSERT_NE(headerEnd, std::string::npos);
        // Everything after the header line is compared as one string, so an extra, missing or
        // moved line fails as surely as a wrong cell.
        EXPECT_EQ(text.substr(headerEnd + 1), ExpectedLines(page["body"]));
        // The name checks need the uncut file. The "a,b" rows have i % 6 == 1 and so last 2 us,
        // while 13 rows last 3 us; a cut to the seven longest would leave them out.
        if (rest == R"("topK":-1)") {
            EXPECT_EQ(page["body"]["data"].Size(), 40u);
            // The guarded name has a backslash in front of its equals sign; the doubled one here
            // is only the C++ escape.
            EXPECT_NE(text.find("\\=SUM(A1)"), std::string::npos);
            EXPECT_NE(text.find("\"a,b\""), std::string::npos);
        }
    }
}

// Communication rows have no counters. A page ordered by a counter column is refused by the
// request's check with its reason (a counter is no order column of the view), not failed in
// the query; the export takes no order and writes the rows longest first.
TEST(TextRankExportEndToEnd, CommunicationRowsAskedInACounterOrderAreRefusedByTheCheck)
{
    Vorn::Test::TempDir data{"pendrask-text-export"};
    const fs::path folder = MakeRank(data.Path() / "job", true);
    OperatorSession session;
    ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
    const std::string rank = Vorn::Test::DeviceZeroRank(session.Import("job", folder, 1));
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // Fixes the rank, the group and topK, so that the page, the refused pages and the export
    // differ only in `rest`. The name "job" goes along for the export alone.
    const auto ask = [&session, &rank](const std::string& command, const std::string& rest) {
        return session.Ask(command,
                           R"({"rankId":")" + rank + R"(","group":"Communication Operator","topK":-1,)" + rest + "}",
                           command == "operator/exportDetails" ? "job" : "");
    };
    const auto page = ask("operator/details", R"("current":1,"pageSize":100)");
    ASSERT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
    // Five of the file's 45 rows are communication lines, so the group must have left out all 40
    // kernels.
    ASSERT_EQ(page["body"]["data"].Size(), 5u);
    const auto& counters = page["body"]["pmuHeaders"];
    // The headers are listed although none of these rows has a value for them; the loop below
    // needs them as order columns.
    ASSERT_EQ(counters.Size(), 2u);
    for (const auto& counter : counters.GetArray()) {
        const auto refused = ask("operator/details", R"("current":1,"pageSize":100,"orderBy":")" +
                                                         std::string(counter.GetString()) + R"(","order":"descend")");
        EXPECT_FALSE(refused["result"].GetBool()) << counter.GetString();
        // The code is compared as well as the result, so a request that fails for another reason
        // does not pass as the refusal.
        EXPECT_EQ(Vorn::Test::ErrorCode(refused), 1101) << Vorn::Test::BackendSession::Text(refused);
    }
    // The same kind of order that the page refuses is sent with the export, which must still
    // succeed.
    const auto exported = ask("operator/exportDetails", R"("orderBy":"aicore_time","order":"ascend")");
    ASSERT_TRUE(exported["result"].GetBool()) << Vorn::Test::BackendSession::Text(exported);
    const std::string text = FileText(exported["body"]["filePath"].GetString());
    std::string exportedNames;
    std::istringstream lines(text.substr(text.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        // Cutting at the first comma gives the whole name, because the name is the first cell and
        // these names contain neither commas nor quotes.
        exportedNames += line.substr(0, line.find(',')) + "\n";
    }
    std::string pageNames;
    for (const auto& entry : page["body"]["data"].GetArray()) {
        pageNames += Member(entry["compare"], "name") + "\n";
    }
    EXPECT_EQ(exportedNames, pageNames);
    // Equal lists alone would also pass if both had the same wrong order, so the first name is
    // pinned: row 2 lasts 5 us, the longest of the five.
    EXPECT_EQ(pageNames.substr(0, pageNames.find('\n')), "hesk_allReduce_2");  // the longest first
}

}  // namespace
