// Every CSV file of a JSON rank saved with a UTF-8 byte-order mark, as spreadsheet tools save
// them, imports as the same file without one: over the WebSocket after a real "import/action",
// each view of the rank answers the same rows either way.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// Builds the same rank folder with and without a UTF-8 mark in front of one CSV file and requires
// equal answers from six views of the imported rank. WriteRank generates the files, and Views
// imports the folder into a backend of its own and returns the answer of each view as text. The
// test first collects the answers of an unmarked rank for both kinds of kernel file and checks
// that they hold rows, then compares each marked rank with the unmarked one of the same kind.
// Without the first step, two equally empty or failed answers would pass as equal.
constexpr const char* MARK = "\xEF\xBB\xBF";
// Sixteen columns, and the rows in WriteRank have to match them: a quoted shape such as "61,128"
// is one field in spite of its comma.
constexpr const char* OP_SUMMARY_HEADER =
    "Device_id,Op Name,OP Type,Task Type,Task Start Time(us),Task Duration(us),Task Wait Time(us),Block Num,"
    "Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output Formats,aicore_time(us),"
    "aic_total_cycles";

// Picks which of two kernel files a rank gets, and serves as the key under which the unmarked
// answers are kept.
enum class KernelFile { DETAILS, OP_SUMMARY };


