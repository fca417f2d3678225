// The NUMA reads of a profiler database with platform metrics, against bare statements on
// the same file in the same run (scripts/gen_profiler_db.py: 10^7 samples over 200 levels, no
// index on NUMA_METRICS, as the profiler writes it):
//   - "unit/counter" of one level (DbPlatformDataBase::QueryUnitCounter) against
//     SELECT ts, value FROM NUMA_METRICS WHERE levels_id = ?            (goal: at most 1.5x)
//   - the overview's metric query (NumaMetricRepository::QueryMetrics) against
//     SELECT levels_id, COUNT(value), SUM(value) FROM NUMA_METRICS GROUP BY levels_id
//                                                                       (goal: at most 2x)
//     over the whole span, and (no goal) over its middle half
//   - the whole "numa/overview" handler path (data source, query, assembly, response written
//     as JSON text) against the same GROUP BY (no goal of its own)
//
//   bench_NumaQueriesBench [--samples N] [--levels N] [--data FOLDER] [--iterations N]

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/QueryNumaOverviewHandler.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "protocol/JsonFields.h"
#include "protocol/NumaMessages.h"
#include "tests/support/RecordingSession.h"

namespace {

struct Options {
    Bench::QueryBenchOptions query;
    int64_t samples = 10000000;
    int64_t levels = 200;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownPairs(argc, argv, {"samples", "levels", "data", "iterations"});
    Bench::ReadQueryBenchOptions(argc, argv, options.query);
    options.samples = Bench::PairNumber(argc, argv, "samples", options.samples);
    options.levels = Bench::PairNumber(argc, argv, "levels", options.levels);
    return options;
}

// "<folder>/numa_<samples>x<levels>_seed7.db", generated when missing.
std::string GeneratedNumaDb(const std::filesystem::path& folder, int64_t samples, int64_t levels)
{
    std::filesystem::create_directories(folder);
    const std::string path =
        (folder / ("numa_" + std::to_string(samples) + "x" + std::to_string(levels) + "_seed7.db")).string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    const std::string partial = path + ".partial";
    std::cout << "generating " << path << " ..." << std::endl;
    const double seconds = Bench::Time([&] {
        const int code = Vorn::PythonUtil::ExecuteScript(
            std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py",
            {"--tasks", "1000", "--numa-levels", std::to_string(levels), "--numa-samples", std::to_string(samples),
             "--seed", "7", "--out", partial});
        if (code != 0) {
            throw std::runtime_error("the generator failed");
        }
    });
    std::filesystem::rename(partial, path);
    std::cout << "generated in " << seconds << " s" << std::endl;
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string path = GeneratedNumaDb(options.query.dataFolder, options.samples, options.levels);
    const int iterations = options.query.iterations;

    // The overview reads through the rank's trace connection, as the handler does.
    auto trace = std::make_shared<Vorn::Module::FullDb::DbTraceDataBase>(std::make_shared<std::recursive_mutex>());
    Vorn::Module::FullDb::DbPlatformDataBase platform(std::make_shared<std::recursive_mutex>());
    if (!trace->OpenDb(path, false) || !platform.OpenDb(path, false)) {
        std::cerr << "Cannot open " << path << std::endl;
        return 1;
    }
    Bench::BareConnection bare(path);
    std::cout << options.samples << " samples over " << options.levels << " levels, " << iterations
              << " iterations\n\n";
    Bench::PrintHeader();

    constexpr int64_t LEVEL = 7;
    Vorn::Protocol::UnitCounterParams params;
    params.threadName = "DRAM Write Bandwidth";
    params.threadId = std::to_string(LEVEL);
    const auto counter = Bench::Measure(iterations, [&] {
        std::vector<Vorn::Protocol::UnitCounterPoint> points;
        platform.QueryUnitCounter(params, 0, points);
        return points.size();
    });
    const auto bareCounter = Bench::Measure(iterations, [&] {
        return bare.Run("SELECT ts, value FROM NUMA_METRICS WHERE levels_id = ?", {}, {LEVEL}, {Bench::NUMBER});
    });
    Bench::PrintRow("unit/counter of one level (points: changes of value)", counter, bareCounter);

    Vorn::Module::Numa::NumaMetricRepository repository(trace);
    const auto metrics = Bench::Measure(iterations, [&] {
        std::vector<Vorn::Module::Numa::NumaMetricRow> rows;
        repository.QueryMetrics(0, 0, rows);
        return rows.size();
    });
    const auto bareGroups = Bench::Measure(iterations, [&] {
        return bare.Run("SELECT levels_id, COUNT(value), SUM(value) FROM NUMA_METRICS GROUP BY levels_id");
    });
    Bench::PrintRow("overview metric query, whole range", metrics, bareGroups);
    // The middle half of the span: the origin first, then the filtered pass.
    const auto span = static_cast<uint64_t>(options.samples / options.levels) * 1000000U;
    const auto window = Bench::Measure(iterations, [&] {
        std::vector<Vorn::Module::Numa::NumaMetricRow> rows;
        repository.QueryMetrics(span / 4, span * 3 / 4, rows);
        return rows.size();
    });
    Bench::PrintRow("overview metric query, middle half of the span", window, bareGroups);

    // The handler as the message thread runs it, on the rank's pooled trace connection.
    auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Vorn::Module::Timeline::DataType::DB, path);
    if (!manager.CreateTraceConnectionPool("bench-rank", path)) {
        std::cerr << "Cannot register " << path << std::endl;
        return 1;
    }
    Vorn::Test::SessionScope session;
    Vorn::Module::Numa::QueryNumaOverviewHandler handler;
    size_t textBytes = 0;
    const auto overview = Bench::Measure(iterations, [&] {
        auto request = std::make_unique<Vorn::Protocol::NumaOverviewRequest>();
        request->rankId = "bench-rank";
        std::unique_ptr<Vorn::Protocol::Request> owned = std::move(request);
        handler.HandleRequest(owned);
        auto response = std::move(session.session->responses.back());
        session.session->responses.clear();
        const auto& written = dynamic_cast<const Vorn::Protocol::NumaOverviewResponse&>(*response);
        std::string text;
        Vorn::Protocol::Json::WriteText(*written.ToJson(), text);
        textBytes = text.size();
        return written.sockets.size() + written.connections.size();
    });
    Bench::PrintRow("numa/overview handler, whole span (sockets + connections)", overview, bareGroups);
    std::cout << "response text: " << textBytes << " bytes" << std::endl;
    return 0;
}
