#pragma once
// A profiler database of framework calls for the affinity-API advice: --slices calls on 16
// threads, names cycling through runs that match rules and runs that do not (a third of the
// calls begin a matching run). With `tiedChildEvery` n, every n-th call has a nested call that
// starts in the same nanosecond, as a traced operator and its first inner call often do.
//
//   Bench::GenerateFrameworkCalls(path, 1000000);
//   Bench::GenerateFrameworkCalls(path, 1000000, 100);  // 10,000 nested calls with tied starts

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "bench/BenchSql.h"
#include "tests/support/ProfilerDbBuilder.h"

namespace Bench {

inline constexpr int THREADS = 16;

// Eight names a thread cycles through: gelu (rule 1), rsqrt+mul (rule 33), view+transpose
// (rule 12), then calls that begin no rule.
inline const char* const NAMES[] = {"aten::gelu",      "aten::rsqrt", "aten::mul",   "aten::view",
                                    "aten::transpose", "aten::relu",  "aten::empty", "npu::format"};


inline void GenerateFrameworkCalls(const std::string& path, size_t slices, size_t tiedChildEvery = 0)
{
    Vorn::Test::ProfilerDbBuilder().Schema().Build(path);
    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    Exec(connection, "BEGIN");
    for (size_t i = 0; i < std::size(NAMES); ++i) {
        Exec(connection, "INSERT INTO STRING_IDS(id, value) VALUES (" + std::to_string(9000 + i) + ", '" + NAMES[i] +
                             "')");
    }
    Exec(connection, "INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (1000, " +
                         std::to_string(1000 + slices * 100 + 1000) + ")");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
                       "(?, ?, ?, 50001, ?, ?, 0)",
                       -1, &insert, nullptr);
    for (size_t i = 0; i < slices; ++i) {
        const int64_t thread = static_cast<int64_t>(i % THREADS);
        const int64_t position = static_cast<int64_t>(i / THREADS);
        const int64_t start = 1000 + position * 100 * THREADS + thread;
        sqlite3_bind_text(insert, 1, std::to_string(start).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, std::to_string(start + 50).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, thread);
        sqlite3_bind_int64(insert, 4, static_cast<int64_t>(i));
        sqlite3_bind_int64(insert, 5, 9000 + position % static_cast<int64_t>(std::size(NAMES)));
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if (tiedChildEvery != 0 && i % tiedChildEvery == tiedChildEvery - 1) {
            sqlite3_bind_text(insert, 2, std::to_string(start + 20).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 5, 9006);  // "aten::empty" inside the call
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    Exec(connection, "COMMIT");
    sqlite3_close(connection);
}

}  // namespace Bench
