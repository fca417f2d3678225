// "import/action" over the WebSocket, as the front end sends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include "common/JsonUtil.h"
#include "framework/PythonUtil.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/timeline/protocol/ParseEventWriters.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/MetricLanes.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::Answer;
using Vorn::Test::FindEvent;
using Vorn::Test::ImportParams;
using Vorn::Test::MakeTrainingRun;
using Vorn::Test::Name;
using Vorn::Test::ReceiveCommand;
using Vorn::Test::ReceiveUntil;
using Vorn::Test::RequestJson;
using Vorn::Test::SMALL_TRACE;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

// Each test gets its own temporary folder, server process and connected client, because gtest
// builds a new fixture object for every TEST_F. Request ids may therefore repeat from one test to
// the next; within a test they just count upwards.
class ImportActionEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test talks to a server that is
    // not listening. 101 is the HTTP status for switching protocols, the sign that the WebSocket
    // handshake was accepted.
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Declared before the server: removed once the server has stopped writing into it.
    TempDir data{"pendrask-import-action"};
    ServerProcess server;
    // Members are destroyed in reverse order, so the client goes first, then the server, then the
    // folder. Moving a declaration changes that shutdown order.
    WsTestClient client;
};

TEST_F(ImportActionEndToEnd, NewImportIsAnsweredBeforeAnyEvent)
{
    const auto folder = data.Path() / "job";
    std::filesystem::create_directories(folder);
    Vorn::Test::WriteFile(folder / "trace_view.json", SMALL_TRACE);
    ASSERT_TRUE(client.SendText(
        RequestJson(1, "timeline", "import/action", ImportParams("job", folder.string(), "1"))));

    // ReceiveCommand records in this list what it receives on its way to the reply, and the reply
    // counts too. One entry therefore means that nothing came before it; a single early event
    // would make it two.
    std::vector<std::string> seen;
    const auto reply = ReceiveCommand(client, "import/action", &seen);
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_EQ(seen.size(), 1u) << "events before the reply";
    // The result flag is checked with a fatal assertion before the body is read, since rapidjson
    // asserts when operator[] is asked for a member that does not exist. The reply text goes into
    // the message so that a refusal can be read in the test output.
    ASSERT_TRUE(reply->json["result"].GetBool()) << reply->text;
    const auto& body = reply->json["body"];
    ASSERT_TRUE(body.IsObject()) << reply->text;
    EXPECT_TRUE(body["children"].IsArray()) << reply->text;
}

// All refusals go over one connection, one at a time. ReceiveCommand finds a reply by its command
// name and not by its id, so each reply has to be taken before the next request is sent, or a case
// could be judged by its neighbour's answer.
TEST_F(ImportActionEndToEnd, RefusalsCarryTheirCodes)
{
    const auto empty = data.Path() / "empty";
    const auto hidden = data.Path() / "hidden";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(hidden);
    // The folder is not empty on disk, but its one file has a name that starts with a dot. It is
    // expected to be refused with 4102, the same code as the truly empty folder.
    Vorn::Test::WriteFile(hidden / ".only", "x");
    struct Case {
        std::string params;
        // Without a value the code is not compared and the case only requires that the result is
        // false, as for the path that does not exist.
        std::optional<int> code;
        // An empty text means that the case expects no particular log line and the log is not
        // looked at.
        std::string log;
    };
    // Action "1" names a path to import, while action "0" names a project stored earlier, so
    // "unknown" with "0" fails on the lookup of the project and not on a folder. The third case is
    // written out by hand because it needs an empty path array, where ImportParams takes one path.
    const std::vector<Case> cases = {
        {ImportParams("", empty.string(), "1"), 1101, "Import project is empty."},
        {ImportParams("p", empty.string(), ""), 1101, "Unknown operator."},
        {R"({"projectName":"p","path":[],"projectAction":1})", 4101, ""},
        {ImportParams("p", empty.string(), "1"), 4102, ""},
        {ImportParams("p", hidden.string(), "1"), 4102, ""},
        {ImportParams("unknown", "", "0"), 2101, "params error, project explorer info is not existed."},
        {ImportParams("p", (data.Path() / "missing").string(), "1"), std::nullopt, ""},
    };
    int id = 10;
    for (const auto& c : cases) {
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", c.params)));
        const auto reply = ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << c.params << server.ReadLog();
        EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
        if (c.code.has_value()) {
            ASSERT_TRUE(reply->json.HasMember("error")) << reply->text;
            EXPECT_EQ(reply->json["error"]["code"].GetInt(), *c.code) << reply->text;
        }
        if (!c.log.empty()) {
            // The log belongs to another process, so the line is waited for instead of being read
            // once right after the reply.
            EXPECT_TRUE(server.WaitForLog(c.log)) << c.log;
        }
    }
}

}  // namespace

