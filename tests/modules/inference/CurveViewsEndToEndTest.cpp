// The curve commands over the WebSocket, after a real import of generated service folders:
//   root/run1: grevlo_service_parsed.db (views, translate) + grevlo_service_1.db, _2.db
//   root/run2: profiler.db

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "tests/support/BackendSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::TraceDbBuilder;
using Lines = std::vector<std::vector<std::string>>;

// A source database: one slice, one counter sample (args {"a": .., "b": ..}) and one thread.
void WriteSource(const fs::path& path, const std::string& tag, int timestamp, int a, int b)
{
    // The tag goes into the slice, counter and thread names, so a merged database shows which
    // source each row came from and in what order. It is spliced into the SQL unescaped and so
    // must hold no single quote.
    TraceDbBuilder()
        .Schema()
        .Sql("INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES (1, 2, '" + tag +
             "', 0, 1, 3);"
             "INSERT INTO counter (name, pid, timestamp, args) VALUES ('" + tag + "', '1', " +
             std::to_string(timestamp) + ", '{\"a\":" + std::to_string(a) + ",\"b\":" + std::to_string(b) + "}');"
             "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '1', '1', '" + tag + "');")
        .Build(path);
}

// Seeded rows for the reduction: (ts, s1, s2) with a few texts that do not read as numbers.
Lines SeriesRows(size_t count, uint32_t seed)
{
    // The seed makes the rows repeatable. The exact numbers do not matter to the tests, because
    // the expected reduction is computed from these same rows rather than from stored results.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-500, 500);
    Lines rows;
    for (size_t i = 0; i < count; ++i) {
        std::string first = std::to_string(value(random));
        std::string second = std::to_string(value(random));
        // The chain puts at most one text in a row: "abc" at i = 5, 102, ..., "NULL" at i = 7, 96,
        // ... and "nan" at i = 3, 86, .... The three take different paths in ReferenceValue: no
        // number at all, the special word, and a real NaN.
        if (i % 97 == 5) {
            first = "abc";
        } else if (i % 89 == 7) {
            // This is the four-letter text, not a missing value; SeriesInserts quotes it so that
            // it is stored as text.
            first = "NULL";
        } else if (i % 83 == 3) {
            second = "nan";
        }
        // Times run 1, 2, 3, ... without repeats, so no two rows are equal and a curve of these
        // rows loses none to the dropping of repeated rows.
        rows.push_back({std::to_string(i + 1), first, second});
    }
    return rows;
}

// Returns the statements for the table and a view named after it with "_curve" added, which is the
// ending that gets a view listed as a curve. The columns s1 and s2 have no declared type, so
// SQLite keeps integers as integers and texts as texts, mixed in one column.
std::string SeriesInserts(const std::string& table, const Lines& rows)
{
    std::string sql = "CREATE TABLE " + table + " (ts INTEGER, s1, s2);";
    for (const auto& row : rows) {
        // Numbers are written bare so that they are stored as integers. The three texts need
        // quotes: a bare NULL would become a missing value, and a bare abc would be read as a
        // column name and fail the statement.
        const auto cell = [](const std::string& text) {
            return (text == "abc" || text == "NULL" || text == "nan") ? "'" + text + "'" : text;
        };
        sql += "INSERT INTO " + table + " VALUES (" + row[0] + ", " + cell(row[1]) + ", " + cell(row[2]) + ");";
    }
    return sql + "CREATE VIEW " + table + "_curve AS SELECT ts, s1, s2 FROM " + table + ";";
}

// The reduction written out plainly: buckets of ceil(n / 1000); per bucket and series the first
// minimum and first maximum; positions kept once, in row order.
double ReferenceValue(const std::string& text)
{
    // Empty and "NULL" count as zero and thus take part in the minimum and maximum, unlike "nan",
    // which strtod below turns into a NaN that ReferenceReduction skips.
    if (text.empty() || text == "NULL") {
        return 0;
    }
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise turn a good number into 0.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An end pointer still at the start means nothing was read, as with "abc". A number followed
    // by other characters counts as its leading number.
    return (end == text.c_str() || errno == ERANGE) ? 0 : value;
}

// The first column is the time and the others are series. The kept rows are returned whole, so a
// row chosen for one series also brings along its values in the others.
Lines ReferenceReduction(const Lines& rows)
{
    if (rows.size() <= 1000) {
        return rows;
    }
    // Rounds up in whole numbers: 1001 rows give 2000 / 1000 = 2 per bucket, and 2500 rows give
    // 3499 / 1000 = 3. The last bucket may be shorter; with 2500 rows it holds the single row
    // 2499.
    const size_t bucket = (rows.size() + 999) / 1000;
    // The set does two jobs: a row that is an extreme of several series is kept once, and
    // iterating it gives the rows back in their original order, whatever order the extremes were
    // found in.
    std::set<size_t> kept;
    for (size_t first = 0; first < rows.size(); first += bucket) {
        const size_t last = std::min(rows.size(), first + bucket);
        for (size_t series = 1; series < rows.front().size(); ++series) {
            // -1 stands for no number seen yet in this bucket and series, which is why the
            // positions are signed.
            long minAt = -1;
            long maxAt = -1;
            for (size_t row = first; row < last; ++row) {
                const double value = ReferenceValue(rows[row][series]);
                // A NaN compares false with everything, so one taken as the first candidate could
                // never be replaced by a later number.
                if (std::isnan(value)) {
                    continue;
                }
                // The strict comparison keeps the earliest of equal values. For 4, 2, 2, 4 the
                // minimum is at position 1 and the maximum at position 0.
                if (minAt < 0 || value < ReferenceValue(rows[static_cast<size_t>(minAt)][series])) {
                    minAt = static_cast<long>(row);
                }
                if (maxAt < 0 || value > ReferenceValue(rows[static_cast<size_t>(maxAt)][series])) {
                    maxAt = static_cast<long>(row);
                }
            }
            // Both positions are set by the first number found, so checking one is enough. A
            // series that is NaN throughout the bucket adds no row.
            if (minAt >= 0) {
                kept.insert(static_cast<size_t>(minAt));
                kept.insert(static_cast<size_t>(maxAt));
            }
        }
    }
    Lines reduced;
    for (const size_t row : kept) {
        reduced.push_back(rows[row]);
    }
    return reduced;
}

// Cells are expected as JSON strings even where the column holds numbers. Any other type fails the
// test but is replaced by an empty text, so the remaining lines are still gathered and can be
// shown in the comparison.
Lines LinesOf(const rapidjson::Value& body)
{
    Lines lines;
    for (const auto& line : body["lines"].GetArray()) {
        std::vector<std::string> cells;
        for (const auto& cell : line.GetArray()) {
            EXPECT_TRUE(cell.IsString());
            cells.emplace_back(cell.IsString() ? cell.GetString() : "");
        }
        lines.push_back(std::move(cells));
    }
    return lines;
}

