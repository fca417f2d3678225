// Throughput of the memory CSV import (MemoryParse::ParseRankEntry to the rank's completed
// state, "FINISH" checked), one rank alone and four ranks together, in MB of CSV per second,
// against two baselines measured in the same run on the same files:
//   - reading and converting every row without a database (one thread);
//   - a bare loop of prepared 100-row inserts of the same rows (converted beforehand), in
//     autocommit on one connection, as the import writes them.
//
//   bench_MemoryCsvImportBench [--bytes=104857600] [--ranks=4] [--seed=7] [--rank=<folder>]
//
// --bytes is the size of each of operator_memory and memory_record. The rank comes from the
// seeded generator (scripts/gen_memory_csv.py) in a temporary folder removed at the end (or
// from --rank); the other ranks are copies of it. Every measured step runs in a child process
// of its own; the parent never makes the parser, whose pool threads a forked child would lack.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/BenchChildProcess.h"
#include "common/CsvUtil.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/memory/MemoryCsvRows.h"
#include "modules/memory/MemoryParse.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Vorn::Bench::SecondsInChild;
using namespace Vorn::Module;
using namespace Vorn::Module::Memory;

// An empty `rank` means that the input is generated; `bytes` and `seed` matter only then.
struct Options {
    int64_t bytes = 104857600;
    int ranks = 4;
    int64_t seed = 7;
    std::string rank;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"bytes", "ranks", "seed", "rank"});
    options.bytes = Bench::ArgNumber(argc, argv, "bytes", options.bytes);
    options.ranks = Bench::ArgNumber(argc, argv, "ranks", options.ranks);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    options.rank = Bench::ArgText(argc, argv, "rank", options.rank);
    return options;
}

// Takes the list from the parser's own grouping of the folder, so the sizes, the copies and the
// conversion all cover the files the import would pick, and unrelated files in the folder don't
// count.
std::vector<std::string> CsvFiles(const fs::path& folder)
{
    const MemoryFilePairs pairs = MemoryParse::GetMemoryFilePairs(folder.string());
    std::vector<std::string> files;
    // Pointers, so that the four lists are walked without being copied.
    for (const auto* kind :
         {&pairs.operatorMemoryFiles, &pairs.memoryRecordFiles, &pairs.staticOpMemFiles, &pairs.npuModuleMemFiles}) {
        files.insert(files.end(), kind->begin(), kind->end());
    }
    return files;
}

// Decimal megabytes, 10^6 bytes each: two files of 104857600 bytes make 209.7 MB. Each rate
// printed by Run rests on this unit.
double Megabytes(const std::vector<std::string>& files)
{
    uintmax_t bytes = 0;
    for (const auto& file : files) {
        bytes += fs::file_size(file);
    }
    return static_cast<double>(bytes) / 1e6;
}

// ---- The import ----

// Imports the ranks at once and waits until each is completed; the seconds it took.
double Import(const std::vector<fs::path>& folders)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetImportResponded();
    std::vector<std::string> ids;
    const auto start = Clock::now();
    for (size_t i = 0; i < folders.size(); ++i) {
        // The same string is the database path, the id passed to the parser and the id waited for
        // below.
        const std::string db = (folders[i] / "morvenic_data.db").string();
        // All ranks are started before any is waited for. Waiting inside this loop would run them
        // one after another and the joint figure would no longer show them sharing the machine.
        if (!MemoryParse::Instance().ParseRankEntry({db, db, folders[i].string(), "rank" + std::to_string(i)})) {
            throw std::runtime_error("no memory files in " + folders[i].string());
        }
        ids.push_back(db);
    }
    statuses.WaitParseFinished(ids);
    // Read before the checks, so reopening the databases is not part of the import's time.
    const double seconds = Bench::Seconds(Clock::now() - start);
    // The end of the wait is not taken as proof of success. Each database is opened again and must
    // carry the finished mark, so a broken import ends in an error and not in a flattering rate.
    for (const auto& db : ids) {
        TextMemoryDataBase check(std::make_shared<std::recursive_mutex>());
        if (!check.OpenDb(db, false) || !check.IsParseFinished()) {
            throw std::runtime_error("the import of " + db + " did not finish");
        }
    }
    return seconds;
}

// ---- Baselines ----

struct RankRows {
    // One list per kind of file, filled by ConvertRank and read by InsertAll. Text is bound
    // without a copy, so the lists must stay alive and unchanged while their rows are being
    // inserted.
    std::vector<OperatorMemoryRow> operators;
    std::vector<MemoryRecordRow> records;
    std::vector<StaticOpMemRow> staticOps;
    std::vector<NpuModuleMemRow> modules;
};

