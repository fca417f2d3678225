// "unit/kernelE2ETime" end to end on generated data: a profiler database and an imported trace
// of N chains each (Python call > operator > enqueue ~> dequeue > compile-and-execute call >
// launch -> task, with their flows), each set against a bare read of the rows the chains are
// built from (plain statements over the same tables, every column of every row stepped), on two
// roads in the same run:
//   - over the WebSocket, as the user meets it: a fresh backend (the release build beside this
//     program, or --server=PROGRAM) imports the file with "import/action" (the profiler
//     database as a job's rank, the imported trace as an inference-service database, opened in
//     place), then the requests are sent one after another right after "allPagesSuccess", each
//     clock stopped at the answer read and parsed by the client; the backend's CPU time for
//     each request and its peak RSS from /proc;
//   - in process, through the service (no wire, no request road): the same requests, then every
//     order of the cached window made alone (its sort, its grouping, the whole view), the
//     cached window freed, the chains built alone (read, index, chains: no evaluation or
//     page) and freed, and the profiler database's flow links paired alone, each timed on its own.
// The requests: the first page (chains built and cached), then from the cache another page,
// another order, a page of that order and an operator-name filter.
//
//   bench_KernelE2EQueryBench [--chains N] [--flavour profiler|imported]   (default 2.5 * 10^5, both)
//                             [--road websocket|in-process]   (default both)
//                             [--server=PROGRAM] [--settle=SECONDS]   (a wait before the first request)
//                             [--keep-log=FILE]   (the backend's log copied to FILE.<flavour>)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>

#include "bench/BenchSql.h"
#include "bench/ProcessMemory.h"
#include "bench/ProfilerBenchSupport.h"
#include "framework/ServerLog.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/kernel/DbKernelE2ERepo.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/KernelE2EChainView.h"
#include "modules/timeline/kernel/KernelE2EService.h"
#include "modules/timeline/kernel/TextKernelE2ERepo.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::KernelE2EService;

constexpr uint64_t STEP = 1000;  // ns per chain

using ::Bench::Exec;

