// The operator tables of a text rank as the user meets them: a generated "kernel_details.csv"
// of N kernels (10^5 and 10^6 by default, 8 counter columns) imported over the WebSocket, then
// each view asked over the same socket, first answer and repeat; the detail export against a
// bare loop in this process that reads the same rows and writes them as CSV lines.
// "--source=profiler" asks the same views of a generated profiler database of N compute
// kernels (8 counters per kernel, one device), read in place, kept under "--data" between runs.
//
//   bench_OperatorTablesEndToEndBench [--rows=100000,1000000] [--source=text|profiler] [--data=FOLDER]
//                                     [--keep-export=FILE]   (a copy of the last export, to compare roads)
//                                     [--server=PROGRAM]     (another backend build, to set roads side by side)
//                                     [--keep-pages=FILE]    (every view's answers, to
//                                                             compare roads)
//                                     [--grouped-only]       (category, compute unit, statistic, more info
//                                                             and the bare reads of their kernels)
//                                     [--details-first]      (the first detail page asked straight after
//                                                             the import, before the other views)
//                                     [--no-export]          (the detail views and their bare reads only)
//                                     [--operator-log]       (the backend's operator, comparison and read-ahead
//                                                             log lines at the end)
//                                     [--compare]            (a second rank of N kernels as the baseline: the
//                                                             comparison of details and statistic, the plain
//                                                             view's and the comparison's peak RSS)
//                                     [--few]                (with --compare: first answers and repeats only)
//                                     [--settle=SECONDS]     (with --compare: a wait after the plain page,
//                                                             before the baseline is set, as a user looks
//                                                             at the second run first)
//                                     [--pause=SECONDS]      (with --compare: a wait after the baseline is set,
//                                                             before the first compare request)
//                                     [--perf=FILE]          (with --compare: the backend's first comparison
//                                                             page recorded by perf into FILE)
//                                     [--no-task-key]        (with --source=profiler: the detail pages of the
//                                                             file, then of a copy whose COMPUTE_TASK_INFO has
//                                                             no key of its own, each in a backend of its own)

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ProcessMemory.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Vorn::Test::OperatorSession;

constexpr std::chrono::minutes LONG_WAIT{30};

struct Options {
    std::vector<int64_t> rows;
    bool profiler = false;
    fs::path data;
    fs::path keptExport;
    std::string server = PENDRASK_SERVER;
    fs::path keptPages;
    bool groupedOnly = false;
    bool detailsFirst = false;
    bool noExport = false;
    bool operatorLog = false;
    bool compare = false;
    bool few = false;
    std::string perf;
    bool noTaskKey = false;
    // Seconds between the baseline's answer and the first compare request, as a user takes to look.
    double pause = 0;
    // Seconds between the plain page and "global/setBaseline".
    double settle = 0;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.rows = Bench::ArgList(argc, argv, "rows", "100000,1000000");
    options.data = Bench::DefaultDataFolder(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--source=profiler") {
            options.profiler = true;
        } else if (arg.rfind("--data=", 0) == 0) {
            options.data = arg.substr(7);
        } else if (arg.rfind("--keep-export=", 0) == 0) {
            options.keptExport = arg.substr(14);
        } else if (arg.rfind("--keep-pages=", 0) == 0) {
            options.keptPages = arg.substr(13);
        } else if (arg.rfind("--server=", 0) == 0) {
            options.server = arg.substr(9);
        } else if (arg == "--grouped-only") {
            options.groupedOnly = true;
        } else if (arg == "--details-first") {
            options.detailsFirst = true;
        } else if (arg == "--no-export") {
            options.noExport = true;
        } else if (arg == "--operator-log") {
            options.operatorLog = true;
        } else if (arg == "--compare") {
            options.compare = true;
        } else if (arg == "--few") {
            options.few = true;
        } else if (arg == "--no-task-key") {
            options.noTaskKey = true;
        } else if (arg.rfind("--settle=", 0) == 0) {
            options.settle = std::stod(arg.substr(9));
        } else if (arg.rfind("--pause=", 0) == 0) {
            options.pause = std::stod(arg.substr(8));
        } else if (arg.rfind("--perf=", 0) == 0) {
            options.perf = arg.substr(7);
        }
    }
    return options;
}

fs::path MakeRank(const fs::path& folder, int64_t rows, int seed = 7)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
    Vorn::Test::WriteFile(folder / "trace_view.json", trace.Text());
    const int code = Vorn::PythonUtil::ExecuteScript(
        std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_kernel_csv.py",
        {"--out", folder.string(), "--rows", std::to_string(rows), "--counters", "8", "--seed", std::to_string(seed)});
    if (code != 0) {
        throw std::runtime_error("gen_kernel_csv.py failed");
    }
    return folder;
}

