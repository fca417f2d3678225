// The communication matrix page as the user meets it: "communication/matrix/bandwidthInfo",
// "communication/matrix/group" and "communication/matrix/sortOpNames" over the WebSocket to a
// running backend whose imported text cluster holds a generated "cluster.db" (one all-to-all group
// of --ranks ranks, --steps steps, --ops operators: ranks^2 links per operator), against a bare read
// of the same links in this process.
//
//   bench_CommunicationMatrixBench [--ranks=64] [--steps=10] [--ops=20]

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClusterBackendBench.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

double Milliseconds(const std::function<void()>& run)
{
    return MedianMilliseconds([&](int) { run(); }, 21);
}

// One group "gM" of every rank; every (src, dst) pair of every step and operator.
void FillMatrix(const fs::path& path, const Options& options)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
    std::string ranks;
    for (int64_t rank = 0; rank < options.ranks; ++rank) {
        ranks += (rank == 0 ? "" : ", ") + std::to_string(rank);
    }
    Exec(db, "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES ('(" + ranks +
                 ")', 'dp', 'gM', 'm', 'dp');");
    const std::string links = std::to_string(options.ranks * options.ranks * options.steps * options.ops);
    Exec(db, "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < " + links +
                 ") INSERT INTO communication_matrix(group_id, iteration_id, op_name, op_sort, group_name, src_rank, "
                 "dst_rank, transport_type, transit_size, transit_time, bandwidth) SELECT (SELECT id FROM group_id "
                 "WHERE group_id_hash = 'gM'), (x / " + std::to_string(options.ranks * options.ranks) + ") % " +
                 std::to_string(options.steps) + " + 1, 'op_' || (x / " +
                 std::to_string(options.ranks * options.ranks * options.steps) + "), 'op_' || (x / " +
                 std::to_string(options.ranks * options.ranks * options.steps) + "), 'gM', x % " +
                 std::to_string(options.ranks) + ", (x / " + std::to_string(options.ranks) + ") % " +
                 std::to_string(options.ranks) + ", 'PLOVEX', 2 + (x % 7), 0.5, (2 + (x % 7)) / 0.5 FROM n;");
    Exec(db, "COMMIT;");
    sqlite3_close(db);
}

// The rows the view shows, read and stepped through in this process.
double BareRead(const fs::path& path, size_t& rows)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const double milliseconds = Milliseconds([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT src_rank, dst_rank, transport_type, ROUND(transit_size, 4), ROUND(transit_time, 4), "
                           "ROUND(bandwidth, 4), op_name FROM communication_matrix WHERE group_name = 'gM' AND "
                           "iteration_id = '3' AND op_sort = 'op_5'",
                           -1, &statement, nullptr);
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_finalize(statement);
    });
    sqlite3_close(db);
    return milliseconds;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseGridOptions(argc, argv, {64, 10, 20});
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-communication-matrix");
        const fs::path cluster = MakeParsedClusterJob(work.Path(), [&](const fs::path& database) {
            Options small = options;
            small.ops = 2;
            FillText(database, small);
            FillMatrix(database, options);
        });
        const fs::path database = cluster / "cluster.db";
        Vorn::Test::BackendSession backend;
        ImportJob(backend, work.Path());
        const std::string where = R"("stage":"s","iterationId":"3","groupIdHash":"gM","pgName":"dp","clusterPath":")" +
                                  cluster.string() + "\"";
        const size_t expected = static_cast<size_t>(options.ranks * options.ranks);
        const auto matrix = [&] {
            const auto answer = backend.AskModule("communication", "communication/matrix/bandwidthInfo",
                                                  "{" + where + R"(,"operatorName":"op_5"})");
            if (!answer.IsObject() || answer["body"]["matrixList"].Size() != expected) {
                throw std::runtime_error("the matrix answer is short");
            }
        };
        WaitUntilAnswered([&] {
            return !backend.AskModule("communication", "communication/matrix/bandwidthInfo",
                                      "{" + where + R"(,"operatorName":"op_5"})")["body"]["matrixList"].Empty();
        });
        const double view = Milliseconds(matrix);
        const double groups = Milliseconds([&] {
            backend.AskModule("communication", "communication/matrix/group",
                              R"({"iterationId":"3","clusterPath":")" + cluster.string() + "\"}");
        });
        const double names = Milliseconds([&] {
            backend.AskModule("communication", "communication/matrix/sortOpNames", "{" + where + "}");
        });
        const double heart = Milliseconds([&] { backend.HeartCheck(); });
        size_t rows = 0;
        const double bare = BareRead(database, rows);
        std::printf("%lld matrix rows; bandwidthInfo of %zu links over the WebSocket: median %.2f ms; bare read "
                    "%.2f ms; ratio %.2fx; group %.2f ms; sortOpNames %.2f ms; heartCheck %.2f ms\n",
                    static_cast<long long>(options.ranks * options.ranks * options.steps * options.ops), rows, view,
                    bare, view / bare, groups, names, heart);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationMatrixBench: " << error.what() << "\n";
        return 1;
    }
}
