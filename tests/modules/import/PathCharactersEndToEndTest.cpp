// Imports from folders whose names hold ' ; $ & | (all legal names) and from a path of about
// 1,000 characters, over the WebSocket as the front end does it: a JSON trace, kernel CSV files,
// an operator bin file and a text cluster. Every view answers the rows it answers for the same
// input in a plainly named folder, the folder's path aside; control characters are still refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

// `components` components of 200 bytes under the test's folder (five: about 1,000 characters),
// each within the file system's 255, and the characters of the other folders inside them too.
std::string LongFolder(size_t components = 5)
{
    std::string folder;
    for (const char* tail : {"'", ";", "$", "&", "|"}) {
        if (components-- == 0) {
            break;
        }
        folder += (folder.empty() ? "" : "/") + std::string(199, 'd') + tail;
    }
    return folder;
}

const std::vector<std::string> FOLDERS = {"run's", "a;b", "x$y", "a|b", "a&b", "all ' ; $ & | in one", LongFolder()};

// Every occurrence of `from` in `text` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One view: its module, command and parameters, in which "<db>", "<rank>" and "<path>" stand for
// what the import of one folder gave.
struct View {
    std::string module;
    std::string command;
    std::string params;
};

struct Names {
    std::string db;    // the rank's database, the request's file
    std::string rank;  // the rank or card id
    std::string path;  // the imported file or folder
};

std::string Filled(const std::string& text, const Names& names)
{
    return Replaced(Replaced(Replaced(text, "<db>", names.db), "<rank>", names.rank), "<path>", names.path);
}

// The answers of `views` as "command -> body", the folder `root` written "<root>"; a refused view
// gives its error instead, so that a comparison shows which one and why. `ask` sends one view.
template <typename Ask>
std::vector<std::string> Answers(Ask ask, const std::vector<View>& views, const Names& names, const fs::path& root)
{
    std::vector<std::string> answers;
    for (const View& view : views) {
        const rapidjson::Document answer = ask(view, Filled(view.params, names));
        std::string text = view.command + " -> ";
        if (!answer.IsObject()) {
            text += "no answer";
        } else if (!answer["result"].GetBool()) {
            text += "refused: " + BackendSession::Text(answer["error"]);
        } else {
            // Slice ids are the storage's own and may differ between two imports of one file.
            static const std::regex sliceId(R"re("id":"[0-9]+")re");
            text += std::regex_replace(Replaced(BackendSession::Text(answer["body"]), root.string(), "<root>"),
                                       sliceId, R"("id":"#")");
        }
        answers.push_back(std::move(text));
    }
    return answers;
}

std::vector<std::string> Answers(BackendSession& backend, const std::vector<View>& views, const Names& names,
                                 const fs::path& root)
{
    const auto ask = [&backend, &names](const View& view, const std::string& params) {
        return backend.AskModule(view.module, view.command, params, names.db);
    };
    return Answers(ask, views, names, root);
}

class PathCharactersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // The folder of one case below the test's folder; the same inner layout for each.
    fs::path Root(const std::string& folder) const { return data.Path() / folder; }

    void ExpectServing()
    {
        EXPECT_TRUE(backend.HeartCheck()) << backend.Server().ReadLog();
    }

    Vorn::Test::TempDir data{"pendrask-path-characters"};
    BackendSession backend;
    int projects = 0;
};

// ---- JSON trace ----

std::string KernelTrace()
{
    auto trace = Vorn::Test::KernelE2EFixture::JsonTrace();
    trace.Thread(32, 10, "Stream 10");
    trace.Slice(32, 10, "MEMCPY_ASYNC", 3, 0.1, "memcpy", R"J({"operation":"HtoD","size(B)":64})J");
    trace.Slice(32, 10, "MEMCPY_ASYNC", 7, 0.05, "memcpy", R"J({"operation":"DtoH","size(B)":32})J");
    return trace.Text();
}

