// "communication/advisor" as the user meets it: one request over the WebSocket to a running
// backend that imported a text cluster from generated analysis outputs of --ranks ranks (each
// with --ops operators in one step, "Total Op Info" among them, over SDMA and RDMA) and every
// rank's own run folder (trace with memory-copy tasks, kernel table with matrix
// multiplications), against the sum of the bare queries the analyzers run in this process: on
// the "cluster.db" the import built (rank list, every rank's SDMA operators in one read,
// packets, retransmission) and on each rank's database (its communication tasks, its matrix
// multiplications); then the two cluster joins as the analyzers read them now against their
// statements, wall and CPU time. The first answer is timed once the import settled (every rank's kernel
// table announced), then the kept repeats. The ranks, rows and table sizes are printed beside the figures. The goal's size is
// 1,024 ranks x 576 operators (589,824 time rows).
//
//   bench_CommunicationAdvisorBench [--ranks=128] [--ops=200]

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/ClusterBackendBench.h"
#include "bench/LargeAnswerLog.h"
#include "database/SqliteProcessSettings.h"
#include "framework/ServerLog.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/communication/TextClusterJoins.h"
#include "tests/support/BackendSession.h"
#include "tests/support/WireMessages.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

double Milliseconds(const std::function<void()>& run, int times = 7)
{
    return MedianMilliseconds([&](int) { run(); }, times);
}

void Step(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sqlite3_column_text(statement, 0);
    }
    sqlite3_finalize(statement);
}

// The database the import wrote for one rank's run folder; empty when none.
fs::path RankDatabase(const fs::path& cluster, int64_t rank)
{
    const fs::path output = cluster / ("run" + std::to_string(rank)) / "ZORBEL_PROFILER_OUTPUT";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(output, error)) {
        if (entry.path().extension() == ".db") {
            return entry.path();
        }
    }
    return {};
}

// Each rank's own reads, rank by rank: its communication operators with their tasks (`slice`
// true), or its matrix multiplications.
void RankQueries(const fs::path& cluster, const Options& options, bool slice)
{
    for (int64_t rank = 0; rank < options.ranks; ++rank) {
        const fs::path path = RankDatabase(cluster, rank);
        sqlite3* db = nullptr;
        if (path.empty() || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            throw std::runtime_error("rank " + std::to_string(rank) + " has no database");
        }
        if (slice) {
            Step(db, "SELECT name, args FROM slice WHERE SUBSTR(name, 1, 7) = 'trellop' OR SUBSTR(name, 1, 6) = "
                     "'Memcpy' OR SUBSTR(name, 1, 6) = 'Reduce'");
        } else {
            Step(db, "SELECT name, ROUND(start_time / 1000.0, 3) AS startTime, duration FROM kernel_detail WHERE "
                     "name LIKE '%matmul%' ORDER BY startTime");
        }
        sqlite3_close(db);
    }
}

// Process CPU time (user and system, every thread) in milliseconds.
double CpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0) +
           (static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
}

