// The AI CPU and optimizer advice on a generated profiler database, each against the bare
// SELECT of the same rows in the same run (the same joins and order, every row read into
// texts, no rule conditions and no paging).
//
//   bench_AdvisorQueriesBench [--tasks=N] [--calls=M] [--part=process|wire|all]
//                             [--fusionTasks=K] [--data=FOLDER] [--backend=PATH]
//
// N AI CPU tasks of device 0 (types cycling through cast, equal, indexput and where, 10 to 39 ns
// long, so most are advised) and M framework calls (one in four an optimizer step of the
// table). Everything is written into a temporary folder, removed at the end.
//
// Over the WebSocket ("wire"): "advisor/operator_fusion" on the generator's profiler database
// of K tasks (scripts/gen_profiler_db.py, about 60 % of the kernels of a fusion rule's types,
// kept in FOLDER between runs) as a user pages it: the first page, later pages, a repeat and
// new orders, each from request to answer, beside a bare read of the rows the fusion pass
// reads on the imported file in the same run, and the backend's peak RSS. "--backend" names
// the backend to start (an old build, to run old and new in turn).

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchSql.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/advisor/OperatorAdvice.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Exec;

void Generate(const std::string& path, size_t tasks, size_t calls)
{
    Vorn::Test::ProfilerDbBuilder().Schema().Build(path);
    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    Exec(connection, "BEGIN");
    Exec(connection, "INSERT INTO STRING_IDS(id, value) VALUES (1, 'AI_CPU'), (2, 'FLOAT'), (3, 'INT8'), "
                     "(10, 'cast'), (11, 'equal'), (12, 'indexput'), (13, 'where'), (20, 'kernel'), "
                     "(30, 'Optimizer.step#Adam.step'), (31, 'aten::add'), (32, 'aten::mul'), (33, 'aten::relu')");
    Exec(connection, "INSERT INTO NPU_INFO(id, name) VALUES (0, 'NPU 0')");
    Exec(connection, "INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (1000, " +
                         std::to_string(1000 + (tasks + calls) * 100) + ")");
    sqlite3_stmt* task = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
                       "contextId, streamId, taskId, modelId, depth) VALUES (?, ?, 0, ?, ?, 40, 0, 0, 3, ?, 0, 0)",
                       -1, &task, nullptr);
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, taskType, opType, inputDataTypes, "
                       "outputDataTypes) VALUES (20, ?, 1, 1, ?, 2, ?)",
                       -1, &info, nullptr);
    for (size_t i = 0; i < tasks; ++i) {
        const auto id = static_cast<int64_t>(i + 1);
        const int64_t start = 1000 + static_cast<int64_t>(i) * 100;
        sqlite3_bind_int64(task, 1, start);
        sqlite3_bind_int64(task, 2, start + 10 + static_cast<int64_t>(i % 30));
        sqlite3_bind_int64(task, 3, id);
        sqlite3_bind_int64(task, 4, id);
        sqlite3_bind_int64(task, 5, id);
        sqlite3_step(task);
        sqlite3_reset(task);
        sqlite3_bind_int64(info, 1, id);
        sqlite3_bind_int64(info, 2, 10 + static_cast<int64_t>(i % 4));
        sqlite3_bind_int64(info, 3, i % 7 == 0 ? 3 : 2);
        sqlite3_step(info);
        sqlite3_reset(info);
    }
    sqlite3_finalize(task);
    sqlite3_finalize(info);
    sqlite3_stmt* call = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
                       "(?, ?, ?, 50001, ?, ?, 0)",
                       -1, &call, nullptr);
    for (size_t i = 0; i < calls; ++i) {
        const int64_t start = 1000 + static_cast<int64_t>(i) * 100;
        sqlite3_bind_int64(call, 1, start);
        sqlite3_bind_int64(call, 2, start + 50 + static_cast<int64_t>(i % 17));
        sqlite3_bind_int64(call, 3, static_cast<int64_t>(i % 8));
        sqlite3_bind_int64(call, 4, static_cast<int64_t>(i));
        sqlite3_bind_int64(call, 5, 30 + static_cast<int64_t>(i % 4));
        sqlite3_step(call);
        sqlite3_reset(call);
    }
    sqlite3_finalize(call);
    Exec(connection, "COMMIT");
    sqlite3_close(connection);
}

// Runs `sql` and reads the first `textColumns` columns of every row as texts.
double Bare(const std::string& path, const std::string& sql, int textColumns, size_t& rows)
{
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    const double seconds = Bench::Time([&] {
        rows = 0;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
        std::vector<std::string> texts;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < textColumns; ++c) {
                const auto* text = sqlite3_column_text(statement, c);
                texts.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
            }
            ++rows;
        }
        sqlite3_finalize(statement);
    });
    sqlite3_close(connection);
    return seconds;
}

const char* BARE_AI_CPU =
    "SELECT info.ROWID, s2.value, s1.value, lower(s3.value), lower(s4.value), t.startNs - 1000, t.endNs - t.startNs "
    "as duration, t.streamId, t.depth FROM COMPUTE_TASK_INFO info JOIN STRING_IDS s0 ON info.taskType = s0.id JOIN "
    "TASK t ON info.globalTaskId = t.globalTaskId JOIN STRING_IDS s1 ON info.opType = s1.id JOIN STRING_IDS s2 ON "
    "info.name = s2.id JOIN STRING_IDS s3 ON info.inputDataTypes = s3.id JOIN STRING_IDS s4 ON "
    "info.outputDataTypes = s4.id WHERE t.deviceId = 0 AND s0.value = 'AI_CPU' ORDER BY duration DESC";
