// "communication/advisor" over the WebSocket after "import/action" of generated text clusters: the
// four tables in their order, the packet table's cells, empty tables, refusals and a path without
// a cluster database. The analyzer rules are pinned in process below.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "modules/communication/CommunicationAdvisor.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::ClusterOutputModel;

// One rank, one step, ten operators; `small` of them move 4 MB over SDMA, one exactly 16 MB and
// the rest 20 MB.
ClusterOutputModel PacketModel(size_t small)
{
    ClusterOutputModel model;
    model.ranks = {"0", "1"};
    model.steps = {1};
    // The group holds rank "0" alone although the model lists two ranks. Tests that add a rank
    // therefore extend both lists.
    model.groups = {{{"0"}, "g0", "dp", "dp", "0"}};
    for (size_t index = 0; index < 10; ++index) {
        const std::string name = "allreduce_" + std::to_string(index);
        model.operators.push_back({name, 0});
        // The operator at index small sits exactly on the 16 MB standard and must not count as
        // small. With small = 2 the sizes are 4, 4, 16 and seven times 20, which gives 2 of 10, or
        // 20%.
        model.sdmaSizes[name] = index < small ? 4.0 : index == small ? 16.0 : 20.0;
    }
    return model;
}

// Each test has its own data folder and backend session. The import helpers return the cluster
// path to ask about, or an empty string on failure, so callers check for empty before using it and
// print the server log.
class CommunicationAdvisorEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a backend that never came up.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    std::string ImportTextCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::WriteTextClusterProject(root, model);
        return Imported(name, root);
    }

    // A profiler project whose analysis database holds the same model.
    std::string ImportProfilerCluster(const std::string& name, const ClusterOutputModel& model)
    {
        const fs::path root = data.Path() / name;
        Vorn::Test::WriteProfilerClusterProject(root, {ClusterOutputBuilder(model).AnalysisSql()});
        return Imported(name, root);
    }

    // Imports the project and then polls the advisor until it answers with four tables, because a
    // path without a readable cluster gets a successful answer with no items. Returns an empty
    // string if the import yields no cards or a minute passes.
    std::string Imported(const std::string& name, const fs::path& root)
    {
        if (BackendSession::Cards(backend.ImportCluster(name, root)).empty()) {
            return {};
        }
        const std::string cluster = (root / "cluster").string();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto answer = Advisor(cluster);
            // The type is checked first because rapidjson asserts when a member is looked up on
            // something that is not an object.
            if (answer.IsObject() && answer["body"]["items"].Size() == 4) {
                return cluster;
            }
            std::this_thread::yield();
        }
        return {};
    }

    // The path goes into the JSON text unescaped, so it must already be valid inside a JSON
    // string. One test relies on this to send a control character as an escape sequence.
    rapidjson::Document Advisor(const std::string& cluster)
    {
        return backend.AskModule("communication", "communication/advisor",
                                 R"({"clusterPath":")" + cluster + "\"}");
    }

    // Tables are stored by column: each member of "statistics" is an array of string cells, and
    // the same position across the arrays forms one row. Numbers are strings too, so they are
    // compared as text.
    static std::vector<std::string> Column(const rapidjson::Value& item, const char* name)
    {
        std::vector<std::string> cells;
        for (const auto& cell : item["statistics"][name].GetArray()) {
            cells.push_back(cell.GetString());
        }
        return cells;
    }

    // rapidjson keeps members in document order, so comparing this list pins the order of the
    // columns as well as their names.
    static std::vector<std::string> Keys(const rapidjson::Value& object)
    {
        std::vector<std::string> keys;
        for (const auto& member : object.GetObject()) {
            keys.push_back(member.name.GetString());
        }
        return keys;
    }

    // Declared before the backend, so it is destroyed after it: the folder is still there while
    // the backend shuts down.
    Vorn::Test::TempDir data{"pendrask-communication-advisor"};
    BackendSession backend;
};

