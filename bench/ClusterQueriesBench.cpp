// The communication queries of both cluster storages on large clusters: an operator-details
// page (count and page), a rank duration list, an operator timeline and the group
// communication time, each as the median of several runs over a bare full-table COUNT(*) of
// the time table (and a scan that reads every row) timed in the same run.
//
//   bench_ClusterQueriesBench [--ranks=64] [--steps=10] [--ops=15625]
//
// The two databases hold ranks x steps x ops time rows (10^7 at the defaults) and two
// bandwidth rows per time row, filled by SQL in the schemas an import leaves (the text
// storage with the indexes the import creates after its rows).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "bench/ClusterQueryBenchSupport.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;
using Vorn::Module::VirtualClusterDatabase;

// Fills the analysis schema from the same grid as FillText, so both storages hold equally many
// time rows, bandwidth rows and groups.
void FillAnalysis(const fs::path& path, const Options& options)
{
    Vorn::Test::ClusterDbBuilder().AnalysisSchema().Build(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // One transaction without a journal saves the commit and sync work of each statement. A
    // failure cannot be rolled back, so the file is of use only when the fill reaches COMMIT.
    ExecOrThrow(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
    const std::string op = "CASE WHEN o = 0 THEN 'Total Op Info' ELSE 'op_' || o END";
    // r / 2 is an integer division: step 3, rank 5, operator 2 gives group g2, start 1000 + 300000
    // + 2 + 0.005 = 301002.005 and elapsed time 1 + 2 * 0.5 = 2.
    ExecOrThrow(db, Grid(options) +
                 "INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, start_timestamp, "
                 "elapsed_time, transit_time, synchronization_time, wait_time, idle_time) SELECT 'step' || s, r, " +
                 op + ", 'g' || (r / 2), 1000 + s * 100000 + o + r / 1000.0, 1 + (o % 7) * 0.5, 0.5, 0.25, 0.125, "
                      "0.1 FROM g;");
    // One insert per transport gives each time row its two bandwidth rows, with a bandwidth of 4,
    // 5 or 6 by operator.
    for (const char* transport : {"SDMA", "RDMA"}) {
        ExecOrThrow(db, Grid(options) +
                     "INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, band_type, "
                     "transit_size, transit_time, bandwidth, large_packet_ratio, package_size, count, total_duration) "
                     "SELECT 'step' || s, r, 'g' || (r / 2), " +
                     op + ", '" + transport + "', 8, 2, 4 + o % 3, 0, 4, 3, 1.5 FROM g;");
    }
    // Rounding up gives an unpaired last rank its group as well: 5 ranks make g0, g1 and g2.
    for (int64_t group = 0; group < (options.ranks + 1) / 2; ++group) {
        ExecOrThrow(db, "INSERT INTO CommunicationGroupMapping(group_name, rank_set, pg_name) VALUES ('g" +
                     std::to_string(group) + "', '(" + std::to_string(group * 2) + ", " +
                     std::to_string(group * 2 + 1) + ")', 'dp');");
    }
    ExecOrThrow(db, "COMMIT;");
    sqlite3_close(db);
}

// The median time of `sql` on a connection of its own.
double ScanSeconds(const fs::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Preparing is timed with the step. One step is enough, as an aggregate returns its row only
    // after going through its input, and the median of three keeps a slow first run with cold
    // caches out of the figure.
    const double seconds = Bench::Median(3, [db, &sql] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    });
    sqlite3_close(db);
    return seconds;
}

// The sizes are checked inside the timed runs, so a query that fails or answers short ends the
// bench rather than passing for a fast one. The fixed choices need a grid of at least 2 ranks, 3
// steps and 20 operators.
void Report(const char* storage, VirtualClusterDatabase& db, double countSeconds, double scanSeconds,
            const Options& options)
{
    // With 64 ranks and 15625 operators these are op_15624, rank 32 and group g16, which holds
    // ranks 32 and 33. The rank is always in the group, since halving ranks / 2 gives ranks / 4.
    const std::string lastOp = "op_" + std::to_string(options.ops - 1);
    const std::string middleRank = std::to_string(options.ranks / 2);
    const std::string group = "g" + std::to_string(options.ranks / 4);
    // Below 1 means faster than counting the time table: 20 ms against a count of 400 ms prints
    // 0.050x.
    const auto ratio = [countSeconds](double seconds) { return seconds / countSeconds; };
    const double page = Bench::Median(5, [&] {
        Vorn::Protocol::OperatorDetailsParams params;
        params.iterationId = "3";
        params.rankId = middleRank;
        params.groupIdHash = group;
        params.orderBy = "waitTime";
        params.pageSize = 10;
        params.currentPage = 2;
        int32_t count = 0;
        std::vector<Vorn::Module::CommunicationOperatorDetail> rows;
        if (!db.QueryOperatorCount(params, count) || !db.QueryAllOperators(params, rows) || rows.size() != 10) {
            throw std::runtime_error("operator details failed");
        }
    });
    Vorn::Protocol::DurationListParams lastOpParams;
    lastOpParams.iterationId = "3";
    lastOpParams.groupIdHash = group;
    lastOpParams.operatorName = lastOp;
    const double durations = Bench::Median(5, [&] {
        // Each run works on a fresh copy, so no query can see parameters changed by the one
        // before.
        Vorn::Protocol::DurationListParams params = lastOpParams;
        std::vector<Vorn::Module::RankDuration> rows;
        // One row for each of the group's two ranks, as an operator occurs once per rank and step.
        if (!db.QueryRankDurationList(params, rows) || rows.size() != 2) {
            throw std::runtime_error("rank durations failed");
        }
    });
    const double timeline = Bench::Median(5, [&] {
        Vorn::Protocol::DurationListParams params = lastOpParams;
        std::vector<Vorn::Module::OperatorTimelineItem> rows;
        if (!db.QueryOperatorTimeline(params, rows) || rows.size() != 2) {
            throw std::runtime_error("operator timeline failed");
        }
    });
    const double groups = Bench::Median(3, [&] {
        // One entry per rank is expected for the step.
        if (db.QueryGroupCommunicationTime("3").size() != static_cast<size_t>(options.ranks)) {
            throw std::runtime_error("group communication time failed");
        }
    });
    std::printf("%s: COUNT(*) %.1f ms, full row scan %.1f ms; operator page %.2f ms (%.3fx), rank durations %.2f ms (%.3fx), "
                "operator timeline %.2f ms (%.3fx), group communication time %.2f ms (%.3fx)\n",
                storage, countSeconds * 1e3, scanSeconds * 1e3, page * 1e3, ratio(page), durations * 1e3, ratio(durations),
                timeline * 1e3, ratio(timeline), groups * 1e3, ratio(groups));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseGridOptions(argc, argv, Options{});
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        // Set once on a process-wide instance before either storage is queried, so both are
        // measured under the same range.
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 2000000);
        Vorn::Test::TempDir work("bench-cluster-queries");
        const fs::path textPath = work / "cluster.db";
        const fs::path analysisPath = work / "cluster_analysis.db";
        const auto generated = Clock::now();
        // FillText also builds the text storage's indexes, so they count in the time and the size
        // printed below.
        FillText(textPath, options);
        FillAnalysis(analysisPath, options);
        std::printf("%lld time rows per storage, generated in %.1f s (text %.0f MB, analysis %.0f MB)\n",
                    static_cast<long long>(options.ranks * options.steps * options.ops),
                    Bench::Seconds(Clock::now() - generated),
                    static_cast<double>(fs::file_size(textPath)) / 1e6,
                    static_cast<double>(fs::file_size(analysisPath)) / 1e6);
        {
            // The block ends this storage object before the analysis one is created.
            Vorn::Module::TextClusterDatabase text(std::make_shared<std::recursive_mutex>());
            if (!text.OpenDb(textPath.string(), false)) {
                throw std::runtime_error("cannot open the text storage");
            }
            // The scans are arguments, so they finish before Report starts. COUNT(*) may be served
            // from an index, while the SUM needs a value from each row.
            Report("text storage", text, ScanSeconds(textPath, "SELECT COUNT(*) FROM communication_time_info"),
                   ScanSeconds(textPath, "SELECT SUM(elapse_time) FROM communication_time_info"), options);
        }
        {
            Vorn::Module::FullDb::DbClusterDataBase analysis(std::make_shared<std::recursive_mutex>());
            if (!analysis.OpenDb(analysisPath.string(), false)) {
                throw std::runtime_error("cannot open the analysis storage");
            }
            // The baselines are taken again over this storage's own table, so its ratios do not
            // rest on the text storage's timings.
            Report("analysis storage", analysis, ScanSeconds(analysisPath, "SELECT COUNT(*) FROM ClusterCommunicationTime"),
                   ScanSeconds(analysisPath, "SELECT SUM(elapsed_time) FROM ClusterCommunicationTime"), options);
        }
        return 0;
    } catch (const std::exception& error) {
        // Failed checks and failed generation arrive here as exceptions and become exit status 1.
        std::cerr << "bench_ClusterQueriesBench: " << error.what() << "\n";
        return 1;
    }
}
