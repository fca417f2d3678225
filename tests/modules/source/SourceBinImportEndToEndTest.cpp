// Operator bin files imported over the WebSocket as the front end does it: the reply's source
// facts, the events of the timeline's parse and its slices, each failure reported once,
// baselines, a second import, and files that are bad in one way each.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

using namespace Vorn::Test;

namespace {

// Block types as the bin file stores them. The tests below also write type 4, the instruction
// block, as a bare number.
constexpr uint8_t TIMELINE = 2;
constexpr uint8_t API_FILE = 3;
// Import looks for this text in each message it receives, so a reply or event that still carries
// it fails the test that imported.
constexpr const char* OLD_ANSWER = "The simulated timeline of operator binaries is not supported yet.";

// Matches the whole message name. The count covers just the messages handed in, so an event that
// arrives after the awaited one is not part of it.
size_t CountNamed(const std::vector<Answer>& messages, const std::string& name)
{
    size_t count = 0;
    for (const auto& m : messages) {
        count += m.name == name ? 1 : 0;
    }
    return count;
}

// The value must be an array of strings, since rapidjson asserts on other types. Order is kept, so
// comparisons with the result also check the order of the reply.
std::vector<std::string> Texts(const rapidjson::Value& array)
{
    std::vector<std::string> texts;
    for (const auto& value : array.GetArray()) {
        texts.emplace_back(value.GetString());
    }
    return texts;
}

// The rank of an imported bin file is its path, so callers pass the path as the card. Both texts
// go into the JSON unescaped and must hold no quotes or backslashes. The window from 0 to 1000000
// has to cover the slices a test expects.
std::string LaneParams(const std::string& rank, const std::string& core)
{
    return R"({"cardId":")" + rank + R"(","processId":")" + core +
           R"(","threadId":"VEC","metaType":"TEXT","startTime":0,"endTime":1000000,"timePerPx":1})";
}

// "name|depth" of every slice of a lane answer, depth by depth.
std::vector<std::string> Lane(const rapidjson::Document& answer)
{
    // A refused or missing answer gives the same empty list as a lane without slices, so a test
    // that expects slices fails on both, with no crash on a missing body.
    std::vector<std::string> slices;
    if (!answer.IsObject() || !answer["result"].GetBool()) {
        return slices;
    }
    for (const auto& depth : answer["body"]["data"].GetArray()) {
        for (const auto& slice : depth.GetArray()) {
            slices.push_back(std::string(slice["name"].GetString()) + "|" + std::to_string(slice["depth"].GetInt()));
        }
    }
    return slices;
}

// Each test gets its own backend session, folder and project counter, because gtest builds a new
// fixture object per test. Cases looped over inside one test share all three, so they need
// distinct file names and must undo the switches they set.
class SourceBinImportEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test talks to a server
    // that did not start. The server's log goes into the failure text.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // "import/action" as a new project, every message up to the event named `last`.
    std::vector<Answer> Import(const std::string& path, const std::string& last)
    {
        // The counter goes up before the name is built: the first import is "p1". Callers that put
        // the counter into a file name read it before this call, so "0op.bin" belongs to "p1".
        auto messages = backend.SendUntil("timeline", "import/action", ImportParams("p" + std::to_string(++project), path, "1"), last);
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        // Callers therefore test for an empty list themselves before they use front() or back().
        EXPECT_FALSE(messages.empty()) << backend.Server().ReadLog();
        for (const auto& m : messages) {
            EXPECT_EQ(m.text.find(OLD_ANSWER), std::string::npos) << m.text;
        }
        return messages;
    }

    // Run after failures to show that the server process survived them. The object check comes
    // first, so a missing answer is a failed expectation and not an access into a null document.
    void ExpectServing()
    {
        const auto answer = backend.AskModule("global", "heartCheck", "{}");
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << backend.Server().ReadLog();
    }

    BackendSession backend;
    TempDir dir{"pendrask-source-e2e"};
    int project = 0;
};

