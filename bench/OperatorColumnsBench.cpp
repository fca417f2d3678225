// The kept operator columns in this process, without a backend: two sides of --rows operator
// rows each (1000 names, times in ns from a base, one row in ten never released, totals of
// two places) read from an in-memory table as the memory view reads them, in --parts parts;
// then their kept bytes against the table's bytes in the file, the pairing of the two sides
// (the comparison's first build), the comparison's new orders (one within a time window) and the plain table's orders by
// each number column and the name. Each figure is the median of --runs.
//
//   bench_OperatorColumnsBench [--rows=1000000] [--parts=8] [--runs=5]

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "modules/memory/OperatorColumns.h"
#include "modules/memory/OperatorComparison.h"
#include "bench/BenchSql.h"
#include "bench/ProfilerBenchSupport.h"

namespace {

using namespace Vorn::Module::Memory;
using Form = OperatorColumnForm;

// Fills two in-memory SQLite tables, reads each into an OperatorColumnTable and closes its
// database, so the pairing and ordering figures come from the kept columns alone. The order of
// OPERATOR_NUMBER_KEYS ties the steps together: it sets the table's columns, the slots of the
// insert and the select list built from Forms. The pairing has to run before the comparison
// orders, which use the last comparison it built.
struct Options {
    int64_t rows = 1000000;
    int64_t parts = 8;
    int runs = 5;
};

// Parts and runs are raised to at least 1, since ReadSide divides by the parts and a median needs
// a sample.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.rows = static_cast<int64_t>(Bench::ArgValue(argc, argv, "rows", static_cast<size_t>(options.rows)));
    options.parts = std::max<int64_t>(
        1, static_cast<int64_t>(Bench::ArgValue(argc, argv, "parts", static_cast<size_t>(options.parts))));
    options.runs = std::max(1, static_cast<int>(Bench::ArgValue(argc, argv, "runs", static_cast<size_t>(options.runs))));
    return options;
}

// Origin of the generated times, in ns. Doubles of this size lie 256 apart, so a full time
// survives only as an integer.
constexpr int64_t BASE = 1700000000000000000;

// The number columns as a text database's select list makes them.
OperatorColumnForms Forms()
{
    OperatorColumnForms forms;
    for (size_t i = 0; i < forms.size(); ++i) {
        const std::string key(OPERATOR_NUMBER_KEYS[i]);
        if (key == "size") {
            forms[i] = Form::Rounded(key, "1.0", 1.0, 2);
        } else if (key == "allocationTime" || key == "releaseTime" || key == "activeReleaseTime") {
            forms[i] = Form::RoundedFrom(key, BASE, "(1000.0*1000.0)", 1e6, 3);
        } else if (key == "duration" || key == "activeDuration") {
            // WriteSide stores durations as ns / 1000: a release 5017 ns after its allocation is
            // stored as 5.017, and a further 1000 with three places makes it 0.005.
            forms[i] = Form::Rounded(key, "(1000.0)", 1000.0, 3);
        } else {
            forms[i] = Form::Rounded(key, "1.0", 1.0, 2);
        }
    }
    return forms;
}

using ::Bench::Exec;

