// The whole leak dump parse (LodrinDumpParser::ParseTask: open and upgrade, host rewrite,
// pairing, blocks, curves, depths, the completion event) on a generated dump, against a
// baseline measured in the same run on a copy of the same file: one bare SELECT over the
// dump table plus bare prepared 100-row inserts of as many block and point rows as the parse
// wrote, in one transaction. Each side runs in a child process of its own, which reports its
// peak resident set.
//
//   bench_LeakDumpParseBench [--events=1000000] [--slices=1000000] [--seed=7]
//
// The dump comes from scripts/gen_leak_dump.py (10% of the rows with 2 KiB call stacks) in a
// temporary folder removed at the end.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "protocol/LodrinMessages.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The same values go to the generator and into the printed summary, so the summary describes the
// dump that was really asked for.
struct Options {
    int64_t events = 1000000;
    int64_t slices = 1000000;
    int64_t seed = 7;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"events", "slices", "seed"});
    options.events = Bench::ArgNumber(argc, argv, "events", options.events);
    options.slices = Bench::ArgNumber(argc, argv, "slices", options.slices);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// Times ParseTask alone: the session is set up before the clock starts and the outcome is checked
// after it stops. A parse that did not succeed throws, so no time is ever reported for it.
double Parse(const std::string& path)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    auto& statuses = Vorn::Module::ParseStatusManager::Instance();
    statuses.SetImportResponded();
    // Must be in place before ParseTask runs, because the completion event is read back from this
    // scope's session afterwards.
    Vorn::Test::SessionScope scope;
    const auto start = Clock::now();
    Vorn::Module::Lodrin::LodrinDumpParser::ParseTask(statuses.GetImportGeneration(), path);
    const double seconds = Bench::Seconds(Clock::now() - start);
    const auto events = scope.session->SentEvents();
    // Success means exactly one sent event, of the success type, with its result set. No event,
    // two events or an event of another type all give a null pointer here and end in the same
    // error below.
    const auto* event =
        events.size() == 1 ? dynamic_cast<const Vorn::Protocol::LodrinParseSuccessEvent*>(events.front()) : nullptr;
    if (event == nullptr || !event->result) {
        throw std::runtime_error("the parse failed");
    }
    return seconds;
}

// Accepts OK, DONE and ROW, so one helper serves exec, prepare and step alike. The message is the
// connection's latest one, so call this right after the SQLite call it judges.
void Check(int code, sqlite3* db)
{
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// Inserts `rows` rows of `columns` integer columns into a fresh table, 100 per statement.
void BareInserts(sqlite3* db, const std::string& table, int columns, int64_t rows)
{
    std::string create = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id INTEGER PRIMARY KEY";
    // Stays without its closing parenthesis, which is added where the group is used. With 3
    // columns the loop leaves "(?,?,?" here and adds ", c0, c1, c2" to the CREATE text; the id
    // column is extra and is filled in by SQLite.
    std::string group = "(";
    for (int c = 0; c < columns; ++c) {
        create += ", c" + std::to_string(c);
        group += c == 0 ? "?" : ",?";
    }
    Check(sqlite3_exec(db, (create + ");").c_str(), nullptr, nullptr, nullptr), db);
    // Builds an insert for `count` rows. For count 2 and 3 columns the text ends in "(c0,c1,c2)
    // VALUES (?,?,?),(?,?,?)". The returned pointer owns the statement and finalizes it. If
    // preparing fails, SQLite leaves the statement null, so the throw leaks nothing.
    const auto prepare = [&](int64_t count) {
        std::string text = "INSERT INTO " + table + " (";
        for (int c = 0; c < columns; ++c) {
            text += (c == 0 ? "c" : ",c") + std::to_string(c);
        }
        text += ") VALUES ";
        for (int64_t r = 0; r < count; ++r) {
            text += (r == 0 ? "" : ",") + group + ")";
        }
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr), db);
        return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(statement, &sqlite3_finalize);
    };
    // Reused for each full batch. It holds 100 * columns parameters, 1300 for a 13-column table,
    // which has to stay within SQLite's limit on bound parameters if the sizes are changed.
    auto batch = prepare(100);
    // For 250 rows `first` takes 0, 100 and 200 and `count` is 100, 100 and 50. Only the last,
    // short batch prepares a statement of its own; zero rows leave the new table empty.
    for (int64_t first = 0; first < rows; first += 100) {
        const int64_t count = std::min<int64_t>(100, rows - first);
        auto own = count == 100 ? std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(nullptr, &sqlite3_finalize)
                                : prepare(count);
        sqlite3_stmt* statement = count == 100 ? batch.get() : own.get();
        // SQLite refuses to bind to a statement that has been stepped and not reset, so from the
        // second batch on the binding below depends on this.
        sqlite3_reset(statement);
        // Parameters count from 1. The values run on without a gap from batch to batch: with 13
        // columns the first batch binds 1 to 1300 and the second starts at 100 * 13 + 1 = 1301.
        for (int i = 1; i <= count * columns; ++i) {
            sqlite3_bind_int64(statement, i, first * columns + i);
        }
        Check(sqlite3_step(statement), db);
    }
}