// Without a member name the array's items are themselves the texts, as in "legends"; with one, the
// texts are that member of each object, as in "groups" or "columnAttr". The items must be strings,
// since GetString is called without a check.
std::vector<std::string> Texts(const rapidjson::Value& array, const char* member = nullptr)
{
    std::vector<std::string> texts;
    for (const auto& item : array.GetArray()) {
        const auto& value = member == nullptr ? item : item[member];
        texts.emplace_back(value.GetString());
    }
    return texts;
}

// The folders on disk are built once and shared by the tests, while each test gets a fresh backend
// and has to import before it asks anything. A test that damages the shared folders must therefore
// put them back before it ends.
class CurveViewsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        data = std::make_unique<Vorn::Test::TempDir>("pendrask-curve-views");
        root = data->Path() / "svc";
        const auto run1 = root / "run1";
        fs::create_directories(run1);
        // The samples differ in time and in a, so once merged the usage view reads (10, 1, 5) and
        // (20, 2, 5), which several tests compare against.
        WriteSource(run1 / "grevlo_service_1.db", "one", 10, 1, 5);
        WriteSource(run1 / "grevlo_service_2.db", "two", 20, 2, 5);
        // The views cover the rules for what counts as a curve. b_Curve (capital letter), curve
        // (no prefix) and x_curve_old (ending elsewhere) must not be listed; one_curve is listed
        // but has a single column, so it gives no lines. The table samples repeats (2, 5) to show
        // that equal rows become one line, and odd holds values that are hard to write as text.
        std::string sql =
            "CREATE TABLE translate (key TEXT, value_en TEXT, value_zh TEXT);"
            "INSERT INTO translate VALUES ('a_curve', 'Memory', 'NeiCun');"
            "CREATE TABLE samples (ts INTEGER, v INTEGER);"
            "INSERT INTO samples VALUES (1, 5), (2, 5), (2, 5), (3, 7);"
            "CREATE TABLE wide (ts INTEGER, v TEXT);"
            "CREATE TABLE odd (ts INTEGER, v);"
            "INSERT INTO odd VALUES (1, 'text'), (2, NULL), (3, 9223372036854775807), (4, x'414243'), (5, ''),"
            " (6, -9223372036854775808);"
            "CREATE VIEW usage_curve AS SELECT timestamp AS ts, json_extract(args, '$.a') AS a,"
            " json_extract(args, '$.b') AS b FROM counter;"
            "CREATE VIEW a_curve AS SELECT ts, v FROM samples;"
            "CREATE VIEW b_Curve AS SELECT 1 AS x, 2 AS y;"
            "CREATE VIEW curve AS SELECT 1 AS x, 2 AS y;"
            "CREATE VIEW x_curve_old AS SELECT 1 AS x, 2 AS y;"
            "CREATE VIEW one_curve AS SELECT ts FROM samples;"
            "CREATE VIEW wide_curve AS SELECT ts, v FROM wide;"
            "CREATE VIEW odd_curve AS SELECT ts, v FROM odd;";
        // Row i has time i * 10 and text "w" followed by i, so the expected content of any page
        // follows from its offset: the 21st row is (210, w21), and the last is (3000, w300).
        for (int i = 1; i <= 300; ++i) {
            sql += "INSERT INTO wide VALUES (" + std::to_string(i * 10) + ", 'w" + std::to_string(i) + "');";
        }
        // The sizes sit around the limit of the reduction: 1000 is the largest curve left as it
        // is, 1001 is the first with buckets of two, and 2500 has buckets of three. The rows are
        // kept in `series` so that the test can reduce them itself.
        for (const size_t count : {size_t{1000}, size_t{1001}, size_t{2500}}) {
            series[count] = SeriesRows(count, static_cast<uint32_t>(count));
            sql += SeriesInserts("r" + std::to_string(count), series[count]);
        }
        // The schema gives the parsed database its own counter, slice and thread tables, empty
        // until an import merges the sources. usage_curve therefore has no rows before the first
        // import.
        TraceDbBuilder().Schema().Sql(sql).Build(run1 / "grevlo_service_parsed.db");
        // These folders hold a single database with no sources to merge. They check that such
        // folders are announced too, and one test deletes the first and overwrites the second.
        for (const char* folder : {"run2", "run3"}) {
            fs::create_directories(root / folder);
            TraceDbBuilder().Schema().SampleRows().Build(root / folder / "profiler.db");
        }
    }
    static void TearDownTestSuite() { data.reset(); }

    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need not check
    // again that the backend came up.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    // Imports the common parent, and so the three run folders at once, and returns the messages
    // received. The tests take an empty result as a failed import.
    std::vector<Vorn::Test::NamedMessage> ImportAll() { return backend.Import("svc", root); }

    // For commands expected to succeed: it fails the test when `result` is false but still returns
    // the answer. The ASSERT macros cannot be used here because they need a function returning
    // void. Requests meant to fail go through the backend session directly.
    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        auto answer = backend.AskModule("QLV", command, params);
        EXPECT_TRUE(answer.IsObject()) << command << " " << params;
        if (answer.IsObject()) {
            EXPECT_TRUE(answer["result"].GetBool()) << BackendSession::Text(answer);
        }
        return answer;
    }

    // Both arguments are pasted into the JSON as they are. `extra` has to begin with a comma, as
    // in ,"isZh":false, and a quote inside `view` has to arrive already escaped for JSON.
    rapidjson::Document Usage(const std::string& view, const std::string& extra = "")
    {
        return Ask("QLV/usage/view", R"({"rankId":"run1_0","type":")" + view + "\"" + extra + "}");
    }

    // Asks for a page of wide_curve; as in Usage, the extra members are pasted before the closing
    // brace and must start with a comma.
    rapidjson::Document Table(const std::string& params)
    {
        return Ask("QLV/table/view", R"({"rankId":"run1_0","type":"wide_curve")" + params + "}");
    }

    // Imports the folders, then sends `command` and "remote/reset" while the command's first
    // query holds its connection, which it keeps until `release` exists; returns once the reset
    // waits for that connection.
    void ResetWhileAQueryHolds(const std::string& command, const std::string& params, const fs::path& release)
    {
        // An assertion failing in here only returns from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to end the test itself.
        ASSERT_FALSE(ImportAll().empty());
        // The curves and rows read ahead of their first request are kept: no query of theirs
        // takes the hold.
        for (const char* view : {"usage_curve", "a_curve"}) {
            for (const char* kept : {"A curve is kept ahead of its first request: ",
                                     "A curve view's rows are kept ahead of its first table page: "}) {
                ASSERT_TRUE(backend.Server().WaitForLog(std::string(kept) + view)) << backend.Server().ReadLog();
            }
        }
        // The hold lasts until this file exists, so one left behind would let the query go at once
        // and the reset would have nothing to wait for.
        fs::remove(release);
        // The hold has to be set before the command is sent, because it applies to a query that
        // starts afterwards.
        ASSERT_TRUE(backend.AskModule("qlvtest", "qlvtest/hold", R"({"releaseFile":")" + release.string() + "\"}")
                        .IsObject());
        // Sent without waiting for the answer, which cannot come while the query is held; waiting
        // here would block the test for good.
        ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "QLV", command, params)));
        // The reset may be sent only once the query is known to have its connection. Sent earlier,
        // it could be handled first, and the command would then find no imported rank.
        ASSERT_TRUE(backend.Server().WaitForLog("A curve query holds its connection."));
        ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "remote/reset")));
        ASSERT_TRUE(backend.Server().WaitForLog("Wait all connection released. path:" +
                                                (root / "run1" / "grevlo_service_parsed.db").string()));
    }

    // The time of each row of a table page, in the order answered. The view asked must have a
    // column called ts.
    static std::vector<std::string> FirstCells(const rapidjson::Value& body)
    {
        return Texts(body["operatorDetail"], "ts");
    }

    // Static because the suite's set-up and tear-down are static functions; the value is reset in
    // TearDownTestSuite, so the directory object does not live on until the program exits.
    static inline std::unique_ptr<Vorn::Test::TempDir> data;
    static inline fs::path root;
    // Maps a row count to the rows of the table named "r" plus that count, as they were before
    // being written to the database.
    static inline std::map<size_t, Lines> series;
    BackendSession backend;
};

