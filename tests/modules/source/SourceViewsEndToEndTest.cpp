// The source, line and instruction views over the WebSocket, after a real "import/action" of a
// generated operator bin file; their answers before any import and after a reset; bad
// parameters and a bin file that went away.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/source/DataBlock.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Test;

namespace {

// One character past the 500 that TOO_LONG names; the parameter cases pair it with a name of
// exactly 500, which is accepted.
const std::string LONG_NAME(501, 'n');
constexpr const char* ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
constexpr const char* TOO_LONG = "Parameter length exceeds the upper limit 500.";
constexpr const char* EMPTY = "Parameter is empty.";

// Builds a JSON string literal by hand: say "x" becomes "say \"x\"" with the outer quotes added.
// Quotes and backslashes are the characters it escapes, so the text passed in must hold no control
// characters such as a newline.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// Both values go through Quoted and so always arrive as JSON strings. Cases that need a number, a
// list or a missing key write their JSON out by hand instead.
std::string LineParams(const std::string& core, const std::string& source)
{
    return R"({"coreName":)" + Quoted(core) + R"(,"sourceName":)" + Quoted(source) + "}";
}

// Gives the names in the order the answer holds them, so a test can check the order of columns as
// well as their presence. RapidJSON requires the value to be an object here.
std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

// GoogleTest builds a new fixture for each test, so each one has its own backend and directory,
// and an import in one test can't fill the views of another.
class SourceViewsEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a backend
    // that isn't ready.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // Returns once "parse/unitCompleted" has come in, because the views are filled by the import
    // and a question asked earlier could meet half-loaded data. The path goes back to the caller
    // so that a test can move or cut the file later.
    std::string ImportBin(const OperatorBinOptions& options, const std::string& name)
    {
        const auto path = OperatorBinContent(options).Write(dir.Path() / name);
        const auto messages =
            backend.SendUntil("timeline", "import/action", ImportParams(name, path, "1"), "parse/unitCompleted");
        // An ASSERT can't be used here: it returns without a value, and this method returns a
        // string.
        EXPECT_FALSE(messages.empty()) << backend.Server().ReadLog();
        return path;
    }

    // Sends one command to the source module and hands back the whole answer, success or refusal.
    // Callers look at "result" themselves, or go through Refusal when they expect a failure.
    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        auto answer = backend.AskModule("source", command, params);
        EXPECT_TRUE(answer.IsObject()) << command << " " << params;
        // Indexing a value that isn't an object trips RapidJSON's own assertion, so the module
        // name is checked only after the kind is known.
        if (answer.IsObject()) {
            EXPECT_EQ(std::string(answer["moduleName"].GetString()), "source");
        }
        return answer;
    }

    // The failure text of a refused request (code 9999).
    std::string Refusal(const std::string& command, const std::string& params)
    {
        const auto answer = Ask(command, params);
        // A success has no error to read, so it is reported and left here before "error" is
        // indexed. The empty text returned then also fails the caller's comparison.
        if (!answer.IsObject() || answer["result"].GetBool()) {
            ADD_FAILURE() << command << " " << params << " was not refused";
            return "";
        }
        EXPECT_EQ(answer["error"]["code"].GetInt(), 9999);
        return answer["error"]["message"].GetString();
    }

    BackendSession backend;
    TempDir dir{"pendrask-source-views"};
};

