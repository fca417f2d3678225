// Two runs of one rank in two projects, "cur" and "base", for each kind of rank a user opens (a
// profiler database, a text rank with a kernel CSV, a text rank with memory CSV files), through
// the flows users live in: the open project opened again as recorded, the other project set as
// its baseline, a rank deleted in one project, the baseline card deleted. Every plain page asked
// in a project answers what a fresh backend holding only that project's file answers; each side
// of a compare page holds its own file's rows; a deleted rank answers as a backend that never
// had it; a deleted baseline card leaves the compare pages failing as with no baseline at all.

#include <gtest/gtest.h>

#include <chrono>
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
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::NamedMessage;
using Vorn::Test::OperatorSession;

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

// ---- The two runs of each kind ----

OperatorDbTest::OneDeviceRun ProfilerRun(bool later)
{
    using OperatorDbTest::CommunicationOp;
    using OperatorDbTest::Kernel;
    if (!later) {
        return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 10000},
                 Kernel{"Mul", "Mul", "AI_CORE", "4", 0, 5000000, 4000}},
                {CommunicationOp{"allReduce__1", 0, 1000000, 4000}},
                {{"op_1", 1024, 2600, 2900}, {"op_12", 4096, 2700, 3900}},
                {{2700, 1048576}, {3700, 3145728}}};
    }
    return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 12500},
             Kernel{"Conv", "Conv2D", "AI_CORE", "1,64", 0, 4000000, 9000}},
            {CommunicationOp{"allReduce__1", 0, 1000000, 6500}},
            {{"op_3", 8192, 2650, 4000}},
            {{2700, 2097152}, {4700, 1048576}}};
}

// The rank folder of a text rank: a small trace, and its kernel or memory CSV files. Both runs
// write the folder at the same place below their project, so that both name their rank alike.
fs::path WriteTextRank(const fs::path& folder, Kind kind, bool later)
{
    const std::string name = later ? "Conv" : "Mul";
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, name, 20, 5);
    Vorn::Test::WriteFile(folder / "trace_view.json", trace.Text());
    if (kind == Kind::KERNEL_CSV) {
        std::string csv = std::string(Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS) + "\n";
        for (int i = 0; i < (later ? 5 : 3); ++i) {
            csv += "0,1," + std::to_string(1000 + i) + "," + name + "_" + std::to_string(i % 2) + "," + name +
                   ",static,AI_CORE," + std::to_string(2000 + 10 * i) + ".000," +
                   std::to_string(later ? 3 + i : 1 + i) +
                   ",0,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW,1.5,0.5\n";
        }
        Vorn::Test::WriteFile(folder / "kernel_details.csv", csv);
    } else {
        std::string csv = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER) + "\n";
        for (int i = 0; i < (later ? 4 : 2); ++i) {
            csv += name + std::to_string(i) + "," + std::to_string(later ? 8 : 5) + "," + std::to_string(20 + i) +
                   ",30,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0\n";
        }
        Vorn::Test::WriteFile(folder / "operator_memory.csv", csv);
        Vorn::Test::WriteFile(folder / "memory_record.csv", std::string(Vorn::Test::MEMORY_RECORD_CSV_HEADER) +
                                                                "\nZEVK+QORM,10,1,2,0.5,s1,NPU:0\n");
    }
    return folder;
}

// The project's run of the kind below `data`/`project`; the path to import.
fs::path WriteRun(const fs::path& data, const std::string& project, Kind kind, bool later)
{
    if (kind == Kind::PROFILER_DB) {
        OperatorDbTest::BuildOneDeviceRun(data, project, ProfilerRun(later));
        return data / project;
    }
    return WriteTextRank(data / project / "rank0", kind, later).parent_path();
}

// ---- One backend ----

// What an import announced of its rank: the card the timeline shows, the id its pages ask by.
struct Imported {
    std::string card;
    std::string rank;
};

class Backend {
public:
    explicit Backend(const fs::path& work) : session(work) {}

    bool IsReady() const { return session.IsReady(); }
    OperatorSession& Session() { return session; }