namespace {

// A path whose files no import reads fails the reply with the path and what an import looks
// for, and nothing follows it.
TEST_F(ImportActionEndToEnd, NothingToImportFailsTheReplyWithWhatTheImportLooksFor)
{
    const auto unrelated = data.Path() / "unrelated";
    Vorn::Test::WriteFile(unrelated / "notes.txt", "x");
    Vorn::Test::WriteFile(unrelated / "photo.png", "x");
    // Traces of a framework profiler under names no import reads.
    const auto renamed = data.Path() / "renamed";
    // These files hold the same content as the trace that other tests import with success. Only
    // their names differ, so this case shows that a folder is searched by file name and that valid
    // content under another name does not count.
    Vorn::Test::WriteFile(renamed / "r0.json", SMALL_TRACE);
    Vorn::Test::WriteFile(renamed / "r1.json", SMALL_TRACE);
    int id = 70;
    // Three shapes of the same refusal: a folder of unrelated files, a folder of traces with
    // unknown names, and a single file given directly as the path. All must give code 4112 and a
    // message that quotes the path exactly as it was sent.
    for (const auto& path : {unrelated, renamed, unrelated / "notes.txt"}) {
        ASSERT_TRUE(client.SendText(
            RequestJson(++id, "timeline", "import/action", ImportParams("nothing", path.string(), "1"))));
        const auto reply = ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << server.ReadLog();
        EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
        ASSERT_TRUE(reply->json.HasMember("error")) << reply->text;
        EXPECT_EQ(reply->json["error"]["code"].GetInt(), 4112) << reply->text;
        const std::string message = reply->json["error"]["message"].GetString();
        EXPECT_NE(message.find("Nothing to import in \"" + path.string() + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("trace_view.json"), std::string::npos) << message;
        EXPECT_NE(message.find(".pt.trace.json"), std::string::npos) << message;
    }
    // Nothing was queued: the next answer is the heart check's.
    ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++id)));
    // This takes the next named message whatever it is, where ReceiveCommand would pass over other
    // messages until its command came. An event left behind by one of the refused imports would
    // arrive here first and fail the name check.
    const auto next = Vorn::Test::ReceiveNamedMessage(client);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->name, "heartCheck") << next->text;
}

