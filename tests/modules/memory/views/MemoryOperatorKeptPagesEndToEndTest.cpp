// "Memory/view/operator" pages kept between requests, as the front end meets them: a changed
// re-import, a reset and a change of baseline (or of the baseline's files) never serve a page of
// the old rows, new orders of what is kept answer as a backend that never kept anything, and the
// compare's pages are slices of one ordering, whichever page comes first; the orders of the
// columns read ahead at the import's end answer as the page statement, asked at once.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "modules/memory/TextMemoryDataBase.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::MemoryRankFiles;
using Vorn::Test::MemoryViewSession;
using Vorn::Test::RankParams;

// `count` operators named `prefix` plus a number, sizes and times with ties.
MemoryRankFiles Rank(const std::string& prefix, int count)
{
    MemoryRankFiles files;
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    std::vector<std::string> operators;
    for (int i = 0; i < count; ++i) {
        // Allocation times cycle through 20, 25, 30 and 35, names through six and sizes through
        // three, so ties are the rule and only a settled tie order gives repeatable pages. With
        // prefix "Old", i = 7 gives name Old1, size 2, allocation 20 + 3 * 5 = 35 and release 45.
        const int allocation = 20 + (i % 4) * 5;
        // Every fifth operator has an empty release field, which puts rows without a release time
        // into each order that is asked for.
        const std::string release = i % 5 == 0 ? "" : std::to_string(allocation + 10);
        operators.push_back(prefix + std::to_string(i % 6) + "," + std::to_string(1 + i % 3) + "," +
                            std::to_string(allocation) + "," + release + ",,1,1,1,2,0.5,1,2,0.5,s1,NPU:0");
    }
    files.operators = operators;
    return files;
}

const std::vector<std::string>& PlainRequests()
{
    // Answers are compared by position in this list. Each page asked for has rows even in the
    // smallest import of nine operators, where page 3 of size 4 still holds the ninth row; an
    // empty page could not tell old rows from new ones.
    static const std::vector<std::string> requests = {
        R"("type":"Overall","currentPage":1,"pageSize":4)",
        R"("type":"Overall","currentPage":3,"pageSize":4)",
        R"("type":"Overall","currentPage":2,"pageSize":4,"orderBy":"size","order":"descend")",
        R"("type":"Overall","currentPage":1,"pageSize":4,"orderBy":"releaseTime","order":"ascend")",
        R"("type":"Overall","currentPage":1,"pageSize":50,"filters":{"name":"1"})",
        R"("type":"Overall","currentPage":1,"pageSize":50,"orderBy":"name","order":"descend")",
        R"("type":"Overall","currentPage":2,"pageSize":5,"orderBy":"allocationTime","order":"descend")",
        R"("type":"Overall","currentPage":1,"pageSize":50,"orderBy":"duration","order":"ascend")",
        R"("type":"Overall","currentPage":1,"pageSize":50,"orderBy":"size","filters":{"name":"2"})",
    };
    return requests;
}

const std::vector<std::string>& CompareRequests()
{
    // The first three entries must stay in this order: the slice test reads position 0 as page 2,
    // position 1 as page 1 and position 2 as the long page. Page 2 comes first so that the
    // ordering is not started by a request for the first page.
    static const std::vector<std::string> requests = {
        R"("type":"Overall","isCompare":true,"currentPage":2,"pageSize":4,"orderBy":"size","order":"descend")",
        R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":4,"orderBy":"size","order":"descend")",
        R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"orderBy":"size","order":"descend")",
        R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"searchName":"1")",
        R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"orderBy":"allocationTime","order":"descend")",
        R"("type":"Overall","isCompare":true,"currentPage":2,"pageSize":3,"orderBy":"releaseTime","order":"ascend")",
        R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"orderBy":"name","order":"descend")",
        R"("type":"Overall","isCompare":true,"currentPage":1,"pageSize":100,"orderBy":"activeDuration","order":"ascend","startTime":0,"endTime":1)",
    };
    return requests;
}

// The imported rank's file read by the page statement itself, for orders that do not depend on
// the time base (every time column is read from it).
class StatementOracle : public Vorn::Module::Memory::TextMemoryDataBase {
public:
    // The oracle has its own connection and its own mutex, so it shares nothing with the backend
    // under test except the database file.
    explicit StatementOracle(const fs::path& file) : TextMemoryDataBase(std::make_shared<std::recursive_mutex>())
    {
        // A constructor cannot hold a fatal ASSERT, which returns from the function, so a failed
        // open is only recorded here and the test goes on.
        EXPECT_TRUE(OpenDb(file.string(), false)) << file;
    }

