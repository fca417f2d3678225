#pragma once
// Large cluster databases for the query benchmarks, filled by SQL in the schemas an import
// leaves: ranks x steps x ops time rows and two bandwidth rows per time row. Operator 0 is each
// rank's "Total Op Info"; ranks 2k and 2k+1 form group "g<k>".

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/BenchSql.h"
#include "modules/communication/TextClusterDatabase.h"
#include "tests/support/ClusterDbBuilder.h"

namespace Vorn::Bench::ClusterQueries {

namespace fs = std::filesystem;

struct Options {
    int64_t ranks = 64;
    int64_t steps = 10;
    int64_t ops = 15625;
};

// The text of "<name>=TEXT" among the arguments, which is taken out of them (so that
// ParseGridOptions reads the rest), or `fallback` when it is not given.
inline std::string TakeTextOption(int& argc, char** argv, const std::string& name, const std::string& fallback)
{
    const std::string prefix = name + "=";
    std::string value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0) {
            value = arg.substr(prefix.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return value;
}

// The same for "<name>=N".
inline int64_t TakeIntOption(int& argc, char** argv, const std::string& name, int64_t fallback)
{
    const std::string text = TakeTextOption(argc, argv, name, "");
    return text.empty() ? fallback : std::stoll(text);
}

// "--ranks=", "--steps=" and "--ops=" over the benchmark's own defaults.
inline Options ParseGridOptions(int argc, char** argv, Options options)
{
    ::Bench::RefuseUnknownArgs(argc, argv, {"ranks", "steps", "ops"});
    options.ranks = ::Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.steps = ::Bench::ArgNumber(argc, argv, "steps", options.steps);
    options.ops = ::Bench::ArgNumber(argc, argv, "ops", options.ops);
    return options;
}

using ::Bench::Median;

using ::Bench::ExecOrThrow;

// The ranks x steps x ops grid as a recursive selection of (r, s, o).
inline std::string Grid(const Options& options)
{
    return "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < " +
           std::to_string(options.ranks * options.steps * options.ops) + "), g AS (SELECT x % " +
           std::to_string(options.ranks) + " AS r, (x / " + std::to_string(options.ranks) + ") % " +
           std::to_string(options.steps) + " + 1 AS s, x / " + std::to_string(options.ranks * options.steps) +
           " AS o FROM n) ";
}

// Operators of rank r in step s: one group per rank pair; "Total Op Info" is operator 0.
inline void FillText(const fs::path& path, const Options& options)
{
    Vorn::Test::ClusterDbBuilder().TextSchema().Build(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    ExecOrThrow(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
    const std::string op = "CASE WHEN o = 0 THEN 'Total Op Info' ELSE 'op_' || o END";
    ExecOrThrow(db, Grid(options) +
                 "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, "
                 "elapse_time, synchronization_time_ratio, synchronization_time, transit_time, wait_time_ratio, "
                 "wait_time, idle_time) SELECT s, r / 2 + 1, r, " +
                 op + ", 'g' || (r / 2), 1000000 + s * 100000000 + o * 1000 + r, 1 + (o % 7) * 0.5, 0.2, 0.25, 0.5, "
                      "0.3, 0.125, 0.1 FROM g;");
    for (const char* transport : {"SDMA", "RDMA"}) {
        ExecOrThrow(db, Grid(options) +
                     "INSERT INTO communication_bandwidth_info(iteration_id, stage_id, rank_id, op_name, op_suffix, "
                     "transport_type, bandwidth_size, bandwidth_utilization, large_package_ratio, size_distribution, "
                     "transit_size, transit_time) SELECT s, r / 2 + 1, r, " +
                     op + ", 'g' || (r / 2), '" + transport + "', 4 + o % 3, 0.5, 0, '{\"4\":[3,1.5]}', 8, 2 FROM g;");
    }
    for (int64_t group = 0; group < (options.ranks + 1) / 2; ++group) {
        ExecOrThrow(db, "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES ('(" +
                     std::to_string(group * 2) + ", " + std::to_string(group * 2 + 1) + ")', 'dp', 'g" +
                     std::to_string(group) + "', '" + std::to_string(group) + "', 'dp');");
    }
    ExecOrThrow(db, "COMMIT;");
    sqlite3_close(db);
    // The indexes the import creates after its rows.
    auto text = std::make_unique<Vorn::Module::TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
    if (!text->OpenDb(path.string(), false) || !text->CreateTimeIndexes() || !text->CreateMatrixIndex()) {
        throw std::runtime_error("cannot index " + path.string());
    }
}

}  // namespace Vorn::Bench::ClusterQueries
