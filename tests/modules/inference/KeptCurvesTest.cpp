// Curve answers kept between pages and repeats: every page, order and range of the kept road
// equals the recomputed one (the statements themselves) on views with ties, NULLs, texts,
// integers and reals that compare equal, and values at the edges, whether the order is worked
// out from the rows read once or left to the statement; and a new import generation, a merge or
// a new view is never answered from what was kept before.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/KeptMemory.h"
#include "common/ParseStatusManager.h"
#include "modules/inference/CurveReduction.h"
#include "modules/inference/CurveRepo.h"
#include "modules/inference/KeptCurves.h"
#include "modules/inference/PreparedCurves.h"
#include "modules/inference/ServitizationContext.h"
#include "common/ReadAhead.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace ReadAhead = Vorn::Module::ReadAhead;
using Vorn::Module::ParseStatusManager;
using Vorn::Module::TableColumn;
using Vorn::Module::TableQueryParams;
using Vorn::Module::QLV::CurveRepo;
using Vorn::Module::QLV::KeptCurves;
using Vorn::Module::QLV::PreparedCurves;
using Vorn::Module::QLV::ServitizationContext;

void Exec(const fs::path& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int code = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error == nullptr ? "" : error;
    sqlite3_free(error);
    sqlite3_close(raw);
    ASSERT_EQ(code, SQLITE_OK) << message;
}

class KeptCurvesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context.Reset();
        ParseStatusManager::Instance().AdvanceImportGeneration();
        std::string sql = "CREATE TABLE usage (ts INTEGER, a, b REAL);";
        for (int i = 1; i <= 26; ++i) {
            const std::string a = i % 7 == 0   ? "NULL"
                                  : i % 9 == 0 ? "'text'"
                                  : i == 13    ? "9223372036854775807"
                                  : i == 14    ? "-9223372036854775808"
                                               : std::to_string(i % 4);
            const std::string b = i % 5 == 0 ? "NULL" : std::to_string(i % 3) + ".5";
            sql += "INSERT INTO usage VALUES (" + std::to_string(10 * (i / 2)) + ", " + a + ", " + b + ");";
        }
        // Numbers only: ties on every column but never on all of them at once with other texts,
        // an integer and a real of one value in rows that differ elsewhere, NULLs, rows repeated.
        sql += "CREATE TABLE numbers (ts INTEGER, a, b REAL);";
        for (int i = 1; i <= 30; ++i) {
            const std::string a = i % 7 == 0   ? "NULL"
                                  : i == 11    ? "1.0"
                                  : i == 13    ? "9223372036854775807"
                                  : i == 14    ? "-9223372036854775808"
                                  : i % 5 == 0 ? "-2.25"
                                               : std::to_string(i % 4);
            const std::string b = i % 6 == 0 ? "NULL" : std::to_string(i % 3) + ".5";
            const std::string row = "(" + std::to_string(10 * (i / 3)) + ", " + a + ", " + b + ")";
            sql += "INSERT INTO numbers VALUES " + row + (i % 8 == 0 ? ", " + row : "") + ";";
        }
        // Numbers a double holds beside reals, -0.0 beside 0 and 0.0, NULLs, reals at the ends of
        // their range: every order worked out in memory from keys of the values.
        sql += "CREATE TABLE reals (ts INTEGER, a, b REAL);";
        const char* mixed[] = {"-0.0", "0", "0.0", "1", "1.0", "2.5", "NULL", "-1e300", "1e300", "9007199254740992",
                               "-9007199254740992", "-2.5", "0.1", "NULL", "3"};
        for (int i = 0; i < 30; ++i) {
            sql += "INSERT INTO reals VALUES (" + std::to_string(i % 11 == 0 ? 5 : i * 3) + ", " + mixed[i % 15] +
                   ", " + (i % 4 == 0 ? std::string("NULL") : std::to_string(i % 5) + ".25") + ");";
        }
        // Reals whose texts are long, that SQLite rounds its own way or that are subnormal, -0.0
        // beside 0.0, integers: every order still worked out in memory, every text as SQLite's.
        sql += "CREATE TABLE longreals (ts, a, b REAL);";
        const char* longReals[] = {"1.0 / 3",   "-2.0 / 3 * 1e200", "6.2043890027140352e+307", "4.9406564584124654e-324",
                                   "-0.0",      "0.0",              "1e15",                    "123456789012345.6",
                                   "1e-5",      "0.1 + 0.2",        "NULL",                    "7",
                                   "-1e-300",   "2.5",              "1.0 / 7"};
        for (int i = 0; i < 30; ++i) {
            const std::string ts = i % 6 == 0 ? "1.0 / 3 + " + std::to_string(i) : std::to_string(i / 2 * 3);
            sql += "INSERT INTO longreals VALUES (" + ts + ", " + longReals[i % 15] + ", " + longReals[(i * 7) % 15] +
                   ");";
        }
        // Texts with NUL bytes, empty texts and blobs, and texts, blobs, reals, integers and NULL
        // in one column, some of them writing alike ("0", 0 and NULL; '1.0' and 1.0).
        sql += "CREATE TABLE kinds (ts INTEGER, a, b);";
        const char* kinds[] = {"CAST(X'610062' AS TEXT)", "''", "X''", "X'00ff'", "1.0 / 3", "5", "NULL", "'abc'",
                               "'0'", "0", "'1.0'", "1.0", "X'0000'", "CAST(X'00' AS TEXT)"};
        for (int i = 0; i < 28; ++i) {
            sql += "INSERT INTO kinds VALUES (" + std::to_string(i / 3) + ", " + kinds[i % 14] + ", " +
                   kinds[(i * 5 + 3) % 14] + ");";
        }
        // Rows equal in every column that write differently: no order of their own.
        sql += "CREATE TABLE tied (ts INTEGER, a, b);"
               "INSERT INTO tied VALUES (10, 1, 2), (10, 1.0, 2), (20, 3, 4), (5, 1, 2.0), (5, 1.0, 2);";
        Exec(db, sql + "CREATE VIEW usage_curve AS SELECT ts, a, b FROM usage;"
                       "CREATE VIEW numbers_curve AS SELECT ts, a, b FROM numbers;"
                       "CREATE VIEW tied_curve AS SELECT ts, a, b FROM tied;"
                       "CREATE VIEW reals_curve AS SELECT ts, a, b FROM reals;"
                       "CREATE VIEW longreals_curve AS SELECT ts, a, b FROM longreals;"
                       "CREATE VIEW kinds_curve AS SELECT ts, a, b FROM kinds;");
        ASSERT_TRUE(context.CreateConnectionPool("svc_0", db.string()));
        columns = repo.QueryTableInfoByName("svc_0", "usage_curve");
        ASSERT_EQ(columns.size(), 3u);
    }
    void TearDown() override { context.Reset(); }

    static std::string Text(const std::vector<CurveRepo::Row>& rows, uint64_t total)
    {
        std::string text = std::to_string(total);
        for (const auto& row : rows) {
            text += ";";
            for (const auto& [key, value] : row) {
                text += key + "=" + value + ",";
            }
        }
        return text;
    }

    static TableQueryParams PageQuery(const std::string& view, const std::string& orderBy, const std::string& order,
                                      uint64_t size, uint64_t page, const std::string& start = "",
                                      const std::string& end = "")
    {
        TableQueryParams params;
        params.fileId = "svc_0";
        params.tableName = view;
        params.orderBy = orderBy;
        params.order = order;
        params.pageSize = size;
        params.currentPage = page;
        params.startTime = start;
        params.endTime = end;
        return params;
    }

    // Pads the database at `path` with a blob to `bytes` in all.
    static void PadTo(const fs::path& path, uintmax_t bytes)
    {
        ASSERT_LT(fs::file_size(path), bytes);
        Exec(path, "CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (zeroblob(" +
                       std::to_string(bytes - fs::file_size(path)) + "));");
    }

    // Prepares the database's curves as its announcement does and waits until the view's reads end.
    static void PrepareAndWait(const std::string& fileId, const fs::path& path, const std::string& view)
    {
        auto& prepared = PreparedCurves::Instance();
        prepared.Prepare(fileId, path.string());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!prepared.Ready(path.string(), view) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(prepared.Ready(path.string(), view));
    }

    Vorn::Test::TempDir data{"pendrask-kept-curves"};
    fs::path db = data.Path() / "profiler.db";
    ServitizationContext context;
    CurveRepo repo;
    std::vector<TableColumn> columns;
};