// These commands must succeed on a server that has imported nothing. The reset answers an empty
// object, and a delete with an empty rank list answers the neutral values: no new start time and a
// maximum timestamp of 0.
TEST_F(ImportActionEndToEnd, ParseControlCommandsAnswerSuccessWithNothingImported)
{
    ASSERT_TRUE(client.SendText(RequestJson(40, "timeline", "remote/reset")));
    auto reply = ReceiveCommand(client, "remote/reset");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    ASSERT_TRUE(reply->json["body"].IsObject()) << reply->text;
    EXPECT_EQ(reply->json["body"].MemberCount(), 0u) << reply->text;

    ASSERT_TRUE(client.SendText(RequestJson(41, "timeline", "remote/delete", R"({"rankId":[]})")));
    reply = ReceiveCommand(client, "remote/delete");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    EXPECT_FALSE(reply->json["body"]["startTimeUpdated"].GetBool()) << reply->text;
    EXPECT_EQ(reply->json["body"]["maxTimeStamp"].GetUint64(), 0u) << reply->text;

    ASSERT_TRUE(client.SendText(
        RequestJson(42, "timeline", "parse/cards", R"({"cards":["7#platform"],"dbPaths":["/x/7.db"]})")));
    reply = ReceiveCommand(client, "parse/cards");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    // The card was never imported, yet the command succeeds and says that parsing goes on. The log
    // line checked next is the only place where the test sees that the card had no files.
    EXPECT_TRUE(reply->json["body"]["isContinueParse"].GetBool()) << reply->text;
    EXPECT_TRUE(server.WaitForLog("Parse cards file path is empty. card: 7#platform"));
}

}  // namespace

namespace {

// Builds import parameters that also carry the conflict flag, for example
// {"projectName":"q","path":["/t/a.json"],"projectAction":1,"isConflict":true}. Name and path are
// pasted in without JSON escaping, so they must hold no quote or backslash.
std::string ConflictParams(const std::string& projectName, const std::string& path, bool isConflict)
{
    return R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("],"projectAction":1,"isConflict":)" +
           (isConflict ? "true" : "false") + "}";
}

// A Triton memory file asks little of its parser, whose reply always says reset false; the
// import reset shows in the log (it is done before the reply is sent).
TEST_F(ImportActionEndToEnd, ImportResetsOnlyForAnotherProjectOrAConflict)
{
    // Despite the variable's name this is the path of a file, and the import is given that file
    // directly.
    const auto folder = data.Path() / "plain" / "memory_info.json";
    Vorn::Test::WriteFile(folder, "{}");
    struct Case {
        // The project named in the request's envelope, that is, the one the front end has open
        // when it sends the import; projectName is the one to be imported. A reset is expected
        // when the two differ, unless the envelope names none, or when the conflict flag is set.
        std::string envelopeProject;
        std::string projectName;
        bool isConflict;
        bool reset;
    };
    const std::vector<Case> cases = {
        {"", "p", false, false},
        {"p", "p", false, false},
        {"p", "q", false, true},
        {"q", "q", true, true},
    };
    const std::string RESET_LOG = "[Lodrin] Lodrin db reset.";
    // The log may already hold reset lines from the start of the server, so the cases compare
    // against a count taken here. If it is n, the four cases should leave n, n, n+1 and n+2.
    size_t resetsBefore = server.CountInLog(RESET_LOG);
    int id = 60;
    for (const auto& c : cases) {
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action",
                                                ConflictParams(c.projectName, folder.string(), c.isConflict),
                                                c.envelopeProject)));
        const auto reply = ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << server.ReadLog();
        ASSERT_TRUE(reply->json["result"].GetBool()) << reply->text;
        // The count is read once without waiting. That works only because the reset is logged
        // before the reply goes out; if the order changed, this would have to wait for the line.
        const size_t resets = server.CountInLog(RESET_LOG);
        EXPECT_EQ(resets, resetsBefore + (c.reset ? 1 : 0))
            << c.envelopeProject << " -> " << c.projectName << " conflict " << c.isConflict;
        // The base moves to the count just seen, not to the expected one, so a wrong count in one
        // case does not make the later cases fail as well.
        resetsBefore = resets;
    }
}

}  // namespace

namespace {

// Entries stored as an earlier import leaves them, in the backend's own system database.
TEST_F(ImportActionEndToEnd, ReimportRefusesAStoredTypeAbove100)
{
    using Vorn::Test::Global::File;
    using Vorn::Test::Global::Project;
    const auto folder = data.Path() / "stored";
    std::filesystem::create_directories(folder);
    // The test opens the database in the server's log folder itself and stores the entries while
    // the server runs. The imports below can then use action "0" with an empty path: the folder
    // has to come from the stored entry.
    Vorn::Module::Global::ProjectExplorerManager store((server.LogFolder() / "system_memory.db").string());
    // The two entries sit on either side of the limit, 101 just above and 100 exactly on it. Both
    // point to the same empty folder, so the type is what separates the refusal with 2102 from the
    // success.
    auto invalid = Project("invalid", folder.string(), 101, File(folder.string(), 0, folder.string(), 101));
    auto base = Project("base", folder.string(), 100, File(folder.string(), 0, folder.string(), 100));
    ASSERT_TRUE(store.SaveProjectExplorerInfo(invalid, false));
    ASSERT_TRUE(store.SaveProjectExplorerInfo(base, false));

    ASSERT_TRUE(client.SendText(RequestJson(80, "timeline", "import/action", ImportParams("invalid", "", "0"))));
    auto reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
    EXPECT_EQ(reply->json["error"]["code"].GetInt(), 2102) << reply->text;
    EXPECT_TRUE(server.WaitForLog("Project type invalid!"));

    // 100 is the base parser's code: re-opened as the text kind.
    ASSERT_TRUE(client.SendText(RequestJson(81, "timeline", "import/action", ImportParams("base", "", "0"))));
    reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
}

}  // namespace