TEST_F(CommunicationAdvisorEndToEnd, FourTablesInNameOrderAndThePacketCells)
{
    struct Case {
        size_t small;
        const char* proportion;
        const char* issue;
    };
    // The two cases lie on either side of the 20% standard. Exactly 20% is still "No", so the
    // share must exceed the standard to be an issue.
    for (const Case& c : {Case{2, "20.000000", "No"}, Case{3, "30.000000", "Yes"}}) {
        SCOPED_TRACE(c.small);
        // Both cases use the same backend and data folder, so the project name carries the count
        // to keep them apart.
        const std::string cluster = ImportTextCluster("packets" + std::to_string(c.small), PacketModel(c.small));
        ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
        const auto answer = Advisor(cluster);
        ASSERT_TRUE(answer["result"].GetBool());
        const auto& items = answer["body"]["items"];
        ASSERT_EQ(items.Size(), 4U);
        const std::vector<std::string> names = {"Bandwidth Contention Analysis", "Byte Alignment Analysis",
                                                "Communication Retransmission Analysis", "Packet Analysis"};
        for (size_t index = 0; index < names.size(); ++index) {
            EXPECT_EQ(items[static_cast<rapidjson::SizeType>(index)]["name"].GetString(), names[index]);
        }
        EXPECT_EQ(Keys(items[0]["statistics"]),
                  (std::vector<std::string>{"bandwidth(GB/s)", "duration(us)", "name", "rankId"}));
        EXPECT_EQ(Keys(items[1]["statistics"]), (std::vector<std::string>{"name", "rankId"}));
        EXPECT_EQ(Keys(items[2]["statistics"]), (std::vector<std::string>{"group name", "name"}));
        // A table without rows still has its columns, which is why the keys can be checked for an
        // empty table.
        EXPECT_TRUE(Column(items[2], "name").empty());
        const auto& packet = items[3];
        // The keys are in byte order. "Small Size Proportion Standard(%)" precedes "Small Size
        // Proportion(%)" because a space sorts before an opening bracket.
        EXPECT_EQ(Keys(packet["statistics"]),
                  (std::vector<std::string>{"Category", "Issue", "Small Size Duration(ms)",
                                            "Small Size Proportion Standard(%)", "Small Size Proportion(%)",
                                            "Small Size Standard(MB)"}));
        EXPECT_EQ(Column(packet, "Category"), (std::vector<std::string>{"SDMA", "RDMA"}));
        EXPECT_EQ(Column(packet, "Small Size Standard(MB)"), (std::vector<std::string>{"16.000000", "1.000000"}));
        EXPECT_EQ(Column(packet, "Small Size Proportion Standard(%)"),
                  (std::vector<std::string>{"20.000000", "20.000000"}));
        // The model sets sizes for SDMA only. The RDMA row is present all the same, with a share
        // of 0.000000 and no issue.
        EXPECT_EQ(Column(packet, "Small Size Proportion(%)"), (std::vector<std::string>{c.proportion, "0.000000"}));
        EXPECT_EQ(Column(packet, "Issue"), (std::vector<std::string>{c.issue, "No"}));
        // The small records' SDMA transit times: operators 0.. of rank 0.
        double duration = 0;
        // PacketModel puts the small operators first, so summing the builder's transit times from
        // 0 up to c.small covers exactly those. The 16 MB operator stays out of the duration as it
        // does out of the share.
        for (size_t op = 0; op < c.small; ++op) {
            duration += ClusterOutputBuilder::Transit(op, 0);
        }
        char expected[64];
        // The cell is text with six decimals, so the sum is formatted the same way before
        // comparing.
        std::snprintf(expected, sizeof(expected), "%f", duration);
        EXPECT_EQ(Column(packet, "Small Size Duration(ms)").front(), expected);
    }
}

TEST_F(CommunicationAdvisorEndToEnd, TheProfilerStorageGivesTheSameTables)
{
    const std::string text = ImportTextCluster("text", PacketModel(3));
    ASSERT_FALSE(text.empty()) << backend.Server().ReadLog();
    // The same model goes through the other storage, under another name so that the two projects
    // have separate folders.
    const std::string profiler = ImportProfilerCluster("profiler", PacketModel(3));
    ASSERT_FALSE(profiler.empty()) << backend.Server().ReadLog();
    const auto fromText = Advisor(text);
    const auto fromProfiler = Advisor(profiler);
    ASSERT_EQ(fromProfiler["body"]["items"].Size(), 4U);
    // Starts at 1, so the bandwidth contention table is not compared. The other three must match
    // as serialised text, including names, column order and cells.
    for (rapidjson::SizeType index = 1; index < 4; ++index) {
        EXPECT_EQ(BackendSession::Text(fromText["body"]["items"][index]),
                  BackendSession::Text(fromProfiler["body"]["items"][index]))
            << index;
    }
    // Pins real content as well, so that two equally empty tables could not pass for agreement.
    EXPECT_EQ(Column(fromProfiler["body"]["items"][3], "Issue"), (std::vector<std::string>{"Yes", "No"}));
}