TEST_F(KeptCurvesTest, TablePagesEqualTheRecomputedOnesOnEveryPageOrderAndRange)
{
    struct Range {
        const char* start;
        const char* end;
    };
    auto& kept = KeptCurves::Instance();
    size_t compared = 0;
    for (const char* view :
         {"usage_curve", "numbers_curve", "tied_curve", "reals_curve", "longreals_curve", "kinds_curve"}) {
        kept.Clear();
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", view);
        ASSERT_EQ(viewColumns.size(), 3u) << view;
        for (const Range range : {Range{"", ""}, Range{"20", "90"}, Range{"25.5", "1e2"}, Range{"a", "z"},
                                  Range{"-99999999999999999999", "6.3333333333333333"}, Range{"15", "15"}}) {
            for (const char* orderBy : {"", "ts", "a", "b", "missing"}) {
                for (const char* order : {"", "ascend", "descend"}) {
                    for (const uint64_t pageSize : {uint64_t{0}, uint64_t{1}, uint64_t{4}, uint64_t{7}}) {
                        for (uint64_t current = 0; current <= 36 / (pageSize == 0 ? 36 : pageSize) + 2; ++current) {
                            const TableQueryParams query =
                                PageQuery(view, orderBy, order, pageSize, current, range.start, range.end);
                            const std::string recomputed =
                                Text(repo.QueryDataByColumnPage(query, viewColumns),
                                     repo.QueryCountByTableName(query, viewColumns.front().key));
                            uint64_t total = 0;
                            const auto page = repo.QueryKeptPage(query, viewColumns, total);
                            EXPECT_EQ(Text(page, total), recomputed)
                                << view << " range " << range.start << ".." << range.end << " by " << orderBy << " "
                                << order << " page " << current << " of " << pageSize;
                            ++compared;
                        }
                    }
                }
            }
        }
        // Orders of numbers are worked out from the rows read once; texts, and rows tied in every
        // column that write differently, are left to the statement (a range without rows has
        // orders of its own).
        const bool inMemory = std::string(view) == "numbers_curve" || std::string(view) == "reals_curve" ||
                              std::string(view) == "longreals_curve";
        EXPECT_GT(kept.Rows().OrderCount(), 0u) << view;
        EXPECT_EQ(kept.Ordered().Size() == 0, inMemory) << view;
    }
    EXPECT_GT(compared, 0u);
}