    // The total, then the row ids of one page on device 0.
    std::vector<std::string> Page(const std::string& order, bool descending, int pageSize, int page)
    {
        // The rows are put together from the same building blocks as the class's page statement.
        // Just the first two selected columns are read below, the total and the row id; the others
        // matter only through the order.
        std::string sql = " SELECT " + BuildOperatorSelectList(0) + OperatorRowsSource();
        // An empty order adds no order clause, the counterpart of a request without "orderBy".
        if (!order.empty()) {
            sql += BuildOperatorOrderClause(order, descending);
        }
        sql += OPERATOR_PAGE_CLAUSE;
        // If the statement cannot be prepared this stays null; SQLite then refuses the binds and
        // the step, finalizing null does nothing, and the page comes back as the lone "0".
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        // The parameters are, in order, the device, the page size and the number of rows to skip.
        // SQLITE_STATIC is enough because a string literal outlives the statement.
        sqlite3_bind_text(statement, 1, "0", -1, SQLITE_STATIC);
        sqlite3_bind_int(statement, 2, pageSize);
        // Pages count from 1: page 287 of size 7 skips 286 * 7 = 2002 rows.
        sqlite3_bind_int(statement, 3, (page - 1) * pageSize);
        // The total travels on the rows themselves, so a page past the end has none to read. It
        // keeps this "0", the same text AnsweredPage gives for an empty page.
        std::vector<std::string> ids{"0"};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ids.front() = std::to_string(sqlite3_column_int64(statement, 0));
            ids.push_back(std::to_string(sqlite3_column_int64(statement, 1)));
        }
        sqlite3_finalize(statement);
        return ids;
    }
};

// The total, then the row ids of an answer's page.
std::vector<std::string> AnsweredPage(const rapidjson::Document& answer)
{
    // A refused or missing answer becomes its own JSON text, so the comparison with the oracle
    // fails and prints what the backend said. The object check must come first, since the member
    // lookup needs an object.
    if (!answer.IsObject() || !answer["result"].GetBool()) {
        return {JsonText(answer)};
    }
    const auto& body = answer["body"];
    // The total is forced to "0" on an empty page to match the oracle, so this comparison does not
    // check what total the backend sends there.
    std::vector<std::string> ids{body["operatorDetail"].Empty() ? "0" : std::to_string(body["totalNum"].GetInt64())};
    for (const auto& row : body["operatorDetail"].GetArray()) {
        ids.emplace_back(row["compare"]["id"].GetString());
    }
    return ids;
}

class MemoryOperatorKeptPagesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // The session is a parameter because the tests run the same steps against a second, fresh
    // backend. Importing into a folder used before replaces the rank's files, which is how a
    // changed import is made.
    static std::string Import(MemoryViewSession& into, const fs::path& folder, const MemoryRankFiles& files,
                              const std::string& project)
    {
        Vorn::Test::WriteMemoryRank(folder, files);
        const auto ranks = into.Import(project, folder, 1);
        EXPECT_EQ(ranks.size(), 1u) << into.Server().ReadLog();
        // A failed import gives an empty id instead of stopping here, because a fatal assertion
        // cannot be used in a function that returns a value. Callers assert that the id is not
        // empty.
        return ranks.empty() ? "" : ranks.front();
    }

    // The bodies of `requests`, each answered with "result" true.
    static std::vector<std::string> Bodies(MemoryViewSession& of, const std::string& rank,
                                           const std::vector<std::string>& requests)
    {
        std::vector<std::string> bodies;
        for (const auto& request : requests) {
            const auto answer = of.Ask("Memory/view/operator", RankParams(rank, request));
            EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << request << " " << JsonText(answer);
            // An answer that is no object still adds an empty text, so that body i keeps belonging
            // to request i.
            bodies.push_back(answer.IsObject() ? JsonText(answer["body"]) : "");
        }
        return bodies;
    }

    MemoryViewSession session;
    Vorn::Test::TempDir data{"pendrask-memory-kept-pages"};
};

}  // namespace

