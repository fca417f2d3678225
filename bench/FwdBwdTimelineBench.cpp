// "parallelism/pipeline/fwdBwdTimeline" over a stage of 8 generated profiler databases, each
// with 10^5 communication operators (send and receive with connection ids) and 10^4 step tasks:
// the handler, which queries the ranks on its pool of four threads, against the same per-rank
// queries one after another on one thread, in the same process.
//
//   bench_FwdBwdTimelineBench [--rounds=5]
//
// Goal: the handler takes at most 0.4 of the baseline on a machine with 4 or more cores. The
// figure is the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/summary/handlers/QueryFwdBwdTimelineHandler.h"
#include "protocol/SummaryMessages.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vorn::Module::Summary::QueryFwdBwdTimelineHandler;

// Eight equal ranks on the pool's four threads make two per thread, so the ratio can come close to
// 2 / 8 = 0.25 at best; the goal of 0.4 leaves room for work that isn't spread over the pool.
constexpr int RANKS = 8;
constexpr int OPERATORS = 100000;
constexpr int STEP_TASKS = 10000;

// Operators alternate send and receive; every two share a connection id.
std::string RankSql(int rank)
{
    const std::string ops = std::to_string(OPERATORS);
    const std::string tasks = std::to_string(STEP_TASKS);
    // Even i takes name 102 (send) and odd i 103 (receive), while i / 2 numbers the connection: i
    // = 2 and 3 share 'c0_1' on rank 0. i = 1 and i = 100000 stay alone, which leaves 49999 pairs
    // per rank. The rank in the prefix keeps ids of different ranks apart. Operators last 50 ns
    // and start 100 ns apart, so they never overlap, and they span about the same 10 ms as the
    // step tasks.
    return "INSERT OR IGNORE INTO STRING_IDS(id, value) VALUES (102, 'trellop_send_1'), (103, 'trellop_receive_1');"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + ops + ") "
           "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, "
           "retry, dataType, algType, count, opType, waitNs, opConnectionId) SELECT 102 + (i % 2), 10000 + i * 100, "
           "10050 + i * 100, 1000 + i, 5, 10 + i, 0, 0, 0, 3, 6, 16, 0, 0, 'c" + std::to_string(rank) +
           "_' || (i / 2) FROM n;"
           "CREATE TABLE StepTaskInfo (name TEXT, startNs INTEGER, endNs INTEGER, type INTEGER);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + tasks + ") "
           "INSERT INTO StepTaskInfo SELECT 'task_' || i, i * 1000, i * 1000 + 800, i % 3 FROM n;";
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Bench::ArgsKnown(argc, argv, {"rounds"})) {
        return 2;
    }
    // At least one round runs, even with --rounds=0, so the medians and the response counts have a
    // sample.
    const int rounds = std::max(1, Bench::ArgNumber(argc, argv, "rounds", 5));
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    // Declared before the trace databases, so it is destroyed after them.
    Vorn::Test::TempDir data{"pendrask-fwdbwd-bench"};
    std::vector<std::unique_ptr<Vorn::Test::ScopedTraceDatabase>> traces;
    std::string stage;
    std::vector<std::string> ranks;
    for (int rank = 0; rank < RANKS; ++rank) {
        const auto path = data.Path() / ("rank" + std::to_string(rank) + ".db");
        // RankSql inserts into tables that it doesn't create, apart from StepTaskInfo, so the
        // schema has to be part of the same build.
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Sql(RankSql(rank)).Build(path);
        const std::string id = "bench-rank-" + std::to_string(rank);
        traces.push_back(std::make_unique<Vorn::Test::ScopedTraceDatabase>(id, path.string(),
                                                                           Vorn::Module::Timeline::DataType::DB));
        // The stage id is the rank ids joined by commas: "bench-rank-0,bench-rank-1,...".
        if (rank != 0) {
            stage += ',';
        }
        stage += id;
        ranks.push_back(id);
    }

    QueryFwdBwdTimelineHandler handler;
    Vorn::Test::SessionScope scope;
    std::vector<double> pooled;
    std::vector<double> sequential;
    std::vector<double> pairing;    // of the handler's time: the pairs of the stage
    std::vector<double> unlimited;  // the queries on eight threads of their own
    // Both counts are overwritten in each round; the last round's are printed.
    size_t items = 0;
    size_t flows = 0;
    for (int round = 0; round < rounds; ++round) {
        auto request = std::make_unique<Vorn::Protocol::PipelineFwdBwdTimelineRequest>();
        request->params.stageId = stage;
        request->params.clusterPath = "/bench/cluster";
        // The request is built and converted to its base type before the clock starts.
        std::unique_ptr<Vorn::Protocol::Request> generic = std::move(request);
        const auto start = Clock::now();
        if (!handler.HandleRequest(generic)) {
            std::cerr << "the handler failed\n";
            return 1;
        }
        // The time is taken before the response is walked, so counting its items isn't part of it.
        pooled.push_back(Bench::Milliseconds(Clock::now() - start));
        const auto& response =
            dynamic_cast<const Vorn::Protocol::PipelineFwdBwdTimelineResponse&>(*scope.session->responses.back());
        items = 0;
        for (const auto& trace : response.traceList) {
            for (const auto& component : trace.componentList) {
                items += component.traceList.size();
            }
        }
        flows = response.flowList.size();
        // `response` refers into this list, so clearing has to wait until both counts are read.
        scope.session->responses.clear();

        // A new table each round makes the baseline fill it from empty; the pairing step below
        // reads the same table.
        QueryFwdBwdTimelineHandler::RankTable table;
        const auto baselineStart = Clock::now();
        for (const std::string& rank : ranks) {
            QueryFwdBwdTimelineHandler::QueryByRank(rank, "", "/bench/cluster", table[rank]);
        }
        sequential.push_back(Bench::Milliseconds(Clock::now() - baselineStart));
        // How far the machine lets eight ranks run at once, without the pool's limit.
        QueryFwdBwdTimelineHandler::RankTable free;
        for (const std::string& rank : ranks) {
            // Each key is inserted before any thread starts, so operator[] in the threads only
            // finds its own entry. Inserting from eight threads at once would be a data race on
            // the table.
            free[rank];
        }
        const auto freeStart = Clock::now();
        std::vector<std::thread> threads;
        for (const std::string& rank : ranks) {
            threads.emplace_back([&free, rank] { QueryFwdBwdTimelineHandler::QueryByRank(rank, "", "/bench/cluster", free[rank]); });
        }
        // The clock is read after the last join, so the figure is that of the slowest rank, thread
        // start included.
        for (std::thread& thread : threads) {
            thread.join();
        }
        unlimited.push_back(Bench::Milliseconds(Clock::now() - freeStart));
        const auto pairStart = Clock::now();
        std::vector<std::vector<Vorn::Protocol::PipelineFlowPoint>> pairs;
        // Runs on the rows the baseline has already queried, so only the pairing is timed; the
        // pairs themselves are dropped.
        QueryFwdBwdTimelineHandler::BuildP2PFlows(pairs, ranks, table);
        pairing.push_back(Bench::Milliseconds(Clock::now() - pairStart));
    }
    const double handlerMs = Bench::Median(pooled);
    const double baselineMs = Bench::Median(sequential);
    std::cout << "ranks " << RANKS << ", items " << items << ", flows " << flows << ", cores "
              << std::thread::hardware_concurrency() << "\n"
              << "handler (pool of 4) " << handlerMs << " ms, one thread " << baselineMs << " ms, ratio "
              << handlerMs / baselineMs << " (goal <= 0.4)\n"
              << "of the handler's time, pairing the operators " << Bench::Median(pairing) << " ms\n"
              << "the queries on eight threads of their own " << Bench::Median(unlimited) << " ms\n";
    // The goal is only printed: a ratio above 0.4 still exits with 0.
    return 0;
}