TEST_F(KeptCurvesTest, ReducedCurveIsKeptUntilANewGenerationMergeOrView)
{
    const auto fresh = [this] {
        return Vorn::Module::QLV::ReduceCurve(repo.QueryDataByColumn("svc_0", "usage_curve", columns));
    };
    const auto kept = [this] { return *repo.QueryReducedCurve("svc_0", "usage_curve", columns); };
    const auto before = fresh();
    ASSERT_EQ(kept(), before);

    Exec(db, "INSERT INTO usage VALUES (1000, 77, 7.5);");
    EXPECT_EQ(kept(), before) << "the same generation is answered from what was kept";
    ParseStatusManager::Instance().AdvanceImportGeneration();
    const auto after = fresh();
    ASSERT_NE(after, before);
    EXPECT_EQ(kept(), after) << "a new import generation reads anew";

    // While a merge writes into the database nothing read from it is kept.
    KeptCurves::Instance().MarkMerging(db.string());
    Exec(db, "INSERT INTO usage VALUES (1010, 78, 8.5);");
    const auto merging = fresh();
    EXPECT_EQ(kept(), merging);
    Exec(db, "INSERT INTO usage VALUES (1020, 79, 9.5);");
    EXPECT_EQ(kept(), fresh());
    KeptCurves::Instance().MarkMerged(db.string());
    EXPECT_EQ(kept(), fresh());
    EXPECT_EQ(KeptCurves::Instance().Reduced().Size(), 1u);
}

// A long curve: the envelope read from one flat list of texts equals the one of the lines, with
// repeated lines, NULLs, texts, ties and "nan" among 3,000 rows.
TEST_F(KeptCurvesTest, EnvelopeOfALongCurveEqualsTheLinesOne)
{
    Exec(db, "CREATE TABLE long (ts INTEGER, a, b);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
             "INSERT INTO long SELECT i / 3 * 3, CASE WHEN i % 97 = 0 THEN NULL WHEN i % 89 = 0 THEN 'abc' "
             "WHEN i % 83 = 0 THEN 'nan' ELSE (i * 37) % 11 END, (i * 7) % 5 FROM n;"
             "CREATE VIEW long_curve AS SELECT ts, a, b FROM long;");
    const auto wide = repo.QueryTableInfoByName("svc_0", "long_curve");
    ASSERT_EQ(wide.size(), 3u);
    const auto lines = repo.QueryDataByColumn("svc_0", "long_curve", wide);
    ASSERT_GT(lines.size(), 1000u);
    const auto reduced = Vorn::Module::QLV::ReduceCurve(lines);
    ASSERT_LT(reduced.size(), lines.size());
    EXPECT_EQ(*repo.QueryReducedCurve("svc_0", "long_curve", wide), reduced);
}

// The curve of rows read once in the view's own order and put in time order in memory equals
// the sorted read's, where rows tied on time write alike: rows out of order, repeated rows
// (some tied on time), NULLs, negative and large integers, reals and texts among the series,
// 1,000 to 4,000 rows; rows tied on time that differ are left to the sorted read.
TEST_F(KeptCurvesTest, CurveOrderedInMemoryEqualsTheSortedRead)
{
    for (const int rows : {1000, 1001, 2500, 4000}) {
        for (const bool differingTies : {false, true}) {
            const std::string table = "shuffled_" + std::to_string(rows) + (differingTies ? "_ties" : "");
            Exec(db, "CREATE TABLE " + table + " (ts INTEGER, a, b);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(rows) + ") INSERT INTO " + table +
                         " SELECT (i * 7919) % " + std::to_string(rows) +
                         ", CASE WHEN i % 97 = 0 THEN NULL WHEN i % 89 = 0 THEN 'x' WHEN i % 71 = 0 THEN "
                         "9223372036854775807 WHEN i % 61 = 0 THEN -40 ELSE (i * 37) % 11 END, "
                         "CASE WHEN i % 5 = 0 THEN (i % 3) + 0.25 ELSE (i * 7) % 5 END FROM n;"
                         "INSERT INTO " + table + " SELECT * FROM " + table + " WHERE ts % 13 = 0;" +
                         (differingTies ? "INSERT INTO " + table + " VALUES (26, 999, 999);" : "") +
                         "CREATE VIEW " + table + "_curve AS SELECT ts, a, b FROM " + table + ";");
            const std::string view = table + "_curve";
            const auto wide = repo.QueryTableInfoByName("svc_0", view);
            ASSERT_EQ(wide.size(), 3u);
            KeptCurves::Instance().Clear();
            const auto expected =
                Vorn::Module::QLV::ReduceCurve(repo.QueryDataByColumn("svc_0", view, wide));
            EXPECT_EQ(*repo.QueryReducedCurve("svc_0", view, wide), expected) << view;
            EXPECT_EQ(KeptCurves::Instance().Rows().OrderCount(), differingTies ? 0u : 1u) << view;
        }
    }
}

// The curve of rows kept in their compact form writes every cell as the statement does: long,
// rounded and subnormal reals, -0.0, texts with NUL bytes, empty texts and blobs, mixed kinds.
TEST_F(KeptCurvesTest, CurvesOfCellsOfEveryKindEqualTheSortedRead)
{
    for (const char* view : {"longreals_curve", "kinds_curve", "reals_curve", "usage_curve"}) {
        KeptCurves::Instance().Clear();
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", view);
        ASSERT_EQ(viewColumns.size(), 3u) << view;
        const auto expected = Vorn::Module::QLV::ReduceCurve(repo.QueryDataByColumn("svc_0", view, viewColumns));
        ASSERT_FALSE(expected.empty()) << view;
        EXPECT_EQ(*repo.QueryReducedCurve("svc_0", view, viewColumns), expected) << view;
    }
}