const char* BARE_OPTIMIZER =
    "SELECT py.ROWID, str.value, py.globalTid, py.startNs - 1000, (py.endNs - py.startNs) as duration, py.depth "
    "FROM STRING_IDS str JOIN PYTORCH_API py ON py.name = str.id WHERE str.value LIKE 'Optimizer.step#%' "
    "ORDER BY duration DESC";

Vorn::Protocol::AdvisorQueryParams Request()
{
    Vorn::Protocol::AdvisorQueryParams params;
    params.rankId = "bench";
    params.current = 1;
    params.pageSize = 10;
    params.orderBy = "duration";
    params.order = "descend";
    return params;
}

// The fusion advice's pages over the WebSocket.
void FusionOverTheWire(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const auto tasks = static_cast<int64_t>(Bench::ArgValue(argc, argv, "fusionTasks", 1000000));
    const fs::path data = Bench::ArgText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
    const std::string generated = Bench::GeneratedProfilerDbFile(
        data, "profiler_" + std::to_string(tasks) + "_fusion_seed7.db",
        {"--tasks", std::to_string(tasks), "--devices", "1", "--streams", "8", "--communication-ops",
         std::to_string(std::max<int64_t>(1, tasks / 100)), "--fusion-share", "60", "--seed", "7"});
    Vorn::Test::TempDir work("pendrask-advisor-queries-wire");
    std::printf("operator fusion over the WebSocket, %lld tasks, load %s:\n", static_cast<long long>(tasks),
                Bench::LoadAverage().c_str());
    Bench::WireBackend backend(argc, argv);
    std::string card;
    const std::string imported = Bench::ImportProfilerCopy(backend, work.Path(), generated, card);
    Bench::AdvicePagesAsAUserAsks(backend, card, "advisor/operator_fusion");
    std::printf("  baseline, same run: a bare read of the tasks the fusion pass reads %.1f ms\n",
                Bench::TimedFileRead(imported, "SELECT task.ROWID, s2.id, task.globalPid, task.startNs FROM COMPUTE_TASK_INFO "
                                    "info JOIN TASK task ON info.globalTaskId = task.globalTaskId JOIN STRING_IDS s1 "
                                    "ON info.name = s1.id JOIN STRING_IDS s2 ON info.opType = s2.id WHERE "
                                    "task.deviceId = 0"));
    std::printf("  backend peak RSS %.0f MiB; load %s\n", backend.PeakRssMiB(), Bench::LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string part = Bench::ArgText(argc, argv, "part", "all");
    if (part == "wire" || part == "all") {
        FusionOverTheWire(argc, argv);
    }
    if (part == "wire") {
        return 0;
    }
    const size_t tasks = Bench::ArgValue(argc, argv, "tasks", 1000000);
    const size_t calls = Bench::ArgValue(argc, argv, "calls", 1000000);
    Vorn::Test::TempDir folder("pendrask-advisor-queries-bench");
    const std::string path = (folder / "profiler.db").string();
    const double generated = Bench::Time([&] { Generate(path, tasks, calls); });
    std::printf("generated %zu AI CPU tasks and %zu framework calls in %.1f s\n", tasks, calls, generated);
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000, 1000 + (tasks + calls) * 100);
    const Vorn::Test::ScopedTraceDatabase trace("bench", path, Vorn::Module::Timeline::DataType::DB);
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId("bench"),
                                                           "0");

    size_t rows = 0;
    Bare(path, BARE_AI_CPU, 5, rows);  // warms the file cache
    const double bareAiCpu = Bare(path, BARE_AI_CPU, 5, rows);
    const size_t bareAiCpuRows = rows;
    int32_t code = 0;
    Vorn::Protocol::AICpuOperatorResponse aiCpu;
    bool ok = true;
    const double adviceAiCpu =
        Bench::Time([&] { ok = Vorn::Module::Advisor::QueryAiCpuOpAdvice(Request(), aiCpu, code); });
    if (!ok) {
        std::cerr << "the AI CPU advice failed with " << code << std::endl;
        return 1;
    }
    std::printf("aicpu_operator: bare %.2f s (%zu rows), advice %.2f s (%llu rows advised), %.2fx\n", bareAiCpu,
                bareAiCpuRows, adviceAiCpu, static_cast<unsigned long long>(aiCpu.count), adviceAiCpu / bareAiCpu);

    const double bareOptimizer = Bare(path, BARE_OPTIMIZER, 3, rows);
    Vorn::Protocol::AffinityOptimizerResponse optimizer;
    const double adviceOptimizer =
        Bench::Time([&] { ok = Vorn::Module::Advisor::QueryAffinityOptimizer(Request(), optimizer, code); });
    if (!ok) {
        std::cerr << "the optimizer advice failed with " << code << std::endl;
        return 1;
    }
    std::printf("affinity_optimizer: bare %.2f s (%zu rows), advice %.2f s (%llu rows advised), %.2fx\n",
                bareOptimizer, rows, adviceOptimizer, static_cast<unsigned long long>(optimizer.count),
                adviceOptimizer / bareOptimizer);
    std::printf("peak RSS %lld MiB\n", static_cast<long long>(Bench::PeakRssMiB()));
    return 0;
}