namespace {

// Only for a "parse/success" event: the path to the card id is followed without checks, and
// rapidjson asserts if one of its members is missing.
std::string CardOfSuccess(const Answer& event)
{
    return event.json["body"]["unit"]["metadata"]["cardId"].GetString();
}

TEST_F(ImportActionEndToEnd, TrainingRunImportsOneCardAndReportsEveryStepAfterTheReply)
{
    const auto run = data.Path() / "run";
    // The helper returns the run's output folder, which is kept because the database that the
    // import creates is looked for there.
    const auto output = MakeTrainingRun(run, 3);
    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("job", run.string(), "1"))));

    std::vector<std::string> seen;
    const auto reply = ReceiveCommand(client, "import/action", &seen);
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_EQ(seen.size(), 1u) << "events before the reply";
    ASSERT_TRUE(reply->json["result"].GetBool()) << reply->text;
    const auto& cards = reply->json["body"]["result"];
    ASSERT_EQ(cards.Size(), 1u) << reply->text;
    EXPECT_STREQ(cards[0]["rankId"].GetString(), "3") << reply->text;
    EXPECT_EQ(cards[0]["projectType"].GetInt(), 5) << reply->text;
    EXPECT_FALSE(reply->json["body"]["isPending"].GetBool());
    EXPECT_TRUE(reply->json["body"]["children"].IsArray());

    // The trace parse and the cluster stage run side by side; the heat map comes last.
    const auto events = ReceiveUntil(client, "parse/heatmapCompleted");
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    // FindEvent gives a null pointer when no such event was received. The events are searched by
    // name instead of by position, because steps that run side by side may finish in either order.
    const auto* success = FindEvent(events, "parse/success");
    ASSERT_NE(success, nullptr) << server.ReadLog();
    EXPECT_EQ(CardOfSuccess(*success), "3") << success->text;
    const auto* cluster = FindEvent(events, "parse/clusterCompleted");
    ASSERT_NE(cluster, nullptr) << server.ReadLog();
    EXPECT_STREQ(cluster->json["body"]["parseResult"].GetString(), "none") << cluster->text;
    EXPECT_NE(FindEvent(events, "allPagesSuccess"), nullptr);
    const auto* progress = FindEvent(events, "parse/progress");
    // Progress events are optional, since a small trace may be done before one is sent. If one
    // does come it must stay at 99 or less, and the end of the parse is told by "parse/success"
    // alone.
    if (progress != nullptr) {
        EXPECT_LE(progress->json["body"]["progress"].GetInt(), 99) << progress->text;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(output / "morvenic_data.db"));

    // The project explorer lists it, and a re-import resets and parses again.
    ASSERT_TRUE(client.SendText(RequestJson(2, "global", "files/getProjectExplorer", "{}")));
    const auto listing = ReceiveCommand(client, "files/getProjectExplorer");
    ASSERT_TRUE(listing.has_value());
    EXPECT_NE(listing->text.find("\"job\""), std::string::npos) << listing->text;

    ASSERT_TRUE(client.SendText(RequestJson(3, "timeline", "import/action", ImportParams("job", run.string(), "0"))));
    seen.clear();
    const auto again = ReceiveCommand(client, "import/action", &seen);
    ASSERT_TRUE(again.has_value()) << server.ReadLog();
    ASSERT_TRUE(again->json["result"].GetBool()) << again->text;
    EXPECT_TRUE(again->json["body"]["reset"].GetBool()) << again->text;
    // The first import's "parse/success" was already taken from the socket with the events up to
    // the heat map. The one received here can only come from the re-import.
    const auto second = ReceiveCommand(client, "parse/success");
    ASSERT_TRUE(second.has_value()) << server.ReadLog();
    EXPECT_EQ(CardOfSuccess(*second), "3");
}

