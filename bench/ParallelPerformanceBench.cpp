// "parallelism/performance/data" of a large cluster as the message thread runs it, against the
// bare statements of its two cluster reads on the same file, in the same run.
//
//   bench_ParallelPerformanceBench [--rounds=5] [--data=FOLDER]
//
// Cluster: a generated text cluster database of 4096 ranks (Megatron-LM, tp 8, pp 8, dp 64) with
// 8 steps of step statistics and 6 communication groups per rank in step 1. The query runs at
// the full view and at "ep-dp-pp", step 1; the baseline prepares and reads the step-statistics
// and group-time statements of the text storage, with every column of every row. Median of the
// rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/performance/ParallelismPerformanceService.h"
#include "tests/support/ClusterDbBuilder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vorn::Module::Summary;

constexpr int RANKS = 4096;
constexpr int STEPS = 8;
const char* const KINDS[] = {"tp", "pp", "dp", "mp", "cp", "exp"};
const char* const CLUSTER_KEY = "/bench/performance-cluster";

const char* const STEP_SQL =
    "select rank_id as rank, compute_time as compute, pure_communication_time as not_overlap, "
    "overlap_communication_time as overlap, communication_time as communication, free_time as free, "
    "pure_communication_exclude_receive_time as exclude_receive, case WHEN preparing < 0 then 0 else preparing "
    "end as preparing FROM step_statistic_info WHERE rank_id <> '' and step_id = ?";
const char* const GROUP_SQL =
    "SELECT t.rank_id as rankId, ROUND(sum(t.elapse_time) * 1000, 3) as commTime, g.rank_set as rankSet, "
    "g.group_id_hash as groupIdHash, g.pg_name as pgName FROM communication_time_info as t LEFT JOIN (SELECT "
    "rank_set, group_id_hash, pg_name FROM group_id group by group_id_hash) as g ON t.op_suffix = g.group_id_hash "
    "WHERE op_name = 'Total Op Info' AND iteration_id = ?  group by t.rank_id, g.group_id_hash";

Vorn::Protocol::ParallelStrategyConfig JobConfig()
{
    Vorn::Protocol::ParallelStrategyConfig config;
    config.algorithm = "megatron-lm(tp-cp-ep-dp-pp)";
    config.tpSize = 8;
    config.ppSize = 8;
    config.dpSize = 64;
    return config;
}

// One script; the builder runs it in one transaction.
std::string ClusterSql()
{
    std::string sql;
    for (const char* kind : KINDS) {
        for (int group = 0; group < RANKS / 8; ++group) {
            sql += "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES ('(0)', "
                   "'collective', '" + std::string(kind) + "-" + std::to_string(group) + "', '', '" + kind + "');\n";
        }
    }
    for (int rank = 0; rank < RANKS; ++rank) {
        const std::string id = std::to_string(rank);
        for (int step = 1; step <= STEPS; ++step) {
            sql += "INSERT INTO step_statistic_info(rank_id, step_id, stage_id, compute_time, pure_communication_time, "
                   "overlap_communication_time, communication_time, free_time, "
                   "pure_communication_exclude_receive_time, preparing) VALUES ('" + id + "', '" +
                   std::to_string(step) + "', '', " + std::to_string(100 + rank % 97) + ", 20, 5, 25, 10, 15, 1);\n";
        }
        for (const char* kind : KINDS) {
            sql += "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, "
                   "start_time, elapse_time) VALUES ('1', '', '" + id + "', 'Total Op Info', '" + kind + "-" +
                   std::to_string(rank / 8) + "', 0, " + std::to_string(1 + rank % 13) + ");\n";
        }
    }
    return sql;
}

double QueryOnce(const std::string& dimension, size_t& items)
{
    Vorn::Protocol::ParallelismPerformanceParams params;
    params.config = JobConfig();
    params.dimension = dimension;
    params.step = std::string("1");  // (GCC 12 warns falsely on assigning the literal)
    params.clusterPath = CLUSTER_KEY;
    Vorn::Protocol::ParallelismPerformanceResponse body;
    const auto start = Clock::now();
    if (!ParallelismPerformanceService::QueryPerformance(params, body)) {
        throw std::runtime_error("the query found no data at " + dimension);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    items = body.performance.size();
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Bench::ArgsKnown(argc, argv, {"rounds", "data"})) {
        return 2;
    }
    const int rounds = std::max(1, Bench::ArgNumber(argc, argv, "rounds", 5));
    const fs::path folder = Bench::ArgText(argc, argv, "data", Bench::DefaultDataFolder(argv[0]).string());
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    fs::create_directories(folder);
    const fs::path db = folder / "performance_cluster.db";
    if (!fs::exists(db)) {
        // A half-written file of an interrupted run is never taken.
        const fs::path partial = db.string() + ".partial";
        fs::remove(partial);
        const double seconds =
            Bench::Time([&] { Vorn::Test::ClusterDbBuilder().TextSchema().Sql(ClusterSql()).Build(partial); });
        fs::rename(partial, db);
        std::cout << "generated " << db << " in " << seconds << " s" << std::endl;
    }
    auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
    manager.CreateClusterConnectionPool(CLUSTER_KEY, db.string(), Vorn::Module::Timeline::DataType::TEXT);

    Bench::BareConnection bare(db.string());
    const auto baseline = Bench::Measure(rounds, [&] {
        return bare.Run(STEP_SQL, {"1"}, {}, {Bench::TEXT}) + bare.Run(GROUP_SQL, {"1"}, {}, {Bench::TEXT});
    });
    std::printf("bare statements: %.2f ms (%zu rows)\n", baseline.median, baseline.rows);
    for (const std::string dimension : {"ep-dp-pp-cp-tp", "ep-dp-pp"}) {
        std::vector<double> times;
        size_t items = 0;
        for (int round = 0; round <= rounds; ++round) {
            // As the front end does, untimed: the arrangement resets the algorithm and sets the
            // view, so every query computes its group caches afresh.
            std::string error;
            const auto algorithm =
                ParallelStrategyAlgorithmManager::Instance().ConfigureAlgorithm(db.string(), JobConfig(), error);
            if (algorithm == nullptr) {
                std::cerr << "no algorithm: " << error << std::endl;
                return 1;
            }
            algorithm->ResetState();
            if (!algorithm->UpdateParallelView(dimension, JobConfig(), error) || !algorithm->GetConnections(error)) {
                std::cerr << "no view: " << error << std::endl;
                return 1;
            }
            const double ms = QueryOnce(dimension, items);
            if (round > 0) {  // the first round warms the page cache
                times.push_back(ms);
            }
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("performance at %s: %zu items, %.2f ms; ratio %.2f\n", dimension.c_str(), items, median,
                    baseline.median > 0 ? median / baseline.median : 0.0);
    }
    return 0;
}
