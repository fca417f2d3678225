// "operator/category", "operator/compute_unit" and "operator/statistic" over the WebSocket on
// imported profiler databases, plain and compared with a baseline set by "global/setBaseline".

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using OperatorDbTest::CommunicationOp;
using OperatorDbTest::Kernel;
using OperatorDbTest::OperatorRows;
using Vorn::Test::NamedMessage;
using Vorn::Test::DeviceZeroRank;
using Vorn::Test::ErrorCode;
using Vorn::Test::OperatorSession;

// Two digits with zero padding make the names sort as text in the same order as their index: 2
// gives T02 and 24 gives T24.
std::string TypeName(int i)
{
    // snprintf never writes past the eight bytes. The names used here take four: three characters
    // and the terminator.
    char name[8];
    std::snprintf(name, sizeof(name), "T%02d", i);
    return name;
}

// The rank's kernels on device 0: types T00..T24 on AI_CORE, kernel i of (30 - i) us times
// `scale`, plus `extra` (one-sided) kernels; one communication operator.
std::string Kernels(double scale, const std::string& extra)
{
    // Durations are stored in nanoseconds and asserted in microseconds. For i = 3 and scale 1.0
    // the kernel T03 starts at 301000 and runs (30 - 3) * 1000 = 27000, shown as 27.000. Even at
    // scale 2.0 the longest kernel, 60000, ends before the next start 100000 later, so kernels do
    // not overlap.
    OperatorRows rows;
    for (int i = 0; i < 25; ++i) {
        rows.Add(Kernel{"k" + TypeName(i), TypeName(i), "AI_CORE", "4,4", 0, 1000 + i * 100000,
                        static_cast<int64_t>((30 - i) * 1000 * scale)});
    }
    // The one-sided kernel ignores `scale`: it runs 12.500 us in either project. The comparison
    // test depends on this value, because it decides where the row lands among the differences of
    // the shared types.
    rows.Add(Kernel{extra, extra, "AI_VECTOR_CORE", "2", 0, 9000000, 12500});
    // The communication operator must not show up in the compute figures: the tests expect 26 rows
    // and two compute units with it present.
    rows.Add(CommunicationOp{"allReduce__1", 0, 100, 5000});
    return rows.Sql();
}

// The member must exist and hold a string, as rapidjson asserts on both. Statistic rows carry even
// times and counts as text, so they go through here, while category durations are JSON numbers and
// need GetDouble.
std::string Text(const rapidjson::Value& value, const char* key)
{
    return value[key].GetString();
}

// SetUp writes two projects that share the types T00..T24, with the baseline's durations doubled,
// and give each side one type the other lacks. Tests without comparison need just "cur".
// Comparison tests first call StoreBaseProject, then open their own session on the same `work`
// directory, import "cur" and set the baseline.
class OperatorStatisticEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gives T00 30 us down to T24 with 6 us, so the order by total time is known and has no
        // ties among these types.
        Db("cur", Kernels(1.0, "OnlyCompare"));
        // Each project has a host of its own: setting a baseline whose lanes are named like the
        // open project's lanes points those lanes at the baseline's file.
        Db("base", Kernels(2.0, "OnlyBase"));
    }

    fs::path Db(const std::string& project, const std::string& sql,
                const Vorn::Test::ProfilerDbBuilder::SchemaOptions& options = {})
    {
        return Vorn::Test::BuildProfilerProject(data.Path(), project, sql, options);
    }

    // Joins raw JSON text without escaping. `rankId` must already be valid inside a JSON string,
    // and `rest` must be a non-empty member list without braces: "0" and "topK":3 give
    // {"rankId":"0","topK":3}.
    static std::string Params(const std::string& rankId, const std::string& rest)
    {
        return R"({"rankId":")" + rankId + R"(",)" + rest + "}";
    }

    // Runs the first backend in `work`, which stores the project "base"; a later session there
    // reads it afresh as the baseline.
    void StoreBaseProject()
    {
        fs::create_directories(work);
        // The session is local, so it ends when this method returns, before the test opens its own
        // on the same directory.
        OperatorSession first(work);
        // A failed ASSERT returns from this helper and not from the test, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(first.IsReady()) << first.Server().ReadLog();
        ASSERT_FALSE(first.Import("base", data.Path() / "base", 2).empty()) << first.Server().ReadLog();
    }

    // Must stay declared before `work`, whose initializer reads data.Path(); members are
    // initialized in declaration order.
    Vorn::Test::TempDir data{"pendrask-operator-statistic"};
    fs::path work = data.Path() / "work";
};