// Checks the messages of an import and then reads the parsed database directly, so the merge is
// confirmed in the file and not just through the backend's answers.
TEST_F(CurveViewsEndToEnd, ImportAnnouncesEachFolderAndMergesTheSources)
{
    const auto messages = ImportAll();
    ASSERT_FALSE(messages.empty());
    // The reply to the request must come before any message about the folders' progress.
    EXPECT_EQ(messages.front().name, "import/action");
    std::set<std::string> announced;
    for (const auto& message : messages) {
        if (message.name == "parse/statisticCompleted") {
            const auto& body = message.json["body"];
            EXPECT_TRUE(message.json["result"].GetBool());
            EXPECT_EQ(Vorn::Test::MemberNames(body), (std::vector<std::string>{"rankIds", "dbPath"}));
            const std::string id = body["rankIds"][0].GetString();
            // Gathered in a set, because the folders may finish in any order. The rank's name is
            // the folder's name with "_0" added, and dbPath names the merged database for run1 but
            // the folder's own database for run2 and run3.
            announced.insert(id + "=" + body["dbPath"].GetString());
        }
    }
    EXPECT_EQ(announced, (std::set<std::string>{
                             "run1_0=" + (root / "run1" / "grevlo_service_parsed.db").string(),
                             "run2_0=" + (root / "run2" / "profiler.db").string(),
                             "run3_0=" + (root / "run3" / "profiler.db").string()}));
    const auto parsed = root / "run1" / "grevlo_service_parsed.db";
    // Ordering by rowid shows the order of insertion: the rows of source 1 are merged ahead of
    // those of source 2, and each row is there once.
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM slice ORDER BY rowid;"),
              (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT name FROM counter ORDER BY rowid;"),
              (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT thread_name FROM thread ORDER BY rowid;"),
              (std::vector<std::string>{"one", "two"}));
}

TEST_F(CurveViewsEndToEnd, GroupsAreTheCurveViewsInListingOrder)
{
    ASSERT_FALSE(ImportAll().empty());
    auto answer = Ask("QLV/group", R"({"rankId":"run1_0"})");
    const auto& groups = answer["body"]["groups"];
    // The order is that in which the views were created, not the alphabet: usage_curve comes
    // before a_curve. The three views whose names do not end in "_curve" exactly are absent.
    const std::vector<std::string> expected = {"usage_curve", "a_curve",     "one_curve",  "wide_curve",
                                               "odd_curve",   "r1000_curve", "r1001_curve", "r2500_curve"};
    EXPECT_EQ(Texts(groups, "label"), expected);
    EXPECT_EQ(Texts(groups, "value"), expected);
    EXPECT_EQ(Vorn::Test::MemberNames(groups[0]), (std::vector<std::string>{"label", "value"}));

    // An unknown rank is not an error for this command: Ask still requires success, and the list
    // is empty. The same holds below for parameters that are an array, a string or a number
    // instead of an object.
    answer = Ask("QLV/group", R"({"rankId":"nobody_0"})");
    EXPECT_EQ(answer["body"]["groups"].Size(), 0u);
    for (const char* params : {"[1]", R"("run1_0")", "7"}) {
        answer = Ask("QLV/group", params);
        EXPECT_EQ(answer["body"]["groups"].Size(), 0u) << params;
    }
}

TEST_F(CurveViewsEndToEnd, UsageViewGivesLegendsLinesAndDescription)
{
    ASSERT_FALSE(ImportAll().empty());
    auto answer = Usage("a_curve");
    const auto& body = answer["body"];
    EXPECT_EQ(Vorn::Test::MemberNames(body), (std::vector<std::string>{"legends", "lines", "title", "description"}));
    EXPECT_EQ(Texts(body["legends"]), (std::vector<std::string>{"ts", "v"}));
    // The table has four rows, but (2, 5) occurs twice in a row and gives one line.
    EXPECT_EQ(LinesOf(body), (Lines{{"1", "5"}, {"2", "5"}, {"3", "7"}}));
    // Without isZh in the request the description is the value_zh column of the translate row
    // whose key is the view's name; with isZh false it is value_en.
    EXPECT_STREQ(body["description"].GetString(), "NeiCun");
    EXPECT_STREQ(body["title"].GetString(), "");
    EXPECT_STREQ(Usage("a_curve", R"(,"isZh":false)")["body"]["description"].GetString(), "Memory");

    answer = Usage("usage_curve");
    EXPECT_EQ(Texts(answer["body"]["legends"]), (std::vector<std::string>{"ts", "a", "b"}));
    EXPECT_EQ(LinesOf(answer["body"]), (Lines{{"10", "1", "5"}, {"20", "2", "5"}}));

    // A missing value and an empty text both become "0", and a blob is given as its bytes read as
    // text. The largest 64-bit integer must keep all its digits, which a detour through a double
    // would lose by rounding it up to 9223372036854775808.
    answer = Usage("odd_curve");
    const Lines odd = LinesOf(answer["body"]);
    ASSERT_EQ(odd.size(), 6u);
    EXPECT_EQ(odd[1], (std::vector<std::string>{"2", "0"}));
    EXPECT_EQ(odd[2], (std::vector<std::string>{"3", "9223372036854775807"}));
    EXPECT_EQ(odd[3], (std::vector<std::string>{"4", "ABC"}));
    EXPECT_EQ(odd[4], (std::vector<std::string>{"5", "0"}));

    // A view with a time but no series has nothing to draw, so even its legends are empty. An
    // empty view name is answered the same way, as a success without content.
    answer = Usage("one_curve");
    EXPECT_EQ(answer["body"]["legends"].Size(), 0u);
    EXPECT_EQ(answer["body"]["lines"].Size(), 0u);
    answer = Usage("");
    EXPECT_EQ(answer["body"]["legends"].Size(), 0u);
    EXPECT_STREQ(answer["body"]["description"].GetString(), "");
}

// Curves and table pages are kept between requests, in every order asked. The folder's parsed
// database replaced on disk while the backend has it open (deleted and written anew, or another
// file renamed over it) and imported again is merged into the new file and read anew, in every
// order; the file itself holds the merged rows for any other reader.
TEST_F(CurveViewsEndToEnd, CurvesOfAFolderImportedAgainAreReadAnew)
{
    // The flag chooses how the parsed database is replaced: deleted and written at the same path,
    // or written elsewhere and renamed over it. On POSIX systems a connection opened before still
    // refers to the old file in both cases, so the backend has to notice that the path now names
    // another one.
    const std::pair<const char*, bool> cases[] = {{"run9", false}, {"run8", true}};
    for (const auto& [name, renamedOver] : cases) {
        // Each case has a parent directory of its own, outside `root`, so replacing files here
        // does not touch the folders shared by the other tests. The parent is what gets imported;
        // the inner folder gives the rank its name.
        const fs::path folder = data->Path() / (std::string("again-") + name) / name;
        const fs::path parsed = folder / "grevlo_service_parsed.db";
        const std::string rankId = std::string(name) + "_0";
        fs::create_directories(folder);
        // Writes a new source and a new parsed database with the view but no samples, then
        // imports. Whatever the curve shows afterwards can therefore only come from merging this
        // source, not from the parsed database as written.
        const auto import = [&](const std::string& project, int timestamp, int a) {
            fs::remove(folder / "grevlo_service_1.db");
            WriteSource(folder / "grevlo_service_1.db", "one", timestamp, a, 5);
            // The temporary file lies beside the service folder, on the same file system, so that
            // the rename can replace the target in one step. It is gone again before the import
            // looks through the parent.
            const fs::path written = renamedOver ? folder.parent_path() / "incoming.db" : parsed;
            fs::remove(written);
            TraceDbBuilder()
                .Schema()
                .Sql("CREATE VIEW usage_curve AS SELECT timestamp AS ts, json_extract(args, '$.a') AS a,"
                     " json_extract(args, '$.b') AS b FROM counter;")
                .Build(written);
            if (renamedOver) {
                fs::rename(written, parsed);
            }
            return !backend.Import(project, folder.parent_path()).empty();
        };
        const auto usage = [&] {
            return LinesOf(Ask("QLV/usage/view", R"({"rankId":")" + rankId + R"(","type":"usage_curve"})")["body"]);
        };
        // Returns the a values of the first page. With a single sample there is one value, and it
        // tells which import the row came from: 1 for the first, 3 for the second.
        const auto table = [&](const std::string& orderBy, const std::string& order) {
            const auto answer = Ask("QLV/table/view", R"({"rankId":")" + rankId +
                                                          R"(","type":"usage_curve","pageSize":5,)"
                                                          R"("currentPage":1,"orderBy":")" +
                                                          orderBy + R"(","order":")" + order + R"("})");
            return Texts(answer["body"]["operatorDetail"], "a");
        };
        // Reads the file through a connection of the test's own, to see what is stored at the path
        // now rather than what the backend has kept.
        const auto onDisk = [&] { return ReadSqlColumn(parsed, "SELECT ts || ',' || a || ',' || b FROM usage_curve;"); };
        // The last pair leaves the order empty and so asks for the view's own order. The three are
        // tried separately because pages kept for one order could be stale while another is right.
        const std::pair<std::string, std::string> orders[] = {{"a", "descend"}, {"ts", "ascend"}, {"", ""}};
        ASSERT_TRUE(import(std::string("again-") + name, 10, 1)) << name;
        EXPECT_EQ(usage(), (Lines{{"10", "1", "5"}})) << name;
        // The repeat gives the backend the chance to answer from what it kept, which must equal
        // the first answer; the pages below are asked twice for the same reason.
        EXPECT_EQ(usage(), (Lines{{"10", "1", "5"}})) << name;
        for (const auto& [orderBy, order] : orders) {
            EXPECT_EQ(table(orderBy, order), (std::vector<std::string>{"1"})) << name << " " << orderBy;
            EXPECT_EQ(table(orderBy, order), (std::vector<std::string>{"1"})) << name << " " << orderBy;
        }
        EXPECT_EQ(onDisk(), (std::vector<std::string>{"10,1,5"})) << name;
        // The second import uses new values (30, 3) and another project name, but the same folder
        // and rank, so an answer still showing 10 or 1 comes from the replaced file.
        ASSERT_TRUE(import(std::string("again2-") + name, 30, 3)) << name;
        EXPECT_EQ(usage(), (Lines{{"30", "3", "5"}})) << name;
        for (const auto& [orderBy, order] : orders) {
            EXPECT_EQ(table(orderBy, order), (std::vector<std::string>{"3"})) << name << " " << orderBy;
        }
        EXPECT_EQ(onDisk(), (std::vector<std::string>{"30,3,5"})) << name;
        // The merge writes to a file that took the place of an open one; SQLite's own check
        // confirms that its pages and indexes are still consistent.
        EXPECT_EQ(Vorn::Test::ReadSqlRows(parsed, "PRAGMA integrity_check;"), (std::vector<std::string>{"ok"})) << name;
    }
}

