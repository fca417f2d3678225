// "communication/operatorDetails" as the user meets it: a request over the WebSocket to a
// running backend whose imported text cluster holds a generated "cluster.db" (10^6 time rows at
// the defaults, reused by the import as a finished file), answered page by page; against a bare
// COUNT(*) of the time table run in this process on the same file.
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

#include "bench/ClusterQueryBenchSupport.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

Options ParseOptions(int argc, char** argv)
{
    Options options;
    options.ops = 1563;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg](const std::string& prefix) { return std::stoll(arg.substr(prefix.size())); };
        if (arg.rfind("--ranks=", 0) == 0) {
            options.ranks = value("--ranks=");
        } else if (arg.rfind("--steps=", 0) == 0) {
            options.steps = value("--steps=");
        } else if (arg.rfind("--ops=", 0) == 0) {
            options.ops = value("--ops=");
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return options;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-communication-operator-details");
        const fs::path cluster = work / "job" / "cluster";
        Vorn::Test::MakeTrainingRun(cluster / "run0", 0);
        Vorn::Test::MakeTrainingRun(cluster / "run1", 1);
        Vorn::Test::ClusterOutputBuilder().WriteAll(cluster / "cluster_analysis_output");
        const fs::path database = cluster / "cluster.db";
        FillText(database, options);
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        Exec(db, "INSERT INTO cluster_base_info(key, value) VALUES ('parse_status', 'FINISH'), ('ranks', '[\"0\"]'), "
                 "('steps', '[\"1\"]'), ('file_path', '" + cluster.string() + "');");
        sqlite3_close(db);

        Vorn::Test::BackendSession backend;
        if (!backend.IsReady() || Vorn::Test::BackendSession::Cards(backend.Import("job", work / "job")).empty()) {
            throw std::runtime_error("the import failed");
        }
        const std::string group = "g" + std::to_string(options.ranks / 4);
        const auto ask = [&](int page) {
            return backend.AskModule("communication", "communication/operatorDetails",
                                     R"({"iterationId":"3","rankId":")" + std::to_string(options.ranks / 2) +
                                         R"(","stage":"s","groupIdHash":")" + group + R"(","clusterPath":")" +
                                         cluster.string() + R"(","orderBy":"waitTime","pageSize":10,"currentPage":)" +
                                         std::to_string(page) + "}");
        };
        const auto deadline = Clock::now() + std::chrono::minutes(2);
        while (!ask(1)["result"].GetBool()) {
            if (Clock::now() > deadline) {
                throw std::runtime_error("the cluster never answered");
            }
            std::this_thread::yield();
        }
        std::vector<double> pages;
        for (int page = 1; page <= 21; ++page) {
            const auto start = Clock::now();
            const auto answer = ask(page);
            pages.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!answer["result"].GetBool() || answer["body"]["count"].GetInt() != options.ops - 1) {
                throw std::runtime_error("a page failed");
            }
        }
        const double count = CountMilliseconds(database);
        const double page = Median(pages);
        std::printf("%lld time rows; operator details page over the WebSocket: median %.2f ms, max %.2f ms; "
                    "COUNT(*) %.2f ms; ratio %.2fx\n",
                    static_cast<long long>(options.ranks * options.steps * options.ops), page,
                    *std::max_element(pages.begin(), pages.end()), count, page / count);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationOperatorDetailsBench: " << error.what() << "\n";
        return 1;
    }
}
