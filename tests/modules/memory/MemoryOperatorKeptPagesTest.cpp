// The kept road of the operator memory pages: every page, order and filter (each order sorted
// from the kept columns) answers what the page statement (window count, LIMIT and OFFSET) answers
// on a rank with ties, empty cells and "NA" cells, and a write never leaves an old page behind;
// the compare's kept pair ids, built from the key columns alone or from both sides' kept columns,
// give the pairs and order of the whole rows (the oracles MatchOperators and FilterSortComparisons).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "modules/memory/MemoryParse.h"
#include "modules/memory/OperatorColumnsReadAhead.h"
#include "modules/memory/OperatorComparison.h"
#include "modules/memory/OperatorPairing.h"
#include "modules/memory/QueryMemoryOperatorHandler.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "common/ReadAhead.h"
#include "tests/modules/memory/MemoryComparisonOracle.h"
#include "tests/support/MemoryCsvFixture.h"
#include "tests/support/MemoryQueryParams.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/ProcessorBudget.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Memory;
using Vorn::Protocol::MemoryOperator;
using Vorn::Protocol::MemoryOperatorParams;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// 47 rows on device 0 with few distinct values per column, so that every order has ties;
// times empty, "NA" or before the time base here and there.
std::string OperatorCsv()
{
    // Row i takes names[i % 4], so "MatMul", "Add" and "Ma%t" get 12 rows each and "add_1" gets
    // 11. "Add" and "add_1" differ in case, and the percent sign is a real character of one name,
    // so that a filter typed with either shows how it was matched.
    const Strings names = {"MatMul", "Add", "Ma%t", "add_1"};
    const Strings releases = {"NA", "", "0"};
    std::string csv = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER_DURATION_FIRST) + "\n";
    for (int i = 0; i < 47; ++i) {
        // Rows 0, 9, 18 and so on are allocated at 500, below the 1000 of the record line that
        // Import writes. The others take one of five times from 1000 to 3000, which keeps ties in
        // the time orders.
        const int allocation = i % 9 == 0 ? 500 : 1000 + (i % 5) * 500;
        // Each fourth row takes an odd release: row 3 gives "NA", row 7 an empty cell, row 11 a
        // "0". The others add 0, 250 or 500 to the allocation, so a row with i % 3 == 0 is
        // released at the moment it is allocated.
        const std::string release = i % 4 == 3 ? releases[i % 3] : std::to_string(allocation + (i % 3) * 250);
        const std::string activeRelease = i % 6 == 0 ? "NA" : std::to_string(allocation + 100);
        const std::string allocationText = i % 11 == 5 ? "" : std::to_string(allocation);
        // The cells must stay in the header's column order. Row 1 comes out as Add, size 16,
        // allocated 1500, released 1750, duration 10, active release 1600, active duration 1,
        // stream "s2". Rows divisible by 3 have no stream, and rows divisible by 7 leave one of
        // the totals empty.
        csv += names[i % 4] + "," + std::to_string((i % 3) * 16) + "," + allocationText + "," + release + "," +
               std::to_string((i % 2) * 10) + "," + activeRelease + "," + std::to_string(i % 4) + "," +
               std::to_string(i % 3) + ".5,2,3," + (i % 7 == 0 ? "" : "4") + ",5,6," +
               (i % 3 == 0 ? "" : (i % 2 == 0 ? "s1" : "s2")) + ",NPU:0\n";
    }
    return csv;
}

// Deriving from the real database gives the tests its raw connection and its own SQL builders, so
// the expected page comes from the same select list and clauses but is run here by hand, past
// whatever the class keeps.
class PagedDatabase : public TextMemoryDataBase {
public:
    // Each instance makes its own mutex, so two databases open in one test share no lock through
    // it.
    PagedDatabase() : TextMemoryDataBase(std::make_shared<std::recursive_mutex>()) {}

    // The page as the page statement alone answers it: (total, "id name" per row).
    std::pair<int64_t, Strings> StatementPage(const MemoryOperatorParams& params, uint64_t timeBase)
    {
        // The select list is built for one time base, so the caller must pass the same base to the
        // road under test or the times and their filters differ.
        std::string sql = " SELECT " + BuildOperatorSelectList(timeBase) + " FROM operator WHERE deviceId = ? ";
        // The checks in this method are EXPECT and not ASSERT because gtest's ASSERT macros return
        // without a value and so need a void function.
        EXPECT_TRUE(AppendOperatorClauses(params, sql));
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        // SQLite numbers its parameters from 1. The binds below must follow the order of the
        // placeholders in the text: device, name filters, range pairs, page size, offset. A clause
        // added to the statement needs its bind at the same place here.
        int index = 1;
        sqlite3_bind_text(statement, index++, params.deviceId.c_str(), -1, SQLITE_TRANSIENT);
        for (const auto& [key, value] : params.filters) {
            // The pattern is a temporary string, gone at the end of this line, so SQLITE_TRANSIENT
            // is needed to make SQLite take its own copy. A percent sign within the value is
            // passed on as it stands.
            sqlite3_bind_text(statement, index++, ("%" + value + "%").c_str(), -1, SQLITE_TRANSIENT);
        }
        for (const auto& [key, range] : params.rangeFilters) {
            sqlite3_bind_double(statement, index++, range.first);
            sqlite3_bind_double(statement, index++, range.second);
        }
        sqlite3_bind_int64(statement, index++, params.pageSize);
        // The offset counts the rows before the page: page 3 of 5 rows skips 10. Pages start at 1,
        // as page 1 must skip none.
        sqlite3_bind_int64(statement, index, (params.currentPage - 1) * params.pageSize);
        // The total travels in the rows themselves, so a page past the end, having no row, leaves
        // it at 0 even when earlier pages have rows. The kept road is held to the same answer.
        std::pair<int64_t, Strings> page{0, {}};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            page.first = sqlite3_column_int64(statement, 0);
            page.second.push_back(std::to_string(sqlite3_column_int64(statement, 1)) + " " +
                                  reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
        }
        sqlite3_finalize(statement);
        return page;
    }

    // Row r takes names[r % names.size()], its bytes as given; nullopt stores NULL.
    void RenameRows(const std::vector<std::optional<std::string>>& names)
    {
        // One statement is run once for each name. Row ids with the same remainder share a name:
        // with three names, rows 1, 4 and 7 take names[1]. No row matches two remainders, so the
        // order of the runs does not matter, and an empty list changes nothing.
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "UPDATE operator SET name = ? WHERE rowid % ? = ?", -1, &statement,
                                     nullptr),
                  SQLITE_OK);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].has_value()) {
                // The length is given instead of -1, or SQLite would stop at the first NUL byte
                // and store a shorter name. An empty string still has a non-null pointer, so it is
                // stored as empty text and stays apart from NULL.
                sqlite3_bind_text(statement, 1, names[i]->data(), static_cast<int>(names[i]->size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, 1);
            }
            sqlite3_bind_int64(statement, 2, static_cast<int64_t>(names.size()));
            sqlite3_bind_int64(statement, 3, static_cast<int64_t>(i));
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
            // A statement that has been stepped must be reset before new values can be bound to it
            // for the next name.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
};