TEST_F(SourceViewsEndToEnd, FixedLinesAndTypedInstructionsOfTheImportedFile)
{
    // The first two flags are swapped in the typed-lines test below: this order gives fixed lines
    // with typed instructions, the other order the reverse.
    const auto path = ImportBin({false, true, 1, true, 73}, "fixed-lines.bin");
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {MAIN_SOURCE_NAME, MAIN_SOURCE_TEXT}, {KERNEL_SOURCE_NAME, KERNEL_SOURCE_TEXT}, {"missing.cpp", ""}}) {
        // A source the file doesn't hold is answered as a success with empty content, which is why
        // "missing.cpp" can share the loop with the two real sources.
        const auto answer = Ask("source/code/file", R"({"sourceName":)" + Quoted(name) + "}");
        EXPECT_TRUE(answer["result"].GetBool());
        EXPECT_EQ(std::string(answer["body"]["fileContent"].GetString()), text);
    }

    auto answer = Ask("source/api/line", LineParams("core1", MAIN_SOURCE_NAME));
    EXPECT_EQ(BackendSession::Text(answer["body"]),
              R"({"lines":[{"Line":1,"Instruction Executed":5,"Cycle":2.5,"Address Range":[["0x10","0x20"]]},)"
              R"({"Line":3,"Instruction Executed":7,"Cycle":0.0,"Address Range":[["0x30","0x38"]]}]})")
        << "line 2 spent nothing on the core";
    // A core the file doesn't know is no error for this view: it succeeds with an empty list.
    answer = Ask("source/api/line", LineParams("core9", MAIN_SOURCE_NAME));
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(BackendSession::Text(answer["body"]), R"({"lines":[]})");
    answer = Ask("source/api/line/dynamic", LineParams("core0", MAIN_SOURCE_NAME));
    EXPECT_EQ(BackendSession::Text(answer["body"]),
              R"({"Lines":[{"Line":1,"Instructions Executed":4,"Cycles":1.5,"Address Range":[["0x10","0x20"]]},)"
              R"({"Line":3,"Instructions Executed":0,"Cycles":2.5,"Address Range":[["0x30","0x38"]]}]})");

    // A numeric core name and an unknown key don't refuse this command, and the answer is the
    // instruction text as a whole.
    answer = Ask("source/api/instructions", R"({"coreName":3,"anything":[1]})");
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_EQ(std::string(answer["body"]["instructions"].GetString()), TypedInstructionsText());

    answer = Ask("source/api/instructions/dynamic", R"({"coreName":"core1"})");
    // A reference into answer, which is assigned again further down; body must not be used after
    // that.
    const auto& body = answer["body"];
    EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"Instructions", "Instructions Dtype", "Core"}));
    EXPECT_EQ(std::string(body["Core"].GetString()), "core1");
    // Fatal, since the checks below index both elements.
    ASSERT_EQ(body["Instructions"].Size(), 2u);
    const auto& first = body["Instructions"][0];
    EXPECT_EQ(std::string(first["Address"].GetString()), "0x10") << "ordered by address";
    EXPECT_EQ(first["Cycles"].GetInt(), 4);
    EXPECT_EQ(first["Ratio"].GetDouble(), 0.75);
    // The register state is a string holding JSON, not a nested array. r1 has length 2, so it
    // shows up in both instructions with progress 0 and then 1; r2 has length 1 and is gone from
    // the second.
    EXPECT_EQ(std::string(first["GPR Status"].GetString()),
              R"([{"name":"r1","state":1,"progress":0,"length":2},{"name":"r2","state":2,"progress":0,"length":1}])");
    EXPECT_EQ(std::string(body["Instructions"][1]["GPR Status"].GetString()),
              R"([{"name":"r1","state":1,"progress":1,"length":2}])");
    // Unlike the register state, the stall value is a real nested object.
    EXPECT_EQ(BackendSession::Text(body["Instructions"][1]["Stall"]), R"({"Percent":2.5,"Details":{"bank":4}})");
    EXPECT_EQ(BackendSession::Text(body["Instructions Dtype"]),
              R"({"Instructions":{"Address":3,"Cycles":1,"GPR Status":5,"Ratio":2,"Source":3,"Stall":100}})");
    // An empty core name is accepted here and echoed back as it came. The values show which core
    // was used: 3 cycles at the first address, where core1 had 4.
    answer = Ask("source/api/instructions/dynamic", R"({"coreName":""})");
    EXPECT_EQ(std::string(answer["body"]["Core"].GetString()), "");
    EXPECT_EQ(answer["body"]["Instructions"][0]["Cycles"].GetInt(), 3) << "the first core's values";

    // The file goes away: its texts are read again and come back empty, the lookups answer.
    std::filesystem::rename(path, path + ".moved");
    EXPECT_EQ(std::string(Ask("source/api/instructions", "{}")["body"]["instructions"].GetString()), "");
    EXPECT_EQ(std::string(Ask("source/code/file", R"({"sourceName":"src/main.cpp"})")["body"]["fileContent"].GetString()),
              "");
    // The line lookups don't need the file any more: core1 still has the two lines it had before
    // the rename.
    EXPECT_EQ(Ask("source/api/line", LineParams("core1", MAIN_SOURCE_NAME))["body"]["lines"].Size(), 2u);
    // The file has to be back under its old name before it can be cut. It then exists and can be
    // opened but ends too early, a different failure from a missing file.
    std::filesystem::rename(path + ".moved", path);
    std::filesystem::resize_file(path, 100);
    EXPECT_EQ(std::string(Ask("source/api/instructions", "{}")["body"]["instructions"].GetString()), "")
        << "a truncated file";
}