TEST_F(CurveViewsEndToEnd, LongCurvesReduceToTheEnvelopeOfEachSeries)
{
    ASSERT_FALSE(ImportAll().empty());
    for (const size_t count : {size_t{1000}, size_t{1001}, size_t{2500}}) {
        const auto answer = Usage("r" + std::to_string(count) + "_curve");
        const Lines lines = LinesOf(answer["body"]);
        // Computed from the texts the rows were made of, not read back from the database, so it is
        // independent of how the backend reads the mixed columns.
        const Lines expected = ReferenceReduction(series[count]);
        EXPECT_EQ(lines, expected) << count;
        // No size is checked for 1001: its buckets hold two rows, and both are kept as soon as
        // they differ in one series, so that curve may barely shrink. With 2500 rows some bucket
        // of three is expected to drop one.
        if (count == 1000) {
            EXPECT_EQ(lines.size(), 1000u);
        } else if (count == 2500) {
            EXPECT_LT(lines.size(), count);
        }
    }
}

TEST_F(CurveViewsEndToEnd, TablePagesRangesAndOrders)
{
    ASSERT_FALSE(ImportAll().empty());
    // Page 2 of 20 skips 20 rows and so runs from row 21 (time 210) to row 40 ("w40"), while
    // totalNum still counts the whole view.
    auto answer = Table(R"(,"pageSize":20,"currentPage":2)");
    auto& body = answer["body"];
    EXPECT_EQ(Vorn::Test::MemberNames(body), (std::vector<std::string>{"totalNum", "operatorDetail", "columnAttr"}));
    EXPECT_EQ(body["totalNum"].GetUint64(), 300u);
    ASSERT_EQ(body["operatorDetail"].Size(), 20u);
    EXPECT_STREQ(body["operatorDetail"][0]["ts"].GetString(), "210");
    EXPECT_STREQ(body["operatorDetail"][19]["v"].GetString(), "w40");
    EXPECT_EQ(Vorn::Test::MemberNames(body["operatorDetail"][0]), (std::vector<std::string>{"ts", "v"}));
    EXPECT_EQ(Texts(body["columnAttr"], "name"), (std::vector<std::string>{"ts", "v"}));
    EXPECT_EQ(Vorn::Test::MemberNames(body["columnAttr"][0]), (std::vector<std::string>{"name", "type", "key"}));

    struct Case {
        std::string params;
        std::vector<std::string> firstCells;  // of the page, at most 3 rows
        uint64_t total;
    };
    // A page size of zero or given as text yields no rows but the full total. A time range needs
    // both ends, includes them (100 to 200 in steps of 10 is 11 rows) and reads its texts as
    // numbers, so "1e3" is 1000. The text "ts" is taken as a value, not as the column, and matches
    // nothing. Only the exact word "descend" reverses the order, and an unknown column to order by
    // gives an empty page with the total unchanged.
    const std::vector<Case> cases = {
        {R"(,"pageSize":0,"currentPage":1)", {}, 300},
        {R"(,"pageSize":"20","currentPage":1)", {}, 300},
        {R"(,"pageSize":3,"currentPage":1,"startTime":"100","endTime":"200")", {"100", "110", "120"}, 11},
        {R"(,"pageSize":3,"currentPage":1,"startTime":"1e3","endTime":"1020")", {"1000", "1010", "1020"}, 3},
        {R"(,"pageSize":3,"currentPage":1,"startTime":"100")", {"10", "20", "30"}, 300},
        {R"(,"pageSize":3,"currentPage":1,"startTime":"ts","endTime":"200")", {}, 0},
        {R"(,"pageSize":3,"currentPage":1,"orderBy":"ts","order":"descend")", {"3000", "2990", "2980"}, 300},
        {R"(,"pageSize":3,"currentPage":1,"orderBy":"ts","order":"desc")", {"10", "20", "30"}, 300},
        {R"(,"pageSize":3,"currentPage":1,"orderBy":"ts","order":"DESCEND")", {"10", "20", "30"}, 300},
        {R"(,"pageSize":3,"currentPage":1,"orderBy":"nope","order":"descend")", {}, 300},
        {R"(,"pageSize":3,"currentPage":1,"orderBy":"ts\"; DROP TABLE wide; --","order":"descend")", {}, 300},
    };
    for (const auto& item : cases) {
        answer = Table(item.params);
        EXPECT_EQ(FirstCells(answer["body"]), item.firstCells) << item.params;
        EXPECT_EQ(answer["body"]["totalNum"].GetUint64(), item.total) << item.params;
    }

    answer = Ask("QLV/table/view", R"({"rankId":"run1_0","type":"missing_curve","pageSize":5})");
    EXPECT_EQ(answer["body"]["columnAttr"].Size(), 0u);
    EXPECT_EQ(answer["body"]["operatorDetail"].Size(), 0u);
    EXPECT_EQ(answer["body"]["totalNum"].GetUint64(), 0u);
    // One orderBy above contained a DROP TABLE statement. Finding the 300 rows still in place
    // shows that it was treated as the name of an unknown column and not run.
    EXPECT_EQ(ReadSqlColumn(root / "run1" / "grevlo_service_parsed.db", "SELECT count(*) FROM wide;"),
              std::vector<std::string>{"300"});
}

