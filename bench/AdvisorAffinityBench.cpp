// The affinity-API advice on a generated profiler database (framework calls on 16 threads,
// names cycling through runs that match rules and runs that do not), against the bare query of
// the same slices in the same run (the trace query's statement, every row read into texts);
// then the CSV export of the kept rows into the project's folder against a bare loop writing
// the same cells, and the peak RSS.
//
// Over the WebSocket ("wire"): the same file imported into the backend, then pages as a user
// asks them (the first page, later pages, a repeat, new orders, the export), each timed from
// request to answer, beside a bare read of the calls and the ordered statement on the imported
// file in the same run, and the backend's peak RSS.
//
//   bench_AdvisorAffinityBench [--slices=N] [--part=process|wire|all] [--backend=PATH]
//                              [--db=FILE] [--tiedChildEvery=K]
//
// Everything is written into a temporary folder, removed at the end. "--backend" names the backend the wire part starts (an
// old build, to run old and new in turn); "--db" imports another profiler database instead of
// the generated one; with "--tiedChildEvery" every K-th call has a nested call starting in the
// same nanosecond (see bench/FrameworkCallsDb.h).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/AffinityCsvBareLoop.h"
#include "bench/FrameworkCallsDb.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ParamsParser.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/advisor/AffinityApiAdvice.h"
#include "modules/advisor/AffinityApiExport.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/timeline/sql/AffinityCallScan.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/advisor/AffinityTextMatching.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Exec;
using Bench::THREADS;

// The trace query's statement with every row read into texts, as the advice reads it.
double BareQuery(const std::string& path, size_t& rows)
{
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    const double seconds = Bench::Time([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection,
                           "SELECT py.ROWID as id, str.value as name, py.startNs - 1000 as startTime, py.endNs - 1000 "
                           "as endTime, py.globalTid as pid, 'pytorch' as tid, py.depth as depth FROM PYTORCH_API py "
                           "JOIN STRING_IDS str ON py.name = str.id WHERE (str.value LIKE 'aten::%' OR str.value LIKE "
                           "'npu::%') ORDER BY py.globalTid ASC, py.startNs ASC",
                           -1, &statement, nullptr);
        std::vector<std::string> texts;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 4)));
            ++rows;
        }
        sqlite3_finalize(statement);
    });
    sqlite3_close(connection);
    return seconds;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The export of the kept rows of `query` as a user asks it (the file written into the project
// "bench" at `folder` straight from the kept rows), against a bare loop writing the same rows'
// cells and numbers, made into the answer's items beforehand, into the same CSV.
void MeasureKeptExport(const Vorn::Module::Advisor::AffinityApiQuery& query, const std::filesystem::path& folder)
{
    using Vorn::Module::Advisor::AffinityApiExporter;
    Vorn::Module::Advisor::AffinityApiQuery all = query;
    all.current = 1;
    all.pageSize = 4294967295U;
    Vorn::Protocol::AffinityAPIResponse page;
    int32_t code = 0;
    const double made = Bench::Time([&] { Vorn::Module::Advisor::QueryAffinityApi(all, page, code); });
    const std::vector<Vorn::Protocol::AffinityAPIItem>& items = page.data;
    Vorn::Protocol::ExportAffinityAPIRequest request;
    request.rankId = query.rankId;
    request.projectName = "bench";
    request.orderBy = query.orderBy;
    request.order = query.order;
    AffinityApiExporter exporter;
    Vorn::Protocol::ExportAffinityAPIResponse response;
    std::string failure;
    bool exportedOk = false;
    const double exported = Bench::Time([&] { exportedOk = exporter.Export(request, response, code, failure); });
    if (!exportedOk) {
        std::fprintf(stderr, "the export failed with %d: %s\n", code, failure.c_str());
        return;
    }
    const std::string text = ReadWholeFile(response.filePath);
    std::filesystem::remove(response.filePath);
    const std::string path = (folder / "bare_export.csv").string();
    std::string bareText;
    const double bare = Bench::Time([&] {
        bareText = "\xEF\xBB\xBFName,Origin API,Replacement API,Start Time,Duration(ns),Process Id,Thread Id,Notes\n";
        for (const auto& item : items) {
            const auto cell = [&bareText](const std::string& value) {
                Bench::AppendBareCell(bareText, value);
                bareText += ',';
            };
            cell(item.name);
            cell(item.originAPI);
            cell(item.replaceAPI);
            cell(std::to_string(item.startTime));
            cell(std::to_string(item.duration));
            cell(item.pid);
            cell(item.tid);
            bareText += item.note;
            bareText += '\n';
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bareText.data(), static_cast<std::streamsize>(bareText.size()));
    });
    std::printf("export of the kept %zu rows: %.3f s; bare loop %.3f s (%.2fx), %s text of %.1f MiB; the rows as "
                "items beforehand %.3f s\n",
                items.size(), exported, bare, exported / bare, bareText == text ? "the same" : "a DIFFERENT",
                static_cast<double>(text.size()) / 1048576.0, made);
    std::filesystem::remove(path);
}

// The project the in-process export writes into: `folder`, its log folder beside.
void RecordBenchProject(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "log");
    Vorn::Server::ParamsParser::Instance()->GetOption().logPath = (folder / "log").string();
    Vorn::Module::Global::ProjectExplorerInfo project;
    project.projectName = "bench";
    project.fileName = folder.string();
    auto record = std::make_shared<Vorn::Module::Global::ParseFileInfo>();
    record->parseFilePath = folder.string();
    record->subId = folder.string();
    project.subIdIndex.emplace(record->subId, record);
    Vorn::Module::Global::ProjectExplorerManager::Instance().SaveProjectExplorerInfo(project, true);
}