const std::vector<View> TRACE_VIEWS = {
    {"timeline", "unit/threadTraces",
     R"({"cardId":"<rank>","processId":"1","threadId":"7","metaType":"TEXT","startTime":0,"endTime":1000000,)"
     R"("timePerPx":1})"},
    {"timeline", "search/count",
     R"({"rankId":"<rank>","searchContent":"aten","isMatchCase":false,"isMatchExact":false})"},
    {"timeline", "flow/categoryList", R"({"rankId":"<rank>"})"},
    {"timeline", "unit/kernelE2ETime", R"({"rankId":"<rank>","startTime":0,"endTime":0,"current":1,"pageSize":10})"},
    {"timeline", "memcpy/total/list", R"({"rankId":"<rank>","current":1,"pageSize":10})"},
    {"timeline", "unit/systemView", R"({"rankId":"<rank>","layer":"Python","current":1,"pageSize":10})"},
};

TEST_F(PathCharactersEndToEnd, JsonTraceInAnyFolderImportsAndEveryViewAnswers)
{
    const auto importTrace = [this](const std::string& folder) -> std::optional<Names> {
        const fs::path root = Root(folder);
        Vorn::Test::MakeTrainingRun(root / "job" / "run0", 0, KernelTrace());
        const auto messages = backend.Import("trace" + std::to_string(++projects), root / "job");
        const auto cards = BackendSession::Cards(messages);
        if (cards.size() != 1) {
            ADD_FAILURE() << folder << ": " << (messages.empty() ? "no reply" : messages.back().text) << "\n"
                          << backend.ErrorLines().size() << " error lines";
            return std::nullopt;
        }
        return Names{messages.front().json["body"]["result"][0]["dbPath"].GetString(), cards.front(), ""};
    };
    const auto plain = importTrace("plain");
    ASSERT_TRUE(plain.has_value());
    const auto expected = Answers(backend, TRACE_VIEWS, *plain, Root("plain"));
    // The plain import's rows, so that equal answers mean rows and not two empty pages.
    EXPECT_NE(expected[0].find(R"("name":"aten::add")"), std::string::npos) << expected[0];
    EXPECT_NE(expected[1].find(R"("count":)"), std::string::npos) << expected[1];
    EXPECT_NE(expected[3].find("<built-in method step>"), std::string::npos) << expected[3];
    EXPECT_NE(expected[4].find("Stream 10"), std::string::npos) << expected[4];
    for (const std::string& answer : expected) {
        EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
    }

    for (const std::string& folder : FOLDERS) {
        SCOPED_TRACE(folder.substr(0, 40));
        const auto names = importTrace(folder);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(names->db.rfind(Root(folder).string(), 0), 0u) << names->db;
        EXPECT_EQ(Answers(backend, TRACE_VIEWS, *names, Root(folder)), expected);
    }
    ExpectServing();
}

// ---- Advisor views of a rank named by its path ----

// Operator slices the affinity rules replace, as framework profilers write them.
std::string AdvisedTrace()
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "Python").Thread(1, 2, "main").Thread(1, 4, "other");
    trace.Slice(1, 2, "aten::gelu", 10, 2, "cpu_op")
        .Slice(1, 4, "aten::rsqrt", 30, 1, "cpu_op")
        .Slice(1, 4, "aten::mul", 31, 1, "cpu_op");
    return trace.Text();
}

const std::string ADVISOR_PAGE = R"("current":1,"pageSize":10,"orderBy":"startTime","order":"ascend")";
const std::vector<View> ADVISOR_VIEWS = {
    {"advisor", "advisor/affinity_api", R"({"rankId":"<rank>",)" + ADVISOR_PAGE + "}"},
    {"advisor", "advisor/affinity_optimizer", R"({"rankId":"<rank>",)" + ADVISOR_PAGE + "}"},
    {"advisor", "advisor/aicpu_operator", R"({"rankId":"<rank>",)" + ADVISOR_PAGE + "}"},
    {"advisor", "advisor/brqnn_operator", R"({"rankId":"<rank>",)" + ADVISOR_PAGE + "}"},
    {"advisor", "advisor/operatorDispatch", R"({"rankId":"<rank>",)" + ADVISOR_PAGE + "}"},
    {"advisor", "advisor/operator_fusion", R"({"rankId":"<rank>",)" + ADVISOR_PAGE + "}"},
};

