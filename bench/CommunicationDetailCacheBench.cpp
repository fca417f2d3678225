// The conversion of a rank's communication.json into its communication-detail cache: rows/s of
// BuildCommunicationDetailCache on a generated file against bare prepared inserts of the same
// rows (two statements, one transaction, no parsing) in the same run, and the reuse path (the
// cache is valid: one stat and one small query).
//
//   bench_CommunicationDetailCacheBench [--mb=200] [--seed=7]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/communication/CommunicationDetailCache.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generates one JSON file and keeps its rows in memory, then times two ways of getting those rows
// into SQLite: the real conversion, which has to parse the file, and plain prepared inserts
// straight from memory. Both write the same number of rows, so their times divide into a ratio.
// The conversion comes first because the repeated calls after it measure reuse of the cache that
// it left behind.
struct Options {
    int64_t megabytes = 200;
    uint32_t seed = 7;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"mb", "seed"});
    options.megabytes = Bench::ArgNumber(argc, argv, "mb", options.megabytes);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

struct Row {
    std::string step;
    std::string op;
    std::string group;
    double transit = 0;
    double wait = 0;
    double size = 0;
    double bandwidth = 0;
};

// Writes steps of collective operators until the file reaches `bytes`; returns the rows the
// conversion stores (one time row and two transport rows each).
std::vector<Row> Generate(const fs::path& path, int64_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(0.001, 100.0);
    std::ofstream out(path, std::ios::binary);
    std::vector<Row> rows;
    // Starts at 1 for the opening brace. The size is tested before each operator, so the file can
    // pass the target by about one operator and the closing braces; a target of 1 or less gives
    // "{}" and no rows.
    int64_t written = 1;
    out << "{";
    for (int step = 1; written < bytes; ++step) {
        const std::string head = std::string(step > 1 ? "," : "") + "\"step" + std::to_string(step) + "\":{\"collective\":{";
        out << head;
        written += static_cast<int64_t>(head.size());
        // A step holds at most 10000 operators, so larger files grow by adding steps rather than
        // by widening one.
        for (int op = 0; op < 10000 && written < bytes; ++op) {
            // Braced initialisation evaluates left to right, which fixes the order of the random
            // draws: transit, wait, size, bandwidth. Operator 100 becomes "hesk_allReduce__100_1"
            // in group "3" (100 % 97), and its JSON key joins the two with "@".
            Row row{"step" + std::to_string(step), "hesk_allReduce__" + std::to_string(op) + "_1", std::to_string(op % 97),
                    value(random), value(random), value(random), value(random)};
            char buffer[640];
            // snprintf returns the untruncated length and the write below trusts it, so the buffer
            // must hold the longest possible entry; lengthening the format means checking that
            // size again. RDMA and SDMA get identical figures, which lets one Row stand for both
            // transport rows.
            const int length = std::snprintf(
                buffer, sizeof(buffer),
                "%s\"%s@%s\":{\"Communication Time Info\":{\"Start Timestamp(us)\":%.3f,\"Elapse Time(ms)\":%.6f,"
                "\"Transit Time(ms)\":%.6f,\"Wait Time(ms)\":%.6f,\"Synchronization Time(ms)\":0.5},"
                "\"Communication Bandwidth Info\":{\"RDMA\":{\"Transit Size(MB)\":%.6f,\"Transit Time(ms)\":%.6f,"
                "\"Bandwidth(GB/s)\":%.6f,\"Size Distribution\":{\"4\":[3,1.5]}},\"SDMA\":{\"Transit Size(MB)\":%.6f,"
                "\"Transit Time(ms)\":%.6f,\"Bandwidth(GB/s)\":%.6f,\"Size Distribution\":{}}}}",
                op > 0 ? "," : "", row.op.c_str(), row.group.c_str(), 1e6 + op, row.transit + row.wait, row.transit,
                row.wait, row.size, row.transit, row.bandwidth, row.size, row.transit, row.bandwidth);
            out.write(buffer, length);
            written += length;
            rows.push_back(std::move(row));
        }
        out << "}}";
        written += 2;
    }
    // The stream closes when this function returns, so the file is flushed before the conversion
    // opens it.
    out << "}";
    return rows;
}