// A baseline side: names shared, only here ("Conv") and missing ("Ma%t"), repeated unevenly.
std::string BaselineCsv()
{
    // "MatMul" stands twice among the five names, so the 29 rows give it 12, "Conv" and "add_1" 6
    // each and "Add" 5. Against the 12, 0, 11 and 12 rows of the other side, that leaves names
    // with equal counts, names with a surplus and names with no partner.
    const Strings names = {"MatMul", "Conv", "add_1", "MatMul", "Add"};
    std::string csv = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER_DURATION_FIRST) + "\n";
    for (int i = 0; i < 29; ++i) {
        const int allocation = 1000 + (i % 4) * 500;
        // i % 5 == 2 is also the place of "add_1" in the names, so each baseline row of that name
        // has an empty release. Otherwise even rows are released when they are allocated and odd
        // rows 500 later.
        const std::string release = i % 5 == 2 ? "" : std::to_string(allocation + (i % 2) * 500);
        csv += names[i % 5] + "," + std::to_string((i % 4) * 8) + "," + std::to_string(allocation) + "," + release +
               ",10," + (i % 3 == 0 ? "NA" : std::to_string(allocation + 50)) + ",1," + std::to_string(i % 2) +
               ",2,3,4,5,6,s1,NPU:0\n";
    }
    return csv;
}

// Every field of a row, to compare rows whole.
std::string RowText(const MemoryOperator& row)
{
    // The times are joined as the texts they are, so "NA" and an empty cell stay different from
    // each other and from any number.
    std::string text = row.id + "|" + row.name + "|" + row.allocationTime + "|" + row.releaseTime + "|" +
                       row.activeReleaseTime + "|" + row.streamPtr + "|" + row.deviceId;
    for (const double value : {row.size, row.duration, row.activeDuration, row.allocationTotalAllocated,
                               row.allocationTotalReserved, row.allocationTotalActive, row.releaseTotalAllocated,
                               row.releaseTotalReserved, row.releaseTotalActive}) {
        // std::to_string writes six decimals, so two values that differ further down give the same
        // text.
        text += "|" + std::to_string(value);
    }
    return text;
}

// The text has the same "id name" form that StatementPage builds, which lets the two lists be
// compared directly, order included.
Strings IdsAndNames(const std::vector<MemoryOperator>& rows)
{
    Strings texts;
    for (const auto& row : rows) {
        texts.push_back(row.id + " " + row.name);
    }
    return texts;
}

// Each test gets a fresh folder and an imported rank in `database`; a test that needs a second
// side imports it into a PagedDatabase of its own.
class MemoryOperatorKeptPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ParseStatusManager::Instance().SetImportResponded();
        // The time manager is a singleton that outlives a test. Without the reset, the smallest
        // timestamp could still be that of an earlier test's import.
        TraceTimeManager::Instance().Reset();
        Import("rank", OperatorCsv(), database);
        // The base is read after the import, which is what supplies the timestamps. It is then
        // held fixed for the whole test; the imports that follow write the same record line.
        timeBase = TraceTimeManager::Instance().GetMinTimestamp();
    }

    // Going through CSV files and the real parser gives the tables the form a user's import gives
    // them. The ASSERTs end this method alone, so a failed import is reported here while the
    // calling test goes on.
    void Import(const std::string& name, const std::string& operators, PagedDatabase& into)
    {
        // The folder is named after the import, so two imports in one test need different names or
        // the second would write over the files of the first.
        const fs::path folder = dir.Path() / name;
        Vorn::Test::WriteFile(folder / "memory_record.csv",
                              std::string(Vorn::Test::MEMORY_RECORD_HEADER) + "\nAPP,1000,0,40,0,,NPU:0\n");
        Vorn::Test::WriteFile(folder / "operator_memory.csv", operators);
        const std::string db = (folder / "morvenic_data.db").string();
        ASSERT_TRUE(MemoryParse::Instance().Parse({}, db, folder.string(), db));
        // Parse hands the work on and may return before it is done. The database is opened after
        // this wait, so that the reads find the finished tables.
        ParseStatusManager::Instance().WaitParseFinished({db});
        ASSERT_TRUE(into.OpenDb(db, false));
        ASSERT_TRUE(into.IsParseFinished());
    }
    void TearDown() override { MemoryParse::Instance().Reset(); }

    // Every page of `params` (and one past the end) answers as the page statement does.
    void ExpectEveryPageAsTheStatement(MemoryOperatorParams params, const std::string& label)
    {
        // At 5 rows a page the 47 rows fill ten pages, the last with 2 rows, and page 11 lies past
        // the end. A filter that keeps fewer rows puts more of the eleven pages past the end.
        params.pageSize = 5;
        ExpectPagesAsTheStatement(database, params, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, label);
    }

    void ExpectPagesAsTheStatement(PagedDatabase& of, MemoryOperatorParams params, const std::vector<int64_t>& pages,
                                   const std::string& label)
    {
        // `params` is this method's own copy, so setting the page on it leaves the caller's
        // request as it was. The total and the rows are both compared, since a right page with a
        // wrong count would still mislead the page bar.
        for (const int64_t page : pages) {
            params.currentPage = page;
            const auto expected = of.StatementPage(params, timeBase);
            std::vector<MemoryOperator> rows;
            EXPECT_EQ(of.QueryOperatorDetailFrom(params, rows, timeBase, 0), expected.first)
                << label << " page " << page;
            EXPECT_EQ(IdsAndNames(rows), expected.second) << label << " page " << page;
        }
    }

    // Members are destroyed in reverse order. With the folder declared first, the database goes
    // before the directory that holds its file is removed.
    Vorn::Test::TempDir dir{"pendrask-memory-kept-pages"};
    PagedDatabase database;
    uint64_t timeBase = 0;
};

// "compare/baseline" per pair, -1 for a side without a row: the old road's pairs and the new
// road's ids compare as the same texts.
Strings PairTexts(const std::vector<Vorn::Protocol::MemoryOperatorComparison>& pairs)
{
    Strings texts;
    for (const auto& pair : pairs) {
        // A row that is missing from a pair has an empty id here, and it must be written as the
        // number that the id pairs use for it.
        texts.push_back((pair.compare.id.empty() ? "-1" : pair.compare.id) + "/" +
                        (pair.baseline.id.empty() ? "-1" : pair.baseline.id));
    }
    return texts;
}

Strings PairTexts(const std::vector<OperatorPairIds>& pairs)
{
    Strings texts;
    for (const auto& pair : pairs) {
        // The number for a missing row is printed as it is, and it must read "-1" for these texts
        // to match those of the whole-row pairs.
        texts.push_back(std::to_string(pair.compare) + "/" + std::to_string(pair.baseline));
    }
    return texts;
}