TEST_F(CurveViewsEndToEnd, HostileNamesAndBrokenDatabasesAnswerEmpty)
{
    ASSERT_FALSE(ImportAll().empty());
    // The names fall into two groups: some contain quotes, a semicolon, dashes or a space, and
    // others are real tables that are not curve views. Both must be answered as a success without
    // rows, by the curve, the table and, used as a rank, the group command.
    for (const std::string name : {"a_curve'", "a_curve\\\"", "a_curve;", "a--_curve", "a curve", "translate",
                                   "samples", "sqlite_master"}) {
        auto answer = Usage(name);
        EXPECT_EQ(answer["body"]["lines"].Size(), 0u) << name;
        answer = Ask("QLV/table/view", R"({"rankId":"run1_0","pageSize":5,"type":")" + name + "\"}");
        EXPECT_EQ(answer["body"]["operatorDetail"].Size(), 0u) << name;
        answer = Ask("QLV/group", R"({"rankId":")" + name + "\"}");
        EXPECT_EQ(answer["body"]["groups"].Size(), 0u) << name;
    }
    // The databases are changed after the import, so the backend knows both ranks but finds one
    // file missing and the other holding plain text. From here on the checks are EXPECTs, because
    // a fatal one would leave the test before the folders are restored.
    fs::remove(root / "run2" / "profiler.db");
    {
        std::ofstream text(root / "run3" / "profiler.db", std::ios::trunc);
        text << "this is no database\n";
    }
    for (const char* rank : {"run2_0", "run3_0"}) {
        const auto answer = Ask("QLV/group", std::string(R"({"rankId":")") + rank + "\"}");
        EXPECT_EQ(answer["body"]["groups"].Size(), 0u) << rank;
    }
    // By default SQLite creates a database that does not exist when it is opened for writing, so
    // merely asking about the rank could have brought an empty file back.
    EXPECT_FALSE(fs::exists(root / "run2" / "profiler.db")) << "no empty database is made";
    EXPECT_TRUE(backend.HeartCheck());
    // The next tests import these folders again.
    TraceDbBuilder().Schema().SampleRows().Build(root / "run2" / "profiler.db");
    // The text file has to go first, since SQLite would refuse to build tables in a file that is
    // not a database. run2 needs no such step because its file is already gone.
    fs::remove(root / "run3" / "profiler.db");
    TraceDbBuilder().Schema().SampleRows().Build(root / "run3" / "profiler.db");
}

TEST_F(CurveViewsEndToEnd, ResetForgetsTheRanksAndManyRequestsAreAllAnswered)
{
    ASSERT_FALSE(ImportAll().empty());
    // Page 32 of 5 rows ends at row 160 of 300, so each request asks for a full page.
    constexpr int REQUESTS = 32;
    std::set<int> sent;
    for (int i = 0; i < REQUESTS; ++i) {
        const int id = backend.NextRequestId();
        sent.insert(id);
        ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(
            id, "QLV", "QLV/table/view",
            R"({"rankId":"run1_0","type":"wide_curve","pageSize":5,"currentPage":)" + std::to_string(i + 1) + "}")));
    }
    // Answers may arrive in any order and mixed with other messages, so they are ticked off by
    // request id. The loop ends when each id has been seen, and a silence of 60 seconds fails the
    // test.
    std::set<int> answered;
    while (answered.size() < sent.size()) {
        const auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::seconds(60));
        ASSERT_TRUE(message.has_value()) << answered.size() << " answered";
        if (message->name != "QLV/table/view") {
            continue;
        }
        const auto& body = message->json["body"];
        // Recovers the page from the id, which relies on the ids having been handed out one after
        // another: the smallest belongs to page 1. Page 3 starts at row 11, so its first time is 2
        // * 50 + 10 = 110.
        const int page = message->json["requestId"].GetInt() - *sent.begin() + 1;
        ASSERT_EQ(body["operatorDetail"].Size(), 5u);
        EXPECT_EQ(std::string(body["operatorDetail"][0]["ts"].GetString()), std::to_string((page - 1) * 50 + 10));
        answered.insert(message->json["requestId"].GetInt());
    }

    // After the reset the group command treats the rank as unknown and gives an empty list;
    // importing the same folders again brings back the eight curves.
    const auto reset = backend.SendUntil("timeline", "remote/reset", "{}", "remote/reset");
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(Ask("QLV/group", R"({"rankId":"run1_0"})")["body"]["groups"].Size(), 0u);
    ASSERT_FALSE(ImportAll().empty());
    EXPECT_EQ(Ask("QLV/group", R"({"rankId":"run1_0"})")["body"]["groups"].Size(), 8u);
}

