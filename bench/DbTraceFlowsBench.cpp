// Flows of a clicked slice, the flow-category table and the forward/backward phases over
// profiler databases.
//
//   bench_DbTraceFlowsBench [--tasks N] [--data FOLDER] [--clicks C] [--unindexed-clicks U]
//
// 1. QueryFwdBwdDataByFlow on a built file of 10^5 framework "op" calls (100 micro-batches of
//    500 operators, each operator's forward and backward call on one "fwdbwd" flow), against a
//    bare read of the same calls.
// 2. A copy of the generator's file (bench/ProfilerBenchSupport.h), given the import's columns,
//    its names and 10^4 markers that share a task's connection id. CreateConnectionCatsTable is
//    timed once. QueryUnitFlows is timed per click on random slices of each lane kind, against a
//    bare primary-key lookup of TASK in the same run: U clicks per kind without indexes on the
//    connection ids (each click scans the large tables), then C clicks per kind with them, and
//    C framework-call clicks with an index on CONNECTION_IDS(id) as well.
//
// Prints Markdown tables. The copy and the built file are removed at the end.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "database/DatabaseException.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Clock;
using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::Timeline::DataType;

// Times the flow queries of a profiler database and sets each against a bare SQLite read on a
// second connection to the same file. ForwardBackward runs first on a small file of its own;
// FlowsBench then works on a copy of the generated file, which its constructor extends with
// columns, markers and a registration before Run may be called. Run draws the clicks once and
// replays them without indexes, with them, and for one lane kind with a further index. That order
// is fixed, because an index stays in the file once it is created. A failed call ends the process
// through Fail.
constexpr int64_t LINKED_MARKERS = 10000;
constexpr int MICRO_BATCHES = 100;
constexpr int OPERATORS_PER_BATCH = 500;

struct Options {
    Bench::ProfilerBenchOptions files;
    size_t clicks = 1000;
    size_t unindexedClicks = 10;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.files = Bench::ParseProfilerBenchOptions(argc, argv);
    const auto clicks = [argc, argv](const char* name, size_t fallback) {
        // Zero and negative numbers become 1, so the click lists are not empty; Clicks relies on
        // this when it takes the front of a list.
        return static_cast<size_t>(std::max(1, Bench::PairNumber(argc, argv, name, static_cast<int>(fallback))));
    };
    options.clicks = clicks("clicks", options.clicks);
    options.unindexedClicks = clicks("unindexed-clicks", options.unindexedClicks);
    return options;
}

// Exits at once without unwinding the stack, so callers need no path for carrying on after a
// failure.
[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << message << std::endl;
    std::exit(1);
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

// Takes a copy because it sorts. Both figures are picked by index, without interpolation: 1000
// times give elements 500 and 950, 10 give 5 and 9, and 7 give 3 and 6, so with so few values the
// p95 is simply the slowest one. No times give zeros.
Figures Summarise(std::vector<double> times)
{
    if (times.empty()) {
        return {};
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)]};
}

// Statements must be gone before their connection: sqlite3_close refuses with SQLITE_BUSY while
// one is still unfinalized, and the connection then stays open. The code keeps to this by holding
// statements in local variables that end before the connection does.
struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Connection OpenConnection(const std::string& path)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and it has to be closed too;
        // closing null does nothing.
        sqlite3_close(raw);
        Fail("cannot open " + path);
    }
    // The benchmark opens the same file through DbTraceDataBase as well, so a statement here may
    // meet a lock. It waits up to 60 seconds for it instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 60000);
    return Connection(raw);
}

Statement Prepare(sqlite3* connection, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        Fail(std::string("cannot prepare: ") + sqlite3_errmsg(connection) + "\n" + sql);
    }
    return Statement(raw);
}

void Exec(sqlite3* connection, const std::string& sql)
{
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(std::string("statement failed: ") + sqlite3_errmsg(connection) + "\n" + sql);
    }
}

// ---- Forward/backward phases ----