TEST_F(OperatorStatisticEndToEnd, CategoriesComputeUnitsAndPlainStatistics)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    // Before an import, a well-formed query is no error: it succeeds with an empty list.
    const auto before = session.Ask("operator/category", Params("0", R"("group":"Operator Type","topK":5)"));
    ASSERT_TRUE(before.IsObject());
    EXPECT_TRUE(before["result"].GetBool());
    EXPECT_TRUE(before["body"]["data"].Empty());

    const std::string rank = DeviceZeroRank(session.Import("cur", data.Path() / "cur", 2));
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto category = session.Ask("operator/category", Params(rank, R"("group":"Operator Type","topK":3)"));
    ASSERT_TRUE(category["result"].GetBool()) << Vorn::Test::BackendSession::Text(category);
    const auto& entries = category["body"]["data"];
    ASSERT_EQ(entries.Size(), 3u);
    EXPECT_EQ(Text(entries[0], "name"), "T00");
    // rapidjson reads 30 as an integer and 30.0 as a double, so this checks that a whole duration
    // still goes out with a fraction part.
    EXPECT_TRUE(entries[0]["duration"].IsDouble());
    EXPECT_DOUBLE_EQ(entries[0]["duration"].GetDouble(), 30.0);
    EXPECT_EQ(Text(entries[1], "name"), "T01");

    // A topK of -1 means no limit. AI_VECTOR_CORE comes second because its one kernel of 12.5 us
    // is far below the 450 us of AI_CORE.
    const auto units = session.Ask("operator/compute_unit", Params(rank, R"("group":"Operator Type","topK":-1)"));
    ASSERT_TRUE(units["result"].GetBool());
    ASSERT_EQ(units["body"]["data"].Size(), 2u);
    EXPECT_EQ(Text(units["body"]["data"][0], "name"), "AI_CORE");
    EXPECT_DOUBLE_EQ(units["body"]["data"][0]["duration"].GetDouble(), 450.0);  // 30 + 29 + ... + 6
    EXPECT_EQ(Text(units["body"]["data"][1], "name"), "AI_VECTOR_CORE");

    // An unknown group passes the parameter check and fails later, hence 3101 and not 1101. The
    // compute unit query accepts the same group, since its result is divided by core and not by
    // group.
    const auto unknown = session.Ask("operator/category", Params(rank, R"("group":"Nothing","topK":3)"));
    EXPECT_FALSE(unknown["result"].GetBool());
    EXPECT_EQ(ErrorCode(unknown), 3101);
    EXPECT_TRUE(session.Ask("operator/compute_unit", Params(rank, R"("group":"Nothing","topK":3)"))["result"].GetBool());

    // The refused values sit just past a limit: an empty group, one of 501 characters, and topK
    // -2, one below the accepted -1.
    for (const std::string& params : std::vector<std::string>{R"("group":"","topK":3)",
                                                              R"("group":")" + std::string(501, 'g') + R"(","topK":3)",
                                                              R"("group":"Operator","topK":-2)"}) {
        const auto refused = session.Ask("operator/category", Params(rank, params));
        EXPECT_FALSE(refused["result"].GetBool()) << params;
        EXPECT_EQ(ErrorCode(refused), 1101);
        EXPECT_EQ(Text(refused["error"], "message"), "Request parameter exception");
    }
    // The doubled backslash leaves a JSON escape in the request, which the server decodes to a
    // control character inside the rank id.
    EXPECT_EQ(ErrorCode(session.Ask("operator/category", Params("a\\u0001b", R"("group":"Operator","topK":3)"))),
              1101);
    // Three refusals from the loop and one for the control character make four. The unknown group
    // must not add a line, as it is not a validation failure.
    EXPECT_EQ(session.LogLines("[Operator][QueryCategory][ValidateRequest] Invalid request parameters. cause=").size(),
              4u);

    // The total counts rows before paging: 25 shared types and OnlyCompare make 26, although the
    // page holds three.
    const auto page = session.Ask("operator/statistic",
                                  Params(rank, R"("group":"Operator Type","topK":-1,"current":1,"pageSize":3)"));
    ASSERT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
    EXPECT_EQ(page["body"]["total"].GetInt(), 26);
    const auto& rows = page["body"]["data"];
    ASSERT_EQ(rows.Size(), 3u);
    // Without comparison the figures are in "compare". The other two parts are still present, with
    // an empty time in "diff" and a count of "0" in "baseline".
    EXPECT_EQ(Text(rows[0]["compare"], "opType"), "T00");
    EXPECT_EQ(Text(rows[0]["compare"], "totalTime"), "30.000");
    EXPECT_EQ(Text(rows[0]["compare"], "count"), "1");
    EXPECT_EQ(Text(rows[0]["diff"], "totalTime"), "");
    EXPECT_EQ(Text(rows[0]["baseline"], "count"), "0");

    // The limit applies before the requested order. topK 3 keeps T00, T01 and T02 with 30, 29 and
    // 28 us, and ascending order then puts T02 first. Sorting before limiting would give T24 with
    // 6 us.
    const auto ascending = session.Ask(
        "operator/statistic",
        Params(rank, R"("group":"Operator Type","topK":3,"current":1,"pageSize":10,"orderBy":"totalTime","order":"ascend")"));
    ASSERT_EQ(ascending["body"]["data"].Size(), 3u);
    EXPECT_EQ(Text(ascending["body"]["data"][0]["compare"], "opType"), "T02");
    // One bad value per request: topK 0, a group this command does not take, an unknown sort
    // column, and page 0, as pages count from 1.
    for (const std::string params :
         {R"("group":"Operator Type","topK":0,"current":1,"pageSize":10)",
          R"("group":"Operator","topK":3,"current":1,"pageSize":10)",
          R"("group":"Operator Type","topK":3,"current":1,"pageSize":10,"orderBy":"nope")",
          R"("group":"Operator Type","topK":3,"current":0,"pageSize":10)"}) {
        EXPECT_EQ(ErrorCode(session.Ask("operator/statistic", Params(rank, params))), 1101) << params;
    }
    // One line, because the other three requests fail for different causes.
    EXPECT_EQ(session.LogLines("cause=topK must not be zero.").size(), 1u);
    // An unknown rank is answered with success and a total of 0, not with an error.
    const auto noRank = session.Ask("operator/statistic",
                                    Params("elsewhere", R"("group":"Operator Type","topK":3,"current":1,"pageSize":10)"));
    EXPECT_TRUE(noRank["result"].GetBool());
    EXPECT_EQ(noRank["body"]["total"].GetInt(), 0);
    EXPECT_TRUE(session.HeartCheck());
}