TEST_F(ImportActionEndToEnd, SeventeenRanksStayPendingUntilTheirCardIsAsked)
{
    const auto root = data.Path() / "tree";
    // With this many runs the import answers with all cards but leaves them pending. The imports
    // of one and of two runs in this file get their "parse/success" without asking for it.
    for (int rank = 0; rank < 17; ++rank) {
        MakeTrainingRun(root / "cluster" / ("run" + std::to_string(rank)), rank);
    }
    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("big", root.string(), "1"))));
    std::vector<std::string> seen;
    const auto reply = ReceiveCommand(client, "import/action", &seen);
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_EQ(seen.size(), 1u);
    const auto& body = reply->json["body"];
    EXPECT_TRUE(body["isPending"].GetBool()) << reply->text;
    EXPECT_TRUE(body["isCluster"].GetBool()) << reply->text;
    ASSERT_EQ(body["result"].Size(), 17u);
    std::string dbPath;
    // Rank 5 is searched for by its id because the order of the cards need not be numeric; sorted
    // as text, "10" would stand before "5". Its database path is needed as well, since
    // "parse/cards" takes cards and paths as two matching lists.
    for (const auto& card : body["result"].GetArray()) {
        EXPECT_EQ(card["projectType"].GetInt(), 3);
        if (std::string(card["rankId"].GetString()) == "5") {
            dbPath = card["dbPath"].GetString();
        }
    }
    ASSERT_FALSE(dbPath.empty()) << reply->text;

    ASSERT_TRUE(client.SendText(RequestJson(
        2, "timeline", "parse/cards", R"({"cards":["5"],"dbPaths":[")" + dbPath + R"("]})")));
    ASSERT_TRUE(ReceiveCommand(client, "parse/cards").has_value());
    // No "parse/success" is expected until the card has been asked for, so the first one to arrive
    // must name card 5.
    const auto success = ReceiveCommand(client, "parse/success");
    ASSERT_TRUE(success.has_value()) << server.ReadLog();
    EXPECT_EQ(CardOfSuccess(*success), "5");
}

