// The system-view overall reads of an imported rank, each next to a bare scan of "slice"
// timed in the same run: the overlap categories, the computing events (flow dictionary,
// host operators, kernels), the communication breakdown and the operations of one group.
//
//   bench_OverallTextRepoBench [--slices=1000000] [--flows=100000] [--rounds=5]
//
// The rank is generated in-process with SQL on device 0: a quarter of the slices are
// communication slices on two group lanes and four plane lanes, a quarter are overlap
// slices on the four overlap lanes, a quarter are host operators ('cpu_op', one in four a
// matrix multiply) and the rest kernel slices; each flow is one complete 'async_npu' launch
// from a host operator to a kernel listed in kernel_detail. Indexes as the import builds them.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/TextRankBench.h"
#include "common/TraceTimeManager.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/systemview/SystemViewOverallTextRepo.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Bench::Check;
using Bench::Figure;
using Bench::MedianMs;
using Bench::Numbers;
using Vorn::Module::Timeline::OverallMetricsContext;
using Vorn::Module::Timeline::SystemViewOverallTextRepo;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::VirtualTraceDatabase;

// Time origin of the generated rank. The fwdbwd pair at the end of Generate repeats this value as
// the literals 1000000 and 1000100, so moving the origin means changing those two as well.
constexpr int64_t START_NS = 1000000;

struct Options {
    int64_t slices = 1000000;
    int64_t flows = 100000;
    int rounds = 5;
};

// Unknown argument names are refused before any value is read, so the defaults in Options stay in
// force only for names the user left out. The list given to RefuseUnknownArgs must grow with each
// new option.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"slices", "flows", "rounds"});
    options.slices = Bench::ArgNumber(argc, argv, "slices", options.slices);
    options.flows = Bench::ArgNumber(argc, argv, "flows", options.flows);
    options.rounds = Bench::ArgNumber(argc, argv, "rounds", options.rounds);
    if (options.flows * 4 > options.slices) {
        throw std::invalid_argument("every flow needs a host operator and a kernel: --flows at most --slices / 4");
    }
    return options;
}