TEST_F(CommunicationAdvisorEndToEnd, ARankWithoutItsDatabasesIsSkipped)
{
    ClusterOutputModel model = PacketModel(2);
    model.ranks.push_back("7");  // no run: neither a trace nor an operator database
    // The rank is added to the group too, so it is a full member of the cluster that merely has no
    // files behind it.
    model.groups[0].ranks.push_back("7");
    const std::string cluster = ImportTextCluster("missing", model);
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    const auto answer = Advisor(cluster);
    ASSERT_EQ(answer["body"]["items"].Size(), 4U);
    // A rank without databases costs only its own rows: the answer still has four tables, and the
    // two that read per-rank databases are empty.
    EXPECT_TRUE(answer["body"]["items"][0]["statistics"]["rankId"].Empty());
    EXPECT_TRUE(answer["body"]["items"][1]["statistics"]["rankId"].Empty());
    EXPECT_TRUE(backend.Server().WaitForLog(
        "Failed to get connection to trace database when query byte alignment data."));
    EXPECT_TRUE(backend.Server().WaitForLog("Failed to get summary database connection."));
    EXPECT_TRUE(backend.Server().WaitForLog("Can't find summary database."));
}

TEST_F(CommunicationAdvisorEndToEnd, RefusalsAndAPathWithoutACluster)
{
    // A folder that does not exist is no error to the caller: the result is true with no items,
    // and the reasons appear only in the log, one line for each of the four analyses.
    const auto none = Advisor((data.Path() / "never").string());
    ASSERT_TRUE(none["result"].GetBool());
    EXPECT_TRUE(none["body"]["items"].Empty());
    for (const char* line : {"Failed to get ranks data when query bandwidth contention data.",
                             "Failed to get ranks data when query byte alignment data.",
                             "Failed to query retransmission analyzer data.", "Failed to query packet analyzer data."}) {
        EXPECT_TRUE(backend.Server().WaitForLog(line)) << line;
    }
    // Any path the file system takes is a cluster path; one without a cluster has no items.
    for (const std::string& path : {"/" + std::string(500, 'a'), std::string("/a;b"), std::string("/run's|x")}) {
        const auto accepted = Advisor(path);
        ASSERT_TRUE(accepted["result"].GetBool()) << path;
        EXPECT_TRUE(accepted["body"]["items"].Empty()) << path;
    }
    // These are refused before any lookup result matters: a path of 4352 characters, an empty one,
    // and one whose JSON escape decodes to a control character. All three get the same error code.
    for (const std::string& path : {"/" + std::string(4351, 'a'), std::string(), std::string("/a\\u0001b")}) {
        // NextRequestId uses up a number, so the request sent right after it carries the following
        // one: if this call returns 5, the refusal must echo 6.
        const int id = backend.NextRequestId() + 1;
        const auto refused = Advisor(path);
        ASSERT_TRUE(refused.IsObject());
        EXPECT_FALSE(refused["result"].GetBool());
        EXPECT_EQ(refused["error"]["code"].GetInt(), 1101);
        EXPECT_EQ(refused["requestId"].GetInt(), id);
        backend.NextRequestId();
    }
    // The quote and the double dash have a meaning in SQL. Only an answer and a backend that still
    // responds are required here; whether the path is accepted is left open.
    for (const char* hostile : {"/a'b", "/a--b"}) {
        const auto answer = Advisor(hostile);
        EXPECT_TRUE(answer.IsObject()) << hostile;
        EXPECT_TRUE(backend.HeartCheck()) << hostile;
    }
}