TEST_F(SourceBinImportEndToEnd, TheReplyNamesTheFileAndItsTimelineArrivesWithDepths)
{
    // The two core lists hold the expected "name|depth" texts of the lanes, in the order in which
    // Lane collects them.
    struct Case {
        std::string name;
        OperatorBinOptions options;
        std::vector<std::string> core1;
        std::vector<std::string> core2;
    };
    // The options are, in order: typed lines, typed instructions, number of timeline blocks,
    // cacheline records, instruction version. The two layouts are crossed so that each is read
    // once in typed and once in fixed form.
    const std::vector<Case> cases = {
        {"typed lines, fixed instructions", {true, false, 2, true, 73},
         {"parent1|0", "child1_0|1", "child1_1|1"}, {"parent2|0", "child2_0|1", "child2_1|1"}},
        {"fixed lines, typed instructions", {false, true, 2, true, 41},
         {"parent1|0", "child1_0|1", "child1_1|1"}, {"parent2|0", "child2_0|1", "child2_1|1"}},
        {"no timeline", {true, false, 0, false, 90}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter makes the names "0op.bin", "1op.bin" and "2op.bin". The path is also the
        // rank the lanes are asked by, so one name for all cases would mix their timelines.
        const auto path = OperatorBinContent(c.options).Write(dir.Path() / (std::to_string(project) + "op.bin"));
        const auto messages = Import(path, "parse/unitCompleted");
        // Stops before front() and back() are taken of an empty list, which would be undefined
        // behaviour.
        ASSERT_FALSE(messages.empty());
        const auto& reply = messages.front().json["body"];
        EXPECT_TRUE(reply["isBinary"].GetBool());
        EXPECT_EQ(Texts(reply["coreList"]), OPERATOR_CORES);
        EXPECT_EQ(Texts(reply["sourceList"]), (std::vector<std::string>{KERNEL_SOURCE_NAME, MAIN_SOURCE_NAME}));
        EXPECT_EQ(reply["hasCachelineRecords"].GetBool(), c.options.cachelineRecords);
        EXPECT_EQ(reply["instrVersion"].GetInt(), c.options.instrVersion);
        // Each of these small blocks reports progress once: two blocks give two events, and a file
        // without a timeline gives none but still ends in one success.
        EXPECT_EQ(CountNamed(messages, "parse/progress"), static_cast<size_t>(c.options.timelineBlocks));
        EXPECT_EQ(CountNamed(messages, "parse/success"), 1u);
        EXPECT_EQ(CountNamed(messages, "parse/fail"), 0u);
        EXPECT_EQ(std::string(messages.back().json["body"]["unitName"].GetString()), "CONNECTION_CATEGORY");
        // The database is read at the path the reply names, which ties the reply to the place the
        // slices were really written. The first case expects 3 + 3 = 6 rows.
        const std::string db = reply["result"][0]["dbPath"].GetString();
        EXPECT_EQ(ReadSqlRows(db, "SELECT name, depth FROM slice ORDER BY name").size(),
                  c.core1.size() + c.core2.size());
        // This needs the import to have reached its last event: the depths are part of the
        // expected texts, and they are stored after the slices.
        EXPECT_EQ(Lane(backend.Ask("unit/threadTraces", LaneParams(path, "core1"))), c.core1);
        EXPECT_EQ(Lane(backend.Ask("unit/threadTraces", LaneParams(path, "core2"))), c.core2);
    }
}

TEST_F(SourceBinImportEndToEnd, EachFailureIsReportedOnceAndTheFileCanBeDeleted)
{
    // Two of the failures are not in the file's bytes but set up around it, by the flags
    // blockDatabase and failDepth.
    struct Case {
        std::string name;
        std::vector<std::string> timelines;
        bool blockDatabase;
        bool failDepth;
        std::string error;
    };
    const std::string good = TimelineText(1, 1);
    // With two bad blocks there are two places that could report. The case expects one
    // "parse/fail" all the same, as with one bad block beside a good one.
    const std::vector<Case> cases = {
        {"no trace database when the tasks start", {good}, true, false,
         "Failed to open db. Please delete dbFile and try again."},
        {"events that fail in one block", {good, "not json"}, false, false, "File is not valid json. "},
        {"events that fail in both blocks", {"[{,}]", "not json"}, false, false, "File is not valid json. "},
        {"a depth failure", {good}, false, true, "Failed to calculate and persist operator depth."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is built with 0 timeline blocks, so the blocks added from the case are the
        // only ones in the file.
        OperatorBinBuilder bin = OperatorBinContent({true, false, 0, false, 90});
        for (const auto& text : c.timelines) {
            bin.AddJson(TIMELINE, text);
        }
        // A new stem per case, such as "fail0" for "fail0.bin" and "fail0_morvenic_data.db". With
        // a shared stem the folder made for the first case would block the database of the later
        // ones as well.
        const std::string stem = "fail" + std::to_string(project);
        const auto path = bin.Write(dir.Path() / (stem + ".bin"));
        if (c.blockDatabase) {
            // A folder where the file's database belongs: it cannot be opened.
            MakeFolder(dir.Path() / (stem + "_morvenic_data.db"));
        }
        if (c.failDepth) {
            // The switch is set in the running server and has to be on before the import starts.
            // It stays on until it is turned back at the end of the case.
            ASSERT_TRUE(backend.AskModule("importtest", "importtest/sourceDepth", R"({"succeed":false})").IsObject());
        }
        const auto messages = Import(path, "parse/fail");
        ASSERT_FALSE(messages.empty());
        // A refusal of JSON goes on with where in the file it stops being JSON.
        EXPECT_EQ(std::string(messages.back().json["body"]["error"].GetString()).substr(0, c.error.size()), c.error);
        EXPECT_EQ(CountNamed(messages, "parse/success"), 0u);
        // Import returns at the first "parse/fail", so a second one would arrive later. The
        // deletion collects the messages up to its own reply, and a late duplicate would show up
        // among them.
        const auto deleted = backend.SendUntil("timeline", "remote/delete", R"({"rankId":[")" + path + R"("]})",
                                               "remote/delete");
        ASSERT_FALSE(deleted.empty()) << "the deletion's wait returns";
        EXPECT_EQ(CountNamed(deleted, "parse/fail"), 0u) << "reported once";
        EXPECT_TRUE(deleted.back().json["result"].GetBool());
        // Sent after each case, also where the step was not made to fail, so that the next case
        // starts from a working depth step.
        backend.AskModule("importtest", "importtest/sourceDepth", R"({"succeed":true})");
    }
    ExpectServing();
}

// The import checks the file, then the parse opens it: a file others may write by then is not
// read, the front end gets "files/read/fail" naming it and the import's one "parse/fail".
TEST_F(SourceBinImportEndToEnd, AFileOthersMayWriteWhenTheParseOpensItIsNotRead)
{
    OperatorBinBuilder bin = OperatorBinContent({true, false, 0, false, 90});
    bin.AddJson(TIMELINE, TimelineText(1, 1));
    const auto path = bin.Write(dir.Path() / "writable.bin");
    // Has to come before the import, as it prepares what the parse will meet when it opens the
    // file. The import's own check still passes.
    ASSERT_TRUE(backend.AskModule("sourcetest", "sourcetest/othersMayWrite", "{}").IsObject());
    const auto messages = Import(path, "parse/fail");
    ASSERT_FALSE(messages.empty());
    // The count also guards the loop below, which would check nothing if the event were absent.
    EXPECT_EQ(CountNamed(messages, "files/read/fail"), 1u);
    for (const auto& m : messages) {
        if (m.name == "files/read/fail") {
            EXPECT_EQ(std::string(m.json["body"]["filePath"].GetString()), path);
            EXPECT_EQ(std::string(m.json["body"]["error"].GetString()), "file can be written by others.");
            EXPECT_EQ(std::string(m.json["moduleName"].GetString()), "global");
        }
    }
    // The whole text is compared here, since this error ends with the path and carries no
    // position.
    EXPECT_EQ(std::string(messages.back().json["body"]["error"].GetString()), "Cannot open the bin file " + path + ".");
    EXPECT_EQ(CountNamed(messages, "parse/success"), 0u);
    EXPECT_EQ(CountNamed(messages, "parse/fail"), 1u);

    // Made private again, the same file imports and its lane answers.
    std::filesystem::permissions(path, std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
    // The same path goes in again as project "p2" on the same server, so this also shows that the
    // failed state of the first import does not stick to the file.
    const auto again = Import(path, "parse/unitCompleted");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(CountNamed(again, "files/read/fail"), 0u);
    EXPECT_EQ(CountNamed(again, "parse/fail"), 0u);
    ExpectServing();
}

TEST_F(SourceBinImportEndToEnd, BaselinesAreSetRefusedForTheFileItselfAndCancelled)
{
    const auto base = OperatorBinContent({}).Write(dir.Path() / "base.bin");
    // One timeline block gives slices to core1 only, which is the lane asked for after the
    // baseline is cancelled.
    const auto opened = OperatorBinContent({false, true, 1, false, 80}).Write(dir.Path() / "cur.bin");
    ASSERT_FALSE(Import(base, "parse/unitCompleted").empty());
    ASSERT_FALSE(Import(opened, "parse/unitCompleted").empty());
    // Two imports have run, so this is "p2", the opened project, while the baseline file belongs
    // to "p1".
    const std::string current = "p" + std::to_string(project);
    // The parameters name the project and file of the baseline. The last argument is the opened
    // project, so the two names differ when another project's file is set as baseline.
    const auto set = [&](const std::string& projectName, const std::string& path) {
        const std::string params = R"({"projectName":")" + projectName + R"(","filePath":")" + path + R"("})";
        return backend.SendUntil("global", "global/setBaseline", params, "global/setBaseline", current);
    };
    auto answer = set("p1", base);
    ASSERT_FALSE(answer.empty());
    // A reference into the document held by answer. It must not be used once answer is assigned
    // again below.
    const auto& body = answer.back().json["body"];
    EXPECT_TRUE(answer.back().json["result"].GetBool()) << answer.back().text;
    EXPECT_EQ(std::string(body["errorMessage"].GetString()), "");
    // The baseline gets a rank of its own, the path behind a prefix, which keeps it apart from the
    // same file imported as a normal rank.
    EXPECT_EQ(std::string(body["rankId"].GetString()), "Baseline_" + base);
    // Project and file are now those already open. The refusal comes as a text in the reply's
    // body.
    answer = set(current, opened);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(std::string(answer.back().json["body"]["errorMessage"].GetString()), "Can't set oneself as baseline.");
    const auto cancelled = backend.AskModule("global", "global/cancelBaseline", "{}");
    EXPECT_TRUE(cancelled.IsObject() && cancelled["result"].GetBool());
    EXPECT_EQ(Lane(backend.Ask("unit/threadTraces", LaneParams(opened, "core1"))),
              (std::vector<std::string>{"parent1|0", "child1_0|1", "child1_1|1"}))
        << "the opened file's timeline stays";

    // A baseline whose second block claims more than the file holds is refused with the reason.
    OperatorBinBuilder damagedBin = OperatorBinContent({true, false, 0, false, 90});
    // The header claims 2^40 bytes and two follow.
    damagedBin.AddHeader(1099511627776ULL, TIMELINE).AddRaw("{}");
    const auto damaged = damagedBin.Write(dir.Path() / "damaged.bin");
    // The damaged file becomes "p3" and fails as an import of its own. The good file is then
    // opened again as "p4", because a baseline that is itself the opened file would meet the other
    // refusal tested above.
    ASSERT_FALSE(Import(damaged, "parse/fail").empty());
    ASSERT_FALSE(Import(opened, "parse/unitCompleted").empty());
    // The names are built from the counter, here 4: the baseline is project "p3" and the opened
    // one "p4". The lambda above cannot serve, as it holds on to "p2".
    answer = backend.SendUntil("global", "global/setBaseline",
                               R"({"projectName":"p)" + std::to_string(project - 1) + R"(","filePath":")" + damaged +
                                   R"("})",
                               "global/setBaseline", "p" + std::to_string(project));
    ASSERT_FALSE(answer.empty());
    // The reported byte is where the damaged block's header starts. That equals the size of the
    // same content without the added block, so it is computed and not written as a number.
    EXPECT_EQ(std::string(answer.back().json["body"]["errorMessage"].GetString()),
              "The bin file " + damaged + " is damaged: the data block at byte " +
                  std::to_string(OperatorBinContent({true, false, 0, false, 90}).Bytes().size()) +
                  " claims 1099511627776 bytes, more than the file holds (" +
                  std::to_string(damagedBin.Bytes().size()) + " bytes).")
        << answer.back().text;
    ExpectServing();
}

