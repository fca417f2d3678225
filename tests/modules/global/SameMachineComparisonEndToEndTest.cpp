// Two runs of one machine compared, as a user meets them: two profiler databases written on one
// host for one device (the usual before and after, so both name their rank alike), imported as
// two projects over the WebSocket, the earlier run set as the baseline of the later. Every
// compare view shows each file's own rows on its side and their differences; the plain views of
// the open project stay its own; a re-import and a fresh backend answer the same. A view asked
// in a project answers that project's file, whichever was imported last and however the
// comparison was reached; one asked in no project answers the latest import.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/CompareSides.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using OperatorDbTest::CommunicationOp;
using OperatorDbTest::Kernel;
using Run = OperatorDbTest::OneDeviceRun;
using Vorn::Test::CellNumber;
using Vorn::Test::JsonText;
using Vorn::Test::PlainRows;
using Vorn::Test::SideCurves;
using Vorn::Test::SideRows;
using Vorn::Test::OperatorSession;

// The baseline run: Add x2 and Mul; the later run: Add x2 (slower) and Conv in place of Mul.
// The names of the blocks tie in both runs (op_12 twice), sizes whole kilobytes.
Run Before()
{
    return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 10000},
             Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 3000000, 2000},
             Kernel{"Mul", "Mul", "AI_CORE", "4", 0, 5000000, 4000}},
            {CommunicationOp{"allReduce__1", 0, 1000000, 4000}, CommunicationOp{"broadcast__2", 0, 6000000, 500}},
            {{"op_1", 1024, 2600, 2900}, {"op_12", 4096, 2700, 3900}, {"op_12", 2048, 3000, 3100}},
            {{2700, 1048576}, {3700, 3145728}}};
}

// A third run of the machine: Mul slower, no broadcast, other blocks.
Run Between()
{
    return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 11000},
             Kernel{"Mul", "Mul", "AI_CORE", "4", 0, 5000000, 7000}},
            {CommunicationOp{"allReduce__1", 0, 1000000, 5000}},
            {{"op_12", 8192, 2700, 3500}, {"op_5", 1024, 2800, 2900}},
            {{2700, 3145728}, {3500, 1048576}}};
}

Run After()
{
    return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 12500},
             Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 3000000, 3000},
             Kernel{"Conv", "Conv2D", "AI_CORE", "1,64", 0, 4000000, 9000}},
            {CommunicationOp{"allReduce__1", 0, 1000000, 6500}},
            {{"op_1", 2048, 2600, 3000}, {"op_12", 1024, 2700, 2800}, {"op_3", 8192, 2650, 4000}},
            {{2700, 2097152}, {4700, 1048576}}};
}

// The framework's profiler database of the run in "<data>/<project>/node", on the sample's host
// and its one device 0.
// A view asked plain and in compare mode: its command, module and parameters after the rank.
struct View {
    const char* name;
    const char* module;
    const char* command;
    const char* plain;
    const char* compare;
};

const std::vector<View>& Views()
{
    static const std::vector<View> views = {
        {"operator details", "operator", "operator/details",
         R"("group":"Operator","topK":-1,"current":1,"pageSize":100)",
         R"("isCompare":true,"group":"Operator","topK":-1,"current":1,"pageSize":100)"},
        {"communication operator details", "operator", "operator/details",
         R"("group":"Communication Operator","topK":-1,"current":1,"pageSize":100)",
         R"("isCompare":true,"group":"Communication Operator","topK":-1,"current":1,"pageSize":100)"},
        {"operator type statistic", "operator", "operator/statistic",
         R"("group":"Operator Type","topK":-1,"current":1,"pageSize":100)",
         R"("isCompare":true,"group":"Operator Type","topK":-1,"current":1,"pageSize":100)"},
        {"communication type statistic", "operator", "operator/statistic",
         R"("group":"Communication Operator Type","topK":-1,"current":1,"pageSize":100)",
         R"("isCompare":true,"group":"Communication Operator Type","topK":-1,"current":1,"pageSize":100)"},
        {"memory operators", "memory", "Memory/view/operator", R"("type":"Overall","currentPage":1,"pageSize":100)",
         R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100)"},
        {"memory operators named op_12", "memory", "Memory/view/operator",
         R"("type":"Overall","currentPage":1,"pageSize":100,"filters":{"name":"op_12"})",
         R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"searchName":"op_12")"},
        {"memory usage", "memory", "Memory/view/memoryUsage", R"("type":"Overall")",
         R"("type":"Overall","isCompare":true)"},
        {"operator memory sizes", "memory", "Memory/view/operatorSize", R"("type":"Overall")",
         R"("type":"Overall","isCompare":true)"},
    };
    return views;
}

