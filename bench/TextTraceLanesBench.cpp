// Lane reads of a large imported rank: the summary strip of a 100-thread process, the lane
// tree, slice-name search (count, the 1000th match, page 1 of the list, the light cache) and
// a counter lane of 10^6 samples, each next to a bare "SELECT count(*) FROM slice" timed in
// the same run. With "--counter-index" the counter lane is timed again after an index on
// counter(pid, name, timestamp), whose build time is reported. Last come the reads of
// "parse/success" (lane tree, time range, stream model ids) by the scans and from the lane
// summary the import stores, with the time to store it.
//
//   bench_TextTraceLanesBench [--slices=5000000] [--samples=1000000] [--rounds=5] [--counter-index]
//
// The rank is generated in-process with SQL: process "1" with 100 threads, slice i on thread
// 1 + i % 100 at 10^6 + 100 i ns lasting 80 ns, named "op_" || (i % 5000), one slice in ten of
// category "python_function"; one counter "load" of process "1" whose value changes at every
// sample. Indexes as the import builds them (CreateIndexes).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/TextRankBench.h"
#include "modules/timeline/tracedb/LightSliceCache.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Bench::Check;
using Bench::Figure;
using Bench::Numbers;
using Vorn::Module::Timeline::TextTraceDatabase;

constexpr uint64_t MIN_TIMESTAMP = 1000000;

struct Options {
    int64_t slices = 5000000;
    int64_t samples = 1000000;
    int rounds = 5;
    bool counterIndex = false;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"slices", "samples", "rounds"}, {"counter-index"});
    options.slices = Bench::ArgNumber(argc, argv, "slices", options.slices);
    options.samples = Bench::ArgNumber(argc, argv, "samples", options.samples);
    options.rounds = Bench::ArgNumber(argc, argv, "rounds", options.rounds);
    options.counterIndex = Bench::ArgFlag(argc, argv, "counter-index");
    return options;
}

