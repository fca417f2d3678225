// The find bar's commands end to end in-process ("search/count", "search/slice",
// "search/all/slices" through their handlers, responses taken by a recording session) on the
// generator's profiler database, for a text matching about 10 % of the slices ("aten::op"
// contained): the count, 100 steps (matches 1..100), the first page of the cached list, ten
// further pages and one re-sort. Each figure is also given as a ratio to one bare LIKE scan
// of every slice name measured in the same run.
//
//   bench_SearchHandlersBench [--tasks N (100000)] [--data FOLDER]

#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/SessionContext.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"
#include "modules/timeline/handler/SearchAllSlicesHandler.h"
#include "modules/timeline/handler/SearchCountHandler.h"
#include "modules/timeline/handler/SearchSliceHandler.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Time;
using namespace Vorn::Module::Timeline;

constexpr const char* RANK = "0";
// A run of minutes; --tasks 1000000 gives the find bar's figures.
constexpr int64_t DEFAULT_TASKS = 100000;
constexpr const char* TEXT = "aten::op";

// Every slice name of the framework calls, runtime calls and compute tasks, matched once.
constexpr const char* BARE_LIKE_SCAN =
    "SELECT count(*) FROM (SELECT name FROM PYTORCH_API UNION ALL SELECT name FROM VRAX_API UNION ALL "
    "SELECT c.name FROM TASK t JOIN COMPUTE_TASK_INFO c ON c.globalTaskId = t.globalTaskId) n "
    "JOIN STRING_IDS s ON s.id = n.name WHERE s.value LIKE '%aten::op%'";

template <typename Request>
std::unique_ptr<Request> NewRequest()
{
    auto request = std::make_unique<Request>();
    request->params.rankId = RANK;
    request->params.searchContent = TEXT;
    request->params.isMatchCase = true;
    return request;
}

template <typename Handler, typename Request>
bool Run(Handler& handler, std::unique_ptr<Request> request)
{
    std::unique_ptr<Vorn::Protocol::Request> base = std::move(request);
    return handler.HandleRequest(base);
}

std::unique_ptr<Vorn::Protocol::SearchAllSlicesRequest> PageRequest(int64_t current, const std::string& orderBy)
{
    auto request = NewRequest<Vorn::Protocol::SearchAllSlicesRequest>();
    request->params.orderBy = orderBy;
    request->params.order = "ascend";
    request->params.current = current;
    request->params.pageSize = 100;
    return request;
}

}  // namespace

int main(int argc, char** argv)
{
    const Bench::ProfilerBenchOptions options = Bench::ParseProfilerBenchOptions(argc, argv, DEFAULT_TASKS);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    Vorn::Test::TempDir folder("pendrask-search-handlers-bench");
    const std::filesystem::path runFolder = (folder / "run") / "PROF_1" / "device_0";
    std::filesystem::create_directories(runFolder);
    const std::string path = (runFolder / "profiler.db").string();
    std::filesystem::copy_file(pristine, path);

    {
        // The import's column additions, as an import leaves the file.
        auto importer = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
        if (!importer) {
            std::cerr << "cannot open " << path << std::endl;
            return 1;
        }
        importer->InitCommunicationOpDeviceId();
        importer->InitOverlapAnalysisTable();
    }
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const auto offset = static_cast<uint64_t>(Bench::QueryInt64(raw, "SELECT min(startNs) FROM TASK"));
    auto& times = Vorn::Module::TraceTimeManager::Instance();
    times.Reset();
    times.UpdateMinMax(offset, offset + 1);

    auto& manager = DataBaseManager::Instance();
    manager.SetDataType(DataType::DB, path);
    manager.CreateTraceConnectionPool(RANK, path);
    const auto session = std::make_shared<Vorn::Test::RecordingSession>();
    const Vorn::Server::SessionContext::Scope scope{std::weak_ptr<Vorn::Server::WsSession>(session)};

    SearchCountHandler count;
    SearchSliceHandler slice;
    SearchAllSlicesHandler all;
    // The first request of a database adds its columns and device map; not measured.
    Run(count, NewRequest<Vorn::Protocol::SearchCountRequest>());
    int64_t matches = 0;
    Bench::Time([&] { matches = Bench::QueryInt64(raw, BARE_LIKE_SCAN); });  // warm the page cache
    const double scan = Time([&] { matches = Bench::QueryInt64(raw, BARE_LIKE_SCAN); });

    std::cout << std::fixed << std::setprecision(3) << "tasks " << options.tasks << ", \"" << TEXT
              << "\" names of the scanned tables: " << matches << "\nbare LIKE scan: " << scan << " s" << std::endl;
    const auto report = [scan](const std::string& label, double seconds) {
        std::cout << "  " << std::left << std::setw(40) << label << std::right << std::setw(10) << seconds << " s  x"
                  << seconds / scan << std::endl;
    };

    report("search/count", Time([&] { Run(count, NewRequest<Vorn::Protocol::SearchCountRequest>()); }));
    const double steps = Time([&] {
        for (int32_t index = 1; index <= 100; ++index) {
            auto request = NewRequest<Vorn::Protocol::SearchSliceRequest>();
            request->params.index = index;
            Run(slice, std::move(request));
        }
    });
    report("search/slice, 100 steps (total)", steps);
    report("search/slice, one step (mean)", steps / 100);
    report("search/all/slices, page 1 (loads the cache)", Time([&] { Run(all, PageRequest(1, "timestamp")); }));
    report("search/all/slices, ten further pages", Time([&] {
               for (int64_t page = 2; page <= 11; ++page) {
                   Run(all, PageRequest(page, "timestamp"));
               }
           }));
    report("search/all/slices, re-sort by name", Time([&] { Run(all, PageRequest(1, "name")); }));
    std::cout << "responses " << session->responses.size() << ", failed ";
    size_t failed = 0;
    for (const auto& response : session->responses) {
        failed += response->result ? 0 : 1;
    }
    std::cout << failed << "; peak RSS " << Bench::PeakRssMiB() << " MiB" << std::endl;
    sqlite3_close(raw);
    SearchSliceCacheManager::Instance().ClearCaches();
    manager.ClearAllDatabases();
    return failed == 0 ? 0 : 1;
}