// Reads one file as the readers do and hands every converted row to `keep`.
template <typename Convert>
void ConvertFile(const std::string& path, bool (*checkHeader)(HeaderColumns&, const CsvCells&, std::string*),
                 Convert convert)
{
    std::ifstream in(path);
    std::string line;
    HeaderColumns columns;
    // The first line must pass checkHeader, which receives `columns` to fill; the later lines are
    // then read against it. A file without any line yields no rows and no error here.
    bool header = true;
    while (std::getline(in, line)) {
        const CsvCells cells = Vorn::StringUtil::SplitCsvLine(line);
        if (header) {
            if (cells.empty() || !checkHeader(columns, cells, nullptr)) {
                throw std::runtime_error("bad header in " + path);
            }
            header = false;
        } else if (cells.size() == columns.size()) {
            // Reached only by lines with as many cells as the header has columns: under a
            // 15-column header, a line of 14 cells is passed over without an error.
            convert(columns, cells);
        }
    }
}

// Every row of the rank's files, kept when `rows` is given.
void ConvertRank(const fs::path& folder, RankRows* rows)
{
    const MemoryFilePairs pairs = MemoryParse::GetMemoryFilePairs(folder.string());
    size_t converted = 0;
    // Counts each converted row even when there is no list to keep it in, so the convert-only run
    // does the full conversion without the cost of storing. The row is taken by value and moved
    // into the list.
    const auto keep = [&converted](auto* list, auto row) {
        ++converted;
        if (list != nullptr) {
            list->push_back(std::move(row));
        }
    };
    for (const auto& file : pairs.operatorMemoryFiles) {
        ConvertFile(file, &CheckOperatorMemoryHeader, [&](const HeaderColumns& columns, const CsvCells& cells) {
            // With `rows` null this passes a null pointer of the right list type, which lets the
            // generic lambda compile for both uses. The other three kinds work the same way.
            keep(rows ? &rows->operators : nullptr, ParseOperatorMemoryRow(columns, cells));
        });
    }
    for (const auto& file : pairs.memoryRecordFiles) {
        ConvertFile(file, &CheckMemoryRecordHeader, [&](const HeaderColumns& columns, const CsvCells& cells) {
            keep(rows ? &rows->records : nullptr, ParseMemoryRecordRow(columns, cells));
        });
    }
    for (const auto& file : pairs.staticOpMemFiles) {
        ConvertFile(file, &CheckStaticOpMemHeader, [&](const HeaderColumns& columns, const CsvCells& cells) {
            keep(rows ? &rows->staticOps : nullptr, ParseStaticOpMemRow(columns, cells));
        });
    }
    for (const auto& file : pairs.npuModuleMemFiles) {
        ConvertFile(file, &CheckNpuModuleMemHeader, [&](const HeaderColumns& columns, const CsvCells& cells) {
            keep(rows ? &rows->modules : nullptr, ParseNpuModuleMemRow(columns, cells, 1024.0));
        });
    }
    // Guards the baseline: a folder that yields no rows would give a time near zero and make the
    // ratios meaningless.
    if (converted == 0) {
        throw std::runtime_error("no rows converted");
    }
}

