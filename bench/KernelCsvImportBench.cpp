// Throughput of the kernel CSV import (KernelParse::ParseRank to the rank's completed state,
// "FINISH" checked), one rank alone, four ranks together and four one after another, in rows
// per second, against a bare loop of prepared 600-row inserts of the same rows (converted
// beforehand) in one transaction, measured in the same run on the same file.
//
//   bench_KernelCsvImportBench [--rows=1000000] [--counters=30] [--ranks=4] [--seed=7]
//
// The rank comes from the seeded generator (scripts/gen_kernel_csv.py) in a temporary folder
// removed at the end; the other ranks are copies of it. Every measured step runs in a child
// process of its own (its peak RSS is printed); the parent never makes the parser, whose pool
// threads a forked child would lack.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/KernelParse.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vorn::Module;
using namespace Vorn::Module::Summary;

struct Options {
    int64_t rows = 1000000;
    int counters = 30;
    int ranks = 4;
    int64_t seed = 7;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"rows", "counters", "ranks", "seed"});
    options.rows = Bench::ArgNumber(argc, argv, "rows", options.rows);
    options.counters = Bench::ArgNumber(argc, argv, "counters", options.counters);
    options.ranks = Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

using Measured = Vorn::Bench::TimedChild;
using Vorn::Bench::SecondsInChild;

std::string Db(const fs::path& folder)
{
    return (folder / "morvenic_data.db").string();
}

// Imports the ranks (all queued at once, or one after another) and waits until each is done.
double Import(const std::vector<fs::path>& folders, bool together)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetImportResponded();
    std::vector<std::string> ids;
    const auto start = Clock::now();
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string db = Db(folders[i]);
        if (!KernelParse::Instance().ParseRank({db, folders[i].string(), db, "rank" + std::to_string(i), "0"})) {
            throw std::runtime_error("no kernel files in " + folders[i].string());
        }
        ids.push_back(db);
        if (!together) {
            statuses.WaitParseFinished({db});
        }
    }
    statuses.WaitParseFinished(ids);
    const double seconds = Bench::Seconds(Clock::now() - start);
    for (const auto& db : ids) {
        TextSummaryDataBase check(std::make_shared<std::recursive_mutex>());
        if (!check.OpenDb(db, false) || !check.IsParseFinished()) {
            throw std::runtime_error("the import of " + db + " did not finish");
        }
    }
    return seconds;
}

// The rows of the file as the import converts them, and their counter headers.
std::vector<KernelDetailRow> ConvertFile(const std::string& path, std::vector<std::string>& counters)
{
    std::ifstream in(path);
    std::string line;
    KernelFileState state;
    std::vector<KernelDetailRow> rows;
    bool header = true;
    while (std::getline(in, line)) {
        const auto fields = KernelParse::SplitCsvLine(line);
        if (header) {
            std::string error;
            if (!KernelParse::AnalyseHeaders(fields, state, error)) {
                throw std::runtime_error("bad header: " + error);
            }
            header = false;
        } else if (fields.size() == state.headerIndex.size()) {
            rows.push_back(KernelParse::ConvertRow(state, fields, "0"));
        }
    }
    counters = state.counterHeaders;
    return rows;
}

double BareInserts(const fs::path& folder, const fs::path& bareDb)
{
    std::vector<std::string> counters;
    const auto rows = ConvertFile((folder / "kernel_details.csv").string(), counters);
    TextSummaryDataBase database(std::make_shared<std::recursive_mutex>());
    if (!database.OpenDb(bareDb.string(), false) || !database.CreateKernelTable() ||
        !database.ExtendTableColumns("kernel_detail", counters) || !database.PrepareInsertStatement(counters)) {
        throw std::runtime_error("cannot create " + bareDb.string());
    }
    const size_t batch = static_cast<size_t>(database.BatchRows());
    const auto start = Clock::now();
    database.ExecSql("BEGIN");
    std::vector<KernelDetailRow> chunk;
    for (size_t first = 0; first < rows.size(); first += batch) {
        chunk.assign(rows.begin() + static_cast<std::ptrdiff_t>(first),
                     rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), first + batch)));
        database.InsertKernelDetails(chunk, counters);
    }
    database.ExecSql("COMMIT");
    return Bench::Seconds(Clock::now() - start);
}

fs::path CopyRank(const fs::path& rank, const fs::path& folder)
{
    fs::create_directories(folder);
    fs::copy_file(rank / "kernel_details.csv", folder / "kernel_details.csv", fs::copy_options::overwrite_existing);
    return folder;
}

void RemoveDatabases(const std::vector<fs::path>& folders)
{
    for (const auto& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".csv") {
                fs::remove(entry.path());
            }
        }
    }
}

void Report(const char* what, const Measured& measured, double rows, double bare)
{
    std::printf("  %-28s %7.2f s  %9.0f rows/s  peak %5ld MiB  (%.2f of the bare inserts' rate)\n", what,
                measured.seconds, rows / measured.seconds, measured.peakMiB, bare / measured.seconds);
}

void Run(const Options& options)
{
    const Vorn::Test::TempDir work("pendrask-kernel-bench");
    const fs::path rank = work.Path() / "rank0";
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_kernel_csv.py",
                                        {"--out", rank.string(), "--rows", std::to_string(options.rows), "--counters",
                                         std::to_string(options.counters), "--seed", std::to_string(options.seed)}) !=
        0) {
        throw std::runtime_error("the generator failed");
    }
    const double rows = static_cast<double>(options.rows);
    const Measured bare = SecondsInChild([&] { return BareInserts(rank, work.Path() / "bare.db"); });
    fs::remove(work.Path() / "bare.db");
    const Measured alone = SecondsInChild([&rank] { return Import({rank}, true); });
    RemoveDatabases({rank});
    std::printf("%lld lines, %d counter columns\n", static_cast<long long>(options.rows), options.counters);
    Report("bare 600-row inserts", bare, rows, bare.seconds);
    Report("import, one rank", alone, rows, bare.seconds);
    if (options.ranks <= 1) {
        return;
    }
    std::vector<fs::path> ranks{rank};
    for (int i = 1; i < options.ranks; ++i) {
        ranks.push_back(CopyRank(rank, work.Path() / ("rank" + std::to_string(i))));
    }
    const double total = rows * options.ranks;
    const Measured together = SecondsInChild([&ranks] { return Import(ranks, true); });
    RemoveDatabases(ranks);
    const Measured inTurn = SecondsInChild([&ranks] { return Import(ranks, false); });
    Report("import, ranks together", together, total, bare.seconds * options.ranks);
    Report("import, one after another", inTurn, total, bare.seconds * options.ranks);
}

}  // namespace

int main(int argc, char** argv)
{
    return Bench::RunMain([&]() { Run(ParseOptions(argc, argv)); });
}
