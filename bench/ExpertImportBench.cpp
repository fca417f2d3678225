// "summary/importExpertData" of a large folder in-process: 256 ranks x 2 stages of hotspot
// files of 61 lines x 16 cells (58 kept: about 475,000 rows) and two deployment files of 58
// layers, through ImportExpertData into a text cluster database; against bare 1024-row
// prepared inserts of the same rows into the same tables of another copy, in the same process.
//
//   bench_ExpertImportBench [--rounds=3]
//
// Goal: at most 2x the baseline. The figure is the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 2 stages * 256 ranks * 58 layers * 16 cells = 475,136 kept hotspot rows.
constexpr int RANKS = 256;
constexpr int LINES = 61;
constexpr int CELLS = 16;
constexpr int MOE_LAYERS = 58;
// A full hotspot insert binds 1024 * 6 = 6144 parameters and a deployment insert 1024 * 5 = 5120.
// Both must stay within SQLite's limit on parameters in one statement.
constexpr size_t BATCH = 1024;

// One hotspot cell that the import is expected to keep, held in memory so that the baseline can
// insert it without reading a file.
struct Row {
    std::string stage;
    int rank;
    uint64_t visits;
    int layer;
    int slot;
};

// Seeded, so every run imports the same folder; the rows the import must keep are returned.
std::vector<Row> WriteFolder(const fs::path& folder)
{
    // The standard fixes the sequence of this engine for a given seed. Taking a remainder below,
    // rather than using a library distribution, keeps the numbers the same across standard
    // libraries.
    std::mt19937_64 random(20261219);
    std::vector<Row> kept;
    Vorn::Test::WriteFile(folder / "model_gen_config.json", "{\"num_moe_layers\":" + std::to_string(MOE_LAYERS) + "}");
    // Declared as std::string, because the file names below are built by adding to it, which two
    // character pointers could not do.
    for (const std::string stage : {"prefill", "decode"}) {
        for (int rank = 0; rank < RANKS; ++rank) {
            std::string text;
            for (int line = 0; line < LINES; ++line) {
                for (int cell = 0; cell < CELLS; ++cell) {
                    const uint64_t visits = random() % 100000;
                    if (cell != 0) {
                        text += ',';
                    }
                    text += std::to_string(visits);
                    if (line >= LINES - MOE_LAYERS) {
                        kept.push_back({stage, rank, visits, line - (LINES - MOE_LAYERS), cell});
                    }
                }
                text += "\n";
            }
            Vorn::Test::WriteFile(folder / (stage + "_" + std::to_string(rank) + ".csv"), text);
        }
        std::string deployment = "{\"moe_layer_count\":" + std::to_string(MOE_LAYERS) + ",\"layer_list\":[";
        for (int layer = 0; layer < MOE_LAYERS; ++layer) {
            // The separator goes before each element except the first, so the JSON has no trailing
            // comma. Wrapping it in std::string makes the following + join text.
            deployment += std::string(layer == 0 ? "" : ",") + "{\"layer_id\":" + std::to_string(layer) +
                          ",\"device_count\":" + std::to_string(RANKS) + ",\"device_list\":[";
            for (int rank = 0; rank < RANKS; ++rank) {
                deployment += std::string(rank == 0 ? "" : ",") + "{\"device_id\":" + std::to_string(rank) +
                              ",\"device_expert\":[";
                for (int cell = 0; cell < CELLS; ++cell) {
                    if (cell != 0) {
                        deployment += ',';
                    }
                    // The ids move on by one with each layer and wrap at 256 * 16 = 4096, so a
                    // layer holds each id once. Rank 255, cell 15 has 4095 in layer 0 and 0 in
                    // layer 1.
                    deployment += std::to_string((rank * CELLS + cell + layer) % (RANKS * CELLS));
                }
                deployment += "]}";
            }
            deployment += "]}";
        }
        // The last "]}" closes layer_list and the outer object, which stay open while the layers
        // are appended.
        Vorn::Test::WriteFile(folder / (stage + "_global_deployment.json"), deployment + "]}");
    }
    return kept;
}