// A trace without a profiler info file beside its run is a rank named by the trace's path: the
// advisor views of such a rank answer from any folder, and its export writes one file in the
// project's folder.
TEST_F(PathCharactersEndToEnd, AdvisorViewsOfARankNamedByItsPathAnswer)
{
    const auto importTrace = [this](const std::string& folder) -> std::optional<Names> {
        const fs::path output = Root(folder) / "job" / "run0" / "ZORBEL_PROFILER_OUTPUT";
        Vorn::Test::WriteFile(output / "trace_view.json", AdvisedTrace());
        const std::string project = "advised" + std::to_string(++projects);
        const auto cards = BackendSession::Cards(backend.Import(project, Root(folder) / "job"));
        if (cards.size() != 1) {
            ADD_FAILURE() << folder << ": " << cards.size() << " cards\n" << backend.Server().ReadLog();
            return std::nullopt;
        }
        return Names{"", cards.front(), project};
    };
    // The export's file, its lines; the name holds the rank's path as one component.
    const auto exported = [this](const Names& names) {
        const auto messages = backend.SendUntil("advisor", "advisor/exportAffinityAPI",
                                                Filled(R"({"rankId":"<rank>"})", names), "advisor/exportAffinityAPI",
                                                names.path);
        if (messages.empty() || !messages.back().json["result"].GetBool()) {
            return std::vector<std::string>{"refused: " + (messages.empty() ? "" : messages.back().text)};
        }
        const fs::path file = messages.back().json["body"]["filePath"].GetString();
        const std::string name = file.filename().string();
        EXPECT_EQ(file.parent_path(), fs::path(names.rank).parent_path().parent_path().parent_path()) << file;
        EXPECT_NE(name.find("trace_view.json_"), std::string::npos) << name;
        EXPECT_LE(name.size(), 255u) << name;
        return Vorn::Test::ReadLines(file.string());
    };

    const auto plain = importTrace("plain");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->rank, (Root("plain") / "job" / "run0" / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json").string());
    const auto expected = Answers(backend, ADVISOR_VIEWS, *plain, Root("plain"));
    EXPECT_NE(expected[0].find(R"("originAPI":"aten::rsqrt, aten::mul")"), std::string::npos) << expected[0];
    // The kernel-based views have no kernel table in a trace alone and say so; none refuses
    // the rank id itself.
    for (const std::string& answer : expected) {
        EXPECT_EQ(answer.find(R"("code":1101)"), std::string::npos) << answer;
    }
    const auto expectedExport = exported(*plain);
    EXPECT_EQ(expectedExport.size(), 3u);  // the header and two advice rows

    for (const std::string& folder : FOLDERS) {
        SCOPED_TRACE(folder.substr(0, 40));
        const auto names = importTrace(folder);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(names->rank.rfind(Root(folder).string(), 0), 0u) << names->rank;
        EXPECT_EQ(Answers(backend, ADVISOR_VIEWS, *names, Root(folder)), expected);
        EXPECT_EQ(exported(*names), expectedExport);
    }
    ExpectServing();
}

// A control character names no folder of a user: the trace inside one is refused with a reason.
TEST_F(PathCharactersEndToEnd, JsonTraceInAFolderWithAControlCharacterFailsWithItsReason)
{
    const fs::path root = Root("tab\there");
    Vorn::Test::MakeTrainingRun(root / "job" / "run0", 0);
    const auto messages = backend.SendUntil("timeline", "import/action",
                                            Vorn::Test::ImportParams("tab", Replaced((root / "job").string(), "\t", "\\t"), "1"),
                                            "parse/fail");
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    EXPECT_TRUE(BackendSession::Cards(messages).empty());
    EXPECT_TRUE(backend.Server().WaitForLog("DB path contains a control character or NUL."));
    ExpectServing();
}

// ---- Kernel CSV files ----

constexpr const char* KERNEL_HEADER =
    "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),"
    "Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output Formats,"
    "aicore_time(us),mac_ratio(%),ub bw(GB/s)";

std::string Kernels()
{
    return std::string(KERNEL_HEADER) + "\n" +
           "0,1,1,Conv,Conv2D,static,AI_CORE,1.000,12.5,0.5,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW,10.5,0.5,1.5\n"
           "0,1,2,MatMul,MatMul,static,AI_CORE,2.000,4,0,2,\"2,2\",FLOAT16,ND,\"2,2\",FLOAT16,ND,3,0.25,2\n"
           "0,1,3,Add,Add,static,AI_VECTOR_CORE,3.000,2,0,1,\"8,16\",FLOAT,ND,\"8,16\",FLOAT,ND,1,0.1,0.5\n"
           "0,1,4,Add,Add,static,AI_VECTOR_CORE,4.000,1,0,1,\"8,16\",FLOAT,ND,\"8,16\",FLOAT,ND,1,0.1,0.5\n";
}

const std::vector<View> OPERATOR_VIEWS = {
    {"operator", "operator/category", R"({"rankId":"<rank>","group":"Operator","topK":-1})"},
    {"operator", "operator/compute_unit", R"({"rankId":"<rank>","group":"Operator Type","topK":-1})"},
    {"operator", "operator/statistic",
     R"({"rankId":"<rank>","group":"Operator Type","topK":-1,"current":1,"pageSize":10})"},
    {"operator", "operator/details", R"({"rankId":"<rank>","group":"Operator","topK":-1,"current":1,"pageSize":10})"},
    {"operator", "operator/more_info",
     R"({"rankId":"<rank>","group":"Operator Type","opType":"Add","accCore":"AI_VECTOR_CORE","current":1,)"
     R"("pageSize":10})"},
};

TEST_F(PathCharactersEndToEnd, KernelFilesInAnyFolderImportAndEveryOperatorViewAnswers)
{
    Vorn::Test::OperatorSession session;
    ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
    const auto importKernels = [this, &session](const std::string& folder) -> std::optional<Names> {
        const fs::path root = Root(folder);
        Vorn::Test::JsonTraceText trace;
        trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
        trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
        Vorn::Test::WriteFile(root / "rank" / "trace_view.json", trace.Text());
        Vorn::Test::WriteFile(root / "rank" / "kernel_details.csv", Kernels());
        const std::string project = "kernels" + std::to_string(++projects);
        const auto messages = session.Import(project, root / "rank", 1);
        const auto events = Vorn::Test::OperatorSession::OperatorEvents(messages);
        if (events.size() != 1) {
            ADD_FAILURE() << folder << ": " << events.size() << " operator events\n" << session.Server().ReadLog();
            return std::nullopt;
        }
        const auto& body = events.front()->json["body"];
        EXPECT_TRUE(body["status"].GetBool()) << events.front()->text;
        return Names{body["dbPath"].GetString(), body["rankId"].GetString(), project};
    };
    // The operator views over the operator session's client.
    const auto answers = [&session](const Names& names, const fs::path& root) {
        const auto ask = [&session](const View& view, const std::string& params) {
            return session.Ask(view.command, params);
        };
        return Answers(ask, OPERATOR_VIEWS, names, root);
    };
    // The export writes its file into the project's folder, named after the rank's file.
    const auto exported = [&session](const Names& names) {
        const auto answer = session.Ask(
            "operator/exportDetails", Filled(R"({"rankId":"<rank>","group":"Operator Type","topK":-1})", names),
            names.path);
        if (!answer.IsObject() || !answer["result"].GetBool()) {
            return std::vector<std::string>{"refused: " + (answer.IsObject() ? BackendSession::Text(answer) : "")};
        }
        return Vorn::Test::ReadLines(answer["body"]["filePath"].GetString());
    };

    const auto plain = importKernels("plain");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->rank, "[DRAVIK]" + plain->db + "__0");
    const auto expected = answers(*plain, Root("plain"));
    EXPECT_NE(expected[0].find(R"("name":"Conv")"), std::string::npos) << expected[0];
    EXPECT_NE(expected[3].find(R"("name":"MatMul")"), std::string::npos) << expected[3];
    const auto expectedExport = exported(*plain);
    EXPECT_EQ(expectedExport.size(), 4u);  // the header and three types

    for (const std::string& folder : FOLDERS) {
        SCOPED_TRACE(folder.substr(0, 40));
        const auto names = importKernels(folder);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(names->rank, "[DRAVIK]" + names->db + "__0");
        EXPECT_EQ(answers(*names, Root(folder)), expected);
        EXPECT_EQ(exported(*names), expectedExport);
    }

    // A rank id is a path: only a control character in it is refused, and the log says why.
    const auto refused = session.Ask("operator/category", Filled(OPERATOR_VIEWS[0].params,
                                                                 Names{"", R"([DRAVIK]/a\tb/x.db__0)", ""}));
    ASSERT_TRUE(refused.IsObject());
    EXPECT_FALSE(refused["result"].GetBool());
    EXPECT_EQ(Vorn::Test::ErrorCode(refused), 1101) << BackendSession::Text(refused);
    EXPECT_TRUE(session.Server().WaitForLog("rankId is invalid. Parameter contains a control character or NUL."));
    EXPECT_TRUE(session.HeartCheck()) << session.Server().ReadLog();
}