TEST_F(MemoryOperatorKeptPagesEndToEnd, AChangedImportOrAResetNeverServesTheOldRows)
{
    const fs::path folder = data.Path() / "job";
    const std::string rank = Import(session, folder, Rank("Old", 14), "job");
    ASSERT_FALSE(rank.empty());
    const auto old = Bodies(session, rank, PlainRequests());
    // The first pass may fill whatever the backend keeps; this second pass must give the same
    // bodies whether or not they come from there.
    EXPECT_EQ(Bodies(session, rank, PlainRequests()), old) << "a repeat answers the same";

    // Changed files imported again, then a reset and the files changed once more.
    ASSERT_EQ(Import(session, folder, Rank("New", 11), "job"), rank);
    const auto renewed = Bodies(session, rank, PlainRequests());
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(9001, "timeline", "remote/reset")));
    // The answer is awaited before the next import, so that the import cannot overtake the reset.
    ASSERT_TRUE(session.AwaitAnswer("remote/reset").IsObject()) << session.Server().ReadLog();
    ASSERT_EQ(Import(session, folder, Rank("Third", 9), "job"), rank);
    const auto afterReset = Bodies(session, rank, PlainRequests());

    // The reference backend never sees the "Old" rows. It gets to "Third" by a plain second import
    // without a reset, so both ways of changing the files have to end in the same answers.
    MemoryViewSession fresh;
    ASSERT_TRUE(fresh.IsReady()) << fresh.Server().ReadLog();
    // A folder of its own keeps the reference import from touching the files and the database of
    // the first backend.
    const fs::path copy = data.Path() / "fresh";
    const std::string freshRank = Import(fresh, copy, Rank("New", 11), "job");
    ASSERT_FALSE(freshRank.empty());
    const auto expectedNew = Bodies(fresh, freshRank, PlainRequests());
    ASSERT_EQ(Import(fresh, copy, Rank("Third", 9), "job"), freshRank);
    const auto expectedThird = Bodies(fresh, freshRank, PlainRequests());
    for (size_t i = 0; i < old.size(); ++i) {
        // This check gives the next one its force: it shows that request i can tell the two
        // imports apart, so a page of old rows could not pass as a new one.
        EXPECT_NE(renewed[i], old[i]) << PlainRequests()[i];
        EXPECT_EQ(renewed[i], expectedNew[i]) << PlainRequests()[i];
        EXPECT_EQ(afterReset[i], expectedThird[i]) << PlainRequests()[i];
    }
}

TEST_F(MemoryOperatorKeptPagesEndToEnd, ComparePagesAreSlicesOfOneOrderAndFollowTheBaseline)
{
    // All three projects use the prefix "Old" so that their operators pair by name. None of the
    // six names occurs more often in either baseline than in the current run, hence 16 current
    // operators give 16 pairs and no row known to the baseline alone.
    ASSERT_FALSE(Import(session, data.Path() / "base", Rank("Old", 10), "base").empty());
    ASSERT_FALSE(Import(session, data.Path() / "other", Rank("Old", 4), "other").empty());
    const std::string rank = Import(session, data.Path() / "cur", Rank("Old", 16), "cur");
    ASSERT_FALSE(rank.empty());
    ASSERT_TRUE(session.SetBaseline("base", data.Path() / "base", "cur")) << session.Server().ReadLog();
    const auto first = Bodies(session, rank, CompareRequests());
    EXPECT_EQ(Bodies(session, rank, CompareRequests()), first) << "a repeat answers the same";

    // Page 2 (asked first, so it built the ordering) and page 1 are the slices of the long page.
    rapidjson::Document whole;
    whole.Parse(first[2].c_str());
    ASSERT_EQ(whole["operatorDetail"].Size(), 16u);
    EXPECT_EQ(whole["totalNum"].GetInt64(), 16);
    // Here 1 - page is the zero-based page number: position 0 holds page 2 and starts at row (1 -
    // 0) * 4 = 4 of the long page, position 1 holds page 1 and starts at row 0.
    for (const size_t page : {0u, 1u}) {
        rapidjson::Document slice;
        slice.Parse(first[page].c_str());
        ASSERT_EQ(slice["operatorDetail"].Size(), 4u);
        for (rapidjson::SizeType i = 0; i < 4; ++i) {
            EXPECT_EQ(JsonText(slice["operatorDetail"][i]),
                      JsonText(whole["operatorDetail"][static_cast<rapidjson::SizeType>((1 - page) * 4 + i)]))
                << "page " << 2 - page << " row " << i;
        }
    }

    // Another baseline: every answer is the one a backend that only ever had it gives.
    ASSERT_TRUE(session.SetBaseline("other", data.Path() / "other", "cur")) << session.Server().ReadLog();
    // Rank and requests are the same as before and only the baseline differs, so anything kept
    // without regard to the baseline would show up here.
    const auto switched = Bodies(session, rank, CompareRequests());
    MemoryViewSession fresh;
    ASSERT_TRUE(fresh.IsReady()) << fresh.Server().ReadLog();
    // The fresh backend imports the same folders, rewritten with equal rows. The first backend has
    // given all its answers by now and is not asked again in this test.
    ASSERT_FALSE(Import(fresh, data.Path() / "other", Rank("Old", 4), "other").empty());
    const std::string freshRank = Import(fresh, data.Path() / "cur", Rank("Old", 16), "cur");
    ASSERT_FALSE(freshRank.empty());
    ASSERT_TRUE(fresh.SetBaseline("other", data.Path() / "other", "cur")) << fresh.Server().ReadLog();
    const auto expected = Bodies(fresh, freshRank, CompareRequests());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(switched[i], first[i]) << CompareRequests()[i];
        EXPECT_EQ(switched[i], expected[i]) << CompareRequests()[i];
    }
}

