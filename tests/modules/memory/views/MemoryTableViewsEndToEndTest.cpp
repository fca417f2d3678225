// The memory table views of part two as the front end meets them: "Memory/view/operator",
// "Memory/view/operatorSize", "Memory/view/component", "Memory/view/staticOpMemoryGraph",
// "Memory/view/staticOpMemoryList" and "Memory/view/staticOpMemorySize" after "import/action"
// of text projects with memory CSV files, plain and compared with a baseline set by
// "global/setBaseline", their refusals and bad inputs.

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::MemoryErrorCode;
using Vorn::Test::MemoryRankFiles;
using Vorn::Test::MemoryViewSession;
using Vorn::Test::RankParams;
using Vorn::Test::WriteMemoryRank;

// An operator row of the CSV header: name, size KB, allocation and release in us, stream.
std::string Operator(const std::string& name, double size, int allocation, const std::string& release,
                     const std::string& stream = "s1")
{
    // The release is a text so that it can be left empty for an operator that was never released.
    // The field after it stays empty too, which the comparison later shows as an active release
    // time of "N/A". Sizes are written with six decimals: 0.0004 becomes 0.000400.
    return name + "," + std::to_string(size) + "," + std::to_string(allocation) + "," + release + ",," +
           "1,1,1,2,0.5,1,2,0.5," + stream + ",NPU:0";
}

std::vector<std::string> Names(const rapidjson::Value& rows, const char* side, const char* key)
{
    // The side is "compare", "baseline" or "diff", the three objects each table row consists of.
    // The names come in answer order, so comparing with a vector also checks the sorting.
    std::vector<std::string> names;
    for (const auto& row : rows.GetArray()) {
        names.emplace_back(row[side][key].GetString());
    }
    return names;
}

std::vector<std::string> ColumnNames(const rapidjson::Value& columns)
{
    std::vector<std::string> names;
    for (const auto& column : columns.GetArray()) {
        names.emplace_back(column["name"].GetString());
    }
    return names;
}

std::vector<std::string> Texts(const rapidjson::Value& array)
{
    std::vector<std::string> texts;
    for (const auto& item : array.GetArray()) {
        texts.emplace_back(item.GetString());
    }
    return texts;
}

// The plain project: 15 operators, three components, static graphs g1 (curve), g2 (no
// total), L (list) and S (sizes).
MemoryRankFiles PlainRank()
{
    MemoryRankFiles files;
    // The usage record at 10 us is the earliest time in these files, and the views count from it:
    // an allocation at 20 us is shown as 0.010 ms.
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    std::vector<std::string> operators;
    for (int i = 0; i < 12; ++i) {
        // These twelve rows differ in name only. They fill the first page of ten and all live from
        // 20 to 30 us.
        operators.push_back(Operator("op" + std::to_string(10 + i), 5, 20, "30"));
    }
    // The next three rows each serve a check: MatMul is the only size between 1 and 2 and the
    // smallest, matmul_big is the largest and matches the same name filter, and NoStream has
    // neither a release time nor a stream.
    operators.push_back(Operator("MatMul", 1.25, 200, "300"));
    operators.push_back(Operator("matmul_big", 10.5, 400, "500"));
    operators.push_back(Operator("NoStream", 5, 600, "", ""));
    files.operators = operators;
    // KLOV sits exactly on the limit of 100 MB and tiny below it, so the component view has to
    // include the limit itself.
    files.modules = std::vector<std::string>{"APP,20,300,NPU:0", "KLOV,30,100,NPU:0", "tiny,40,50,NPU:0"};
    // The fields used below are the operator name, the graph, the first and last node and the size
    // in KB. A graph's TOTAL row carries its overall size and is not listed as an operator; g2 has
    // no such row on purpose.
    files.staticOperators = std::vector<std::string>{
        "0,TOTAL,m,g1,0,0,4096",  "0,opA,m,g1,0,2,1024",    "0,opC,m,g2,0,1,512",      "0,TOTAL,m,L,0,0,9999",
        "0,Conv,m,L,0,5,2048",    "0,conv_small,m,L,1,2,1024", "0,Dup,m,L,3,4,512",    "0,Dup,m,L,4,6,512",
        "0,TOTAL,m,S,0,0,2000",   "0,s1,m,S,0,1,0.4",       "0,s2,m,S,1,2,1023.6"};
    return files;
}

class MemoryTableViewsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    std::string ImportOne(const std::string& project, const MemoryRankFiles& files)
    {
        // The project name is also its folder name, which the tests rely on when they open the
        // database or set a baseline by path.
        const fs::path folder = WriteMemoryRank(data.Path() / project, files);
        const auto ranks = session.Import(project, folder, 1);
        EXPECT_EQ(ranks.size(), 1u) << session.Server().ReadLog();
        return ranks.empty() ? "" : ranks.front();
    }

    rapidjson::Document Ask(const std::string& command, const std::string& rankId, const std::string& more = "")
    {
        return session.Ask(command, RankParams(rankId, more));
    }

    // The reader refuses the request: one failed answer with the parameter-error code and
    // the reader's text, which holds `text`.
    void ExpectReaderRefusal(const std::string& command, const std::string& params, const std::string& text)
    {
        // Takes the whole parameter text instead of a rank, so that a request without "rankId" can
        // be sent as well.
        const auto answer = session.Ask(command, params);
        // This stops the helper only, not the calling test; it is needed because the member
        // lookups below require an object.
        ASSERT_TRUE(answer.IsObject()) << params;
        EXPECT_FALSE(answer["result"].GetBool()) << params;
        EXPECT_EQ(MemoryErrorCode(answer), 1101) << params;
        EXPECT_NE(std::string(answer["error"]["message"].GetString()).find(text), std::string::npos)
            << JsonText(answer);
    }

    MemoryViewSession session;
    Vorn::Test::TempDir data{"pendrask-memory-tables"};
};

}  // namespace