// The shown pairs as the compare builds them: each side's key rows read into one pairing.
std::vector<OperatorPairIds> KeyReadPairIds(const MemoryOperatorParams& params, VirtualMemoryDataBase& compare,
                                            uint64_t compareOffset, VirtualMemoryDataBase& baseline,
                                            uint64_t baselineOffset)
{
    // The pairing is made from the request, because it also filters and sorts what it pairs, and
    // it names the key read that it needs for that.
    OperatorPairing pairing(params);
    VirtualMemoryDataBase::OperatorKeyRead keys = pairing.KeyRead();
    // With a key read given, the rows go to `visit` and none should land in this vector; it is
    // there for the signature and is checked to be empty at the end.
    std::vector<MemoryOperator> unread;
    keys.visit = [&pairing](const auto& row) { pairing.Add(CompareSide::COMPARE, row); };
    // The braces hold the optional parts of the read: no list of ids in the first place, the key
    // read in the last. The compare side is read to its end before the visitor is exchanged for
    // the baseline's.
    EXPECT_TRUE(compare.ReadOperatorTable(params, unread, compareOffset, {nullptr, {}, &keys}));
    keys.visit = [&pairing](const auto& row) { pairing.Add(CompareSide::BASELINE, row); };
    EXPECT_TRUE(baseline.ReadOperatorTable(params, unread, baselineOffset, {nullptr, {}, &keys}));
    EXPECT_TRUE(unread.empty());
    // The shown pairs are taken once both sides are in, since a name's partner may come with the
    // last baseline row.
    return pairing.TakeShownPairIds();
}

// The shown pairs as the compare's build reads them: both sides' key reads prepared, then run
// at the same time on two threads, the baseline's rows added after every compare row.
std::vector<OperatorPairIds> PreparedPairIds(const MemoryOperatorParams& params, VirtualMemoryDataBase& compare,
                                             VirtualMemoryDataBase& baseline)
{
    using KeyRow = VirtualMemoryDataBase::OperatorKeyRow;
    // The pairing is touched by the calling thread alone: compare rows go in as they are read,
    // while the baseline's wait in a vector until its thread has ended. The pairing thus needs no
    // lock and sees the sides in the same order as in KeyReadPairIds.
    OperatorPairing pairing(params);
    std::unique_ptr<VirtualMemoryDataBase::OperatorKeyScan> scans[2];
    std::vector<MemoryOperator> unread;
    VirtualMemoryDataBase::OperatorKeyRead keys = pairing.KeyRead();
    // With `prepared` set, the read hands back a scan to be run later instead of visiting rows
    // now, so no visitor is set here. Both scans are made before either is run.
    keys.prepared = &scans[0];
    EXPECT_TRUE(compare.ReadOperatorTable(params, unread, 0, {nullptr, {}, &keys}));
    keys.prepared = &scans[1];
    EXPECT_TRUE(baseline.ReadOperatorTable(params, unread, 0, {nullptr, {}, &keys}));
    // Both pointers are followed below, one of them on another thread, so a missing scan must end
    // the helper here.
    if (scans[0] == nullptr || scans[1] == nullptr) {
        ADD_FAILURE() << "a key read was not prepared";
        return {};
    }
    std::vector<std::pair<KeyRow, std::optional<std::string>>> baselineRows;
    bool baselineRead = false;
    {
        // The thread is joined when the inner block closes. Its flag and its rows are read after
        // that point, so they are never looked at while it may still write them.
        const std::jthread reader([&] {
            baselineRead = scans[1]->Run([&baselineRows](const KeyRow& row) {
                // The name is a view into memory that the scan owns, so it is copied before the
                // visitor returns. A null pointer stands for a NULL name and is kept as nullopt,
                // since an empty string would merge it with the rows whose name is really empty.
                baselineRows.emplace_back(row, row.name.data() == nullptr ? std::nullopt
                                                                          : std::optional<std::string>(row.name));
            });
        });
        EXPECT_TRUE(scans[0]->Run([&pairing](const KeyRow& row) { pairing.Add(CompareSide::COMPARE, row); }));
    }
    EXPECT_TRUE(baselineRead);
    for (auto& [row, name] : baselineRows) {
        // The views are set again here, once the vector is full. Set while it grew, they would
        // point into strings that a reallocation moves, and a short string keeps its characters
        // inside the object.
        row.name = name.has_value() ? std::string_view(*name) : std::string_view{};
        pairing.Add(CompareSide::BASELINE, row);
    }
    EXPECT_TRUE(unread.empty());
    return pairing.TakeShownPairIds();
}

// The shown pairs as the compare's kept road gives them: both sides' kept columns paired once,
// then filtered and sorted; nullopt when that road leaves the request to the key rows.
std::optional<std::vector<OperatorPairIds>> ColumnPairIds(const MemoryOperatorParams& params,
                                                          VirtualMemoryDataBase& compare, uint64_t compareBase,
                                                          VirtualMemoryDataBase& baseline, uint64_t baselineBase)
{
    // Each side has its own base. The kept columns take base and offset as one sum, where the
    // table reads take the offset alone: an offset of 250 there is timeBase + 250 here.
    const auto compareColumns = compare.KeptOperatorColumns(params.deviceId, compareBase);
    const auto baselineColumns = baseline.KeptOperatorColumns(params.deviceId, baselineBase);
    EXPECT_TRUE(compareColumns != nullptr && baselineColumns != nullptr);
    // A new comparison is built on each call, so the pairing itself is done again for each request
    // and not only the filter and the sort.
    return OperatorComparison(compareColumns, baselineColumns).ShownPairIds(params);
}

}  // namespace

// Crosses nine filters with each sortable column and no order at all, up and down, eleven pages
// each. The full cross matters because ties are cut at different places for each filter and page,
// and a tie broken differently shows up as rows swapped between neighbouring pages.
TEST_F(MemoryOperatorKeptPagesTest, EveryPageOrderAndFilterAnswersAsThePageStatement)
{
    // Every order below is sorted from the kept columns, not by the statement.
    const auto columns = database.KeptOperatorColumns("0", timeBase);
    // An ASSERT, as the checks that follow read through the pointer.
    ASSERT_NE(columns, nullptr);
    for (size_t column = 0; column < columns->exact.size(); ++column) {
        // These flags are checked first so that a failure of the kept columns to carry an order is
        // reported here, by the name of its key, and does not hide behind pages that agree.
        EXPECT_TRUE(columns->exact[column]) << OPERATOR_NUMBER_KEYS[column];
    }
    EXPECT_TRUE(columns->names.ordered && columns->streams.ordered);
    // The defaults ask for nothing: -1 at both ends is no window and "Overall" no grouping by
    // stream, so each case below names just what it changes.
    struct Filter {
        std::string label;
        std::map<std::string, std::string> filters;
        std::map<std::string, std::pair<double, double>> ranges;
        std::string type = "Overall";
        double start = -1;
        double end = -1;
        bool within = false;
    };
    // "add" reaches "Add" and "add_1" when case is ignored. "Ma%t" finds "MatMul" too if its
    // percent sign acts as a wildcard and just the 12 literal names if not, so both roads must
    // read it alike. "absent" matches nothing and checks the empty answer with total 0.
    const std::vector<Filter> filters = {
        {"all", {}, {}},
        {"name like", {{"name", "add"}}, {}},
        {"name wildcard", {{"name", "Ma%t"}}, {}},
        {"size range", {}, {{"size", {10, 40}}}},
        {"two ranges", {}, {{"size", {0, 20}}, {"duration", {0.005, 1}}}},
        {"stream", {}, {}, "Stream"},
        {"alive in a window", {}, {}, "Overall", 0.2, 1.1},
        {"changed in a window", {}, {}, "Overall", 0.2, 1.1, true},
        {"nothing", {{"name", "absent"}}, {}},
    };
    // The empty string asks for no order, which must still give a fixed sequence of rows.
    Strings orders = {""};
    for (const auto& column : Vorn::Protocol::MemoryOperatorColumns()) {
        if (column.sortable) {
            orders.emplace_back(column.key);
        }
    }
    // The orders come from the column table, so this guards against a table that lost its sortable
    // columns and left the loops with little to check.
    ASSERT_GT(orders.size(), 10u);
    for (const auto& filter : filters) {
        for (const auto& order : orders) {
            for (const bool descending : {false, true}) {
                // The request is made anew for each combination, so no field of the one before
                // lingers in it.
                auto params = Vorn::Test::MemoryOperatorPage();
                params.filters = filter.filters;
                params.rangeFilters = filter.ranges;
                params.type = filter.type;
                params.startTime = filter.start;
                params.endTime = filter.end;
                params.isOnlyShowAllocatedOrReleasedWithinInterval = filter.within;
                params.orderBy = order;
                params.order = descending;
                ExpectEveryPageAsTheStatement(params, filter.label + " by '" + order + "'" +
                                                          (descending ? " descending" : ""));
            }
        }
    }
}