    // "import/action" of `path` into `project` (`action` "0" opens it again as recorded) sent
    // while `open` is open; what it announced, nothing when it did not end.
    Imported Import(const std::string& project, const fs::path& path, Kind kind, const std::string& action = "1",
                    const std::string& open = "")
    {
        if (!session.SendText(Vorn::Test::RequestJson(++id, "timeline", "import/action",
                                                      Vorn::Test::ImportParams(project, path.string(), action),
                                                      open))) {
            return {};
        }
        const char* event = kind == Kind::MEMORY_CSV ? "parse/memoryCompleted" : Vorn::Test::OPERATOR_COMPLETED;
        bool ended = false;
        Imported imported;
        std::vector<NamedMessage> messages;
        while (!ended || imported.rank.empty()) {
            auto message = Vorn::Test::ReceiveNamedMessage(session.Client(), OperatorSession::IMPORT_WAIT);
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
        const auto cards = Vorn::Test::BackendSession::Cards(messages);
        imported.card = cards.empty() ? std::string() : cards.front();
        return imported;
    }

    // "global/setBaseline" of `path` of the project `baseline` while `open` is open: the
    // answer's body, once the baseline's pages are parsed; null when it was refused.
    rapidjson::Document SetBaseline(const std::string& baseline, const fs::path& path, const std::string& open)
    {
        const std::string params = R"({"projectName":")" + baseline + R"(","filePath":")" + path.string() + R"("})";
        auto reply = session.AskModule("global", "global/setBaseline", params, open);
        if (!reply.IsObject() || !reply["result"].GetBool() || reply["body"]["errorMessage"].GetStringLength() != 0) {
            ADD_FAILURE() << (reply.IsObject() ? JsonText(reply) : "no answer");
            return {};
        }
        EXPECT_FALSE(Vorn::Test::ReceiveMessagesUntil(session.Client(), "allPagesSuccess", 1,
                                                      OperatorSession::IMPORT_WAIT, 2000)
                         .empty());
        rapidjson::Document body;
        body.CopyFrom(reply["body"], body.GetAllocator());
        return body;
    }

    bool Delete(const std::string& card, const std::string& project)
    {
        const auto reply =
            session.AskModule("timeline", "remote/delete", R"({"rankId":[")" + card + R"("]})", project);
        return reply.IsObject() && reply["result"].GetBool();
    }

    // The page asked in `project`: its body, or "failed <code> <message>".
    std::string Ask(const View& view, const std::string& rank, bool compare, const std::string& project)
    {
        const auto answer =
            session.AskModule(view.module, view.command, Params(rank, compare ? view.compare : view.plain), project);
        if (!answer.IsObject()) {
            return "no answer";
        }
        if (!answer["result"].GetBool()) {
            const bool named = answer.HasMember("error") && answer["error"].IsObject() &&
                               answer["error"].HasMember("message");
            return "failed " + std::to_string(Vorn::Test::ErrorCode(answer)) + " " +
                   (named ? JsonText(answer["error"]["message"]) : std::string());
        }
        return answer.HasMember("body") ? JsonText(answer["body"]) : "{}";
    }

    // View name -> the plain page of `rank` asked in `project`.
    std::map<std::string, std::string> PlainPages(Kind kind, const std::string& rank, const std::string& project)
    {
        std::map<std::string, std::string> pages;
        for (const View* view : ViewsOf(kind)) {
            pages[view->name] = Ask(*view, rank, false, project);
        }
        return pages;
    }

    // View name -> the compare page of `rank` asked in `project`.
    std::map<std::string, std::string> ComparePages(Kind kind, const std::string& rank, const std::string& project)
    {
        std::map<std::string, std::string> pages;
        for (const View* view : ViewsOf(kind)) {
            if (view->compare != nullptr) {
                pages[view->name] = Ask(*view, rank, true, project);
            }
        }
        return pages;
    }

private:
    OperatorSession session;
    int id = 5000;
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

class RankKindsEndToEnd : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        curPath = WriteRun(data.Path(), "cur", GetParam(), true);
        basePath = WriteRun(data.Path(), "base", GetParam(), false);
    }

    // What the user picks as the baseline of the project's run.
    fs::path Picked(const fs::path& project) const
    {
        return project / (GetParam() == Kind::PROFILER_DB ? "node" : "rank0");
    }

    // A backend in a folder of its own below the test's.
    std::unique_ptr<Backend> NewBackend(const std::string& name)
    {
        const fs::path work = data.Path() / ("work-" + name);
        fs::create_directories(work);
        auto backend = std::make_unique<Backend>(work);
        EXPECT_TRUE(backend->IsReady());
        return backend;
    }

    // The plain pages of `project`'s file in a backend holding only it.
    std::map<std::string, std::string> Alone(const std::string& project)
    {
        auto backend = NewBackend("alone-" + project);
        const Imported imported = backend->Import(project, project == "cur" ? curPath : basePath, GetParam());
        EXPECT_FALSE(imported.rank.empty());
        return backend->PlainPages(GetParam(), imported.rank, project);
    }

    // The plain pages of `rank` asked in `project` of a backend holding nothing.
    std::map<std::string, std::string> Nothing(const std::string& rank, const std::string& project)
    {
        return NewBackend("nothing")->PlainPages(GetParam(), rank, project);
    }

    // The compare pages of cur's file in a backend holding only it, with no baseline set.
    std::map<std::string, std::string> NoBaseline()
    {
        auto backend = NewBackend("no-baseline");
        const Imported imported = backend->Import("cur", curPath, GetParam());
        EXPECT_FALSE(imported.rank.empty());
        return backend->ComparePages(GetParam(), imported.rank, "cur");
    }

    // cur, then base, imported into one backend.
    void ImportBoth(Backend& backend)
    {
        cur = backend.Import("cur", curPath, GetParam());
        ASSERT_FALSE(cur.rank.empty()) << backend.Session().Server().ReadLog();
        base = backend.Import("base", basePath, GetParam());
        ASSERT_FALSE(base.rank.empty()) << backend.Session().Server().ReadLog();
        if (GetParam() == Kind::PROFILER_DB) {
            ASSERT_EQ(cur.card, base.card) << "two runs of one machine show one card";
        }
    }