TEST_F(MemoryTableViewsEndToEnd, PlainViews)
{
    const std::string rank = ImportOne("plain", PlainRank());
    ASSERT_FALSE(rank.empty());
    const char* op = "Memory/view/operator";

    // Paging.
    const auto first = Ask(op, rank, R"("type":"Overall")");
    ASSERT_TRUE(first["result"].GetBool()) << JsonText(first) << session.Server().ReadLog();
    EXPECT_EQ(first["body"]["totalNum"].GetInt64(), 15);
    EXPECT_EQ(first["body"]["operatorDetail"].Size(), 10u);
    const auto& row = first["body"]["operatorDetail"][0];
    // A plain answer keeps the shape of a compared one, with "Unknown" as the name on the two
    // sides that have no data.
    EXPECT_EQ(Vorn::Test::MemberNames(row), (std::vector<std::string>{"compare", "baseline", "diff"}));
    EXPECT_STREQ(row["baseline"]["name"].GetString(), "Unknown");
    EXPECT_STREQ(row["diff"]["name"].GetString(), "Unknown");
    EXPECT_EQ(Vorn::Test::MemberNames(row["compare"]),
              (std::vector<std::string>{"id", "name", "size", "allocationTime", "releaseTime", "duration",
                                        "allocationTotalAllocated", "allocationTotalReserved", "releaseTotalAllocated",
                                        "releaseTotalReserved", "activeReleaseTime", "activeDuration",
                                        "allocationTotalActive", "releaseTotalActive", "streamPtr"}));
    const auto& columns = first["body"]["columnAttr"];
    ASSERT_EQ(columns.Size(), 14u);
    for (const auto& column : columns.GetArray()) {
        if (std::string(column["key"].GetString()) == "size") {
            // The limits of the size column are those of a signed 32-bit integer, not the smallest
            // and largest size in the table.
            EXPECT_EQ(column["min"].GetInt64(), -2147483648LL);
            EXPECT_EQ(column["max"].GetInt64(), 2147483647LL);
        }
    }
    // 1000 is the largest page size accepted; the next request asks for 1001 and is refused.
    EXPECT_EQ(Ask(op, rank, R"("type":"Overall","currentPage":1,"pageSize":1000)")["body"]["operatorDetail"].Size(),
              15u);
    EXPECT_EQ(MemoryErrorCode(Ask(op, rank, R"("type":"Overall","currentPage":1,"pageSize":1001)")), 1101);

    // Filters, range filters, the stream type, the order and the window.
    const auto matmul = Ask(op, rank, R"("type":"Overall","filters":{"name":"MATMUL"})");
    const auto matmulNames = Names(matmul["body"]["operatorDetail"], "compare", "name");
    EXPECT_EQ(std::set<std::string>(matmulNames.begin(), matmulNames.end()),
              (std::set<std::string>{"MatMul", "matmul_big"}));
    const auto ranged = Ask(op, rank, R"("type":"Overall","rangeFilters":{"size":[1,2]})");
    EXPECT_EQ(Names(ranged["body"]["operatorDetail"], "compare", "name"), std::vector<std::string>{"MatMul"});
    // The "Stream" type leaves out the one operator without a stream, 15 - 1 = 14.
    EXPECT_EQ(Ask(op, rank, R"("type":"Stream")")["body"]["totalNum"].GetInt64(), 14);
    const auto byRelease =
        Ask(op, rank, R"("type":"Overall","orderBy":"releaseTime","order":"ascend","currentPage":1,"pageSize":100)");
    const auto released = Names(byRelease["body"]["operatorDetail"], "compare", "name");
    ASSERT_EQ(released.size(), 15u);
    // In ascending order the row without a release time comes last, not first as an empty text
    // would.
    EXPECT_EQ(released.back(), "NoStream");
    // The window is in milliseconds from the rank's start. MatMul lives from (200 - 10) us = 0.19
    // ms to 0.29 ms, so it spans the whole window.
    const auto alive = Ask(op, rank, R"("type":"Overall","startTime":0.2,"endTime":0.28)");
    EXPECT_EQ(Names(alive["body"]["operatorDetail"], "compare", "name"), std::vector<std::string>{"MatMul"})
        << JsonText(alive);
    // The same window with the stricter flag drops MatMul, since both its allocation at 0.19 ms
    // and its release at 0.29 ms lie outside 0.2 to 0.28.
    const auto within = Ask(op, rank,
                            R"("type":"Overall","startTime":0.2,"endTime":0.28,)"
                            R"("isOnlyShowAllocatedOrReleasedWithinInterval":true)");
    EXPECT_EQ(within["body"]["totalNum"].GetInt64(), 0) << JsonText(within);
    // A start given as the text "inf" is accepted and does not empty the list. The end at 0.015 ms
    // keeps the twelve operators allocated at 0.010 ms; the next allocation comes at 0.19 ms.
    const auto infinite = Ask(op, rank, R"("type":"Overall","startTime":"inf","endTime":0.015)");
    ASSERT_TRUE(infinite["result"].GetBool()) << JsonText(infinite);
    EXPECT_EQ(infinite["body"]["totalNum"].GetInt64(), 12) << JsonText(infinite);

    // Operator sizes.
    const auto sizes = Ask("Memory/view/operatorSize", rank, R"("type":"Overall")");
    ASSERT_TRUE(sizes["result"].GetBool()) << JsonText(sizes);
    // The limits are rounded outwards to whole numbers, 1.25 down to 1 and 10.5 up to 11, so that
    // every size lies within them.
    EXPECT_EQ(JsonText(sizes["body"]), R"({"minSize":1.0,"maxSize":11.0})");
    // Leaving out NoStream does not change the range, since its size of 5 is neither the smallest
    // nor the largest.
    EXPECT_EQ(JsonText(Ask("Memory/view/operatorSize", rank, R"("type":"Stream")")["body"]), JsonText(sizes["body"]));
    EXPECT_EQ(MemoryErrorCode(Ask("Memory/view/operatorSize", rank, R"("type":"Component")")), 1101);

    // Components: at least 100 MB, largest first.
    const auto components = Ask("Memory/view/component", rank,
                                R"("currentPage":1,"pageSize":10,"orderBy":"totalReserved","order":"descend")");
    ASSERT_TRUE(components["result"].GetBool()) << JsonText(components) << session.Server().ReadLog();
    EXPECT_EQ(Names(components["body"]["componentDetail"], "compare", "component"),
              (std::vector<std::string>{"APP", "KLOV"}));
    EXPECT_EQ(components["body"]["totalNum"].GetInt64(), 2);
    EXPECT_EQ(components["body"]["columnAttr"].Size(), 3u);
    EXPECT_STREQ(components["body"]["componentDetail"][0]["diff"]["component"].GetString(), "Unknown");
    // Both components are on one device, so this only shows that the column is accepted for
    // sorting.
    const auto byDevice = Ask("Memory/view/component", rank, R"("currentPage":1,"pageSize":10,"orderBy":"device",)"
                                                             R"("order":"ascend")");
    EXPECT_TRUE(byDevice["result"].GetBool()) << JsonText(byDevice);

    // The static graph: index, size and total in MB.
    const auto graph = Ask("Memory/view/staticOpMemoryGraph", rank, R"("graphId":"g1")");
    ASSERT_TRUE(graph["result"].GetBool()) << JsonText(graph);
    // opA takes 1024 KB from node 0 to node 2: the curve is at 1.00 MB at node 0 and back at 0.00
    // at node 2, beside the constant total of 4096 KB = 4.00 MB.
    EXPECT_EQ(JsonText(graph["body"]),
              R"({"legends":["Node Index","Size","Total Size"],"lines":[["0","1.00","4.00"],["2","0.00","4.00"]]})");
    // g2 has an operator but no TOTAL row, and without a total the view fails with its own code
    // instead of drawing half a curve.
    EXPECT_EQ(MemoryErrorCode(Ask("Memory/view/staticOpMemoryGraph", rank, R"("graphId":"g2")")), 3113);

    // The static list.
    const char* list = "Memory/view/staticOpMemoryList";
    // In the plain list the search ignores case and finds both Conv and conv_small; the compared
    // list further down does not.
    const auto conv = Ask(list, rank, R"("graphId":"L","searchName":"conv","currentPage":1,"pageSize":10)");
    ASSERT_TRUE(conv["result"].GetBool()) << JsonText(conv);
    EXPECT_EQ(conv["body"]["totalNum"].GetInt64(), 2);
    // The lower limit is in KB and includes its own value: Conv has exactly 2048.
    const auto big = Ask(list, rank, R"("graphId":"L","minSize":2048,"currentPage":1,"pageSize":10)");
    EXPECT_EQ(Names(big["body"]["operatorDetail"], "compare", "opName"), std::vector<std::string>{"Conv"});
    // An operator counts when its nodes touch the range, ends included, so conv_small with nodes 1
    // to 2 is in. All four match, and the page of two holds the latest ends, 6 for Dup and 5 for
    // Conv.
    const auto ordered = Ask(list, rank, R"("graphId":"L","orderBy":"nodeIndexEnd","order":"descend",)"
                                         R"("startNodeIndex":2,"endNodeIndex":6,"currentPage":1,"pageSize":2)");
    EXPECT_EQ(ordered["body"]["totalNum"].GetInt64(), 4);
    EXPECT_EQ(Names(ordered["body"]["operatorDetail"], "compare", "opName"),
              (std::vector<std::string>{"Dup", "Conv"}));
    const auto past = Ask(list, rank, R"("graphId":"L","currentPage":9,"pageSize":10)");
    EXPECT_EQ(past["body"]["operatorDetail"].Size(), 0u);
    // A page past the end reports a total of 0 and not the real count, while the columns are still
    // described.
    EXPECT_EQ(past["body"]["totalNum"].GetInt64(), 0);
    EXPECT_EQ(past["body"]["columnAttr"].Size(), 5u);

    // The static sizes, rounded outwards.
    const auto staticSizes = Ask("Memory/view/staticOpMemorySize", rank, R"("graphId":"S")");
    // 0.4 goes down to 0 and 1023.6 up to 1024, in KB. The TOTAL row of 2000 does not count as an
    // operator size.
    EXPECT_EQ(JsonText(staticSizes["body"]), R"({"minSize":0.0,"maxSize":1024.0})");

    // Without a baseline every comparison answers 2002.
    for (const auto& [command, more] : std::vector<std::pair<std::string, std::string>>{
             {op, R"("type":"Overall","isCompare":true)"},
             {"Memory/view/operatorSize", R"("type":"Overall","isCompare":true)"},
             {"Memory/view/component", R"("currentPage":1,"pageSize":10,"isCompare":true)"},
             {"Memory/view/staticOpMemoryGraph", R"("graphId":"g1","isCompare":true)"},
             {list, R"("graphId":"L","currentPage":1,"pageSize":10,"isCompare":true)"},
             {"Memory/view/staticOpMemorySize", R"("graphId":"S","isCompare":true)"}}) {
        // No baseline has been set in this session, and the parameters are otherwise valid, so the
        // missing baseline is what each view reports.
        EXPECT_EQ(MemoryErrorCode(Ask(command, rank, more)), 2002) << command;
    }
}

