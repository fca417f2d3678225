// Insert throughput of the text cluster database's time rows: AddTimeInfo + FlushPendingRows
// of 10^6 rows, against a bare loop of the same rows through one prepared 1000-row INSERT
// (autocommit per batch, WAL and synchronous off, as the database runs) in the same process.
//
//   bench_ClusterTextWritesBench [--rows=1000000] [--rounds=3] [--seed=42]
//
// Rows come from a seeded pool of varied records (operator names, ranks, groups), stamped
// with fresh start times as they are added. The figure is the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/BenchSql.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vorn::Module::TextClusterDatabase;
using Vorn::Module::Timeline::CommunicationTimeInfo;

// Far fewer records than rows, so they repeat: 1,000,000 rows walk the pool 244 times and then
// take 576 more.
constexpr size_t POOL_SIZE = 4096;
// A full statement binds 1000 × 13 = 13,000 parameters, which has to stay within SQLite's limit on
// parameters per statement if this grows.
constexpr size_t BATCH = 1000;
// Thirteen columns and thirteen placeholders: five texts, one integer, seven doubles. RunBare
// binds by position in exactly this order, so a column added or moved here must change there too.
// The id is left out, and SQLite assigns it.
constexpr const char* HEAD =
    "INSERT INTO communication_time_info (iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, "
    "elapse_time, synchronization_time_ratio,synchronization_time, transit_time, wait_time_ratio, wait_time, "
    "idle_time ) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The leading comma lets this be appended to HEAD, which already carries the first row's
// placeholders.
constexpr const char* ROW = ",(?,?,?,?,?,?,?,?,?,?,?,?,?)";

struct Options {
    int64_t rows = 1000000;
    int rounds = 3;
    uint64_t seed = 42;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"rows", "rounds", "seed"});
    options.rows = Bench::ArgNumber(argc, argv, "rows", options.rows);
    options.rounds = Bench::ArgNumber(argc, argv, "rounds", options.rounds);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// Start times are left out on purpose, since both writers stamp their own while adding. One pool
// serves every round and both roads, so a seed affects the two sides alike.
std::vector<CommunicationTimeInfo> GeneratePool(uint64_t seed)
{
    std::mt19937_64 random(seed);
    static const std::vector<std::string> names{"comm_allReduce_", "comm_allGather_", "comm_broadcast_",
                                                "comm_reduceScatter_", "comm_send_", "comm_receive_"};
    std::vector<CommunicationTimeInfo> pool(POOL_SIZE);
    for (CommunicationTimeInfo& row : pool) {
        row.iterationId = std::to_string(random() % 50);
        row.stageId = std::to_string(1 + random() % 16);
        row.rankId = std::to_string(random() % 512);
        // Gives names such as "comm_send_17_1".
        row.opName = names[random() % names.size()] + std::to_string(random() % 1000) + "_1";
        row.opSuffix = std::to_string(random() % 100000000000ULL);
        // Dividing whole numbers gives values with three decimals, here 0 to 99.999; the ratios
        // below run from 0 to 0.9999.
        row.elapseTime = static_cast<double>(random() % 100000) / 1000.0;
        row.synchronizationTimeRatio = static_cast<double>(random() % 10000) / 10000.0;
        row.synchronizationTime = static_cast<double>(random() % 5000) / 1000.0;
        row.transitTime = static_cast<double>(random() % 5000) / 1000.0;
        row.waitTimeRatio = static_cast<double>(random() % 10000) / 10000.0;
        row.waitTime = static_cast<double>(random() % 5000) / 1000.0;
        row.idleTime = static_cast<double>(random() % 5000) / 1000.0;
    }
    return pool;
}

// Times only adding and flushing. Opening and preparing come before the clock starts, and the
// database object is destroyed after it is read.
double RunDatabase(const std::string& path, const std::vector<CommunicationTimeInfo>& pool, int64_t rows)
{
    TextClusterDatabase database(Vorn::Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path));
    bool reused = false;
    // The order matters: PrepareForImport is reached only if OpenDb succeeded. It requires the
    // reused argument, whose value isn't needed here.
    if (!database.OpenDb(path, false) || !database.PrepareForImport(reused)) {
        throw std::runtime_error("cannot prepare " + path);
    }
    const Clock::time_point start = Clock::now();
    // Kept outside the loop so that copy assignment can reuse the strings' buffers. The copy
    // itself is timed, as it is in RunBare.
    CommunicationTimeInfo row;
    for (int64_t index = 0; index < rows; ++index) {
        row = pool[static_cast<size_t>(index) % POOL_SIZE];
        // Sets repeated pool records apart: row 4096 copies record 0 again but starts 4,096,000
        // later. RunBare uses the same formula, and the two must stay equal for the rows to match.
        row.startTime = 1700000000000000000ULL + static_cast<uint64_t>(index) * 1000;
        database.AddTimeInfo(row);
    }
    // Has to come before the clock is read, or rows still pending would be missing from the
    // figure.
    database.FlushPendingRows();
    return Bench::Seconds(Clock::now() - start);
}

using ::Bench::ExecOrThrow;