// One side's table: ties in every column, a tenth never released.
void WriteSide(sqlite3* db, int64_t rows, int64_t seed)
{
    std::string columns = "name TEXT, streamPtr TEXT";
    // Declared without a type, these columns have no affinity, so SQLite keeps integers and reals
    // just as they are bound.
    for (const auto key : OPERATOR_NUMBER_KEYS) {
        columns += ", " + std::string(key);
    }
    Exec(db, "CREATE TABLE op (" + columns + ")");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    // Slots 1 and 2 are the texts and 3 to 14 the number keys in their array order. The statement
    // fits twelve keys; with another count it would not prepare.
    sqlite3_prepare_v2(db, "INSERT INTO op VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)", -1,
                       &insert, nullptr);
    for (int64_t i = 0; i < rows; ++i) {
        // A stepped statement must be reset before it takes new values. Old bindings survive the
        // reset, which is why both branches below write slots 5 to 8.
        sqlite3_reset(insert);
        // 7 shares no factor with 1000, so 1000 rows in a row use each name once. The seed shifts
        // them: row 1 is op10 with seed 3 and op7 with seed 0.
        const std::string name = "op" + std::to_string((i * 7 + seed) % 1000);
        const std::string stream = "s" + std::to_string(i % 3);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, stream.c_str(), -1, SQLITE_TRANSIENT);
        // The added part stays below 977, less than the 10000 ns step, so allocation times rise
        // strictly with the row.
        const int64_t allocation = BASE + 10000 * i + (i * 31 + seed) % 977;
        const bool released = i % 10 != 0;
        // Between 5000 and 104990 ns after the allocation, which can pass several later
        // allocations, so release order differs from row order.
        const int64_t release = allocation + 5000 + (i * 17) % 99991;
        // Quarter steps from 0 to 1023.75, exact in binary; only 4096 values exist, so larger
        // tables have many equal sizes.
        sqlite3_bind_double(insert, 3, static_cast<double>((i * 13 + seed) % 4096) / 4);
        sqlite3_bind_int64(insert, 4, allocation);
        if (released) {
            sqlite3_bind_int64(insert, 5, release);
            sqlite3_bind_int64(insert, 6, release);
            sqlite3_bind_double(insert, 7, static_cast<double>(release - allocation) / 1000);
            sqlite3_bind_double(insert, 8, static_cast<double>(release - allocation) / 1000);
        } else {
            for (int at = 5; at <= 8; ++at) {
                sqlite3_bind_null(insert, at);
            }
        }
        for (int at = 9; at <= 14; ++at) {
            sqlite3_bind_double(insert, at, static_cast<double>((i * at) % 100000) / 100);
        }
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
}

// Reads the table in consecutive rowid ranges, one after another on this thread, and joins them in
// that order. It relies on WriteSide giving rowids 1 to rows without gaps.
std::shared_ptr<const OperatorColumnTable> ReadSide(sqlite3* db, int64_t rows, int64_t parts)
{
    std::string sql = "SELECT rowid, name, streamPtr";
    const OperatorColumnForms forms = Forms();
    for (const Form& form : forms) {
        sql += ", " + form.stored;
    }
    sql += " FROM op WHERE rowid BETWEEN ?1 AND ?2";
    std::vector<OperatorColumnTable> read(static_cast<size_t>(parts));
    // Rounded up so that the ranges reach the last row: 10 rows in 3 parts give 1-4, 5-8 and 9-12,
    // the last finding two rows.
    const int64_t step = (rows + parts - 1) / parts;
    for (int64_t part = 0; part < parts; ++part) {
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &scan, nullptr);
        sqlite3_bind_int64(scan, 1, part * step + 1);
        sqlite3_bind_int64(scan, 2, (part + 1) * step);
        // The same forms built the select list, so the reader's columns and the statement's stay
        // in step.
        ReadOperatorColumns(db, scan, forms, read[static_cast<size_t>(part)]);
        sqlite3_finalize(scan);
    }
    return std::make_shared<const OperatorColumnTable>(JoinOperatorColumnParts(std::move(read)));
}