double Baseline(const std::string& path, int64_t blocks, int64_t points)
{
    sqlite3* raw = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), raw);
    // sqlite3_close refuses while statements are open, so each one must be finalized before this
    // goes out of scope: the SELECT is finalized by hand, those of BareInserts by their owners.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    const auto start = Clock::now();
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(raw, "SELECT * FROM leaks_dump", -1, &select, nullptr), raw);
    int64_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        for (int c = 0; c < 10; ++c) {
            // Asking for the length makes SQLite fetch the value, so the scan pays for reading the
            // columns and not just for stepping over rows. The sum is used in the return
            // expression, which keeps the reads from being dead work.
            bytes += sqlite3_column_bytes(select, c);
        }
    }
    sqlite3_finalize(select);
    // Without an explicit transaction each 100-row statement would commit on its own, and the
    // baseline would mostly measure commits.
    Check(sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr), raw);
    BareInserts(raw, "bare_block", 13, blocks);
    BareInserts(raw, "bare_point", 8, points);
    Check(sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr), raw);
    const double seconds = Bench::Seconds(Clock::now() - start);
    return bytes >= 0 ? seconds : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Test::TempDir dir("pendrask-bench-leakparse");
        const std::string path = (dir / "leaks_dump_1.db").string();
        const std::string copy = (dir / "leaks_dump_2.db").string();
        if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_leak_dump.py",
                                            {"--out", path, "--events", std::to_string(options.events), "--slices",
                                             std::to_string(options.slices), "--seed",
                                             std::to_string(options.seed)}) != 0) {
            throw std::runtime_error("the generator failed");
        }
        // The copy has to be taken before the parse, which writes its own tables into `path`. The
        // baseline then reads the dump as it was generated.
        fs::copy_file(path, copy);
        const Vorn::Bench::TimedChild parse = Vorn::Bench::SecondsInChild([&path] { return Parse(path); });
        // Can only be read once the parse's child is done, and has to come before the baseline,
        // which inserts exactly these numbers of rows.
        const int64_t blocks = std::stoll(Vorn::Test::ReadSqlColumn(path, "SELECT count(*) FROM memory_block").at(0));
        const int64_t points =
            std::stoll(Vorn::Test::ReadSqlColumn(path, "SELECT count(*) FROM memory_allocation").at(0));
        const Vorn::Bench::TimedChild baseline =
            Vorn::Bench::SecondsInChild([&] { return Baseline(copy, blocks, points); });
        const double parseSeconds = parse.seconds;
        const double baselineSeconds = baseline.seconds;
        std::cout << "dump: " << options.events << " events, " << options.slices << " slices, "
                  << fs::file_size(copy) / (1024 * 1024) << " MiB\n"
                  << "parse: " << parseSeconds << " s, peak RSS " << parse.peakMiB << " MiB (" << blocks
                  << " blocks, " << points << " points)\n"
                  << "baseline (SELECT of the dump + bare inserts): " << baselineSeconds << " s, peak RSS "
                  << baseline.peakMiB << " MiB\n"
                  << "ratio: " << parseSeconds / baselineSeconds << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_LeakDumpParseBench: " << error.what() << "\n";
        return 1;
    }
}
