// Analysis reads of a large imported rank: a system-view page, a kernel-detail page with its
// count, the fusion advice page and the AI CPU advice, each next to a bare scan of
// "kernel_detail" timed in the same run.
//
//   bench_TextTraceQueryBench [--slices=5000000] [--kernels=1000000] [--rounds=5]
//
// The rank is generated in-process with SQL: every kernel of device 0 has its slice on one of
// eight stream lanes (joined on name and start, as the advice reads them); the other slices
// lie on two communication group lanes and two python lanes. Indexes as the import builds
// them (CreateIndexes, and the kernel table's own index on the device).
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/TextRankBench.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Bench::Check;
using Bench::Figure;
using Bench::Numbers;
using Vorn::Module::Timeline::TextTraceDatabase;

// Sizes of the generated rank. The slice count includes the kernels' own slices, so the defaults
// leave 4000000 slices for the other lanes.
struct Options {
    int64_t slices = 5000000;
    int64_t kernels = 1000000;
    int rounds = 5;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    // These names must match the ones read below: an option missing here is turned away, and
    // without the check a mistyped one would silently run with its default.
    Bench::RefuseUnknownArgs(argc, argv, {"slices", "kernels", "rounds"});
    options.slices = Bench::ArgNumber(argc, argv, "slices", options.slices);
    options.kernels = Bench::ArgNumber(argc, argv, "kernels", options.kernels);
    options.rounds = Bench::ArgNumber(argc, argv, "rounds", options.rounds);
    // Generate subtracts kernels from slices to size the remaining lanes, so a larger kernel count
    // would make that remainder negative. Equal counts are allowed and leave lanes 9 to 12 empty.
    if (options.kernels > options.slices) {
        throw std::invalid_argument("every kernel needs a slice: --kernels must not exceed --slices");
    }
    return options;
}

