// Runs of one rank in projects "cur", "base" and "other", for each kind of rank a user opens (a
// profiler database, a text rank with a kernel CSV, a text rank with memory CSV files), through
// the flows users live in: the open project opened again as recorded, another project set as its
// baseline (and baselines set in turn), a rank deleted in either project, the baseline card
// deleted, a re-import viewed at once. Every page and every lane view of the unit tree asked in a
// project answers what a fresh backend holding only that project's file answers; each side of a
// compare page, and the baseline's card, hold the baseline file's rows; a deleted rank answers as
// a backend that never had it; a baseline ended (by its card's delete or by a new import) leaves
// every compare view and every view of its card failing alike, saying why.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/CompareSides.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimelineViews.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::JsonText;
using Vorn::Test::NamedMessage;
using Vorn::Test::ExpectSameViews;
using Vorn::Test::WithoutBaselineMark;
using Views = std::map<std::string, std::string>;

enum class Kind { PROFILER_DB, KERNEL_CSV, MEMORY_CSV };

const char* KindName(Kind kind)
{
    switch (kind) {
        case Kind::PROFILER_DB:
            return "profiler database";
        case Kind::KERNEL_CSV:
            return "kernel CSV";
        case Kind::MEMORY_CSV:
            return "memory CSV";
    }
    return "";
}

// A page asked plain and in compare mode.
struct View {
    const char* name;
    const char* module;
    const char* command;
    const char* plain;
    const char* compare;  // nullptr: the page has no compare mode
    const char* list;     // the rows of its body
};

const View OPERATOR_DETAILS{"operator details", "operator", "operator/details",
                            R"("group":"Operator","topK":-1,"current":1,"pageSize":100)",
                            R"("isCompare":true,"group":"Operator","topK":-1,"current":1,"pageSize":100)", "data"};
const View OPERATOR_STATISTIC{"operator type statistic", "operator", "operator/statistic",
                              R"("group":"Operator Type","topK":-1,"current":1,"pageSize":100)",
                              R"("isCompare":true,"group":"Operator Type","topK":-1,"current":1,"pageSize":100)",
                              "data"};
const View MEMORY_OPERATORS{"memory operators", "memory", "Memory/view/operator",
                            R"("type":"Overall","currentPage":1,"pageSize":100)",
                            R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100)", "operatorDetail"};
const View COMPUTE_DETAIL{"summary compute detail", "summary", "summary/queryComputeDetail",
                          R"("timeFlag":"AI_CORE","currentPage":1,"pageSize":100,"orderBy":"","order":"")", nullptr,
                          "computeDetail"};

std::vector<const View*> ViewsOf(Kind kind)
{
    switch (kind) {
        case Kind::PROFILER_DB:
            return {&OPERATOR_DETAILS, &OPERATOR_STATISTIC, &MEMORY_OPERATORS, &COMPUTE_DETAIL};
        case Kind::KERNEL_CSV:
            return {&OPERATOR_DETAILS, &OPERATOR_STATISTIC};
        case Kind::MEMORY_CSV:
            return {&MEMORY_OPERATORS};
    }
    return {};
}

std::string Params(const std::string& rank, const char* rest)
{
    return R"({"rankId":")" + rank + R"(",)" + rest + "}";
}

// ---- The runs of each kind ----

// Three runs of one job: the projects "base" (0), "cur" (1) and "other" (2).
int RunOf(const std::string& project)
{
    return project == "base" ? 0 : project == "cur" ? 1 : 2;
}