void Generate(const std::string& path, const Options& options)
{
    std::string threads = "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES ('1', 'python', "
                          "'', 0); INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES ";
    for (int track = 1; track <= 100; ++track) {
        threads += (track == 1 ? "(" : ", (") + std::to_string(track) + ", '" + std::to_string(track) +
                   "', '1', 'thread " + std::to_string(track) + "', " + std::to_string(track) + ")";
    }
    Vorn::Test::TraceDbBuilder().Schema().Sql(threads + ";").Build(path);
    const Bench::RankConnection connection = Bench::RankConnection::Writable(path);
    sqlite3* raw = connection.Get();
    Bench::Exec(raw, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
    Bench::Exec(raw, Numbers(options.slices) +
                  "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) SELECT "
                  "1000000 + i * 100, 80, 'op_' || (i % 5000), 0, 1 + i % 100, CASE WHEN i % 10 = 0 THEN "
                  "'python_function' ELSE NULL END, 1000000 + i * 100 + 80 FROM n;");
    Bench::Exec(raw, Numbers(options.samples) +
                  "INSERT INTO counter (name, pid, timestamp, cat, args) SELECT 'load', '1', 1000000 + i * 500, "
                  "'c', '{\"v\":' || i || '}' FROM n;");
    Bench::Exec(raw, "COMMIT;");
}

Vorn::Protocol::SearchAllSlicesParams SearchParams()
{
    Vorn::Protocol::SearchAllSlicesParams params;
    params.isMatchExact = false;
    params.isMatchCase = true;
    params.rankId = "r";
    params.searchContent = "op_123";
    params.orderBy = "timestamp";
    params.current = 1;
    params.pageSize = 100;
    return params;
}

Figure CounterLane(TextTraceDatabase& db, const Options& options, const std::string& name)
{
    Vorn::Protocol::UnitCounterParams counter;
    counter.pid = "1";
    counter.threadName = "load";
    counter.endTime = static_cast<int64_t>(options.samples) * 500;
    return {name, Bench::MedianMs(options.rounds, [&db, &counter]() {
                std::vector<Vorn::Protocol::UnitCounterPoint> points;
                Check(db.QueryUnitCounter(counter, MIN_TIMESTAMP, points), "counter");
                Check(points.size() == TextTraceDatabase::COUNTER_POINT_LIMIT + 1, "counter thinning");
            })};
}

std::vector<Figure> Measure(TextTraceDatabase& db, sqlite3* bare, const Options& options)
{
    const int rounds = options.rounds;
    std::vector<Figure> figures;
    figures.push_back({"bare SELECT count(*) FROM slice", Bench::MedianMs(rounds, [bare]() {
                           Bench::Exec(bare, "SELECT count(*) FROM slice;");
                       })});

    Vorn::Protocol::UnitThreadTracesSummaryParams summary;
    summary.processId = "1";
    summary.metaType = "TEXT";
    summary.endTime = static_cast<int64_t>(options.slices) * 100;
    figures.push_back({"summary strip of the 100-thread process", Bench::MedianMs(rounds, [&db, &summary]() {
                           std::vector<Vorn::Protocol::TraceSummaryItem> spans;
                           Check(db.QueryThreadTracesSummary(summary, spans, MIN_TIMESTAMP), "summary");
                       })});
    figures.push_back({"lane tree (QueryUnitMetadata)", Bench::MedianMs(rounds, [&db]() {
                           std::vector<std::unique_ptr<Vorn::Protocol::UnitTrack>> lanes;
                           Check(db.QueryUnitMetadata("r", lanes) && lanes.size() == 1, "lane tree");
                       })});

    Vorn::Protocol::SearchCountParams count;
    count.isMatchCase = true;
    count.searchContent = "op_123";
    figures.push_back({"search count (substring, whole rank)", Bench::MedianMs(rounds, [&db, &count]() {
                           uint32_t found = 0;
                           std::string error;
                           Check(db.QuerySliceNameCount(count, {}, found, error) && found > 0, "count");
                       })});
    Vorn::Protocol::SearchCountParams caseBlind = count;
    caseBlind.isMatchCase = false;
    caseBlind.searchContent = "OP_123";
    figures.push_back({"search count (substring, case-blind, whole rank)", Bench::MedianMs(rounds, [&db, &caseBlind]() {
                           uint32_t found = 0;
                           std::string error;
                           Check(db.QuerySliceNameCount(caseBlind, {}, found, error) && found > 0, "case-blind count");
                       })});
    // The statements the two counts ran before the text was matched literally and folded in
    // every script: LIKE patterns, lower() folding ASCII only.
    Bench::Exec(bare, "PRAGMA case_sensitive_like=1;");
    figures.push_back({"old road: the count with LIKE '%'||?||'%'", Bench::MedianMs(rounds, [bare]() {
                           Bench::Exec(bare, "SELECT count(*) FROM slice WHERE name like '%op_123%';");
                       })});
    figures.push_back({"old road: the case-blind count with lower() LIKE", Bench::MedianMs(rounds, [bare]() {
                           Bench::Exec(bare, "SELECT count(*) FROM slice WHERE lower(name) like lower('%OP_123%');");
                       })});
    Vorn::Protocol::SearchSliceParams nth;
    nth.isMatchCase = true;
    nth.searchContent = "op_123";
    figures.push_back({"search: the 1000th match", Bench::MedianMs(rounds, [&db, &nth]() {
                           Vorn::Protocol::SearchSliceResponse out;
                           std::string error;
                           Check(db.QuerySliceName(nth, 999, MIN_TIMESTAMP, out, {}, error), "1000th match");
                       })});
    const Vorn::Protocol::SearchAllSlicesParams page = SearchParams();
    figures.push_back({"search-all page 1 by timestamp, with count", Bench::MedianMs(rounds, [&db, &page]() {
                           Vorn::Protocol::SearchAllSlicesResponse out;
                           Check(db.SearchAllSlicesDetails(page, out, MIN_TIMESTAMP, {}), "search page");
                       })});
    figures.push_back({"search cache load", Bench::MedianMs(rounds, [&db, &page]() {
                           Vorn::Module::Timeline::LightSliceCache cache;
                           Check(db.LoadSliceCache(cache, page, MIN_TIMESTAMP), "cache load");
                       })});
    figures.push_back(CounterLane(db, options, "counter lane, 1 M samples"));
    return figures;
}

// What "parse/success" reads of the rank's database.
void EventReads(TextTraceDatabase& db)
{
    std::vector<std::unique_ptr<Vorn::Protocol::UnitTrack>> lanes;
    Check(db.QueryUnitMetadata("r", lanes) && lanes.size() == 1, "lane tree");
    uint64_t min = 0;
    uint64_t max = 0;
    Check(db.QueryExtremumTimestamp(min, max) && min == MIN_TIMESTAMP, "time range");
    db.QueryHardwareThreadModelIds();
}

std::vector<Figure> LaneSummary(TextTraceDatabase& db, int rounds)
{
    std::vector<Figure> figures;
    Check(db.DropLaneSummary() && !db.HasCurrentLaneSummary(), "no summary");
    figures.push_back({"parse/success reads, scanning (the old road)", Bench::MedianMs(rounds, [&db]() {
                           EventReads(db);
                       })});
    figures.push_back({"lane summary: store at the import's end", Bench::MedianMs(rounds, [&db]() {
                           Check(db.DropLaneSummary() && db.SetParseStatusWithLaneSummary("bench"), "store");
                       })});
    Check(db.HasCurrentLaneSummary(), "current summary");
    figures.push_back({"parse/success reads, from the lane summary", Bench::MedianMs(rounds, [&db]() {
                           EventReads(db);
                       })});
    return figures;
}

// The figures of Measure, the counter lane with an index when asked, then the lane summary's.
void Run(const Options& options, const std::shared_ptr<TextTraceDatabase>& rank, sqlite3* bare, double prepareSeconds)
{
    Bench::PrintRankHeader(std::to_string(options.slices) + " slices, " + std::to_string(options.samples) +
                               " counter samples",
                           prepareSeconds, options.rounds);
    TextTraceDatabase& db = *rank;
    std::vector<Figure> figures = Measure(db, bare, options);
    if (options.counterIndex) {
        const double indexMs = Bench::Time([&db]() {
            Check(db.ExecSql("CREATE INDEX counter_pid_name_time ON counter (pid, name, timestamp);"), "index");
        }) * 1000.0;
        figures.push_back({"index counter(pid, name, timestamp): build", indexMs});
        figures.push_back(CounterLane(db, options, "counter lane, 1 M samples, with that index"));
    }
    for (Figure& figure : LaneSummary(db, options.rounds)) {
        figures.push_back(std::move(figure));
    }
    Bench::PrintAgainstFirst(figures, 52, "x count");
}

}  // namespace

int main(int argc, char** argv)
{
    return Bench::GeneratedRankMain(argc, argv, "TextTraceLanesBench", "pendrask-textlanes-bench", ParseOptions,
                                    Generate, Run);
}