TEST_F(MemoryTableViewsEndToEnd, RefusalsAndBadInputs)
{
    const std::string rank = ImportOne("plain", PlainRank());
    ASSERT_FALSE(rank.empty());
    // Each entry breaks one rule of its view: an unsupported type, half of a time window or node
    // range, a page number or size out of bounds, an unknown order or column, or a minimum above
    // its maximum.
    const struct {
        const char* command;
        std::string more;
        int code;
    } refusals[] = {
        {"Memory/view/operator", R"("type":"Component")", 1101},
        {"Memory/view/operator", R"("type":"Overall","startTime":1)", 1101},
        {"Memory/view/component", R"("currentPage":1,"pageSize":0)", 1101},
        {"Memory/view/component", R"("currentPage":1,"pageSize":1001)", 1101},
        {"Memory/view/component", R"("currentPage":0,"pageSize":10)", 1101},
        {"Memory/view/component", R"("currentPage":1,"pageSize":10,"order":"up")", 1101},
        {"Memory/view/component", R"("currentPage":1,"pageSize":10,"orderBy":"nope")", 1101},
        {"Memory/view/staticOpMemoryList", R"("minSize":10,"maxSize":5,"currentPage":1,"pageSize":10)", 1101},
        {"Memory/view/staticOpMemoryList", R"("startNodeIndex":5,"currentPage":1,"pageSize":10)", 1101},
        {"Memory/view/staticOpMemoryList", R"("currentPage":1,"pageSize":0)", 1101},
    };
    for (const auto& refusal : refusals) {
        const auto answer = Ask(refusal.command, rank, refusal.more);
        EXPECT_EQ(MemoryErrorCode(answer), refusal.code) << refusal.command << " " << refusal.more;
    }
    ExpectReaderRefusal("Memory/view/operator", RankParams(rank, R"("type":"Overall","orderBy":"nope")"),
                        "Non-exist column nope");
    // "id" is a real member of each row, but it cannot be sorted by; the refusal differs from the
    // one for an unknown column.
    ExpectReaderRefusal("Memory/view/operator", RankParams(rank, R"("type":"Overall","orderBy":"id")"),
                        "column 'ID' is not sortable");
    // The log line is waited for, as it may reach the log later than the answer reaches the
    // client.
    EXPECT_TRUE(session.Server().WaitForLog("Failed set order from json param: "));
    // The parameters are written out here because RankParams would add the rank id whose absence
    // is being tested.
    ExpectReaderRefusal("Memory/view/component", R"({"currentPage":1,"pageSize":10})",
                        "Request json lacks member rankId.");
    ExpectReaderRefusal("Memory/view/staticOpMemoryList", RankParams(rank, R"("orderBy":"source")"), "source");

    // Unknown ranks, hostile texts, odd numbers: answered, the tables intact.
    const fs::path db = data.Path() / "plain/morvenic_data.db";
    // The count is read straight from the project's database file and compared again after the
    // loop, to show that no text sent as a filter changed the table.
    const std::string operators = Vorn::Test::ReadSqlColumn(db, "SELECT COUNT(*) FROM operator").front();
    // The texts hold a quote, both LIKE wildcards and a complete second statement, each sent as a
    // name filter and as a search text.
    for (const std::string text : {"'", "%", "_", "'; DROP TABLE operator; --"}) {
        const auto filtered = Ask("Memory/view/operator", rank, R"("type":"Overall","filters":{"name":")" + text +
                                                                    R"("},"searchName":")" + text + "\"");
        EXPECT_TRUE(filtered["result"].GetBool()) << text << " " << JsonText(filtered);
        const auto listed = Ask("Memory/view/staticOpMemoryList", rank,
                                R"("searchName":")" + text + R"(","currentPage":1,"pageSize":10)");
        // The two views treat such texts differently: the operator view answers them all, while
        // the static list refuses any text with a quote or a semicolon and accepts "%" and "_". An
        // answer that is no object becomes -1, which matches neither expected code.
        EXPECT_EQ(listed.IsObject() ? MemoryErrorCode(listed) : -1, text.find_first_of("';") == std::string::npos
                                                                         ? 0
                                                                         : 1101)
            << text;
    }
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(db, "SELECT COUNT(*) FROM operator").front(), operators);
    for (const char* command : {"Memory/view/operator", "Memory/view/operatorSize", "Memory/view/component",
                                "Memory/view/staticOpMemoryGraph", "Memory/view/staticOpMemoryList",
                                "Memory/view/staticOpMemorySize"}) {
        // One parameter text serves all six views. It holds what each of them requires, so a
        // request gets past the parameter checks and fails on the unknown rank.
        const auto unknown =
            Ask(command, "nowhere", R"("type":"Overall","currentPage":1,"pageSize":10,"graphId":"g1")");
        EXPECT_EQ(MemoryErrorCode(unknown), 3001) << command << " " << JsonText(unknown);
    }
    const auto textSizes = Ask("Memory/view/operator", rank, R"("type":"Overall","minSize":"1","maxSize":"x")");
    // Size limits sent as texts are neither refused nor applied: all 15 operators are counted.
    EXPECT_EQ(textSizes["body"]["totalNum"].GetInt64(), 15) << JsonText(textSizes);
    // 1e400 is beyond the range of a double. No particular answer is required; the check that
    // follows only wants the backend to be alive.
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(901, "memory", "Memory/view/staticOpMemoryList",
                                                         RankParams(rank, R"("minSize":1e400)"))));
    EXPECT_TRUE(session.HeartCheck());

    // A database turned into random bytes fails the views with the module's codes.
    std::mt19937 random(5);
    // SQLite may hold recent pages in the write-ahead log and its index in the shared-memory file.
    // Damaging the main file alone could leave readable rows in the log.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        const fs::path file = db.string() + suffix;
        if (!fs::exists(file)) {
            continue;
        }
        std::string bytes(fs::file_size(file), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        // Opening for both input and output keeps the file from being truncated: the bytes are
        // replaced in place and the length stays the same. The temporary stream is closed, and so
        // flushed, at the end of the statement.
        std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    }
    // Each view reports a database it cannot read with a code of its own, so the codes here must
    // not be merged into one.
    const struct {
        const char* command;
        std::string more;
        int code;
    } damaged[] = {
        {"Memory/view/operator", R"("type":"Overall")", 3106},
        {"Memory/view/operatorSize", R"("type":"Overall")", 3109},
        {"Memory/view/component", R"("currentPage":1,"pageSize":10)", 3103},
        {"Memory/view/staticOpMemoryGraph", R"("graphId":"g1")", 3113},
        {"Memory/view/staticOpMemoryList", R"("currentPage":1,"pageSize":10)", 3116},
        {"Memory/view/staticOpMemorySize", R"("graphId":"S")", 3119},
    };
    for (const auto& view : damaged) {
        const auto answer = Ask(view.command, rank, view.more);
        EXPECT_EQ(MemoryErrorCode(answer), view.code) << view.command << " " << JsonText(answer);
    }
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(MemoryTableViewsEndToEnd, ComparedWithTheBaseline)
{
    MemoryRankFiles base;
    base.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    // The baseline has one A against two in the current run, and a C that the current run lacks.
    // This gives one true pair and rows missing on either side.
    base.operators = std::vector<std::string>{Operator("A", 2.5, 20, "30"), Operator("C", 1, 50, "60")};
    // The values are chosen for rounding: 103.3 - 101.1 is not exactly 2.2 in binary, and 0.0625
    // lies halfway between two values of three decimals, once with each sign.
    base.modules = std::vector<std::string>{"APP,20,101.1,NPU:0", "Zeta,20,100,NPU:0", "alpha,20,100.0625,NPU:0",
                                            "BaseOnly,40,150,NPU:0"};
    base.staticOperators = std::vector<std::string>{"0,TOTAL,m,g1,0,0,4096", "0,opA,m,g1,0,1,512",
                                                    "0,TOTAL,m,L,0,0,9999",  "0,Conv,m,L,0,4,1024",
                                                    "0,Dup,m,L,3,4,256",     "0,OnlyBase,m,L,1,1,100",
                                                    "0,TOTAL,m,T,0,0,100",   "0,t1,m,T,0,1,5",
                                                    "0,t2,m,T,1,2,30"};
    ASSERT_FALSE(ImportOne("base", base).empty());
    // The helper writes the two memory files, so they are removed again to get a project without
    // memory data. Its import is expected to bring no rank.
    WriteMemoryRank(data.Path() / "bare", {});
    fs::remove(data.Path() / "bare/memory_record.csv");
    fs::remove(data.Path() / "bare/operator_memory.csv");
    session.Import("bare", data.Path() / "bare", 0);

    MemoryRankFiles current;
    current.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    std::vector<std::string> operators = {Operator("A", 10, 20, "30"), Operator("A", 3, 22, "32"),
                                          Operator("B", 0.0004, 40, "45")};
    // With these 21 operators the comparison has 25 rows: two for A, one each for B and C, and
    // these. That fills two pages of ten and half of a third.
    for (int i = 0; i < 21; ++i) {
        operators.push_back(Operator("f" + std::to_string(10 + i), 0.5, 20, "30"));
    }
    current.operators = operators;
    current.modules = std::vector<std::string>{"APP,20,103.3,NPU:0", "Zeta,20,100.0625,NPU:0", "alpha,20,100,NPU:0"};
    current.staticOperators = std::vector<std::string>{
        "0,TOTAL,m,g1,0,0,4096", "0,opA,m,g1,0,2,1024",     "0,TOTAL,m,L,0,0,9999", "0,Conv,m,L,0,5,2048",
        "0,conv_small,m,L,1,2,1024", "0,Dup,m,L,3,4,512",   "0,Dup,m,L,4,6,512",    "0,TOTAL,m,T,0,0,100",
        "0,t1,m,T,0,1,10",       "0,t2,m,T,1,2,20"};
    const std::string rank = ImportOne("cmp", current);
    ASSERT_FALSE(rank.empty());

    // A baseline without memory data answers 3001.
    const auto setBare = session.AskModule(
        "global", "global/setBaseline",
        R"({"projectName":"bare","filePath":")" + (data.Path() / "bare").string() + R"("})", "cmp");
    // Setting such a baseline succeeds. That it has no memory data only comes out when a view
    // tries to compare with it.
    ASSERT_TRUE(setBare["result"].GetBool()) << JsonText(setBare);
    EXPECT_EQ(MemoryErrorCode(Ask("Memory/view/operator", rank, R"("type":"Overall","isCompare":true)")), 3001);
    ASSERT_TRUE(session.SetBaseline("base", data.Path() / "base", "cmp")) << session.Server().ReadLog();

    // Operators: pairs by name, the differences, the order and the page.
    const char* op = "Memory/view/operator";
    const auto pairs = Ask(op, rank, R"("type":"Overall","isCompare":true,"searchName":"A","currentPage":1,)"
                                     R"("pageSize":10)");
    ASSERT_TRUE(pairs["result"].GetBool()) << JsonText(pairs) << session.Server().ReadLog();
    const auto& aRows = pairs["body"]["operatorDetail"];
    ASSERT_EQ(aRows.Size(), 2u) << JsonText(pairs);
    // The first A is paired with the baseline's A, 10 - 2.5 = 7.5. The second A finds no partner
    // left.
    EXPECT_EQ(aRows[0]["diff"]["size"].GetDouble(), 7.5);
    EXPECT_STREQ(aRows[1]["baseline"]["allocationTime"].GetString(), "NA");
    // A missing side counts as 0 in the difference: the second A is allocated at 22 us, 12 us
    // after the rank's start, and the whole 0.012 ms remains.
    EXPECT_STREQ(aRows[1]["diff"]["allocationTime"].GetString(), "0.012");
    // No operator is called "zzz", yet all 25 rows come back: a compared request does not apply
    // "filters", only "searchName".
    const auto all = Ask(op, rank, R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,)"
                                   R"("filters":{"name":"zzz"})");
    const auto& allRows = all["body"]["operatorDetail"];
    ASSERT_EQ(all["body"]["totalNum"].GetInt64(), 25) << JsonText(all);
    EXPECT_EQ(Names(allRows, "diff", "name")[0], "A");
    EXPECT_EQ(Names(allRows, "diff", "name")[2], "B");
    EXPECT_EQ(Names(allRows, "diff", "name")[3], "C");
    EXPECT_STREQ(allRows[3]["compare"]["name"].GetString(), "Unknown");
    // C exists only in the baseline, at 50 - 10 = 40 us, so its difference is 0 - 0.040. Its name
    // is taken from the side that has one.
    EXPECT_STREQ(allRows[3]["diff"]["allocationTime"].GetString(), "-0.040");
    // B is only in the current run with a size of 0.0004, which the rounding of the difference
    // turns into 0.
    EXPECT_EQ(allRows[2]["diff"]["size"].GetDouble(), 0.0);
    const auto& columns = all["body"]["columnAttr"];
    ASSERT_EQ(columns.Size(), 15u);
    EXPECT_STREQ(columns[0]["name"].GetString(), "Source");
    const auto bySize = Ask(op, rank, R"("type":"Overall","isCompare":true,"orderBy":"size","order":"descend",)"
                                      R"("currentPage":1,"pageSize":100)");
    const auto& sizes = bySize["body"]["operatorDetail"];
    // Sorting uses the differences and not the sizes of one side: 7.5 and 3 for the two A rows
    // come first, and C, missing in the current run, is last with -1.
    EXPECT_EQ(sizes[0]["diff"]["size"].GetDouble(), 7.5);
    EXPECT_EQ(sizes[1]["diff"]["size"].GetDouble(), 3.0);
    EXPECT_EQ(sizes[sizes.Size() - 1]["diff"]["size"].GetDouble(), -1.0);
    const auto third = Ask(op, rank, R"("type":"Overall","isCompare":true,"currentPage":3,"pageSize":10)");
    EXPECT_EQ(third["body"]["operatorDetail"].Size(), 5u);
    EXPECT_EQ(third["body"]["totalNum"].GetInt64(), 25);
    const auto fourth = Ask(op, rank, R"("type":"Overall","isCompare":true,"currentPage":4,"pageSize":10)");
    EXPECT_EQ(fourth["body"]["operatorDetail"].Size(), 0u);
    EXPECT_EQ(fourth["body"]["totalNum"].GetInt64(), 0);
    EXPECT_EQ(MemoryErrorCode(Ask(op, rank, R"("type":"Stream","isCompare":true)")), 1101);
    // No active release time on either side ("N/A"): a difference of 0, and no failed number
    // logged for it, on any page or order.
    EXPECT_STREQ(aRows[0]["compare"]["activeReleaseTime"].GetString(), "N/A");
    EXPECT_STREQ(aRows[0]["diff"]["activeReleaseTime"].GetString(), "0.000");
    EXPECT_STREQ(aRows[1]["diff"]["activeReleaseTime"].GetString(), "0.000");
    const auto byActiveRelease = Ask(op, rank, R"("type":"Overall","isCompare":true,"orderBy":"activeReleaseTime",)"
                                               R"("order":"descend","currentPage":1,"pageSize":100)");
    EXPECT_EQ(byActiveRelease["body"]["operatorDetail"].Size(), 25u) << JsonText(byActiveRelease);
    // The first letter is left out so that "Out" and "out" both match. The front() in the message
    // is evaluated only when the check fails, that is, when there is a line to show.
    EXPECT_TRUE(session.LogLines("ut of range").empty()) << session.LogLines("ut of range").front();

    const auto sizeRange = Ask("Memory/view/operatorSize", rank, R"("type":"Overall","isCompare":true)");
    // The range comes from the extremes of both sides, not from the pairs. The maximum is 10 - 1 =
    // 9; the minimum is 0.0004 - 2.5 = -2.4996, rounded outwards to -3. The pairs alone would
    // reach only from -1 to 7.5.
    EXPECT_EQ(JsonText(sizeRange["body"]), R"({"minSize":-3.0,"maxSize":9.0})");

    // Components: byte order of names, placeholders, rounded differences.
    const auto components = Ask("Memory/view/component", rank, R"("currentPage":1,"pageSize":10,"isCompare":true)");
    ASSERT_TRUE(components["result"].GetBool()) << JsonText(components);
    const auto& merged = components["body"]["componentDetail"];
    // Names are sorted by byte, so all capitals come before small letters and "Zeta" stands before
    // "alpha".
    EXPECT_EQ(Names(merged, "diff", "component"), (std::vector<std::string>{"APP", "BaseOnly", "Zeta", "alpha"}));
    EXPECT_EQ(merged[0]["diff"]["totalReserved"].GetDouble(), 2.2);
    EXPECT_EQ(JsonText(merged[1]["compare"]),
              R"({"component":"Unknown","timestamp":"NA","totalReserved":0.0,"device":""})");
    // BaseOnly peaks at 40 us, 30 us after the start, and the missing current side counts as 0 in
    // spite of its "NA" text.
    EXPECT_STREQ(merged[1]["diff"]["timestamp"].GetString(), "-0.030");
    EXPECT_EQ(merged[1]["diff"]["totalReserved"].GetDouble(), -150.0);
    // Halves are rounded away from zero: 0.0625 becomes 0.063 here and -0.0625 becomes -0.063 in
    // the next row.
    EXPECT_EQ(merged[2]["diff"]["totalReserved"].GetDouble(), 0.063);
    EXPECT_EQ(merged[3]["diff"]["totalReserved"].GetDouble(), -0.063);
    EXPECT_EQ(ColumnNames(components["body"]["columnAttr"]),
              (std::vector<std::string>{"Component", "Source", "Peak Memory Reserved(MB)", "Timestamp(ms)"}));
    const auto pastComponents =
        Ask("Memory/view/component", rank, R"("currentPage":5,"pageSize":10,"isCompare":true)");
    EXPECT_EQ(pastComponents["body"]["componentDetail"].Size(), 0u);
    // Unlike the operator view and the static list, the component view keeps the real total on a
    // page past the end.
    EXPECT_EQ(pastComponents["body"]["totalNum"].GetInt64(), 4);

    // The static graph merged by node index.
    const auto graph = Ask("Memory/view/staticOpMemoryGraph", rank, R"("graphId":"g1","isCompare":true)");
    ASSERT_TRUE(graph["result"].GetBool()) << JsonText(graph);
    EXPECT_EQ(Texts(graph["body"]["legends"]), (std::vector<std::string>{"Node Index", "Size of Compare",
                                                                         "Total Size of Compare", "Size of Baseline",
                                                                         "Total Size of Baseline"}));
    // The lines cover the nodes of both curves. The baseline's opA ends at node 1 and the current
    // one at node 2, so each side has "NULL" at the node it does not know, which is not the same
    // as a size of 0.00.
    EXPECT_EQ(JsonText(graph["body"]["lines"]),
              R"([["0","1.00","4.00","0.50","4.00"],["1","NULL","NULL","0.00","4.00"],)"
              R"(["2","0.00","4.00","NULL","NULL"]])");

    // The static list: pairs, exact-case names, node ranges, pages, columns.
    const char* list = "Memory/view/staticOpMemoryList";
    const auto listed = Ask(list, rank, R"("graphId":"L","isCompare":true,"currentPage":1,"pageSize":10)");
    ASSERT_TRUE(listed["result"].GetBool()) << JsonText(listed);
    EXPECT_EQ(Names(listed["body"]["operatorDetail"], "diff", "opName"),
              (std::vector<std::string>{"Conv", "Dup", "Dup", "OnlyBase", "conv_small"}));
    // The second Dup has no partner in the baseline. A missing side has an empty name here, where
    // the operator view writes "Unknown".
    EXPECT_STREQ(listed["body"]["operatorDetail"][2]["baseline"]["opName"].GetString(), "");
    EXPECT_EQ(ColumnNames(listed["body"]["columnAttr"]),
              (std::vector<std::string>{"Device ID", "Name", "Source", "Node Index Start", "Node Index End",
                                        "Size(MB)"}));
    EXPECT_EQ(Names(Ask(list, rank, R"("graphId":"L","isCompare":true,"searchName":"conv","currentPage":1,)"
                                    R"("pageSize":10)")["body"]["operatorDetail"],
                    "diff", "opName"),
              std::vector<std::string>{"conv_small"});
    const auto ranged = Ask(list, rank, R"("graphId":"L","isCompare":true,"startNodeIndex":1,"endNodeIndex":10,)"
                                        R"("currentPage":1,"pageSize":10)");
    // The names left are the two that both runs have: Conv, with nodes 0 to 5 against 0 to 4, and
    // Dup, with 3 to 4 in both. conv_small and OnlyBase drop out, although their own nodes lie
    // between 1 and 10, because one side is missing.
    EXPECT_EQ(Names(ranged["body"]["operatorDetail"], "diff", "opName"), (std::vector<std::string>{"Conv", "Dup"}));
    const auto secondPage = Ask(list, rank, R"("graphId":"L","isCompare":true,"currentPage":2,"pageSize":10)");
    EXPECT_EQ(secondPage["body"]["operatorDetail"].Size(), 0u);
    EXPECT_EQ(secondPage["body"]["totalNum"].GetInt64(), 0);

    const auto staticSizes = Ask("Memory/view/staticOpMemorySize", rank, R"("graphId":"T","isCompare":true)");
    // Again the extremes of both sides are set against each other: 10 - 30 = -20 and 20 - 5 = 15.
    // Taken pair by pair, t1 and t2 would give only 5 and -10.
    EXPECT_EQ(JsonText(staticSizes["body"]), R"({"minSize":-20.0,"maxSize":15.0})");
}