// Binds every value of one row from `index` on.
void Bind(sqlite3_stmt* statement, int& index, const std::string& text)
{
    // SQLITE_STATIC makes SQLite keep the pointer and not copy the text, so the string must live
    // until the statement has been stepped. `index` is a reference and moves on with each value,
    // which lets one counter run across the columns and rows of a batch.
    sqlite3_bind_text(statement, index++, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
void Bind(sqlite3_stmt* statement, int& index, double value)
{
    sqlite3_bind_double(statement, index++, value);
}
void Bind(sqlite3_stmt* statement, int& index, int64_t value)
{
    sqlite3_bind_int64(statement, index++, value);
}
// The comma fold runs from left to right, so the values take consecutive parameters in the order
// in which they are passed.
template <typename... Values>
void BindAll(sqlite3_stmt* statement, int& index, const Values&... values)
{
    (Bind(statement, index, values), ...);
}

void BindRow(sqlite3_stmt* statement, int& index, const OperatorMemoryRow& row)
{
    // The order must match the column list of OperatorInsertSql. SQLite's loose typing would
    // accept most swaps silently. Each row takes 15 parameters, so a batch of 100 takes 1500.
    BindAll(statement, index, row.name, row.size, row.allocationTime, row.releaseTime, row.activeReleaseTime,
            row.duration, row.activeDuration, row.allocationTotalAllocated, row.allocationTotalReserved,
            row.allocationTotalActive, row.releaseTotalAllocated, row.releaseTotalReserved, row.releaseTotalActive,
            row.streamPtr, row.deviceId);
}
void BindRow(sqlite3_stmt* statement, int& index, const MemoryRecordRow& row)
{
    // Seven values in the order of RecordInsertSql, with device and stream ahead of the timestamp.
    BindAll(statement, index, row.component, row.total_allocated, row.total_reserve, row.total_active, row.deviceId,
            row.stream, row.timestamp);
}
void BindRow(sqlite3_stmt* statement, int& index, const StaticOpMemRow& row)
{
    BindAll(statement, index, row.deviceId, row.opName, row.modelName, row.graphId, row.nodeIndexStart,
            row.nodeIndexEnd, row.size);
}
void BindRow(sqlite3_stmt* statement, int& index, const NpuModuleMemRow& row)
{
    BindAll(statement, index, row.component, row.timestamp, row.total_reserved, row.deviceId);
}

// Full 100-row batches of `rows` through one prepared statement; the rest row by row.
template <typename Record>
void InsertAll(sqlite3* connection, const std::vector<Record>& rows, const std::string& batchSql,
               const std::string& singleSql)
{
    // Has to equal the 100 that the callers pass when they build `batchSql`; otherwise the bound
    // rows and the statement's parameters would not line up.
    constexpr size_t BATCH = TextMemoryDataBase::CACHE_SIZE;
    sqlite3_stmt* batch = nullptr;
    sqlite3_stmt* single = nullptr;
    sqlite3_prepare_v2(connection, batchSql.c_str(), -1, &batch, nullptr);
    sqlite3_prepare_v2(connection, singleSql.c_str(), -1, &single, nullptr);
    size_t first = 0;
    // For 250 rows this runs at 0 and 100 and leaves `first` at 200, so the last 50 rows go
    // through `single`. Adding BATCH to `first`, and not subtracting it from the unsigned size,
    // keeps the test right for lists shorter than a batch.
    for (; first + BATCH <= rows.size(); first += BATCH) {
        // Restarts for each batch but not for each row: the second operator row of a batch begins
        // at parameter 16.
        int index = 1;
        for (size_t i = first; i < first + BATCH; ++i) {
            BindRow(batch, index, rows[i]);
        }
        // No transaction is open, so each step commits by itself: 250 rows cost 2 + 50 commits.
        sqlite3_step(batch);
        sqlite3_reset(batch);
    }
    for (; first < rows.size(); ++first) {
        int index = 1;
        BindRow(single, index, rows[first]);
        sqlite3_step(single);
        sqlite3_reset(single);
    }
    sqlite3_finalize(batch);
    sqlite3_finalize(single);
}

double BareInserts(const fs::path& folder, const fs::path& bareDb)
{
    RankRows rows;
    // Conversion is finished before the clock starts, so the result is the cost of inserting
    // alone.
    ConvertRank(folder, &rows);
    {
        // The database class creates the tables, so they fit the insert texts taken from the same
        // class. The inner scope ends this object before the bare connection is opened.
        TextMemoryDataBase schema(std::make_shared<std::recursive_mutex>());
        if (!schema.OpenDb(bareDb.string(), false) || !schema.CreateMemoryTables()) {
            throw std::runtime_error("cannot create " + bareDb.string());
        }
    }
    sqlite3* connection = nullptr;
    sqlite3_open(bareDb.c_str(), &connection);
    // WAL mode is stored in the database file, but `synchronous` belongs to the connection and has
    // to be set on this one. When it is off, SQLite doesn't wait for the disk at each commit,
    // which matters with so many small ones.
    sqlite3_exec(connection, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    InsertAll(connection, rows.operators, TextMemoryDataBase::OperatorInsertSql(100),
              TextMemoryDataBase::OperatorInsertSql(1));
    InsertAll(connection, rows.records, TextMemoryDataBase::RecordInsertSql(100), TextMemoryDataBase::RecordInsertSql(1));
    InsertAll(connection, rows.staticOps, TextMemoryDataBase::StaticOpInsertSql(100),
              TextMemoryDataBase::StaticOpInsertSql(1));
    InsertAll(connection, rows.modules, TextMemoryDataBase::ComponentInsertSql(100),
              TextMemoryDataBase::ComponentInsertSql(1));
    // Taken before the close, where SQLite may still move the WAL content into the main file; that
    // work is not counted.
    const double seconds = Bench::Seconds(Clock::now() - start);
    sqlite3_close(connection);
    return seconds;
}

// ---- Inputs ----

fs::path MakeRank(const Options& options, const fs::path& folder)
{
    if (!options.rank.empty()) {
        return options.rank;
    }
    const auto start = Clock::now();
    if (Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_memory_csv.py",
                                        {"--out", folder.string(), "--size", std::to_string(options.bytes), "--seed",
                                         std::to_string(options.seed), "--shape", "full"}) != 0) {
        throw std::runtime_error("the generator failed");
    }
    // The generator's time is only printed here and enters none of the measured steps.
    std::printf("generated %.0f MB in %.1f s\n", Megabytes(CsvFiles(folder)), Bench::Seconds(Clock::now() - start));
    return folder;
}

// A copy of the rank's CSV files in `folder`.
fs::path CopyRank(const fs::path& rank, const fs::path& folder)
{
    fs::create_directories(folder);
    // Copies only the input files, flat and by file name, so a database lying in the source folder
    // does not come along.
    for (const auto& file : CsvFiles(rank)) {
        fs::copy_file(file, folder / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    }
    return folder;
}

void RemoveDatabases(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".csv") {
            fs::remove(entry.path());
        }
    }
}

// Runs the steps one after another, each in a child, so that no step inherits memory or parser
// state from an earlier one and none competes with another for the cores.
void Run(const Options& options)
{
    const Vorn::Test::TempDir work("pendrask-memory-bench");
    const fs::path rank = MakeRank(options, work.Path() / "rank0");
    const double megabytes = Megabytes(CsvFiles(rank));

    const double convert = SecondsInChild([&rank] {
        const auto start = Clock::now();
        ConvertRank(rank, nullptr);
        return Bench::Seconds(Clock::now() - start);
    }).seconds;
    const double bare = SecondsInChild([&] { return BareInserts(rank, work.Path() / "bare.db"); }).seconds;
    fs::remove(work.Path() / "bare.db");
    // An import should start without a database from an earlier run. The same is done after the
    // single import, because this folder takes part in the joint one too.
    RemoveDatabases(rank);
    const double alone = SecondsInChild([&rank] { return Import({rank}); }).seconds;
    RemoveDatabases(rank);

    std::printf("one rank, %.0f MB of CSV\n", megabytes);
    std::printf("  read and convert only   %7.2f s  %7.1f MB/s\n", convert, megabytes / convert);
    std::printf("  bare 100-row inserts    %7.2f s  %7.1f MB/s\n", bare, megabytes / bare);
    // Both ratios are rates over rates, in which the megabytes cancel out. If converting takes 2 s
    // and the import 4 s, the import reaches 0.50 of the convert-only rate.
    std::printf("  import                  %7.2f s  %7.1f MB/s  (%.2f of convert-only, %.2f of bare inserts)\n", alone,
                megabytes / alone, convert / alone, bare / alone);
    if (options.ranks <= 1) {
        return;
    }
    // The first rank is the original folder and the copies are numbered from 1, so four ranks need
    // three copies.
    std::vector<fs::path> ranks{rank};
    for (int i = 1; i < options.ranks; ++i) {
        ranks.push_back(CopyRank(rank, work.Path() / ("rank" + std::to_string(i))));
    }
    const double together = SecondsInChild([&ranks] { return Import(ranks); }).seconds;
    // Multiplying is enough because the copies hold the same files as the first rank.
    const double total = megabytes * options.ranks;
    std::printf("%d ranks together, %.0f MB of CSV\n", options.ranks, total);
    // Compares the joint rate with single-rank rates. With 210 MB per rank, four ranks in 8 s make
    // 105 MB/s; if one rank alone took 4 s, or 52.5 MB/s, the last figure is 2.00x. The baselines
    // use one thread, so their ratios can exceed 1 here.
    std::printf("  import                  %7.2f s  %7.1f MB/s  (%.2f of convert-only, %.2f of bare inserts, "
                "%.2fx one rank's rate)\n",
                together, total / together, (total / together) / (megabytes / convert),
                (total / together) / (megabytes / bare), (total / together) / (megabytes / alone));
}

}  // namespace

int main(int argc, char** argv)
{
    // The options are parsed inside the callable, so a bad argument reaches RunMain in the same
    // way as an error from the run itself.
    return Bench::RunMain([&]() { Run(ParseOptions(argc, argv)); });
}