// The first query gives the database a page to keep. The test then changes one thing at a time,
// first the offset and then the rows, and asks the same question again: an answer that is still
// the first one shows that the old page was used.
TEST_F(MemoryOperatorKeptPagesTest, ATimeBaseOrAWriteIsNeverAnsweredFromAnOldPage)
{
    auto params = Vorn::Test::MemoryOperatorPage();
    params.orderBy = "allocationTime";
    std::vector<MemoryOperator> before;
    ASSERT_EQ(database.QueryOperatorDetailFrom(params, before, timeBase, 0), 47);

    std::vector<MemoryOperator> shifted;
    // The count does not depend on the base and must stay at 47; what has to change is the text of
    // the times.
    ASSERT_EQ(database.QueryOperatorDetailFrom(params, shifted, timeBase, 1000), 47);
    const auto times = [](const std::vector<MemoryOperator>& rows) {
        std::string texts;
        for (const auto& row : rows) {
            texts += row.allocationTime + ";";
        }
        return texts;
    };
    EXPECT_NE(times(shifted), times(before)) << "another time base";

    OperatorMemoryRow row;
    row.name = "Late";
    row.size = 1;
    row.allocationTime = 1;
    row.deviceId = "0";
    database.AddOperator(row);
    // Added operators wait in a buffer until they are flushed, so the query below must come after
    // this call to find the row in the table.
    database.FlushPendingOperators();
    // One page of 100 holds all 48 rows, so the new row is compared wherever the order puts it.
    params.pageSize = 100;
    std::vector<MemoryOperator> after;
    EXPECT_EQ(database.QueryOperatorDetailFrom(params, after, timeBase, 0), 48);
    EXPECT_EQ(IdsAndNames(after), database.StatementPage(params, timeBase).second);
}

// Reads the columns on the scheduler's thread through a second database object on the same file,
// waits for them, and then asks for pages from that object. Using a separate object means that its
// pages cannot come from anything `database` has kept.
TEST_F(MemoryOperatorKeptPagesTest, ColumnsReadAheadAnswerEveryOrderAsThePageStatement)
{
    // A stopped read keeps nothing: the page that follows reads the rows itself.
    const std::atomic<bool> stopped{true};
    EXPECT_EQ(database.KeptOperatorColumns("0", timeBase, &stopped), nullptr);

    const auto ahead = std::make_shared<PagedDatabase>();
    ASSERT_TRUE(ahead->OpenDb(database.GetDbPath(), false));
    OperatorColumnsReadAhead readAhead(std::make_shared<Vorn::Module::ReadAhead::Scheduler>(1, 1));
    readAhead.Queue(ahead, "0", timeBase);
    // Polls once a millisecond, at most 10000 times, so a read that never ends fails the ASSERT
    // below instead of hanging the run. Path, device and time base together are the key of a read,
    // and all three must match those that were queued.
    for (int waited = 0; !readAhead.Done(ahead->GetDbPath(), "0", timeBase) && waited < 10000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(readAhead.Done(ahead->GetDbPath(), "0", timeBase));
    // The pointer is held through the loops, so that the last check can tell whether the object is
    // still the same one and not an equal copy read again.
    const auto columns = ahead->KeptOperatorColumns("0", timeBase);
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->ids.size(), 47u);
    for (const std::string order : {"", "name", "size", "allocationTime", "releaseTime", "activeReleaseTime",
                                    "duration", "streamPtr"}) {
        for (const bool descending : {false, true}) {
            auto params = Vorn::Test::MemoryOperatorPage();
            params.orderBy = order;
            params.order = descending;
            params.pageSize = 5;
            // At 5 rows a page these are two pages at the start, one in the middle, the last with
            // its 2 rows and one past the end.
            ExpectPagesAsTheStatement(*ahead, params, {1, 2, 5, 10, 11},
                                      "read ahead, by '" + order + "'" + (descending ? " descending" : ""));
        }
    }
    // Compares the pointers and not the contents: columns read a second time would be equal but
    // would sit in another object.
    EXPECT_EQ(ahead->KeptOperatorColumns("0", timeBase), columns) << "the pages sorted what was read ahead";
}

// Renames the rows of both sides before the first compare read, then lets the key rows and the
// kept columns each pair them and holds both against the oracle run on the whole rows. The oracle
// works on std::string names, which compare by their full bytes.
TEST_F(MemoryOperatorKeptPagesTest, ComparePairsOfAwkwardNamesAreThePairsOfWholeRows)
{
    // A NUL inside a name, a name that is its prefix, bytes that are not UTF-8, NULL beside the
    // empty name, and names equal but for case: grouped by their bytes as the whole rows are.
    using namespace std::string_literals;
    // The s suffix is needed for the names with a NUL: a plain literal would be taken up to its
    // first NUL, and "Mat\0Mul" would become a second "Mat".
    const std::vector<std::optional<std::string>> names = {
        "Mat\0Mul"s, "Mat"s, "\xff\xfe"s, std::nullopt, ""s, "matmul"s, "MatMul"s, "MATMUL"s, "Mat\0"s};
    PagedDatabase baseline;
    Import("baseline", BaselineCsv(), baseline);
    database.RenameRows(names);
    // The baseline takes the list backwards without its first two entries, seven names in all.
    // "Mat\0Mul" and "Mat" are thus on the compare side alone, and the shared names fall on other
    // rows than they do there.
    baseline.RenameRows({names.rbegin(), names.rend() - 2});
    std::vector<MemoryOperator> wholeCompare;
    std::vector<MemoryOperator> wholeBaseline;
    ASSERT_TRUE(database.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeCompare, 0));
    ASSERT_TRUE(baseline.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeBaseline, 0));
    // Makes sure that the NUL survived both the write and the whole-row read. If it had been cut,
    // the two sides could agree and the case would prove nothing.
    ASSERT_TRUE(std::any_of(wholeCompare.begin(), wholeCompare.end(),
                            [](const MemoryOperator& row) { return row.name == "Mat\0Mul"s; }));
    // The last search is a single NUL byte, which a search by C string would take for an empty one
    // and so let everything through. The label gives the length because the byte itself cannot be
    // shown.
    for (const std::string& search : {""s, "Mat"s, "\0"s}) {
        for (const std::string& order : {""s, "name"s, "size"s}) {
            for (const bool descending : {false, true}) {
                auto params = Vorn::Test::MemoryOperatorPage();
                params.searchName = search;
                params.orderBy = order;
                params.order = descending;
                // The oracle filters and sorts its pairs in place, so it starts from freshly
                // matched ones for each request.
                auto expected = Vorn::Test::MatchOperators(wholeCompare, wholeBaseline);
                Vorn::Test::FilterSortComparisons(params, expected);
                const std::string label = "search of " + std::to_string(search.size()) + " bytes by '" + order +
                                          "'" + (descending ? " descending" : "");
                EXPECT_EQ(PairTexts(KeyReadPairIds(params, database, 0, baseline, 0)), PairTexts(expected)) << label;
                const auto kept = ColumnPairIds(params, database, timeBase, baseline, timeBase);
                ASSERT_TRUE(kept.has_value()) << label;
                EXPECT_EQ(PairTexts(*kept), PairTexts(expected)) << label;
            }
        }
    }
}