// A job folder holding a copy of the generated profiler database; the generator gives 24 compute
// kernels for every 25 tasks (the last stream of the device is communication).
fs::path GeneratedKernelsDb(int64_t kernels, const fs::path& data, int seed = 7)
{
    const std::string tasks = std::to_string(kernels * 25 / 24);
    return Bench::GeneratedProfilerDbFile(
        data, "profiler_" + tasks + "_pmu8" + (seed == 7 ? "" : "_seed" + std::to_string(seed)) + ".db",
        {"--tasks", tasks, "--devices", "1", "--pmu-metrics", "8", "--seed", std::to_string(seed)});
}

fs::path MakeProfilerJob(const fs::path& folder, int64_t kernels, const fs::path& data, int seed = 7)
{
    const fs::path generated = GeneratedKernelsDb(kernels, data, seed);
    fs::create_directories(folder / "node");
    fs::copy_file(generated, folder / "node" / "dravik_1.db");
    return folder / "node" / "dravik_1.db";
}

// The generated database of MakeProfilerJob with COMPUTE_TASK_INFO written again without its key
// (the rows in the same order), kept beside it.
fs::path KeylessProfilerDb(const fs::path& data, int64_t kernels)
{
    const fs::path keyed = GeneratedKernelsDb(kernels, data);
    const fs::path path = keyed.parent_path() / (keyed.stem().string() + "_nokey.db");
    if (fs::exists(path)) {
        return path;
    }
    const fs::path partial = path.string() + ".partial";
    fs::copy_file(keyed, partial, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(partial.c_str(), &db);
    sqlite3_stmt* schema = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'COMPUTE_TASK_INFO'", -1, &schema, nullptr);
    std::string create = sqlite3_step(schema) == SQLITE_ROW
                             ? reinterpret_cast<const char*>(sqlite3_column_text(schema, 0))
                             : "";
    sqlite3_finalize(schema);
    const std::string key = "globalTaskId INTEGER PRIMARY KEY";
    const size_t at = create.find(key);
    const size_t name = create.find("COMPUTE_TASK_INFO");
    if (at == std::string::npos || name == std::string::npos) {
        sqlite3_close(db);
        throw std::runtime_error("the generated kernel table has no task key to drop: " + create);
    }
    create.replace(at, key.size(), "globalTaskId INTEGER");
    create.replace(name, std::string("COMPUTE_TASK_INFO").size(), "KEYLESS");
    Bench::Exec(db, "BEGIN; " + create +
                              "; INSERT INTO KEYLESS SELECT * FROM COMPUTE_TASK_INFO ORDER BY rowid; DROP TABLE "
                              "COMPUTE_TASK_INFO; ALTER TABLE KEYLESS RENAME TO COMPUTE_TASK_INFO; COMMIT;");
    sqlite3_close(db);
    fs::rename(partial, path);
    return path;
}

class Asker {
public:
    Asker(OperatorSession& session, std::string rank) : session(session), rank(std::move(rank)) {}

    // Seconds until the answer; the answer's "result" must be true.
    double Seconds(const std::string& command, const std::string& rest, const std::string& project = "")
    {
        const std::string params = R"({"rankId":")" + rank + R"(",)" + rest + "}";
        const auto start = Clock::now();
        session.Client().SendText(Vorn::Test::RequestJson(++id, "operator", command, params, project));
        const auto messages = Vorn::Test::ReceiveMessagesUntil(session.Client(), command, 1, LONG_WAIT, 100000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (messages.empty() || !messages.back().json["result"].GetBool()) {
            throw std::runtime_error(command + " failed: " + (messages.empty() ? "" : messages.back().text));
        }
        last = messages.back().text;
        return seconds;
    }

    std::string last;

private:
    OperatorSession& session;
    std::string rank;
    int id = 1000;
};

constexpr const char* TEXT_BARE_EXPORT = "SELECT * FROM kernel_detail WHERE deviceId = '0' AND accelerator_core NOT "
                                         "IN ('TRELL', 'COMMUNICATION') ORDER BY duration DESC";

// The compute kernels of a profiler database with their strings and the largest value of each
// counter, longest first: the rows the export writes, with none of the backend's work around them.
std::string ProfilerBareExport(bool withCounters)
{
    const std::string strings =
        "SELECT T.startNs, ROUND((T.endNs - T.startNs) / 1000.0, 3) AS duration, T.streamId, C.blockNum, N.value, "
        "O.value, Y.value, I.value, D.value, F.value, S.value, E.value, R.value";
    const std::string joins =
        " FROM COMPUTE_TASK_INFO C JOIN TASK T ON C.globalTaskId = T.globalTaskId JOIN STRING_IDS N ON N.id = C.name "
        "JOIN STRING_IDS O ON O.id = C.opType JOIN STRING_IDS Y ON Y.id = C.taskType LEFT JOIN STRING_IDS I ON I.id = "
        "C.inputShapes LEFT JOIN STRING_IDS D ON D.id = C.inputDataTypes LEFT JOIN STRING_IDS F ON F.id = "
        "C.inputFormats LEFT JOIN STRING_IDS S ON S.id = C.outputShapes LEFT JOIN STRING_IDS E ON E.id = "
        "C.outputDataTypes LEFT JOIN STRING_IDS R ON R.id = C.outputFormats";
    if (!withCounters) {
        return strings + joins + " WHERE T.deviceId = 0 ORDER BY duration DESC";
    }
    return strings + ", P.*" + joins +
           " LEFT JOIN (SELECT globalTaskId, group_concat(value) FROM TASK_PMU_INFO GROUP BY globalTaskId) P ON "
           "P.globalTaskId = C.globalTaskId WHERE T.deviceId = 0 ORDER BY duration DESC";
}

// What the first detail page must read at least, by bare statements: every compute kernel's task
// row and duration (not sorted), and every counter row's row id and task.
constexpr const char* BARE_KERNEL_SCAN =
    "SELECT T.rowid, ROUND((T.endNs - T.startNs) / 1000.0, 3) FROM COMPUTE_TASK_INFO C JOIN TASK T ON "
    "C.globalTaskId = T.globalTaskId WHERE T.deviceId = 0";
// The kernel columns the operator-type category, compute unit and statistic group; the
// statistic also reads the kernel's name and shape ids, the more info page the strings of the
// kernels it keeps.
constexpr const char* BARE_GROUPED_READ =
    "SELECT C.opType, C.taskType, T.endNs - T.startNs FROM COMPUTE_TASK_INFO C JOIN TASK T ON "
    "C.globalTaskId = T.globalTaskId WHERE T.deviceId = 0";
constexpr const char* BARE_STATISTIC_READ =
    "SELECT C.opType, C.taskType, C.name, C.inputShapes, T.endNs - T.startNs FROM COMPUTE_TASK_INFO C JOIN TASK T "
    "ON C.globalTaskId = T.globalTaskId WHERE T.deviceId = 0";
// The kernels of the generated group the more-info page asks for, found by their type and core
// texts: what its total and page order read at least.
constexpr const char* BARE_MORE_INFO_READ =
    "SELECT T.rowid, ROUND((T.endNs - T.startNs) / 1000.0, 3) FROM COMPUTE_TASK_INFO C JOIN TASK T ON "
    "C.globalTaskId = T.globalTaskId JOIN STRING_IDS O ON O.id = C.opType JOIN STRING_IDS Y ON Y.id = C.taskType "
    "WHERE T.deviceId = 0 AND O.value = 'kernel_7' AND Y.value = 'KERNEL_AIVEC'";
constexpr const char* BARE_COUNTER_SCAN = "SELECT rowid, globalTaskId FROM TASK_PMU_INFO ORDER BY rowid";

// The bare GROUP BY of a text rank's compute kernels by type and core: what the category,
// compute unit and statistic group at least.
constexpr const char* TEXT_BARE_GROUPING =
    "SELECT op_type, accelerator_core, SUM(duration), COUNT(0), MAX(duration), MIN(duration) FROM kernel_detail WHERE "
    "deviceId = '0' AND accelerator_core NOT IN ('TRELL', 'COMMUNICATION') GROUP BY op_type || accelerator_core";
// The kernels of the text rank's group the more-info pages ask for: what their total and
// order read at least (not sorted).
constexpr const char* TEXT_BARE_MORE_INFO_READ =
    "SELECT id, duration FROM kernel_detail WHERE deviceId = '0' AND accelerator_core = 'AI_CORE' AND op_type = "
    "'MatMul'";

double BareReadSeconds(const fs::path& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    int64_t rows = 0;
    const double seconds = Bench::Time([&] { rows = Bench::QueryRowCount(db, sql); });
    sqlite3_close(db);
    if (rows <= 0) {
        throw std::runtime_error("the bare read found no rows: " + sql);
    }
    return seconds;
}

// Every compute kernel of the device read with a bare statement in the export's order (longest
// first) and written as CSV lines.
double BareExportSeconds(const fs::path& database, const std::string& sql, const fs::path& out)
{
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("the bare export does not prepare: " + message);
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const int columns = sqlite3_column_count(statement);
    std::string line;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        line.clear();
        for (int column = 0; column < columns; ++column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            line += text == nullptr ? "" : text;
            line += column + 1 < columns ? ',' : '\n';
        }
        file << line;
    }
    file.close();
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread so far.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The backend's operator, comparison and read-ahead log lines (what a first answer met).
void PrintOperatorLog(OperatorSession& session)
{
    std::istringstream log(session.Server().ReadLog());
    for (std::string line; std::getline(log, line);) {
        for (const char* mark : {"[Operator]", "Comparison of rank", "A read ahead ended"}) {
            if (line.find(mark) != std::string::npos) {
                std::printf("log: %s\n", line.c_str());
                break;
            }
        }
    }
}

void Row(const std::string& what, double first, double repeat, const std::string& goal)
{
    std::printf("| %-58s | %9.3f s | %9.3f s | %s |\n", what.c_str(), first, repeat, goal.c_str());
}

void RunSize(int64_t rows, const Options& options)
{
    Vorn::Test::TempDir work("bench-operator-tables");
    const std::string project = "job" + std::to_string(rows);
    const fs::path folder = options.profiler ? work.Path() / project : MakeRank(work.Path() / project, rows);
    const fs::path database = options.profiler ? MakeProfilerJob(folder, rows, options.data)
                                               : folder / "morvenic_data.db";
    fs::create_directories(work.Path() / "backend");
    OperatorSession session(work.Path() / "backend", options.server);
    if (!session.IsReady()) {
        throw std::runtime_error("backend did not start");
    }
    const auto importStart = Clock::now();
    const auto messages = session.Import(project, folder, 1);
    std::string rank = Vorn::Test::DeviceZeroRank(messages);
    const auto events = OperatorSession::OperatorEvents(messages);
    if (rank.empty() && options.profiler && !events.empty()) {
        rank = events.front()->json["body"]["rankId"].GetString();
    }
    if (rank.empty()) {
        throw std::runtime_error("import failed: " + session.Server().ReadLog());
    }
    std::printf("\n%lld kernels (%s), import %.1f s (load %s)\n", static_cast<long long>(rows),
                options.profiler ? "profiler database" : "text rank",
                std::chrono::duration<double>(Clock::now() - importStart).count(), Bench::LoadAverage().c_str());
    std::printf("| %-58s | %-11s | %-11s | goal |\n", "view", "first", "repeat");
    Asker ask(session, rank);
    std::ofstream pages;
    if (!options.keptPages.empty()) {
        pages.open(options.keptPages, std::ios::binary | std::ios::trunc);
    }
    const auto twice = [&](const std::string& what, const std::string& command, const std::string& params,
                           const std::string& goal) {
        const double first = ask.Seconds(command, params);
        const std::string firstAnswer = ask.last;
        Row(what, first, ask.Seconds(command, params), goal);
        if (pages.is_open()) {
            pages << firstAnswer << "\n" << ask.last << "\n";
        }
    };
    // The more-info pages of one statistic row (a text rank's MatMul kernels; no kernel of a
    // profiler file): first and repeat, the next page, a new order and a filter.
    const auto moreInfoRows = [&] {
        const std::string row = R"("group":"Operator Type","topK":-1,"opType":"MatMul","accCore":"AI_CORE",)";
        twice("operator/more_info", "operator/more_info", row + R"("current":1,"pageSize":10)", "< 1 s / < 100 ms");
        twice("operator/more_info page 2", "operator/more_info", row + R"("current":2,"pageSize":10)", "< 100 ms");
        twice("operator/more_info by start ascending, page 3 (new order)", "operator/more_info",
              row + R"("current":3,"pageSize":10,"orderBy":"startTime","order":"ascend")", "< 1 s / < 100 ms");
        twice("operator/more_info filtered name MatMul_7", "operator/more_info",
              row + R"("current":1,"pageSize":10,"filters":["{\"columnName\":\"name\",\"value\":\"MatMul_7\"}"])",
              "< 1 s / < 100 ms");
    };
    if (options.detailsFirst) {
        // Before the other views: what the kept kernel orders give while they are still read.
        twice("operator/details page 1, straight after the import", "operator/details",
              R"("group":"Operator","topK":-1,"current":1,"pageSize":10)", "< 1 s / < 100 ms");
    }
    twice("operator/category", "operator/category", R"("group":"Operator Type","topK":-1)", "< 1 s");
    twice("operator/compute_unit", "operator/compute_unit", R"("group":"Operator Type","topK":-1)", "< 1 s");
    twice("operator/statistic page 1", "operator/statistic",
          R"("group":"Operator Type","topK":-1,"current":1,"pageSize":10)", "< 1 s / < 100 ms");
    twice("operator/statistic page 2", "operator/statistic",
          R"("group":"Operator Type","topK":-1,"current":2,"pageSize":10)", "< 100 ms");
    twice("operator/statistic by count ascending, page 1", "operator/statistic",
          R"("group":"Operator Type","topK":-1,"current":1,"pageSize":10,"orderBy":"count","order":"ascend")",
          "< 1 s / < 100 ms");
    // By input shape: tens of thousands of groups where the operator types make a few.
    twice("operator/category by input shape", "operator/category", R"("group":"Input Shape","topK":-1)", "< 1 s");
    twice("operator/compute_unit by input shape", "operator/compute_unit", R"("group":"Input Shape","topK":-1)",
          "< 1 s");
    twice("operator/statistic by input shape, page 1", "operator/statistic",
          R"("group":"Input Shape","topK":-1,"current":1,"pageSize":10)", "< 1 s / < 100 ms");
    twice("operator/statistic filtered opType Mat, page 1", "operator/statistic",
          R"("group":"Operator Type","topK":-1,"current":1,"pageSize":10,)"
          R"("filters":["{\"columnName\":\"opType\",\"value\":\"Mat\"}"])",
          "< 1 s / < 100 ms");
    twice("operator/statistic by input shape filtered opName _7, page 1", "operator/statistic",
          R"("group":"Input Shape","topK":-1,"current":1,"pageSize":10,)"
          R"("filters":["{\"columnName\":\"opName\",\"value\":\"_7\"}"])",
          "< 1 s / < 100 ms");
    if (options.groupedOnly) {
        moreInfoRows();
        if (options.profiler) {
            // A group the generated file holds (the one above matches no kernel of it): its
            // page shows counters.
            twice("operator/more_info of a generated group", "operator/more_info",
                  R"("group":"Operator Type","topK":-1,"opType":"kernel_7","accCore":"KERNEL_AIVEC","current":1,)"
                  R"("pageSize":10)",
                  "< 1 s");
            const double grouped = BareReadSeconds(database, BARE_GROUPED_READ);
            const double statistic = BareReadSeconds(database, BARE_STATISTIC_READ);
            std::printf("bare reads of the grouped views: types, cores, durations %.3f s; with names and shapes "
                        "%.3f s\n",
                        grouped, statistic);
            std::printf("bare read of the generated group's kernels by type and core text: %.3f s\n",
                        BareReadSeconds(database, BARE_MORE_INFO_READ));
        } else {
            const double grouping = BareReadSeconds(database, TEXT_BARE_GROUPING);
            std::printf("bare GROUP BY of the same rows by type and core: %.3f s; bare read of the more-info group's "
                        "kernels: %.3f s (load %s)\n",
                        grouping, BareReadSeconds(database, TEXT_BARE_MORE_INFO_READ), Bench::LoadAverage().c_str());
        }
        return;
    }
    twice("operator/details page 1", "operator/details", R"("group":"Operator","topK":-1,"current":1,"pageSize":10)",
          "< 1 s / < 100 ms");
    twice("operator/details page 2", "operator/details", R"("group":"Operator","topK":-1,"current":2,"pageSize":10)",
          "< 100 ms");
    const int64_t lastPage = std::min<int64_t>(5000, rows / 10 / 2);
    twice("operator/details by start, page " + std::to_string(lastPage), "operator/details",
          R"("group":"Operator","topK":-1,"current":)" + std::to_string(lastPage) +
              R"(,"pageSize":10,"orderBy":"startTime","order":"ascend")",
          "< 1 s / < 100 ms");
    twice("operator/details by start descend, page 3", "operator/details",
          R"("group":"Operator","topK":-1,"current":3,"pageSize":10,"orderBy":"startTime","order":"descend")",
          "< 1 s / < 100 ms");
    twice("operator/details filtered name MatMul by duration", "operator/details",
          R"("group":"Operator","topK":-1,"current":2,"pageSize":10,"orderBy":"duration","order":"ascend",)"
          R"("filters":["{\"columnName\":\"name\",\"value\":\"MatMul\"}"])",
          "< 1 s / < 100 ms");
    moreInfoRows();
    if (options.operatorLog) {
        PrintOperatorLog(session);
    }
    if (options.noExport) {
        if (options.profiler) {
            std::printf("bare reads of the first detail page: kernels %.3f s, counter rows %.3f s\n",
                        BareReadSeconds(database, BARE_KERNEL_SCAN), BareReadSeconds(database, BARE_COUNTER_SCAN));
        }
        std::printf("backend peak RSS %.0f MiB, CPU (user+sys, all threads) %.3f s\n",
                    Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB,
                    Vorn::Bench::ReadProcessCpuSeconds(session.Server().Pid()));
        return;
    }
    const double cpuBefore = Vorn::Bench::ReadProcessCpuSeconds(session.Server().Pid());
    const double exported = ask.Seconds("operator/exportDetails", R"("group":"Operator","topK":-1)", project);
    const double exportCpu = Vorn::Bench::ReadProcessCpuSeconds(session.Server().Pid()) - cpuBefore;
    const auto memory = Vorn::Bench::ReadProcessMemory(session.Server().Pid());
    if (!options.keptExport.empty()) {
        rapidjson::Document answer;
        answer.Parse(ask.last.c_str());
        fs::copy_file(answer["body"]["filePath"].GetString(), options.keptExport, fs::copy_options::overwrite_existing);
    }
    const double bareCpuBefore = ThreadCpuSeconds();
    const double bare = BareExportSeconds(database, options.profiler ? ProfilerBareExport(true) : TEXT_BARE_EXPORT,
                                          work.Path() / "bare.csv");
    const double bareCpu = ThreadCpuSeconds() - bareCpuBefore;
    std::printf("| %-58s | %9.3f s | bare loop %.3f s: %.2fx | <= 2x |\n", "operator/exportDetails group Operator",
                exported, bare, exported / bare);
    std::printf("export CPU (user+sys, all backend threads) %.3f s; bare loop CPU %.3f s: %.2fx\n", exportCpu,
                bareCpu, exportCpu / bareCpu);
    if (options.profiler) {
        std::printf("bare reads of the first detail page: kernels %.3f s, counter rows %.3f s\n",
                    BareReadSeconds(database, BARE_KERNEL_SCAN), BareReadSeconds(database, BARE_COUNTER_SCAN));
        std::printf("bare loop without the counters: %.3f s\n",
                    BareExportSeconds(database, ProfilerBareExport(false), work.Path() / "bare-plain.csv"));
    }
    std::printf("backend peak RSS %.0f MiB\n", memory.peakMiB);
}