// Times only the span from BEGIN to COMMIT; opening the database, creating the tables and
// preparing the statements stay outside the measurement.
double BareInserts(const fs::path& path, const std::vector<Row>& rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE;CREATE TABLE CommAnalyzerTime(step TEXT, trell_op_name TEXT, group_name "
                 "TEXT, transit_time REAL, wait_time REAL);CREATE TABLE CommAnalyzerBandwidth(step TEXT, trell_op_name "
                 "TEXT, group_name TEXT, transport_type TEXT, transit_size REAL, transit_time REAL, bandwidth REAL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* time = nullptr;
    sqlite3_stmt* bandwidth = nullptr;
    // Preparing resolves table names, so this must follow the CREATE TABLE statements.
    sqlite3_prepare_v2(db, "INSERT INTO CommAnalyzerTime VALUES (?, ?, ?, ?, ?)", -1, &time, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO CommAnalyzerBandwidth VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &bandwidth, nullptr);
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const auto text = [](sqlite3_stmt* statement, int index, const std::string& value) {
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    for (const Row& row : rows) {
        text(time, 1, row.step);
        text(time, 2, row.op);
        text(time, 3, row.group);
        sqlite3_bind_double(time, 4, row.transit);
        sqlite3_bind_double(time, 5, row.wait);
        sqlite3_step(time);
        // A stepped statement must be reset before it accepts new bindings, otherwise the next
        // row's binds are refused.
        sqlite3_reset(time);
        for (const char* transport : {"RDMA", "SDMA"}) {
            text(bandwidth, 1, row.step);
            text(bandwidth, 2, row.op);
            text(bandwidth, 3, row.group);
            // The string literals outlive the statement, so SQLite need not copy them, unlike the
            // row texts above.
            sqlite3_bind_text(bandwidth, 4, transport, -1, SQLITE_STATIC);
            sqlite3_bind_double(bandwidth, 5, row.size);
            sqlite3_bind_double(bandwidth, 6, row.transit);
            sqlite3_bind_double(bandwidth, 7, row.bandwidth);
            sqlite3_step(bandwidth);
            sqlite3_reset(bandwidth);
        }
    }
    // The commit belongs in the timed span, since it completes the transaction's writes to the
    // database file.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Statements are finalized first because sqlite3_close refuses a connection that still has
    // open ones.
    sqlite3_finalize(time);
    sqlite3_finalize(bandwidth);
    sqlite3_close(db);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-communication-detail-cache");
        const fs::path json = work / "communication.json";
        const std::string base = (work / "rank0.db").string();
        // Megabytes are decimal here, as in the printed size: 200 asks for 200,000,000 bytes.
        const std::vector<Row> rows = Generate(json, options.megabytes * 1000000, options.seed);
        const double stored = static_cast<double>(rows.size() * 3);

        const auto start = Clock::now();
        if (!Vorn::Module::Communication::BuildCommunicationDetailCache(base, json.string())) {
            throw std::runtime_error("the conversion failed");
        }
        const double build = std::chrono::duration<double>(Clock::now() - start).count();
        const double bare = BareInserts(work / "bare.db", rows);

        std::vector<double> reuse;
        // The same base path and untouched JSON keep the cache valid for each pass. The odd count
        // gives a true middle value: after sorting, index 50 has 50 timings on either side.
        for (int index = 0; index < 101; ++index) {
            const auto again = Clock::now();
            if (!Vorn::Module::Communication::BuildCommunicationDetailCache(base, json.string())) {
                throw std::runtime_error("the reuse failed");
            }
            reuse.push_back(std::chrono::duration<double, std::milli>(Clock::now() - again).count());
        }
        std::sort(reuse.begin(), reuse.end());
        // The ratio is conversion time over bare insert time, so 3 s against 1.5 s prints 2.00x,
        // and values above 1 mean the conversion is slower.
        std::printf("%.0f MB, %.0f rows: conversion %.2f s (%.0f rows/s); bare inserts %.2f s (%.0f rows/s); "
                    "ratio %.2fx; reuse median %.3f ms, max %.3f ms\n",
                    static_cast<double>(fs::file_size(json)) / 1e6, stored, build, stored / build, bare, stored / bare,
                    build / bare, reuse[reuse.size() / 2], reuse.back());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationDetailCacheBench: " << error.what() << "\n";
        return 1;
    }
}