// Forward calls of micro-batch m at m * 10^6 in operator order, backward calls from 5 * 10^8
// on in reverse order; flow i + 1 links call 2i + 1 to call 2i + 2.
void BuildForwardBackwardFile(const std::string& path)
{
    // i runs from 0 to 49,999, one value per operator, and each yields two calls, which makes
    // 100,000 rows.
    const std::string last = std::to_string(MICRO_BATCHES * OPERATORS_PER_BATCH - 1);
    const std::string batch = std::to_string(OPERATORS_PER_BATCH);
    // Ends in a plus sign, so an offset within the batch must follow. SQLite divides integers
    // without remainder: operator 501 is in batch 1 at position 1, so its forward call starts at
    // 1,001,000 and its backward call at 500,000,000 + 1,000,000 + 498 * 1000 = 501,498,000. The
    // last offset in a batch ends at 499,500, well below the 1,000,000 between batches, so batches
    // do not overlap.
    const std::string slot = "(i / " + batch + ") * 1000000 + ";
    const std::string reversed = "(" + std::to_string(OPERATORS_PER_BATCH - 1) + " - i % " + batch + ") * 1000";
    const std::string calls = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + last + ") ";
    Vorn::Test::ProfilerDbBuilder builder;
    // The connectionId of a PYTORCH_API row is an id in CONNECTION_IDS, not the flow number
    // itself. Operator 501 has calls with ids 1003 and 1004, and both map to flow 502 there; that
    // shared number is what links forward to backward.
    builder.Schema()
        .Sql("INSERT INTO STRING_IDS(id, value) VALUES (1, 'aten::op');"
             "INSERT INTO ENUM_API_TYPE(id, name) VALUES (50001, 'op');")
        .Sql(calls + "INSERT INTO CONNECTION_IDS(id, connectionId) SELECT 2 * i + 1, i + 1 FROM n UNION ALL "
                     "SELECT 2 * i + 2, i + 1 FROM n;")
        .Sql(calls + "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) SELECT " +
             slot + "(i % " + batch + ") * 1000, " + slot + "(i % " + batch +
             ") * 1000 + 500, 7, 50001, 2 * i + 1, 1, 0 FROM n UNION ALL SELECT 500000000 + " + slot + reversed +
             ", 500000000 + " + slot + reversed + " + 500, 7, 50001, 2 * i + 2, 1, 0 FROM n;");
    builder.Build(path);
}

void ForwardBackward()
{
    const Vorn::Test::TempDir folder("pendrask-flows-bench");
    const std::string path = (folder.Path() / "fwdbwd.db").string();
    BuildForwardBackwardFile(path);
    const std::unique_ptr<DbTraceDataBase> database = DbTraceDataBase::OpenStandalone(path);
    if (!database) {
        Fail("cannot open " + path);
    }
    // Timed once, ahead of the rounds, and reported apart from them in the last line of the
    // output.
    const double categories = Bench::Time([&] {
        if (!database->CreateConnectionCatsTable()) {
            Fail("CreateConnectionCatsTable failed on " + path);
        }
    });
    const Connection bare = OpenConnection(path);
    std::vector<double> times;
    std::vector<double> bareTimes;
    size_t items = 0;
    int64_t calls = 0;
    // Each round times the query and then the bare read, so both medians come from the same
    // stretch of the run. The slices vector is new in every round, which keeps the item count to
    // that of a single query.
    for (int round = 0; round < 7; ++round) {
        std::vector<Vorn::Protocol::TraceSliceItem> slices;
        times.push_back(1000.0 * Bench::Time([&] {
            // The range from 0 to INT64_MAX takes in every call of the file, whose last one ends
            // below 600,000,000.
            if (!database->QueryFwdBwdDataByFlow("0", 0, {0, static_cast<uint64_t>(INT64_MAX)}, slices)) {
                Fail("QueryFwdBwdDataByFlow failed");
            }
        }));
        items = slices.size();
        bareTimes.push_back(1000.0 * Bench::Time([&] {
            const Statement statement = Prepare(bare.get(),
                                                "SELECT CAST(startNs AS INTEGER), CAST(endNs AS INTEGER), connectionId "
                                                "FROM PYTORCH_API WHERE type = 50001");
            // Counted anew in each round, so the table shows the calls of one read, not of all
            // seven.
            calls = 0;
            // The columns are fetched though their values are dropped, so the baseline includes
            // reading them and not just stepping over rows.
            while (sqlite3_step(statement.get()) == SQLITE_ROW) {
                sqlite3_column_int64(statement.get(), 0);
                sqlite3_column_int64(statement.get(), 1);
                sqlite3_column_int64(statement.get(), 2);
                ++calls;
            }
        }));
    }
    const Figures figures = Summarise(times);
    const Figures bareFigures = Summarise(bareTimes);
    std::printf("\n| QueryFwdBwdDataByFlow | calls | items | median ms | p95 ms | bare read median ms | ratio |\n"
                "|---|---|---|---|---|---|---|\n| %d micro-batches x %d operators | %lld | %zu | %.1f | %.1f | %.2f "
                "| %.0f |\n(CreateConnectionCatsTable on this file: %.2f s)\n",
                MICRO_BATCHES, OPERATORS_PER_BATCH, static_cast<long long>(calls), items, figures.median, figures.p95,
                bareFigures.median, bareFigures.median > 0 ? figures.median / bareFigures.median : 0, categories);
}