TEST_F(CurveViewsEndToEnd, ResetAnswersOnlyAfterTheQueryHoldingAConnectionDroppedIt)
{
    const auto release = data->Path() / "release-hold";
    ASSERT_NO_FATAL_FAILURE(ResetWhileAQueryHolds("QLV/group", R"({"rankId":"run1_0"})", release));
    // Creating the file ends the hold, and with it the reset's wait.
    std::ofstream(release) << "go";
    std::vector<std::string> order;
    while (order.size() < 2) {
        const auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::seconds(60));
        ASSERT_TRUE(message.has_value());
        if (message->name == "QLV/group" || message->name == "remote/reset") {
            order.push_back(message->name);
            if (message->name == "QLV/group") {
                // The query had its connection before the reset came, so it is allowed to finish
                // and must give the complete list, not a shortened one.
                EXPECT_EQ(message->json["body"]["groups"].Size(), 8u);
            }
        }
    }
    // The two answers are written by different threads, so only the log tells the order: the
    // pool closed after the query let its connection go.
    const std::string log = backend.Server().ReadLog();
    const auto waited = log.find("Wait all connection released. path:" +
                                 (root / "run1" / "grevlo_service_parsed.db").string());
    const auto letGo = log.find("A curve query lets its connection go.");
    // The search starts at the wait for this database, because the same closing line may have been
    // logged earlier for another pool. If the wait itself is missing, the search starts at npos
    // and finds nothing, which the assertion below reports.
    const auto closed = log.find("All connection released.", waited);
    ASSERT_NE(closed, std::string::npos);
    // A missing "lets its connection go" line gives npos, the largest value, so it fails the
    // second comparison instead of passing unnoticed.
    EXPECT_LT(waited, letGo);
    EXPECT_LT(letGo, closed);
    EXPECT_EQ(Ask("QLV/group", R"({"rankId":"run1_0"})")["body"]["groups"].Size(), 0u);
}

// A curve request overtaken by a reset between two of its queries (the first holds its
// connection until the reset waits for it) fails saying so, never an empty success; once the
// reset is done the rank has no curve to answer until it is imported again.
TEST_F(CurveViewsEndToEnd, ACurveOvertakenByAResetFailsSayingItWasReset)
{
    const auto release = data->Path() / "release-curve";
    ASSERT_NO_FATAL_FAILURE(
        ResetWhileAQueryHolds("QLV/usage/view", R"({"rankId":"run1_0","type":"usage_curve"})", release));
    std::ofstream(release) << "go";
    std::optional<Vorn::Test::NamedMessage> answer;
    bool resetAnswered = false;
    // Both messages are needed before going on, and they may come in either order. Waiting for the
    // reset too makes sure that the late request below is sent after it has finished.
    while (!answer || !resetAnswered) {
        auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::seconds(60));
        ASSERT_TRUE(message.has_value()) << backend.Server().ReadLog();
        if (message->name == "remote/reset") {
            resetAnswered = true;
        } else if (message->name == "QLV/usage/view") {
            answer = std::move(message);
        }
    }
    EXPECT_FALSE(answer->json["result"].GetBool()) << answer->text;
    // The answer has to name the reset as the reason, so that a client can tell it from other
    // failures.
    EXPECT_NE(answer->text.find("reset"), std::string::npos) << answer->text;

    // Sent directly and not through Ask, which would demand success. For an unknown rank this
    // command fails, whereas the group command answers with an empty list.
    auto late = backend.AskModule("QLV", "QLV/usage/view", R"({"rankId":"run1_0","type":"usage_curve"})");
    ASSERT_TRUE(late.IsObject());
    EXPECT_FALSE(late["result"].GetBool()) << BackendSession::Text(late);
    ASSERT_FALSE(ImportAll().empty());
    EXPECT_EQ(LinesOf(Usage("usage_curve")["body"]), (Lines{{"10", "1", "5"}, {"20", "2", "5"}}));
}

TEST_F(CurveViewsEndToEnd, CreatedLineCurveIsListed)
{
    ASSERT_FALSE(ImportAll().empty());
    // Asks for a curve over the slices called "one" of process 1, thread 1, which WriteSource put
    // into the first source, with their duration as the series.
    auto reply = backend.Ask("create/curve",
                             R"({"fileId":"run1_0","pid":"1","tid":"1","x":"one","y":["duration"],"type":"1"})");
    ASSERT_TRUE(reply.IsObject());
    ASSERT_TRUE(reply["result"].GetBool()) << BackendSession::Text(reply);
    const std::string name = reply["body"]["curveName"].GetString();
    EXPECT_FALSE(name.empty());
    // The new curve has to show up under the name given in the reply without another import in
    // between.
    const auto groups = Texts(Ask("QLV/group", R"({"rankId":"run1_0"})")["body"]["groups"], "value");
    EXPECT_NE(std::find(groups.begin(), groups.end(), name), groups.end()) << name;

    // Unlike the group command, creating a curve for an unknown rank is an error, and its code is
    // checked because clients can depend on it.
    reply = backend.Ask("create/curve",
                        R"({"fileId":"nobody_0","pid":"1","tid":"1","x":"one","y":["duration"],"type":"1"})");
    ASSERT_TRUE(reply.IsObject());
    EXPECT_FALSE(reply["result"].GetBool());
    EXPECT_EQ(reply["error"]["code"].GetInt(), 3001);
}

