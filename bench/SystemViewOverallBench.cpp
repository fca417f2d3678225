// The "systemView/overall" computation on a generated profiler database (default 10^6 tasks,
// 10^5 of them communication tasks in 4 groups on 2 planes): the overlap categories, the
// kernel and host-operator reads with their launch flows, the category tree, and the group
// breakdown of the not-overlapped communication, each step timed on its own and all of them
// together, against the bare kernel statement measured in the same run.
//
//   bench_SystemViewOverallBench [--tasks N] [--data FOLDER]
//
// Last, the request as a user meets it: the same file imported by "import/action" into a fresh
// backend, then "systemView/overall" asked over the WebSocket (the first, cached answer, and
// answers with a custom category, which are never cached).
//
// The generated file (with the cube metrics, connection categories, operator types and overlap
// rows added to the generator's output) is kept in FOLDER (default: "bench-data" beside the
// program) and reused; each run works on a copy.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "common/TraceTimeManager.h"
#include "database/SqliteProcessSettings.h"
#include "framework/PythonUtil.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "tests/support/BackendSession.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::Timeline::OverallMetricsContext;
using Vorn::Module::Timeline::SystemViewOverallDbRepo;
using Vorn::Protocol::SystemViewOverallParams;
using Vorn::Protocol::SystemViewStatItem;
namespace Service = Vorn::Module::Timeline::SystemViewOverallService;

constexpr int RUNS = 5;
constexpr int64_t TASKS_PER_OP = 4;

// What the generator leaves out and the overall statistics read: operator types, cube metrics
// of every kernel ('aic_mac_time' and 'aic_total_time', with the 'aiv_vec_time' marker),
// launch connections, a quarter each of the operator names turned into matrix-multiply,
// attention and convolution names, and communication task types (one in three a
// 'Notify_Wait', the others 'RDMASend') so that the plane rows reach the group breakdown.
const char* AUGMENT_SQL = R"SQL(
ALTER TABLE PYTORCH_API ADD COLUMN type INTEGER;
UPDATE PYTORCH_API SET type = 50001;
INSERT INTO STRING_IDS (id, value) SELECT max(id) + 1, 'aiv_vec_time' FROM STRING_IDS;
INSERT INTO STRING_IDS (id, value) SELECT max(id) + 1, 'aic_mac_time' FROM STRING_IDS;
INSERT INTO STRING_IDS (id, value) SELECT max(id) + 1, 'aic_total_time' FROM STRING_IDS;
UPDATE STRING_IDS SET value = CASE id % 4 WHEN 0 THEN 'aten::matmul' WHEN 1 THEN 'npu_flash_attention_grad'
    WHEN 2 THEN 'aten::conv2d' ELSE value END WHERE value LIKE 'aten::op_%';
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value, timestampNs)
    SELECT globalTaskId, (SELECT id FROM STRING_IDS WHERE value = 'aic_mac_time'), (globalTaskId % 5) * 0.5, 0
    FROM COMPUTE_TASK_INFO;
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value, timestampNs)
    SELECT globalTaskId, (SELECT id FROM STRING_IDS WHERE value = 'aic_total_time'), 1.0, 0 FROM COMPUTE_TASK_INFO;
CREATE TABLE connectionCats (connectionId INTEGER, cat TEXT);
INSERT INTO connectionCats SELECT connectionId, 'async_npu' FROM CONNECTION_IDS;
INSERT INTO connectionCats SELECT max(connectionId), 'fwdbwd' FROM CONNECTION_IDS;
INSERT INTO STRING_IDS (id, value) SELECT max(id) + 1, 'RDMASend' FROM STRING_IDS;
UPDATE COMMUNICATION_TASK_INFO SET taskType = CASE globalTaskId % 3
    WHEN 0 THEN (SELECT id FROM STRING_IDS WHERE value = 'Notify_Wait')
    ELSE (SELECT id FROM STRING_IDS WHERE value = 'RDMASend') END;
)SQL";

void ExecOnFile(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::cerr << "cannot open " << path << std::endl;
        std::exit(1);
    }
    Bench::Exec(db, sql);
    sqlite3_close(db);
}

// "<folder>/overall_v2_<tasks>_seed7.db", made when missing.
std::string GeneratedOverallDb(const std::filesystem::path& folder, int64_t tasks)
{
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("overall_v2_" + std::to_string(tasks) + "_seed7.db")).string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    const std::string partial = path + ".partial";
    std::cout << "generating " << path << " ..." << std::endl;
    const double seconds = Bench::Time([&] {
        const int64_t communicationOps = std::max<int64_t>(1, tasks / 10 / TASKS_PER_OP);
        const int code = Vorn::PythonUtil::ExecuteScript(
            std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py",
            {"--tasks", std::to_string(tasks), "--devices", "1", "--streams", "8", "--communication-ops",
             std::to_string(communicationOps), "--tasks-per-op", std::to_string(TASKS_PER_OP), "--groups", "4",
             "--planes", "2", "--seed", "7", "--out", partial});
        if (code != 0) {
            throw std::runtime_error("the generator failed");
        }
        ExecOnFile(partial, AUGMENT_SQL);
        // The overlap rows as an import derives them.
        std::shared_ptr<DbTraceDataBase> database = DbTraceDataBase::OpenStandalone(partial);
        if (!database) {
            throw std::runtime_error("cannot open the generated file");
        }
        database->InitOverlapAnalysisTable();
        if (!database->PrepareOverlapStatements() || !database->ComputeOverlapAnalysis()) {
            throw std::runtime_error("the overlap analysis failed");
        }
    });
    std::filesystem::rename(partial, path);
    std::cout << "generated in " << seconds << " s" << std::endl;
    return path;
}