// Builds an INSERT for count rows: a count of 3 gives HEAD followed by ROW twice. The count must
// be at least 1, because HEAD alone already holds one row. The caller owns the statement and
// finalizes it.
sqlite3_stmt* Prepare(sqlite3* db, size_t count)
{
    std::string sql = HEAD;
    for (size_t index = 1; index < count; ++index) {
        sql += ROW;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return statement;
}

// The same rows, the same statement shape, nothing in between.
double RunBare(const std::string& path, const std::vector<CommunicationTimeInfo>& pool, int64_t rows)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path);
    }
    // Closes the handle when the function returns, after the seconds were taken, so closing isn't
    // part of the figure.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close_v2);
    // The table must exist before Prepare runs, since SQLite resolves table and column names while
    // compiling the statement.
    ExecOrThrow(db.get(), "PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;"
                   "CREATE TABLE communication_time_info (id INTEGER PRIMARY KEY AUTOINCREMENT, iteration_id "
                   "VARCHAR(50), stage_id VARCHAR(200), rank_id VARCHAR(50), op_name VARCHAR(100), op_suffix "
                   "VARCHAR(100), start_time integer, elapse_time double, synchronization_time_ratio double, "
                   "synchronization_time double, transit_time double, wait_time_ratio double, wait_time double, "
                   "idle_time double);");
    // Compiled once before the clock starts and reused for every full batch.
    sqlite3_stmt* full = Prepare(db.get(), BATCH);
    const Clock::time_point start = Clock::now();
    std::vector<CommunicationTimeInfo> batch;
    batch.reserve(BATCH);
    // The statement must have been prepared for exactly as many rows as are passed, as nothing
    // here compares the two.
    const auto write = [&db](sqlite3_stmt* statement, const std::vector<CommunicationTimeInfo>& rowsToWrite) {
        // SQLite numbers parameters from 1, and the count runs on across rows: the second row
        // starts at 14.
        int index = 1;
        for (const CommunicationTimeInfo& row : rowsToWrite) {
            for (const std::string* text : {&row.iterationId, &row.stageId, &row.rankId, &row.opName, &row.opSuffix}) {
                // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so the
                // batch must stay unchanged until the step is done. It is cleared only after write
                // returns, and the next call rebinds every parameter before stepping.
                sqlite3_bind_text(statement, index++, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
            }
            sqlite3_bind_int64(statement, index++, static_cast<sqlite3_int64>(row.startTime));
            for (const double value : {row.elapseTime, row.synchronizationTimeRatio, row.synchronizationTime,
                                       row.transitTime, row.waitTimeRatio, row.waitTime, row.idleTime}) {
                sqlite3_bind_double(statement, index++, value);
            }
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        }
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(statement);
    };
    for (int64_t index = 0; index < rows; ++index) {
        batch.push_back(pool[static_cast<size_t>(index) % POOL_SIZE]);
        batch.back().startTime = 1700000000000000000ULL + static_cast<uint64_t>(index) * 1000;
        if (batch.size() == BATCH) {
            // batch.clear() below keeps the reserved capacity, so the vector itself is allocated
            // only once.
            write(full, batch);
            batch.clear();
        }
    }
    // Handles a row count that isn't a multiple of BATCH: 2500 rows make two full batches and a
    // statement for 500, whose compilation is timed. The default 1,000,000 leaves nothing over.
    if (!batch.empty()) {
        sqlite3_stmt* rest = Prepare(db.get(), batch.size());
        write(rest, batch);
        sqlite3_finalize(rest);
    }
    const double seconds = Bench::Seconds(Clock::now() - start);
    sqlite3_finalize(full);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        const std::vector<CommunicationTimeInfo> pool = GeneratePool(options.seed);
        std::vector<double> database;
        std::vector<double> bare;
        for (int round = 0; round < options.rounds; ++round) {
            // A new folder each round, so both databases start from no file and no round adds to
            // an earlier round's table.
            Vorn::Test::TempDir folder("bench-cluster-writes");
            bare.push_back(RunBare((folder / "bare.db").string(), pool, options.rows));
            database.push_back(RunDatabase((folder / "cluster.db").string(), pool, options.rows));
        }
        const double databaseSeconds = Bench::Median(database);
        const double bareSeconds = Bench::Median(bare);
        std::printf("rows: %lld, rounds: %d\n", static_cast<long long>(options.rows), options.rounds);
        std::printf("AddTimeInfo + flush: %.3f s (%.0f rows/s)\n", databaseSeconds,
                    static_cast<double>(options.rows) / databaseSeconds);
        std::printf("bare 1000-row inserts: %.3f s (%.0f rows/s)\n", bareSeconds,
                    static_cast<double>(options.rows) / bareSeconds);
        // Divides the two medians, which may come from different rounds: 1.2 s over 1.0 s prints
        // 1.20x. The goal is only printed; missing it doesn't change the exit code.
        std::printf("ratio: %.2fx (goal: at most 1.3x)\n", databaseSeconds / bareSeconds);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_ClusterTextWritesBench: " << error.what() << "\n";
        return 1;
    }
}