// A curve prepared by its sorted read keeps the rows it read: until the rows in the view's own
// order are read, every order of the whole view and of a range comes from them, page for page the
// statement's.
TEST_F(KeptCurvesTest, OrdersFromTheCurvesRowsEqualTheStatement)
{
    auto& kept = KeptCurves::Instance();
    const std::atomic<bool> going{false};
    for (const char* view : {"numbers_curve", "reals_curve", "longreals_curve", "kinds_curve"}) {
        kept.Clear();
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", view);
        repo.PrepareCurve("svc_0", view, going);
        const size_t basesAfterCurve = kept.Rows().BaseCount();
        for (const char* orderBy : {"ts", "a", "b"}) {
            for (const char* order : {"ascend", "descend"}) {
                for (const uint64_t current : {uint64_t{1}, uint64_t{2}, uint64_t{5}}) {
                    TableQueryParams query = PageQuery(view, orderBy, order, 7, current);
                    if (current == 2) {
                        query.startTime = "9";  // a range, cut from the same rows
                        query.endTime = "60.5";
                    }
                    uint64_t total = 0;
                    const auto page = repo.QueryKeptPage(query, viewColumns, total);
                    EXPECT_EQ(Text(page, total), Text(repo.QueryDataByColumnPage(query, viewColumns),
                                                      repo.QueryCountByTableName(query, viewColumns.front().key)))
                        << view << " by " << orderBy << " " << order << " page " << current;
                }
            }
        }
        // Texts leave the orders to the statement.
        if (std::string(view) != "kinds_curve") {
            EXPECT_EQ(basesAfterCurve, 1u) << view;
            EXPECT_EQ(kept.Rows().BaseCount(), basesAfterCurve) << view << ": no read of the rows for an order";
        }
    }
}

// What a view's rows hold fits what may be read ahead of their file: 20000 rows of three reals
// whose texts are long, read ahead of a file of 3 MB, are kept with their first order beside the
// curve (and its rows) read before them; with each such text kept apart the rows alone held more.
TEST_F(KeptCurvesTest, RowsReadAheadAreKeptWithinTheBytesOfTheirFile)
{
    const fs::path ahead = data.Path() / "ahead.db";
    Exec(ahead, "CREATE TABLE samples (ts INTEGER, a REAL, b REAL, c REAL);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                "INSERT INTO samples SELECT i * 10, i / 7.0, i / 3.0, (i % 97) / 9.0 FROM n;"
                "CREATE VIEW samples_curve AS SELECT ts, a, b, c FROM samples;");
    constexpr uintmax_t FILE_BYTES = 3'000'000;
    ASSERT_NO_FATAL_FAILURE(PadTo(ahead, FILE_BYTES));
    ASSERT_TRUE(context.CreateConnectionPool("svc_1", ahead.string()));
    auto& kept = KeptCurves::Instance();
    kept.Clear();
    ASSERT_NO_FATAL_FAILURE(PrepareAndWait("svc_1", ahead, "samples_curve"));
    EXPECT_EQ(kept.Reduced().Size(), 1u);
    EXPECT_EQ(kept.Rows().BaseCount(), 1u) << "the rows in the view's order are kept, in place of the curve's";
    EXPECT_EQ(kept.Rows().OrderCount(), 1u);
    const uint64_t keptAhead = Vorn::Module::KeptMemory::Instance().AheadBytes(ahead.string());
    EXPECT_GT(keptAhead, 0u);
    EXPECT_LE(keptAhead, fs::file_size(ahead));
    PreparedCurves::Instance().Forget(ahead.string());
}

// Rows of the curve's sorted read (100,000 rows of reals whose texts are long) stay kept when the
// rows in the view's own order could not be kept beside them within what may be read ahead of
// their file: every order is still answered from them, page for page the statement's, with no
// read of the view.
TEST_F(KeptCurvesTest, CurvesRowsStayWhenTheViewsRowsCannotBeKeptBesideThem)
{
    const fs::path ahead = data.Path() / "tight.db";
    Exec(ahead, "CREATE TABLE samples (ts INTEGER, a REAL, b REAL, c REAL);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "INSERT INTO samples SELECT ((i * 7919) % 100000) * 10, i / 7.0, i / 3.0, (i % 97) / 9.0 FROM n;"
                "CREATE VIEW samples_curve AS SELECT ts, a, b, c FROM samples;");
    ASSERT_TRUE(context.CreateConnectionPool("svc_2", ahead.string()));
    auto& kept = KeptCurves::Instance();
    auto& memory = Vorn::Module::KeptMemory::Instance();
    // What the curve's read keeps (its curve, ends and rows), for a file a twentieth larger: the
    // view's rows, of as many bytes as the curve's and their order by every column, go beyond it.
    kept.Clear();
    const uint64_t before = memory.Bytes();
    repo.PrepareCurve("svc_2", "samples_curve", std::atomic<bool>{false});
    const uint64_t fileBytes = (memory.Bytes() - before) * 21 / 20;
    kept.Clear();
    ASSERT_NO_FATAL_FAILURE(PadTo(ahead, fileBytes));
    ASSERT_NO_FATAL_FAILURE(PrepareAndWait("svc_2", ahead, "samples_curve"));
    EXPECT_LE(memory.AheadBytes(ahead.string()), fs::file_size(ahead));
    EXPECT_EQ(kept.Rows().BaseCount(), 1u) << "the curve's rows stay";
    const auto viewColumns = repo.QueryTableInfoByName("svc_2", "samples_curve");
    for (const char* orderBy : {"b", "ts", "c"}) {
        for (const char* order : {"descend", "ascend"}) {
            TableQueryParams query = PageQuery("samples_curve", orderBy, order, 25, 3);
            query.fileId = "svc_2";
            uint64_t total = 0;
            const auto page = repo.QueryKeptPage(query, viewColumns, total);
            EXPECT_EQ(Text(page, total), Text(repo.QueryDataByColumnPage(query, viewColumns),
                                              repo.QueryCountByTableName(query, viewColumns.front().key)))
                << orderBy << " " << order;
        }
    }
    EXPECT_EQ(kept.Rows().BaseCount(), 1u) << "no read of the view's rows for an order";
    EXPECT_EQ(kept.Ordered().Size(), 0u);
    PreparedCurves::Instance().Forget(ahead.string());
}