// ---- Profiler database ----

const std::vector<View> PROFILER_VIEWS = {
    {"timeline", "unit/threadTraces",
     R"({"cardId":"<rank>","processId":"0","threadId":"2","metaType":"Zorbel Hardware","startTime":0,)"
     R"("endTime":1000000000,"timePerPx":1})"},
    {"operator", "operator/details",
     R"({"rankId":"<rank>","group":"Operator","topK":-1,"current":1,"pageSize":10,"orderBy":"startTime",)"
     R"("order":"ascend"})"},
    {"summary", "summary/queryComputeDetail",
     R"({"rankId":"<rank>","timeFlag":"AI_CORE","currentPage":1,"pageSize":10,"orderBy":"startTime",)"
     R"("order":"ascend"})"},
};

// The sample profiler database with a platform table, in `root`/job/node, imported by a backend
// of its own (the rank ids of one host are the same in every folder): the views' answers, and
// in `events` the import's events as "<unit> <result> <message>", "success <card>", "fail ...".
std::optional<std::vector<std::string>> ImportProfilerDb(const fs::path& root, const fs::path& scratch,
                                                        std::vector<std::string>& events)
{
    // Built in `scratch` and moved in: the fixture's own SQLite takes no folder past 512 bytes.
    const fs::path built = Vorn::Test::BuildProfilerProject(scratch, "job", Vorn::Test::NUMA_PLATFORM_SQL);
    const fs::path db = root / "job/node/dravik_1.db";
    fs::create_directories(db.parent_path());
    fs::rename(built, db);
    Vorn::Test::OperatorSession session;
    if (!session.IsReady()) {
        ADD_FAILURE() << session.Server().ReadLog();
        return std::nullopt;
    }
    auto messages = session.Import("job", root / "job", 2);
    const Names names{db.string(), Vorn::Test::DeviceZeroRank(messages), ""};
    if (names.rank.empty()) {
        ADD_FAILURE() << root.string().size() << " bytes: " << session.Server().ReadLog();
        return std::nullopt;
    }
    // The units after the ranks' success: each once for the file.
    const auto units = [&messages] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const NamedMessage& m) { return m.name == "parse/unitCompleted"; });
    };
    if (units() < 3) {
        auto more = Vorn::Test::ReceiveMessagesUntil(session.Client(), "parse/unitCompleted", 3 - units(),
                                                     std::chrono::seconds(60));
        std::move(more.begin(), more.end(), std::back_inserter(messages));
    }
    for (const NamedMessage& message : messages) {
        const auto& body = message.json["body"];
        if (message.name == "parse/unitCompleted") {
            events.push_back(std::string(body["unitName"].GetString()) + " " +
                             (body["parseResult"].GetBool() ? "true " : "false ") + body["errorMsg"].GetString());
        } else if (message.name == "parse/success") {
            events.push_back(std::string("success ") + body["unit"]["metadata"]["cardAlias"].GetString());
        } else if (message.name == "parse/fail") {
            events.push_back("fail " + BackendSession::Text(body));
        }
    }
    std::sort(events.begin(), events.end());
    const auto ask = [&session](const View& view, const std::string& params) {
        return session.AskModule(view.module, view.command, params);
    };
    return Answers(ask, PROFILER_VIEWS, names, root);
}