    void ExpectCompare(Backend& backend, const std::map<std::string, std::string>& curPages,
                       const std::map<std::string, std::string>& basePages)
    {
        for (const auto& [name, page] : backend.ComparePages(GetParam(), cur.rank, "cur")) {
            for (const View* view : ViewsOf(GetParam())) {
                if (view->name == name) {
                    ExpectSides(*view, page, curPages.at(name), basePages.at(name));
                }
            }
        }
    }

    Vorn::Test::TempDir data{"pendrask-rank-kinds"};
    fs::path curPath;
    fs::path basePath;
    Imported cur;
    Imported base;
};

// The open project opened again as recorded resets the view to it: the other project's pages
// no longer answer any file (never the open one's); a baseline set then pairs both files.
TEST_P(RankKindsEndToEnd, AReopenedProjectAndItsBaselineShowTheirOwnFiles)
{
    const auto curAlone = Alone("cur");
    const auto baseAlone = Alone("base");
    ASSERT_NE(curAlone, baseAlone);
    for (const auto& [view, page] : curAlone) {
        ASSERT_EQ(page.rfind("failed", 0), std::string::npos) << view << ": " << page;
    }
    auto backend = NewBackend("one");
    ASSERT_NO_FATAL_FAILURE(ImportBoth(*backend));
    EXPECT_EQ(backend->PlainPages(GetParam(), cur.rank, "cur"), curAlone);
    EXPECT_EQ(backend->PlainPages(GetParam(), base.rank, "base"), baseAlone);

    const auto baseGone = Nothing(base.rank, "base");
    ASSERT_FALSE(backend->Import("cur", curPath, GetParam(), "0", "cur").rank.empty());
    EXPECT_EQ(backend->PlainPages(GetParam(), cur.rank, "cur"), curAlone);
    EXPECT_EQ(backend->PlainPages(GetParam(), base.rank, "base"), baseGone);

    ASSERT_TRUE(backend->SetBaseline("base", Picked(basePath), "cur").IsObject());
    EXPECT_EQ(backend->PlainPages(GetParam(), cur.rank, "cur"), curAlone);
    EXPECT_EQ(backend->PlainPages(GetParam(), base.rank, "base"), baseGone);
    ExpectCompare(*backend, curAlone, baseAlone);

}

// Both projects open, the other one set as the baseline: plain pages stay each project's own.
TEST_P(RankKindsEndToEnd, ABaselineOfAProjectStillOpenLeavesBothTheirOwnPages)
{
    const auto curAlone = Alone("cur");
    const auto baseAlone = Alone("base");
    auto backend = NewBackend("one");
    ASSERT_NO_FATAL_FAILURE(ImportBoth(*backend));
    ASSERT_TRUE(backend->SetBaseline("base", Picked(basePath), "cur").IsObject());
    EXPECT_EQ(backend->PlainPages(GetParam(), cur.rank, "cur"), curAlone);
    EXPECT_EQ(backend->PlainPages(GetParam(), base.rank, "base"), baseAlone);
    ExpectCompare(*backend, curAlone, baseAlone);
}

TEST_P(RankKindsEndToEnd, ACardDeletedInOneProjectLeavesTheOther)
{
    const auto curAlone = Alone("cur");
    auto backend = NewBackend("one");
    ASSERT_NO_FATAL_FAILURE(ImportBoth(*backend));
    const auto baseGone = Nothing(base.rank, "base");

    ASSERT_TRUE(backend->Delete(base.card, "base"));
    EXPECT_EQ(backend->PlainPages(GetParam(), cur.rank, "cur"), curAlone);
    EXPECT_EQ(backend->PlainPages(GetParam(), base.rank, "base"), baseGone);
}

TEST_P(RankKindsEndToEnd, DeletingTheBaselineCardCancelsTheBaseline)
{
    const auto curAlone = Alone("cur");
    const auto noBaseline = NoBaseline();
    auto backend = NewBackend("one");
    ASSERT_NO_FATAL_FAILURE(ImportBoth(*backend));

    const auto baseline = backend->SetBaseline("base", Picked(basePath), "cur");
    ASSERT_TRUE(baseline.IsObject());
    ASSERT_TRUE(backend->Delete(baseline["cardId"].GetString(), "cur"));
    EXPECT_EQ(backend->PlainPages(GetParam(), cur.rank, "cur"), curAlone);
    const auto compared = backend->ComparePages(GetParam(), cur.rank, "cur");
    EXPECT_EQ(compared, noBaseline);
    for (const auto& [view, page] : compared) {
        EXPECT_EQ(page.rfind("failed", 0), 0u) << view << ": " << page;
        EXPECT_NE(page.find("aseline"), std::string::npos) << view << " names why: " << page;
    }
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
