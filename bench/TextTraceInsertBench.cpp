// Insert throughput of the imported-trace database, and the time of the steps that follow a
// bulk insert.
//
// Rows/s of AddSlice + FlushAll (with the AddProcess/AddThread calls the import makes for
// every event) on 1, 4 and 16 connections to one file, each as a ratio to two bare SQLite
// baselines run in the same process on one connection with the same 1000-row statement:
// every batch in one transaction (the upper bound) and autocommit per batch (the shape the
// database uses). Then CreateIndexes, DeleteEmptyThreads and DeleteEmptyFlows on a large
// rank, both again without the index on counter.name for comparison, and the peak size of
// the write-ahead log.
//
//   bench_TextTraceInsertBench [--slices=1000000] [--big=5000000] [--seed=42]
//
// Slices come from a seeded generator: a pool of varied records per connection, stamped with
// fresh timestamps as they are added, so the figures do not depend on memory for millions of
// records.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vorn::Module::Timeline::TextTraceDatabase;
namespace Trace = Vorn::Module::Timeline::Trace;

// Records are reused in a cycle: slice 4096 is record 0 again with a new timestamp. The pool must
// stay at least as large as a batch, or one bare statement would bind the same record twice.
constexpr size_t POOL_SIZE = 4096;
// Keeps the connections' tracks apart: connection 0 owns tracks 1 to 64, connection 2 owns 129 to
// 192. Sixteen connections end at 1024, far below the special tracks of the large rank, which
// start at 1000000.
constexpr int64_t TRACKS_PER_CONNECTION = 64;
// The order of these ten columns is the order in which BareBaseline binds its values; a change to
// one needs the same change to the other.
constexpr const char* SLICE_BATCH_HEAD =
    "INSERT INTO slice  (timestamp, duration, name, track_id, cat, args, cname, end_time, flag_id, group_id) VALUES ";

struct Options {
    // The total for a run, divided among its connections, not a count for each of them.
    int64_t slices = 1000000;
    int64_t big = 5000000;
    uint64_t seed = 42;
};

// The defaults of Options serve as fallbacks. A new option needs its name in the list of known
// arguments as well as a line that reads it, or it is refused.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"slices", "big", "seed"});
    options.slices = Bench::ArgNumber(argc, argv, "slices", options.slices);
    options.big = Bench::ArgNumber(argc, argv, "big", options.big);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// A pool of slices as a PyTorch-style trace has them: operator names of varied length,
// categories (sometimes none), args on some, a few flag and group ids.
std::vector<Trace::Slice> GenerateSlicePool(uint64_t seed, int64_t firstTrack)
{
    // The engine's sequence is fixed by the C++ standard, and the values are taken by plain
    // remainder, so a seed gives the same pool on any standard library. An added or moved draw
    // changes all the records after it.
    std::mt19937_64 random(seed);
    static const std::vector<std::string> names{
        "aten::add",      "aten::matmul",    "aten::empty_strided", "MatMulV2",        "Conv2DBackpropFilter",
        "TrellopAllReduce",  "Optimizer.step#AdamW.step", "forward",    "ProfilerStep#12", "aten::_to_copy",
        "brqnnAdd_AddAiCore_Add", "torch/nn/modules/module.py(1501): _call_impl", "Cast", "TransData", "LayerNorm"};
    static const std::vector<std::string> cats{"cpu_op", "kernel", "python_function", "gpu_user_annotation"};
    std::vector<Trace::Slice> pool(POOL_SIZE);
    for (Trace::Slice& slice : pool) {
        slice.ph = std::string(1, 'X');
        // Each pool is one process with up to 64 threads: the pid is the first track, the tid is
        // the slice's own track.
        slice.trackId = firstTrack + static_cast<int64_t>(random() % TRACKS_PER_CONNECTION);
        slice.tid = std::to_string(slice.trackId);
        slice.pid = std::to_string(firstTrack);
        slice.duration = static_cast<int64_t>(random() % 50000);
        slice.name = names[random() % names.size()];
        // One slice in eight on average keeps an empty category, which the bare baseline binds as
        // NULL. A missing flag id below is different: it stays an empty string and is bound as
        // text.
        if (random() % 8 != 0) {
            slice.cat = cats[random() % cats.size()];
        }
        if (random() % 3 == 0) {
            slice.args = R"({"Sequence number":)" + std::to_string(random() % 100000) +
                         R"(,"Fwd thread id":0,"Input Dims":[[8,16],[16]]})";
        }
        if (random() % 10 == 0) {
            slice.flagId = std::to_string(random() % 1000);
        }
    }
    return pool;
}