// Generates with SQLite's own recursive counter so no row passes through the program.
void FillProfiler(const std::string& path, int64_t chains)
{
    Vorn::Test::ProfilerDbBuilder().Schema().Build(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string n = std::to_string(chains);
    const std::string s = std::to_string(STEP);
    Exec(db, "BEGIN;"
             "INSERT INTO STRING_IDS(id, value) VALUES (1, '<built-in method run>'), (2, 'aten::add'), (3, 'Enqueue'),"
             " (4, 'Dequeue'), (5, 'vraxopbrqopCompileAndExecute'), (6, 'launch'), (7, 'AddKernel');"
             "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " + n + ") "
             "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) "
             "SELECT i * " + s + " + 10, i * " + s + " + 900, 7, 50001, NULL, 1 FROM c UNION ALL "
             "SELECT i * " + s + " + 20, i * " + s + " + 300, 7, 50001, NULL, 2 FROM c UNION ALL "
             "SELECT i * " + s + " + 30, i * " + s + " + 40, 7, 50002, i * 4 + 1, 3 FROM c UNION ALL "
             "SELECT i * " + s + " + 400, i * " + s + " + 800, 8, 50002, i * 4 + 1, 4 FROM c;"
             "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " + n + ") "
             "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) "
             "SELECT i * " + s + " + 410, i * " + s + " + 790, 5000, 8, i * 4 + 2, 5 FROM c UNION ALL "
             "SELECT i * " + s + " + 420, i * " + s + " + 430, 5000, 8, i * 4 + 3, 6 FROM c;"
             "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " + n + ") "
             "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) "
             "SELECT i * " + s + " + 500, i * " + s + " + 600, 0, i * 4 + 3, i + 1, 2, 7 FROM c;"
             "COMMIT;");
    sqlite3_close(db);
}

void FillTrace(const std::string& path, int64_t chains)
{
    Vorn::Test::TraceDbBuilder().Schema().Build(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string n = std::to_string(chains);
    const std::string s = std::to_string(STEP);
    const std::string counter = "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " + n + ") ";
    Exec(db, "BEGIN;"
             "INSERT INTO process(pid, process_name) VALUES ('1', 'Python'), ('2', 'VRAX'), ('3', 'Zorbel Hardware');"
             "INSERT INTO thread(track_id, tid, pid) VALUES (1, '7', '1'), (2, '8', '1'), (3, '8', '2'), (4, '2', '3');" +
             counter +
             "INSERT INTO slice(timestamp, duration, name, depth, track_id, cat, end_time) "
             "SELECT i * " + s + " + 10, 890, '<built-in method run>', 0, 1, 'cpu_op', i * " + s + " + 900 FROM c "
             "UNION ALL SELECT i * " + s + " + 20, 280, 'aten::add', 1, 1, 'cpu_op', i * " + s + " + 300 FROM c "
             "UNION ALL SELECT i * " + s + " + 30, 10, 'Enqueue', 2, 1, 'cpu_op', i * " + s + " + 40 FROM c "
             "UNION ALL SELECT i * " + s + " + 400, 400, 'Dequeue', 0, 2, 'cpu_op', i * " + s + " + 800 FROM c "
             "UNION ALL SELECT i * " + s + " + 410, 380, 'vraxopbrqopCompileAndExecute', 0, 3, 'cpu_op', i * " + s +
             " + 790 FROM c "
             "UNION ALL SELECT i * " + s + " + 420, 10, 'launch', 1, 3, 'cpu_op', i * " + s + " + 430 FROM c "
             "UNION ALL SELECT i * " + s + " + 500, 100, 'AddKernel', 0, 4, 'kernel', i * " + s + " + 600 FROM c;" +
             counter +
             "INSERT INTO flow(flow_id, name, cat, track_id, timestamp, type) "
             "SELECT 'q' || i, 'q', 'async_task_queue', 1, i * " + s + " + 30, 's' FROM c "
             "UNION ALL SELECT 'q' || i, 'q', 'async_task_queue', 2, i * " + s + " + 400, 'f' FROM c "
             "UNION ALL SELECT 'h' || i, 'h', 'HostToDevice', 3, i * " + s + " + 420, 's' FROM c "
             "UNION ALL SELECT 'h' || i, 'h', 'HostToDevice', 4, i * " + s + " + 500, 'f' FROM c;"
             "COMMIT;");
    sqlite3_close(db);
}

struct Request {
    const char* label;
    int64_t page;
    const char* sortField;
    const char* sortOrder;
    const char* opName;
};

// The first is the window's first request; the others are answered from its cache.
constexpr Request REQUESTS[] = {
    {"first page", 1, "", "", ""},
    {"cached: page 50", 50, "", "", ""},
    {"cached: other order (queueTime asc)", 1, "queueTime", "asc", ""},
    {"cached: page 7 of that order", 7, "queueTime", "asc", ""},
    {"cached: operator name \"RUN\"", 3, "launchTime", "desc", "RUN"},
};

// What the chains are built from, read by plain statements: every row, every column.
const char* const PROFILER_BARE[] = {
    "SELECT api.ROWID, api.startNs, api.endNs, api.globalTid, api.type, api.connectionId, str.value "
    "FROM PYTORCH_API api JOIN STRING_IDS str ON api.name = str.id",
    "SELECT ca.connectionId, ca.startNs, ca.endNs, ca.globalTid, ca.type, str.value "
    "FROM VRAX_API ca JOIN STRING_IDS str ON ca.name = str.id",
    "SELECT ROWID, startNs, endNs, connectionId, streamId, deviceId, globalTaskId, taskType FROM TASK",
};
// The profiler repository's own statements (open window), stepped bare: the floor of its reads.
const char* const PROFILER_REPOSITORY_BARE[] = {
    "SELECT api.ROWID AS id, str.value AS name, api.startNs AS startNs, api.endNs AS endNs, "
    "api.globalTid AS globalTid, api.type AS type, COALESCE(conn.connectionId, api.connectionId) AS connectionId "
    "FROM PYTORCH_API api JOIN STRING_IDS str ON api.name = str.id "
    "LEFT JOIN CONNECTION_IDS conn ON api.connectionId = conn.id WHERE "
    "(str.value LIKE 'Enqueue%' OR str.value LIKE 'Dequeue%' OR str.value LIKE '<built-in%' OR "
    "str.value LIKE 'aten::%' OR str.value LIKE 'npu::%' OR str.value LIKE 'vllm::%') "
    "ORDER BY api.globalTid ASC, CAST(api.startNs AS INTEGER) ASC, api.ROWID ASC",
    "SELECT ca.connectionId AS id, str.value AS name, ca.startNs AS startNs, ca.endNs AS endNs, "
    "ca.globalTid AS globalTid, ca.type AS type FROM VRAX_API ca JOIN STRING_IDS str ON ca.name = str.id WHERE "
    "(str.value LIKE '%brqopCompileAndExecute%' OR str.value LIKE 'brqnn%' OR str.value = 'launch' OR "
    "str.value = 'Node@launch' OR str.value LIKE 'launch%') "
    "ORDER BY ca.globalTid ASC, ca.startNs ASC, ca.connectionId ASC",
    "SELECT task.ROWID AS id, COALESCE(nameStr.value, typeStr.value, '') AS name, task.startNs AS startNs, "
    "task.endNs AS endNs, task.connectionId AS connectionId, task.streamId AS streamId, task.deviceId AS deviceId, "
    "task.globalTaskId AS globalTaskId FROM TASK task "
    "LEFT JOIN COMPUTE_TASK_INFO info ON info.globalTaskId = task.globalTaskId "
    "LEFT JOIN STRING_IDS nameStr ON info.name = nameStr.id "
    "LEFT JOIN STRING_IDS typeStr ON task.taskType = typeStr.id WHERE 1 ORDER BY task.startNs ASC, task.ROWID ASC",
};
// The statements of the two read roads as each of their row-id parts runs them (no ORDER BY;
// the parts are put in order in memory), over all rows in one part. Joined: every API row
// joined to its name's text; narrow: the kept strings once each, then the rows by name id.
constexpr const char* PYTHON_NAMES =
    "(str.value LIKE 'Enqueue%' OR str.value LIKE 'Dequeue%' OR str.value LIKE '<built-in%' OR "
    "str.value LIKE 'aten::%' OR str.value LIKE 'npu::%' OR str.value LIKE 'vllm::%')";
constexpr const char* VRAX_NAMES =
    "(str.value LIKE '%brqopCompileAndExecute%' OR str.value LIKE 'brqnn%' OR str.value = 'launch' OR "
    "str.value = 'Node@launch' OR str.value LIKE 'launch%')";
constexpr const char* TASK_PARTED =
    "SELECT task.ROWID AS id, COALESCE(nameStr.value, typeStr.value, '') AS name, task.startNs AS startNs, "
    "task.endNs AS endNs, task.connectionId AS connectionId, task.streamId AS streamId, task.deviceId AS deviceId, "
    "task.globalTaskId AS globalTaskId, task.startNs AS sortKey1, task.ROWID AS sortKey2 FROM TASK task "
    "LEFT JOIN COMPUTE_TASK_INFO info ON info.globalTaskId = task.globalTaskId "
    "LEFT JOIN STRING_IDS nameStr ON info.name = nameStr.id "
    "LEFT JOIN STRING_IDS typeStr ON task.taskType = typeStr.id WHERE ";
const std::string PROFILER_JOINED_PARTED[] = {
    std::string("SELECT api.ROWID AS id, str.value AS name, api.startNs AS startNs, api.endNs AS endNs, "
                "api.globalTid AS globalTid, api.type AS type, "
                "COALESCE(conn.connectionId, api.connectionId) AS connectionId, "
                "api.globalTid AS sortKey1, CAST(api.startNs AS INTEGER) AS sortKey2, api.ROWID AS sortKey3 "
                "FROM PYTORCH_API api JOIN STRING_IDS str ON api.name = str.id "
                "LEFT JOIN CONNECTION_IDS conn ON api.connectionId = conn.id WHERE ") +
        PYTHON_NAMES,
    std::string("SELECT ca.connectionId AS id, str.value AS name, ca.startNs AS startNs, ca.endNs AS endNs, "
                "ca.globalTid AS globalTid, ca.type AS type FROM VRAX_API ca "
                "JOIN STRING_IDS str ON ca.name = str.id WHERE ") +
        VRAX_NAMES,
    std::string(TASK_PARTED) + "1",
};
const std::string PROFILER_NARROW_PARTED[] = {
    std::string("SELECT str.id, str.value FROM STRING_IDS str WHERE ") + PYTHON_NAMES,
    std::string("SELECT api.ROWID AS id, api.name AS nameId, api.startNs AS startNs, api.endNs AS endNs, "
                "api.globalTid AS globalTid, api.type AS type, "
                "COALESCE(conn.connectionId, api.connectionId) AS connectionId, "
                "api.globalTid AS sortKey1, CAST(api.startNs AS INTEGER) AS sortKey2, api.ROWID AS sortKey3 "
                "FROM PYTORCH_API api LEFT JOIN CONNECTION_IDS conn ON api.connectionId = conn.id WHERE "
                "api.name IN (SELECT str.id FROM STRING_IDS str WHERE ") +
        PYTHON_NAMES + ")",
    std::string("SELECT str.id, str.value FROM STRING_IDS str WHERE ") + VRAX_NAMES,
    std::string("SELECT ca.connectionId AS id, ca.name AS nameId, ca.startNs AS startNs, ca.endNs AS endNs, "
                "ca.globalTid AS globalTid, ca.type AS type FROM VRAX_API ca WHERE "
                "ca.name IN (SELECT str.id FROM STRING_IDS str WHERE ") +
        VRAX_NAMES + ")",
    std::string(TASK_PARTED) + "task.connectionId IS NOT NULL",
};
const char* const TRACE_BARE[] = {
    "SELECT id, name, timestamp, end_time, track_id, cat FROM slice",
    "SELECT id, flow_id, name, cat, track_id, timestamp, type FROM flow",
};

// Steps `statements` bare, one after another, and prints their rows and time.
template <typename Statements>
void ReportStatements(const char* label, const char* what, Bench::BareConnection& bare, const Statements& statements)
{
    size_t rows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& sql : statements) {
        rows += bare.Run(sql);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << label << ": " << what << " stepped bare: " << rows << " rows " << ms << " ms" << std::endl;
}

// CPU time the process has used so far, every thread's, user and system: on a shared machine
// the work a request costs, beside its wall time.
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double QueryMs(const std::string& fileId, const Request& request, uint64_t& total)
{
    Vorn::Protocol::KernelE2ETimeParams params;
    params.rankId = fileId;
    params.current = request.page;
    params.pageSize = 100;
    params.sortField = request.sortField;
    params.sortOrder = request.sortOrder;
    params.opName = request.opName;
    const auto start = std::chrono::steady_clock::now();
    KernelE2EService service(Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(fileId)), fileId);
    Vorn::Protocol::KernelE2ETimeResponse body;
    service.QueryKernelE2ETime(params, body);
    total = body.totalCount;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The chains of the whole window built by the builder alone, then freed with all they hold.
void ReportBuildAndFree(const char* label, const std::string& fileId, DataType type)
{
    using namespace Vorn::Module::Timeline;
    std::unique_ptr<KernelE2ERepoInterface> repository;
    if (type == DataType::TEXT) {
        repository = std::make_unique<TextKernelE2ERepo>(GetTraceDatabase(Vorn::Module::FileId(fileId)), fileId);
    } else {
        repository = std::make_unique<DbKernelE2ERepo>();
    }
    auto builder = std::make_unique<KernelE2EChainBuilder>(std::move(repository));
    const auto built = std::chrono::steady_clock::now();
    auto chains = std::make_unique<std::vector<KernelE2EChain>>(builder->BuildChains({fileId, 1, 1}));
    const double buildMs = MsSince(built);
    const size_t count = chains->size();
    const auto freed = std::chrono::steady_clock::now();
    chains.reset();
    builder.reset();
    std::cout << label << ": chains built alone: " << count << " chains " << buildMs << " ms, freed " << MsSince(freed)
              << " ms" << std::endl;
}

// What the chains are built from, stepped bare: the baseline of both roads, in ms.
double BareReadMs(const char* label, const std::string& path, DataType type)
{
    Bench::BareConnection bare(path);
    size_t rows = 0;
    const auto start = std::chrono::steady_clock::now();
    if (type == DataType::TEXT) {
        for (const char* sql : TRACE_BARE) {
            rows += bare.Run(sql);
        }
    } else {
        for (const char* sql : PROFILER_BARE) {
            rows += bare.Run(sql);
        }
    }
    const double bareMs = MsSince(start);
    std::cout << label << ": bare read of " << rows << " rows " << bareMs << " ms" << std::endl;
    if (type == DataType::DB) {
        ReportStatements(label, "the repository's ordered statements", bare, PROFILER_REPOSITORY_BARE);
        ReportStatements(label, "the joined road's part statements", bare, PROFILER_JOINED_PARTED);
        ReportStatements(label, "the narrow road's part statements", bare, PROFILER_NARROW_PARTED);
    }
    return bareMs;
}

// Every order of the cached window made again apart from any request: the sort, the grouping
// and the whole view, each the median of the orders; and the group keys the window makes once.
void ReportViewSteps(const char* label, const std::string& fileId)
{
    using namespace Vorn::Module::Timeline;
    KernelE2ECacheEntry entry;
    if (!KernelE2ECache::Lookup({fileId, fileId, 1, 1}, entry) || !entry.views) {
        std::cout << label << ": in process: no cached window for the view steps" << std::endl;
        return;
    }
    const std::vector<KernelE2EChain>& chains = entry.views->Chains();
    const auto keyed = std::chrono::steady_clock::now();
    const std::vector<KernelE2EGroupKeys> keys = KernelE2EChainBuilder::GroupKeysOf(chains);
    const double keysMs = MsSince(keyed);
    std::vector<double> sortMs;
    std::vector<double> groupMs;
    std::vector<double> viewMs;
    for (const char* field : {"prepareTime", "pythonApiTime", "enqueueTime", "queueTime", "pipeline2Time",
                              "launchTime", "endToEndTime"}) {
        for (const char* order : {"asc", "desc"}) {
            auto start = std::chrono::steady_clock::now();
            const std::vector<uint32_t> positions = KernelE2EWindowViews::SortedPositions(chains, "all", field, order);
            sortMs.push_back(MsSince(start));
            start = std::chrono::steady_clock::now();
            const auto rows = KernelE2EChainBuilder::PlanGroups(keys, positions);
            groupMs.push_back(MsSince(start));
            start = std::chrono::steady_clock::now();
            const KernelE2EView view = KernelE2EWindowViews::MakeView(chains, keys, "all", field, order);
            viewMs.push_back(MsSince(start));
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::cout << label << ": in process: " << viewMs.size() << " orders made alone, median: sort " << median(sortMs)
              << " ms, grouping " << median(groupMs) << " ms, whole view " << median(viewMs)
              << " ms; the window's group keys (once) " << keysMs << " ms" << std::endl;
}

// The profiler repository's flow links paired alone over the events it read, median of three.
void ReportFlowPairing(const char* label, const std::string& fileId)
{
    using namespace Vorn::Module::Timeline;
    DbKernelE2ERepo repository;
    const KernelE2EQueryWindow window{fileId, 1, 1};
    const auto python = repository.QueryPythonApiEvents(window);
    const auto api = repository.QueryVraxApiEvents(window);
    const auto tasks = repository.QueryHardwareTasks(window, python, api);
    std::vector<double> ms;
    size_t links = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        links = repository.QueryFlowLinks(window, python, api, tasks).value_or(std::vector<KernelE2EFlowLink>{}).size();
        ms.push_back(MsSince(start));
    }
    std::sort(ms.begin(), ms.end());
    std::cout << label << ": in process: " << links << " flow links paired alone: median " << ms[1] << " ms" << std::endl;
}

void RunInProcess(const char* label, const std::string& path, DataType type, double bareMs)
{
    const std::string fileId = std::string("bench-") + label;
    Vorn::Test::ScopedTraceDatabase trace(fileId, path, type);
    if (type == DataType::TEXT) {
        // The indexes an import leaves behind.
        auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(fileId));
        dynamic_cast<Vorn::Module::Timeline::TextTraceDatabase&>(*database).CreateIndexes();
    }
    Vorn::Module::Timeline::KernelE2ECache::Clear();
    for (const Request& request : REQUESTS) {
        uint64_t total = 0;
        const double cpuStart = ProcessCpuMs();
        const double ms = QueryMs(fileId, request, total);
        std::cout << label << ": in process: " << request.label << ": " << ms << " ms (" << ms / bareMs
                  << " x bare), " << total << " rows, CPU " << ProcessCpuMs() - cpuStart << " ms" << std::endl;
    }
    ReportViewSteps(label, fileId);
    const auto released = std::chrono::steady_clock::now();
    Vorn::Module::Timeline::KernelE2ECache::Clear();
    std::cout << label << ": in process: cached window freed: " << MsSince(released) << " ms" << std::endl;
    ReportBuildAndFree(label, fileId, type);
    if (type == DataType::DB) {
        ReportFlowPairing(label, fileId);
    }
    std::cout << label << ": in process: peak RSS " << Bench::PeakRssMiB() << " MiB" << std::endl;
}

// The request's params as the front end sends them: the whole trace, fields left out take
// their defaults (end-to-end time, descending).
std::string RequestParams(const std::string& rankId, const Request& request)
{
    std::string params = R"({"rankId":")" + rankId + R"(","startTime":0,"endTime":0,"current":)" +
                         std::to_string(request.page) + R"(,"pageSize":100)";
    const auto add = [&params](const char* name, const std::string& value) {
        if (!value.empty()) {
            params += std::string(R"(,")") + name + R"(":")" + value + R"(")";
        }
    };
    add("sortField", request.sortField);
    add("sortOrder", request.sortOrder);
    add("opName", request.opName);
    return params + "}";
}

struct WireOptions {
    std::string server = PENDRASK_SERVER;
    double settleSeconds = 0;
    std::string keptLog;  // where the backend's log is copied at the end, when not empty
};

// A fresh backend imports `input`, then answers every request over the WebSocket.
void RunOverWebSocket(const char* label, const std::filesystem::path& input, double bareMs, const WireOptions& options)
{
    Vorn::Test::BackendSession backend({}, options.server);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    const pid_t pid = backend.Server().Pid();
    const auto importStart = std::chrono::steady_clock::now();
    const auto messages = backend.Import("chains", input);
    const double importMs = MsSince(importStart);
    const auto cards = Vorn::Test::BackendSession::Cards(messages);
    if (cards.size() != 1) {
        const std::string log = backend.Server().ReadLog();
        throw std::runtime_error("the import gave " + std::to_string(cards.size()) + " cards; log tail:\n" +
                                 log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
    }
    const std::string dbPath = messages.front().json["body"]["result"][0]["dbPath"].GetString();
    const Vorn::Bench::ProcessMemory imported = Vorn::Bench::ReadProcessMemory(pid);
    std::cout << label << ": over the WebSocket: import to allPagesSuccess " << importMs << " ms, RSS "
              << imported.residentMiB << " MiB (peak " << imported.peakMiB << " MiB)" << std::endl;
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settleSeconds));
    for (const Request& request : REQUESTS) {
        const double cpuStart = Vorn::Bench::ReadProcessCpuSeconds(pid);
        const auto start = std::chrono::steady_clock::now();
        const auto answer = backend.Ask("unit/kernelE2ETime", RequestParams(cards.front(), request), dbPath);
        const double ms = MsSince(start);
        const double cpuMs = (Vorn::Bench::ReadProcessCpuSeconds(pid) - cpuStart) * 1000.0;
        if (!answer.IsObject() || !answer.HasMember("result") || !answer["result"].GetBool()) {
            throw std::runtime_error(std::string(request.label) + " failed: " +
                                     Vorn::Test::BackendSession::Text(answer).substr(0, 400));
        }
        const auto& body = answer["body"];
        std::cout << label << ": over the WebSocket: " << request.label << ": " << ms << " ms (" << ms / bareMs
                  << " x bare), " << body["totalCount"].GetUint64() << " rows, " << body["records"].Size()
                  << " records, backend CPU " << cpuMs << " ms" << std::endl;
    }
    std::cout << label << ": over the WebSocket: backend peak RSS " << Vorn::Bench::ReadProcessMemory(pid).peakMiB
              << " MiB" << std::endl;
    if (!options.keptLog.empty()) {
        std::ofstream(options.keptLog + "." + label) << backend.Server().ReadLog();
    }
}

struct Options {
    int64_t chains = 250000;
    std::string flavour = "both";
    std::string road = "both";
    WireOptions wire;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = i + 1 < argc;
        if (argument == "--chains" && valued) {
            options.chains = std::stoll(argv[++i]);
        } else if (argument == "--flavour" && valued) {
            options.flavour = argv[++i];
        } else if (argument == "--road" && valued) {
            options.road = argv[++i];
        } else if (argument.rfind("--server=", 0) == 0) {
            options.wire.server = argument.substr(9);
        } else if (argument.rfind("--keep-log=", 0) == 0) {
            options.wire.keptLog = argument.substr(11);
        } else if (argument.rfind("--settle=", 0) == 0) {
            options.wire.settleSeconds = std::stod(argument.substr(9));
        } else {
            throw std::invalid_argument("unknown option " + argument);
        }
    }
    return options;
}

// The bare read, then both roads over the file at `path`; the backend imports `input`.
void Run(const char* label, const std::string& path, const std::filesystem::path& input, DataType type,
         const Options& options)
{
    const double bareMs = BareReadMs(label, path, type);
    if (options.road != "in-process") {
        RunOverWebSocket(label, input, bareMs, options.wire);
    }
    if (options.road != "websocket") {
        RunInProcess(label, path, type, bareMs);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        const Options options = ParseOptions(argc, argv);
        Vorn::Test::TempDir folder("pendrask-bench-kernel-e2e");
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1, 1);
        // Where an import finds them: a job's rank, and an inference-service folder.
        const std::filesystem::path job = folder / "job";
        const std::filesystem::path service = folder / "service" / "chains";
        std::filesystem::create_directories(job / "node");
        std::filesystem::create_directories(service);
        const std::string profiler = (job / "node" / "dravik_1.db").string();
        const std::string trace = (service / "profiler.db").string();
        std::cout << options.chains << " chains" << std::endl;
        if (options.flavour != "imported") {
            FillProfiler(profiler, options.chains);
            Run("profiler", profiler, job, DataType::DB, options);
        }
        if (options.flavour != "profiler") {
            FillTrace(trace, options.chains);
            Run("imported", trace, service, DataType::TEXT, options);
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_KernelE2EQueryBench: " << error.what() << std::endl;
        return 1;
    }
}