// The shared scheduler's readers held by reads of the test until it lets them go, so that what
// is queued behind them waits in the queue.
class HeldScheduler {
public:
    HeldScheduler()
    {
        const auto reads = ReadAhead::Scheduler::Shared();
        std::vector<std::promise<void>> started(ReadAhead::Scheduler::READS_AT_ONCE);
        const std::shared_future<void> released = release.get_future().share();
        for (auto& start : started) {
            blockers.push_back(std::make_shared<ReadAhead::Read>(
                [&start, released](const std::atomic<bool>&) {
                    start.set_value();
                    released.wait();
                }));
            reads->Queue(blockers.back());
        }
        for (auto& start : started) {
            start.get_future().wait();
        }
    }
    ~HeldScheduler() { LetGo(); }
    void LetGo()
    {
        if (!letGo) {
            letGo = true;
            release.set_value();
            for (const auto& blocker : blockers) {
                blocker->StopAndWait();
            }
        }
    }

private:
    std::promise<void> release;
    bool letGo = false;
    std::vector<std::shared_ptr<ReadAhead::Read>> blockers;
};

// Curves prepared when their database is announced: the first views the database lists are
// read ahead, each equal to the plain statements' curve and table pages; a request for a curve
// still queued runs its one sorted read at once, on its own thread, and the scheduler's turn
// reads nothing again; later answers read nothing; a view past the first ones is not prepared;
// preparations stopped while queued never read.
TEST_F(KeptCurvesTest, PreparedCurvesEqualThePlainStatementsAndAreReadOnce)
{
    auto& kept = KeptCurves::Instance();
    kept.Clear();
    const std::string path = db.string();
    std::mutex mutex;
    std::vector<std::thread::id> viewReads;  // the threads that read a whole view, in turn
    const auto readsSoFar = [&] {
        const std::lock_guard<std::mutex> guard(mutex);
        return viewReads;
    };
    CurveRepo::SetHoldHook([&](const std::string& operation) {
        if (operation == "QueryDataByColumnPage" || operation == "QueryDataByColumn") {
            const std::lock_guard<std::mutex> guard(mutex);
            viewReads.push_back(std::this_thread::get_id());
        }
    });
    const auto here = std::this_thread::get_id();
    std::shared_ptr<const std::vector<CurveRepo::Line>> first;
    size_t requested = 0;
    {
        HeldScheduler held;
        PreparedCurves::Instance().Prepare("svc_0", path);
        first = repo.QueryReducedCurve("svc_0", "usage_curve", columns);
        ASSERT_NE(first, nullptr);
        const auto reads = readsSoFar();
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(std::count(reads.begin(), reads.end(), here), reads.size()) << "the queued read ran for the request";
        EXPECT_EQ(reads.size(), 1u) << "the curve is one sorted read";
        requested = reads.size();
    }
    // Let go, the scheduler reads the rest on its own threads.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(PreparedCurves::Instance().Ready(path, "usage_curve") &&
             PreparedCurves::Instance().Ready(path, "numbers_curve")) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    const auto prepared = readsSoFar();
    ASSERT_GT(prepared.size(), requested);
    EXPECT_EQ(std::count(prepared.begin() + static_cast<std::ptrdiff_t>(requested), prepared.end(), here), 0)
        << "the second view read in the background";

    // Every later answer comes from what was prepared, and equals the plain statements'.
    struct Asked {
        std::string view;
        const char* orderBy;
        const char* order;
    };
    // The usage view's texts leave its orders to the statement: asked last, after the count.
    std::vector<Asked> asked{{"numbers_curve", "", ""},        {"numbers_curve", "ts", "ascend"},
                             {"numbers_curve", "ts", "descend"}, {"numbers_curve", "a", "descend"},
                             {"numbers_curve", "b", "ascend"},   {"usage_curve", "", ""}};
    const auto query = [](const Asked& one) { return PageQuery(one.view, one.orderBy, one.order, 4, 2); };
    std::vector<std::string> keptAnswers;
    for (const Asked& one : asked) {
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", one.view);
        uint64_t total = 0;
        const auto page = repo.QueryKeptPage(query(one), viewColumns, total);
        keptAnswers.push_back(Text(page, total));
    }
    const auto numbersColumns = repo.QueryTableInfoByName("svc_0", "numbers_curve");
    const auto numbers = repo.QueryReducedCurve("svc_0", "numbers_curve", numbersColumns);
    EXPECT_EQ(readsSoFar().size(), prepared.size()) << "answered without a read";
    for (const char* orderBy : {"ts", "a", "b"}) {
        asked.push_back({"usage_curve", orderBy, "descend"});
        uint64_t total = 0;
        const auto page = repo.QueryKeptPage(query(asked.back()), columns, total);
        keptAnswers.push_back(Text(page, total));
    }
    const auto plainCurve = [this](const std::string& view) {
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", view);
        return Vorn::Module::QLV::ReduceCurve(repo.QueryDataByColumn("svc_0", view, viewColumns));
    };
    EXPECT_EQ(*first, plainCurve("usage_curve"));
    EXPECT_EQ(*numbers, plainCurve("numbers_curve"));
    for (size_t at = 0; at < asked.size(); ++at) {
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", asked[at].view);
        const auto params = query(asked[at]);
        EXPECT_EQ(keptAnswers[at], Text(repo.QueryDataByColumnPage(params, viewColumns),
                                        repo.QueryCountByTableName(params, viewColumns.front().key)))
            << asked[at].view << " by " << asked[at].orderBy;
    }

    // The third view is not prepared: nothing of it is kept until it is asked.
    const size_t keptCurves = kept.Reduced().Size();
    PreparedCurves::Instance().WaitForCurve(path, "tied_curve");
    PreparedCurves::Instance().WaitForRows(path, "tied_curve");
    EXPECT_EQ(kept.Reduced().Size(), keptCurves);

    // Stopped while queued: never read, nothing kept.
    kept.Clear();
    const size_t before = readsSoFar().size();
    {
        HeldScheduler held;
        PreparedCurves::Instance().Prepare("svc_0", path);
        PreparedCurves::Instance().Forget(path);
    }
    PreparedCurves::Instance().WaitForCurve(path, "usage_curve");
    PreparedCurves::Instance().WaitForRows(path, "usage_curve");
    EXPECT_EQ(readsSoFar().size(), before);
    EXPECT_EQ(kept.Reduced().Size(), 0u);
    EXPECT_EQ(kept.Rows().BaseCount(), 0u);
    CurveRepo::SetHoldHook({});
}

