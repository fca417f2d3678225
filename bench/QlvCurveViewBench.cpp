// "QLV/usage/view" in process on a generated curve view (scripts/gen_service_db.py): the
// handler's whole path (description, columns, every row read as texts with repeats dropped,
// reduction to the envelope) against a bare prepared SELECT that steps the same columns as text
// on one plain connection.
//
//   bench_QlvCurveViewBench [--rows=2000000] [--series=3] [--runs=3] [--part=process|wire|all]
//                           [--backend=PATH] [--sources=0] [--aligned=0] [--first=end]
//
// Over the WebSocket ("wire"): the same database imported as a service folder, then the curve
// and the table view as a user asks them (the curve first and again; table pages by time, new
// orders by value columns, their last pages, a range), each from request to answer, beside
// bare reads of the view (in its own order, ordered by time, ordered as the table orders by a
// value column) on the same file in the same run, and the backend's peak RSS. "--backend" names
// the backend to start (an old build, to run old and new in turn).
//
// "--sources=K" gives the folder a service writes instead: K source databases whose rows the
// import merges (--rows in all), the curve view reading the merged counters' JSON arguments, and
// a line curve over the merged slices asked after it ("--aligned=1": the sources sample at the
// same instants, so rows tie on the curve's time). "--first=event" asks the first curve as soon
// as the folder's "parse/statisticCompleted" comes, while the rest of the import goes on;
// "end" once the import has ended; "settled" once the import and its reads ahead are done and the
// backend is quiet (its resident memory printed then), as a user who comes back to the folder.
//
// The database is written to a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/inference/KeptCurves.h"
#include "modules/inference/QLVCurveHandler.h"
#include "modules/inference/ServitizationContext.h"
#include "protocol/QlvMessages.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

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

// Imports the service folder at `folder` as the front end does; with `atEvent` it returns once
// the folder's "parse/statisticCompleted" came, and the rest of the import is left to come
// behind the requests that follow. True when the import's "allPagesSuccess" came already.
bool ImportServiceFolder(Bench::WireBackend& backend, const std::filesystem::path& root, bool atEvent)
{
    if (!atEvent) {
        backend.Import(root, "parse/statisticCompleted");
        return true;
    }
    auto& session = backend.Session();
    const auto start = std::chrono::steady_clock::now();
    if (!session.Send(Vorn::Test::RequestJson(session.NextRequestId(), "timeline", "import/action",
                                              R"({"projectName":"job","path":[")" + root.string() +
                                                  R"("],"projectAction":1})"))) {
        throw std::runtime_error("the import could not be sent");
    }
    const auto messages =
        Vorn::Test::ReceiveMessagesUntil(session.Client(), "parse/statisticCompleted", 1, std::chrono::minutes(10));
    if (messages.empty()) {
        throw std::runtime_error("the import sent no parse/statisticCompleted");
    }
    std::printf("  import to parse/statisticCompleted: %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return std::any_of(messages.begin(), messages.end(),
                       [](const Vorn::Test::NamedMessage& message) { return message.name == "allPagesSuccess"; });
}