OperatorDbTest::OneDeviceRun ProfilerRun(int run)
{
    using OperatorDbTest::CommunicationOp;
    using OperatorDbTest::Kernel;
    switch (run) {
        case 0:
            return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 10000},
                     Kernel{"Mul", "Mul", "AI_CORE", "4", 0, 5000000, 4000}},
                    {CommunicationOp{"allReduce__1", 0, 1000000, 4000}},
                    {{"op_1", 1024, 2600, 2900}, {"op_12", 4096, 2700, 3900}},
                    {{2700, 1048576}, {3700, 3145728}}};
        case 1:
            return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 12500},
                     Kernel{"Conv", "Conv2D", "AI_CORE", "1,64", 0, 4000000, 9000}},
                    {CommunicationOp{"allReduce__1", 0, 1000000, 6500}},
                    {{"op_3", 8192, 2650, 4000}},
                    {{2700, 2097152}, {4700, 1048576}}};
        default:
            return {{Kernel{"Relu", "Relu", "AI_CORE", "2,8", 0, 3000000, 7000},
                     Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 6000000, 11000}},
                    {CommunicationOp{"allReduce__1", 0, 1500000, 5000}},
                    {{"op_5", 2048, 2800, 3300}, {"op_6", 512, 2900, 3100}},
                    {{2800, 524288}, {3300, 2621440}}};
    }
}

// The rank folder of a text rank: a small trace, and its kernel or memory CSV files. Every run
// writes the folder at the same place below its project, so that all name their rank alike.
fs::path WriteTextRank(const fs::path& folder, Kind kind, int run)
{
    const std::string name = run == 0 ? "Mul" : run == 1 ? "Conv" : "Relu";
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, name, 20 + run, 5);
    Vorn::Test::WriteFile(folder / "trace_view.json", trace.Text());
    if (kind == Kind::KERNEL_CSV) {
        std::string csv = std::string(Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS) + "\n";
        for (int i = 0; i < 3 + run; ++i) {
            csv += "0,1," + std::to_string(1000 + i) + "," + name + "_" + std::to_string(i % 2) + "," + name +
                   ",static,AI_CORE," + std::to_string(2000 + 10 * i) + ".000," + std::to_string(1 + 2 * run + i) +
                   ",0,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW,1.5,0.5\n";
        }
        Vorn::Test::WriteFile(folder / "kernel_details.csv", csv);
    } else {
        std::string csv = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER) + "\n";
        for (int i = 0; i < 2 + run; ++i) {
            csv += name + std::to_string(i) + "," + std::to_string(5 + 3 * run) + "," + std::to_string(20 + i) +
                   ",30,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0\n";
        }
        Vorn::Test::WriteFile(folder / "operator_memory.csv", csv);
        Vorn::Test::WriteFile(folder / "memory_record.csv", std::string(Vorn::Test::MEMORY_RECORD_CSV_HEADER) +
                                                                "\nZEVK+QORM,10,1,2,0.5,s1,NPU:0\n");
    }
    return folder;
}

// The project's run of the kind below `data`/`project`; the path to import.
fs::path WriteRun(const fs::path& data, const std::string& project, Kind kind)
{
    if (kind == Kind::PROFILER_DB) {
        OperatorDbTest::BuildOneDeviceRun(data, project, ProfilerRun(RunOf(project)));
        return data / project;
    }
    return WriteTextRank(data / project / "rank0", kind, RunOf(project)).parent_path();
}

// ---- One backend ----

// What an import announced of its rank: the card the timeline shows, its lane tree (the body
// of its "parse/success"), the id its pages ask by.
struct Imported {
    std::string card;
    std::string rank;
    rapidjson::Document tree;
};

class Backend {
public:
    explicit Backend(const fs::path& work) : session(work, {}) {}

    bool IsReady() const { return session.IsReady(); }
    BackendSession& Session() { return session; }