// What the comparison's first page reads at least, by bare statements over both files: every
// compute kernel's id, name, type, core, start, duration and wait (not sorted), and the
// statistic comparison's bare grouping of each side (TEXT_BARE_GROUPING above).
constexpr const char* TEXT_BARE_PAIR_READ =
    "SELECT id, name, op_type, accelerator_core, start_time, duration, wait_time FROM kernel_detail WHERE deviceId = "
    "'0' AND accelerator_core NOT IN ('TRELL', 'COMMUNICATION')";
constexpr const char* PROFILER_BARE_PAIR_READ =
    "SELECT T.rowid, C.name, C.opType, C.taskType, T.startNs, ROUND((T.endNs - T.startNs) / 1000.0, 3), C.waitNs FROM "
    "COMPUTE_TASK_INFO C JOIN TASK T ON C.globalTaskId = T.globalTaskId WHERE T.deviceId = 0";
constexpr const char* PROFILER_BARE_GROUPING =
    "SELECT C.opType, C.taskType, SUM(T.endNs - T.startNs), COUNT(0), MAX(T.endNs - T.startNs), MIN(T.endNs - "
    "T.startNs) FROM COMPUTE_TASK_INFO C JOIN TASK T ON C.globalTaskId = T.globalTaskId WHERE T.deviceId = 0 GROUP BY "
    "C.opType, C.taskType";