// Sizes the write-ahead log while the measured work runs.
class WalWatcher {
public:
    explicit WalWatcher(std::string walPath) : path(std::move(walPath))
    {
        // Started in the constructor's body, when the path, the stop flag and the peak already
        // exist for the thread to use.
        worker = std::thread([this] {
            while (!stop.load()) {
                struct stat info {};
                // The call fails while the log does not exist yet, and the peak then keeps its
                // value. The size is sampled every 2 ms, so a shorter spike can go unseen.
                if (::stat(path.c_str(), &info) == 0) {
                    peak = std::max<int64_t>(peak, info.st_size);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // The thread holds a pointer to this object, so the object must stay where it was built.
    WalWatcher(const WalWatcher&) = delete;
    WalWatcher& operator=(const WalWatcher&) = delete;
    // Covers the paths where an exception skips the explicit Stop: destroying a thread that is
    // still joinable would end the process.
    ~WalWatcher() { Stop(); }

    // Can be called repeatedly: once the thread is joined, later calls just return the peak.
    int64_t Stop()
    {
        if (worker.joinable()) {
            stop = true;
            worker.join();
        }
        return peak;
    }

private:
    std::string path;
    std::atomic<bool> stop{false};
    // Not atomic, because the worker alone writes it and Stop reads it after the join, which makes
    // the last value visible.
    int64_t peak = 0;
    std::thread worker;
};

// Never returns null: a failed open becomes an exception, so callers use the result unchecked.
std::unique_ptr<TextTraceDatabase> OpenConnection(const std::string& path,
                                                  const std::shared_ptr<std::recursive_mutex>& lock)
{
    auto db = std::make_unique<TextTraceDatabase>(lock);
    if (!db->OpenDb(path, false)) {
        throw std::runtime_error("cannot open " + path);
    }
    return db;
}

struct WriteResult {
    double seconds = 0;
    int64_t walPeak = 0;
};

// `connections` connections of one file, each on its own thread, write `slices` slices in
// all, as the chunk tasks of one rank's import do.
WriteResult WriteRank(const std::string& path, int connections, int64_t slices, uint64_t seed,
                      const std::function<void(TextTraceDatabase&, int, int64_t)>& extra = {})
{
    // One mutex is handed to all connections of the file, so they share a single lock rather than
    // having one each.
    auto lock = std::make_shared<std::recursive_mutex>();
    std::vector<std::unique_ptr<TextTraceDatabase>> dbs;
    for (int i = 0; i < connections; ++i) {
        dbs.push_back(OpenConnection(path, lock));
    }
    // Done through one connection before any writer thread starts, so the tables exist when the
    // statements are prepared.
    if (!dbs.front()->DropTraceTables() || !dbs.front()->CreateTables()) {
        throw std::runtime_error("cannot create the trace tables");
    }
    // The pools are built before the clock starts, so generating text does not count as insert
    // time. Each connection has its own seed and its own track range.
    std::vector<std::vector<Trace::Slice>> pools;
    for (int i = 0; i < connections; ++i) {
        pools.push_back(GenerateSlicePool(seed + static_cast<uint64_t>(i), int64_t{i} * TRACKS_PER_CONNECTION + 1));
    }
    // The division drops a remainder: 10 slices on 4 connections give 2 each, 8 in all. Run
    // applies the same rounding when it checks the row count.
    const int64_t perConnection = slices / connections;

    WalWatcher wal(path + "-wal");
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        // The connection number is captured by value because the loop changes it. The rest is
        // captured by reference and outlives the threads, which are joined below. Each thread uses
        // only its own database and pool.
        threads.emplace_back([&, c] {
            TextTraceDatabase& db = *dbs[c];
            if (!db.PrepareAllStatements()) {
                // Failures are counted rather than thrown, since an exception leaving a thread's
                // function would terminate the process. The throw happens on the calling thread
                // after the joins.
                ++failures;
            }
            std::vector<Trace::Slice>& pool = pools[c];
            Trace::ProcessEvent process;
            Trace::ThreadEvent thread;
            // Numbers the slices across the whole rank, so timestamps do not repeat between
            // connections. With 62500 slices each, connection 1 starts at index 62500 and
            // timestamp 7250000.
            const int64_t first = int64_t{c} * perConnection;
            for (int64_t i = 0; i < perConnection; ++i) {
                Trace::Slice& slice = pool[static_cast<size_t>(i) % POOL_SIZE];
                slice.timestamp = 1000000 + (first + i) * 100;
                // The duration stays with the pooled record, so the end has to follow each new
                // timestamp.
                slice.endTime = slice.timestamp + slice.duration;
                process.pid = slice.pid;
                process.processName = slice.pid;
                thread.trackId = slice.trackId;
                thread.tid = slice.tid;
                thread.pid = slice.pid;
                thread.threadName = slice.tid;
                db.AddProcess(process);
                db.AddThread(thread);
                db.AddSlice(slice);
                // Empty for the plain throughput runs. The index passed on is the rank-wide one,
                // so ids derived from it continue from one connection to the next.
                if (extra) {
                    extra(db, c, first + i);
                }
            }
            // Flushed before the error check, so that a failure in the last rows is also counted.
            db.FlushAll();
            if (db.HasWriteError()) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    WriteResult result;
    // The time covers starting the threads, preparing the statements and the final flush. It is
    // taken before the watcher is stopped, whose join may wait for a last sleep.
    result.seconds = Bench::Seconds(Clock::now() - start);
    result.walPeak = wal.Stop();
    if (failures.load() != 0) {
        throw std::runtime_error("a write failed");
    }
    return result;
}

// Fits calls that finish without giving a row: SQLITE_ROW would be reported as an error.
void CheckSqlite(int code, sqlite3* db, const char* what)
{
    if (code != SQLITE_OK && code != SQLITE_DONE) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// The same 1000-row statement on one bare connection: the slices of one pool, bound as the
// database binds them.
double BareBaseline(const std::string& path, int64_t slices, uint64_t seed, bool oneTransaction)
{
    {
        // The tables come from the database class itself, so both sides insert into the same
        // schema. The block ends its connection before the bare one opens.
        auto lock = std::make_shared<std::recursive_mutex>();
        auto db = OpenConnection(path, lock);
        if (!db->DropTraceTables() || !db->CreateTables()) {
            throw std::runtime_error("cannot create the trace tables");
        }
    }
    sqlite3* raw = nullptr;
    CheckSqlite(sqlite3_open(path.c_str(), &raw), raw, "open");
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    // Set before BEGIN, because SQLite cannot switch to WAL inside a transaction. With synchronous
    // off, commits do not wait for the disk.
    CheckSqlite(sqlite3_exec(raw, "PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr),
                raw, "pragma");
    std::string sql = SLICE_BATCH_HEAD;
    // Ten placeholders a row make 10000 for a batch of 1000, so a larger batch must still fit
    // SQLite's limit on bound parameters.
    for (size_t i = 0; i < TextTraceDatabase::BATCH_SIZE; ++i) {
        sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?)";
    }
    sqlite3_stmt* statementRaw = nullptr;
    CheckSqlite(sqlite3_prepare_v2(raw, sql.c_str(), -1, &statementRaw, nullptr), raw, "prepare");
    // Declared after the connection, so it is destroyed first: the statement is finalized before
    // sqlite3_close runs.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(statementRaw, &sqlite3_finalize);
    // The same seed and first track as connection 0 of WriteRank, hence the same records.
    std::vector<Trace::Slice> pool = GenerateSlicePool(seed, 1);
    const auto bindText = [&](int index, const std::string& text) {
        // SQLite keeps only the pointer, so the text must stay unchanged until the step. That
        // holds because the loop below rewrites only the two times of a record, and those are
        // bound by value.
        sqlite3_bind_text(statementRaw, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    const auto bindOptional = [&](int index, const std::optional<std::string>& text) {
        if (text) {
            bindText(index, *text);
        } else {
            sqlite3_bind_null(statementRaw, index);
        }
    };

    const auto start = Clock::now();
    if (oneTransaction) {
        CheckSqlite(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw, "begin");
    }
    // The statement has a fixed number of rows, so only whole batches are run: 1000000 slices make
    // 1000 of them.
    const int64_t batches = slices / static_cast<int64_t>(TextTraceDatabase::BATCH_SIZE);
    for (int64_t batch = 0; batch < batches; ++batch) {
        // SQLite numbers parameters from 1, and the index runs on through the batch: row 2 fills
        // parameters 21 to 30.
        int index = 1;
        for (size_t row = 0; row < TextTraceDatabase::BATCH_SIZE; ++row) {
            const int64_t i = batch * static_cast<int64_t>(TextTraceDatabase::BATCH_SIZE) + static_cast<int64_t>(row);
            Trace::Slice& slice = pool[static_cast<size_t>(i) % POOL_SIZE];
            slice.timestamp = 1000000 + i * 100;
            slice.endTime = slice.timestamp + slice.duration;
            sqlite3_bind_int64(statementRaw, index++, slice.timestamp);
            sqlite3_bind_int64(statementRaw, index++, slice.duration);
            bindText(index++, slice.name);
            sqlite3_bind_int64(statementRaw, index++, slice.trackId);
            bindOptional(index++, slice.cat);
            bindOptional(index++, slice.args);
            bindText(index++, slice.cname);
            sqlite3_bind_int64(statementRaw, index++, slice.endTime);
            bindText(index++, slice.flagId);
            bindText(index++, slice.groupId);
        }
        CheckSqlite(sqlite3_step(statementRaw), raw, "step");
        // A statement that has been stepped must be reset before it accepts new bindings.
        sqlite3_reset(statementRaw);
    }
    if (oneTransaction) {
        CheckSqlite(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw, "commit");
    }
    // Read after the COMMIT, so the single transaction pays for its commit, but before the
    // statement and the connection are closed.
    return Bench::Seconds(Clock::now() - start);
}

// A step that returns false throws, so a failure cannot pass for a fast time.
double TimeStep(const std::function<bool()>& step)
{
    const auto start = Clock::now();
    if (!step()) {
        throw std::runtime_error("a maintenance step failed");
    }
    return Bench::Seconds(Clock::now() - start);
}

// The large rank: slices on every track, flow points (some on tracks without slices),
// counter samples whose tracks have no slices, and thread rows for all of them.
void ExtrasOfLargeRank(TextTraceDatabase& db, int connection, int64_t i)
{
    if (i % 20 == 0) {  // flow points, every 40th on a track that has no slice
        Trace::Flow flow;
        // Start and finish points alternate and share an id: i = 40 gives 's' and i = 60 gives
        // 'f', both with id 1.
        flow.ph = std::string(1, i % 40 == 0 ? 's' : 'f');
        // For i = 800 the track is 1000024, which no slice uses. The other points go to the first
        // track of their connection.
        flow.trackId = i % 800 == 0 ? 1000000 + i % 97 : int64_t{connection} * TRACKS_PER_CONNECTION + 1;
        flow.timestamp = 1000000 + i * 100;
        flow.id = std::to_string(i / 40);
        flow.name = "async";
        flow.cat = "async_npu";
        db.AddFlow(flow);
        // Gives the flow's track a thread row, so tracks without slices also appear in the thread
        // table that DeleteEmptyThreads works on.
        Trace::ThreadEvent thread;
        thread.trackId = flow.trackId;
        thread.tid = std::to_string(flow.trackId);
        thread.pid = "flows";
        thread.threadName = thread.tid;
        db.AddThread(thread);
    }
    if (i % 5 == 0) {  // counter samples on 200 counter tracks
        Trace::Counter counter;
        counter.ph = "C";
        counter.name = "counter " + std::to_string(i % 200);
        counter.pid = "counters";
        counter.timestamp = 1000000 + i * 100;
        counter.args = R"({"value":)" + std::to_string(i % 1000) + "}";
        db.AddCounter(counter);
        Trace::ThreadEvent thread;
        // Uses the same remainder as the counter's name, so a name always belongs to one track: i
        // = 205 gives "counter 5" on track 2000005.
        thread.trackId = 2000000 + i % 200;
        thread.tid = counter.name;
        thread.pid = "counters";
        thread.threadName = counter.name;
        db.AddThread(thread);
    }
}

// Counts through a connection of its own and gives -1 when the query cannot be run, which no
// expected row count can equal. The result column is looked up by its text, so it must match the
// SELECT.
int64_t CountRows(const std::string& path, const std::string& table)
{
    auto db = OpenConnection(path, std::make_shared<std::recursive_mutex>());
    auto statement = db->CreatePreparedStatement("SELECT count(*) FROM " + table);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && rows->Next() ? rows->GetInt64("count(*)") : -1;
}

void Run(const Options& options)
{
    // Declared first, so the folder outlives the databases opened further down.
    Vorn::Test::TempDir dir("pendrask-bench");
    const auto file = [&dir](const std::string& name) { return (dir / name).string(); };

    std::printf("Imported-trace insert benchmark: %lld slices per run, large rank %lld slices, seed %llu\n",
                static_cast<long long>(options.slices), static_cast<long long>(options.big),
                static_cast<unsigned long long>(options.seed));

    // The baselines run first because the rates below are divided by theirs. Each one has its own
    // file, so neither inherits pages or a log from the other.
    const double oneTransaction = BareBaseline(file("bare-tx.db"), options.slices, options.seed, true);
    const double autocommit = BareBaseline(file("bare-auto.db"), options.slices, options.seed, false);
    const double txRate = static_cast<double>(options.slices) / oneTransaction;
    const double autoRate = static_cast<double>(options.slices) / autocommit;
    std::printf("bare SQLite, one transaction      %10.0f rows/s\n", txRate);
    std::printf("bare SQLite, autocommit per batch %10.0f rows/s\n", autoRate);

    for (const int connections : {1, 4, 16}) {
        const std::string path = file("rank-" + std::to_string(connections) + ".db");
        const WriteResult result = WriteRank(path, connections, options.slices, options.seed);
        const double rate = static_cast<double>(options.slices) / result.seconds;
        std::printf("AddSlice+FlushAll, %2d connection(s) %10.0f rows/s  %.2fx one-transaction  %.2fx autocommit  "
                    "peak WAL %.1f MiB\n",
                    connections, rate, rate / txRate, rate / autoRate,
                    static_cast<double>(result.walPeak) / (1024.0 * 1024.0));
        // Repeats the rounding of WriteRank: 1000003 slices on 4 connections should leave 1000000
        // rows. Lost rows stop the benchmark instead of flattering the rate.
        if (CountRows(path, "slice") != options.slices / connections * connections) {
            throw std::runtime_error("rows missing");
        }
    }

    const std::string big = file("large.db");
    const WriteResult load = WriteRank(big, 16, options.big, options.seed, ExtrasOfLargeRank);
    std::printf("large rank: %lld slices, %lld flow points, %lld counter samples, %lld threads written in %.1f s "
                "(%.0f slices/s), peak WAL %.1f MiB\n",
                static_cast<long long>(CountRows(big, "slice")), static_cast<long long>(CountRows(big, "flow")),
                static_cast<long long>(CountRows(big, "counter")), static_cast<long long>(CountRows(big, "thread")),
                load.seconds, static_cast<double>(options.big) / load.seconds,
                static_cast<double>(load.walPeak) / (1024.0 * 1024.0));
    // Taken before any index is built, so both files start equal. Only the main file is copied, so
    // the log must have been folded into it, which SQLite does when the last connection closes; no
    // connection may be open here.
    std::filesystem::copy_file(big, file("large-copy.db"));

    auto lock = std::make_shared<std::recursive_mutex>();
    auto db = OpenConnection(big, lock);
    // The indexes come first, as the two deletions are meant to be timed with them in place.
    const double indexes = TimeStep([&] { return db->CreateIndexes(); });
    const double threads = TimeStep([&] { return db->DeleteEmptyThreads(); });
    const double flows = TimeStep([&] { return db->DeleteEmptyFlows(); });
    std::printf("CreateIndexes %.2f s, DeleteEmptyThreads %.2f s, DeleteEmptyFlows %.2f s; %lld threads and %lld flow "
                "points left\n",
                indexes, threads, flows, static_cast<long long>(CountRows(big, "thread")),
                static_cast<long long>(CountRows(big, "flow")));

    // The same rank without the counter-name index: DeleteEmptyThreads scans the counter
    // samples once per thread that has no slice.
    auto copy = OpenConnection(file("large-copy.db"), lock);
    // Lists the indexes by hand to leave out the one on counter.name. If CreateIndexes gains or
    // loses another index, this list has to follow, or the two timings differ by more than that
    // one.
    const double sliceIndexes = TimeStep([&] {
        return copy->ExecSql("CREATE INDEX track_id_timestamp_end_time_index ON slice (timestamp, end_time, track_id);"
                             "CREATE INDEX track_id_cat_index ON slice (track_id, cat);"
                             "CREATE INDEX flow_id_time_index ON flow (cat, type);");
    });
    const double threadsUnindexed = TimeStep([&] { return copy->DeleteEmptyThreads(); });
    std::printf("without the counter-name index: indexes %.2f s, DeleteEmptyThreads %.2f s\n", sliceIndexes,
                threadsUnindexed);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // Switched off before the run, so log lines do not mix with the printed figures.
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        // Failed opens, writes, checks and maintenance steps all arrive here as exceptions. By
        // then Run's locals are gone, so the watcher is joined and the temporary folder has been
        // released.
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