// The two cluster joins of the analyzers as they read them now (one sliced scan of each table,
// joined in memory) against their statements (the old road): wall and CPU time of each, median
// of three, after a check that both give the same rows at this size.
void JoinRoads(const fs::path& cluster)
{
    const std::string path = (cluster / "cluster.db").string();
    Vorn::Module::TextClusterDatabase statements(std::make_shared<std::recursive_mutex>());
    if (!statements.OpenDbReadOnly(path)) {
        throw std::runtime_error("cannot open " + path);
    }
    Vorn::Module::ClusterAdvisorRows old;
    if (!statements.QueryBandwidthContentionOfRanksByStatement(old.sdmaOperatorsByRank) ||
        !statements.QueryRetransmissionByStatement(old.retransmission)) {
        throw std::runtime_error("the join statements failed");
    }
    const auto joined = Vorn::Module::JoinAdvisorRows(path);
    const auto same = [](const Vorn::Module::ClusterAdvisorRows& left, const Vorn::Module::ClusterAdvisorRows& right) {
        const auto sameSdma = [](const auto& a, const auto& b) {
            return a.opName == b.opName && a.startTime == b.startTime && a.duration == b.duration &&
                   a.bandwidth == b.bandwidth;
        };
        const auto sameGroup = [](const auto& a, const auto& b) {
            return a.iterationId == b.iterationId && a.rankSet == b.rankSet && a.opName == b.opName &&
                   a.minElapseTime == b.minElapseTime && a.maxTransitTime == b.maxTransitTime;
        };
        if (left.sdmaOperatorsByRank.size() != right.sdmaOperatorsByRank.size() ||
            !std::equal(left.retransmission.begin(), left.retransmission.end(), right.retransmission.begin(),
                        right.retransmission.end(), sameGroup)) {
            return false;
        }
        for (auto l = left.sdmaOperatorsByRank.begin(), r = right.sdmaOperatorsByRank.begin();
             l != left.sdmaOperatorsByRank.end(); ++l, ++r) {
            if (l->first != r->first ||
                !std::equal(l->second.begin(), l->second.end(), r->second.begin(), r->second.end(), sameSdma)) {
                return false;
            }
        }
        return true;
    };
    if (!joined || !same(*joined, old)) {
        throw std::runtime_error("the joins in memory differ from their statements");
    }
    std::printf("  joins in memory give the statements' rows: %zu ranks, %zu groups\n",
                old.sdmaOperatorsByRank.size(), old.retransmission.size());
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"SDMA operators of every rank, old road (ordered join statement)",
         [&] {
             std::map<std::string, std::vector<Vorn::Module::BandwidthContentionInfo>> rows;
             statements.QueryBandwidthContentionOfRanksByStatement(rows);
         }},
        {"retransmission, old road (join and group statement)",
         [&] {
             std::vector<Vorn::Module::RetransmissionInfo> rows;
             statements.QueryRetransmissionByStatement(rows);
         }},
        {"both, new road (one sliced scan of each table, joined in memory)",
         [&] { Vorn::Module::JoinAdvisorRows(path); }},
    };
    for (const auto& [name, road] : roads) {
        const double cpu = CpuMilliseconds();
        const double milliseconds = Milliseconds(road, 3);
        std::printf("  join read, %s: %.1f ms, CPU %.1f ms a run\n", name, milliseconds,
                    (CpuMilliseconds() - cpu) / 3.0);
    }
}