// The same hotspot rows and as many deployment rows, 1024 to a prepared multi-row insert.
void BaselineInserts(const std::string& path, const std::vector<Row>& rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Shared by both tables: head is the INSERT up to VALUES, values is one group of placeholders,
    // and bind fills one row starting from the parameter it is given. There is no explicit
    // transaction, so each statement commits by itself, 1024 rows at a time.
    const auto insertAll = [db](const std::string& head, const std::string& values, int columns, size_t count,
                                const auto& bind) {
        sqlite3_stmt* full = nullptr;
        std::string sql = head;
        for (size_t i = 0; i < BATCH; ++i) {
            if (i != 0) {
                sql += ',';
            }
            sql += values;
        }
        sqlite3_prepare_v2(db, sql.c_str(), -1, &full, nullptr);
        for (size_t start = 0; start < count; start += BATCH) {
            const size_t n = std::min(BATCH, count - start);
            sqlite3_stmt* statement = full;
            // A shorter last batch needs a statement with fewer groups, since unbound parameters
            // would insert NULL rows. With the present constants the batches come out even,
            // 475,136 / 1024 = 464 and 29,696 / 1024 = 29, so this branch serves changed sizes.
            if (n < BATCH) {
                std::string tail = head;
                for (size_t i = 0; i < n; ++i) {
                    if (i != 0) {
                        tail += ',';
                    }
                    tail += values;
                }
                sqlite3_prepare_v2(db, tail.c_str(), -1, &statement, nullptr);
            }
            for (size_t i = 0; i < n; ++i) {
                // SQLite numbers parameters from 1. With six columns, row 0 takes 1 to 6 and row 2
                // starts at 2 * 6 + 1 = 13.
                bind(statement, static_cast<int>(i) * columns + 1, start + i);
            }
            sqlite3_step(statement);
            // A stepped statement has to be reset before new values can be bound to it. The old
            // bindings survive the reset, but the next full batch overwrites each of them.
            sqlite3_reset(statement);
            // The full statement is kept for the next batch and finalized after the loop; only a
            // tail statement ends here.
            if (statement != full) {
                sqlite3_finalize(statement);
            }
        }
        sqlite3_finalize(full);
    };
    insertAll("INSERT INTO ExpertHotspotInfo(localExpertId, modelStage, rankId, visits, layer, version) VALUES ",
              "(?,?,?,?,?,?)", 6, rows.size(), [&rows](sqlite3_stmt* statement, int at, size_t index) {
                  // The bind order has to follow the column list above: slot, stage, rank, visits,
                  // layer, version.
                  const Row& row = rows[index];
                  sqlite3_bind_int(statement, at, row.slot);
                  // SQLite copies this text at once, whereas the string literals in these binds
                  // last as long as the program and are passed without a copy.
                  sqlite3_bind_text(statement, at + 1, row.stage.c_str(), -1, SQLITE_TRANSIENT);
                  sqlite3_bind_int(statement, at + 2, row.rank);
                  sqlite3_bind_int64(statement, at + 3, static_cast<int64_t>(row.visits));
                  sqlite3_bind_int(statement, at + 4, row.layer);
                  sqlite3_bind_text(statement, at + 5, "v1", -1, SQLITE_STATIC);
              });
    // The cast comes first, so the whole product is computed as size_t: 2 * 58 * 256 = 29,696.
    const size_t deployments = static_cast<size_t>(2) * MOE_LAYERS * RANKS;
    insertAll("INSERT INTO ExpertDeploymentInfo(modelStage, rankId, layer, expertList, version) VALUES ",
              "(?,?,?,?,?)", 5, deployments, [](sqlite3_stmt* statement, int at, size_t index) {
                  // These rows stand in for the imported ones by number and shape, not by value.
                  // Stage, rank and layer come from the index alone, so row 300 is prefill, rank
                  // 300 % 256 = 44, layer 300 % 58 = 10.
                  sqlite3_bind_text(statement, at, index % 2 == 0 ? "prefill" : "decode", -1, SQLITE_STATIC);
                  sqlite3_bind_int(statement, at + 1, static_cast<int>(index % RANKS));
                  sqlite3_bind_int(statement, at + 2, static_cast<int>(index % MOE_LAYERS));
                  sqlite3_bind_text(statement, at + 3, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", -1, SQLITE_STATIC);
                  sqlite3_bind_text(statement, at + 4, "v1", -1, SQLITE_STATIC);
              });
    // Both statements are finalized by now; sqlite3_close would refuse to close a connection that
    // still has one open.
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Bench::ArgsKnown(argc, argv, {"rounds"})) {
        return 2;
    }
    const int rounds = std::max(1, Bench::ArgNumber(argc, argv, "rounds", 3));
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    // Declared ahead of the rounds, so the folder outlives each round's databases and the pool
    // that uses them.
    Vorn::Test::TempDir data{"pendrask-expert-import-bench"};
    const fs::path folder = data.Path() / "experts";
    const std::vector<Row> rows = WriteFolder(folder);
    std::vector<double> imports;
    std::vector<double> baselines;
    for (int round = 0; round < rounds; ++round) {
        // Each round writes to two new databases, so neither side meets rows left by an earlier
        // round. Building them happens before the clock starts.
        const fs::path clusterDb = data.Path() / ("cluster" + std::to_string(round) + ".db");
        const fs::path baselineDb = data.Path() / ("baseline" + std::to_string(round) + ".db");
        Vorn::Test::ClusterDbBuilder().TextSchema().Build(clusterDb);
        Vorn::Test::ClusterDbBuilder().TextSchema().Build(baselineDb);
        // This name links the pool to the import: the pool registers the database under it and
        // ImportExpertData receives the same text. The round number keeps the names apart.
        const std::string cluster = "/bench/expert-cluster-" + std::to_string(round);
        Vorn::Test::ScopedClusterPool pool(cluster, clusterDb, Vorn::Module::Timeline::DataType::TEXT);
        std::string error;
        const auto start = Clock::now();
        // The timed call reads and parses the files as well as inserting, while the baseline
        // starts from rows already in memory. Both write version "v1".
        if (!Vorn::Module::Summary::ExpertDataService::ImportExpertData(folder.string(), "v1", error, cluster)) {
            std::cerr << "the import failed: " << error << "\n";
            return 1;
        }
        imports.push_back(Bench::Milliseconds(Clock::now() - start));
        const auto baselineStart = Clock::now();
        // Opening the database, preparing the statements and closing it again lie inside this call
        // and so count towards the baseline.
        BaselineInserts(baselineDb.string(), rows);
        baselines.push_back(Bench::Milliseconds(Clock::now() - baselineStart));
    }
    const double importMs = Bench::Median(imports);
    const double baselineMs = Bench::Median(baselines);
    std::cout << "hotspot rows " << rows.size() << ", deployment rows " << 2 * MOE_LAYERS * RANKS << "\n"
              << "import " << importMs << " ms, bare inserts " << baselineMs << " ms, ratio " << importMs / baselineMs
              << " (goal <= 2)\n";
    return 0;
}