struct Figures {
    size_t kernels = 0;
    size_t operators = 0;
    size_t groups = 0;
    size_t computingChildren = 0;
};

// One whole computation as the overall request runs it, on a context of its own, the
// communication breakdown on the second connection meanwhile.
Figures ComputeOverall(SystemViewOverallDbRepo& repo, const SystemViewOverallParams& params,
                       const std::shared_ptr<DbTraceDataBase>& database, const std::shared_ptr<DbTraceDataBase>& second)
{
    OverallMetricsContext context;
    std::vector<SystemViewStatItem> data;
    context.e2eTime = Service::BuildOverlapNodes(context, repo, params, database, data);
    Service::ComputeOverallTree(context, repo, params, database, second, data);
    Figures figures;
    figures.kernels = context.kernelEvents.size();
    figures.operators = context.cpuCubeOperators.size();
    for (const SystemViewStatItem& node : data) {
        if (node.name == Service::COMPUTING_TIME) {
            figures.computingChildren = node.children.size();
        } else if (node.name == Service::COMMUNICATION_TIME) {
            figures.groups = node.children.size();
        }
    }
    return figures;
}

constexpr const char* LAST_UNIT_DONE = "End execute parse unit, unit name:CONNECTION_CATEGORY";

struct EndToEnd {
    double import = 0.0;
    double first = 0.0;
    double custom = 0.0;  // median
};

// Seconds of one WebSocket request; throws when it is not answered with a result.
double TimedAsk(Vorn::Test::BackendSession& backend, const std::string& params, const std::string& fileId)
{
    rapidjson::Document answer;
    const double seconds = Bench::Time([&] { answer = backend.Ask("systemView/overall", params, fileId); });
    if (!answer.IsObject() || !answer.HasMember("result") || !answer["result"].GetBool()) {
        throw std::runtime_error("systemView/overall failed: " + Vorn::Test::BackendSession::Text(answer));
    }
    return seconds;
}