// Checks three things for each request: the pair ids from the key rows, those from the kept
// columns, and that reading the rows back by those ids gives whole rows in the order of the pairs.
// The last is what turns a page of ids into the rows that are shown.
TEST_F(MemoryOperatorKeptPagesTest, ComparePairIdsFromKeyColumnsGiveThePairsOfWholeRows)
{
    PagedDatabase baseline;
    Import("baseline", BaselineCsv(), baseline);
    // The sides get different offsets, so a road that used one base for both would shift each time
    // difference, and with it the time orders and the window, by the same amount.
    constexpr uint64_t BASELINE_OFFSET = 250;
    using Handler = QueryMemoryOperatorHandler;
    // The limits of int64_t leave the size unbounded, and -1 at both ends is no window.
    struct Filter {
        std::string label;
        std::string search;
        int64_t minSize = std::numeric_limits<int64_t>::min();
        int64_t maxSize = std::numeric_limits<int64_t>::max();
        double start = -1;
        double end = -1;
        bool within = false;
    };
    // The size bounds apply to the difference of a pair and not to the size of a row: 16 against
    // 16 gives 0 and stays between -8 and 8, while 32 against 8 gives 24 and falls out.
    const std::vector<Filter> filters = {
        {"all", ""},
        {"name", "a"},
        {"size bounds", "", -8, 8},
        {"alive in a window", "", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0.2, 1.1},
        {"changed in a window", "", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0.2,
         1.1, true},
    };
    Strings orders = {""};
    for (const auto& column : Vorn::Protocol::MemoryOperatorColumns()) {
        if (column.sortable) {
            orders.emplace_back(column.key);
        }
    }
    // The whole rows are read once, without filter or order, and serve each request below. The
    // baseline takes the same offset here as in its key read.
    std::vector<MemoryOperator> wholeCompare;
    std::vector<MemoryOperator> wholeBaseline;
    ASSERT_TRUE(database.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeCompare, 0));
    ASSERT_TRUE(baseline.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeBaseline, BASELINE_OFFSET));
    for (const auto& filter : filters) {
        for (const auto& order : orders) {
            for (const bool descending : {false, true}) {
                auto params = Vorn::Test::MemoryOperatorPage();
                params.searchName = filter.search;
                params.minSize = filter.minSize;
                params.maxSize = filter.maxSize;
                params.startTime = filter.start;
                params.endTime = filter.end;
                params.isOnlyShowAllocatedOrReleasedWithinInterval = filter.within;
                params.orderBy = order;
                params.order = descending;
                const std::string label = filter.label + " by '" + order + "'" + (descending ? " descending" : "");

                // Matching comes before filtering, since a filter drops whole pairs. Filtering the
                // rows first would leave others to be paired with each other.
                auto expected = Vorn::Test::MatchOperators(wholeCompare, wholeBaseline);
                Vorn::Test::FilterSortComparisons(params, expected);
                const auto ids = KeyReadPairIds(params, database, 0, baseline, BASELINE_OFFSET);
                // Must hold before the loop below, which uses one index for both lists.
                ASSERT_EQ(ids.size(), expected.size()) << label;
                const Strings idTexts = PairTexts(ids);
                const Strings expectedTexts = PairTexts(expected);
                const auto kept = ColumnPairIds(params, database, timeBase, baseline, timeBase + BASELINE_OFFSET);
                ASSERT_TRUE(kept.has_value()) << label;
                EXPECT_EQ(PairTexts(*kept), expectedTexts) << label;

                // The pairs in the same order, and the rows read by id are the whole rows.
                std::vector<int64_t> compareIds;
                std::vector<int64_t> baselineIds;
                Strings expectedCompare;
                Strings expectedBaseline;
                for (size_t i = 0; i < ids.size(); ++i) {
                    EXPECT_EQ(idTexts[i], expectedTexts[i]) << label << " row " << i;
                    // A pair with one side missing adds nothing to that side's list, and the
                    // expected row is skipped with it. Pairs 5/9, 7/-1 and -1/3 give the ids 5, 7
                    // for the compare and 9, 3 for the baseline, each still in the order of the
                    // pairs.
                    if (ids[i].compare != Handler::PairIds::NO_ROW) {
                        compareIds.push_back(ids[i].compare);
                        expectedCompare.push_back(RowText(expected[i].compare));
                    }
                    if (ids[i].baseline != Handler::PairIds::NO_ROW) {
                        baselineIds.push_back(ids[i].baseline);
                        expectedBaseline.push_back(RowText(expected[i].baseline));
                    }
                }
                std::vector<MemoryOperator> byIdCompare;
                std::vector<MemoryOperator> byIdBaseline;
                // With a list of ids in the first place of the braces, the read returns those
                // rows. The comparison below is by position, so they must come back in the order
                // of the list and not in that of the table.
                ASSERT_TRUE(database.ReadOperatorTable(params, byIdCompare, 0, {&compareIds, {}, nullptr}));
                ASSERT_TRUE(baseline.ReadOperatorTable(params, byIdBaseline, BASELINE_OFFSET, {&baselineIds, {}, nullptr}));
                Strings readCompare;
                Strings readBaseline;
                for (const auto& row : byIdCompare) {
                    readCompare.push_back(RowText(row));
                }
                for (const auto& row : byIdBaseline) {
                    readBaseline.push_back(RowText(row));
                }
                EXPECT_EQ(readCompare, expectedCompare) << label;
                EXPECT_EQ(readBaseline, expectedBaseline) << label;
            }
        }
    }
}