    // "import/action" of `path` into `project` (`action` "0" opens it again as recorded) sent
    // while `open` is open; what it announced, nothing when it did not end.
    Imported Import(const std::string& project, const fs::path& path, Kind kind, const std::string& action = "1",
                    const std::string& open = "")
    {
        if (!session.Send(Vorn::Test::RequestJson(session.NextRequestId(), "timeline", "import/action",
                                                  Vorn::Test::ImportParams(project, path.string(), action), open))) {
            return {};
        }
        const char* event = kind == Kind::MEMORY_CSV ? "parse/memoryCompleted" : Vorn::Test::OPERATOR_COMPLETED;
        bool ended = false;
        Imported imported;
        std::vector<NamedMessage> messages;
        while (!ended || imported.rank.empty()) {
            auto message = Vorn::Test::ReceiveNamedMessage(session.Client(), BackendSession::IMPORT_WAIT);
            if (!message.has_value()) {
                return {};
            }
            ended = ended || message->name == "allPagesSuccess";
            if (message->isEvent && message->name == event && imported.rank.empty()) {
                const auto& body = message->json["body"];
                imported.rank = kind == Kind::MEMORY_CSV ? body["memoryResult"][0]["rankInfo"]["rankId"].GetString()
                                                         : body["rankId"].GetString();
            }
            messages.push_back(std::move(*message));
        }
        const auto cards = BackendSession::Cards(messages);
        imported.card = cards.empty() ? std::string() : cards.front();
        for (const auto& message : messages) {
            if (message.isEvent && message.name == "parse/success" &&
                message.json["body"]["unit"]["metadata"]["cardId"].GetString() == imported.card) {
                imported.tree.CopyFrom(message.json["body"], imported.tree.GetAllocator());
            }
        }
        return imported;
    }

    // The same import, answered only up to its reply: the views asked next meet the import
    // while it runs.
    bool ImportReplied(const std::string& project, const fs::path& path, const std::string& open)
    {
        const auto reply = session.SendAndAwait(
            Vorn::Test::RequestJson(session.NextRequestId(), "timeline", "import/action",
                                    Vorn::Test::ImportParams(project, path.string(), "1"), open),
            "import/action");
        return reply.IsObject() && reply["result"].GetBool();
    }

    // "global/setBaseline" of `path` of the project `baseline` while `open` is open: the
    // answer's body, once the baseline's pages are parsed; null when it was refused.
    rapidjson::Document SetBaseline(const std::string& baseline, const fs::path& path, const std::string& open)
    {
        const std::string params = R"({"projectName":")" + baseline + R"(","filePath":")" + path.string() + R"("})";
        const auto messages = session.SendUntil("global", "global/setBaseline", params, "allPagesSuccess", open);
        rapidjson::Document body;
        for (const auto& message : messages) {
            if (!message.isEvent && message.name == "global/setBaseline") {
                const auto& reply = message.json;
                if (!reply["result"].GetBool() || reply["body"]["errorMessage"].GetStringLength() != 0) {
                    ADD_FAILURE() << message.text;
                    return {};
                }
                body.CopyFrom(reply["body"], body.GetAllocator());
            }
        }
        EXPECT_TRUE(body.IsObject()) << "no answer, or no end of the baseline's parse";
        return body;
    }

    bool Delete(const std::string& card, const std::string& project)
    {
        const auto reply = Ask("timeline", "remote/delete", R"({"rankId":[")" + card + R"("]})", project);
        return reply.IsObject() && reply["result"].GetBool();
    }

    // The page asked in `project`, as Vorn::Test::AnswerText keeps it.
    std::string Page(const View& view, const std::string& rank, bool compare, const std::string& project)
    {
        const auto answer =
            Ask(view.module, view.command, Params(rank, compare ? view.compare : view.plain), project);
        return answer.IsObject() ? Vorn::Test::AnswerText(answer) : "no answer";
    }

    // View name -> the plain page of `rank` asked in `project`.
    Views PlainPages(Kind kind, const std::string& rank, const std::string& project)
    {
        Views pages;
        for (const View* view : ViewsOf(kind)) {
            pages[view->name] = Page(*view, rank, false, project);
        }
        return pages;
    }