// Writes a value as compact JSON so that two trees can be compared as strings. The comparison is
// strict: members in another order give another text, even if the content is the same.
std::string JsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// The lane tree as the scans of slice and counter give it (the road before the rank kept a
// summary), built here on a copy of the rank's database without its summary.
std::string ScannedLaneTree(const std::filesystem::path& database, const std::filesystem::path& copy,
                            const std::string& rankId)
{
    sqlite3* raw = nullptr;
    // The checks in this helper are EXPECT and not ASSERT because gtest's fatal assertions can be
    // used only in functions that return void. After a failure the helper runs on.
    EXPECT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
    // VACUUM INTO lets SQLite write the copy as one consistent database, including pages that are
    // still in a write-ahead log and that a plain file copy would miss. The target must not exist
    // yet, and its path must hold no single quote.
    EXPECT_EQ(sqlite3_exec(raw, ("VACUUM INTO '" + copy.string() + "'").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    Vorn::Module::Timeline::TextTraceDatabase scanned(std::make_shared<std::recursive_mutex>());
    EXPECT_TRUE(scanned.OpenDb(copy.string(), false));
    // Without its summary the copy can answer the lane query only by scanning, which makes the
    // result independent of the stored summary that the test compares it with. The rank's own
    // database keeps its summary.
    EXPECT_TRUE(scanned.DropLaneSummary());
    Vorn::Module::Timeline::UnitTrackList lanes;
    scanned.QueryUnitMetadata(rankId, lanes);
    // The parsed import gives the lanes these names too, so they have to be applied here before
    // the two trees can be equal.
    Vorn::Module::ProjectParserBase::ApplyParallelGroupNames(lanes);
    rapidjson::Document document;
    rapidjson::Value children(rapidjson::kArrayType);
    for (const auto& lane : lanes) {
        // The lanes are allocated from the document's allocator. The document must therefore
        // outlive the array, and the text is made before either of them goes out of scope.
        children.PushBack(Vorn::Protocol::UnitTrackToJson(*lane, document.GetAllocator(), 0), document.GetAllocator());
    }
    return JsonText(children);
}

// A trace as framework profilers write it, imported whole over the WebSocket: one slice per
// "X" event and one flow (two points on slice starts) per "s"/"f" pair. Its "parse/success"
// carries the lane tree the old scans gave, and every re-open (the database reused, with its
// stored lane summary or without one, as older builds left it) sends the same event.
TEST_F(ImportActionEndToEnd, FrameworkProfilerTraceImportsWholeAndReopensToTheSameEvent)
{
    const auto run = data.Path() / "real";
    const auto output = run / "ZORBEL_PROFILER_OUTPUT";
    std::filesystem::create_directories(output);
    Vorn::Test::WriteFile(run / "profiler_info_0.json", "{}");
    const auto trace = (output / "trace_view.json").string();
    // The trace comes from a script run with a fixed seed. An exit code other than 0 stops the
    // test here, and the script's own output is kept in generator.log.
    ASSERT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                              {"--shape", "real", "--size", "200000", "--seed", "5", "--out", trace},
                                              (data.Path() / "generator.log").string()),
              0);
    std::string error;
    // Numbers are parsed as strings so that a flow id can be read with GetString whether the trace
    // writes it as 7 or "7". It also keeps the digits exactly as written.
    const auto document = Vorn::JsonUtil::TryParse<rapidjson::kParseNumbersAsStringsFlag>(Vorn::Test::ReadFile(trace),
                                                                                          error);
    ASSERT_TRUE(document.has_value()) << error;
    size_t slices = 0;
    std::map<std::string, int> flowPoints;
    for (const auto& event : (*document)["traceEvents"].GetArray()) {
        const std::string phase = event["ph"].GetString();
        slices += phase == "X" ? 1 : 0;
        if (phase == "s" || phase == "f") {
            ++flowPoints[event["id"].GetString()];
        }
    }
    // Only ids with both points count as a flow: an id seen once as "s" and once as "f" has 2,
    // while a lone "s" stays at 1 and is left out of the expected number.
    const auto flows = std::count_if(flowPoints.begin(), flowPoints.end(), [](const auto& p) { return p.second == 2; });
    // With no flows in the trace the later comparisons would hold as 0 against 0 and show nothing,
    // so the generated trace must contain at least one.
    ASSERT_GT(flows, 0);

    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("real", run.string(), "1"))));
    const auto events = ReceiveUntil(client, "parse/heatmapCompleted");
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    ASSERT_NE(FindEvent(events, "parse/success"), nullptr) << server.ReadLog();
    const auto database = output / "morvenic_data.db";
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(database, "SELECT count(*) FROM slice").at(0), std::to_string(slices));
    // Counts flow points that lie exactly on the start of a slice of the same track. EXISTS counts
    // a point once even if several slices start at that moment, where a plain join would count it
    // once for each slice.
    const std::string joined = "SELECT count(*) FROM flow f WHERE EXISTS (SELECT 1 FROM slice s "
                               "WHERE s.track_id = f.track_id AND s.timestamp = f.timestamp)";
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(database, joined + " AND f.type = 's'").at(0), std::to_string(flows));
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(database, joined + " AND f.type = 'f'").at(0), std::to_string(flows));

    const auto* first = FindEvent(events, "parse/success");
    const std::string card = CardOfSuccess(*first);
    EXPECT_EQ(JsonText(first->json["body"]["unit"]["children"]),
              ScannedLaneTree(database, data.Path() / "scanned.db", card));
    // Kept as text, because every later re-open must give exactly this body.
    const std::string body = JsonText(first->json["body"]);
    // The rank's work goes on after its "parse/success" (its units' states are written then):
    // a re-open has ended at its "allPagesSuccess", and only then does the test touch the file.
    const auto reopen = [this, &run](int id) {
        EXPECT_TRUE(
            client.SendText(RequestJson(id, "timeline", "import/action", ImportParams("real", run.string(), "0"))));
        // The two events are awaited in the order in which they are sent. Asking for
        // "allPagesSuccess" first would read past the "parse/success" and lose it.
        const auto success = ReceiveCommand(client, "parse/success");
        EXPECT_TRUE(ReceiveCommand(client, "allPagesSuccess").has_value()) << "the re-open did not end";
        // The replacement text can never equal a JSON body, so a missing event fails the caller's
        // comparison with a message that explains itself.
        return success.has_value() ? JsonText(success->json["body"]) : std::string("no parse/success");
    };
    EXPECT_EQ(reopen(2), body);
    const auto summaryTables = [&database] {
        // sqlite_schema has a row for each table and each trigger, so one count covers both kinds.
        // Indexes that SQLite makes itself have names starting with sqlite_ and are not counted.
        return Vorn::Test::ReadSqlColumn(database, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'lane_summary%'")
            .at(0);
    };
    EXPECT_EQ(summaryTables(), "12");  // six tables (the lane digests' too), six triggers

    // A stale summary (one guard gone), then none at all as builds before it left the database:
    // each re-open stores it again and answers the same.
    const std::string STORED_LOG = "Lane summary stored for an earlier import.";
    // The order matters: the second script drops the INSERT trigger that the first one already
    // removed. Its DROP has no IF EXISTS, so it works only because the re-open in between has
    // stored the full summary again.
    const std::vector<std::string> states = {
        "DROP TRIGGER lane_summary_slice_INSERT;",
        "DROP TABLE lane_summary_stamp; DROP TABLE lane_summary_depth; DROP TABLE lane_summary_counter;"
        "DROP TABLE lane_summary_model; DROP TABLE lane_summary_answer;"
        "DROP TRIGGER lane_summary_slice_INSERT; DROP TRIGGER lane_summary_slice_UPDATE;"
        "DROP TRIGGER lane_summary_slice_DELETE; DROP TRIGGER lane_summary_counter_INSERT;"
        "DROP TRIGGER lane_summary_counter_UPDATE; DROP TRIGGER lane_summary_counter_DELETE;",
    };
    int id = 3;
    for (const std::string& state : states) {
        Vorn::Test::WriteSqlDatabase(database.string(), state);
        // Counted before each re-open, so that exactly one new line is required. This shows that
        // the summary was really rebuilt, which the equal body alone would not prove, as a scan
        // gives the same lanes.
        const size_t storedBefore = server.CountInLog(STORED_LOG);
        EXPECT_EQ(reopen(++id), body) << state;
        EXPECT_EQ(server.CountInLog(STORED_LOG), storedBefore + 1) << state;
        EXPECT_EQ(summaryTables(), "12") << state;
    }
    // One more re-open with nothing removed, on the database whose summary has just been rebuilt,
    // so the rebuilt summary has to give the same answer too.
    EXPECT_EQ(reopen(++id), body);
}

