#pragma once
// The machine's limit for importing one JSON trace, measured on the same file and rows as the
// import it is set against (the larger of the two is the limit):
//   PlainParseBaseline(trace)          RapidJSON's plain parse of every chunk the splitter cuts,
//                                      spread over the hardware threads -> {"seconds"}
//   BareInsertBaseline(imported, bare) the imported database's slice rows written again into a
//                                      fresh file by 1000-row prepared inserts on one connection
//                                      in one transaction -> {"seconds", "rows"}

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/JsonTraceSplitter.h"

namespace Vorn::Bench {

// "name value" figures of one measured step.
using Figures = std::map<std::string, double>;

// RapidJSON's plain parse of every chunk, spread over the hardware threads.
inline Figures PlainParseBaseline(const std::string& path)
{
    const std::vector<Module::Timeline::JsonRange> ranges = Module::Timeline::SplitJsonTraceFile(path);
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i) {
        workers.emplace_back([&] {
            Module::FileReader reader;
            for (size_t chunk = next++; chunk < ranges.size(); chunk = next++) {
                const std::string text = reader.ReadJsonArray(path, ranges[chunk].first, ranges[chunk].second);
                rapidjson::Document document;
                document.Parse(text.c_str(), text.size());
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    return {{"seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()}};
}

struct SliceValues {
    int64_t timestamp = 0;
    int64_t duration = 0;
    int64_t trackId = 0;
    int64_t endTime = 0;
    std::string name;
    std::string cat;
    std::string args;
    std::string cname;
    std::string flagId;
    std::string groupId;
};

// The imported slice rows written again by bare 1000-row inserts on one connection.
inline Figures BareInsertBaseline(const std::string& importedDb, const std::string& bareDb)
{
    std::vector<SliceValues> rows;
    {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(importedDb.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT timestamp, duration, track_id, end_time, name, cat, args, cname, flag_id, group_id "
                           "FROM slice",
                           -1, &statement, nullptr);
        const auto text = [statement](int column) {
            const auto* value = sqlite3_column_text(statement, column);
            return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
        };
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                            sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3), text(4), text(5),
                            text(6), text(7), text(8), text(9)});
        }
        sqlite3_finalize(statement);
        sqlite3_close(raw);
    }
    sqlite3* raw = nullptr;
    sqlite3_open(bareDb.c_str(), &raw);
    sqlite3_exec(raw,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; CREATE TABLE slice (id INTEGER PRIMARY KEY, "
                 "timestamp INTEGER, duration INTEGER, name TEXT, track_id INTEGER, cat TEXT, args TEXT, cname TEXT, "
                 "end_time INTEGER, flag_id TEXT, group_id TEXT, depth INTEGER);",
                 nullptr, nullptr, nullptr);
    std::string sql =
        "INSERT INTO slice (timestamp, duration, name, track_id, cat, args, cname, end_time, flag_id, group_id) VALUES ";
    constexpr size_t BATCH = 1000;
    for (size_t i = 0; i < BATCH; ++i) {
        sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?)";
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr);
    const auto bind = [statement](int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t first = 0; first + BATCH <= rows.size(); first += BATCH) {
        int index = 1;
        for (size_t i = first; i < first + BATCH; ++i) {
            const SliceValues& row = rows[i];
            sqlite3_bind_int64(statement, index++, row.timestamp);
            sqlite3_bind_int64(statement, index++, row.duration);
            bind(index++, row.name);
            sqlite3_bind_int64(statement, index++, row.trackId);
            bind(index++, row.cat);
            bind(index++, row.args);
            bind(index++, row.cname);
            sqlite3_bind_int64(statement, index++, row.endTime);
            bind(index++, row.flagId);
            bind(index++, row.groupId);
        }
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return {{"seconds", seconds}, {"rows", static_cast<double>(rows.size())}};
}

}  // namespace Vorn::Bench