// ---- Flows of a clicked slice ----

// One clicked slice: its lane kind, row id and lane key.
struct Click {
    std::string metaType;
    std::string id;
    // Filled only for "TRELL" clicks; the other kinds leave it empty.
    std::string tid;
};

// Run creates these between its first two passes. Each covers the connectionId column of one
// table, so a search by that column no longer has to scan the table.
constexpr const char* INDEXES[] = {
    "CREATE INDEX bench_task_connection ON TASK(connectionId)",
    "CREATE INDEX bench_marker_connection ON KVIX_EVENTS(connectionId)",
    "CREATE INDEX bench_operator_connection ON COMMUNICATION_OP(connectionId)",
    "CREATE INDEX bench_ids_connection ON CONNECTION_IDS(connectionId)",
    "CREATE INDEX bench_framework_connection ON PYTORCH_API(connectionId)",
};
constexpr const char* ROW_LOOKUP_INDEX = "CREATE INDEX bench_ids_id ON CONNECTION_IDS(id)";

// Markers of the generator's form ("step", domains 0-3) on evenly spaced tasks, sharing their
// connection ids; returns the row id of the first one.
int64_t AddLinkedMarkers(sqlite3* connection)
{
    // Read before the insert, because SQLite normally numbers new rows from the highest rowid plus
    // one. The new markers therefore run from this row to the table's end, the range SampleClicks
    // later draws from. An empty table gives 1.
    const int64_t firstRow = Bench::QueryInt64(connection, "SELECT IFNULL(MAX(rowid), 0) + 1 FROM KVIX_EVENTS");
    const int64_t tasks = Bench::QueryInt64(connection, "SELECT MAX(rowid) FROM TASK");
    // With 10^7 tasks the stride is 1000, and the markers go to tasks 1, 1001 and so on up to
    // 9,999,001. With fewer than 10,000 tasks it is held at 1, and the join drops the numbers that
    // have no task.
    const int64_t stride = std::max<int64_t>(1, tasks / LINKED_MARKERS);
    // Each marker starts 100 before its task and ends 100 after it, so it encloses the task. Tasks
    // whose connection id is 4294967295 get none, so fewer than LINKED_MARKERS rows may be added.
    Exec(connection, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(LINKED_MARKERS - 1) +
                         ") INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, "
                         "endGlobalTid, domainId, connectionId) SELECT t.startNs - 100, t.endNs + 100, 2, i, 0, "
                         "(SELECT id FROM STRING_IDS WHERE value = 'step'), 4243, 4243, i % 4, t.connectionId FROM n "
                         "JOIN TASK t ON t.rowid = 1 + i * " +
                         std::to_string(stride) + " WHERE t.connectionId != 4294967295");
    return firstRow;
}

class FlowsBench {
public:
    // The random generator has a fixed seed, so repeated runs of the same program on the same file
    // draw the same clicks. The connections open before the added columns, the markers and the
    // registration, all of which Run expects to find.
    FlowsBench(const Options& benchOptions, const std::string& databasePath)
        : options(benchOptions), path(databasePath), bare(OpenConnection(databasePath)), random(36)
    {
        database = DbTraceDataBase::OpenStandalone(path);
        if (!database) {
            Fail("cannot open " + path);
        }
        std::cout << "import columns: " << Bench::Time([&] {
            database->InitCommunicationOpDeviceId();
            database->InitOverlapAnalysisTable();
        }) << " s" << std::endl;
        firstLinkedMarker = AddLinkedMarkers(bare.get());
        // The rank id is the host name followed by "0"; every click sends it along with the path,
        // so it has to match the registration made below.
        rankId = database->GetHostName() + "0";
        Vorn::Module::Timeline::DataBaseManager::Instance().SetDataType(DataType::DB, path);
        registration = std::make_unique<Vorn::Test::ScopedTraceDatabase>(rankId, path, DataType::DB);
        database->InitStringsCache();
        minTimestamp = static_cast<uint64_t>(Bench::QueryInt64(bare.get(), "SELECT MIN(startNs) FROM TASK"));
    }