// The two analyzers that read each rank's own databases say in the log when the ranks gave them
// nothing to judge, so an empty table is told apart from a clean one.
// The advice of a cluster is kept between requests; the same folder imported again with other
// operators is judged anew.
TEST_F(CommunicationAdvisorEndToEnd, AdviceOfAClusterImportedAgainIsReadAnew)
{
    // The folder is written here and not by ImportTextCluster because the second import has to
    // reuse the same root under another project name.
    const fs::path root = data.Path() / "again";
    Vorn::Test::WriteTextClusterProject(root, PacketModel(2));
    const std::string cluster = Imported("again", root);
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    const auto first = Advisor(cluster);
    const auto repeat = Advisor(cluster);
    ASSERT_EQ(first["body"]["items"].Size(), 4U);
    // Only the bodies are compared, since the two answers carry different request ids.
    EXPECT_EQ(BackendSession::Text(repeat["body"]), BackendSession::Text(first["body"]));
    EXPECT_EQ(Column(first["body"]["items"][3], "Small Size Proportion(%)").front(), "20.000000");

    // Clears whatever the first import left under the root, so the second import works from the
    // new files alone.
    fs::remove_all(root);
    Vorn::Test::WriteTextClusterProject(root, PacketModel(3));
    ASSERT_FALSE(Imported("again2", root).empty()) << backend.Server().ReadLog();
    // Asks with the same path string as before, so advice kept from the first import would still
    // show 20.000000 here.
    const auto after = Advisor(cluster);
    ASSERT_EQ(after["body"]["items"].Size(), 4U);
    EXPECT_EQ(Column(after["body"]["items"][3], "Small Size Proportion(%)").front(), "30.000000");
    EXPECT_EQ(Column(after["body"]["items"][3], "Issue").front(), "Yes");
}