// Slot i of each quarter starts at START_NS + 1000 i and lasts 600 ns.
void Generate(const std::string& path, const Options& options)
{
    // The track_id values are the contract with the inserts below, which write bare numbers: 1 to
    // 4 are the overlap lanes, 10 and 13 the two group lanes, each followed by its planes (11, 12
    // and 14, 15), 20 and 21 the host threads, 30 the kernel stream. Renumbering a thread here
    // without the matching CASE expression detaches its slices from the lane.
    Vorn::Test::TraceDbBuilder()
        .Schema()
        .Sql("DROP TABLE kernel_detail; CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "deviceId TEXT, name TEXT, op_type TEXT, start_time INTEGER, duration REAL, aicore_time_us_ TEXT, "
             "aiv_vec_time_us_ TEXT); CREATE INDEX kernel_detail_device_index ON kernel_detail (deviceId);"
             "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES "
             "('32', 'Overlap Analysis', '', 0), ('64', 'COMMUNICATION', '', 1), ('96', 'python', '', 2), "
             "('128', 'Zorbel Hardware', '', 3);"
             "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES "
             "(1, '1', '32', 'Computing', 0), (2, '2', '32', 'Communication', 1), "
             "(3, '3', '32', 'Communication(Not Overlapped)', 2), (4, '4', '32', 'Free', 3), "
             "(10, '0', '64', 'Group 1 Communication', 0), (11, '1', '64', 'Plane 0', 1), "
             "(12, '2', '64', 'Plane 1', 2), (13, '3', '64', 'Group 2 Communication', 3), "
             "(14, '4', '64', 'Plane 0', 4), (15, '5', '64', 'Plane 1', 5), "
             "(20, '20', '96', 'MainThread', 0), (21, '21', '96', 'Backward', 1), (30, '30', '128', 'Stream 1', 0);")
        .Build(path);
    // Opened only after Build has written the schema; all rows from here on go through this one
    // connection.
    const Bench::RankConnection connection = Bench::RankConnection::Writable(path);
    sqlite3* raw = connection.Get();
    // Integer division drops a remainder, which the kernel quarter takes up later: with 1000003
    // slices this is 250000 and the kernels number 250003, so the total is still exact.
    const int64_t quarter = options.slices / 4;
    // SQL text, not a number: it is spliced into the statements below, where i is the column
    // supplied by Numbers. For i = 2 it evaluates to 1002000.
    const std::string start = std::to_string(START_NS) + " + i * 1000";
    Bench::ExecOrThrow(raw, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
    // Name and lane both follow i % 4 and have to stay in step with the thread names above: i = 2
    // gives 'Communication(Not Overlapped)' on track 3.
    Bench::ExecOrThrow(raw, Numbers(quarter) +
                  "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT " + start +
                  ", 600, CASE i % 4 WHEN 0 THEN 'Computing' WHEN 1 THEN 'Communication' WHEN 2 THEN "
                  "'Communication(Not Overlapped)' ELSE 'Free' END, 0, 1 + i % 4, NULL, " + start + " + 600 FROM n;");
    // The test i % 3 = 0 appears in both CASE expressions so that the allReduce operations, and
    // nothing else, land on the group lanes: i = 0 goes to track 10 and i = 3 to track 13.
    Bench::ExecOrThrow(raw, Numbers(quarter) +
                  "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT " + start +
                  ", 600, CASE WHEN i % 3 = 0 THEN 'trellop_allReduce_' || (i % 50) WHEN i % 6 = 1 THEN 'Notify_Wait' "
                  "ELSE 'RDMASend' END, 0, CASE WHEN i % 3 = 0 THEN 10 + 3 * (i % 2) ELSE 11 + 3 * (i % 2) + i % 2 "
                  "END, NULL, " + start + " + 600 FROM n;");
    // Even i runs on track 20 and odd i on 21, so every aten::matmul, which needs i % 4 = 0, is on
    // track 20. The launch flows below rely on that when they name track 20 outright.
    Bench::ExecOrThrow(raw, Numbers(quarter) +
                  "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT " + start +
                  ", 600, CASE i % 4 WHEN 0 THEN 'aten::matmul' ELSE 'aten::op' || (i % 200) END, 0, 20 + i % 2, "
                  "'cpu_op', " + start + " + 600 FROM n;");
    // Kernels: one slice and one kernel_detail row each, 300 ns after their slot's start.
    const std::string kernelStart = std::to_string(START_NS + 300) + " + i * 1000";
    const int64_t kernels = options.slices - 3 * quarter;
    // The kernel occupies 300 to 500 ns of its slot, inside the 600 ns of the host operator with
    // the same i.
    Bench::ExecOrThrow(raw, Numbers(kernels) +
                  "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT " +
                  kernelStart + ", 200, 'kernel_' || (i % 100), 0, 30, 'kernel', " + kernelStart + " + 200 FROM n;");
    // Name and start time are built from the same expressions as the slice above, so the two rows
    // of a kernel agree on both. The duration 0.2 is in microseconds, the slice's 200 in
    // nanoseconds.
    Bench::ExecOrThrow(raw, Numbers(kernels) +
                  "INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, "
                  "aiv_vec_time_us_) SELECT '0', 'kernel_' || (i % 100), CASE i % 3 WHEN 0 THEN 'MatMul' WHEN 1 "
                  "THEN 'Add' ELSE 'Cast' END, " + kernelStart + ", 0.2, '0.1', '0.05' FROM n;");
    // Flow j launches kernel 4 j from the host operator of slot 4 j (an aten::matmul).
    Bench::ExecOrThrow(raw, Numbers(options.flows) +
                  "INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) SELECT i, 'launch', 'async_npu', "
                  "20, " + std::to_string(START_NS + 100) + " + 4 * i * 1000, 's' FROM n;");
    // The finish point carries the same flow_id as its start and falls exactly on a kernel's start
    // time: for i = 2 it is 1008300, the start of kernel 8.
    Bench::ExecOrThrow(raw, Numbers(options.flows) +
                  "INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) SELECT i, 'launch', 'async_npu', "
                  "30, " + std::to_string(START_NS + 300) + " + 4 * i * 1000, 'f' FROM n;");
    // One forward-to-backward pair of another category, which options.flows does not count. The
    // flow dictionary is later compared with options.flows alone.
    Bench::ExecOrThrow(raw, "INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES ('b', 'fb', "
                            "'fwdbwd', 20, 1000000, 's'), ('b', 'fb', 'fwdbwd', 21, 1000100, 'f');");
    Bench::ExecOrThrow(raw, "COMMIT;");
}

std::vector<Figure> Measure(const std::shared_ptr<VirtualTraceDatabase>& db, sqlite3* bare, int rounds,
                            const Options& options)
{
    std::vector<Figure> figures;
    // This figure must stay first, since the others are printed relative to it. The aggregates
    // return a single row, so the time goes into reading the table and not into handing rows out.
    figures.push_back({"bare scan of slice", MedianMs(rounds, [bare]() {
                           Bench::ExecOrThrow(bare, "SELECT sum(timestamp + duration), count(name) FROM slice;");
                       })});
    SystemViewOverallTextRepo repo;
    Vorn::Protocol::SystemViewOverallParams params;
    params.deviceId = "0";
    figures.push_back({"overlap categories", MedianMs(rounds, [&]() {
                           Check(repo.QueryOverlapAnalysis(params, db).size() == 3, "overlap");
                       })});
    figures.push_back({"flow dictionary", MedianMs(rounds, [&]() {
                           const auto flows = SystemViewOverallTextRepo::QueryFlowDictionary(params, *db);
                           Check(static_cast<int64_t>(flows.size()) == options.flows, "flow dictionary");
                       })});
    // The context is created inside the lambda, so each round starts without events and the
    // non-empty check speaks for that round alone.
    figures.push_back({"computing events (flows, operators, kernels)", MedianMs(rounds, [&]() {
                           OverallMetricsContext context;
                           Check(repo.QueryComputingEvents(params, context, db) && !context.kernelEvents.empty(),
                                 "computing events");
                       })});
    figures.push_back({"communication breakdown", MedianMs(rounds, [&]() {
                           OverallMetricsContext context;
                           // Filled in by hand because no earlier read of this lambda sets it.
                           // Only the shape of the answer is checked: one top item with two
                           // children, as many as there are group lanes.
                           context.e2eTime = 1;
                           std::vector<Vorn::Protocol::SystemViewStatItem> data;
                           repo.QueryCommunicationOverall(params, context, data, db);
                           Check(data.size() == 1 && data[0].children.size() == 2, "communication breakdown");
                       })});
    Vorn::Protocol::SystemViewOverallParams group = params;
    // The second entry repeats the thread_name of track 10; renaming that lane in Generate without
    // this string would leave the two out of step.
    group.categoryList = {"Communication Time", "Group 1 Communication"};
    figures.push_back({"operations of one group", MedianMs(rounds, [&]() {
                           std::vector<Vorn::Module::Timeline::OverallDetailRow> rows;
                           Check(repo.QueryCommunicationOpsByGroup(group, START_NS, {}, rows, db) && !rows.empty(),
                                 "group operations");
                       })});
    return figures;
}

void Run(const Options& options, const std::shared_ptr<TextTraceDatabase>& db, sqlite3* bare, double prepareSeconds)
{
    // Sets process-wide state before the first measured read. The range is wider than the data,
    // because the four quarters share the same slots: one million slices give a span of 1 s, while
    // the slots fill about 0.25 s.
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(START_NS, START_NS + options.slices * 1000);
    Bench::PrintRankHeader(std::to_string(options.slices) + " slices, " + std::to_string(options.flows) + " flows",
                           prepareSeconds, options.rounds);
    Bench::PrintAgainstFirst(Measure(db, bare, options.rounds, options), 48, "x scan");
}

}  // namespace

int main(int argc, char** argv)
{
    // The three functions are callbacks of the shared driver, so their signatures have to keep
    // matching what it passes: the path for Generate, the open database and bare connection for
    // Run.
    return Bench::GeneratedRankMain(argc, argv, "OverallTextRepoBench", "pendrask-overall-bench", ParseOptions,
                                    Generate, Run);
}