TEST_F(MemoryOperatorKeptPagesEndToEnd, AResetAndAChangedImportNeverServeTheOldPairs)
{
    const fs::path base = data.Path() / "base";
    const fs::path current = data.Path() / "cur";
    ASSERT_FALSE(Import(session, base, Rank("Old", 10), "base").empty());
    std::string rank = Import(session, current, Rank("Old", 16), "cur");
    ASSERT_FALSE(rank.empty());
    ASSERT_TRUE(session.SetBaseline("base", base, "cur")) << session.Server().ReadLog();
    const auto old = Bodies(session, rank, CompareRequests());

    // A reset, then the compared rank's files changed and both imported again.
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(9001, "timeline", "remote/reset")));
    ASSERT_TRUE(session.AwaitAnswer("remote/reset").IsObject()) << session.Server().ReadLog();
    // After the reset both projects are imported and the baseline is set anew. The baseline's rows
    // stay equal, so a difference in the answers can only come from the compared rank, now 13
    // operators instead of 16.
    ASSERT_FALSE(Import(session, base, Rank("Old", 10), "base").empty());
    rank = Import(session, current, Rank("Old", 13), "cur");
    ASSERT_FALSE(rank.empty());
    ASSERT_TRUE(session.SetBaseline("base", base, "cur")) << session.Server().ReadLog();
    const auto renewed = Bodies(session, rank, CompareRequests());

    MemoryViewSession fresh;
    ASSERT_TRUE(fresh.IsReady()) << fresh.Server().ReadLog();
    const fs::path freshBase = data.Path() / "fresh-base";
    ASSERT_FALSE(Import(fresh, freshBase, Rank("Old", 10), "base").empty());
    const std::string freshRank = Import(fresh, data.Path() / "fresh-cur", Rank("Old", 13), "cur");
    ASSERT_FALSE(freshRank.empty());
    ASSERT_TRUE(fresh.SetBaseline("base", freshBase, "cur")) << fresh.Server().ReadLog();
    const auto expected = Bodies(fresh, freshRank, CompareRequests());
    // Position 2 is the page of 100, which holds all pairs: 16 before and 13 after. It is enough
    // to show that the two states can be told apart; the loop below then checks every request.
    EXPECT_NE(renewed[2], old[2]) << "the whole list differs with the compared rows";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(renewed[i], expected[i]) << CompareRequests()[i];
    }
}

TEST_F(MemoryOperatorKeptPagesEndToEnd, OrderedPagesAskedAsTheImportEndsAnswerAsThePageStatement)
{
    // Ties in every order, rows never released, sizes of 0 and names with LIKE's wildcards.
    MemoryRankFiles files = Rank("Ma%t_", 2000);
    // Besides the size of 0, this row has neither a release time nor a stream, so it meets the
    // empty value in two columns. The next one has an empty name and a size with 15 digits before
    // the point, far above the other sizes of at most 3.
    files.operators->push_back("Zero,0,20,,,1,1,1,2,0.5,1,2,0.5,,NPU:0");
    files.operators->push_back(",123456789012345.5,20,30,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0");
    const fs::path folder = data.Path() / "job";
    // The first ordered page is asked as soon as the import answers, while the columns are read.
    const std::string rank = Import(session, folder, files, "job");
    ASSERT_FALSE(rank.empty());
    // The oracle reads the database that the import leaves in the project folder, so it can be
    // opened only once the import has answered.
    StatementOracle oracle(folder / "morvenic_data.db");
    // The empty order stands for a request without "orderBy". Its direction is not sent, so the
    // second round repeats the same requests.
    for (const std::string order : {"size", "name", "duration", "streamPtr", "allocationTotalAllocated", ""}) {
        for (const bool descending : {true, false}) {
            // 2000 + 2 rows make exactly 286 pages of 7. Page 286 is therefore the full last page,
            // and 287 lies just past the end, where both sides give the lone "0".
            for (const int page : {1, 2, 150, 286, 287}) {
                const std::string request = R"("type":"Overall","pageSize":7,"currentPage":)" + std::to_string(page) +
                                            (order.empty() ? "" : R"(,"orderBy":")" + order + R"(","order":")" +
                                                                      (descending ? "descend" : "ascend") + "\"");
                EXPECT_EQ(AnsweredPage(session.Ask("Memory/view/operator", RankParams(rank, request))),
                          oracle.Page(order, descending, 7, page))
                    << request;
            }
        }
    }
}