// The backend's peak resident set starts again from what it holds now.
void ResetPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// A rank compared with a baseline of as many kernels: the plain detail page first (its peak
// RSS), then the comparison's details and statistic, first answer and repeat.
void RunCompare(int64_t rows, const Options& options)
{
    Vorn::Test::TempDir work("bench-operator-compare");
    const auto make = [&](const std::string& project, int seed) {
        const fs::path folder = work.Path() / project;
        const fs::path database = options.profiler ? MakeProfilerJob(folder, rows, options.data, seed)
                                                   : MakeRank(folder, rows, seed) / "morvenic_data.db";
        return std::make_pair(folder, database);
    };
    const auto [baseFolder, baseDb] = make("base" + std::to_string(rows), 7);
    const auto [currentFolder, currentDb] = make("cur" + std::to_string(rows), 8);
    fs::create_directories(work.Path() / "backend");
    OperatorSession session(work.Path() / "backend", options.server);
    if (!session.IsReady()) {
        throw std::runtime_error("backend did not start");
    }
    const auto rankOf = [&session](const std::string& project, const fs::path& folder) {
        const auto messages = session.Import(project, folder, 1);
        std::string rank = Vorn::Test::DeviceZeroRank(messages);
        const auto events = OperatorSession::OperatorEvents(messages);
        if (rank.empty() && !events.empty()) {
            rank = events.front()->json["body"]["rankId"].GetString();
        }
        if (rank.empty()) {
            throw std::runtime_error("import of " + project + " failed: " + session.Server().ReadLog());
        }
        return rank;
    };
    const std::string baseProject = baseFolder.filename().string();
    const std::string project = currentFolder.filename().string();
    rankOf(baseProject, baseFolder);
    const std::string rank = rankOf(project, currentFolder);
    std::printf("\n%lld kernels per side (%s)\n", static_cast<long long>(rows),
                options.profiler ? "profiler databases" : "text ranks");
    std::printf("| %-58s | %-11s | %-11s | goal |\n", "view", "first", "repeat");
    Asker ask(session, rank);
    const pid_t pid = session.Server().Pid();
    const auto twice = [&](const std::string& what, const std::string& command, const std::string& params,
                           const std::string& goal) {
        const double first = ask.Seconds(command, params);
        Row(what, first, ask.Seconds(command, params), goal);
        rapidjson::Document answer;
        answer.Parse(ask.last.c_str());
        std::printf("  (total %lld)\n", static_cast<long long>(answer["body"]["total"].GetInt64()));
    };
    const std::string details = R"("group":"Operator","topK":-1,)";
    ResetPeak(pid);
    twice("operator/details page 1 (plain)", "operator/details", details + R"("current":1,"pageSize":10)",
          "< 1 s / < 100 ms");
    const auto plain = Vorn::Bench::ReadProcessMemory(pid);
    // The baseline set once the open project's page was seen, as a user sets it.
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
    const fs::path baselinePath = options.profiler ? baseFolder / "node" : baseFolder;
    const auto setStart = Clock::now();
    session.Client().SendText(Vorn::Test::RequestJson(
        9000, "global", "global/setBaseline",
        R"({"projectName":")" + baseProject + R"(","filePath":")" + baselinePath.string() + R"("})", project));
    const auto set = Vorn::Test::ReceiveMessagesUntil(session.Client(), "global/setBaseline", 1, LONG_WAIT, 100000);
    if (set.empty() || !set.back().json["result"].GetBool()) {
        throw std::runtime_error("setBaseline failed: " + (set.empty() ? "" : set.back().text));
    }
    std::printf("baseline set in %.3f s, then %.1f s before the first compare request\n",
                std::chrono::duration<double>(Clock::now() - setStart).count(), options.pause);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.pause));
    ResetPeak(pid);
    const std::string compared = R"("isCompare":true,)" + details;
    if (!options.perf.empty()) {
        // Recording while the first comparison page is answered; perf stops with its process.
        const std::string command = "perf record -g -o " + options.perf + " -p " + std::to_string(pid) +
                                    " > /dev/null 2>&1 & echo $! > " + options.perf + ".pid";
        std::system(command.c_str());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    twice("operator/details compare page 1", "operator/details", compared + R"("current":1,"pageSize":10)",
          "< 1 s / < 100 ms");
    if (!options.perf.empty()) {
        std::ifstream pidFile(options.perf + ".pid");
        std::string recorder;
        pidFile >> recorder;
        std::system(("kill -INT " + recorder + "; sleep 2").c_str());
    }
    if (!options.few) {
        twice("operator/details compare page 2", "operator/details", compared + R"("current":2,"pageSize":10)",
              "< 100 ms");
        twice("operator/details compare by duration ascending", "operator/details",
              compared + R"("current":1,"pageSize":10,"orderBy":"duration","order":"ascend")", "< 100 ms");
        twice("operator/details compare by name, page 500", "operator/details",
              compared + R"("current":500,"pageSize":10,"orderBy":"name","order":"ascend")", "< 100 ms");
        twice("operator/details compare by start descending, page 3", "operator/details",
              compared + R"("current":3,"pageSize":10,"orderBy":"startTime","order":"descend")", "< 100 ms");
        // A name of both sides: the generated texts and profiler databases name their kernels apart.
        const std::string name = options.profiler ? "kernel_7" : "MatMul";
        twice("operator/details compare filtered name " + name, "operator/details",
              compared + R"("current":1,"pageSize":10,"filters":["{\"columnName\":\"name\",\"value\":\")" + name +
                  R"(\"}"])",
              "< 1 s / < 100 ms");
    }
    const auto comparedDetails = Vorn::Bench::ReadProcessMemory(pid);
    const std::string statistic = R"("isCompare":true,"group":"Operator Type","topK":-1,)";
    twice("operator/statistic compare page 1", "operator/statistic", statistic + R"("current":1,"pageSize":10)",
          "< 1 s / < 100 ms");
    if (!options.few) {
        twice("operator/statistic compare page 2", "operator/statistic", statistic + R"("current":2,"pageSize":10)",
              "< 100 ms");
        twice("operator/statistic compare by count ascending", "operator/statistic",
              statistic + R"("current":1,"pageSize":10,"orderBy":"count","order":"ascend")", "< 100 ms");
    }
    const auto comparedAll = Vorn::Bench::ReadProcessMemory(pid);
    const char* pairRead = options.profiler ? PROFILER_BARE_PAIR_READ : TEXT_BARE_PAIR_READ;
    const char* grouping = options.profiler ? PROFILER_BARE_GROUPING : TEXT_BARE_GROUPING;
    std::printf("bare reads of both sides, one after the other: kernels %.3f s + %.3f s, grouping %.3f s + %.3f s\n",
                BareReadSeconds(currentDb, pairRead), BareReadSeconds(baseDb, pairRead),
                BareReadSeconds(currentDb, grouping), BareReadSeconds(baseDb, grouping));
    if (options.operatorLog) {
        PrintOperatorLog(session);
    }
    std::printf("backend peak RSS: plain details %.0f MiB (resident after %.0f MiB); compared details %.0f MiB "
                "(%.2fx the plain view's), with the statistic %.0f MiB (resident after %.0f MiB)\n",
                plain.peakMiB, plain.residentMiB, comparedDetails.peakMiB, comparedDetails.peakMiB / plain.peakMiB,
                comparedAll.peakMiB, comparedAll.residentMiB);
}

