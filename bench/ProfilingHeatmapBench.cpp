// The "profiling" heat map of one rank: ExtractHeatMap over a generated imported trace of 10^6
// slices, 10^5 of them layer, expert-call and end-of-pass slices on the host ("VRAX") and expert
// kernels on the device ("Zorbel Hardware"), the rest other host work; against the bare
// name-filtered selects of those slices on the same file, in the same process.
//
//   bench_ProfilingHeatmapBench [--rounds=5]
//
// Goal: at most 2x the baseline. The figure is the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vorn::Module::Summary::ExpertDataService;

constexpr int PASSES = 3448;  // 29 walk slices each: about 10^5
constexpr int SLICES = 1000000;

// Per pass: a dense layer, nine layers each followed by an expert call (whose kernel runs on
// the device), and the end of the pass; then other host slices up to 10^6.
std::string TraceSql()
{
    const std::string passes = std::to_string(PASSES);
    return "INSERT INTO process VALUES ('1', 'VRAX', '', 0, '0'), ('2', 'Zorbel Hardware', 'NPU', 1, '0'), "
           "('3', 'python3', '', 2, '0');"
           "INSERT INTO thread VALUES (1, '1', '1', 'host', 0), (2, '5', '2', 'Stream 5', 0), (3, '9', '3', 'main', 0);"
           "WITH RECURSIVE p(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM p WHERE i < " + passes + " - 1), "
           "k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 19) "
           "INSERT INTO slice(timestamp, duration, name, depth, track_id, end_time) SELECT i * 1000 + j * 10, 5, "
           "CASE WHEN j = 19 THEN 'LmHead::Execute' WHEN j % 2 = 0 AND j > 0 THEN 'brqnnGroupedMatmulV4' "
           "ELSE 'Decoder_layer::Execute' END, 0, 1, i * 1000 + j * 10 + 5 FROM p, k;"
           "WITH RECURSIVE p(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM p WHERE i < " + passes + " - 1), "
           "k(j) AS (SELECT 2 UNION ALL SELECT j + 2 FROM k WHERE j < 18) "
           "INSERT INTO slice(timestamp, duration, name, depth, track_id, end_time) SELECT i * 1000 + j * 10 + 2, 7, "
           "'brqnnGroupedMatmulV4_GroupedMatmul_GroupedMatmul', 0, 2, i * 1000 + j * 10 + 9 FROM p, k;"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(SLICES - PASSES * 29) + " - 1) "
           "INSERT INTO slice(timestamp, duration, name, depth, track_id, end_time) SELECT i * 3, 2, "
           "'aten::op_' || (i % 97), 0, 3, i * 3 + 2 FROM n;"
           "CREATE INDEX slice_name ON slice(name);";
}

// The two selects the extraction needs, by process and name list, in time order.
size_t BaselineRows(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* host =
        "SELECT s.name, s.duration FROM slice s JOIN thread t ON s.track_id = t.track_id JOIN process p ON "
        "t.pid = p.pid WHERE p.process_name = 'VRAX' AND s.name IN ('Prefill_layer::Execute', "
        "'ZorbelCL@Decoder_layer::Execute', 'ZorbelCL@Prefill_layer::Execute', 'Decoder_layer::Execute', "
        "'ZorbelCL@brqnnGroupedMatmulV4', 'ZorbelCL@brqnnGroupedMatmulSwiglu', 'brqnnGroupedMatmulV4', "
        "'ZorbelCL@LmHead::Execute', 'LmHead::Execute') ORDER BY s.timestamp";
    const char* device =
        "SELECT s.name, s.duration FROM slice s JOIN thread t ON s.track_id = t.track_id JOIN process p ON "
        "t.pid = p.pid WHERE p.process_name = 'Zorbel Hardware' AND s.name IN "
        "('brqnnGroupedMatmulV4_GroupedMatmul_GroupedMatmul', "
        "'brqnnGroupedMatmulSwiglu_GroupedMatmulSwiglu_GroupedMatmulSwiglu') ORDER BY s.timestamp";
    size_t rows = 0;
    for (const char* sql : {host, device}) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows += sqlite3_column_bytes(statement, 0) > 0 ? 1 : 0;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Bench::ArgsKnown(argc, argv, {"rounds"})) {
        return 2;
    }
    const int rounds = std::max(1, Bench::ArgNumber(argc, argv, "rounds", 5));
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    Vorn::Test::TempDir data{"pendrask-profiling-bench"};
    const auto tracePath = data.Path() / "trace.db";
    Vorn::Test::TraceDbBuilder().Schema().Sql(TraceSql()).Build(tracePath);
    const auto clusterPath = data.Path() / "cluster.db";
    Vorn::Test::ClusterDbBuilder().TextSchema().Build(clusterPath);
    const std::string cluster = "/bench/profiling-cluster";
    Vorn::Test::ScopedClusterPool pool(cluster, clusterPath, Vorn::Module::Timeline::DataType::TEXT);
    Vorn::Test::ScopedTraceDatabase trace("bench 0", tracePath.string(), Vorn::Module::Timeline::DataType::TEXT);
    const ExpertDataService::HeatMapExtractRequest request{
        "bench 0", 0, ExpertDataService::ProfilingHostNames(), ExpertDataService::ProfilingDeviceNames(), cluster};

    std::vector<double> extract;
    std::vector<double> baseline;
    size_t rows = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto database = Vorn::Module::Timeline::GetClusterDatabase(cluster);
        database->DeleteExpertHotspot("", "profiling");
        Vorn::Module::Summary::ModelInfo info;
        std::string error;
        const auto start = Clock::now();
        if (!ExpertDataService::ExtractHeatMap(request, info, error)) {
            std::cerr << "the extraction failed: " << error << "\n";
            return 1;
        }
        extract.push_back(Bench::Milliseconds(Clock::now() - start));
        const auto baselineStart = Clock::now();
        rows = BaselineRows(tracePath.string());
        baseline.push_back(Bench::Milliseconds(Clock::now() - baselineStart));
    }
    const double extractMs = Bench::Median(extract);
    const double baselineMs = Bench::Median(baseline);
    std::cout << "slices " << SLICES << ", walk slices " << rows << "\n"
              << "ExtractHeatMap " << extractMs << " ms, selects " << baselineMs << " ms, ratio "
              << extractMs / baselineMs << " (goal <= 2)\n";
    return 0;
}