// A profiler database is read in place through every reader of the import (its checks, the
// depth pass's own connection, the side index, the platform metrics, the operator and summary
// views), in a folder of any name and one of about 850 bytes, longer than SQLite's own limit.
TEST_F(PathCharactersEndToEnd, ProfilerDatabaseInAnyFolderImportsAndEveryViewAnswers)
{
    std::vector<std::string> expectedEvents;
    const auto expected = ImportProfilerDb(Root("plain"), Root("scratch"), expectedEvents);
    ASSERT_TRUE(expected.has_value());
    EXPECT_NE((*expected)[0].find(R"("name":"aten::mul","duration":300,"startTime":3000)"), std::string::npos)
        << (*expected)[0];
    EXPECT_NE((*expected)[1].find("Add_VectorKernel"), std::string::npos) << (*expected)[1];
    for (const std::string& answer : *expected) {
        EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
    }
    EXPECT_EQ(expectedEvents, (std::vector<std::string>{"CONNECTION_CATEGORY true ", "OVERLAP_ANALYSIS true ",
                                                        "WAIT_TIME true ", "success Platform Metrics",
                                                        "success rank-a", "success rank-a"}));

    for (const std::string& folder : {std::string("all ' ; $ & | in one"), LongFolder(4)}) {
        SCOPED_TRACE(folder.substr(0, 40));
        const size_t bytes = (Root(folder) / "job/node/dravik_1.db").string().size();
        EXPECT_GT(bytes, folder.size() > 512 ? 800u : 0u);
        std::vector<std::string> events;
        const auto answers = ImportProfilerDb(Root(folder), Root("scratch"), events);
        ASSERT_TRUE(answers.has_value()) << bytes << " bytes";
        EXPECT_EQ(*answers, *expected);
        EXPECT_EQ(events, expectedEvents);
    }
}