std::string Params(const std::string& rankId, const std::string& rest)
{
    return R"({"rankId":")" + rankId + R"(",)" + rest + "}";
}

// The time range the front end lays the timeline out by once every file is read: the start and
// the card offsets of "allPagesSuccess".
std::string TimeBounds(const std::vector<Vorn::Test::NamedMessage>& messages)
{
    for (const auto& message : messages) {
        if (message.name == "allPagesSuccess") {
            return JsonText(message.json["body"]);
        }
    }
    return "";
}

// What each view answers of one file alone and of the comparison.
struct Answers {
    std::map<std::string, std::string> bodies;  // view name -> body text
    std::map<std::string, rapidjson::Document> documents;
};

class SameMachineComparisonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        OperatorDbTest::BuildOneDeviceRun(data.Path(), "before", Before());
        OperatorDbTest::BuildOneDeviceRun(data.Path(), "after", After());
    }

    // The rank of the project's import (`action` 0 opens it again as recorded, `open` the project
    // the request is sent in); "" when it did not end.
    std::string Import(OperatorSession& session, const std::string& project, const std::string& action = "1",
                       const std::string& open = "")
    {
        const auto messages = session.Import(project, data.Path() / project, 1, action, open);
        EXPECT_FALSE(messages.empty()) << session.Server().ReadLog();
        lastBounds = TimeBounds(messages);
        return Vorn::Test::DeviceZeroRank(messages);
    }

    // The parameters of "global/setBaseline" picking the project's run: `file`, or its "node"
    // folder when empty.
    std::string BaselineParams(const std::string& baseline, const std::string& file = "") const
    {
        const std::string picked = file.empty() ? (data.Path() / baseline / "node").string() : file;
        return R"({"projectName":")" + baseline + R"(","filePath":")" + picked + R"("})";
    }

    // The project `baseline` (its `file`, as BaselineParams) set as the baseline of the open project
    // `open`; true once its parse ended.
    bool SetBaseline(OperatorSession& session, const std::string& baseline = "before", const std::string& open = "after",
                     const std::string& file = "")
    {
        const auto reply = session.AskModule("global", "global/setBaseline", BaselineParams(baseline, file), open);
        if (!reply.IsObject() || !reply["result"].GetBool() || reply["body"]["errorMessage"].GetStringLength() != 0) {
            return false;
        }
        return !Vorn::Test::ReceiveMessagesUntil(session.Client(), "allPagesSuccess", 1, OperatorSession::IMPORT_WAIT,
                                                 2000)
                    .empty();
    }

    // Every view asked in `project` (none when empty).
    static Answers Ask(OperatorSession& session, const std::string& rank, bool compare, const std::string& project = "")
    {
        Answers answers;
        for (const View& view : Views()) {
            auto answer = session.AskModule(view.module, view.command, Params(rank, compare ? view.compare : view.plain),
                                            project);
            EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool())
                << view.name << ": " << (answer.IsObject() ? JsonText(answer) : "no answer");
            if (!answer.IsObject() || !answer.HasMember("body")) {
                continue;
            }
            answers.bodies[view.name] = JsonText(answer["body"]);
            rapidjson::Document body;
            body.CopyFrom(answer["body"], body.GetAllocator());
            answers.documents.emplace(view.name, std::move(body));
        }
        return answers;
    }

    // What the views answer of the project from a backend that imported it alone.
    Answers OwnAnswers(const std::string& project)
    {
        const fs::path alone = data.Path() / ("alone-" + project);
        fs::create_directories(alone);
        OperatorSession session(alone);
        EXPECT_TRUE(session.IsReady());
        const std::string rank = Import(session, project);
        EXPECT_FALSE(rank.empty());
        return rank.empty() ? Answers{} : Ask(session, rank, false);
    }

    Vorn::Test::TempDir data{"pendrask-same-machine"};
    std::string lastBounds;  // of the last Import
};