// Kernel i starts at 10^6 + 1000 i ns and runs i % 50 us on stream lane 1 + i % 8; one in
// twenty runs on the AI CPU, one in twenty is a communication kernel.
void Generate(const std::string& path, const Options& options)
{
    // The track ids must agree with the slice inserts below: 1 + task_id % 8 gives tracks 1 to 8
    // under pid 32, and 9 + i % 4 gives tracks 9 to 12 under pids 64 and 100.
    Vorn::Test::TraceDbBuilder()
        .Schema()
        .Sql("INSERT INTO process (pid, process_name, label, process_sort_index) VALUES ('32', 'Zorbel Hardware', '', "
             "0), ('64', 'TRELL', '', 1), ('100', 'python', '', 2);"
             "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES "
             "(1, '1', '32', 'Stream 1', 0), (2, '2', '32', 'Stream 2', 0), (3, '3', '32', 'Stream 3', 0),"
             "(4, '4', '32', 'Stream 4', 0), (5, '5', '32', 'Stream 5', 0), (6, '6', '32', 'Stream 6', 0),"
             "(7, '7', '32', 'Stream 7', 0), (8, '8', '32', 'Stream 8', 0),"
             "(9, '9', '64', 'Group 1 Communication', 0), (10, '10', '64', 'Group 2 Communication', 0),"
             "(11, '11', '100', 'MainThread', 0), (12, '12', '100', 'Worker', 0);")
        .Build(path);
    const Bench::RankConnection connection = Bench::RankConnection::Writable(path);
    sqlite3* raw = connection.Get();
    Bench::ExecOrThrow(raw, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
    // Kernel 140, for example, is a Relu on the AI CPU with int16 input, starting at 1140000 and
    // lasting 40 us. AI CPU rows have i divisible by 20, hence even, so their op type is MatMul,
    // Relu or Mul.
    Bench::ExecOrThrow(raw, Numbers(options.kernels) +
                  "INSERT INTO kernel_detail (deviceId, step_id, task_id, name, op_type, accelerator_core, "
                  "start_time, duration, wait_time, block_num, input_shapes, input_data_types, input_formats, "
                  "output_shapes, output_data_types, output_formats) SELECT '0', '1', i, 'kernel_' || (i % 5000), "
                  "CASE i % 6 WHEN 0 THEN 'MatMul' WHEN 1 THEN 'Add' WHEN 2 THEN 'Relu' WHEN 3 THEN 'Cast' "
                  "WHEN 4 THEN 'Mul' ELSE 'Transpose' END, "
                  "CASE i % 20 WHEN 0 THEN 'AI_CPU' WHEN 1 THEN 'COMMUNICATION' ELSE "
                  "CASE i % 2 WHEN 0 THEN 'AI_CORE' ELSE 'AI_VECTOR_CORE' END END, "
                  "1000000 + i * 1000, i % 50, 1, 8, '8,16', CASE i % 7 WHEN 0 THEN 'int16' ELSE 'float' END, "
                  "'ND', '8,16', 'float', 'ND' FROM n;");
    // Durations are microseconds in kernel_detail but nanoseconds in slice, hence the factor 1000;
    // start times are copied unchanged because the join compares them. Kernel 140 becomes a slice
    // on track 5 from 1140000 to 1180000. The kernel rows must already be inserted.
    Bench::ExecOrThrow(raw, "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT "
                            "start_time, duration * 1000, name, 0, 1 + (task_id % 8), 'kernel', "
                            "start_time + duration * 1000 FROM kernel_detail;");
    const int64_t others = options.slices - options.kernels;
    if (others > 0) {
        // Starts are 200 ns apart across four lanes, so each lane gets a 150 ns slice every 800 ns
        // and none overlap. For i = 5 the slice lies on track 10 from 1001000 to 1001150.
        Bench::ExecOrThrow(raw, Numbers(others) +
                      "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT "
                      "1000000 + i * 200, 150, CASE WHEN i % 2 = 0 THEN 'allReduce__' || (i % 100) ELSE "
                      "'aten::op' || (i % 200) END, 0, 9 + (i % 4), CASE WHEN i % 2 = 0 THEN NULL ELSE 'cpu_op' "
                      "END, 1000000 + i * 200 + 150 FROM n;");
    }
    Bench::ExecOrThrow(raw, "COMMIT;");
}

// The bare scan has to stay the first figure, since Run prints the others relative to it. Every
// timed body builds its own result object, so rows cannot pile up from one round to the next.
std::vector<Figure> Measure(TextTraceDatabase& db, sqlite3* bare, int rounds)
{
    std::vector<Figure> figures;
    figures.push_back({"bare scan of kernel_detail", Bench::MedianMs(rounds, [bare]() {
                           // Summing and counting real columns makes SQLite read values from every
                           // row; a plain count(*) could be answered from an index alone.
                           Bench::ExecOrThrow(bare,
                                              "SELECT sum(start_time + duration), count(name) FROM kernel_detail;");
                       })});

    // TRELL is the process name of pid 64, which owns tracks 9 and 10. With the default sizes
    // these hold half of the other slices, 2000000 rows.
    Vorn::Protocol::SystemViewParams layer;
    layer.layer = "TRELL";
    layer.deviceId = "0";
    layer.orderBy = "totalTime";
    layer.order = "descend";
    layer.current = 1;
    layer.pageSize = 100;
    figures.push_back({"system-view page (TRELL, grouped)", Bench::MedianMs(rounds, [&db, &layer]() {
                           Vorn::Protocol::SystemViewResult result;
                           Check(db.QuerySystemViewData(layer, result, 0), "system view");
                       })});
    // A copy, so the changed sort column does not reach the grouped query's parameters.
    Vorn::Protocol::SystemViewParams slices = layer;
    slices.orderBy = "duration";
    figures.push_back({"system-view trace page (TRELL, by duration)", Bench::MedianMs(rounds, [&db, &slices]() {
                           Vorn::Protocol::SystemViewTraceResult result;
                           Check(db.QuerySystemViewTraceData(slices, result, 0), "system view trace");
                       })});

    // Durations repeat every 50 kernels, so with a million kernels 20000 share the longest, 49 us,
    // and the first page consists of ties.
    Vorn::Protocol::KernelDetailsParams kernels;
    kernels.deviceId = "0";
    kernels.orderBy = "duration";
    kernels.order = "descend";
    kernels.current = 1;
    kernels.pageSize = 100;
    figures.push_back({"kernel-detail page 1 by duration, with count", Bench::MedianMs(rounds, [&db, &kernels]() {
                           Vorn::Protocol::KernelDetailsResult result;
                           Check(db.QueryKernelDetailData(kernels, result, 0), "kernel page");
                       })});
    // Names repeat every 5000 kernels, so a million kernels give 200 matches, two pages' worth.
    // All of them last 12 us, because 5000 is a multiple of 50.
    Vorn::Protocol::KernelDetailsParams filtered = kernels;
    filtered.filterCondition = {{"name", "kernel_12"}};
    figures.push_back({"kernel-detail page, name filter, with count", Bench::MedianMs(rounds, [&db, &filtered]() {
                           Vorn::Protocol::KernelDetailsResult result;
                           Check(db.QueryKernelDetailData(filtered, result, 0), "filtered kernel page");
                       })});

    Vorn::Module::Advisor::AdvisorQueryParams advice;
    advice.orderBy = "startTime";
    advice.order = "ASC";
    advice.deviceId = "0";
    advice.currentPage = 1;
    advice.pageSize = 100;
    // Taken together the rules list the six generated op types in the order they cycle by start
    // time.
    const std::vector<Vorn::Module::Advisor::FusionRule> rules = {
        {{"MatMul", "Add", "Relu"}, "MatMulAddRelu"}, {{"Cast", "Mul"}, "CastMul"}, {{"Transpose"}, "T"}};
    figures.push_back({"fusion page (3 rules)", Bench::MedianMs(rounds, [&db, &advice, &rules]() {
                           Vorn::Protocol::FusibleOperatorResult result;
                           Check(db.QueryFusibleOperators(advice, rules, result, 0), "fusion");
                       })});
    // Neither rule lists int16, which every seventh kernel has as its input type; among AI CPU
    // kernels that is one in seven as well.
    const std::map<std::string, Vorn::Module::Advisor::AICpuTypeRule> typeRules = {
        {"cast", {{"float", "float16", "int32"}, {"float", "float16", "int32"}}},
        {"other", {{"float", "float16", "int32", "int64"}, {"float", "float16", "int32", "int64"}}}};
    figures.push_back({"AI CPU advice", Bench::MedianMs(rounds, [&db, &advice, &typeRules]() {
                           std::vector<Vorn::Protocol::AdvisorOpItem> items;
                           Check(db.QueryAICpuOpCanBeOptimized(advice, {"index", "nonzero"}, typeRules, items, 0),
                                 "AI CPU advice");
                       })});
    return figures;
}

void Run(const Options& options, const std::shared_ptr<TextTraceDatabase>& db, sqlite3* bare, double prepareSeconds)
{
    Bench::PrintRankHeader(std::to_string(options.slices) + " slices, " + std::to_string(options.kernels) +
                               " kernels",
                           prepareSeconds, options.rounds);
    Bench::PrintAgainstFirst(Measure(*db, bare, options.rounds), 48, "x scan");
}

}  // namespace

int main(int argc, char** argv)
{
    // Generate and Run share only the options and the file: the writing connection is local to
    // Generate and gone when it returns, before anything is measured.
    return Bench::GeneratedRankMain(argc, argv, "TextTraceQueryBench", "pendrask-textquery-bench", ParseOptions,
                                    Generate, Run);
}