// The curve and table views over the WebSocket after an import of the service folder `folder`.
void OverTheWire(int argc, char** argv, const std::filesystem::path& folder, size_t series, size_t sources)
{
    namespace fs = std::filesystem;
    Vorn::Test::TempDir work("pendrask-bench-qlv-wire");
    fs::copy(folder, work / "svc");
    const std::string imported = (work / "svc" / "grevlo_service_parsed.db").string();
    const std::string firstAsked = Bench::ArgText(argc, argv, "first", "end");
    const bool atEvent = firstAsked == "event";
    std::printf("over the WebSocket, load %s:\n", Bench::LoadAverage().c_str());
    Bench::WireBackend backend(argc, argv);
    const bool importEnded = ImportServiceFolder(backend, work.Path(), atEvent);
    if (firstAsked == "settled") {
        std::printf("  settled at %.0f MiB resident; load %s\n", backend.SettledRssMiB(), Bench::LoadAverage().c_str());
    }
    const std::string usage = R"({"rankId":"svc_0","type":"usage_curve"})";
    backend.Step("QLV/usage/view first", "QLV", "QLV/usage/view", usage);
    backend.Step("QLV/usage/view again", "QLV", "QLV/usage/view", usage);
    if (sources > 0) {
        const std::string line = R"({"rankId":"svc_0","type":"line_curve"})";
        backend.Step("QLV/usage/view of the line curve first", "QLV", "QLV/usage/view", line);
        backend.Step("QLV/usage/view of the line curve again", "QLV", "QLV/usage/view", line);
    }
    const auto table = [](const char* orderBy, const char* order, uint64_t current, const char* range = "") {
        return R"({"rankId":"svc_0","type":"usage_curve","pageSize":50,"currentPage":)" + std::to_string(current) +
               R"(,"orderBy":")" + orderBy + R"(","order":")" + order + "\"" + range + "}";
    };
    const auto step = [&](const std::string& name, const std::string& params, rapidjson::Document* answer = nullptr) {
        return backend.Step("QLV/table/view " + name, "QLV", "QLV/table/view", params, answer);
    };
    rapidjson::Document first;
    step("page 1 by time (the first table page)", table("ts", "ascend", 1), &first);
    const uint64_t lastPage = (first["body"]["totalNum"].GetUint64() + 49) / 50;
    step("page 2 by time", table("ts", "ascend", 2));
    step("last page by time", table("ts", "ascend", lastPage));
    step("page 1 by a value column (a new order)", table("s2", "descend", 1));
    step("last page by the value column", table("s2", "descend", lastPage));
    step("page 2 by the value column", table("s2", "descend", 2));
    step("page 1 by another value column (a third order)", table("s1", "ascend", 1));
    step("page 1 in the view's own order", table("", "", 1));
    step("page 1 by the value column again", table("s2", "descend", 1));
    const char* range = R"(,"startTime":"1000000","endTime":"6000000")";
    step("page 1 of a range by time (the range's first page)", table("ts", "ascend", 1, range));
    step("page 1 of the range by a value column", table("s2", "descend", 1, range));
    std::string columns = "\"ts\"";
    for (size_t i = 1; i <= series; ++i) {
        columns += ",\"s" + std::to_string(i) + "\"";
    }
    const std::string select = "SELECT " + columns + " FROM \"usage_curve\"";
    if (!importEnded) {
        // The bare reads are no figure beside an import still going on.
        std::printf("  (no bare reads: the import may still go on); backend peak RSS %.0f MiB; load %s\n",
                    backend.PeakRssMiB(), Bench::LoadAverage().c_str());
        return;
    }
    std::printf("  baseline, same run: bare reads of the view as texts: in its own order %.1f ms; ordered by time "
                "%.1f ms; ordered by a value column as the table orders %.1f ms\n",
                Bench::TimedFileRead(imported, select, true),
                Bench::TimedFileRead(imported, select + " ORDER BY \"ts\"", true),
                Bench::TimedFileRead(imported, select + " ORDER BY \"s2\" DESC, " + columns, true));
    std::printf("  backend peak RSS %.0f MiB; load %s\n", backend.PeakRssMiB(), Bench::LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t rows = Bench::ArgValue(argc, argv, "rows", 2000000);
    const size_t series = Bench::ArgValue(argc, argv, "series", 3);
    const size_t runs = Bench::ArgValue(argc, argv, "runs", 3);
    const size_t sources = Bench::ArgValue(argc, argv, "sources", 0);
    const std::string part = Bench::ArgText(argc, argv, "part", "all");
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    Vorn::Test::TempDir temp("pendrask-bench-qlv-curve");
    std::filesystem::create_directories(temp / "svc");
    const std::string path = (temp / "svc" / "grevlo_service_parsed.db").string();
    const auto generated = Bench::Time([&] {
        Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_service_db.py",
                                        {"--rows", std::to_string(rows), "--series", std::to_string(series), "--seed",
                                         "7", "--sources", std::to_string(sources), "--aligned",
                                         Bench::ArgText(argc, argv, "aligned", "0"), "--out", path});
    });
    std::printf("generated %zu rows in %zu sources in %.1f s\n", rows, sources, generated);
    if (part == "wire" || part == "all") {
        OverTheWire(argc, argv, temp / "svc", series, sources);
    }
    if (part == "wire" || sources > 0) {
        // The sources' rows are only in the parsed database once an import merged them.
        return 0;
    }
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