// Each side of every compare view holds its own file's rows, the differences are theirs.
void ExpectSidesOfTheirFiles(const Answers& compared, const Answers& after, const Answers& before)
{
    const auto named = [](const rapidjson::Value& part) { return !std::string(part["name"].GetString()).empty(); };
    const auto typed = [](const rapidjson::Value& part) {
        return !std::string(part["opType"].GetString()).empty() || !std::string(part["opName"].GetString()).empty();
    };
    const auto block = [](const rapidjson::Value& part) { return !std::string(part["id"].GetString()).empty(); };
    for (const char* view : {"operator details", "communication operator details"}) {
        SCOPED_TRACE(view);
        const auto& body = compared.documents.at(view);
        EXPECT_EQ(SideRows(body, "data", "compare", named), PlainRows(after.documents.at(view), "data"));
        EXPECT_EQ(SideRows(body, "data", "baseline", named), PlainRows(before.documents.at(view), "data"));
        for (const auto& row : body["data"].GetArray()) {
            if (named(row["compare"]) && named(row["baseline"])) {
                EXPECT_NEAR(CellNumber(row["diff"]["duration"]),
                            CellNumber(row["compare"]["duration"]) - CellNumber(row["baseline"]["duration"]), 1e-9);
            }
        }
    }
    for (const char* view : {"operator type statistic", "communication type statistic"}) {
        SCOPED_TRACE(view);
        const auto& body = compared.documents.at(view);
        EXPECT_EQ(SideRows(body, "data", "compare", typed), PlainRows(after.documents.at(view), "data"));
        EXPECT_EQ(SideRows(body, "data", "baseline", typed), PlainRows(before.documents.at(view), "data"));
        for (const auto& row : body["data"].GetArray()) {
            EXPECT_NEAR(CellNumber(row["diff"]["totalTime"]),
                        CellNumber(row["compare"]["totalTime"]) - CellNumber(row["baseline"]["totalTime"]), 1e-9);
        }
    }
    for (const char* view : {"memory operators", "memory operators named op_12"}) {
        SCOPED_TRACE(view);
        const auto& body = compared.documents.at(view);
        EXPECT_EQ(SideRows(body, "operatorDetail", "compare", block),
                  PlainRows(after.documents.at(view), "operatorDetail"));
        EXPECT_EQ(SideRows(body, "operatorDetail", "baseline", block),
                  PlainRows(before.documents.at(view), "operatorDetail"));
        EXPECT_EQ(body["totalNum"].GetInt64(), static_cast<int64_t>(body["operatorDetail"].Size()));
        for (const auto& row : body["operatorDetail"].GetArray()) {
            EXPECT_NEAR(CellNumber(row["diff"]["size"]),
                        CellNumber(row["compare"]["size"]) - CellNumber(row["baseline"]["size"]), 1e-9);
        }
    }
    const auto& usage = compared.documents.at("memory usage");
    EXPECT_EQ(SideCurves(usage, " of Compare"), SideCurves(after.documents.at("memory usage"), ""));
    EXPECT_EQ(SideCurves(usage, " of Baseline"), SideCurves(before.documents.at("memory usage"), ""));
    const auto& sizes = compared.documents.at("operator memory sizes");
    const auto& afterSizes = after.documents.at("operator memory sizes");
    const auto& beforeSizes = before.documents.at("operator memory sizes");
    EXPECT_EQ(CellNumber(sizes["minSize"]), CellNumber(afterSizes["minSize"]) - CellNumber(beforeSizes["maxSize"]));
    EXPECT_EQ(CellNumber(sizes["maxSize"]), CellNumber(afterSizes["maxSize"]) - CellNumber(beforeSizes["minSize"]));
}

}  // namespace

