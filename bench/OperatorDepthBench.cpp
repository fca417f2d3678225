// The depth step of a profiler-database import (CalculateAndPersistDbDepth) on TASK tables of
// 10^5, 3 * 10^5 and 10^6 rows, three ways: rows stored in start order with INTEGER times;
// the same rows stored shuffled with TEXT times of different lengths (as profiler files may
// declare startNs), the case that was quadratic; and shuffled TEXT rows that overlap in
// nested groups (more levels per stream). Each against a baseline measured in the same run
// on the same file: a bare scan of the rows in the step's order plus a bare
// UPDATE-by-ROWID loop in one transaction. Growth from one size to the next tells
// linear-logarithmic from quadratic. Then the lane layout alone on units out of start order.
//
//   bench_OperatorDepthBench [--sizes=100000,300000,1000000] [--streams=8] [--seed=5]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchSql.h"
#include "bench/ProfilerBenchSupport.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Timeline::OperatorDepthPersistenceService;

enum class Layout { IN_ORDER_INTEGER, SHUFFLED_TEXT, SHUFFLED_TEXT_NESTED };

const char* LayoutName(Layout layout)
{
    switch (layout) {
        case Layout::IN_ORDER_INTEGER:
            return "in start order, INTEGER";
        case Layout::SHUFFLED_TEXT:
            return "shuffled, TEXT";
        case Layout::SHUFFLED_TEXT_NESTED:
            return "shuffled, TEXT, nested";
    }
    return "";
}

struct Row {
    int64_t start;
    int64_t end;
    int64_t stream;
};

// Per stream, back-to-back tasks of 1-20 us from 1 us on (so the start texts grow from 4 to
// 10 digits); nested: every fourth task holds the next three.
std::vector<Row> MakeRows(int64_t count, int64_t streams, bool nested, uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    std::vector<int64_t> clock(static_cast<size_t>(streams), 1000);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t stream = i % streams;
        int64_t& now = clock[static_cast<size_t>(stream)];
        const int64_t duration = 1000 + static_cast<int64_t>(random() % 19000);
        if (nested && (i / streams) % 4 == 0) {
            rows.push_back({now, now + 4 * duration, stream});  // the next three lie inside
            now += duration / 2;
            continue;
        }
        rows.push_back({now, now + duration, stream});
        now += duration + static_cast<int64_t>(random() % 500);
    }
    return rows;
}

using ::Bench::Exec;

void WriteDatabase(const std::string& path, std::vector<Row> rows, Layout layout, uint32_t seed)
{
    const bool text = layout != Layout::IN_ORDER_INTEGER;
    if (text) {
        std::shuffle(rows.begin(), rows.end(), std::mt19937(seed));
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string type = text ? "TEXT" : "INTEGER";
    Exec(db, "CREATE TABLE TASK (startNs " + type + ", endNs " + type +
                 ", deviceId INTEGER, connectionId INTEGER, globalTaskId INTEGER, globalPid INTEGER, taskType "
                 "INTEGER, contextId INTEGER, streamId INTEGER, taskId INTEGER, modelId INTEGER, depth INTEGER);"
                 "BEGIN;");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TASK (startNs, endNs, deviceId, streamId) VALUES (?, ?, 0, ?)", -1, &insert,
                       nullptr);
    for (const Row& row : rows) {
        if (text) {
            const std::string start = std::to_string(row.start);
            const std::string end = std::to_string(row.end);
            sqlite3_bind_text(insert, 1, start.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, end.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(insert, 1, row.start);
            sqlite3_bind_int64(insert, 2, row.end);
        }
        sqlite3_bind_int64(insert, 3, row.stream);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT;");
    sqlite3_close(db);
}

// The bare work of the step: read the rows in its order, write one value into each.
double Baseline(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const double seconds = Bench::Time([db] {
        std::vector<int64_t> ids;
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT deviceId, streamId, ROWID, startNs, endNs FROM TASK ORDER BY deviceId, streamId, "
                           "CAST(startNs AS INTEGER), ROWID",
                           -1, &scan, nullptr);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(scan, 2));
        }
        sqlite3_finalize(scan);
        Exec(db, "BEGIN;");
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE TASK SET depth = ? WHERE ROWID = ?", -1, &update, nullptr);
        for (const int64_t id : ids) {
            sqlite3_bind_int64(update, 1, 0);
            sqlite3_bind_int64(update, 2, id);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        Exec(db, "COMMIT;");
    });
    sqlite3_close(db);
    return seconds;
}


}  // namespace