// Checks that a card can be asked for as soon as the import has replied, while a slow merge in the
// same project may still be running. It uses its own directory and backend, since the shared
// folders are too small for that.
TEST(ServiceCardsEndToEnd, PendingCardAskedRightAfterTheReplyIsParsed)
{
    Vorn::Test::TempDir data("pendrask-service-cards");
    const auto root = data.Path() / "many";
    for (int i = 0; i < 16; ++i) {
        // The leading zero gives the names two digits, s00 to s15, so that sorting by name equals
        // sorting by number and s15 is the last of them.
        const auto folder = root / ("s" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        fs::create_directories(folder);
        TraceDbBuilder().Schema().SampleRows().Build(folder / "profiler.db");
    }
    // One folder whose merge takes a while, so the reply goes out well before the merges end.
    const auto slow = root / "slow";
    fs::create_directories(slow);
    TraceDbBuilder().Schema().Build(slow / "grevlo_service_parsed.db");
    for (const char* source : {"grevlo_service_1.db", "grevlo_service_2.db"}) {
        TraceDbBuilder()
            .Schema()
            .Sql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000) "
                 "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) "
                 "SELECT x, 1, 'step', 0, 1, x + 1 FROM n;")
            .Build(slow / source);
    }
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    const auto reply = backend.SendUntil("timeline", "import/action",
                                         R"({"projectName":"svc","path":[")" + root.string() + R"("],"projectAction":1})",
                                         "import/action");
    ASSERT_FALSE(reply.empty());
    // isPending confirms the situation under test: the reply was sent while the cards were still
    // waiting to be parsed. Without it, the request below would prove nothing about asking early.
    ASSERT_TRUE(reply.back().json["body"]["isPending"].GetBool());
    const auto db = (root / "s15" / "profiler.db").string();
    const auto parsed = backend.SendUntil("timeline", "parse/cards", R"({"cards":["s15_0"],"dbPaths":[")" + db + R"("]})",
                                          "parse/success");
    ASSERT_FALSE(parsed.empty()) << backend.Server().ReadLog();
    // The parse/success received has to belong to the card that was asked for, not to one of the
    // other folders.
    EXPECT_STREQ(parsed.back().json["body"]["unit"]["metadata"]["cardId"].GetString(), "s15_0");
    EXPECT_TRUE(backend.HeartCheck());
}

// Every row of `sql` on the database at `path`, each cell as the curve commands write it (NULL and
// empty as "0").
Lines PlainRows(const fs::path& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    Lines rows;
    // Opened read-only, so the comparison cannot change the database that the backend is serving.
    EXPECT_EQ(sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    // A statement that failed to prepare stays null. The loop is then skipped, and finalizing null
    // does nothing, so the test reports the failed check and an empty result.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> cells;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // SQLite converts the value to text itself and returns null for a missing value. The
            // pointer is valid only until the next step, so the text is copied into the cell right
            // away.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            cells.emplace_back(text == nullptr || *text == 0 ? "0" : text);
        }
        rows.push_back(std::move(cells));
    }
    // The statement must be finalized first, because sqlite3_close refuses to close a connection
    // that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return rows;
}

// A service folder at `folder` of two sources, each with the counter samples that `samples(k)`
// inserts (k "1" or "2"), a slice and a thread, and a parsed database holding `views`; its path.
fs::path WriteTwoSourceFolder(const fs::path& folder, const std::function<std::string(const std::string&)>& samples,
                              const std::string& views)
{
    fs::create_directories(folder);
    for (int source = 1; source <= 2; ++source) {
        // The number also becomes the thread's pid, which keeps the threads of the two sources
        // apart after the merge.
        const std::string k = std::to_string(source);
        TraceDbBuilder()
            .Schema()
            .Sql(samples(k) +
                 "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES (1, 2, 's', 0, 1, 3);"
                 "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '1', '" + k + "', 'w');")
            .Build(folder / ("grevlo_service_" + k + ".db"));
    }
    TraceDbBuilder().Schema().Sql(views).Build(folder / "grevlo_service_parsed.db");
    return folder / "grevlo_service_parsed.db";
}

// The rows of a table answer of the usage view, as (ts, a, b).
Lines UsageRows(const rapidjson::Value& body)
{
    // Each cell is read as a string, the form PlainRows gives, so the two results can be compared
    // directly. An empty page gives no rows.
    Lines rows;
    for (const auto& row : body["operatorDetail"].GetArray()) {
        rows.push_back({row["ts"].GetString(), row["a"].GetString(), row["b"].GetString()});
    }
    return rows;
}

// A service folder of two sources whose samples tie on their time (within a source and across
// the two), with values missing (NULL), reals, an integer at its largest and a huge real: once
// imported, the curves read ahead of the first request, and the table pages in the view's own
// order and ordered by each column, are those of the plain statements on the merged database.
TEST(CurvesPreparedEndToEnd, CurvesReadAheadEqualThePlainStatements)
{
    Vorn::Test::TempDir data("pendrask-curves-prepared");
    const fs::path parsed = WriteTwoSourceFolder(
        data.Path() / "svc" / "run1",
        [](const std::string& k) {
            // i % 25 / 24 is 1 only when i % 25 is 24, so i = 23 and i = 24 both get time 230, and
            // the other source has the same times. Multiples of 13 have no a; other multiples of
            // 17 have the largest integer and 1e300. The remaining values are small: for i = 1 and
            // source 1, a is 37 % 101 - 50 = -13 and b is 0.25.
            return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                   "INSERT INTO counter (name, pid, timestamp, args) SELECT 'usage', '" + k +
                   "', (i - i % 25 / 24) * 10, CASE WHEN i % 13 = 0 THEN '{\"b\": 1.5}' "
                   "WHEN i % 17 = 0 THEN '{\"a\": 9223372036854775807, \"b\": 1e300}' "
                   "ELSE '{\"a\": ' || ((i * 37 * " + k + ") % 101 - 50) || ', \"b\": ' || (((i * " + k +
                   ") % 7) * 0.25) || '}' END FROM n;";
        },
        "CREATE VIEW usage_curve AS SELECT timestamp AS ts, json_extract(args, '$.a') AS a,"
        " json_extract(args, '$.b') AS b FROM counter;"
        "CREATE VIEW ordered_curve AS SELECT timestamp AS ts, pid FROM counter ORDER BY timestamp;");
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    ASSERT_FALSE(backend.Import("svc", data.Path() / "svc").empty());
    // Waiting for these lines makes sure that the curves asked below were read ahead; otherwise
    // they might be read on request and the comparison would miss what is being tested.
    for (const char* view : {"usage_curve", "ordered_curve"}) {
        ASSERT_TRUE(backend.Server().WaitForLog(std::string("A curve is kept ahead of its first request: ") + view +
                                                    " of " + parsed.string(),
                                                std::chrono::seconds(60)))
            << backend.Server().ReadLog();
    }
    const auto usage = [&](const std::string& view) {
        auto answer = backend.AskModule("QLV", "QLV/usage/view", R"({"rankId":"run1_0","type":")" + view + "\"}");
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool());
        return LinesOf(answer["body"]);
    };
    for (const auto& [view, list] :
         {std::pair<std::string, std::string>{"usage_curve", "\"ts\",\"a\",\"b\""},
          std::pair<std::string, std::string>{"ordered_curve", "\"ts\",\"pid\""}}) {
        // Orders by time alone, as the curve does. Rows with equal times keep the order in which
        // SQLite returns them, and the curve must match that too.
        Lines plain = PlainRows(parsed, "SELECT " + list + " FROM \"" + view + "\" ORDER BY \"ts\"");
        ASSERT_EQ(plain.size(), 3000u);
        // std::unique removes only repeats that follow each other, which is how repeated rows
        // become one line. It has to come before the reduction, because the number of rows left
        // decides the bucket size.
        plain.erase(std::unique(plain.begin(), plain.end()), plain.end());
        EXPECT_EQ(usage(view), ReferenceReduction(plain)) << view;
    }

    struct Page {
        std::string orderBy;
        std::string order;
        uint64_t current;
    };
    // 3000 rows make 600 pages of 5. The list takes the view's own order, both directions, and
    // pages from the start, the middle and the very end.
    const std::vector<Page> pages = {{"", "", 1}, {"", "", 300}, {"ts", "ascend", 2}, {"a", "descend", 1},
                                     {"a", "descend", 599}, {"b", "ascend", 7}, {"b", "descend", 600}};
    for (const Page& page : pages) {
        const auto answer = backend.AskModule(
            "QLV", "QLV/table/view",
            R"({"rankId":"run1_0","type":"usage_curve","pageSize":5,"currentPage":)" + std::to_string(page.current) +
                R"(,"orderBy":")" + page.orderBy + R"(","order":")" + page.order + R"("})");
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool());
        const Lines got = UsageRows(answer["body"]);
        // All the columns are added as further keys, so tied rows have a fixed place and the pages
        // can be compared exactly. They stay ascending even when the chosen column descends.
        // Without an orderBy there is no ORDER BY at all, which leaves the view's own order.
        const std::string order =
            page.orderBy.empty() ? ""
                                 : " ORDER BY \"" + page.orderBy + "\"" + (page.order == "descend" ? " DESC" : " ASC") +
                                       ", \"ts\",\"a\",\"b\"";
        const Lines plain = PlainRows(parsed, "SELECT \"ts\",\"a\",\"b\" FROM \"usage_curve\" WHERE 1=1" + order +
                                                  " LIMIT 5 OFFSET " + std::to_string((page.current - 1) * 5));
        EXPECT_EQ(got, plain) << page.orderBy << " " << page.order << " page " << page.current;
        // The table counts each row of the view, 1500 from each source, although the curve may
        // merge repeated ones.
        EXPECT_EQ(answer["body"]["totalNum"].GetUint64(), 3000u);
    }
}