TEST_F(MemoryTableViewsEndToEnd, ProfilerDatabaseHasNoStaticOperators)
{
    // A framework profiler's database: the kind whose memory the views serve.
    const fs::path db = data.Path() / "prof/zorbel_pytorch_profiler_0.db";
    fs::create_directories(db.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(db);
    const auto ranks = session.Import("prof", db, 1);
    ASSERT_FALSE(ranks.empty()) << session.Server().ReadLog();
    std::string rank;
    // One database may bring several ranks, and not each of them need have memory data. The test
    // takes one that answers a memory request; if several do, the last one is used.
    for (const auto& candidate : ranks) {
        if (Ask("Memory/view/resourceType", candidate)["result"].GetBool()) {
            rank = candidate;
        }
    }
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto operators = Ask("Memory/view/operator", rank, R"("type":"Overall")");
    EXPECT_EQ(operators["body"]["totalNum"].GetInt64(), 1) << JsonText(operators);
    EXPECT_STREQ(operators["body"]["operatorDetail"][0]["compare"]["name"].GetString(), "aten::add");
    // The static views need data this kind of database does not have. They answer with the same
    // codes as for a database they cannot read, while the operator view above works.
    EXPECT_EQ(MemoryErrorCode(Ask("Memory/view/staticOpMemoryGraph", rank, R"("graphId":"g1")")), 3113);
    EXPECT_EQ(MemoryErrorCode(Ask("Memory/view/staticOpMemorySize", rank, R"("graphId":"g1")")), 3119);
    EXPECT_EQ(MemoryErrorCode(Ask("Memory/view/staticOpMemoryList", rank, R"("currentPage":1,"pageSize":10)")),
              3116);
}