// The analyzers' reads, each timed on its own (median of three); their sum.
double BareQueries(const fs::path& cluster, const Options& options)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2((cluster / "cluster.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"every rank's communication tasks", [&] { RankQueries(cluster, options, true); }},
        {"every rank's matrix multiplications", [&] { RankQueries(cluster, options, false); }},
        {"rank list", [&] { Step(db, "SELECT key, value FROM cluster_base_info WHERE key = 'ranks'"); }},
        {"SDMA operators of every rank",
         [&] {
             Step(db, "SELECT t1.rank_id, t1.op_name, ROUND(start_time / 1000.0, 3) AS startTime, "
                      "ROUND(elapse_time * 1000.0, 3), bandwidth_size FROM communication_time_info AS t2 CROSS JOIN "
                      "communication_bandwidth_info AS t1 ON t1.iteration_id = t2.iteration_id AND t1.rank_id = "
                      "t2.rank_id AND t1.op_name = t2.op_name AND t1.op_suffix = t2.op_suffix WHERE transport_type = "
                      "'SDMA' AND transit_size > 0 ORDER BY t1.rank_id, startTime, t2.id");
         }},
        {"packets",
         [&] {
             Step(db, "SELECT transport_type, transit_size, transit_time FROM communication_bandwidth_info WHERE "
                      "(transport_type = 'RDMA' OR transport_type = 'SDMA') AND transit_size > 0 AND op_name != "
                      "'Total Op Info'");
         }},
        {"retransmission",
         [&] {
             Step(db, "SELECT t1.iteration_id, t3.rank_set, t1.op_name, MIN(t2.elapse_time), MAX(t1.transit_time) "
                      "FROM communication_time_info AS t2 CROSS JOIN communication_bandwidth_info AS t1 ON "
                      "t1.iteration_id = t2.iteration_id AND t1.op_suffix = t2.op_suffix AND t1.op_name = t2.op_name "
                      "AND t1.rank_id = t2.rank_id INNER JOIN group_id AS t3 ON t1.op_suffix = t3.group_id_hash "
                      "WHERE transport_type = 'RDMA' AND t1.op_name != 'Total Op Info' GROUP BY t1.iteration_id, "
                      "t3.rank_set, t1.op_name");
         }},
    };
    double sum = 0;
    for (const auto& [name, read] : reads) {
        const double milliseconds = Milliseconds(read, 3);
        std::printf("  bare read, %s: %.1f ms\n", name, milliseconds);
        sum += milliseconds;
    }
    sqlite3_close(db);
    return sum;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseGridOptions(argc, argv, {128, 1, 200});
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        // As the backend runs SQLite: no allocation statistics behind one lock.
        Vorn::Module::DisableSqliteMemoryStatistics();
        Vorn::Test::TempDir work("bench-communication-advisor");
        if (options.ops < 2) {
            throw std::invalid_argument("--ops counts \"Total Op Info\" and at least one operator");
        }
        const fs::path cluster =
            MakeGeneratedClusterJob(work.Path(),
                                    {"--ranks", std::to_string(options.ranks), "--steps", "1", "--ops",
                                     std::to_string(options.ops - 1), "--files", "group,communication,steps"},
                                    true);
        const fs::path database = cluster / "cluster.db";
        Vorn::Test::BackendSession backend;
        const auto importStart = Clock::now();
        ImportRankedJob(backend, work.Path(), options.ranks);
        const double import = std::chrono::duration<double>(Clock::now() - importStart).count();
        const auto ask = [&] {
            return backend.AskModule("communication", "communication/advisor",
                                     R"({"clusterPath":")" + cluster.string() + "\"}");
        };
        // Every rank announced: the first answer is the first judged over all of them, which the
        // old road took minutes for, beyond the client's usual wait.
        const auto start = Clock::now();
        backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "communication", "communication/advisor",
                                             R"({"clusterPath":")" + cluster.string() + "\"}"));
        auto messages =
            Vorn::Test::ReceiveMessagesUntil(backend.Client(), "communication/advisor", 1, std::chrono::minutes(10));
        const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (messages.empty()) {
            throw std::runtime_error("no first answer within 10 minutes");
        }
        const rapidjson::Document answer = std::move(messages.back().json);
        if (!answer.IsObject() || answer["body"]["items"].Size() != 4) {
            throw std::runtime_error("the first answer lacks a table");
        }
        const double advisor = Milliseconds([&] {
            if (ask()["body"]["items"].Size() != 4) {
                throw std::runtime_error("an analyzer went missing");
            }
        });
        const int64_t ranks = CountInDatabase(database, "SELECT COUNT(DISTINCT rank_id) FROM communication_time_info");
        const int64_t rows = CountInDatabase(database, "SELECT COUNT(*) FROM communication_time_info");
        if (ranks != options.ranks) {
            throw std::runtime_error("the imported cluster holds " + std::to_string(ranks) + " ranks, not " +
                                     std::to_string(options.ranks));
        }
        std::string tables;
        for (const auto& item : answer["body"]["items"].GetArray()) {
            const auto& statistics = item["statistics"];
            tables += std::string(tables.empty() ? "" : ", ") + item["name"].GetString() + " " +
                      std::to_string(statistics.MemberBegin()->value.Size()) + " rows";
        }
        // The server's side of the first answer: the analyzers' reads and judging, then its text.
        const std::string log = backend.Server().ReadLog();
        const std::regex judgedLine("Communication advice judged in ([0-9.e+-]+) ms");
        std::smatch judged;
        const auto writes = Vorn::Bench::LargeAnswerWriteTimes(log);
        std::printf("server side of the first answer: judged in %s ms, text written in %.1f ms\n",
                    std::regex_search(log, judged, judgedLine) ? judged[1].str().c_str() : "?",
                    writes.empty() ? -1.0 : writes.front());
        if (log.find("read by their statements") != std::string::npos) {
            std::printf("the advisor's joins were read by their statements (the file changed, or odd values)\n");
        }
        const double bare = BareQueries(cluster, options);
        JoinRoads(cluster);
        const double heart = Milliseconds([&] { backend.HeartCheck(); });
        std::printf("imported cluster: %lld ranks, %lld time rows in %.1f s; answer: %s\n",
                    static_cast<long long>(ranks), static_cast<long long>(rows), import, tables.c_str());
        std::printf("%lld ranks x %lld operators: advisor over the WebSocket first %.2f ms, then %.2f ms; bare "
                    "queries %.2f ms; ratio %.2fx; heartCheck %.2f ms\n",
                    static_cast<long long>(options.ranks), static_cast<long long>(options.ops), first, advisor, bare,
                    first / bare, heart);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationAdvisorBench: " << error.what() << "\n";
        return 1;
    }
}
