// The two paged communication views as the user meets them, over the WebSocket to a running
// backend whose imported text cluster holds a generated "cluster.db": "communication/duration/list"
// of one operator over --ranks ranks of one group, and "communication/operatorLists" of every
// operator of --list-ranks ranks x --ops operators. For each: a page that builds the full result
// (a fresh filter), a page cut from the cached result, and a bare read of the same rows in this
// process.
//
//   bench_CommunicationDurationListsBench [--ranks=4096] [--list-ranks=1024] [--ops=500]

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
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

struct Sizes {
    int64_t ranks = 4096;
    int64_t listRanks = 1024;
    int64_t ops = 500;
};

Sizes ParseSizes(int argc, char** argv)
{
    Sizes sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg](const std::string& prefix) { return std::stoll(arg.substr(prefix.size())); };
        if (arg.rfind("--ranks=", 0) == 0) {
            sizes.ranks = value("--ranks=");
        } else if (arg.rfind("--list-ranks=", 0) == 0) {
            sizes.listRanks = value("--list-ranks=");
        } else if (arg.rfind("--ops=", 0) == 0) {
            sizes.ops = value("--ops=");
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return sizes;
}

double Milliseconds(const std::function<void(int)>& run, int times = 9)
{
    return MedianMilliseconds(run, times);
}

std::string Count(int64_t n)
{
    return "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < " + std::to_string(n) + ") ";
}

// Group "gL" (step 1): list-ranks x ops operators; group "gD": ranks x one operator "op_1" with
// its SDMA and RDMA rows.
void Fill(const fs::path& path, const Sizes& sizes)
{
    Vorn::Test::ClusterDbBuilder().TextSchema().Build(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
    const std::string columns = "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, op_suffix, "
                                "start_time, elapse_time, synchronization_time_ratio, synchronization_time, "
                                "transit_time, wait_time_ratio, wait_time, idle_time) ";
    const std::string r = std::to_string(sizes.listRanks);
    Exec(db, Count(sizes.listRanks * sizes.ops) + columns + "SELECT '1', 1, x % " + r + ", 'op_' || (x / " + r +
                 "), 'gL', 1000000 + (x / " + r + ") * 10000 + x % " + r +
                 ", 0.005, 0.2, 0.25, 0.5, 0.3, 0.125, 0.1 FROM n;");
    Exec(db, Count(sizes.ranks) + columns +
                 "SELECT '1', 1, x, 'op_1', 'gD', 1000000 + x, 1.5, 0.2, 0.25, 0.5, 0.3, 0.125, 0.1 FROM n;");
    for (const char* transport : {"SDMA", "RDMA"}) {
        Exec(db, Count(sizes.ranks) +
                     "INSERT INTO communication_bandwidth_info(iteration_id, stage_id, rank_id, op_name, op_suffix, "
                     "transport_type, bandwidth_size, bandwidth_utilization, large_package_ratio, size_distribution, "
                     "transit_size, transit_time) SELECT '1', 1, x, 'op_1', 'gD', '" + transport +
                     "', 4 + x % 3, 0.5, 0, '{}', 8, 2 FROM n;");
    }
    Exec(db, "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES ('(0)', 'dp', 'gL', '0', "
             "'dp'), ('(0)', 'dp', 'gD', '1', 'dp');");
    Exec(db, "COMMIT;");
    sqlite3_close(db);
    auto text = std::make_unique<Vorn::Module::TextClusterDatabase>(std::make_shared<std::recursive_mutex>());
    if (!text->OpenDb(path.string(), false) || !text->CreateTimeIndexes() || !text->CreateMatrixIndex()) {
        throw std::runtime_error("cannot index " + path.string());
    }
}

double BareRead(const fs::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const double milliseconds = Milliseconds([&](int) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            sqlite3_column_text(statement, 0);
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
        const Sizes sizes = ParseSizes(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-communication-duration-lists");
        const fs::path cluster =
            MakeParsedClusterJob(work.Path(), [&](const fs::path& database) { Fill(database, sizes); });
        const fs::path database = cluster / "cluster.db";
        Vorn::Test::BackendSession backend;
        ImportJob(backend, work.Path());
        const auto ask = [&](const char* command, const std::string& op, const std::string& group,
                             const std::string& stage, int page) {
            auto answer = backend.AskModule(
                "communication", command,
                R"({"iterationId":"1","operatorName":")" + op + R"(","stage":")" + stage +
                    R"(","pgName":"dp","groupIdHash":")" + group + R"(","pageSize":10,"currentPage":)" +
                    std::to_string(page) + R"(,"clusterPath":")" + cluster.string() + "\"}");
            if (!answer.IsObject() || !answer["result"].GetBool()) {
                throw std::runtime_error(std::string(command) + " failed");
            }
            return answer;
        };
        WaitUntilAnswered(
            [&] { return !ask("communication/duration/list", "op_1", "gD", "warm", 1)["body"]["items"].Empty(); });
        // A fresh stage is a fresh key: the first page builds, the second is cut from memory.
        const double durationBuild = Milliseconds(
            [&](int run) { ask("communication/duration/list", "op_1", "gD", "d" + std::to_string(run), 1); });
        const double durationCached = Milliseconds(
            [&](int) { ask("communication/duration/list", "op_1", "gD", "d8", 2); });
        const double durationBare = BareRead(
            database, "SELECT t.rank_id, t.elapse_time, b.bandwidth_size FROM communication_time_info t JOIN "
                      "communication_bandwidth_info b ON t.rank_id = b.rank_id AND b.iteration_id = '1' AND "
                      "b.op_suffix = 'gD' AND b.op_name = 'op_1' WHERE t.iteration_id = '1' AND t.op_suffix = 'gD' "
                      "AND t.op_name = 'op_1'");
        const double listsBuild = Milliseconds(
            [&](int run) { ask("communication/operatorLists", "Total Op Info", "gL", "l" + std::to_string(run), 1); },
            5);
        const double listsCached = Milliseconds(
            [&](int) { ask("communication/operatorLists", "Total Op Info", "gL", "l4", 2); }, 5);
        const double listsBare = BareRead(
            database, "SELECT rank_id, op_name, start_time, elapse_time FROM communication_time_info WHERE "
                      "iteration_id = '1' AND op_suffix = 'gL'");
        const double heart = Milliseconds([&](int) { backend.HeartCheck(); });
        std::printf("duration list, %lld ranks: build %.2f ms, cached page %.2f ms (%.1f%%), bare read %.2f ms "
                    "(build %.2fx)\n",
                    static_cast<long long>(sizes.ranks), durationBuild, durationCached,
                    100.0 * durationCached / durationBuild, durationBare, durationBuild / durationBare);
        std::printf("operator lists, %lld ranks x %lld ops: build %.2f ms, cached page %.2f ms (%.1f%%), bare read "
                    "%.2f ms (build %.2fx); heartCheck %.2f ms\n",
                    static_cast<long long>(sizes.listRanks), static_cast<long long>(sizes.ops), listsBuild,
                    listsCached, 100.0 * listsCached / listsBuild, listsBare, listsBuild / listsBare, heart);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationDurationListsBench: " << error.what() << "\n";
        return 1;
    }
}