// Hand-made sides with what a database read rarely gives: names differing in case or a trailing
// space, an empty name on one side only, time texts that are no numbers, "N/A" releases,
// negative times and sizes, and many equal differences, so that the pairing's name ids and
// numeric keys are checked against the whole rows' text maps and comparators.
TEST_F(MemoryOperatorKeptPagesTest, ComparePairingOfOddRowsMatchesTheWholeRowsOnEveryOrder)
{
    using Handler = QueryMemoryOperatorHandler;
    // "b" stands twice, so the compare side has 11 rows of it against 6 in the baseline. "B" and
    // "b " must each stay a name of their own.
    const Strings names = {"b", "B", "b ", "", "a", "b"};
    // "12abc" begins like a number and "abc" does not, which tells a parser that stops at the
    // first bad character from one that wants the whole text. "1.5" is there twice, for ties.
    const Strings times = {"1.5", "N/A", "abc", "-2.25", "NA", "0", "1.5", "12abc"};
    const auto makeRows = [&](int count, int seed) {
        std::vector<MemoryOperator> rows;
        for (int i = 0; i < count; ++i) {
            // The factor 7 steps through the lists. Row 1 of the compare side has k = 7: name "B",
            // size 4, allocation "12abc", release "abc" from index 10 % 8 = 2, active release "NA"
            // from index 4, duration 0.0015.
            const int k = i * 7 + seed;
            MemoryOperator row;
            // The compare ids run from 0 to 30 and the baseline's from 100 to 122, so a pair with
            // its sides exchanged cannot pass for the right one.
            row.id = std::to_string(100 * seed + i);
            // The baseline leaves out the last two entries, so "a" is found on the compare side
            // alone.
            row.name = names[static_cast<size_t>(k) % (seed == 0 ? names.size() : names.size() - 2)];
            // Gives -4, 4 or 12, so the sizes and their differences take both signs.
            row.size = (k % 3) * 8.0 - 4.0;
            row.allocationTime = times[static_cast<size_t>(k) % times.size()];
            row.releaseTime = times[static_cast<size_t>(k + 3) % times.size()];
            row.activeReleaseTime = times[static_cast<size_t>(k + 5) % times.size()];
            row.duration = (k % 4) * 0.0005;
            row.activeDuration = k % 2;
            row.allocationTotalAllocated = (k % 5) * 1.25;
            row.releaseTotalReserved = -(k % 3);
            row.streamPtr = k % 2 == 0 ? "s1" : "s2";
            row.deviceId = "0";
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<MemoryOperator> compare = makeRows(31, 0);
    const std::vector<MemoryOperator> baseline = makeRows(23, 1);
    Strings orders = {""};
    for (const auto& column : Vorn::Protocol::MemoryOperatorColumns()) {
        if (column.sortable) {
            orders.emplace_back(column.key);
        }
    }
    struct Window {
        double start;
        double end;
        bool within;
    };
    // Three requests: no window, an end with the start left at -1, and a closed window that asks
    // for changes within it. The odd time texts make each of them decide what a value that is no
    // number means.
    for (const Window window : {Window{-1, -1, false}, Window{-1, 1.5, false}, Window{0, 1.5, true}}) {
        for (const auto& order : orders) {
            for (const bool descending : {false, true}) {
                auto params = Vorn::Test::MemoryOperatorPage();
                params.startTime = window.start;
                params.endTime = window.end;
                params.isOnlyShowAllocatedOrReleasedWithinInterval = window.within;
                params.orderBy = order;
                params.order = descending;
                auto expected = Vorn::Test::MatchOperators(compare, baseline);
                Vorn::Test::FilterSortComparisons(params, expected);
                // The rows are handed straight to the pairing, without a database between, because
                // an import would not let such cells through unchanged.
                EXPECT_EQ(PairTexts(Handler::ShownPairIds(params, compare, baseline)), PairTexts(expected)) << "window " << window.start << ".." << window.end << " by '" << order
                                            << "'" << (descending ? " descending" : "");
            }
        }
    }
}

// The two key reads on read-only connections of their own, run at once, pair as the whole rows
// read on the shared connections do: with NULL and empty names, an empty side, and a side whose
// file can no longer be opened by path (read on its shared connection instead).
TEST_F(MemoryOperatorKeptPagesTest, CompareKeyReadsRunAtOnceGiveThePairsOfWholeRows)
{
    using namespace std::string_literals;
    // Each case prepares its baseline in a set order: rename, then delete, then move. The compare
    // side stays the fixture's own rank throughout.
    struct Case {
        std::string label;
        std::vector<std::optional<std::string>> names;  // none: the rows' own names
        bool emptyBaseline = false;
        bool baselineMoved = false;
    };
    // Of the names in the second case just "MatMul" has a partner on the compare side. Two of the
    // five places are NULL, so two fifths or so of the baseline rows form a group of their own
    // beside the empty name.
    const std::vector<Case> cases = {
        {"own names", {}, false, false},
        {"NULL and empty names", {std::nullopt, ""s, "MatMul"s, std::nullopt, "Conv"s}, false, false},
        {"empty baseline", {}, true, false},
        {"baseline file moved away", {}, false, true},
        {"empty, moved baseline", {}, true, true},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& test = cases[index];
        // A new database and folder for each case, since the renames, deletes and moves change the
        // file for good.
        PagedDatabase baseline;
        Import("baseline" + std::to_string(index), BaselineCsv(), baseline);
        if (!test.names.empty()) {
            baseline.RenameRows(test.names);
        }
        if (test.emptyBaseline) {
            ASSERT_TRUE(baseline.ExecSql("DELETE FROM operator"));
        }
        if (test.baselineMoved) {
            const fs::path file = baseline.GetDbPath();
            // The connection that is already open keeps working on the moved file, while opening
            // it by its old path fails. The path is copied first because replace_extension changes
            // the object it is called on; "morvenic_data.db" becomes "morvenic_data.moved".
            fs::rename(file, fs::path(file).replace_extension(".moved"));
        }
        std::vector<MemoryOperator> wholeCompare;
        std::vector<MemoryOperator> wholeBaseline;
        ASSERT_TRUE(database.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeCompare, 0));
        ASSERT_TRUE(baseline.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeBaseline, 0));
        // Confirms that the case is what its label says: the delete took effect, or the baseline
        // still has rows to pair.
        EXPECT_EQ(wholeBaseline.empty(), test.emptyBaseline) << test.label;
        for (const std::string& order : {""s, "name"s, "size"s, "allocationTime"s, "releaseTime"s}) {
            for (const bool window : {false, true}) {
                auto params = Vorn::Test::MemoryOperatorPage();
                params.orderBy = order;
                params.order = true;
                params.startTime = window ? 0.2 : -1;
                params.endTime = window ? 1.1 : -1;
                auto expected = Vorn::Test::MatchOperators(wholeCompare, wholeBaseline);
                Vorn::Test::FilterSortComparisons(params, expected);
                // This call reads both sides anew through fresh scans, where the kept columns
                // below may be reused from one order to the next.
                EXPECT_EQ(PairTexts(PreparedPairIds(params, database, baseline)), PairTexts(expected))
                    << test.label << " by '" << order << "'" << (window ? " in a window" : "");
                const auto kept = ColumnPairIds(params, database, timeBase, baseline, timeBase);
                ASSERT_TRUE(kept.has_value()) << test.label;
                EXPECT_EQ(PairTexts(*kept), PairTexts(expected))
                    << test.label << " by '" << order << "'" << (window ? " in a window" : "") << ", kept columns";
            }
        }
    }
}

