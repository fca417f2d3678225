// The two paged communication views as the user meets them, over the WebSocket to a running
// backend that imported a text cluster from generated analysis outputs: "communication/duration/list"
// of one operator over --ranks ranks of one group, and "communication/operatorLists" of every
// operator of --list-ranks ranks x --ops operators (each view on a cluster of its own, whose ranks
// and rows are checked after the import). For each: a page that builds the full result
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

#include "bench/BenchBasics.h"
#include "bench/ClusterBackendBench.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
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
    Bench::RefuseUnknownArgs(argc, argv, {"ranks", "list-ranks", "ops"});
    sizes.ranks = Bench::ArgNumber(argc, argv, "ranks", sizes.ranks);
    sizes.listRanks = Bench::ArgNumber(argc, argv, "list-ranks", sizes.listRanks);
    sizes.ops = Bench::ArgNumber(argc, argv, "ops", sizes.ops);
    return sizes;
}

double Milliseconds(const std::function<void(int)>& run, int times = 9)
{
    return MedianMilliseconds(run, times);
}

// A backend that imported a generated text cluster of one group "g0" of `ranks` ranks with `ops`
// operators (and "Total Op Info") in step 1, checked for its ranks and time rows.
class ImportedCluster {
public:
    ImportedCluster(const std::string& name, int64_t ranks, int64_t ops)
        : work_(name),
          cluster_(MakeGeneratedClusterJob(work_.Path(), {"--ranks", std::to_string(ranks), "--group-size",
                                                          std::to_string(ranks), "--steps", "1", "--ops",
                                                          std::to_string(ops), "--files", "group,communication"}))
    {
        ImportJob(backend_, work_.Path());
        WaitUntilAnswered([&] { return !Ask("communication/duration/list", Operator(), "warm", 1)["body"]["items"].Empty(); });
        RequireInDatabase(Database(), "time rows", "SELECT COUNT(*) FROM communication_time_info", ranks * (ops + 1));
        RequireInDatabase(Database(), "ranks", "SELECT COUNT(DISTINCT rank_id) FROM communication_time_info", ranks);
    }

    fs::path Database() const { return cluster_ / "cluster.db"; }

    // The first operator of the group other than "Total Op Info".
    std::string Operator() const
    {
        return TextInDatabase(Database(), "SELECT op_name FROM communication_time_info WHERE op_name != 'Total Op "
                                          "Info' ORDER BY op_name LIMIT 1");
    }

    rapidjson::Document Ask(const char* command, const std::string& op, const std::string& stage, int page)
    {
        auto answer = backend_.AskModule(
            "communication", command,
            R"({"iterationId":"1","operatorName":")" + op + R"(","stage":")" + stage +
                R"(","pgName":"tp","groupIdHash":"g0","pageSize":10,"currentPage":)" + std::to_string(page) +
                R"(,"clusterPath":")" + cluster_.string() + "\"}");
        if (!answer.IsObject() || !answer["result"].GetBool()) {
            throw std::runtime_error(std::string(command) + " failed");
        }
        return answer;
    }

    Vorn::Test::BackendSession& Backend() { return backend_; }

private:
    Vorn::Test::TempDir work_;
    fs::path cluster_;
    Vorn::Test::BackendSession backend_;
};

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
        // The two views' clusters differ in shape: one wide operator, and many operators of fewer ranks.
        ImportedCluster wide("bench-communication-duration-list", sizes.ranks, 1);
        const std::string op = wide.Operator();
        // A fresh stage is a fresh key: the first page builds, the second is cut from memory.
        const double durationBuild = Milliseconds(
            [&](int run) { wide.Ask("communication/duration/list", op, "d" + std::to_string(run), 1); });
        const double durationCached =
            Milliseconds([&](int) { wide.Ask("communication/duration/list", op, "d8", 2); });
        const double durationBare = BareRead(
            wide.Database(),
            "SELECT t.rank_id, t.elapse_time, b.bandwidth_size FROM communication_time_info t JOIN "
            "communication_bandwidth_info b ON t.rank_id = b.rank_id AND b.iteration_id = '1' AND b.op_suffix = 'g0' "
            "AND b.op_name = '" + op + "' WHERE t.iteration_id = '1' AND t.op_suffix = 'g0' AND t.op_name = '" + op +
            "'");
        ImportedCluster many("bench-communication-operator-lists", sizes.listRanks, sizes.ops);
        const double listsBuild = Milliseconds(
            [&](int run) { many.Ask("communication/operatorLists", "Total Op Info", "l" + std::to_string(run), 1); }, 5);
        const double listsCached =
            Milliseconds([&](int) { many.Ask("communication/operatorLists", "Total Op Info", "l4", 2); }, 5);
        const double listsBare = BareRead(many.Database(), "SELECT rank_id, op_name, start_time, elapse_time FROM "
                                                           "communication_time_info WHERE iteration_id = '1' AND "
                                                           "op_suffix = 'g0'");
        const double heart = Milliseconds([&](int) { many.Backend().HeartCheck(); });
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