TEST_F(SameMachineComparisonEndToEnd, EachSideShowsItsOwnFileWhateverTheImportsBefore)
{
    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    const std::string beforeRank = Import(session, "before");
    ASSERT_FALSE(beforeRank.empty());
    const Answers before = Ask(session, beforeRank, false);
    const std::string rank = Import(session, "after");
    ASSERT_EQ(rank, beforeRank) << "one machine, one device: one rank id";
    const std::string afterBounds = lastBounds;
    ASSERT_NE(afterBounds.find("cardOffsets"), std::string::npos) << afterBounds;
    const Answers after = Ask(session, rank, false);
    ASSERT_NE(after.bodies, before.bodies);

    ASSERT_TRUE(SetBaseline(session)) << session.Server().ReadLog();
    const Answers compared = Ask(session, rank, true);
    ASSERT_EQ(compared.documents.size(), Views().size());
    ExpectSidesOfTheirFiles(compared, after, before);
    // The plain views of the open project are still its own file's.
    EXPECT_EQ(Ask(session, rank, false).bodies, after.bodies);
    // The named compare keeps only the pairs of that name; the compare mode names no column as
    // searchable, and a column filter sent all the same leaves every pair.
    for (const auto& row : compared.documents.at("memory operators named op_12")["operatorDetail"].GetArray()) {
        EXPECT_EQ(std::string(row["diff"]["name"].GetString()), "op_12");
    }
    const auto filtered = session.AskModule(
        "memory", "Memory/view/operator",
        Params(rank, R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"filters":{"name":"op_12"})"));
    ASSERT_TRUE(filtered.IsObject() && filtered["result"].GetBool());
    EXPECT_EQ(JsonText(filtered["body"]), compared.bodies.at("memory operators"));

    // The open project imported again, the baseline set again: the same answers.
    ASSERT_EQ(Import(session, "after"), rank);
    EXPECT_EQ(lastBounds, afterBounds) << "the timeline starts where it did, the baseline's times gone";
    ASSERT_TRUE(SetBaseline(session)) << session.Server().ReadLog();
    EXPECT_EQ(Ask(session, rank, true).bodies, compared.bodies);
    EXPECT_EQ(Ask(session, rank, false).bodies, after.bodies);

    // The other way round: the earlier run open, the later one its baseline.
    ASSERT_EQ(Import(session, "before"), rank);
    ASSERT_TRUE(SetBaseline(session, "after", "before")) << session.Server().ReadLog();
    ExpectSidesOfTheirFiles(Ask(session, rank, true), before, after);

    // A fresh backend that imports the two projects answers alike.
    const fs::path freshWork = data.Path() / "fresh";
    fs::create_directories(freshWork);
    OperatorSession fresh(freshWork);
    ASSERT_TRUE(fresh.IsReady());
    ASSERT_EQ(Import(fresh, "before"), rank);
    ASSERT_EQ(Import(fresh, "after"), rank);
    EXPECT_EQ(lastBounds, afterBounds);
    ASSERT_TRUE(SetBaseline(fresh)) << fresh.Server().ReadLog();
    EXPECT_EQ(Ask(fresh, rank, true).bodies, compared.bodies);
}

// Two projects imported one after the other into one view, the earlier one's path sorting first
// (as "base" and "cur" do): the later import owns the rank id, whichever path sorts first, and a
// re-import of either file takes it back.
TEST_F(SameMachineComparisonEndToEnd, TheLaterImportOwnsTheRankWhereverItsPathSorts)
{
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "run1", Before());
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "run2", After());
    std::map<std::string, Answers> own;
    own["run1"] = OwnAnswers("run1");
    own["run2"] = OwnAnswers("run2");
    ASSERT_NE(own["run1"].bodies, own["run2"].bodies);

    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "run1");
    ASSERT_FALSE(rank.empty());
    ASSERT_EQ(Import(session, "run2"), rank) << session.Server().ReadLog();
    EXPECT_EQ(Ask(session, rank, false).bodies, own["run2"].bodies);
    ASSERT_TRUE(SetBaseline(session, "run1", "run2")) << session.Server().ReadLog();
    ExpectSidesOfTheirFiles(Ask(session, rank, true), own["run2"], own["run1"]);
    EXPECT_EQ(Ask(session, rank, false).bodies, own["run2"].bodies);

    // Either file imported again is read as its own, with its own "parse/success".
    ASSERT_EQ(Import(session, "run1"), rank) << session.Server().ReadLog();
    EXPECT_EQ(Ask(session, rank, false).bodies, own["run1"].bodies);
    ASSERT_EQ(Import(session, "run2"), rank) << session.Server().ReadLog();
    EXPECT_EQ(Ask(session, rank, false).bodies, own["run2"].bodies);
    EXPECT_TRUE(session.LogLines("Suppress duplicate rank lane finalization").empty());
}