TEST_F(SourceBinImportEndToEnd, ASecondImportDropsTheFirst)
{
    const auto first = OperatorBinContent({}).Write(dir.Path() / "first.bin");
    OperatorBinBuilder other;
    // The core list comes from the instruction block and not from the timeline: the reply names
    // "solo" although the slices lie on core5. The last argument, 55, is the version the reply
    // must give back.
    other.AddSource("z.cpp", "z").AddJson(API_FILE, "{}").AddJson(4, R"({"Cores":["solo"]})", 55);
    other.AddJson(TIMELINE, TimelineText(5, 0));
    const auto second = other.Write(dir.Path() / "second.bin");
    ASSERT_FALSE(Import(first, "parse/unitCompleted").empty());
    const auto messages = Import(second, "parse/unitCompleted");
    ASSERT_FALSE(messages.empty());
    const auto& reply = messages.front().json["body"];
    EXPECT_EQ(Texts(reply["coreList"]), std::vector<std::string>{"solo"});
    EXPECT_EQ(Texts(reply["sourceList"]), std::vector<std::string>{"z.cpp"});
    EXPECT_FALSE(reply["hasCachelineRecords"].GetBool());
    EXPECT_EQ(reply["instrVersion"].GetInt(), 55);
    // The lane of the first file had slices after its import. It is empty now because the second
    // import dropped them.
    EXPECT_TRUE(Lane(backend.Ask("unit/threadTraces", LaneParams(first, "core1"))).empty());
    EXPECT_EQ(Lane(backend.Ask("unit/threadTraces", LaneParams(second, "core5"))), std::vector<std::string>{"parent5|0"});
}