TEST_F(SourceViewsEndToEnd, TypedLinesAndFixedInstructionsOfTheImportedFile)
{
    ImportBin({true, false, 0, false, 90}, "typed-lines.bin");
    const auto answer = Ask("source/api/line/dynamic", LineParams("core1", MAIN_SOURCE_NAME));
    const auto& body = answer["body"];
    // "Files Dtype" comes with typed lines; the fixed lines of the test above had "Lines" alone.
    EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"Lines", "Files Dtype"}));
    // The type table names Blob and Odd as well, although the lines themselves leave those two
    // columns out.
    EXPECT_EQ(BackendSession::Text(body["Files Dtype"]),
              R"({"Lines":{"Blob":5,"Cycles":2,"Instructions Executed":1,"Line":1,"Odd":7,"Pipe":3,"Stall":100}})");
    ASSERT_EQ(body["Lines"].Size(), 2u);
    const auto& line = body["Lines"][0];
    EXPECT_EQ(MemberNames(line).front(), "Pipe") << "text columns first";
    const auto names = MemberNames(line);
    // Counting back from the end needs at least three names; the six are Pipe, three numbers, the
    // ranges and Stall.
    const std::vector<std::string> tail(names.end() - 3, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Cycles", "Address Range", "Stall"}))
        << "numbers, the ranges, then the stall objects";
    EXPECT_EQ(names.size(), 6u) << "JSON and unknown columns are not carried";
    EXPECT_EQ(std::string(line["Pipe"].GetString()), "CUBE");
    EXPECT_EQ(line["Line"].GetInt(), 1);
    EXPECT_EQ(line["Instructions Executed"].GetInt(), 5);
    EXPECT_EQ(line["Cycles"].GetDouble(), 2.5);
    EXPECT_EQ(BackendSession::Text(line["Stall"]), R"({"Percent":12.5,"Details":{"mem":3,"sync":1}})");
    EXPECT_FALSE(body["Lines"][1].HasMember("Pipe")) << "an empty column is absent";
    // Typed lines treat an unknown core differently from the fixed ones, which gave core9 an empty
    // list. "VEC" instead of core1's "CUBE" shows that another core's values were used.
    const auto unknown = Ask("source/api/line/dynamic", LineParams("core9", MAIN_SOURCE_NAME));
    EXPECT_EQ(std::string(unknown["body"]["Lines"][0]["Pipe"].GetString()), "VEC") << "the first core stands in";
    EXPECT_EQ(BackendSession::Text(Ask("source/api/line", LineParams("core0", MAIN_SOURCE_NAME))["body"]),
              R"({"lines":[]})") << "no fixed lines in this file";

    // Fixed instructions carry neither "Core" nor "Instructions Dtype", and the text comparison
    // also pins the order of their keys.
    const auto instructions = Ask("source/api/instructions/dynamic", R"({"coreName":"core1"})");
    EXPECT_EQ(BackendSession::Text(instructions["body"]),
              R"({"Instructions":[{"Source":"src/main.cpp:1","Address":"0x10","Zorbel Inner Code":"vadd v0, v1",)"
              R"("Cycles":4,"Instructions Executed":2,"Pipe":"VEC","RealStallCycles":1,"TheoreticalStallCycles":1},)"
              R"({"Source":"src/kernel.cpp:2","Address":"0x20","Zorbel Inner Code":"mov r1, r2","Cycles":6,)"
              R"("Instructions Executed":3,"Pipe":"SCALAR","RealStallCycles":0,"TheoreticalStallCycles":2}]})");
}