// The table asked by time right after the curve, once imported: its first pages (either way)
// and its last ones come from the ends of the order that the curve's read ahead keeps, and equal
// the plain statement's pages (samples of two sources tied on their time across the ends' edges,
// NULL times, NULL values, integers at their edges and huge reals), as do the pages between.
TEST(CurvesPreparedEndToEnd, TablePagesByTimeAfterTheCurveEqualThePlainStatement)
{
    Vorn::Test::TempDir data("pendrask-curve-table-ends");
    const fs::path parsed = WriteTwoSourceFolder(
        data.Path() / "svc" / "run1",
        [](const std::string& k) {
            // Whole-number division gives up to three samples the same time: i = 3, 4 and 5 all
            // get 10. Where i % 97 equals the source's number, the time is missing, which happens
            // 8 times in each source. Multiples of 11 have no a, and further multiples of 50 and
            // 71 carry the largest and smallest integers with huge reals.
            return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
                   "INSERT INTO counter (name, pid, timestamp, args) SELECT 'usage', '" + k +
                   "', CASE WHEN i % 97 = " + k + " THEN NULL ELSE (i / 3) * 10 END, "
                   "CASE WHEN i % 11 = 0 THEN '{\"b\": 0.5}' "
                   "WHEN i % 50 = 0 THEN '{\"a\": 9223372036854775807, \"b\": 1e300}' "
                   "WHEN i % 71 = 0 THEN '{\"a\": -9223372036854775808, \"b\": -1e300}' "
                   "ELSE '{\"a\": ' || ((i * 37 * " + k + ") % 13 - 6) || ', \"b\": ' || ((i % 7) * 0.25) || '}' "
                   "END FROM n;";
        },
        "CREATE VIEW usage_curve AS SELECT timestamp AS ts, json_extract(args, '$.a') AS a,"
        " json_extract(args, '$.b') AS b FROM counter;");
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    ASSERT_FALSE(backend.Import("svc", data.Path() / "svc").empty());
    // The pages are to be served from the kept ends of the order, so the test waits until those
    // are in place; asked earlier, the pages could be read by a plain query and still be equal.
    ASSERT_TRUE(backend.Server().WaitForLog(
        "A curve table's first and last rows are kept: usage_curve of " + parsed.string(), std::chrono::seconds(60)))
        << backend.Server().ReadLog();
    // The curve is asked first because the test follows a client that draws it and then opens the
    // table by time.
    auto curve = backend.AskModule("QLV", "QLV/usage/view", R"({"rankId":"run1_0","type":"usage_curve"})");
    ASSERT_TRUE(curve.IsObject() && curve["result"].GetBool());

    struct Page {
        uint64_t size;
        uint64_t current;
        // Defaults to ascending, so that the list below names only the descending pages.
        std::string order = "ascend";
    };
    // 1400 rows: the ends hold rows 0 .. 199 and 1200 .. 1399 (and the rows tied with them), and
    // rows 0 .. 199 descending.
    const std::vector<Page> pages = {{20, 1},  {20, 2},   {20, 10},  {50, 4},  {200, 1},
                                     {20, 11}, {7, 29},   {20, 61},  {40, 31}, {200, 7},
                                     {7, 200}, {7, 199},  {7, 201},  {250, 1}, {20, 1, "descend"},
                                     {20, 10, "descend"}, {20, 11, "descend"}, {7, 200, "descend"}};
    // The pages probe the edges of the kept ends. With 20 rows, page 10 (rows 180 to 199) is the
    // last inside the first end and page 11 lies just past it. Page 29 of 7 covers rows 196 to 202
    // and so crosses the edge, and page 61 of 20 starts exactly at row 1200. Page 200 of 7 ends at
    // row 1399, page 201 is empty, and a page of 250 is larger than the end itself.
    for (const Page& page : pages) {
        const auto answer = backend.AskModule(
            "QLV", "QLV/table/view",
            R"({"rankId":"run1_0","type":"usage_curve","orderBy":"ts","order":")" + page.order +
                R"(","pageSize":)" + std::to_string(page.size) + R"(,"currentPage":)" +
                std::to_string(page.current) + "}");
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool());
        const Lines got = UsageRows(answer["body"]);
        // Descending order turns round the time only: rows tied on it are still ordered by a and b
        // ascending, so a descending page is not simply an ascending one reversed. SQLite sorts
        // missing times first when ascending and last when descending.
        const Lines plain = PlainRows(parsed, "SELECT \"ts\",\"a\",\"b\" FROM \"usage_curve\" WHERE 1=1 "
                                              "ORDER BY \"ts\" " +
                                                  std::string(page.order == "descend" ? "DESC" : "ASC") +
                                                  ", \"ts\",\"a\",\"b\" LIMIT " + std::to_string(page.size) +
                                                  " OFFSET " + std::to_string((page.current - 1) * page.size));
        EXPECT_EQ(got, plain) << page.order << ", " << page.size << " a page, page " << page.current;
        EXPECT_EQ(answer["body"]["totalNum"].GetUint64(), 1400u);
    }
}

}  // namespace