TEST_F(SourceBinImportEndToEnd, BadFilesGetOneClearAnswerAndTheServerGoesOn)
{
    // Every bad file but the first is valid up to its fault. "{path}" in an error stands for the
    // file's path.
    struct Case {
        // A case with an empty last event takes the road of the missing path, where no file is
        // written and no parse is awaited.
        std::string name;
        std::string bytes;
        std::string last;     // the event that ends the import
        std::string error;    // of "parse/fail"; the whole text when it names the file
        std::vector<std::string> sources;
        uint64_t sparseSize = 0;  // the file grown to this size with zeros
    };
    // Gives a new builder at each call, so blocks added for one case do not reach the next.
    const auto valid = [] { return OperatorBinContent({true, false, 0, false, 90}); };
    // Also the offset at which a block added to the valid content begins, as the damage message
    // reports it.
    const size_t validSize = valid().Bytes().size();
    std::vector<Case> cases;
    cases.push_back({"a missing path", "", "", "", {}});
    {
        auto bin = valid();
        // The header claims 64 bytes and 16 follow. The source data is loaded all the same and
        // only the timeline fails, unlike the far larger claim further down, which leaves the
        // source list empty.
        bin.AddHeader(64, TIMELINE).AddRaw(R"({"traceEvents":[)");
        cases.push_back({"a payload cut by the end of the file", bin.Bytes(), "parse/fail",
                         "Failed to split the timeline of the bin file: ", {KERNEL_SOURCE_NAME, MAIN_SOURCE_NAME}});
    }
    {
        auto bin = valid();
        bin.AddJson(TIMELINE, "this is no trace");
        cases.push_back({"a timeline that is not JSON", bin.Bytes(), "parse/fail", "File is not valid json. ",
                         {KERNEL_SOURCE_NAME, MAIN_SOURCE_NAME}});
    }
    {
        OperatorBinBuilder bin;
        // The name must come back in the reply unchanged, with its quotes and dashes. The API
        // block is valid JSON with a text and an object in the fields of its line, and the import
        // still succeeds. The timeline block's 5 bytes are the two of "{}" and three zero bytes
        // added to the file.
        bin.AddSource("quote's \"name\" -- x.cpp", "text")
            .AddJson(API_FILE, R"({"Files Dtype":{"Lines":{"Cycles":2,"Line":1}},"Files":[{"Source":"a",)"
                               R"("Lines":[{"Cycles":"fast","Line":{"n":1}}]}]})")
            .AddHeader(5, TIMELINE).AddRaw("{}");  // cut inside the next header
        // A successful import ends with its units' event: waiting for it keeps it out of the next case.
        cases.push_back({"wrong JSON types and a name with quotes", bin.Bytes() + std::string(3, '\0'),
                         "parse/unitCompleted", "", {"quote's \"name\" -- x.cpp"}});
    }
    {
        auto bin = valid();
        // The payload is a good timeline, so the claimed size is the sole reason for the refusal.
        // Nothing is loaded then, hence the empty source list.
        bin.AddHeader(1099511627776ULL, TIMELINE).AddRaw(TimelineText(1, 1));
        cases.push_back({"a second block that claims more than the file holds", bin.Bytes(), "parse/fail",
                         "The bin file {path} is damaged: the data block at byte " + std::to_string(validSize) +
                             " claims 1099511627776 bytes, more than the file holds (" +
                             std::to_string(bin.Bytes().size()) + " bytes).",
                         {}});
    }
    {
        // The instruction block one byte over the load limit, its payload zeros the file grows by.
        OperatorBinBuilder bin;
        // The source and API blocks before the oversized one are good, yet no source is expected
        // in the reply: a file refused for one block gives none of its data.
        bin.AddSource(MAIN_SOURCE_NAME, MAIN_SOURCE_TEXT).AddJson(API_FILE, TypedLinesText());
        // 100 MiB is 100 * 1024 * 1024 = 104857600 bytes, and the claim is one more.
        bin.AddHeader(104857601ULL, 4);
        // The file grows by exactly the claimed payload, so the block fits into it. Otherwise the
        // import would end in the damage message and not reach the load limit.
        const uint64_t size = bin.Bytes().size() + 104857601ULL;
        cases.push_back({"an instruction block over the load limit", bin.Bytes(), "parse/fail",
                         "The bin file {path} cannot be loaded. The instruction block of {path} holds 104857601 "
                         "bytes, more than the 104857600 bytes (100 MiB) a block may hold.",
                         {}, size});
    }
    {
        auto bin = valid();
        // Valid JSON with complete slices, so the refusal comes from the numeric ids alone. Both
        // events count towards the "2 slices" of the message.
        bin.AddJson(TIMELINE, R"({"traceEvents":[{"ph":"X","name":"a","pid":1,"tid":2,"ts":10,"dur":5},)"
                              R"({"ph":"X","name":"b","pid":1,"tid":2,"ts":20,"dur":5}]})");
        cases.push_back({"a timeline whose events carry numeric pid and tid", bin.Bytes(), "parse/fail",
                         "No slice of the timeline of {path} was imported: its 2 slices name no process or thread "
                         "(\"pid\" and \"tid\" must be texts, such as \"core0\" and \"VEC\").",
                         {KERNEL_SOURCE_NAME, MAIN_SOURCE_NAME}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing path does not go through Import and leaves the counter as it is, so the next
        // case also uses "bad0.bin", which has not been written yet.
        const std::string path = (dir.Path() / ("bad" + std::to_string(project) + ".bin")).string();
        if (c.last.empty()) {
            // Ask waits for the reply alone, since here the import itself is refused and no event
            // is named to wait for.
            const auto reply = backend.Ask("import/action", ImportParams("missing", path, "1"));
            ASSERT_TRUE(reply.IsObject());
            EXPECT_FALSE(reply["result"].GetBool()) << BackendSession::Text(reply);
            ExpectServing();
            continue;
        }
        WriteFile(path, c.bytes);
        // The bytes have to be written first: resize_file then extends the file with zeros, which
        // spares the test from holding 100 MiB in memory.
        if (c.sparseSize != 0) {
            std::filesystem::resize_file(path, c.sparseSize);
        }
        const auto messages = Import(path, c.last);
        ASSERT_FALSE(messages.empty());
        // For these files the import is answered first and the fault follows as an event, so
        // front() is the reply and back() the event that ended the wait.
        ASSERT_EQ(messages.front().name, "import/action") << messages.front().text;
        EXPECT_EQ(Texts(messages.front().json["body"]["sourceList"]), c.sources);
        EXPECT_EQ(CountNamed(messages, "parse/fail"), c.last == "parse/fail" ? 1u : 0u);
        EXPECT_EQ(CountNamed(messages, "parse/success"), c.last == "parse/fail" ? 0u : 1u);
        // The case that succeeds has no expected error, and its last event is not a failure whose
        // error could be read.
        if (!c.error.empty()) {
            std::string expected = c.error;
            // Replaces each "{path}", 6 characters long, since the load limit message names the
            // file twice. The path itself must not contain the placeholder, as the search goes on
            // from the place where it was put in.
            for (size_t at = expected.find("{path}"); at != std::string::npos; at = expected.find("{path}", at)) {
                expected.replace(at, 6, path);
            }
            const std::string error = messages.back().json["body"]["error"].GetString();
            EXPECT_EQ(error.substr(0, expected.size()), expected);
            // Messages with the path are known to their last character and compared whole. The
            // others may go on with details after the expected start.
            if (c.error.find("{path}") != std::string::npos) {
                EXPECT_EQ(error, expected);
            }
        }
        // Asked after each case and not once at the end, so a server that died is tied to the file
        // that caused it.
        ExpectServing();
    }
}

}  // namespace