// The later project imported while the earlier one is still being read: the earlier parse's
// late ends neither take the rank back nor add their file to its lane.
TEST_F(SameMachineComparisonEndToEnd, ALaterImportSentWhileTheEarlierIsReadTakesTheRankOver)
{
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "run1", Before());
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "run2", After());
    const Answers before = OwnAnswers("run1");
    const Answers after = OwnAnswers("run2");
    ASSERT_FALSE(before.bodies.empty());
    ASSERT_FALSE(after.bodies.empty());

    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(
        1000, "timeline", "import/action", Vorn::Test::ImportParams("run1", (data.Path() / "run1").string(), "1"))));
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(
        1001, "timeline", "import/action", Vorn::Test::ImportParams("run2", (data.Path() / "run2").string(), "1"))));
    // Every message of both imports, until the backend has been quiet a while.
    std::vector<Vorn::Test::NamedMessage> messages;
    while (auto message = Vorn::Test::ReceiveNamedMessage(session.Client(), std::chrono::milliseconds(3000))) {
        messages.push_back(std::move(*message));
    }
    const std::string rank = Vorn::Test::DeviceZeroRank(messages);
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    EXPECT_EQ(Ask(session, rank, false).bodies, after.bodies);
    ASSERT_TRUE(SetBaseline(session, "run1", "run2")) << session.Server().ReadLog();
    ExpectSidesOfTheirFiles(Ask(session, rank, true), after, before);
    EXPECT_TRUE(session.LogLines("Suppress duplicate rank lane finalization").empty());
}

// Baselines changed as a user compares one run with two others of the machine, each change sent
// once the one before is answered: every change is answered, the compare pages show the last
// baseline's file beside the open one's, and a compare page asked while the baseline is set
// again answers as it does when nothing changes.
TEST_F(SameMachineComparisonEndToEnd, BaselinesChangedOverAndOverAreEachAnsweredAndCompareTheLastOne)
{
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "baseD", Before());
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "baseE", Between());
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "cur", After());
    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    // Each run's own rows, asked while it is the last import.
    std::map<std::string, Answers> own;
    std::string rank;
    for (const std::string project : {"baseD", "baseE", "cur"}) {
        const std::string imported = Import(session, project);
        ASSERT_FALSE(imported.empty()) << project;
        ASSERT_TRUE(rank.empty() || imported == rank) << "one machine, one device: one rank id";
        rank = imported;
        own[project] = Ask(session, rank, false);
    }
    ASSERT_NE(own["baseD"].bodies, own["baseE"].bodies);

    // Each change is answered within the client's wait (30 s).
    const auto setBaseline = [&](const std::string& baseline) {
        const auto reply = session.AskModule("global", "global/setBaseline", BaselineParams(baseline), "cur");
        ASSERT_TRUE(reply.IsObject()) << "no answer to a baseline of " << baseline;
        EXPECT_TRUE(reply["result"].GetBool());
        EXPECT_EQ(std::string(reply["body"]["errorMessage"].GetString()), "");
        EXPECT_EQ(std::string(reply["body"]["dbPath"].GetString()).rfind((data.Path() / baseline).string(), 0), 0u)
            << JsonText(reply["body"]);
    };
    for (int change = 0; change < 20; ++change) {
        SCOPED_TRACE(change);
        ASSERT_NO_FATAL_FAILURE(setBaseline(change % 2 == 0 ? "baseD" : "baseE"));
    }
    ExpectSidesOfTheirFiles(Ask(session, rank, true), own["cur"], own["baseE"]);
    for (const char* baseline : {"baseD", "baseD", "baseE", "baseE", "baseD"}) {
        SCOPED_TRACE(baseline);
        ASSERT_NO_FATAL_FAILURE(setBaseline(baseline));
    }
    const Answers compared = Ask(session, rank, true);
    ExpectSidesOfTheirFiles(compared, own["cur"], own["baseD"]);
    EXPECT_EQ(Ask(session, rank, false).bodies, own["cur"].bodies);

    // Memory compare pages sent together with the same baseline set again: each answers the
    // rows it answers when nothing changes.
    std::vector<const View*> memoryViews;
    for (const View& view : Views()) {
        if (view.name == std::string("memory operators") || view.name == std::string("memory usage")) {
            memoryViews.push_back(&view);
        }
    }
    ASSERT_EQ(memoryViews.size(), 2u);
    int id = 9000;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::multimap<std::string, std::string> pending;  // command -> view name
        for (int copy = 0; copy < 3; ++copy) {
            for (const View* view : memoryViews) {
                ASSERT_TRUE(session.SendText(
                    Vorn::Test::RequestJson(++id, view->module, view->command, Params(rank, view->compare))));
                pending.emplace(view->command, view->name);
            }
        }
        ASSERT_TRUE(session.SendText(
            Vorn::Test::RequestJson(++id, "global", "global/setBaseline", BaselineParams("baseD"), "cur")));
        pending.emplace("global/setBaseline", "");
        while (!pending.empty()) {
            auto message = Vorn::Test::ReceiveNamedMessage(session.Client());
            ASSERT_TRUE(message.has_value()) << "unanswered: " << pending.begin()->first;
            const auto waiting = pending.find(message->name);
            if (message->isEvent || waiting == pending.end()) {
                continue;
            }
            EXPECT_TRUE(message->json["result"].GetBool()) << JsonText(message->json);
            if (!waiting->second.empty() && message->json.HasMember("body")) {
                EXPECT_EQ(JsonText(message->json["body"]), compared.bodies.at(waiting->second)) << waiting->second;
            }
            pending.erase(waiting);
        }
    }
    EXPECT_TRUE(session.LogLines("Failed to create baseline connection pool").empty());
    const auto reset = session.AskModule("timeline", "remote/reset", "{}", "cur");
    ASSERT_TRUE(reset.IsObject());
    EXPECT_TRUE(reset["result"].GetBool());
}