// ---- Operator bin file ----

const std::vector<View> SOURCE_VIEWS = {
    {"source", "source/code/file", R"({"sourceName":"src/main.cpp"})"},
    {"source", "source/api/line", R"({"coreName":"core1","sourceName":"src/main.cpp"})"},
    {"source", "source/api/line/dynamic", R"({"coreName":"core1","sourceName":"src/main.cpp"})"},
    {"source", "source/api/instructions", "{}"},
    {"source", "source/api/instructions/dynamic", R"({"coreName":"core1"})"},
    {"timeline", "unit/threadTraces",
     R"({"cardId":"<path>","processId":"core1","threadId":"VEC","metaType":"TEXT","startTime":0,"endTime":1000000,)"
     R"("timePerPx":1})"},
};

TEST_F(PathCharactersEndToEnd, BinFileNamedWithTheCharactersImportsAndEveryViewAnswers)
{
    const auto bin = Vorn::Test::OperatorBinContent({});
    const auto importBin = [this, &bin](const std::string& folder) -> std::optional<Names> {
        // The file's own name holds the characters too.
        const std::string path = bin.Write(Root(folder) / "op's;$&|.bin");
        const auto messages =
            backend.SendUntil("timeline", "import/action",
                              Vorn::Test::ImportParams("bin" + std::to_string(++projects), path, "1"),
                              "parse/unitCompleted");
        if (messages.empty() || !messages.front().json["body"]["isBinary"].GetBool()) {
            ADD_FAILURE() << folder << ": " << backend.Server().ReadLog();
            return std::nullopt;
        }
        for (const NamedMessage& message : messages) {
            EXPECT_NE(message.name, "parse/fail") << message.text;
        }
        return Names{"", path, path};
    };
    const auto plain = importBin("plain");
    ASSERT_TRUE(plain.has_value());
    const auto expected = Answers(backend, SOURCE_VIEWS, *plain, Root("plain"));
    EXPECT_NE(expected[2].find(R"("Lines":[{)"), std::string::npos) << expected[2];
    EXPECT_NE(expected[5].find(R"("name":"parent1")"), std::string::npos) << expected[5];
    for (const std::string& answer : expected) {
        EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
    }

    for (const std::string& folder : FOLDERS) {
        SCOPED_TRACE(folder.substr(0, 40));
        const auto names = importBin(folder);
        ASSERT_TRUE(names.has_value());
        const auto answers = Answers(backend, SOURCE_VIEWS, *names, Root(folder));
        ASSERT_EQ(answers.size(), expected.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i], expected[i]);
        }
    }
    ExpectServing();
}