// A page asked while its view's rows are still to be read ahead does not wait for that read:
// the statement answers it, and once the rows are kept the kept road answers the same rows. Kept
// rows dropped since are read again for the user while the statement answers.
TEST_F(KeptCurvesTest, PagesWhileTheRowsAreReadAheadComeFromTheStatementAndEqualTheKeptOnes)
{
    auto& kept = KeptCurves::Instance();
    auto& prepared = PreparedCurves::Instance();
    kept.Clear();
    const std::string path = db.string();
    struct Asked {
        const char* view;
        const char* orderBy;
        const char* order;
        uint64_t page;
    };
    std::vector<Asked> asked;
    for (const char* view : {"usage_curve", "numbers_curve"}) {
        for (const auto& [orderBy, order] : std::vector<std::pair<const char*, const char*>>{
                 {"", ""}, {"ts", "ascend"}, {"ts", "descend"}, {"a", "descend"}, {"b", "ascend"}}) {
            for (const uint64_t page : {uint64_t{1}, uint64_t{3}, uint64_t{9}}) {
                asked.push_back({view, orderBy, order, page});
            }
        }
    }
    const auto query = [](const Asked& one) { return PageQuery(one.view, one.orderBy, one.order, 4, one.page); };
    const auto keptPage = [&](const Asked& one) {
        uint64_t total = 0;
        const auto page = repo.QueryKeptPage(query(one), repo.QueryTableInfoByName("svc_0", one.view), total);
        return Text(page, total);
    };
    const auto plainPage = [&](const Asked& one) {
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", one.view);
        const auto params = query(one);
        return Text(repo.QueryDataByColumnPage(params, viewColumns),
                    repo.QueryCountByTableName(params, viewColumns.front().key));
    };
    const auto waitUntilRead = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(prepared.Ready(path, "usage_curve") && prepared.Ready(path, "numbers_curve")) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    };

    std::vector<std::string> whileQueued;
    std::vector<std::string> whileCurvesKept;
    {
        HeldScheduler held;
        prepared.Prepare("svc_0", path);
        for (const Asked& one : asked) {
            whileQueued.push_back(keptPage(one));
        }
        EXPECT_FALSE(prepared.Ready(path, "numbers_curve")) << "no page ran the read of the rows";
        EXPECT_EQ(kept.Rows().BaseCount(), 0u);
        // The curves read, their rows answer the orders they tell and count the view; the rest is
        // still the statement's.
        for (const char* view : {"usage_curve", "numbers_curve"}) {
            ASSERT_NE(repo.QueryReducedCurve("svc_0", view, repo.QueryTableInfoByName("svc_0", view)), nullptr);
        }
        for (const Asked& one : asked) {
            whileCurvesKept.push_back(keptPage(one));
        }
        EXPECT_FALSE(prepared.Ready(path, "numbers_curve")) << "no page ran the read of the rows";
        EXPECT_EQ(kept.Rows().BaseCount(), 2u) << "the curves' rows alone";
    }
    waitUntilRead();
    ASSERT_GT(kept.Rows().BaseCount(), 0u);
    for (size_t at = 0; at < asked.size(); ++at) {
        EXPECT_EQ(whileQueued[at], plainPage(asked[at])) << asked[at].view << " by " << asked[at].orderBy;
        EXPECT_EQ(whileCurvesKept[at], whileQueued[at]) << asked[at].view << " by " << asked[at].orderBy;
        EXPECT_EQ(keptPage(asked[at]), whileQueued[at]) << asked[at].view << " by " << asked[at].orderBy;
    }

    kept.Clear();
    {
        HeldScheduler held;
        for (const Asked& one : asked) {
            EXPECT_EQ(keptPage(one), plainPage(one)) << one.view << " by " << one.orderBy << ", dropped";
        }
        EXPECT_EQ(kept.Rows().BaseCount(), 0u);
    }
    waitUntilRead();
    EXPECT_GT(kept.Rows().BaseCount(), 0u) << "read again for the user";
    for (const Asked& one : asked) {
        EXPECT_EQ(keptPage(one), plainPage(one)) << one.view << " by " << one.orderBy << ", read again";
    }
}