    void Run()
    {
        CategoryTable();
        // Drawn once for all passes. Clicks takes the first entries of each list, so at the
        // defaults the 10 clicks without indexes are also the first 10 of the 1000 with them.
        const std::vector<std::vector<Click>> kinds = SampleClicks();
        std::cout << "\n| indexes | lane kind | clicks | median ms | p95 ms | with flows | bare lookup median ms "
                     "| ratio |\n|---|---|---|---|---|---|---|---|\n";
        Clicks("without", kinds, options.unindexedClicks);
        const double indexing = Bench::Time([&] {
            for (const char* index : INDEXES) {
                Exec(bare.get(), index);
            }
        });
        Clicks("with", kinds, options.clicks);
        // The framework row's own connection id is read through CONNECTION_IDS by its id.
        const double rowLookupIndexing = Bench::Time([&] { Exec(bare.get(), ROW_LOOKUP_INDEX); });
        // Element 1 holds the PYTORCH_API clicks, so the order in which SampleClicks fills its
        // lists matters here.
        Clicks("with + CONNECTION_IDS(id)", {kinds[1]}, options.clicks);
        std::cout << "\nthe five connection-id indexes: created in " << indexing << " s; CONNECTION_IDS(id): "
                  << rowLookupIndexing << " s; peak RSS " << Bench::PeakRssMiB() << " MiB" << std::endl;
    }

private:
    void CategoryTable()
    {
        const double seconds = Bench::Time([&] {
            if (!database->CreateConnectionCatsTable()) {
                Fail("CreateConnectionCatsTable failed");
            }
        });
        std::cout << "CreateConnectionCatsTable over " << Bench::QueryInt64(bare.get(), "SELECT COUNT(*) FROM TASK")
                  << " tasks: " << seconds << " s, "
                  << Bench::QueryInt64(bare.get(), "SELECT COUNT(*) FROM connectionCats") << " rows" << std::endl;
        const Statement counts =
            Prepare(bare.get(), "SELECT cat, COUNT(*) FROM connectionCats GROUP BY cat ORDER BY cat");
        while (sqlite3_step(counts.get()) == SQLITE_ROW) {
            // The text belongs to the statement and is valid only until the next step, so it is
            // printed straight away.
            std::cout << "  " << sqlite3_column_text(counts.get(), 0) << ": " << sqlite3_column_int64(counts.get(), 1)
                      << std::endl;
        }
    }