namespace {

// Rows enough that the kept pairs are looked at in parts and sorted on several threads: few
// sizes, durations and times (long runs of ties), empty and "NA" cells, and names on one side.
std::string ManyOperatorsCsv(int rows, int names, int seed)
{
    std::string csv = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER_DURATION_FIRST) + "\n";
    for (int i = 0; i < rows; ++i) {
        // Six allocation times, five sizes and four durations over tens of thousands of rows make
        // runs of ties that are thousands of rows long. The seed shifts the cycles, so the two
        // sides do not line up row by row.
        const int allocation = 1000 + ((i + seed) % 6) * 250;
        const std::string release = (i + seed) % 9 == 4 ? "NA" : std::to_string(allocation + (i % 3) * 500);
        // 7 shares no factor with 41 or 37, so each name comes up. Row 6 with seed 0 and 41 names
        // is op1, as 42 % 41 = 1, with size 16, an empty allocation, release 1000 and duration 20.
        csv += "op" + std::to_string((i * 7 + seed) % names) + "," + std::to_string(((i + seed) % 5) * 16) + "," +
               (i % 13 == 6 ? "" : std::to_string(allocation)) + "," + release + "," +
               (i % 17 == 3 ? "" : std::to_string((i + seed) % 4 * 10)) + "," + std::to_string(allocation + 100) +
               "," + std::to_string(i % 3) + ",1.5,2,3,4,5,6,s1,NPU:0\n";
    }
    return csv;
}

}  // namespace

// Long ties are where a sort in parts goes wrong, since each part may be right while the merge
// puts equal keys in another order. The oracle's single sort gives the order that the parts must
// add up to.
TEST_F(MemoryOperatorKeptPagesTest, ComparePairsOfManyRowsWithTiesAreThePairsOfWholeRows)
{
    using namespace std::string_literals;
    PagedDatabase current;
    PagedDatabase baseline;
    // The current side has 41 names and the baseline 37, so op37 to op40 have rows on one side
    // alone.
    Import("many-current", ManyOperatorsCsv(52000, 41, 0), current);
    Import("many-baseline", ManyOperatorsCsv(45000, 37, 3), baseline);
    std::vector<MemoryOperator> wholeCompare;
    std::vector<MemoryOperator> wholeBaseline;
    ASSERT_TRUE(current.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeCompare, 0));
    ASSERT_TRUE(baseline.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeBaseline, 0));
    // The matching does not depend on the request, so it is done once here and copied for each
    // one; at this size, repeating it would cost far more than the copy.
    const auto pairs = Vorn::Test::MatchOperators(wholeCompare, wholeBaseline);
    // No filter, a name, and size bounds that only some differences pass (the sizes read beside
    // another order's column).
    struct Filter {
        std::string search;
        int64_t minSize = std::numeric_limits<int64_t>::min();
        int64_t maxSize = std::numeric_limits<int64_t>::max();
    };
    // The sizes are 0 to 64 in steps of 16, so differences between paired rows run from -64 to 64,
    // and the bounds -16 and 32 cut unevenly into that range.
    for (const Filter& filter : {Filter{}, Filter{"op1"}, Filter{"", -16, 32}}) {
        const std::string& search = filter.search;
        for (const std::string& order : {"size"s, "allocationTime"s, "releaseTime"s, "duration"s, "name"s}) {
            for (const bool descending : {false, true}) {
                auto params = Vorn::Test::MemoryOperatorPage();
                params.searchName = search;
                params.minSize = filter.minSize;
                params.maxSize = filter.maxSize;
                params.orderBy = order;
                params.order = descending;
                auto expected = pairs;
                Vorn::Test::FilterSortComparisons(params, expected);
                const auto kept = ColumnPairIds(params, current, timeBase, baseline, timeBase);
                ASSERT_TRUE(kept.has_value()) << order;
                EXPECT_EQ(PairTexts(*kept), PairTexts(expected))
                    << "search '" << search << "', sizes from " << filter.minSize << " by '" << order << "'"
                    << (descending ? " descending" : "");
            }
        }
    }
}

// The pairs' differences are worked out in blocks side by side: on one or two processors the
// pairs and their orders are those of every processor.
TEST_F(MemoryOperatorKeptPagesTest, ComparePairsOnOneOrTwoProcessorsAreThoseOfEveryProcessor)
{
    using namespace std::string_literals;
    PagedDatabase current;
    PagedDatabase baseline;
    Import("budget-current", ManyOperatorsCsv(52000, 41, 0), current);
    Import("budget-baseline", ManyOperatorsCsv(45000, 37, 3), baseline);
    for (const std::string& order : {"size"s, "allocationTime"s, "duration"s, "name"s}) {
        auto params = Vorn::Test::MemoryOperatorPage();
        params.orderBy = order;
        params.order = true;
        // The reference is worked out before any budget is set, on whatever the machine offers.
        const auto everyProcessor = ColumnPairIds(params, current, timeBase, baseline, timeBase);
        ASSERT_TRUE(everyProcessor.has_value()) << order;
        for (const size_t processors : {size_t{1}, size_t{2}}) {
            // The budget holds as long as this object lives, which is one turn of the loop. It
            // must be alive during the call below, where the comparison is built anew and so pairs
            // and sorts under the limit.
            const Vorn::Test::ProcessorBudget budget(processors);
            const auto fewer = ColumnPairIds(params, current, timeBase, baseline, timeBase);
            ASSERT_TRUE(fewer.has_value()) << order;
            EXPECT_EQ(PairTexts(*fewer), PairTexts(*everyProcessor)) << order << " on " << processors;
        }
    }
}

// Holds large pages from several depths of the table against the statement. The orders by size,
// name, time and duration have few distinct values, so the rows at a seam between parts are mostly
// equal in the key, and their order rests on the tie rule.
TEST_F(MemoryOperatorKeptPagesTest, ColumnsReadInPartsAnswerAsThePageStatementAcrossTheParts)
{
#if defined(__SANITIZE_THREAD__)
    // 230,000 operators read on one thread take ThreadSanitizer's build past the test's time
    // limit; kept pages beside imports and resets are checked by the end-to-end tests.
    GTEST_SKIP() << "too many rows for ThreadSanitizer's build";
#endif
    // More rows than one part of the columns' read takes: the parts meet inside runs of ties.
    PagedDatabase many;
    Import("many-parts", ManyOperatorsCsv(230000, 41, 0), many);
    const auto columns = many.KeptOperatorColumns("0", timeBase);
    ASSERT_NE(columns, nullptr);
    // A part that was dropped or read twice would change this count, and it is cheaper to learn
    // that here than from a page.
    ASSERT_EQ(columns->ids.size(), 230000u);
    for (const std::string order : {"", "size", "name", "allocationTime", "duration"}) {
        auto params = Vorn::Test::MemoryOperatorPage();
        params.orderBy = order;
        params.order = true;
        params.pageSize = 1000;
        // At 1000 rows a page there are 230 full pages. Page 58 holds rows 57,001 to 58,000; pages
        // 100 and 101 meet at row 100,000, and 115 and 116 at the middle of the table. The first
        // and the last page close the list.
        ExpectPagesAsTheStatement(many, params, {1, 58, 100, 101, 115, 116, 173, 230},
                                  "in parts, by '" + order + "' descending");
    }
}

