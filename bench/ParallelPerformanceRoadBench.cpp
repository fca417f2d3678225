// "parallelism/performance/data" with step "All" as the user meets it: a text cluster job of
// --ranks ranks and --steps steps (analysis outputs with ranks paired in groups of 2, --ops
// operators each) imported into the release backend (or the one --server names); once the
// cluster's analysis is announced ("parse/clusterStep2Completed"), the arrangement (it registers
// the configuration: Megatron-LM, tp 8, pp 8, the rest data-parallel), then the performance view
// at the finest dimension, step "All" first and again, beside step "1". --wait-ms=N waits that
// long after the arrangement, as a user who looks at it first. Apart from the road, in the same run:
// the two cluster reads of step "All" (step statistics summed per rank, group times summed per
// rank and group) on the imported file. The goal's size is 512 ranks x 200 steps: first answer
// under 1 s, a repeat under 100 ms.
//
// The job holds --held-ranks training runs beside the analysis outputs. More than 16 of them
// (the default, 20) are held back as cards the front end has not asked for, so their parses stay
// pending while the view is asked, as before a user has opened every card; after the first
// round one card is asked for and the view asked again once that rank is parsed. 2 gives the
// job whose ranks are all parsed at once.
//
//   bench_ParallelPerformanceRoadBench [--ranks=512] [--steps=200] [--ops=1] [--held-ranks=20] [--wait-ms=0]
//                                      [--server=PROGRAM]

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/ClusterBackendBench.h"
#include "bench/ProcessMemory.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/LargeJob.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// <work>/job/cluster: `runs` training runs and the analysis outputs of the ranks and steps, ranks
// paired in groups of 2 ("dp") with one operator each, for the import to parse.
fs::path MakeClusterJob(const fs::path& work, const Options& options, int64_t runs)
{
    Vorn::Test::ClusterOutputModel model;
    for (int64_t rank = 0; rank < options.ranks; ++rank) {
        model.ranks.push_back(std::to_string(rank));
    }
    for (int64_t step = 1; step <= options.steps; ++step) {
        model.steps.push_back(static_cast<int>(step));
    }
    for (int64_t pair = 0; pair < options.ranks / 2; ++pair) {
        const std::string number = std::to_string(pair);
        const std::string hash = std::string("g").append(number);
        model.groups.push_back({{std::to_string(pair * 2), std::to_string(pair * 2 + 1)}, hash, "dp", "dp",
                                number});
        for (int64_t op = 0; op < options.ops; ++op) {
            model.operators.push_back({"allreduce_" + number + (op == 0 ? "" : "_" + std::to_string(op)),
                                       static_cast<size_t>(pair)});
        }
    }
    const fs::path cluster = work / "job" / "cluster";
    for (int64_t run = 0; run < runs; ++run) {
        Vorn::Test::MakeTrainingRun(cluster / ("run" + std::to_string(run)), static_cast<int>(run));
    }
    Vorn::Test::ClusterOutputBuilder(model).WriteAll(cluster / "cluster_analysis_output");
    return cluster;
}

// Every row of `sql` read with each column touched: milliseconds.
double BareRead(const fs::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    const auto start = Clock::now();
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot read the cluster: " + error);
    }
    int64_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            bytes += sqlite3_column_bytes(statement, column);
        }
    }
    const double spent = Since(start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return bytes < 0 ? 0.0 : spent;
}

const char* const ALL_STEPS_SQL =
    "select rank_id as rank, round(sum(compute_time), 3) as compute, round(sum(pure_communication_time), 3) as "
    "not_overlap, round(sum(overlap_communication_time), 3) as overlap, round(sum(communication_time), 3) as "
    "communication, round(sum(free_time), 3) as free, round(sum(pure_communication_exclude_receive_time), 3) as "
    "exclude_receive, case WHEN sum(preparing) < 0 then 0 else round(sum(preparing), 3) end as preparing, "
    "round(sum(stage_time), 3) as stage, round(sum(bubble_time), 3) as bubble FROM step_statistic_info WHERE "
    "rank_id <> '' GROUP BY rank_id";
const char* const ALL_GROUPS_SQL =
    "SELECT t.rank_id as rankId, ROUND(sum(t.elapse_time) * 1000, 3) as commTime, g.rank_set as  rankSet, "
    "g.group_id_hash as groupIdHash, g.pg_name as pgName FROM communication_time_info as t LEFT JOIN (SELECT "
    "rank_set, group_id_hash, pg_name FROM group_id group by group_id_hash) as g ON t.op_suffix = g.group_id_hash "
    "WHERE op_name = 'Total Op Info' group by t.rank_id, g.group_id_hash";

// Waits for the parse of the rank that "parse/cards" of `card` started: its "parse/success".
void ParseOneCard(Vorn::Test::BackendSession& backend, const Vorn::Test::JobCard& card)
{
    if (!Vorn::Test::AskForCards(backend, {card})) {
        throw std::runtime_error("the card could not be asked for");
    }
    while (true) {
        const auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::minutes(2));
        if (!message.has_value()) {
            throw std::runtime_error("the asked card was never parsed");
        }
        if (message->name == "parse/success") {
            return;
        }
    }
}

