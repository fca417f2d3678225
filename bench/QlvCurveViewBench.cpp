// "QLV/usage/view" in process on a generated curve view (scripts/gen_service_db.py): the
// handler's whole path (description, columns, every row read as texts with repeats dropped,
// reduction to the envelope) against a bare prepared SELECT that steps the same columns as text
// on one plain connection.
//
//   bench_QlvCurveViewBench [--rows=2000000] [--series=3] [--runs=3]
//
// The database is written to a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/inference/KeptCurves.h"
#include "modules/inference/QLVCurveHandler.h"
#include "modules/inference/ServitizationContext.h"
#include "protocol/QlvMessages.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module;

namespace {

double BareSelect(const std::string& path, size_t series, size_t& rows)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::string sql = "SELECT \"ts\"";
    for (size_t i = 1; i <= series; ++i) {
        sql += ",\"s" + std::to_string(i) + "\"";
    }
    sql += " FROM \"usage_curve\" ORDER BY \"ts\"";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr);
    rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column <= static_cast<int>(series); ++column) {
            const auto* text = sqlite3_column_text(statement, column);
            bytes += text == nullptr ? 0 : static_cast<size_t>(sqlite3_column_bytes(statement, column));
        }
        ++rows;
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    (void)bytes;
    return Bench::Seconds(std::chrono::steady_clock::now() - start);
}

double HandlerPath(QLV::QLVCurveHandler& handler, Vorn::Test::SessionScope& scope, size_t& lines)
{
    auto typed = std::make_unique<Vorn::Protocol::QLVUsageViewParamsRequest>();
    typed->rankId = "svc_0";
    typed->type = "usage_curve";
    std::unique_ptr<Vorn::Protocol::Request> request = std::move(typed);
    // Every run reads and reduces the view: a kept curve would answer the repeats.
    QLV::KeptCurves::Instance().Clear();
    const auto start = std::chrono::steady_clock::now();
    handler.HandleRequest(request);
    const double seconds = Bench::Seconds(std::chrono::steady_clock::now() - start);
    const auto& response = dynamic_cast<const Vorn::Protocol::QLVUsageViewResponse&>(*scope.session->responses.back());
    lines = response.lines.size();
    scope.session->responses.clear();
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t rows = Bench::ArgValue(argc, argv, "rows", 2000000);
    const size_t series = Bench::ArgValue(argc, argv, "series", 3);
    const size_t runs = Bench::ArgValue(argc, argv, "runs", 3);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    Vorn::Test::TempDir temp("pendrask-bench-qlv-curve");
    const std::string path = (temp.Path() / "grevlo_service_parsed.db").string();
    const auto generated = Bench::Time([&] {
        Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_service_db.py",
                                        {"--rows", std::to_string(rows), "--series", std::to_string(series), "--seed",
                                         "7", "--out", path});
    });
    std::printf("generated %zu rows in %.1f s\n", rows, generated);
    QLV::ServitizationContext context;
    context.Reset();
    context.CreateConnectionPool("svc_0", path);
    QLV::QLVCurveHandler handler;
    Vorn::Test::SessionScope scope;
    std::vector<double> viewTimes;
    std::vector<double> bareTimes;
    size_t lines = 0;
    size_t stepped = 0;
    for (size_t run = 0; run < runs; ++run) {
        viewTimes.push_back(HandlerPath(handler, scope, lines));
        bareTimes.push_back(BareSelect(path, series, stepped));
    }
    context.Reset();
    std::sort(viewTimes.begin(), viewTimes.end());
    std::sort(bareTimes.begin(), bareTimes.end());
    const double view = viewTimes[viewTimes.size() / 2];
    const double bare = bareTimes[bareTimes.size() / 2];
    std::printf("rows %zu (%zu stepped), series %zu, lines answered %zu, runs %zu\n", rows, stepped, series, lines,
                runs);
    std::printf("handler median %.3f s, bare SELECT median %.3f s, ratio %.2f\n", view, bare, view / bare);
    return 0;
}