// Once the import settled, a repeat is answered from the kept advice: the analyzers, which log
// every rank they find no database of, do not run again.
TEST_F(CommunicationAdvisorEndToEnd, ARepeatOfASettledTextClusterIsNotJudgedAgain)
{
    ClusterOutputModel model = PacketModel(2);
    model.ranks.push_back("7");  // no run: each judgement logs it
    model.groups[0].ranks.push_back("7");
    const std::string cluster = ImportTextCluster("kept", model);
    ASSERT_FALSE(cluster.empty()) << backend.Server().ReadLog();
    const std::string judged = "Failed to get connection to trace database when query byte alignment data.";
    // Counts how often the byte alignment analysis has complained about the missing rank. Each run
    // adds to the count, which makes it a measure of runs. The search resumes one character after
    // the last match, so it always moves forward.
    const auto judgements = [&] {
        const std::string log = backend.Server().ReadLog();
        size_t count = 0;
        for (size_t at = log.find(judged); at != std::string::npos; at = log.find(judged, at + 1)) {
            ++count;
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool kept = false;
    std::string first;
    // Early rounds may be judged again while the import is still settling, so the loop goes on
    // until one repeat adds no log line, for at most a minute.
    while (!kept && std::chrono::steady_clock::now() < deadline) {
        first = BackendSession::Text(Advisor(cluster)["body"]);
        // Taken between the two requests: the first may run the analyzers and log, and only lines
        // added by the repeat count against it.
        const size_t before = judgements();
        const std::string repeat = BackendSession::Text(Advisor(cluster)["body"]);
        kept = judgements() == before;
        // Checked in each round: whether judged again or kept, the advice must read the same.
        EXPECT_EQ(repeat, first);
    }
    EXPECT_TRUE(kept) << "every repeat ran the analyzers again";
}

TEST_F(CommunicationAdvisorEndToEnd, EmptyTablesOfRanksWithNothingToJudgeAreExplained)
{
    // Rank 0 runs one communication operator with an unaligned SDMA copy; rank 1 none.
    const fs::path judged = data.Path() / "judged";
    Vorn::Test::WriteTextClusterProject(judged, PacketModel(2));
    // Replaces the generated trace of run0, so it has to happen before the import. The copy runs
    // from 11 to 12, inside the operator's span of 10 to 15, and its 1000 bytes are not a multiple
    // of 512. The last raw string needs the delimiter j because the key "size(Byte)" contains a
    // bracket followed by a quote, which would end a plain one.
    Vorn::Test::WriteFile(judged / "cluster" / "run0" / "ZORBEL_PROFILER_OUTPUT" / "trace_view.json",
                          R"([{"ph":"X","name":"trellop_allreduce_1","pid":1,"tid":2,"ts":10,"dur":5},)"
                          R"({"ph":"X","name":"Memcpy_1","pid":1,"tid":3,"ts":11,"dur":1,"args":{)"
                          R"j("size(Byte)":"1000","transport type":"SDMA","link type":"PEER"}}])j");
    const std::string withTasks = Imported("judged", judged);
    ASSERT_FALSE(withTasks.empty()) << backend.Server().ReadLog();
    const auto answer = Advisor(withTasks);
    ASSERT_EQ(answer["body"]["items"].Size(), 4U);
    // The row names the communication operator and not the copy inside it that was unaligned.
    EXPECT_EQ(Column(answer["body"]["items"][1], "name"), (std::vector<std::string>{"trellop_allreduce_1"}));
    EXPECT_EQ(Column(answer["body"]["items"][1], "rankId"), (std::vector<std::string>{"0"}));

    const std::string plain = ImportTextCluster("plain", PacketModel(2));
    ASSERT_FALSE(plain.empty()) << backend.Server().ReadLog();
    const auto empty = Advisor(plain);
    ASSERT_EQ(empty["body"]["items"].Size(), 4U);
    EXPECT_TRUE(Column(empty["body"]["items"][0], "rankId").empty());
    EXPECT_TRUE(Column(empty["body"]["items"][1], "rankId").empty());
    // Read after both clusters have been answered, so the one text holds the lines of either.
    const std::string log = backend.Server().ReadLog();
    // Returns the reason that follows the fixed head of the log line, up to the line's end, or
    // "<nothing>" if there is no such line. The head contains the cluster path, which keeps the
    // two clusters apart.
    const auto said = [&log](const std::string& analysis, const std::string& cluster) {
        const std::string head = "[Communication] " + analysis + " of cluster " + cluster + " judged nothing: ";
        const size_t at = log.find(head);
        return at == std::string::npos ? std::string("<nothing>")
                                       : log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    };
    // The count of 2 is the number of ranks in the model, although its group has only one member.
    // Each analysis gives its own reason for an empty table.
    EXPECT_EQ(said("Byte Alignment Analysis", plain),
              "none of its 2 ranks holds a communication operator with memory-copy or reduce tasks.");
    EXPECT_EQ(said("Bandwidth Contention Analysis", plain), "none of its 2 ranks has an operator database.");
    EXPECT_EQ(said("Byte Alignment Analysis", withTasks), "<nothing>") << "rank 0 held a task to judge";
}

// ---- the analyzer rules, in process ----

using Vorn::Module::Communication::BandwidthContentionAnalyzer;
using Vorn::Module::Communication::ByteAlignmentOperatorInfo;
using Vorn::Module::Communication::HasUnalignedTask;

TEST(CommunicationAdvisorRules, ByteAlignmentOfOneTask)
{
    struct Case {
        uint64_t size;
        const char* transport;
        const char* link;
        bool unaligned;
    };
    // An SDMA size is aligned when it is a multiple of 512: 1536 is three times 512, while 1000
    // leaves 488 over. ON_CHIP links are exempt, but only in this exact spelling, and the RDMA
    // task of 1000 bytes is not flagged.
    const std::vector<Case> cases = {{512, "SDMA", "PEER", false},    {513, "SDMA", "PEER", true},
                                     {1000, "SDMA", "PEER", true},    {1024, "SDMA", "PEER", false},
                                     {1536, "SDMA", "PEER", false},   {1000, "SDMA", "ON_CHIP", false},
                                     {1000, "SDMA", "on_chip", true}, {1000, "RDMA", "PEER", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.transport + " " + c.link);
        // The same task is placed first in one list and then in the other with its counterpart
        // empty, so either list alone must decide the result.
        ByteAlignmentOperatorInfo info{"op", {{c.size, c.transport, c.link}}, {}};
        EXPECT_EQ(HasUnalignedTask(info), c.unaligned);
        ByteAlignmentOperatorInfo reduce{"op", {}, {{c.size, c.transport, c.link}}};
        EXPECT_EQ(HasUnalignedTask(reduce), c.unaligned);
    }
}

TEST(CommunicationAdvisorRules, ContentionIsOneForwardMerge)
{
    using Issues = std::vector<BandwidthContentionAnalyzer::Issue>;
    // Kernels are given as name, start and duration, SDMA operators as name, start, duration and
    // bandwidth. MergeRank appends to the list it is handed, so each call starts with a fresh one.
    const auto merge = [](std::vector<Vorn::Module::Summary::MatmulKernel> matmuls,
                          std::vector<Vorn::Module::BandwidthContentionInfo> sdma) {
        Issues issues;
        BandwidthContentionAnalyzer::MergeRank("3", matmuls, sdma, issues);
        return issues;
    };
    // At 14.4 GB/s nothing; at 14.39 reported with its elapse time.
    EXPECT_TRUE(merge({{"MatMul", 100, 50}}, {{"s", 120, 1234.5, 14.4}}).empty());
    const Issues slow = merge({{"MatMul", 100, 50}}, {{"s", 120, 1234.5, 14.39}});
    ASSERT_EQ(slow.size(), 1U);
    // The rank is the label passed to MergeRank, and the duration is the operator's own, not the
    // length of the overlap with the kernel.
    EXPECT_EQ(slow[0].rankId, "3");
    EXPECT_EQ(slow[0].duration, 1234.5);
    // Ends touching overlap, both ways.
    EXPECT_EQ(merge({{"MatMul", 100, 50}}, {{"s", 50, 50, 1}}).size(), 1U);
    EXPECT_EQ(merge({{"MatMul", 100, 50}}, {{"s", 150, 10, 1}}).size(), 1U);
    EXPECT_TRUE(merge({{"MatMul", 100, 50}}, {{"s", 151, 10, 1}}).empty());
    // One operator over two matmuls: once; one long matmul flags two operators.
    EXPECT_EQ(merge({{"MatMul", 100, 10}, {"MatMul", 120, 10}}, {{"s", 90, 100, 1}}).size(), 1U);
    // The kernel must not be used up by its first match: it runs to 1000, so the operators at 10
    // and at 500 both fall inside it.
    EXPECT_EQ(merge({{"MatMul", 0, 1000}}, {{"a", 10, 5, 1}, {"b", 500, 5, 1}}).size(), 2U);
    EXPECT_TRUE(merge({}, {{"s", 0, 10, 1}}).empty());
    EXPECT_TRUE(merge({{"MatMul", 0, 10}}, {}).empty());
}

TEST(CommunicationAdvisorRules, RanksAreReadOncePerListingOnTheirOwnThread)
{
    // Covers no ranks, a single one, repeats mixed with a rank whose read fails, and 300 listings
    // of one rank, which leave nothing to spread over threads.
    const std::vector<std::vector<std::string>> lists = {
        {}, {"7"}, {"b", "a", "b", "missing", "c", "b"}, std::vector<std::string>(300, "same")};
    for (const auto& ranks : lists) {
        SCOPED_TRACE(std::to_string(ranks.size()) + " listings");
        // Entries made first, as the analyzers do; each read appends its call number.
        std::map<std::string, std::vector<int>> calls;
        std::map<std::string, std::vector<std::thread::id>> threads;
        // Indexing creates the entries up front. The callback may run on several threads at once,
        // and inserting into a std::map there would be a data race.
        for (const std::string& rank : ranks) {
            calls[rank];
            threads[rank];
        }
        const std::vector<bool> found = Vorn::Module::Communication::ReadRanksInParallel(
            ranks, [&](const std::string& rank) {
                // Uses find, which never inserts. The vector is appended to without a lock, which
                // holds only because all listings of one rank are read on the same thread.
                auto& mine = calls.find(rank)->second;
                mine.push_back(static_cast<int>(mine.size()));
                threads.find(rank)->second.push_back(std::this_thread::get_id());
                return rank != "missing";
            });
        // There is one result per listing, in list order, and repeats are not merged: the
        // six-entry list gives six flags, with only the one for "missing" false.
        ASSERT_EQ(found.size(), ranks.size());
        for (size_t position = 0; position < ranks.size(); ++position) {
            EXPECT_EQ(found[position], ranks[position] != "missing");
        }
        for (const auto& [rank, numbers] : calls) {
            // A rank is read as often as it is listed, so "b" has three calls in the third list.
            const auto listed = static_cast<size_t>(std::count(ranks.begin(), ranks.end(), rank));
            ASSERT_EQ(numbers.size(), listed) << rank;
            const auto& seenOn = threads[rank];
            // Every recorded thread id must equal the first one. Calling front() is fine because a
            // key exists only for a listed rank, which has been read at least once by now.
            EXPECT_EQ(std::count(seenOn.begin(), seenOn.end(), seenOn.front()), static_cast<long>(listed)) << rank;
        }
    }
}

}  // namespace