// The ends of the table's order by time, kept from the curve's read, answer its first pages
// (ascending and descending) and its last ones as the statement does: rows tied on time across
// each end's edge, NULL times first, NULLs, integers at their edges and huge reals. A page
// between the ends, a range or another order goes the other roads; views whose ends cannot be
// told here (a text on an edge, rows equal everywhere that write differently) keep none.
TEST_F(KeptCurvesTest, TableEndsFromTheCurveAnswerTheFirstAndLastPagesAsTheStatement)
{
    Exec(db, "CREATE TABLE ends (ts INTEGER, a, b REAL);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1400) "
             "INSERT INTO ends SELECT CASE WHEN i % 97 = 0 THEN NULL ELSE (i / 6) * 10 END, "
             "CASE WHEN i % 11 = 0 THEN NULL WHEN i % 50 = 0 THEN 9223372036854775807 "
             "WHEN i % 71 = 0 THEN -9223372036854775808 ELSE (i * 37) % 13 - 6 END, "
             "CASE WHEN i % 53 = 0 THEN 1e300 WHEN i % 17 = 0 THEN NULL ELSE (i % 7) * 0.25 END FROM n;"
             "CREATE VIEW ends_curve AS SELECT ts, a, b FROM ends;"
             "CREATE TABLE texts (ts, v);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO texts SELECT CASE WHEN i > 150 THEN 't' || i ELSE i END, i FROM n;"
             "CREATE VIEW texts_curve AS SELECT ts, v FROM texts;");
    auto& kept = KeptCurves::Instance();
    kept.Clear();
    const auto endsColumns = repo.QueryTableInfoByName("svc_0", "ends_curve");
    ASSERT_NE(repo.QueryReducedCurve("svc_0", "ends_curve", endsColumns), nullptr);
    ASSERT_EQ(kept.Ends().Size(), 1u);
    for (const char* view : {"tied_curve", "texts_curve"}) {
        ASSERT_NE(repo.QueryReducedCurve("svc_0", view, repo.QueryTableInfoByName("svc_0", view)), nullptr);
    }
    EXPECT_EQ(kept.Ends().Size(), 1u) << "no ends told for texts on an edge or ties that write differently";

    struct Asked {
        const char* view;
        const char* orderBy;
        const char* order;
        uint64_t size;
        uint64_t page;
        const char* start = "";
        const char* end = "";
    };
    const std::vector<Asked> asked = {
        {"ends_curve", "ts", "ascend", 7, 1},    {"ends_curve", "ts", "ascend", 7, 2},
        {"ends_curve", "ts", "ascend", 7, 28},   {"ends_curve", "ts", "ascend", 7, 29},
        {"ends_curve", "ts", "ascend", 7, 172},  {"ends_curve", "ts", "ascend", 7, 199},
        {"ends_curve", "ts", "ascend", 7, 200},  {"ends_curve", "ts", "ascend", 7, 201},
        {"ends_curve", "ts", "ascend", 50, 1},   {"ends_curve", "ts", "ascend", 250, 1},
        {"ends_curve", "ts", "ascend", 20, 10},  {"ends_curve", "ts", "ascend", 50, 4},
        {"ends_curve", "ts", "ascend", 200, 1},  {"ends_curve", "ts", "ascend", 200, 7},
        {"ends_curve", "ts", "ascend", 20, 61},  {"ends_curve", "ts", "ascend", 40, 31},
        {"ends_curve", "ts", "asc", 20, 1},      {"ends_curve", "ts", "descend", 7, 1},
        {"ends_curve", "ts", "descend", 20, 10}, {"ends_curve", "ts", "descend", 200, 1},
        {"ends_curve", "ts", "descend", 7, 29},  {"ends_curve", "ts", "DESCEND", 7, 1},
        {"ends_curve", "ts", "", 7, 1},          {"ends_curve", "a", "ascend", 7, 1},
        {"ends_curve", "ts", "ascend", 7, 1, "100", "900"},
        {"tied_curve", "ts", "ascend", 2, 1},    {"texts_curve", "ts", "ascend", 7, 1},
        {"texts_curve", "ts", "ascend", 7, 43},
    };
    for (const Asked& one : asked) {
        const auto viewColumns = repo.QueryTableInfoByName("svc_0", one.view);
        const auto params = PageQuery(one.view, one.orderBy, one.order, one.size, one.page, one.start, one.end);
        uint64_t total = 0;
        const auto page = repo.QueryKeptPage(params, viewColumns, total);
        EXPECT_EQ(Text(page, total), Text(repo.QueryDataByColumnPage(params, viewColumns),
                                          repo.QueryCountByTableName(params, viewColumns.front().key)))
            << one.view << " by " << one.orderBy << " " << one.order << ", " << one.size << " a page, page "
            << one.page;
    }

    // Answered from the ends alone: no rows of the view are read or kept for them.
    kept.Rows().Clear();
    for (const auto& [order, page] : std::vector<std::pair<const char*, uint64_t>>{
             {"ascend", 1}, {"ascend", 200}, {"descend", 1}}) {
        uint64_t total = 0;
        EXPECT_EQ(repo.QueryKeptPage(PageQuery("ends_curve", "ts", order, 7, page), endsColumns, total).size(), 7u);
        EXPECT_EQ(total, 1400u);
    }
    EXPECT_EQ(kept.Rows().BaseCount(), 0u);
}