EndToEnd MeasureOverWebSocket(const std::string& pristine)
{
    Vorn::Test::TempDir work("pendrask-bench-overall-e2e");
    const std::filesystem::path folder = work.Path() / "job" / "node";
    std::filesystem::create_directories(folder);
    const std::string db = (folder / "dravik_1.db").string();
    std::filesystem::copy_file(pristine, db);
    Vorn::Test::BackendSession backend({}, PENDRASK_SERVER);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    EndToEnd figures;
    std::vector<std::string> cards;
    figures.import = Bench::Time(
        [&] { cards = Vorn::Test::BackendSession::Cards(backend.Import("job", work.Path() / "job")); });
    if (cards.size() != 1) {
        throw std::runtime_error("the import named " + std::to_string(cards.size()) + " cards");
    }
    // The post-import units (overlap rows, connection categories) may still run after the
    // import's last event; the overall reads what they write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (backend.Server().ReadLog().find(LAST_UNIT_DONE) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the post-import units did not end in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string rank = R"({"rankId":")" + cards.front() + R"(","current":1,"pageSize":10)";
    figures.first = TimedAsk(backend, rank + "}", db);
    int run = 0;
    figures.custom = Bench::Median(RUNS, [&] {
        // Another category name each time, so that nothing could be reused.
        TimedAsk(backend,
                 rank + R"(,"customClassificationRules":[{"category":"Ops)" + std::to_string(run++) +
                     R"(","keywords":["op_1"],"splitByDirection":true}]})",
                 db);
    });
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the server starts: without SQLite's memory statistics (a global lock around every
    // allocation), which reads on several connections would otherwise wait on.
    if (!Vorn::Module::DisableSqliteMemoryStatistics()) {
        std::cerr << "cannot switch off SQLite's memory statistics" << std::endl;
        return 1;
    }
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv, 1000000);
    const std::string pristine = GeneratedOverallDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir folder("pendrask-bench-overall");
    const std::string path = (folder / "rank.db").string();
    std::filesystem::copy_file(pristine, path);
    std::shared_ptr<DbTraceDataBase> database = DbTraceDataBase::OpenStandalone(path);
    // A second connection, as the request borrows one from the file's pool.
    std::shared_ptr<DbTraceDataBase> second = DbTraceDataBase::OpenStandalone(path);
    if (!database || !second) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1, 1);

    SystemViewOverallParams params;
    params.deviceId = "0";
    params.customClassificationRules = {{"Ops", {"op_1"}, true}};
    SystemViewOverallDbRepo repo;

    sqlite3* bare = nullptr;
    sqlite3_open_v2(path.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    const int64_t communicationTasks =
        Bench::QueryInt64(bare, "SELECT count(*) FROM COMMUNICATION_TASK_INFO");
    const int64_t overlapRows = Bench::QueryInt64(bare, "SELECT count(*) FROM OVERLAP_ANALYSIS");

    // The first call reads STRING_IDS into the name cache; later calls find it there.
    OverallMetricsContext first;
    const double coldComputing = Bench::Time([&] { repo.QueryComputingEvents(params, first, database); });

    const double overlap = Bench::Median(RUNS, [&] { repo.QueryOverlapAnalysis(params, database); });
    const double computing = Bench::Median(RUNS, [&] {
        OverallMetricsContext context;
        repo.QueryComputingEvents(params, context, database);
    });
    const double tree = Bench::Median(RUNS, [&] {
        OverallMetricsContext context = first;
        std::vector<SystemViewStatItem> data(1);
        data[0].name = Service::COMPUTING_TIME;
        Service::QueryComputingData(context, params.customClassificationRules);
        Service::SummarizeMetrics(context, data);
    });
    const double communication = Bench::Median(RUNS, [&] {
        OverallMetricsContext context;
        std::vector<SystemViewStatItem> data;
        repo.QueryCommunicationOverall(params, context, data, database);
    });
    Figures figures;
    // CPU time of every thread too: on a loaded machine it shows the work, where the wall
    // clock shows mostly the load.
    const std::clock_t cpuBefore = std::clock();
    const double whole = Bench::Median(RUNS, [&] { figures = ComputeOverall(repo, params, database, second); });
    const double wholeCpu = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC / RUNS;
    const int64_t rss = Bench::PeakRssMiB();

    // The bare kernel statement over the same temporary table, on a connection of its own.
    Bench::Exec(bare, "CREATE TEMP TABLE tmpPmu AS SELECT globalTaskId, SUM(tpi.value) AS cubeTime FROM "
                            "TASK_PMU_INFO tpi LEFT JOIN STRING_IDS si ON tpi.name = si.id WHERE si.value IN "
                            "('aic_mac_time', 'aic_total_time') GROUP BY globalTaskId;");
    const double bareKernels = Bench::Median(RUNS, [&] {
        Bench::QueryRowCount(bare, "SELECT t.startNs, cti.name, cti.opType, cubeTime FROM TASK t JOIN "
                                   "COMPUTE_TASK_INFO cti ON cti.globalTaskId = t.globalTaskId JOIN temp.tmpPmu pmu "
                                   "ON pmu.globalTaskId = t.globalTaskId WHERE t.deviceId = 0");
    });
    sqlite3_close(bare);

    std::printf("file: %lld tasks, %lld communication tasks, %lld overlap rows; %zu kernels, %zu cube operators, "
                "%zu computing categories, %zu groups; median of %d runs\n",
                static_cast<long long>(options.tasks), static_cast<long long>(communicationTasks),
                static_cast<long long>(overlapRows), figures.kernels, figures.operators, figures.computingChildren,
                figures.groups, RUNS);
    std::printf("| step | wall | / bare kernel statement |\n|---|---|---|\n");
    std::printf("| bare kernel statement (TASK x COMPUTE_TASK_INFO x tmpPmu) | %.3f s | 1.00 |\n", bareKernels);
    std::printf("| overlap categories (QueryOverlapAnalysis) | %.3f s | %.2f |\n", overlap, overlap / bareKernels);
    std::printf("| computing events, first call (STRING_IDS read) | %.3f s | %.2f |\n", coldComputing,
                coldComputing / bareKernels);
    std::printf("| computing events (cube times, launches, operators, one pass over the tasks) | %.3f s | %.2f |\n", computing,
                computing / bareKernels);
    std::printf("| launch matching, classification, category tree | %.3f s | %.2f |\n", tree, tree / bareKernels);
    std::printf("| communication group breakdown (QueryCommunicationOverall) | %.3f s | %.2f |\n", communication,
                communication / bareKernels);
    std::printf("| whole computation (breakdown on a second connection meanwhile) | %.3f s | %.2f |\n", whole,
                whole / bareKernels);
    std::printf("| whole computation, CPU time of all threads (mean) | %.3f s | %.2f |\n", wholeCpu,
                wholeCpu / bareKernels);
    std::printf("peak RSS %lld MiB\n", static_cast<long long>(rss));

    std::fflush(stdout);
    EndToEnd e2e;
    try {
        e2e = MeasureOverWebSocket(pristine);
    } catch (const std::exception& error) {
        std::printf("over the WebSocket: %s\n", error.what());
        return 1;
    }
    std::printf("over the WebSocket after \"import/action\" (%.1f s): first request %.3f s (%.2f); with a custom "
                "category, median of %d: %.3f s (%.2f)\n",
                e2e.import, e2e.first, e2e.first / bareKernels, RUNS, e2e.custom, e2e.custom / bareKernels);
    return 0;
}