    // Both ends are included, and low must not exceed high; a table that is sampled therefore
    // needs at least one row.
    int64_t Uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); }

    std::vector<std::vector<Click>> SampleClicks()
    {
        sqlite3* connection = bare.get();
        // The larger of the two counts, so that either pass finds enough clicks in the lists.
        const size_t count = std::max(options.clicks, options.unindexedClicks);
        const int64_t tasks = Bench::QueryInt64(connection, "SELECT MAX(rowid) FROM TASK");
        const int64_t calls = Bench::QueryInt64(connection, "SELECT MAX(rowid) FROM PYTORCH_API");
        const int64_t lastRuntimeCall = Bench::QueryInt64(connection, "SELECT MAX(connectionId) FROM VRAX_API");
        const int64_t operators = Bench::QueryInt64(connection, "SELECT MAX(opId) FROM COMMUNICATION_OP");
        const int64_t lastMarker = Bench::QueryInt64(connection, "SELECT MAX(rowid) FROM KVIX_EVENTS");
        // Finds the first row whose connection id is at or above the drawn number. If the ids were
        // 5 and 9, a draw of 6 would take the row with 9. Draws go no higher than the largest id,
        // so some row always matches.
        const Statement runtimeCall =
            Prepare(connection, "SELECT rowid FROM VRAX_API WHERE connectionId >= ? ORDER BY connectionId LIMIT 1");
        const Statement group = Prepare(connection, "SELECT groupName FROM COMMUNICATION_OP WHERE opId = ?");
        std::vector<std::vector<Click>> kinds(5);
        for (size_t i = 0; i < count; ++i) {
            // Row ids are drawn from 1 up to the highest one, which hits an existing row each time
            // as long as the numbering has no gaps.
            kinds[0].push_back({"Zorbel Hardware", std::to_string(Uniform(1, tasks)), ""});
            kinds[1].push_back({"PYTORCH_API", std::to_string(Uniform(1, calls)), ""});
            kinds[2].push_back({"VRAX_API", std::to_string(StepInt64(runtimeCall.get(), Uniform(1, lastRuntimeCall))),
                                ""});
            const int64_t op = Uniform(1, operators);
            // The lane key is the operator's groupName, read as an integer, followed by "group": a
            // value of 3 gives "3group".
            kinds[3].push_back({"TRELL", std::to_string(op), std::to_string(StepInt64(group.get(), op)) + "group"});
            // Starts at the first added marker, so every click of this kind falls on a marker that
            // shares its connection id with a task.
            kinds[4].push_back({"KVIX_EVENTS", std::to_string(Uniform(firstLinkedMarker, lastMarker)), ""});
        }
        return kinds;
    }

    // The first column of the statement's first row with one bound integer; the statement is reset.
    static int64_t StepInt64(sqlite3_stmt* statement, int64_t parameter)
    {
        sqlite3_bind_int64(statement, 1, parameter);
        // The value has to be read before the reset, which ends the row. Without the reset SQLite
        // would reject the next bind on this statement. A query that finds no row gives 0.
        const int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
        sqlite3_reset(statement);
        return value;
    }

    void Clicks(const char* indexes, const std::vector<std::vector<Click>>& kinds, size_t count)
    {
        // Prepared once outside the timing, so the baseline is a bind, one step and a reset.
        const Statement lookup = Prepare(bare.get(), "SELECT connectionId FROM TASK WHERE rowid = ?");
        for (const std::vector<Click>& clicks : kinds) {
            std::vector<double> times;
            std::vector<double> bareTimes;
            size_t withFlows = 0;
            for (size_t i = 0; i < std::min(count, clicks.size()); ++i) {
                const Click& click = clicks[i];
                Vorn::Protocol::UnitFlowsParams params;
                params.rankId = rankId;
                params.dbPath = path;
                params.metaType = click.metaType;
                params.id = click.id;
                params.tid = click.tid;
                std::vector<Vorn::Protocol::UnitFlowGroup> categories;
                // The clock starts after the parameters are filled in, so the time is that of the
                // query alone.
                auto start = Clock::now();
                try {
                    // Counts the clicks for which the query returns true; the others still enter
                    // the times.
                    withFlows += database->QueryUnitFlows(params, categories, minTimestamp, 0) ? 1 : 0;
                } catch (const Vorn::Module::DatabaseException& error) {
                    Fail(std::string("QueryUnitFlows threw: ") + error.what());
                }
                times.push_back(Bench::Milliseconds(Clock::now() - start));
                start = Clock::now();
                // Looks up tasks 1, 2, 3 and so on, one per click, and not the clicked row, so the
                // baseline mostly stays on pages that are already cached.
                sink += StepInt64(lookup.get(), static_cast<int64_t>(i) + 1);
                bareTimes.push_back(Bench::Milliseconds(Clock::now() - start));
            }
            const Figures figures = Summarise(times);
            const Figures bareFigures = Summarise(bareTimes);
            // The ratio compares medians: 0.50 ms against a lookup of 0.0020 ms prints 250. A
            // lookup median of zero prints 0 instead of dividing.
            std::printf("| %s | %s | %zu | %.2f | %.2f | %zu | %.4f | %.0f |\n", indexes,
                        clicks.front().metaType.c_str(), times.size(), figures.median, figures.p95, withFlows,
                        bareFigures.median, bareFigures.median > 0 ? figures.median / bareFigures.median : 0);
            // Shows each row as soon as its lane kind is done, and keeps printf output in order
            // with the text written through std::cout.
            std::fflush(stdout);
        }
    }

    Options options;
    std::string path;
    Connection bare;
    std::mt19937_64 random;
    // Members are destroyed in reverse order: the registration goes first, then this database, and
    // the bare connection after both.
    std::unique_ptr<DbTraceDataBase> database;
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> registration;
    std::string rankId;
    int64_t firstLinkedMarker = 0;
    uint64_t minTimestamp = 0;
    int64_t sink = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    ForwardBackward();
    const std::string pristine = Bench::GeneratedProfilerDb(options.files.dataFolder, options.files.tasks);
    const Vorn::Test::TempDir folder("pendrask-flows-bench");
    const std::string path = (folder.Path() / "profiler.db").string();
    // The columns, markers and indexes are written to this copy, so the generated file stays as it
    // was. The folder is declared before the bench, so it is removed only after the bench has
    // closed its connections.
    std::filesystem::copy_file(pristine, path);
    FlowsBench bench(options, path);
    bench.Run();
    return 0;
}