// The pages a user asks over the WebSocket after importing the file at `generated`.
void OverTheWire(int argc, char** argv, const std::string& generated)
{
    Vorn::Test::TempDir work("pendrask-advisor-bench-wire");
    std::printf("over the WebSocket, load %s:\n", Bench::LoadAverage().c_str());
    Bench::WireBackend backend(argc, argv);
    std::string card;
    const std::string imported = Bench::ImportProfilerCopy(backend, work.Path(), generated, card);
    Bench::AdvicePagesAsAUserAsks(backend, card, "advisor/affinity_api");
    backend.Step("exportAffinityAPI after the pages", "advisor", "advisor/exportAffinityAPI",
                 R"({"rankId":")" + card + R"(","orderBy":"startTime","order":"ascend"})");
    const std::string calls = "SELECT py.ROWID, str.value, py.startNs, py.endNs, py.globalTid, py.depth FROM "
                              "PYTORCH_API py JOIN STRING_IDS str ON py.name = str.id WHERE (str.value LIKE "
                              "'aten::%' OR str.value LIKE 'npu::%')";
    std::printf("  baseline, same run: a bare read of the calls %.1f ms; the ordered statement %.1f ms\n",
                Bench::TimedFileRead(imported, calls),
                Bench::TimedFileRead(imported, calls + " ORDER BY py.globalTid ASC, py.startNs ASC"));
    std::printf("  backend peak RSS %.0f MiB; load %s\n", backend.PeakRssMiB(), Bench::LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t slices = Bench::ArgValue(argc, argv, "slices", 1000000);
    const std::string part = Bench::ArgText(argc, argv, "part", "all");
    Vorn::Test::TempDir folder("pendrask-advisor-bench");
    const std::string path = (folder / "profiler.db").string();
    const size_t tiedChildEvery = Bench::ArgValue(argc, argv, "tiedChildEvery", 0);
    const double generated = Bench::Time([&] { Bench::GenerateFrameworkCalls(path, slices, tiedChildEvery); });
    std::printf("generated %zu slices in %.1f s\n", slices, generated);
    if (part == "wire" || part == "all") {
        OverTheWire(argc, argv, Bench::ArgText(argc, argv, "db", path));
    }
    if (part == "wire") {
        return 0;
    }
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000, 1000 + slices * 100);
    const Vorn::Test::ScopedTraceDatabase trace("bench", path, Vorn::Module::Timeline::DataType::DB);

    // The first read warms the file cache; the second is the baseline.
    size_t bareRows = 0;
    BareQuery(path, bareRows);
    bareRows = 0;
    const double bare = BareQuery(path, bareRows);
    Vorn::Module::Advisor::AffinityApiQuery query;
    query.rankId = "bench";
    query.orderBy = "duration";
    query.order = "descend";
    query.current = 1;
    query.pageSize = 10;
    // The trace query alone, then the two roads over it in the same run: the calls as items
    // with their own strings, matched and sorted on texts (the plain road, the tests' oracle),
    // and the calls in one table of shared texts, matched by name id and sorted on numbers.
    const auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId("bench"));
    Vorn::Module::Advisor::AdvisorQueryParams record;
    record.orderBy = std::string("duration");
    record.order = std::string("DESC");
    const auto firstNames = Vorn::Module::Advisor::CollectFirstApiNames(Vorn::Module::Advisor::AffinityApiRules());
    std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> calls;
    std::map<uint64_t, std::vector<uint32_t>> positions;
    const double traceQuery = Bench::Time([&] { database->QueryAffinityApi(record, firstNames, 1000, calls, positions); });
    std::vector<Vorn::Module::Advisor::AffinityApiMatch> matches;
    const double stringMatch = Bench::Time([&] {
        for (const auto& [group, groupCalls] : calls) {
            AffinityTextMatching::MatchRulesByText(groupCalls, positions[group], matches);
        }
    });
    const double stringSort =
        Bench::Time([&] { AffinityTextMatching::SortRowsByText(matches, record.orderBy, record.order); });
    auto matched = std::make_shared<Vorn::Module::Advisor::AffinityMatches>();
    const double tableQuery =
        Bench::Time([&] { database->QueryAffinityCallTable(record, firstNames, 1000, matched->table); });
    const double tableMatch =
        Bench::Time([&] { matched->rows = Vorn::Module::Advisor::MatchAffinityApiRules(matched->table); });
    Vorn::Module::Advisor::AffinityAdvice advice;
    const double tableSort = Bench::Time(
        [&] { advice.order = Vorn::Module::Advisor::SortAffinityAdviceRows(*matched, record.orderBy, record.order); });
    advice.base = matched;
    // The scan of the calls alone, timed twice.
    const auto isListed = [&firstNames](const std::string& name) { return firstNames.count(name) != 0; };
    for (int round = 0; round < 2; ++round) {
        Vorn::Module::Timeline::AffinityCallTable scanned;
        const double scan = Bench::Time(
            [&] { Vorn::Module::Timeline::ScanAffinityCallTable(*database, {0, 0, 1000}, isListed, scanned); });
        std::printf("scan of the calls: %.3f s (%zu calls)\n", scan, scanned.calls.size());
    }
    std::printf("road before: trace query %.3f s, matching %.3f s, sort %.3f s (%zu rows)\n", traceQuery,
                stringMatch, stringSort, matches.size());
    std::printf("road now: call table %.3f s, matching %.3f s, sort %.3f s (%zu rows, %zu calls, %zu texts)\n",
                tableQuery, tableMatch, tableSort, advice.order.size(), matched->table.calls.size(),
                matched->table.texts.size());
    bool same = matches.size() == advice.order.size();
    for (size_t i = 0; same && i < matches.size(); ++i) {
        const auto row = Vorn::Module::Advisor::MatchAt(advice, i);
        same = row.id == matches[i].id && row.originApi == matches[i].originApi && row.start == matches[i].start;
    }
    std::printf("the two roads' rows are %s\n", same ? "the same" : "DIFFERENT");
    calls.clear();
    matches.clear();
    advice = {};
    matched.reset();
    Vorn::Protocol::AffinityAPIResponse response;
    int32_t code = 0;
    bool ok = false;
    const double page = Bench::Time([&] { ok = Vorn::Module::Advisor::QueryAffinityApi(query, response, code); });
    if (!ok) {
        std::cerr << "the affinity query failed with " << code << std::endl;
        return 1;
    }
    RecordBenchProject(folder.Path());
    MeasureKeptExport(query, folder.Path());
    MeasureKeptExport(query, folder.Path());
    std::printf("bare query: %.2f s (%zu rows); trace query alone: %.2f s (%.2fx); affinity_api page 1: %.2f s "
                "(%llu rows advised), %.2fx\n",
                bare, bareRows, traceQuery, traceQuery / bare, page, static_cast<unsigned long long>(response.count),
                page / bare);
    std::printf("peak RSS %lld MiB\n", static_cast<long long>(Bench::PeakRssMiB()));
    return 0;
}