namespace {

// `count` operators named `prefix` plus a number, spread sizes and times (the first pages of
// their orders settled by the keys alone) and a run of equal sizes.
MemoryRankFiles SpreadRank(const std::string& prefix, int count, int seed)
{
    MemoryRankFiles files;
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    std::vector<std::string> operators;
    for (int i = 0; i < count; ++i) {
        // The products below must fit an int: k * 31 does so up to k = 69273666, which with seed 0
        // allows i up to 8747. The seed shifts the whole series, so two ranks with the same names
        // get different values.
        const int k = i * 7919 + seed * 104729;
        // 7919 and 100003 share no factor, so the allocation times within a rank are all different
        // here. For i = 1 and seed 0, k is 7919, the allocation 7939, the size 48927 and the
        // release 10845.
        const int allocation = 20 + k % 100003;
        const std::string size = i % 5 == 0 ? "8" : std::to_string(1 + (k * 31) % 65521);
        operators.push_back(prefix + std::to_string(i % 6) + "," + size + "," + std::to_string(allocation) + "," +
                            std::to_string(allocation + 1 + (k * 13) % 50021) + ",,1,1,1,2,0.5,1,2,0.5,s1,NPU:0");
    }
    files.operators = operators;
    return files;
}

}  // namespace

// A new order's small pages, asked before its whole order is kept (from the first pairs alone,
// the whole order sorted behind them), their repeats and the pages after them are slices of its
// one long page, with its total.
TEST_F(MemoryOperatorKeptPagesEndToEnd, ComparePagesBeforeTheWholeOrderIsKeptAreItsSlices)
{
    // Each name occurs 100 times in the current run and at most 84 times in the baseline, so there
    // are 600 pairs and the long page of 1000 holds them all.
    ASSERT_FALSE(Import(session, data.Path() / "base", SpreadRank("Op", 500, 3), "base").empty());
    const std::string rank = Import(session, data.Path() / "cur", SpreadRank("Op", 600, 0), "cur");
    ASSERT_FALSE(rank.empty());
    ASSERT_TRUE(session.SetBaseline("base", data.Path() / "base", "cur")) << session.Server().ReadLog();
    // Puts the total in front of the rows, so that one comparison covers both the total and the
    // slice.
    const auto rowsOf = [](const std::string& body) {
        rapidjson::Document page;
        page.Parse(body.c_str());
        std::vector<std::string> rows{std::to_string(page["totalNum"].GetInt64())};
        for (const auto& row : page["operatorDetail"].GetArray()) {
            rows.push_back(JsonText(row));
        }
        return rows;
    };
    for (const std::string order : {"size", "allocationTime", "releaseTime", "name"}) {
        for (const std::string direction : {"descend", "ascend"}) {
            const std::string ordered = R"("type":"Overall","isCompare":true,"orderBy":")" + order +
                                        R"(","order":")" + direction + "\"";
            const auto page = [&ordered](int number, int size) {
                return ordered + R"(,"currentPage":)" + std::to_string(number) + R"(,"pageSize":)" +
                       std::to_string(size);
            };
            // The small pages must be asked before the long one, which would otherwise have the
            // whole order built first. Page 1 is asked at the start, at once again and at the end,
            // so that it is met at different stages of the sorting.
            const auto small = Bodies(session, rank, {page(1, 5), page(1, 5), page(2, 5), page(3, 5), page(1, 5)});
            const auto whole = rowsOf(Bodies(session, rank, {page(1, 1000)}).front());
            // The third small page ends at index 1 + 2 * 5 + 5 = 16 of this list, so a shorter
            // list would send the iterators below past its end.
            ASSERT_GT(whole.size(), 16u) << ordered;
            // These are the page numbers of the five small requests above, in the same order; the
            // two lists have to change together.
            const std::vector<int> numbers = {1, 1, 2, 3, 1};
            for (size_t i = 0; i < small.size(); ++i) {
                const auto rows = rowsOf(small[i]);
                // The 1 steps over the total. Page 2, for example, covers the indices 6 to 10.
                const auto first = whole.begin() + 1 + (numbers[i] - 1) * 5;
                std::vector<std::string> expected{whole.front()};
                expected.insert(expected.end(), first, first + 5);
                EXPECT_EQ(rows, expected) << page(numbers[i], 5) << ", request " << i;
            }
        }
    }
}
