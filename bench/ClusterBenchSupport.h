/*
 * Turns a file or a stored table into one timed figure, handed back as text so that it can leave a
 * child process and be parsed by the parent. StreamFile carries a file through the streaming
 * reader into whichever handler it is given, so the empty pass and a real import share the reading
 * cost and differ in the handler alone. BareInserts works on the database an import has left: it
 * takes the table's schema and rows from there, which means the import must run first and its file
 * must still exist.
 */
#pragma once
// What the cluster import benchmarks share: the baselines measured beside an import (a
// RapidJSON SAX pass with an empty handler, and bare 1000-row inserts of the rows an import
// stored) and the column lists of the tables they copy.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/reader.h>

#include "bench/BenchBasics.h"
#include "modules/communication/CommunicationSaxHandlerBase.h"

namespace Vorn::Bench::Cluster {

namespace fs = std::filesystem;
using ::Bench::Clock;
using ::Bench::Seconds;

// The base class sends each event the derived type does not override to Default, and returning
// true keeps the reader going to the end of the input.
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {
    bool Default() { return true; }
};

template <unsigned Flags, typename Handler>
inline void StreamFile(const fs::path& path, Handler& handler)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // The file is closed before the result is looked at, so a parse error leaves no handle open.
    // RapidJSON also reports an error when a handler stops the parse by returning false.
    const rapidjson::ParseResult result = Vorn::Module::Timeline::StreamClusterJsonFile<Flags>(file, handler);
    std::fclose(file);
    if (result.IsError()) {
        throw std::runtime_error("parse error in " + path.string());
    }
}

template <unsigned Flags>
inline std::string NullPass(const fs::path& path)
{
    const auto start = Clock::now();
    NullHandler handler;
    StreamFile<Flags>(path, handler);
    return std::to_string(Seconds(Clock::now() - start));
}

// The rows of `table` (columns `columns`) copied into an empty copy of the table in a fresh
// file, 1000 to a prepared statement; only the inserts are timed. Returns "seconds rows".
inline std::string BareInserts(const fs::path& source, const fs::path& target, const std::string& table,
                        const std::vector<std::string>& columns)
{
    // Each table starts from no file, as the CREATE below would fail where the table already
    // exists.
    fs::remove(target);
    sqlite3* in = nullptr;
    sqlite3* out = nullptr;
    if (sqlite3_open_v2(source.c_str(), &in, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open(target.c_str(), &out) != SQLITE_OK) {
        throw std::runtime_error("cannot open the bare-insert databases");
    }
    std::string list;
    std::string row = "(";
    // Two columns a and b give the list "a, b" and the row "(?,?)".
    for (size_t index = 0; index < columns.size(); ++index) {
        list += (index == 0 ? "" : ", ") + columns[index];
        row += index == 0 ? "?" : ",?";
    }
    row += ")";
    sqlite3_stmt* schema = nullptr;
    // Only the statement stored under the table's own name is copied; separately created indexes
    // have their own entries and stay behind.
    sqlite3_prepare_v2(in, ("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'").c_str(), -1, &schema,
                       nullptr);
    sqlite3_step(schema);
    const std::string create = reinterpret_cast<const char*>(sqlite3_column_text(schema, 0));
    sqlite3_finalize(schema);
    // No transaction is opened, so each insert statement commits by itself inside the timed span.
    sqlite3_exec(out, ("PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;" + create).c_str(), nullptr, nullptr,
                 nullptr);
    std::string sql = "INSERT INTO " + table + " (" + list + ") VALUES " + row;
    for (int index = 1; index < 1000; ++index) {
        sql += "," + row;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(out, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(in, ("SELECT " + list + " FROM " + table).c_str(), -1, &select, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot prepare the bare inserts");
    }
    const int width = static_cast<int>(columns.size());
    // Row-major cells of one batch: with 13 columns, row 2 column 3 (from 0) sits at 2 * 13 + 3 =
    // 29.
    std::vector<std::string> texts(1000 * columns.size());
    std::vector<int> types(texts.size());
    std::vector<double> numbers(texts.size());
    Clock::duration timed{};
    int64_t rows = 0;
    int filled = 0;
    const auto flush = [&](int count) {
        sqlite3_stmt* statement = insert;
        std::string partial;
        // 2345 rows make two full batches and a rest of 345, which gets a statement of its own,
        // prepared before the clock starts.
        if (count != 1000) {
            partial = "INSERT INTO " + table + " (" + list + ") VALUES " + row;
            for (int index = 1; index < count; ++index) {
                partial += "," + row;
            }
            sqlite3_prepare_v2(out, partial.c_str(), -1, &statement, nullptr);
        }
        const auto start = Clock::now();
        for (int index = 0; index < count * width; ++index) {
            if (types[index] == SQLITE_TEXT) {
                // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the buffers
                // must stay unchanged until the step is done.
                sqlite3_bind_text(statement, index + 1, texts[index].data(), static_cast<int>(texts[index].size()),
                                  SQLITE_STATIC);
            } else {
                sqlite3_bind_double(statement, index + 1, numbers[index]);
            }
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(out));
        }
        sqlite3_reset(statement);
        timed += Clock::now() - start;
        if (statement != insert) {
            sqlite3_finalize(statement);
        }
    };
    while (sqlite3_step(select) == SQLITE_ROW) {
        for (int column = 0; column < width; ++column) {
            const int index = filled * width + column;
            // The type is read first, as it is undefined once a text or number conversion has
            // taken place.
            types[index] = sqlite3_column_type(select, column);
            if (types[index] == SQLITE_TEXT) {
                texts[index].assign(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                                    static_cast<size_t>(sqlite3_column_bytes(select, column)));
            } else {
                numbers[index] = sqlite3_column_double(select, column);
            }
        }
        ++rows;
        if (++filled == 1000) {
            flush(filled);
            filled = 0;
        }
    }
    if (filled != 0) {
        flush(filled);
    }
    // Statements go before their connections, since sqlite3_close refuses a connection that still
    // has open ones.
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
    sqlite3_close(in);
    sqlite3_close(out);
    return std::to_string(Seconds(timed)) + " " + std::to_string(rows);
}


// The order serves the SELECT and the INSERT alike, so values land in their own columns whatever
// the table's order.
inline const std::vector<std::string> TIME_COLUMNS = {
    "iteration_id", "stage_id",    "rank_id",         "op_name",   "op_suffix", "start_time", "elapse_time",
    "synchronization_time_ratio",  "synchronization_time",         "transit_time", "wait_time_ratio", "wait_time",
    "idle_time"};
inline const std::vector<std::string> BANDWIDTH_COLUMNS = {
    "iteration_id", "stage_id", "rank_id", "op_name", "op_suffix", "transport_type", "bandwidth_size",
    "bandwidth_utilization", "large_package_ratio", "size_distribution", "transit_size", "transit_time"};
inline const std::vector<std::string> MATRIX_COLUMNS = {"group_id",       "iteration_id", "op_name",      "op_sort",
                                                 "group_name",     "src_rank",     "dst_rank",     "transport_type",
                                                 "transit_size",   "transit_time", "bandwidth"};


}  // namespace Vorn::Bench::Cluster