// The detail pages of one profiler database in a backend of its own: the first page of each
// order, a later page and a repeat of each.
void AskKeylessDetails(const fs::path& database, int64_t rows, const std::string& label, const Options& options)
{
    Vorn::Test::TempDir work("bench-operator-keyless");
    const std::string project = "job" + std::to_string(rows);
    fs::create_directories(work.Path() / project / "node");
    fs::copy_file(database, work.Path() / project / "node" / "dravik_1.db");
    fs::create_directories(work.Path() / "backend");
    OperatorSession session(work.Path() / "backend", options.server);
    if (!session.IsReady()) {
        throw std::runtime_error("backend did not start");
    }
    const auto messages = session.Import(project, work.Path() / project, 1);
    const auto events = OperatorSession::OperatorEvents(messages);
    std::string rank = Vorn::Test::DeviceZeroRank(messages);
    if (rank.empty() && !events.empty()) {
        rank = events.front()->json["body"]["rankId"].GetString();
    }
    if (rank.empty()) {
        throw std::runtime_error("import failed: " + session.Server().ReadLog());
    }
    std::printf("\n%lld kernels, %s (load %s)\n", static_cast<long long>(rows), label.c_str(),
                Bench::LoadAverage().c_str());
    std::printf("| %-58s | %-11s | %-11s | goal |\n", "view", "first", "repeat");
    Asker ask(session, rank);
    const auto twice = [&](const std::string& what, const std::string& params, const std::string& goal) {
        const double first = ask.Seconds("operator/details", params);
        Row(what, first, ask.Seconds("operator/details", params), goal);
    };
    const std::string all = R"("group":"Operator","topK":-1,"pageSize":10,"current":)";
    twice("page 1 (first of its order)", all + "1", "within a few times the keyed road / < 100 ms");
    twice("page 2", all + "2", "< 100 ms");
    twice("page 5000", all + "5000", "< 100 ms");
    twice("by start ascending, page 5000 (a new order)", all + R"(5000,"orderBy":"startTime","order":"ascend")",
          "within a few times / < 100 ms");
    twice("by start ascending, page 3", all + R"(3,"orderBy":"startTime","order":"ascend")", "< 100 ms");
    twice("filtered name kernel_7 by duration, page 2 (a new query)",
          all + R"(2,"orderBy":"duration","order":"ascend",)"
                R"("filters":["{\"columnName\":\"name\",\"value\":\"kernel_7\"}"])",
          "within a few times / < 100 ms");
    // The kernel orders kept from the opening hold no order by block count: the keyed road scans.
    twice("by block count descending, page 2 (a new order)", all + R"(2,"orderBy":"blockNum","order":"descend")",
          "within a few times / < 100 ms");
    twice("page 1 again", all + "1", "< 100 ms");
    const std::string moreInfo =
        R"("group":"Operator Type","topK":-1,"opType":"kernel_7","accCore":"KERNEL_AIVEC","current":1,"pageSize":10)";
    const double first = ask.Seconds("operator/more_info", moreInfo);
    Row("operator/more_info of a generated group", first, ask.Seconds("operator/more_info", moreInfo), "< 1 s");
    if (options.operatorLog) {
        PrintOperatorLog(session);
    }
    std::printf("backend peak RSS %.0f MiB\n", Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB);
}

void RunKeyless(int64_t rows, const Options& options)
{
    const fs::path keyless = KeylessProfilerDb(options.data, rows);
    const fs::path keyed = GeneratedKernelsDb(rows, options.data);
    AskKeylessDetails(keyed, rows, "profiler database, COMPUTE_TASK_INFO keyed by globalTaskId (the baseline)",
                      options);
    AskKeylessDetails(keyless, rows, "the same file, COMPUTE_TASK_INFO without a key", options);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        const Options options = ParseOptions(argc, argv);
        for (const int64_t rows : options.rows) {
            if (options.noTaskKey) {
                RunKeyless(rows, options);
            } else if (options.compare) {
                RunCompare(rows, options);
            } else {
                RunSize(rows, options);
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "bench failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