// The three ways users reach a comparison of the open project with another run of its machine:
// the baseline project imported first, the open one first, and the open one first then opened
// again as recorded (what the front end sends on switching back to it). In each the compare
// pages asked in the open project pair its own file with the baseline's, its plain pages are its
// own, a project imported beside it answers its own in its name, and a request naming no project
// answers the latest import. Run one after the other in one backend, as a user would.
TEST_F(SameMachineComparisonEndToEnd, TheOpenProjectIsTheCurrentSideHoweverTheComparisonIsReached)
{
    std::map<std::string, Answers> own;
    own["before"] = OwnAnswers("before");
    own["after"] = OwnAnswers("after");
    ASSERT_NE(own["before"].bodies, own["after"].bodies);

    struct Way {
        const char* name;
        std::vector<std::string> imports;  // in order, each into its own project
        bool reopenOpenProject;            // then "after" opened again as recorded
        const char* latest;                // what a request naming no project answers
        bool bothOpen;                     // "before" is still an imported project
    };
    const std::vector<Way> ways = {
        {"baseline imported first", {"before", "after"}, false, "after", true},
        {"open project imported first", {"after", "before"}, false, "before", true},
        {"open project imported first, then opened again", {"after", "before"}, true, "after", false},
    };
    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    std::string rank;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (const std::string& project : way.imports) {
            const std::string imported = Import(session, project);
            ASSERT_FALSE(imported.empty()) << session.Server().ReadLog();
            rank = imported;
        }
        if (way.reopenOpenProject) {
            ASSERT_EQ(Import(session, "after", "0", "after"), rank) << session.Server().ReadLog();
        }
        ASSERT_TRUE(SetBaseline(session, "before", "after")) << session.Server().ReadLog();
        const Answers compared = Ask(session, rank, true, "after");
        ASSERT_EQ(compared.documents.size(), Views().size());
        ExpectSidesOfTheirFiles(compared, own["after"], own["before"]);
        EXPECT_EQ(Ask(session, rank, false, "after").bodies, own["after"].bodies);
        if (way.bothOpen) {
            EXPECT_EQ(Ask(session, rank, false, "before").bodies, own["before"].bodies);
        }
        EXPECT_EQ(Ask(session, rank, false).bodies, own[way.latest].bodies);
    }
}

// Two NPU-monitor databases of one host: the baseline project imported first, then the open one,
// the baseline picked by its file. The baseline is registered under its own id, so each compare
// side is its own file's and the open project's plain pages stay its own.
TEST_F(SameMachineComparisonEndToEnd, AMonitorBaselineLeavesTheOpenProjectItsOwnRank)
{
    const std::string monitorFile = "pellwick_1_2_-1.db";
    const fs::path baselineFile = OperatorDbTest::BuildOneDeviceRun(data.Path(), "monitorBase", Before(), monitorFile);
    OperatorDbTest::BuildOneDeviceRun(data.Path(), "monitorCur", After(), monitorFile);
    const Answers before = OwnAnswers("monitorBase");
    const Answers after = OwnAnswers("monitorCur");
    ASSERT_FALSE(before.bodies.empty());
    ASSERT_NE(before.bodies, after.bodies);

    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import(session, "monitorBase");
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    ASSERT_EQ(Import(session, "monitorCur"), rank) << session.Server().ReadLog();
    ASSERT_TRUE(SetBaseline(session, "monitorBase", "monitorCur", baselineFile.string())) << session.Server().ReadLog();
    ExpectSidesOfTheirFiles(Ask(session, rank, true, "monitorCur"), after, before);
    EXPECT_EQ(Ask(session, rank, false, "monitorCur").bodies, after.bodies);
    EXPECT_EQ(Ask(session, rank, false).bodies, after.bodies);
}