// A type of several names and shapes shows the first of its shortest kernels, as the grouped
// statement picks it; by name and shape, each pair is a row of its own.
TEST_F(OperatorStatisticEndToEnd, AGroupShowsTheNameAndShapeOfItsFirstShortestKernel)
{
    OperatorRows rows;
    // AddB and AddC tie as the shortest at 1000 ns. AddB is both added first and starts first, so
    // it must lend its name and shape to the group, although AddA is longer and precedes it.
    rows.Add(Kernel{"AddA", "Add", "AI_CORE", "8,16", 0, 100, 2000})
        .Add(Kernel{"AddB", "Add", "AI_CORE", "4", 0, 200, 1000})
        .Add(Kernel{"AddC", "Add", "AI_CORE", "2,2", 0, 300, 1000})
        .Add(Kernel{"MulA", "Mul", "AI_CORE", "1", 0, 400, 500});
    Db("picked", rows.Sql());
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const std::string rank = DeviceZeroRank(session.Import("picked", data.Path() / "picked", 2));
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function. Each row becomes one text, so a mismatch shows the whole row.
    const auto rowsOf = [&](const std::string& group) {
        const auto page = session.Ask(
            "operator/statistic", Params(rank, R"("group":")" + group + R"(","topK":-1,"current":1,"pageSize":10)"));
        EXPECT_TRUE(page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
        std::vector<std::string> texts;
        for (const auto& row : page["body"]["data"].GetArray()) {
            const auto& shown = row["compare"];
            texts.push_back(Text(shown, "opType") + "|" + Text(shown, "opName") + "|" + Text(shown, "inputShape") + "|" +
                            Text(shown, "accCore") + "|" + Text(shown, "totalTime") + "|" + Text(shown, "count") +
                            "|" + Text(shown, "avgTime") + "|" + Text(shown, "maxTime") + "|" +
                            Text(shown, "minTime"));
        }
        // Holds because a page of ten has room for each row of this small data set.
        EXPECT_EQ(page["body"]["total"].GetInt(), static_cast<int>(texts.size()));
        return texts;
    };
    // Add sums 2.000 + 1.000 + 1.000 = 4.000 over three kernels. The average 1.333... is kept to
    // two places and printed with three, hence 1.330.
    EXPECT_EQ(rowsOf("Operator Type"),
              (std::vector<std::string>{"Add|AddB|4|AI_CORE|4.000|3|1.330|2.000|1.000",
                                        "Mul|MulA|1|AI_CORE|0.500|1|0.500|0.500|0.500"}));
    // Now the three Add kernels stay apart, each with count 1, and total, average, maximum and
    // minimum are equal. Rows run from the largest total to the smallest.
    EXPECT_EQ(rowsOf("Input Shape"), (std::vector<std::string>{"Add|AddA|8,16|AI_CORE|2.000|1|2.000|2.000|2.000",
                                                               "Add|AddB|4|AI_CORE|1.000|1|1.000|1.000|1.000",
                                                               "Add|AddC|2,2|AI_CORE|1.000|1|1.000|1.000|1.000",
                                                               "Mul|MulA|1|AI_CORE|0.500|1|0.500|0.500|0.500"}));
}

TEST_F(OperatorStatisticEndToEnd, BadInputsLeaveTheFileAndTheServerAlone)
{
    OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const fs::path db = data.Path() / "cur/node/dravik_1.db";
    const std::string rank = DeviceZeroRank(session.Import("cur", data.Path() / "cur", 2));
    ASSERT_FALSE(rank.empty());
    // Taken after the import, so that the later comparison shows the effect of the queries alone.
    const auto tasks = Vorn::Test::ReadSqlRows(db, "SELECT * FROM TASK ORDER BY rowid");
    const std::string page = R"("group":"Operator Type","topK":-1,"current":1,"pageSize":10)";
    // Text holding SQL goes in as rank id and as sort column, an unknown rank stands between them,
    // and a filter value contains wildcards and a quote that no operator type contains.
    for (const std::string& params : std::vector<std::string>{
             Params("'; DROP TABLE TASK; --", page), Params("nobody", page),
          Params(rank, page + R"(,"filters":["{\"columnName\":\"opType\",\"value\":\"%_'\"}"])"),
          Params(rank, page + R"(,"orderBy":"totalTime; DROP TABLE TASK")")}) {
        const auto answer = session.Ask("operator/statistic", params);
        ASSERT_TRUE(answer.IsObject()) << params;
        // A request may be refused or may succeed, but a success must carry no rows.
        EXPECT_TRUE(answer["result"].GetBool() ? answer["body"]["data"].Empty() : true) << params;
        EXPECT_TRUE(session.HeartCheck());
    }
    EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT * FROM TASK ORDER BY rowid"), tasks);

    // The file (and its journal files) turn into random bytes under the open connections.
    std::mt19937 random(3);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        const fs::path file = db.string() + suffix;
        // The journal files exist only in some states of the database, so a missing one is
        // skipped.
        if (!fs::exists(file)) {
            continue;
        }
        std::string bytes(fs::file_size(file), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        // Opening with both in and out overwrites the existing file in place at its old length. A
        // plain output stream would truncate it first, which is a different kind of damage. The
        // temporary stream is flushed and closed at the end of the statement.
        std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    }
    const auto broken = session.Ask("operator/statistic", Params(rank, page));
    ASSERT_TRUE(broken.IsObject());
    ASSERT_FALSE(broken["result"].GetBool()) << Vorn::Test::BackendSession::Text(broken);
    // A database that can no longer be read gives 3102, distinct from 1101 for parameters and 3101
    // for an unknown group.
    EXPECT_EQ(ErrorCode(broken), 3102);
    EXPECT_FALSE(session.LogLines("[Operator][QueryStatistic]").empty());
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(OperatorStatisticEndToEnd, ComparisonWithTheBaseline)
{
    // Must come before the session below, as both use `work` and the baseline has to be stored
    // there first.
    ASSERT_NO_FATAL_FAILURE(StoreBaseProject());
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    const std::string rank = DeviceZeroRank(session.Import("cur", data.Path() / "cur", 2));
    ASSERT_FALSE(rank.empty());
    // Ends in a comma so that each request can append its own topK.
    const std::string compare = R"("isCompare":true,"group":"Operator Type","current":1,"pageSize":10,)";
    // Asking for a comparison before a baseline is set is an error of its own, 2103, and does not
    // fall back to plain statistics.
    const auto noBaseline = session.Ask("operator/statistic", Params(rank, compare + R"("topK":5)"));
    EXPECT_EQ(ErrorCode(noBaseline), 2103);
    EXPECT_FALSE(session.LogLines("[Operator][QueryStatistic][ResolveBaseline]").empty());

    // The path names the host directory "node" inside the project, not the project directory
    // itself.
    const std::string baseline =
        R"({"projectName":"base","filePath":")" + (data.Path() / "base/node").string() + R"("})";
    ASSERT_TRUE(session.AskModule("global", "global/setBaseline", baseline, "cur")["result"].GetBool());

    const auto all = session.Ask("operator/statistic", Params(rank, compare + R"("topK":-1)"));
    ASSERT_TRUE(all["result"].GetBool()) << Vorn::Test::BackendSession::Text(all) << session.Server().ReadLog();
    EXPECT_EQ(all["body"]["total"].GetInt(), 27);  // 25 shared types and one of each side
    std::set<std::string> oneSided;
    for (const auto& row : all["body"]["data"].GetArray()) {
        // A side that lacks the type has an empty opType, while "diff" still names it, so the name
        // is read from there.
        if (Text(row["compare"], "opType").empty() || Text(row["baseline"], "opType").empty()) {
            oneSided.insert(Text(row["diff"], "opType"));
        }
        // A missing side counts as zero: 0 - 12.500 = -12.500 and 0 - 1 = -1. The operator names
        // are joined by an arrow with nothing before it, while the core is shown plain. In
        // descending order this row is ninth, after +12.5 and T24..T18 with -6..-12, so it falls
        // within ten rows.
        if (Text(row["diff"], "opType") == "OnlyBase") {
            EXPECT_EQ(Text(row["diff"], "totalTime"), "-12.500");
            EXPECT_EQ(Text(row["diff"], "count"), "-1");
            EXPECT_EQ(Text(row["diff"], "opName"), "->OnlyBase");
            EXPECT_EQ(Text(row["diff"], "accCore"), "AI_VECTOR_CORE");
        }
    }
    EXPECT_EQ(oneSided, (std::set<std::string>{"OnlyBase", "OnlyCompare"}));
    // Default order: the largest difference first, by value.
    const auto& first = all["body"]["data"][0];
    // Signed order matters here. Shared types are halved against the baseline, from T24 with 6 -
    // 12 = -6 to T00 with 30 - 60 = -30, so OnlyCompare has the one positive difference. Ordering
    // by magnitude would put T00 first.
    EXPECT_EQ(Text(first["diff"], "opType"), "OnlyCompare");
    EXPECT_EQ(Text(first["diff"], "totalTime"), "12.500");
    EXPECT_EQ(Text(first["diff"], "count"), "1");

    const auto top = session.Ask("operator/statistic", Params(rank, compare + R"("topK":5)"));
    EXPECT_EQ(top["body"]["total"].GetInt(), 5);
    EXPECT_EQ(top["body"]["data"].Size(), 5u);
    // With topK 5 the five rows fit one page of ten. Asking for page 2 must return the same rows
    // and not an empty page.
    const auto secondPage = session.Ask(
        "operator/statistic",
        Params(rank, R"("isCompare":true,"group":"Operator Type","current":2,"pageSize":10,"topK":5)"));
    ASSERT_EQ(secondPage["body"]["data"].Size(), 5u);
    EXPECT_EQ(Vorn::Test::BackendSession::Text(secondPage["body"]["data"]),
              Vorn::Test::BackendSession::Text(top["body"]["data"]));
}

TEST_F(OperatorStatisticEndToEnd, ABaselineWithoutOperatorData)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions noCompute;
    noCompute.omittedTables = {"COMPUTE_TASK_INFO"};
    // Builds "base" again without the compute table and without rows, in place of the project from
    // SetUp. This has to happen before StoreBaseProject imports it.
    Db("base", "", noCompute);
    ASSERT_NO_FATAL_FAILURE(StoreBaseProject());
    OperatorSession session(work);
    ASSERT_TRUE(session.IsReady());
    const std::string rank = DeviceZeroRank(session.Import("cur", data.Path() / "cur", 2));
    const std::string baseline =
        R"({"projectName":"base","filePath":")" + (data.Path() / "base/node").string() + R"("})";
    // Setting such a baseline still succeeds; the lack of operator data shows up first in the
    // statistic query.
    ASSERT_TRUE(session.AskModule("global", "global/setBaseline", baseline, "cur")["result"].GetBool());
    const auto answer = session.Ask(
        "operator/statistic",
        Params(rank, R"("isCompare":true,"group":"Operator Type","current":1,"pageSize":10,"topK":5)"));
    ASSERT_TRUE(answer["result"].GetBool()) << Vorn::Test::BackendSession::Text(answer);
    // The answer is a success without rows, even though the current project has operators of its
    // own. The log line below is what tells the reason.
    EXPECT_TRUE(answer["body"]["data"].Empty());
    EXPECT_FALSE(session.LogLines("[Operator][QueryStatistic][GetBaselineDatabase]").empty());
}

}  // namespace