TEST_F(SourceViewsEndToEnd, BadParametersAreRefusedWithTheCheckText)
{
    ImportBin({false, true, 0, false, 90}, "params.bin");
    struct Case {
        std::string command;
        std::string params;
        std::string error;  // empty: answered as a success
    };
    const std::string name500(500, 'n');
    // A value of the wrong kind counts as empty, so 7 gives the empty text for a source name. Core
    // names are checked before source names: an empty core with source ";" reports the empty one.
    // The dynamic instruction view allows an empty core, so false and even params that are no
    // object succeed there.
    const std::vector<Case> cases = {
        {"source/code/file", R"({"sourceName":""})", EMPTY},
        {"source/code/file", R"({"sourceName":")" + LONG_NAME + R"("})", TOO_LONG},
        {"source/code/file", R"({"sourceName":")" + name500 + R"("})", ""},
        {"source/code/file", R"({"sourceName":"a;b"})", ILLEGAL},
        {"source/code/file", R"({"sourceName":"it's"})", ILLEGAL},
        {"source/code/file", R"({"sourceName":"say \"x\""})", ILLEGAL},
        {"source/code/file", R"({"sourceName":"a -- b"})", ""},
        {"source/code/file", R"({"sourceName":"a\u0000;"})", ""},
        {"source/code/file", R"({"sourceName":7})", EMPTY},
        {"source/api/line", R"({"coreName":"","sourceName":";"})", EMPTY},
        {"source/api/line", R"({"coreName":"core0","sourceName":";"})", ILLEGAL},
        {"source/api/line", R"({"coreName":["core0"],"sourceName":"a"})", EMPTY},
        {"source/api/line/dynamic", R"({"coreName":"core0","sourceName":")" + LONG_NAME + R"("})", TOO_LONG},
        {"source/api/line/dynamic", R"({"coreName":"core0'","sourceName":"a"})", ILLEGAL},
        {"source/api/instructions/dynamic", R"({"coreName":")" + LONG_NAME + R"("})", TOO_LONG},
        {"source/api/instructions/dynamic", R"({"coreName":"a|b"})", ILLEGAL},
        {"source/api/instructions/dynamic", R"({"coreName":false})", ""},
        {"source/api/instructions/dynamic", R"("not an object")", ""},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters so that the 501-character names don't flood the failure output.
        SCOPED_TRACE(c.command + " " + c.params.substr(0, 80));
        if (c.error.empty()) {
            EXPECT_TRUE(Ask(c.command, c.params)["result"].GetBool());
        } else {
            EXPECT_EQ(Refusal(c.command, c.params), c.error);
        }
    }
    // Of the cases above, "a|b" is the one that produces this log text for this command.
    EXPECT_TRUE(backend.Server().WaitForLog(
        std::string("Parameter of command source/api/instructions/dynamicis invalid, error:") + ILLEGAL));
    // The same session still serves another module after all the refusals.
    EXPECT_TRUE(backend.AskModule("global", "heartCheck", "{}")["result"].GetBool());
}

TEST_F(SourceViewsEndToEnd, BeforeAnyImportAndAfterAResetEachViewAnswersEmpty)
{
    // One set of expectations serves both moments, so a reset must leave the views just as they
    // are before any import.
    const auto askAll = [this](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(BackendSession::Text(Ask("source/code/file", R"({"sourceName":"a.cpp"})")["body"]),
                  R"({"fileContent":""})");
        EXPECT_EQ(BackendSession::Text(Ask("source/api/line", LineParams("c", "a"))["body"]), R"({"lines":[]})");
        EXPECT_EQ(BackendSession::Text(Ask("source/api/line/dynamic", LineParams("c", "a"))["body"]), R"({"Lines":[]})");
        EXPECT_EQ(BackendSession::Text(Ask("source/api/instructions", "{}")["body"]), R"({"instructions":""})");
        EXPECT_EQ(BackendSession::Text(Ask("source/api/instructions/dynamic", R"({"coreName":"c"})")["body"]),
                  R"({"Instructions":[]})");
    };
    askAll("before any import");
    ImportBin({}, "reset.bin");
    // Shows that the import did fill the views; without it, the empty answers after the reset
    // would prove nothing.
    EXPECT_EQ(Ask("source/api/line/dynamic", LineParams("core0", MAIN_SOURCE_NAME))["body"]["Lines"].Size(), 2u);
    // The reset goes to the timeline module yet must empty the source views too. Its own answer is
    // awaited before they are asked again.
    const auto reset = backend.SendUntil("timeline", "remote/reset", "{}", "remote/reset");
    ASSERT_FALSE(reset.empty());
    askAll("after a reset");
}

}  // namespace


// A small file whose register view would take gigabytes: the import goes on, the instruction view
// says which limit refused it, and the other views and the backend keep serving.
TEST_F(SourceViewsEndToEnd, RegisterViewPastItsLimitIsRefusedWithTheLimit)
{
    using namespace Vorn::Module::Source;
    OperatorBinBuilder bin;
    bin.AddSource(MAIN_SOURCE_NAME, MAIN_SOURCE_TEXT).AddJson(API_FILE, TypedLinesText());
    // 2000 registers that are never released go well past the limit of 1024 quoted in the refusal
    // below.
    bin.AddJson(API_INSTRUCTION, UnreleasedRegistersText(2000), 73).AddJson(TIMELINE, TimelineText(1, 2));
    const auto path = bin.Write(dir.Path() / "registers.bin");
    const auto messages =
        backend.SendUntil("timeline", "import/action", ImportParams("registers.bin", path, "1"), "parse/unitCompleted");
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();

    // The limit applies when the view is asked for, not during the import, which has already
    // completed at this point.
    EXPECT_EQ(Refusal("source/api/instructions/dynamic", R"({"coreName":"core0"})"),
              "The register view holds at most 1024 registers alive at once; the instructions keep more alive.");
    const auto lines = Ask("source/api/line/dynamic", LineParams("core0", MAIN_SOURCE_NAME));
    EXPECT_TRUE(lines["result"].GetBool()) << BackendSession::Text(lines);
    EXPECT_TRUE(backend.HeartCheck());
}