// Size limits at the ends of int64_t and times of -1 leave the request unfiltered, so a caller
// changes only what it measures.
Vorn::Protocol::MemoryOperatorParams Params(const std::string& orderBy, bool descending)
{
    Vorn::Protocol::MemoryOperatorParams params;
    params.orderBy = orderBy;
    params.order = descending;
    params.isCompare = true;
    params.type = "Overall";
    params.minSize = std::numeric_limits<int64_t>::min();
    params.maxSize = std::numeric_limits<int64_t>::max();
    params.startTime = -1;
    params.endTime = -1;
    return params;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    std::vector<std::shared_ptr<const OperatorColumnTable>> sides;
    uint64_t fileBytes = 0;
    // The seed 0 side comes last, so sides.back() and the final fileBytes below describe the same
    // table.
    for (const int64_t seed : {3, 0}) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        WriteSide(db, options.rows, seed);
        sqlite3_stmt* pages = nullptr;
        sqlite3_prepare_v2(db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size", -1, &pages,
                           nullptr);
        if (sqlite3_step(pages) == SQLITE_ROW) {
            fileBytes = static_cast<uint64_t>(sqlite3_column_int64(pages, 0));
        }
        sqlite3_finalize(pages);
        // Timed once per side, unlike the medians further down.
        const double seconds = Bench::Time([&] { sides.push_back(ReadSide(db, options.rows, options.parts)); });
        std::printf("read of one side in %lld parts                 %8.3f s\n", static_cast<long long>(options.parts),
                    seconds);
        sqlite3_close(db);
    }
    const auto& side = *sides.back();
    std::printf("rows per side %zu, table bytes %llu, kept bytes %llu (%.1f per row)\n", side.Rows(),
                static_cast<unsigned long long>(fileBytes), static_cast<unsigned long long>(side.Bytes()),
                static_cast<double>(side.Bytes()) / static_cast<double>(std::max<size_t>(1, side.Rows())));
    std::unique_ptr<OperatorComparison> comparison;
    // Each run replaces the previous comparison, so from the second run on the time includes
    // destroying the old one.
    std::printf("pairing of both sides                          %8.3f s\n", Bench::Median(options.runs, [&] {
                    comparison = std::make_unique<OperatorComparison>(sides.front(), sides.back());
                }));
    for (const std::string order : {"size", "allocationTime", "releaseTime", "name", "duration"}) {
        for (const bool descending : {true, false}) {
            size_t shown = 0;
            const double seconds = Bench::Median(options.runs, [&] {
                // A missing result is counted as an empty one, so "0 pairs" can also mean that no
                // order was returned.
                shown = comparison->ShownPairs(Params(order, descending)).value_or(std::vector<uint32_t>{}).size();
            });
            std::printf("compare order %-18s %-7s %8.3f s  (%zu pairs)\n", order.c_str(),
                        descending ? "descend" : "ascend", seconds, shown);
        }
    }
    // A window reads both times of every pair's rows.
    for (const bool descending : {true, false}) {
        Vorn::Protocol::MemoryOperatorParams params = Params("size", descending);
        params.startTime = 0;
        params.endTime = static_cast<double>(options.rows) * 5;  // half the rows' times, in ms
        size_t shown = 0;
        const double seconds = Bench::Median(options.runs, [&] {
            shown = comparison->ShownPairs(params).value_or(std::vector<uint32_t>{}).size();
        });
        std::printf("compare order size in a window   %-7s %8.3f s  (%zu pairs)\n",
                    descending ? "descend" : "ascend", seconds, shown);
    }
    // Every row index in order, as the input to each plain sort; the 32-bit type limits how many
    // rows a side can have.
    std::vector<uint32_t> rows(side.Rows());
    std::iota(rows.begin(), rows.end(), uint32_t{0});
    std::vector<std::string> keys{"name", "streamPtr"};
    keys.insert(keys.end(), OPERATOR_NUMBER_KEYS.begin(), OPERATOR_NUMBER_KEYS.end());
    for (const std::string& key : keys) {
        bool kept = false;
        // When no order comes back the row is marked "(not kept)", and its time is not that of a
        // finished sort.
        const double seconds =
            Bench::Median(options.runs, [&] { kept = OrderOperatorRows(side, rows, key, true).has_value(); });
        std::printf("plain order %-26s %8.3f s%s\n", key.c_str(), seconds, kept ? "" : "  (not kept)");
    }
    return 0;
}