std::string Lines(const std::string& header, const std::vector<std::string>& rows)
{
    // The header starts at the first byte of the file, so a mark put in front of the text lands
    // directly before the first column name.
    std::string text = header + "\n";
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

// A rank of device 0 with a kernel file and the four memory files; `marked` (a file name)
// starts with a byte-order mark.
void WriteRank(const fs::path& folder, KernelFile kernels, const std::string& marked)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
    // Keyed by file name, so that `marked` can be looked up among the files really written.
    std::map<std::string, std::string> files{
        {"trace_view.json", trace.Text()},
        {"operator_memory.csv", Lines(Vorn::Test::MEMORY_OPERATOR_HEADER,
                                      {"opA,5,20,30,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0",
                                       "opB,7.5,40,60,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0"})},
        {"memory_record.csv", Lines(Vorn::Test::MEMORY_RECORD_CSV_HEADER,
                                    {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0", "ZEVK+QORM,30,3,4,0.5,s1,NPU:0"})},
        {"static_op_mem.csv", Lines(Vorn::Test::STATIC_OPERATOR_HEADER,
                                    {"0,TOTAL,m,L,0,0,9999", "0,Conv,m,L,0,5,2048", "0,Dup,m,L,3,4,512"})},
        {"npu_module_mem.csv", Lines(Vorn::Test::MODULE_MEMORY_HEADER, {"APP,20,300,NPU:0", "KLOV,30,100,NPU:0"})},
    };
    // A rank gets one of the two kernel files, never both, so the kernel views can only be fed by
    // the file under test.
    if (kernels == KernelFile::DETAILS) {
        files["kernel_details.csv"] =
            Lines(Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS,
                  {"0,1,1,Conv,Conv2D,static,AI_CORE,1.000,12.5,0.5,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW,10.5,0.5",
                   "0,1,2,MatMul,MatMul,static,AI_CORE,2.000,4,0,2,\"2,2\",FLOAT16,ND,\"2,2\",FLOAT16,ND,3,0.25"});
    } else {
        files["op_summary_20240404101010.csv"] =
            Lines(OP_SUMMARY_HEADER, {"0,MatMul_0,MatMul,AI_CORE,1.000,47.974,2.721,24,\"61,128\",FLOAT16,ND,"
                                      "\"9,128\",FLOAT16,ND,29.053,43.600",
                                      "0,Add_1,Add,AI_VECTOR_CORE,2.000,94.112,2.754,13,\"61,128\",FLOAT16,ND,"
                                      "\"61,128\",FLOAT16,ND,37.375,81.032"});
    }
    // A misspelt name would otherwise mark nothing, and the test would compare two unmarked ranks
    // and pass. On failure the function returns before it writes any file.
    ASSERT_EQ(marked.empty() || files.count(marked) != 0, true) << marked;
    for (const auto& [name, text] : files) {
        // An empty `marked` equals no file name, so every file is written without the mark.
        Vorn::Test::WriteFile(folder / name, name == marked ? MARK + text : text);
    }
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // Continues behind the inserted text, so the replacement itself is never searched.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The body of each view of the rank in `folder` after its import in a fresh backend, the
// folder's path written "<rank>"; "failed: <error>" for a view that failed.
std::map<std::string, std::string> Views(const fs::path& folder)
{
    // A new backend for each call keeps the state of an earlier import out of the answers.
    BackendSession backend;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(backend.IsReady());
    const auto cards = BackendSession::Cards(backend.Import("job", folder));
    EXPECT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
    const std::string db = (folder / "morvenic_data.db").string();
    // The operator requests name the rank by the database path between "[DRAVIK]" and "__0", the
    // memory requests by the bare path. Both strings leave the JSON object open, and each request
    // below adds its own members and the closing brace.
    const std::string kernels = R"({"rankId":"[DRAVIK])" + db + R"(__0","topK":-1,"current":1,)";
    const std::string memory = R"({"rankId":")" + db + R"(",)";
    // Each entry holds the module, the command and the parameters, in the order in which AskModule
    // takes them.
    const std::map<std::string, std::vector<std::string>> requests{
        {"kernels", {"operator", "operator/details", kernels + R"("group":"Operator","pageSize":50})"}},
        {"kernel types", {"operator", "operator/statistic", kernels + R"("group":"Operator Type","pageSize":50})"}},
        {"memory operators",
         {"memory", "Memory/view/operator", memory + R"("type":"Overall","currentPage":1,"pageSize":50})"}},
        {"memory usage", {"memory", "Memory/view/memoryUsage", memory + R"("type":"Overall"})"}},
        {"memory components",
         {"memory", "Memory/view/component",
          memory + R"("currentPage":1,"pageSize":10,"orderBy":"totalReserved","order":"descend"})"}},
        {"static operators",
         {"memory", "Memory/view/staticOpMemoryList", memory + R"("graphId":"L","currentPage":1,"pageSize":10})"}},
    };
    std::map<std::string, std::string> answers;
    for (const auto& [view, request] : requests) {
        const auto answer = backend.AskModule(request[0], request[1], request[2]);
        const bool ok = answer.IsObject() && answer["result"].GetBool();
        // The folder is replaced because the plain and the marked rank lie in different ones, and
        // a path in an answer would make them differ.
        answers[view] = Replaced(ok ? BackendSession::Text(answer["body"])
                                    : "failed: " + (answer.IsObject() && answer.HasMember("error")
                                                        ? BackendSession::Text(answer["error"])
                                                        : std::string("no answer")),
                                 folder.string(), "<rank>");
    }
    return answers;
}

// A number at `key` of the answer, -1 when there is none.
int64_t Count(const std::string& answer, const char* key)
{
    // A "failed: ..." answer is not JSON, so the document is no object and the result is -1, which
    // matches no expected count.
    rapidjson::Document document;
    document.Parse(answer.c_str());
    return document.IsObject() && document.HasMember(key) && document[key].IsInt64() ? document[key].GetInt64() : -1;
}

TEST(CsvByteOrderMarkEndToEnd, EachCsvFileOfARankReadsAsWithoutTheMark)
{
    struct Case {
        const char* marked;
        KernelFile kernels;
    };
    // Each CSV file is marked once. The op_summary file exists only in a rank of the OP_SUMMARY
    // kind; the memory files are tested with DETAILS.
    const std::vector<Case> cases = {
        {"kernel_details.csv", KernelFile::DETAILS},
        {"op_summary_20240404101010.csv", KernelFile::OP_SUMMARY},
        {"operator_memory.csv", KernelFile::DETAILS},
        {"memory_record.csv", KernelFile::DETAILS},
        {"static_op_mem.csv", KernelFile::DETAILS},
        {"npu_module_mem.csv", KernelFile::DETAILS},
    };
    Vorn::Test::TempDir data{"pendrask-csv-mark"};
    std::map<KernelFile, std::map<std::string, std::string>> plain;
    for (const KernelFile kernels : {KernelFile::DETAILS, KernelFile::OP_SUMMARY}) {
        // The map grows by one per pass, so the folders are plain0 and then plain1.
        const fs::path folder = data.Path() / ("plain" + std::to_string(plain.size())) / "rank0";
        WriteRank(folder, kernels, "");
        // The assignment yields the map's own element, so `views` refers to the stored answers and
        // not to a temporary.
        const auto& views = plain[kernels] = Views(folder);
        // Two rows were written to either kernel file and two to operator_memory.csv, so both
        // totals must be 2.
        EXPECT_EQ(Count(views.at("kernels"), "total"), 2) << views.at("kernels");
        EXPECT_EQ(Count(views.at("memory operators"), "totalNum"), 2) << views.at("memory operators");
        for (const auto& [view, answer] : views) {
            // rfind with position 0 looks at the start of the text only, so an answer that
            // contains the words further on does not count as failed.
            EXPECT_NE(answer.rfind("failed: ", 0), 0u) << view << ": " << answer;
        }
        // Rows of the memory record, module and static files.
        EXPECT_NE(views.at("memory usage").find(R"(["0.02","3","0.5","4"])"), std::string::npos)
            << views.at("memory usage");
        // KLOV is found only in npu_module_mem.csv and Dup, checked next, only in
        // static_op_mem.csv, so each name proves that its file was read.
        EXPECT_NE(views.at("memory components").find("KLOV"), std::string::npos) << views.at("memory components");
        EXPECT_NE(views.at("static operators").find("Dup"), std::string::npos) << views.at("static operators");
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.marked);
        const fs::path folder = data.Path() / ("marked" + std::to_string(i)) / "rank0";
        WriteRank(folder, c.kernels, c.marked);
        const auto marked = Views(folder);
        // Both maps are filled from the same request table, so at() finds every view.
        for (const auto& [view, answer] : plain.at(c.kernels)) {
            EXPECT_EQ(marked.at(view), answer) << view;
        }
    }
}

}  // namespace