    // View name -> the compare page of `rank` asked in `project`.
    Views ComparePages(Kind kind, const std::string& rank, const std::string& project)
    {
        Views pages;
        for (const View* view : ViewsOf(kind)) {
            if (view->compare != nullptr) {
                pages[view->name] = Page(*view, rank, true, project);
            }
        }
        return pages;
    }

    // The lane views of the unit tree `tree` asked in `project`.
    Views Lanes(const rapidjson::Value& tree, const std::string& project)
    {
        return tree.IsObject() ? Vorn::Test::AskLaneViewsIn(session, tree, project) : Views{};
    }

private:
    rapidjson::Document Ask(const std::string& module, const std::string& command, const std::string& params,
                            const std::string& project)
    {
        return session.SendAndAwait(
            Vorn::Test::RequestJson(session.NextRequestId(), module, command, params, project), command);
    }

    BackendSession session;
};

rapidjson::Document Parsed(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

// Each side of the compare page holds its own file's rows.
void ExpectSides(const View& view, const std::string& compared, const std::string& cur, const std::string& base)
{
    SCOPED_TRACE(view.name);
    const auto body = Parsed(compared);
    ASSERT_TRUE(body.IsObject() && body.HasMember(view.list)) << compared;
    // A memory block by its id (a side without the block names it "Unknown"), an operator by its names.
    const auto filled = [](const rapidjson::Value& part) {
        if (part.HasMember("id")) {
            return part["id"].IsString() && part["id"].GetStringLength() != 0;
        }
        for (const char* key : {"name", "opType", "opName"}) {
            if (part.HasMember(key) && part[key].IsString() && part[key].GetStringLength() != 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_EQ(Vorn::Test::SideRows(body, view.list, "compare", filled), Vorn::Test::PlainRows(Parsed(cur), view.list));
    EXPECT_EQ(Vorn::Test::SideRows(body, view.list, "baseline", filled),
              Vorn::Test::PlainRows(Parsed(base), view.list));
}

// Every lane view fails or draws nothing.
void ExpectNoRows(const Views& views, const std::string& what)
{
    ASSERT_FALSE(views.empty()) << what;
    for (const auto& [view, answer] : views) {
        if (answer.rfind("failed", 0) == 0) {
            continue;
        }
        const auto body = Parsed(answer);
        const bool empty = body.IsObject() && body.HasMember("data") && body["data"].IsArray() && body["data"].Empty();
        EXPECT_TRUE(empty) << what << ": " << view << " draws " << answer.substr(0, 300);
    }
}

// Every view fails, and says that there is no baseline.
void ExpectNoBaseline(const Views& views, const std::string& what)
{
    ASSERT_FALSE(views.empty()) << what;
    for (const auto& [view, answer] : views) {
        EXPECT_EQ(answer.rfind("failed", 0), 0u) << what << ": " << view << ": " << answer;
        EXPECT_NE(answer.find("no baseline is set"), std::string::npos) << what << ": " << view << " names why: "
                                                                        << answer;
    }
}

// ---- What fresh backends answer, asked once for each kind ----

// The inputs of one kind and what fresh backends answer of them.
struct Fresh {
    std::unique_ptr<Vorn::Test::TempDir> data;
    std::map<std::string, fs::path> paths;     // project -> the path it imports
    std::map<std::string, Imported> alone;     // project -> its import into a backend of its own
    std::map<std::string, Views> pages;        // project -> its plain pages there
    std::map<std::string, Views> lanes;        // project -> its lane views there
    std::map<std::string, Views> nothingPages;  // project -> its rank's pages in a backend holding nothing
    Views noBaseline;                           // cur's compare pages with no baseline set
};

const char* const PROJECTS[] = {"base", "cur", "other"};

std::unique_ptr<Backend> StartBackend(const fs::path& work)
{
    fs::create_directories(work);
    auto backend = std::make_unique<Backend>(work);
    EXPECT_TRUE(backend->IsReady());
    return backend;
}

Fresh BuildFresh(Kind kind)
{
    Fresh fresh;
    fresh.data = std::make_unique<Vorn::Test::TempDir>("pendrask-rank-kinds");
    const fs::path root = fresh.data->Path();
    for (const char* project : PROJECTS) {
        fresh.paths[project] = WriteRun(root, project, kind);
    }
    for (const char* project : PROJECTS) {
        auto backend = StartBackend(root / (std::string("work-alone-") + project));
        Imported imported = backend->Import(project, fresh.paths[project], kind);
        EXPECT_FALSE(imported.rank.empty()) << backend->Session().Server().ReadLog();
        EXPECT_TRUE(imported.tree.IsObject()) << project << ": no lane tree";
        fresh.pages[project] = backend->PlainPages(kind, imported.rank, project);
        fresh.lanes[project] = backend->Lanes(imported.tree, project);
        if (std::string(project) == "cur") {
            fresh.noBaseline = backend->ComparePages(kind, imported.rank, project);
        }
        fresh.alone[project] = std::move(imported);
    }
    auto nothing = StartBackend(root / "work-nothing");
    for (const char* project : PROJECTS) {
        fresh.nothingPages[project] = nothing->PlainPages(kind, fresh.alone[project].rank, project);
    }
    return fresh;
}

class RankKindsEndToEnd : public ::testing::TestWithParam<Kind> {
protected:
    static void TearDownTestSuite() { cache.clear(); }

    // The fresh answers of this kind, asked on the kind's first test.
    static const Fresh& FreshOf(Kind kind)
    {
        auto found = cache.find(kind);
        if (found == cache.end()) {
            found = cache.emplace(kind, BuildFresh(kind)).first;
        }
        return found->second;
    }

    void SetUp() override
    {
        fresh = &FreshOf(GetParam());
        ASSERT_NE(fresh->pages.at("cur"), fresh->pages.at("base"));
        for (const auto& [view, page] : fresh->pages.at("cur")) {
            ASSERT_EQ(page.rfind("failed", 0), std::string::npos) << view << ": " << page;
        }
        for (const char* project : PROJECTS) {
            ASSERT_TRUE(fresh->alone.at(project).tree.IsObject()) << project;
            ASSERT_FALSE(fresh->lanes.at(project).empty()) << project;
            if (GetParam() == Kind::PROFILER_DB) {
                ASSERT_EQ(fresh->alone.at(project).card, fresh->alone.at("cur").card)
                    << "runs of one machine show one card";
            }
        }
    }

    const fs::path& PathOf(const std::string& project) const { return fresh->paths.at(project); }

    // What the user picks as the baseline of the project's run.
    fs::path Picked(const std::string& project) const
    {
        return PathOf(project) / (GetParam() == Kind::PROFILER_DB ? "node" : "rank0");
    }

    // A backend in a folder of its own below the test's.
    std::unique_ptr<Backend> NewBackend(const std::string& name = "one") { return StartBackend(work.Path() / name); }

    // The projects, in order, imported into one backend; each announced what its file alone does.
    void ImportAll(Backend& backend, std::initializer_list<const char*> projects = {"cur", "base"})
    {
        for (const char* project : projects) {
            Imported got = backend.Import(project, PathOf(project), GetParam());
            ASSERT_FALSE(got.rank.empty()) << backend.Session().Server().ReadLog();
            ASSERT_EQ(got.rank, fresh->alone.at(project).rank);
            ASSERT_EQ(got.card, fresh->alone.at(project).card);
            ASSERT_TRUE(got.tree.IsObject()) << project << ": no lane tree";
            imported[project] = std::move(got);
        }
    }

    const std::string& Rank(const std::string& project) const { return imported.at(project).rank; }
    const rapidjson::Value& Tree(const std::string& project) const { return imported.at(project).tree; }

    // The project's pages and lanes asked in it answer its file alone.
    void ExpectOwnViews(Backend& backend, const std::string& project, const std::string& when)
    {
        SCOPED_TRACE(project + " " + when);
        EXPECT_EQ(backend.PlainPages(GetParam(), Rank(project), project), fresh->pages.at(project));
        ExpectSameViews(fresh->lanes.at(project), backend.Lanes(Tree(project), project), project + " " + when);
    }

    // The project's pages answer as a backend that never had its file, and its lanes hold no
    // rows (another file's least of all).
    void ExpectNoViews(Backend& backend, const std::string& project, const std::string& when)
    {
        SCOPED_TRACE(project + " " + when);
        EXPECT_EQ(backend.PlainPages(GetParam(), Rank(project), project), fresh->nothingPages.at(project));
        ExpectNoRows(backend.Lanes(Tree(project), project), project + " " + when);
    }

    // `baseline` set as cur's baseline: cur's compare pages pair both files, and the baseline's
    // card draws the baseline's file alone.
    void ExpectBaseline(Backend& backend, const rapidjson::Document& set, const std::string& baseline)
    {
        SCOPED_TRACE("the baseline " + baseline);
        ASSERT_TRUE(set.IsObject());
        const auto& curPages = fresh->pages.at("cur");
        const auto& basePages = fresh->pages.at(baseline);
        for (const auto& [name, page] : backend.ComparePages(GetParam(), Rank("cur"), "cur")) {
            for (const View* view : ViewsOf(GetParam())) {
                if (view->name == name) {
                    ExpectSides(*view, page, curPages.at(name), basePages.at(name));
                }
            }
        }
        const auto card = Vorn::Test::UnderCard(Tree(baseline), set["cardId"].GetString());
        ExpectSameViews(fresh->lanes.at(baseline), WithoutBaselineMark(backend.Lanes(card, "cur")),
                        "the baseline card of " + baseline);
    }

    // The baseline `set` has ended: its card's views and cur's compare pages fail alike, as
    // cur's compare pages do where no baseline was ever set.
    void ExpectEndedBaseline(Backend& backend, const rapidjson::Document& set, const std::string& baseline)
    {
        ASSERT_TRUE(set.IsObject());
        const auto compared = backend.ComparePages(GetParam(), Rank("cur"), "cur");
        EXPECT_EQ(compared, fresh->noBaseline);
        ExpectNoBaseline(compared, "cur's compare pages");
        const std::string cardId = set["cardId"].GetString();
        const auto card = backend.Lanes(Vorn::Test::UnderCard(Tree(baseline), cardId), "cur");
        // A text baseline read from a project that has it open shows that project's own card,
        // which draws what the project holds: nothing once the card or the project went.
        if (cardId.rfind("Baseline_", 0) == 0) {
            ExpectNoBaseline(card, "the ended baseline's card");
        } else {
            ExpectNoRows(card, "the ended baseline's card, its project's own");
        }
    }

    static std::map<Kind, Fresh> cache;
    const Fresh* fresh = nullptr;
    Vorn::Test::TempDir work{"pendrask-rank-kinds-work"};
    std::map<std::string, Imported> imported;
};

std::map<Kind, Fresh> RankKindsEndToEnd::cache;

// Both projects open, then the open one opened again as recorded: that resets the view to it,
// and the other project's pages and lanes no longer answer any file (never the open one's); a
// baseline set then pairs both files.
TEST_P(RankKindsEndToEnd, AReopenedProjectAndItsBaselineShowTheirOwnFiles)
{
    auto backend = NewBackend();
    ASSERT_NO_FATAL_FAILURE(ImportAll(*backend));
    ExpectOwnViews(*backend, "cur", "beside base");
    ExpectOwnViews(*backend, "base", "beside cur");

    ASSERT_FALSE(backend->Import("cur", PathOf("cur"), GetParam(), "0", "cur").rank.empty());
    ExpectOwnViews(*backend, "cur", "reopened");
    ExpectNoViews(*backend, "base", "after cur reopened");

    const auto set = backend->SetBaseline("base", Picked("base"), "cur");
    ExpectBaseline(*backend, set, "base");
    ExpectOwnViews(*backend, "cur", "with its baseline");
}

// Baselines set in turn, D, E, then D again, while all three projects are open: each compare
// page and the baseline's card show the baseline set last; plain pages stay each project's own.
TEST_P(RankKindsEndToEnd, BaselinesSetInTurnEachShowTheirOwnFile)
{
    auto backend = NewBackend();
    ASSERT_NO_FATAL_FAILURE(ImportAll(*backend, {"cur", "base", "other"}));
    for (const char* baseline : {"base", "other", "base"}) {
        const auto set = backend->SetBaseline(baseline, Picked(baseline), "cur");
        ExpectBaseline(*backend, set, baseline);
    }
    for (const char* project : PROJECTS) {
        ExpectOwnViews(*backend, project, "after the baselines");
    }
}

// A card deleted in the project it is asked in leaves the other project's file; the deleted
// rank answers as a backend that never had it.
TEST_P(RankKindsEndToEnd, ACardDeletedInEitherProjectLeavesTheOther)
{
    for (const auto& [deleted, kept] : {std::pair<std::string, std::string>{"base", "cur"}, {"cur", "base"}}) {
        SCOPED_TRACE("deleted in " + deleted);
        auto backend = NewBackend("delete-in-" + deleted);
        ASSERT_NO_FATAL_FAILURE(ImportAll(*backend));
        ASSERT_TRUE(backend->Delete(imported.at(deleted).card, deleted));
        ExpectOwnViews(*backend, kept, "after the delete in " + deleted);
        ExpectNoViews(*backend, deleted, "deleted");
        backend.reset();
        imported.clear();
    }
}

TEST_P(RankKindsEndToEnd, DeletingTheBaselineCardCancelsTheBaseline)
{
    auto backend = NewBackend();
    ASSERT_NO_FATAL_FAILURE(ImportAll(*backend));
    const auto set = backend->SetBaseline("base", Picked("base"), "cur");
    ASSERT_TRUE(set.IsObject());
    ASSERT_TRUE(backend->Delete(set["cardId"].GetString(), "cur"));
    ExpectOwnViews(*backend, "cur", "after its baseline's card went");
    ExpectEndedBaseline(*backend, set, "base");
}

// An import ends the baseline, the open project opened again as recorded too: the baseline's
// card and the compare pages say so alike, and the project's own views are its file's.
TEST_P(RankKindsEndToEnd, AReopenEndsTheBaselineAndEveryViewOfItsCardSaysSo)
{
    auto backend = NewBackend();
    ASSERT_NO_FATAL_FAILURE(ImportAll(*backend));
    const auto set = backend->SetBaseline("base", Picked("base"), "cur");
    ExpectBaseline(*backend, set, "base");
    ASSERT_FALSE(backend->Import("cur", PathOf("cur"), GetParam(), "0", "cur").rank.empty());
    ExpectOwnViews(*backend, "cur", "reopened");
    ExpectEndedBaseline(*backend, set, "base");
}

// The same file imported again into its project, its views asked as soon as the import is
// answered: they are the file's, as a fresh backend's are, never a half-reset view.
TEST_P(RankKindsEndToEnd, AReimportViewedAtOnceAnswersAsAFreshBackend)
{
    auto backend = NewBackend();
    ASSERT_NO_FATAL_FAILURE(ImportAll(*backend, {"cur"}));
    ASSERT_TRUE(backend->ImportReplied("cur", PathOf("cur"), "cur"));
    ExpectSameViews(fresh->lanes.at("cur"), backend->Lanes(Tree("cur"), "cur"), "cur at once");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RankKindsEndToEnd,
                         ::testing::Values(Kind::PROFILER_DB, Kind::KERNEL_CSV, Kind::MEMORY_CSV),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             std::string name = KindName(info.param);
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