TEST_F(ImportActionEndToEnd, SingleTraceFilesAnswerWithTheirKind)
{
    struct Case {
        std::string name;
        std::string content;
        int projectType;
        bool isSimulation;
        bool isOnlyTraceJson;
    };
    // The kind follows from the content: an ordinary trace, a bare array of events whose pid is
    // "model_brqGraph", and an object with a "profilingType" beside its events. Only the last one
    // is a simulation, and none of them is a cluster.
    const std::vector<Case> cases = {
        {"plain.json", SMALL_TRACE, 5, false, true},
        {"graph.json", R"([{"pid":"model_brqGraph","tid":1,"ph":"X","name":"a","ts":1,"dur":1}])", 9, false, true},
        {"sim.json", R"({"profilingType":"op","traceEvents":[{"ph":"X","name":"a","pid":1,"tid":1,"ts":1,"dur":1}]})",
         4, true, true},
    };
    int id = 0;
    for (const auto& c : cases) {
        const auto file = Vorn::Test::WriteFile(data.Path() / c.name, c.content);
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", ImportParams(c.name, file, "1"))));
        const auto reply = ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << server.ReadLog();
        const auto& body = reply->json["body"];
        ASSERT_EQ(body["result"].Size(), 1U) << reply->text;
        EXPECT_EQ(body["result"][0]["projectType"].GetInt(), c.projectType) << reply->text;
        EXPECT_EQ(body["isSimulation"].GetBool(), c.isSimulation) << reply->text;
        EXPECT_EQ(body["isOnlyTraceJson"].GetBool(), c.isOnlyTraceJson) << reply->text;
        EXPECT_FALSE(body["isCluster"].GetBool()) << reply->text;
    }
}