// ---- Cluster ----

// 4 ranks in 2 groups, 2 steps; rank 0 runs the operators of group "g01".
Vorn::Test::ClusterOutputModel ClusterModel()
{
    Vorn::Test::ClusterOutputModel model;
    model.ranks = {"0", "1", "2", "3"};
    model.steps = {1, 2};
    model.groups = {{{"0", "1"}, "g01", "dp", "dp", "0"}, {{"2", "3"}, "g23", "dp", "dp", "1"}};
    model.operators = {{"allreduce_1", 0}, {"broadcast_2", 0}, {"allreduce_9", 1}};
    return model;
}

const std::vector<View> CLUSTER_VIEWS = {
    {"communication", "communication/operatorDetails",
     R"({"iterationId":"1","rankId":"0","stage":"s","groupIdHash":"g01","clusterPath":"<path>","pageSize":10,)"
     R"("currentPage":1})"},
    {"communication", "communication/bandwidth",
     R"({"iterationId":"1","rankId":"0","operatorName":"allreduce_1","stage":"s","groupIdHash":"g01",)"
     R"("clusterPath":"<path>"})"},
    {"communication", "communication/distribution",
     R"({"iterationId":"1","rankId":"0","operatorName":"broadcast_2","transportType":"SDMA","stage":"s",)"
     R"("groupIdHash":"g01","clusterPath":"<path>"})"},
    {"communication", "communication/matrix/sortOpNames",
     R"({"iterationId":"1","stage":"s","pgName":"dp","groupIdHash":"g01","clusterPath":"<path>"})"},
    {"communication", "communication/duration/operatorNames",
     R"({"iterationId":"1","stage":"s","pgName":"dp","groupIdHash":"g01","clusterPath":"<path>"})"},
    {"communication", "communication/advisor", R"({"clusterPath":"<path>"})"},
    {"summary", "summary/queryTopData", R"({"clusterPath":"<path>"})"},
    {"summary", "summary/query/parallelStrategy", R"({"clusterPath":"<path>"})"},
};

TEST_F(PathCharactersEndToEnd, ClusterInAnyFolderImportsAndEveryViewAnswers)
{
    const auto importCluster = [this](const std::string& folder) -> std::optional<Names> {
        const fs::path root = Root(folder) / "job";
        Vorn::Test::WriteTextClusterProject(root, ClusterModel());
        if (BackendSession::Cards(backend.ImportCluster("cluster" + std::to_string(++projects), root)).empty()) {
            ADD_FAILURE() << folder << ": no rank imported\n" << backend.Server().ReadLog();
            return std::nullopt;
        }
        const Names names{"", "", (root / "cluster").string()};
        // The cluster's own import ends after the ranks': ask until its database answers.
        const auto deadline = std::chrono::steady_clock::now() + BackendSession::IMPORT_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto answer = backend.AskModule("communication", CLUSTER_VIEWS[0].command,
                                                  Filled(CLUSTER_VIEWS[0].params, names));
            if (answer.IsObject() && answer["result"].GetBool()) {
                return names;
            }
            std::this_thread::yield();
        }
        ADD_FAILURE() << folder << ": the cluster never answered\n" << backend.Server().ReadLog();
        return std::nullopt;
    };
    const auto plain = importCluster("plain");
    ASSERT_TRUE(plain.has_value());
    const auto expected = Answers(backend, CLUSTER_VIEWS, *plain, Root("plain"));
    EXPECT_NE(expected[0].find(R"("operatorName":"allreduce_1")"), std::string::npos) << expected[0];
    EXPECT_NE(expected[6].find(R"("rankList":["0",)"), std::string::npos) << expected[6];
    for (const std::string& answer : expected) {
        EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
    }

    for (const std::string& folder : FOLDERS) {
        SCOPED_TRACE(folder.substr(0, 40));
        const auto names = importCluster(folder);
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(Answers(backend, CLUSTER_VIEWS, *names, Root(folder)), expected);
    }
    ExpectServing();
}

}  // namespace