namespace {

// Rows whose sizes, times and durations are spread (few equal differences at either end of an
// order), with runs of equal sizes, empty and "NA" cells, zero and negative sizes, and an
// active duration of three values (every order by it tied).
std::string SpreadOperatorsCsv(int rows, int seed)
{
    std::string csv = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER_DURATION_FIRST) + "\n";
    // The generator starts from the seed alone, so a failing run can be repeated with the same
    // rows.
    uint64_t state = 12345 + static_cast<uint64_t>(seed);
    const auto next = [&state](uint64_t below) {
        // Unsigned arithmetic wraps around by definition, and the generator counts on that. The
        // upper 31 bits are used because the low bits of such a sequence repeat after short
        // periods; `below` must therefore be above 0 and no more than 2^31.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % below;
    };
    for (int i = 0; i < rows; ++i) {
        const uint64_t allocation = 1000 + next(4000000);
        // The first test that fits wins: row 102 gives 64, although 102 % 97 is 5 as well. A
        // number is drawn in the last branch alone, so changing one of these conditions shifts the
        // random cells of the rows that follow.
        const std::string size = i % 6 == 0 ? "64" : (i % 97 == 5 ? "0" : (i % 89 == 7 ? "-3" : std::to_string(next(900000))));
        // The fraction is 0, 25, 50 or 75, so times can differ by less than one unit. The release
        // below adds at least 1 to the whole part and so stays later than the allocation.
        const std::string allocationText = i % 13 == 6 ? "" : std::to_string(allocation) + "." + std::to_string(next(4) * 25);
        const std::string release = i % 9 == 4 ? "NA" : std::to_string(allocation + 1 + next(2000000));
        const std::string duration = i % 11 == 3 ? "" : std::to_string(next(5000000)) + "." + std::to_string(next(1000));
        csv += "op" + std::to_string((i * 7 + seed) % 5) + "," + size + "," + allocationText + "," + release + "," +
               duration + "," + std::to_string(allocation + 100) + "," + std::to_string(i % 3) +
               ",1.5,2,3,4,5,6,s1,NPU:0\n";
    }
    return csv;
}

}  // namespace

// A new order's first pages selected from the kept pairs alone (when the keys settle them) are
// the pages of the whole rows' one sort; where ties reach into them the whole order is sorted.
// Enough pairs that they are looked at in parts, which the selection merges.
TEST_F(MemoryOperatorKeptPagesTest, CompareFirstPairsSelectedAloneArePagesOfTheWholeSort)
{
    using namespace std::string_literals;
    PagedDatabase current;
    PagedDatabase baseline;
    Import("spread-current", SpreadOperatorsCsv(40000, 0), current);
    Import("spread-baseline", SpreadOperatorsCsv(36000, 3), baseline);
    std::vector<MemoryOperator> wholeCompare;
    std::vector<MemoryOperator> wholeBaseline;
    ASSERT_TRUE(current.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeCompare, 0));
    ASSERT_TRUE(baseline.QueryEntireOperatorTable(Vorn::Test::MemoryOperatorPage(), wholeBaseline, 0));
    const auto pairs = Vorn::Test::MatchOperators(wholeCompare, wholeBaseline);
    // One object answers all the requests below, so whatever it has kept from an earlier filter or
    // order must not change a later answer.
    const OperatorComparison comparison(current.KeptOperatorColumns("0", timeBase),
                                        baseline.KeptOperatorColumns("0", timeBase));
    struct Filter {
        std::string search;
        int64_t minSize = std::numeric_limits<int64_t>::min();
        int64_t maxSize = std::numeric_limits<int64_t>::max();
        double start = -1;
        double end = -1;
    };
    const std::vector<Filter> filters = {{}, {"op1"}, {"", -1000, 500000}, {"", std::numeric_limits<int64_t>::min(),
                                                                          std::numeric_limits<int64_t>::max(), 0, 2000}};
    // The two counters record which road an answer took, told from its length alone, as both roads
    // return the same type.
    size_t selected = 0;
    size_t sortedWhole = 0;
    for (const Filter& filter : filters) {
        for (const std::string& order :
             {"size"s, "allocationTime"s, "releaseTime"s, "duration"s, "activeDuration"s, "name"s}) {
            for (const bool descending : {false, true}) {
                auto params = Vorn::Test::MemoryOperatorPage();
                params.searchName = filter.search;
                params.minSize = filter.minSize;
                params.maxSize = filter.maxSize;
                params.startTime = filter.start;
                params.endTime = filter.end;
                params.orderBy = order;
                params.order = descending;
                auto expected = pairs;
                Vorn::Test::FilterSortComparisons(params, expected);
                const Strings expectedTexts = PairTexts(expected);
                // From a single pair to several hundred: the further the cut lies, the more likely
                // it falls inside a run of equal differences.
                for (const size_t wanted : {size_t{1}, size_t{10}, size_t{20}, size_t{300}}) {
                    const std::string label = "search '" + filter.search + "', sizes from " +
                                              std::to_string(filter.minSize) + ", window to " +
                                              std::to_string(filter.end) + " by '" + order + "'" +
                                              (descending ? " descending" : "") + ", first " + std::to_string(wanted);
                    const auto first = comparison.FirstShownPairs(params, wanted);
                    ASSERT_TRUE(first.has_value()) << label;
                    // The total counts the pairs that pass the filter, not those returned, since a
                    // page bar needs the former.
                    EXPECT_EQ(first->total, expected.size()) << label;
                    std::vector<OperatorPairIds> ids;
                    for (const uint32_t pair : first->pairs) {
                        // The answer holds positions among the comparison's pairs, which have to
                        // be turned into row ids before they can be held against the oracle.
                        ids.push_back(comparison.IdsOf(pair));
                    }
                    const Strings texts = PairTexts(ids);
                    // An answer as long as the total is the whole order, and it is then compared
                    // to its end, not just up to `wanted`. A filter that leaves no more pairs than
                    // wanted is counted here too.
                    if (first->pairs.size() == first->total) {
                        ++sortedWhole;
                        EXPECT_EQ(texts, expectedTexts) << label;
                        continue;
                    }
                    ++selected;
                    ASSERT_EQ(texts.size(), wanted) << label;
                    // The first pairs must be the start of the full sort in the same sequence, not
                    // merely the right set.
                    EXPECT_EQ(texts, Strings(expectedTexts.begin(), expectedTexts.begin() + wanted)) << label;
                }
            }
        }
    }
    // Both roads taken: spread keys select, tied ones (every active duration, the names) sort whole.
    EXPECT_GT(selected, 0u);
    // Without these two checks the test would still pass if one road were never taken, for example
    // when the selection always fell back to the full sort.
    EXPECT_GT(sortedWhole, 0u);
}