int main(int argc, char** argv)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const auto sizes = Bench::ArgList(argc, argv, "sizes", "100000,300000,1000000");
    const auto streams = static_cast<int64_t>(Bench::ArgValue(argc, argv, "streams", 8));
    const auto seed = static_cast<uint32_t>(Bench::ArgValue(argc, argv, "seed", 5));
    Vorn::Test::TempDir folder{"pendrask-depth-bench"};
    std::printf("| rows | layout | depth step | baseline | step / baseline | max depth |\n|---|---|---|---|---|---|\n");
    for (const Layout layout : {Layout::IN_ORDER_INTEGER, Layout::SHUFFLED_TEXT, Layout::SHUFFLED_TEXT_NESTED}) {
        for (const int64_t size : sizes) {
            const std::string path = (folder.Path() / ("depth-" + std::to_string(size) + ".db")).string();
            std::filesystem::remove(path);
            WriteDatabase(path, MakeRows(size, streams, layout == Layout::SHUFFLED_TEXT_NESTED, seed), layout, seed);
            const double baseline = Baseline(path);
            bool done = false;
            const double seconds = Bench::Time([&path, &done] {
                auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
                done = database && OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database, "bench");
            });
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            const int64_t maxDepth = Bench::QueryInt64(db, "SELECT max(depth) FROM TASK");
            sqlite3_close(db);
            std::printf("| %lld | %s | %.2f s%s | %.2f s | %.1f | %lld |\n", static_cast<long long>(size),
                        LayoutName(layout), seconds, done ? "" : " (failed)", baseline, seconds / baseline,
                        static_cast<long long>(maxDepth));
            std::fflush(stdout);
            std::filesystem::remove(path);
        }
    }
    // The lane layout alone on units out of start order: a profiler table's first-fit path, and
    // the nesting of an imported trace's slices (sorted first, which a group of them can need):
    // the rows above, shuffled, as depth records.
    std::printf("\n| units out of order | first-fit layout | levels | nested layout | levels |\n"
                "|---|---|---|---|---|\n");
    for (const int64_t size : sizes) {
        auto rows = MakeRows(size, 1, true, seed);
        std::shuffle(rows.begin(), rows.end(), std::mt19937(seed));
        std::vector<Vorn::Module::Timeline::DepthRecord> records;
        records.reserve(rows.size());
        for (const Row& row : rows) {
            records.push_back({static_cast<uint64_t>(records.size() + 1), static_cast<uint64_t>(row.start),
                               static_cast<uint64_t>(row.end), 0, ""});
        }
        const auto levelsOf = [&records]() {
            uint32_t levels = 0;
            for (const auto& record : records) {
                levels = std::max(levels, record.depth + 1);
            }
            return levels;
        };
        const double seconds = Bench::Time([&records] { OperatorDepthPersistenceService::AssignDepths(records); });
        const uint32_t levels = levelsOf();
        const double nestedSeconds = Bench::Time([&records] {
            OperatorDepthPersistenceService::AssignDepths(records, Vorn::Module::Timeline::LaneRule::NEST);
        });
        std::printf("| %lld | %.3f s | %u | %.3f s | %u |\n", static_cast<long long>(size), seconds, levels,
                    nestedSeconds, levelsOf());
    }
    return 0;
}