// Returns once "parse/clusterStep2Completed" came, among `received` or after them; a cluster of
// a thousand ranks may send many events before it.
void AwaitClusterAnnouncement(Vorn::Test::BackendSession& backend, const std::vector<Vorn::Test::NamedMessage>& received)
{
    constexpr const char* ANNOUNCED = "parse/clusterStep2Completed";
    for (const auto& message : received) {
        if (message.name == ANNOUNCED) {
            return;
        }
    }
    if (Vorn::Test::ReceiveMessagesUntil(backend.Client(), ANNOUNCED, 1, std::chrono::minutes(20), 1000000).empty()) {
        throw std::runtime_error("the cluster's analysis was never announced");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const int64_t runs = TakeIntOption(argc, argv, "--held-ranks", 20);
        const int64_t waitMs = TakeIntOption(argc, argv, "--wait-ms", 0);
        const std::string server = TakeTextOption(argc, argv, "--server", PENDRASK_SERVER);
        const Options options = ParseGridOptions(argc, argv, {512, 200, 1});
        if (options.ranks % 64 != 0) {
            throw std::invalid_argument("--ranks must be a multiple of 64 (tp 8 x pp 8 x dp)");
        }
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-parallel-performance-road");
        const fs::path cluster = MakeClusterJob(work.Path(), options, runs);
        Vorn::Test::BackendSession backend({}, server);
        if (!backend.IsReady()) {
            throw std::runtime_error("the backend " + server + " did not start");
        }
        std::printf("backend %s\n", server.c_str());
        const auto imported = Clock::now();
        std::vector<Vorn::Test::JobCard> cards;
        if (runs > 16) {
            cards = Vorn::Test::StartLargeImport(backend, "job", work.Path() / "job", "", false);
            // Its cluster's rows are all written once the cluster's second step is over.
            if (cards.empty()) {
                throw std::runtime_error("the import was refused: " + backend.Server().ReadLog());
            }
            AwaitClusterAnnouncement(backend, {});
        } else {
            const auto messages = backend.Import("job", work.Path() / "job");
            if (messages.empty()) {
                throw std::runtime_error("the import failed");
            }
            AwaitClusterAnnouncement(backend, messages);
        }
        const std::string config = R"x("algorithm":"megatron-lm(tp-cp-ep-dp-pp)","tpSize":8,"ppSize":8,"dpSize":)x" +
                                   std::to_string(options.ranks / 64) +
                                   R"(,"cpSize":1,"epSize":1,"moeTpSize":1,"clusterPath":")" + cluster.string() +
                                   R"(","dimension":"ep-dp-pp-cp-tp")";
        std::printf("import to the cluster's announcement: %.1f s\n", Since(imported) / 1000.0);
        const auto arrangedAt = Clock::now();
        const auto arranged = backend.AskModule("summary", "parallelism/arrangement/all", "{" + config + "}");
        if (!arranged.IsObject() || !arranged["result"].GetBool()) {
            throw std::runtime_error("the arrangement failed");
        }
        std::printf("arrangement: %.1f ms\n", Since(arrangedAt));
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        const auto performance = [&](const std::string& step, const char* name) {
            const auto start = Clock::now();
            const auto answer = backend.AskModule("summary", "parallelism/performance/data",
                                                  "{" + config + R"(,"step":")" + step + R"(","isCompare":false})");
            const double spent = Since(start);
            if (!answer.IsObject() || !answer["result"].GetBool()) {
                throw std::runtime_error("the performance view failed");
            }
            std::printf("  step %s, %s: %.1f ms, %u items, %u advice\n", step.c_str(), name, spent,
                        answer["body"]["performance"].Size(), answer["body"]["advice"].Size());
            if (answer["body"]["performance"].Size() != static_cast<rapidjson::SizeType>(options.ranks)) {
                throw std::runtime_error("the performance view is short");
            }
        };
        std::printf("%lld ranks x %lld steps:\n", static_cast<long long>(options.ranks),
                    static_cast<long long>(options.steps));
        const pid_t pid = backend.Server().Pid();
        std::printf("  %lld training runs, %zu cards held back; peak RSS before the view %.0f MiB\n",
                    static_cast<long long>(runs), cards.size(), Vorn::Bench::ReadProcessMemory(pid).peakMiB);
        performance("All", "first");
        performance("All", "again");
        performance("All", "a third time");
        performance("1", "again");
        performance("All", "after step 1");
        if (!cards.empty()) {
            ParseOneCard(backend, cards.front());
            performance("All", "after one held rank was parsed");
            performance("All", "again");
        }
        std::printf("  peak RSS after the view %.0f MiB\n", Vorn::Bench::ReadProcessMemory(pid).peakMiB);
        const fs::path database = cluster / "cluster.db";
        std::printf("  bare read of the step statistics of step All: %.1f ms\n", BareRead(database, ALL_STEPS_SQL));
        std::printf("  bare read of the group times of step All: %.1f ms\n", BareRead(database, ALL_GROUPS_SQL));
        std::printf("  bare read of the rank ids: %.1f ms\n",
                    BareRead(database, "SELECT DISTINCT rank_id as rankId FROM step_statistic_info WHERE rankId != ''"));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_ParallelPerformanceRoadBench: " << error.what() << "\n";
        return 1;
    }
}