// Columns kept as codes (integers of 1 to 4 bytes a code, reals of a few decimals), as one cell
// (a real in every row) or cell by cell (integers too far apart, integers beside reals) order
// and write every page as the statement does: ties, NULLs, negative and equal values, rows
// repeated and out of order, from the curve's sorted rows and from the rows in the view's own
// order, at every limit of kept memory (nothing kept, a little, the default).
TEST_F(KeptCurvesTest, CompactColumnsOrderAsTheStatementAtEveryKeptMemory)
{
    Exec(db, "CREATE TABLE compact (ts INTEGER, a, b, c, d, e);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
             "INSERT INTO compact SELECT CASE WHEN i % 101 = 0 THEN NULL ELSE ((i * 7919) % 350) * 60000 - 7000000 END, "
             "CASE WHEN i % 13 = 0 THEN NULL ELSE (i * 37) % 9 - 4 END, "
             "CASE WHEN i % 17 = 0 THEN NULL WHEN i % 19 = 0 THEN 0.0 ELSE ((i * 53) % 41 - 20) / 4.0 END, "
             "5.0 / 3, "
             "CASE WHEN i % 23 = 0 THEN 9000000000000 WHEN i % 29 = 0 THEN -9000000000000 ELSE i % 5 END, "
             "CASE WHEN i % 3 = 0 THEN 2.0 WHEN i % 3 = 1 THEN 2 ELSE (i % 7) * 1.5 END FROM n;"
             "INSERT INTO compact SELECT * FROM compact WHERE rowid % 31 = 0;"
             "CREATE VIEW compact_curve AS SELECT ts, a, b, c, d FROM compact;"
             "CREATE VIEW mixed_curve AS SELECT a, e, b FROM compact;");
    auto& kept = KeptCurves::Instance();
    auto& memory = Vorn::Module::KeptMemory::Instance();
    const uint64_t limit = memory.Limit();
    const std::atomic<bool> going{false};
    for (const uint64_t most : {uint64_t{1}, uint64_t{64} << 10U, limit}) {
        memory.SetLimit(most);
        for (const char* view : {"compact_curve", "mixed_curve"}) {
            const auto viewColumns = repo.QueryTableInfoByName("svc_0", view);
            ASSERT_FALSE(viewColumns.empty()) << view;
            for (const bool curveFirst : {true, false}) {
                kept.Clear();
                if (curveFirst) {
                    repo.PrepareCurve("svc_0", view, going);
                    EXPECT_EQ(*repo.QueryReducedCurve("svc_0", view, viewColumns),
                              Vorn::Module::QLV::ReduceCurve(repo.QueryDataByColumn("svc_0", view, viewColumns)))
                        << view << " at " << most;
                }
                for (const auto& column : viewColumns) {
                    for (const char* order : {"ascend", "descend"}) {
                        for (const uint64_t current : {uint64_t{1}, uint64_t{2}, uint64_t{9}, uint64_t{100}}) {
                            for (const bool ranged : {false, true}) {
                                const TableQueryParams query = PageQuery(view, column.key, order, 80, current,
                                                                         ranged ? "-3" : "", ranged ? "4e6" : "");
                                uint64_t total = 0;
                                const auto page = repo.QueryKeptPage(query, viewColumns, total);
                                EXPECT_EQ(Text(page, total),
                                          Text(repo.QueryDataByColumnPage(query, viewColumns),
                                               repo.QueryCountByTableName(query, viewColumns.front().key)))
                                    << view << " by " << column.key << " " << order << " page " << current
                                    << (ranged ? " of a range" : "") << " at " << most
                                    << (curveFirst ? ", the curve first" : "");
                            }
                        }
                    }
                }
            }
        }
    }
    memory.SetLimit(limit);
}

// A read told to stop ends without rows: a view of many rows is not read to its end.
TEST_F(KeptCurvesTest, ReadOfRowsEndsWhenStopped)
{
    Exec(db, "CREATE TABLE many (ts INTEGER, v);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
             "INSERT INTO many SELECT i, i % 7 FROM n;");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto read = [raw](const std::atomic<bool>* stopped) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT ts, v FROM many", -1, &statement, nullptr), SQLITE_OK);
        auto rows = Vorn::Module::QLV::CurveRows::Read(statement, 2, stopped);
        sqlite3_finalize(statement);
        return rows;
    };
    std::atomic<bool> stopped{false};
    const auto whole = read(&stopped);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->Count(), 20000u);
    stopped = true;
    EXPECT_FALSE(read(&stopped).has_value());
    sqlite3_close(raw);
}

}  // namespace
