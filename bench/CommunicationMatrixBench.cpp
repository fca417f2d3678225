// The communication matrix page as the user meets it: "communication/matrix/bandwidthInfo",
// "communication/matrix/group" and "communication/matrix/sortOpNames" over the WebSocket to a
// running backend that imported a text cluster from generated analysis outputs (one all-to-all
// group of --ranks ranks, --steps steps, --ops operators: ranks x (ranks - 1) links per operator
// and step), against a bare read of the same links in this process on the "cluster.db" the import
// built, whose matrix rows are checked first.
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
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

double Milliseconds(const std::function<void()>& run)
{
    return MedianMilliseconds([&](int) { run(); }, 21);
}

// The rows the view shows, read and stepped through in this process.
double BareRead(const fs::path& path, const std::string& op, size_t& rows)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const double milliseconds = Milliseconds([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT src_rank, dst_rank, transport_type, ROUND(transit_size, 4), ROUND(transit_time, 4), "
                           "ROUND(bandwidth, 4), op_name FROM communication_matrix WHERE group_name = 'g0' AND "
                           "iteration_id = '3' AND op_sort = ?",
                           -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, op.c_str(), -1, SQLITE_TRANSIENT);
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
        if (options.ranks < 2 || options.steps < 3 || options.ops < 6) {
            throw std::invalid_argument("the page asks step 3, operator 6 of two ranks at least");
        }
        const std::string ranks = std::to_string(options.ranks);
        const fs::path cluster = MakeGeneratedClusterJob(
            work.Path(), {"--ranks", ranks, "--group-size", ranks, "--steps", std::to_string(options.steps), "--ops",
                          std::to_string(options.ops), "--files", "group,communication,matrix"});
        const fs::path database = cluster / "cluster.db";
        Vorn::Test::BackendSession backend;
        ImportJob(backend, work.Path());
        const std::string where = R"("stage":"s","iterationId":"3","groupIdHash":"g0","pgName":"tp","clusterPath":")" +
                                  cluster.string() + "\"";
        const size_t expected = static_cast<size_t>(options.ranks * (options.ranks - 1));
        std::string op;
        WaitUntilAnswered([&] {
            op = TextInDatabase(database, "SELECT DISTINCT op_sort FROM communication_matrix WHERE iteration_id = '3' "
                                          "ORDER BY op_sort LIMIT 1 OFFSET 5");
            return !op.empty();
        });
        const std::string operatorName = R"(,"operatorName":")" + op + "\"}";
        const auto matrix = [&] {
            const auto answer = backend.AskModule("communication", "communication/matrix/bandwidthInfo",
                                                  "{" + where + operatorName);
            if (!answer.IsObject() || answer["body"]["matrixList"].Size() != expected) {
                throw std::runtime_error("the matrix answer is short");
            }
        };
        WaitUntilAnswered([&] {
            return !backend.AskModule("communication", "communication/matrix/bandwidthInfo",
                                      "{" + where + operatorName)["body"]["matrixList"].Empty();
        });
        const int64_t matrixRows =
            RequireInDatabase(database, "matrix rows", "SELECT COUNT(*) FROM communication_matrix",
                              options.ranks * (options.ranks - 1) * options.steps * options.ops);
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
        const double bare = BareRead(database, op, rows);
        std::printf("imported cluster: %lld ranks, %lld steps, %lld operators; ", static_cast<long long>(options.ranks),
                    static_cast<long long>(options.steps), static_cast<long long>(options.ops));
        std::printf("%lld matrix rows; bandwidthInfo of %zu links over the WebSocket: median %.2f ms; bare read "
                    "%.2f ms; ratio %.2fx; group %.2f ms; sortOpNames %.2f ms; heartCheck %.2f ms\n",
                    static_cast<long long>(matrixRows), rows, view,
                    bare, view / bare, groups, names, heart);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationMatrixBench: " << error.what() << "\n";
        return 1;
    }
}