TEST_F(ImportActionEndToEnd, ClusterTreesGiveOneCardPerRun)
{
    const auto one = data.Path() / "one";
    MakeTrainingRun(one / "cluster" / "run0", 0);
    MakeTrainingRun(one / "cluster" / "run1", 1);
    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("one", one.string(), "1"))));
    const auto reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    const auto& body = reply->json["body"];
    EXPECT_TRUE(body["isCluster"].GetBool()) << reply->text;
    ASSERT_EQ(body["result"].Size(), 2U) << reply->text;
    EXPECT_STREQ(body["result"][0]["rankId"].GetString(), "0");
    EXPECT_EQ(body["result"][0]["projectType"].GetInt(), 3);
    const auto events = ReceiveUntil(client, "parse/heatmapCompleted");
    // Both runs have to report their own "parse/success" before the heat map is completed, so the
    // events up to that point must hold exactly two.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Answer& a) { return Name(a) == "parse/success"; }),
              2);

    // Two cluster folders: the keys carry the cluster folder's name.
    const auto two = data.Path() / "two";
    // Both runs have rank 0, so the rank alone could not tell their cards apart. The expected keys
    // put the folder name in front, east_0 and west_0, whereas the single cluster folder above
    // keeps the plain "0".
    MakeTrainingRun(two / "east" / "run0", 0);
    MakeTrainingRun(two / "west" / "run0", 0);
    ASSERT_TRUE(client.SendText(RequestJson(2, "timeline", "import/action", ImportParams("two", two.string(), "1"))));
    const auto second = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(second.has_value()) << server.ReadLog();
    std::vector<std::string> keys;
    for (const auto& card : second->json["body"]["result"].GetArray()) {
        keys.emplace_back(card["rankId"].GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"east_0", "west_0"})) << second->text;
}

// The search gives up nine levels down (common error 4101, checked with the search itself):
// the deeper trace is never found and the import answers without a card.
TEST_F(ImportActionEndToEnd, TracesBeyondEightLevelsAreNotImported)
{
    auto deep = data.Path() / "deep";
    // Builds deep/d0/d1/.../d9, so the trace lies ten folders below the one that is imported,
    // clearly past the depth of the search.
    for (int level = 0; level < 10; ++level) {
        deep /= "d" + std::to_string(level);
    }
    Vorn::Test::WriteFile(deep / "trace.json", SMALL_TRACE);
    ASSERT_TRUE(client.SendText(
        RequestJson(1, "timeline", "import/action", ImportParams("deep", (data.Path() / "deep").string(), "1"))));
    const auto reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["body"]["result"].Empty()) << reply->text;
    // The missing database confirms that the trace was not parsed in silence: an import that reads
    // a trace leaves morvenic_data.db beside it.
    EXPECT_FALSE(std::filesystem::exists(deep / "morvenic_data.db"));
}

// A folder of more trace fragments than a rank may have: no card, and after the reply a
// "parse/fail" without a rank that carries the limit's text.
TEST_F(ImportActionEndToEnd, RecordsBeyondTheTraceLimitsAreReportedAfterTheReply)
{
    const auto folder = data.Path() / "fragments";
    // Writes dravik_1.json to dravik_101.json, each of them a valid trace. It is their number in
    // one folder that the import rejects, not their content.
    for (int i = 1; i <= 101; ++i) {
        Vorn::Test::WriteFile(folder / ("dravik_" + std::to_string(i) + ".json"), SMALL_TRACE);
    }
    ASSERT_TRUE(
        client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("frag", folder.string(), "1"))));
    std::vector<std::string> seen;
    const auto reply = ReceiveCommand(client, "import/action", &seen);
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_EQ(seen.size(), 1U);
    EXPECT_TRUE(reply->json["body"]["result"].Empty()) << reply->text;
    const auto failure = ReceiveCommand(client, "parse/fail");
    ASSERT_TRUE(failure.has_value()) << server.ReadLog();
    EXPECT_STREQ(failure->json["body"]["rankId"].GetString(), "") << failure->text;
    // Only the fixed start of the text is compared, so what follows it in the message may change
    // without breaking the test.
    EXPECT_NE(std::string(failure->json["body"]["error"].GetString()).find("The number of json fragments in the "),
              std::string::npos)
        << failure->text;
}

}  // namespace
