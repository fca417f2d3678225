// "communication/operatorDetails" as the user meets it: a request over the WebSocket to a
// running backend that imported a text cluster from generated analysis outputs (--ranks ranks in
// groups of 8, --steps steps, --ops operators per rank and step with "Total Op Info": 10^6 time
// rows at the defaults), answered page by page; against a bare COUNT(*) of the time table run in
// this process on the "cluster.db" the import built, whose ranks and rows are checked first.
//
//   bench_CommunicationOperatorDetailsBench [--ranks=64] [--steps=10] [--ops=1563]

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// Times a paged request to a running backend against a plain SQL count over the same table. main
// has a cluster generated and imported, waits until the first page is answered, times 21 pages one
// after another, and then checks the row and rank counts in the database the import left.
// CountMilliseconds supplies the baseline, and the closing lines print the median page, the
// slowest page and the ratio of the two medians. An exception on the way ends the run with exit
// code 1.
constexpr int64_t kGroupSize = 8;

// Takes the median of five runs on one read-only connection. Compiling the statement is part of
// each run and opening the file is not; later runs can find pages already in SQLite's cache.
double CountMilliseconds(const fs::path& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<double> runs;
    for (int index = 0; index < 5; ++index) {
        const auto start = Clock::now();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM communication_time_info", -1, &statement, nullptr);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    sqlite3_close(db);
    return Median(runs);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseGridOptions(argc, argv, {64, 10, 1563});
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-communication-operator-details");
        // The request below is fixed to iteration 3, so fewer steps would leave nothing to ask
        // for. Two operators are the minimum because one of them is the total row, which the page
        // does not count.
        if (options.ops < 2 || options.steps < 3 || options.ranks < 2) {
            throw std::invalid_argument("the page asks step 3 of rank --ranks/2 for one operator at least");
        }
        // The generator is given one operator less than --ops because the total row comes on top:
        // 1562 operators and the total make 1563 rows per rank and step, and 64 * 10 * 1563 =
        // 1,000,320 rows in all.
        const fs::path cluster = MakeGeneratedClusterJob(
            work.Path(), {"--ranks", std::to_string(options.ranks), "--steps", std::to_string(options.steps), "--ops",
                          std::to_string(options.ops - 1), "--group-size", std::to_string(kGroupSize), "--files",
                          "group,communication,steps"});
        const fs::path database = cluster / "cluster.db";
        Vorn::Test::BackendSession backend;
        ImportJob(backend, work.Path());
        // Integer division gives the group of the middle rank: of 64 ranks that is rank 32, and 32
        // / 8 yields "g4". The divisor has to be the group size handed to the generator, or the
        // request would name a group the rank is not in.
        const std::string group = "g" + std::to_string(options.ranks / 2 / kGroupSize);
        const auto ask = [&](int page) {
            return backend.AskModule("communication", "communication/operatorDetails",
                                     R"({"iterationId":"3","rankId":")" + std::to_string(options.ranks / 2) +
                                         R"(","stage":"s","groupIdHash":")" + group + R"(","clusterPath":")" +
                                         cluster.string() + R"(","orderBy":"waitTime","pageSize":10,"currentPage":)" +
                                         std::to_string(page) + "}");
        };
        // These untimed requests let the import finish, so the loop below does not time a page
        // that is not ready yet.
        WaitUntilAnswered([&] { return ask(1)["result"].GetBool(); });
        std::vector<double> pages;
        for (int page = 1; page <= 21; ++page) {
            const auto start = Clock::now();
            const auto answer = ask(page);
            pages.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // The count is the length of the whole operator list, not of the page, so it is the
            // same on all 21 pages: 1562 at the defaults.
            if (!answer["result"].GetBool() || answer["body"]["count"].GetInt() != options.ops - 1) {
                throw std::runtime_error("a page failed");
            }
        }
        const int64_t rows = RequireInDatabase(database, "time rows", "SELECT COUNT(*) FROM communication_time_info",
                                               options.ranks * options.steps * options.ops);
        RequireInDatabase(database, "ranks", "SELECT COUNT(DISTINCT rank_id) FROM communication_time_info",
                          options.ranks);
        const double count = CountMilliseconds(database);
        const double page = Median(pages);
        std::printf("imported cluster: %lld ranks, %lld steps; ", static_cast<long long>(options.ranks),
                    static_cast<long long>(options.steps));
        std::printf("%lld time rows; operator details page over the WebSocket: median %.2f ms, max %.2f ms; "
                    "COUNT(*) %.2f ms; ratio %.2fx\n",
                    static_cast<long long>(rows), page,
                    *std::max_element(pages.begin(), pages.end()), count, page / count);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationOperatorDetailsBench: " << error.what() << "\n";
        return 1;
    }
}
