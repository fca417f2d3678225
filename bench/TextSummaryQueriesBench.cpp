// The operator views of an imported rank on a generated "kernel_detail" table (10^6 rows by
// default: device 0 and, one row in ten, device 1; 2% communication kernels; two counter
// columns): category, statistic page 1, detail page 1 and page 500, each the median of 5 runs
// and given as a ratio to a bare `SELECT count(*) FROM kernel_detail WHERE deviceId = ?` of
// the same run.
//
//   bench_TextSummaryQueriesBench [--rows=N] [--durationIndex=1]
//
// With --durationIndex=1 the table also gets an index on (deviceId, duration), which the
// table's own schema lacks: the detail pages can then read the top-K in index order.
// The table is written into a temporary folder, removed at the end.

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "bench/BenchSql.h"
#include "bench/ProfilerBenchSupport.h"
#include "common/TraceTimeManager.h"
#include "database/Database.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "tests/support/TempDir.h"

namespace {

using Bench::Exec;

// Fills a fresh file through a bare connection. Each column is derived from the row number alone,
// so the same row count gives the same table on each run.
void Generate(const std::string& path, size_t rows, bool durationIndex)
{
    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    Exec(connection,
         "CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, step_id TEXT, task_id "
         "TEXT, name TEXT, op_type TEXT, accelerator_core TEXT, start_time INTEGER, duration INTEGER, wait_time "
         "INTEGER, block_num INTEGER, input_shapes TEXT, input_data_types TEXT, input_formats TEXT, output_shapes "
         "TEXT, output_data_types TEXT, output_formats TEXT);CREATE INDEX rank_index ON kernel_detail (deviceId);"
         "ALTER TABLE kernel_detail ADD COLUMN aicore_time_us_ TEXT;ALTER TABLE kernel_detail ADD COLUMN "
         "mac_ratio TEXT;");
    // Stamped as an import of this build stamps it: the database's open drops every table of a
    // file of another version.
    Exec(connection, "PRAGMA user_version = " + Vorn::Module::Database::GetExpectedVersion());
    // One transaction around the whole load. Without it SQLite would commit after each row, and a
    // million commits would dominate the setup.
    Exec(connection, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    // Ten values are bound and the rest are literals, so the bind numbers below count question
    // marks, not columns: parameter 6 is start_time, the eighth column listed, and parameter 8 is
    // input_shapes.
    sqlite3_prepare_v2(connection,
                       "INSERT INTO kernel_detail (deviceId, step_id, task_id, name, op_type, accelerator_core, "
                       "start_time, duration, wait_time, block_num, input_shapes, input_data_types, input_formats, "
                       "output_shapes, output_data_types, output_formats, aicore_time_us_, mac_ratio) VALUES "
                       "(?,'1',?,?,?,?,?,?,0,8,?,'FLOAT16','ND','8,16','FLOAT','ND',?,?)",
                       -1, &insert, nullptr);
    const char* cores[] = {"AI_CORE", "AI_VECTOR_CORE", "MIX_AIC", "AI_CPU"};
    for (size_t i = 0; i < rows; ++i) {
        // 200 is a multiple of 50, 10 and 4, so the type number also fixes the core and the
        // device. Type50 is always communication on device 0, and Type9 is always AI_VECTOR_CORE
        // on device 1.
        const bool communication = i % 50 == 0;
        const std::string type = "Type" + std::to_string(i % 200);
        // There are at most 5000 distinct names, each with one type: row 5203 becomes Type3_203.
        const std::string name = type + "_" + std::to_string(i % 5000);
        // The cycle of 7 shares no factor with the 5000 names, so each name meets all seven shapes
        // once the table has 35000 rows.
        const std::string shape = std::to_string(i % 7 + 1) + ",16";
        const std::string counter = std::to_string(i % 1000) + ".5";
        sqlite3_bind_text(insert, 1, i % 10 == 9 ? "1" : "0", -1, SQLITE_STATIC);
        // The temporary string dies at the end of this statement, so SQLite has to take its own
        // copy. The literals bound as SQLITE_STATIC outlive the statement and need none.
        sqlite3_bind_text(insert, 2, std::to_string(i).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, communication ? "TRELL" : cores[i % 4], -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 6, static_cast<int64_t>(1000000 + i * 1000));
        // Durations run from 0.5 to 249.5 in quarter steps and repeat every 997 rows, so a large
        // table has many ties. The INTEGER column keeps fractions as reals: remainder 4 gives 1.5,
        // while remainder 2 gives 1.0, stored as the integer 1.
        sqlite3_bind_double(insert, 7, static_cast<double>(i % 997) / 4.0 + 0.5);
        sqlite3_bind_text(insert, 8, shape.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 9, counter.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 10, "0.25", -1, SQLITE_STATIC);
        sqlite3_step(insert);
        // The statement must be reset before the next row can be bound. Old bindings survive a
        // reset, but all ten are replaced on each pass.
        sqlite3_reset(insert);
    }
    // Finalized before the close below, because sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(insert);
    Exec(connection, "COMMIT");
    // Built after the load, so the index is made in one pass instead of being updated on each
    // insert.
    if (durationIndex) {
        Exec(connection, "CREATE INDEX kernel_duration_index ON kernel_detail (deviceId, duration)");
    }
    sqlite3_close(connection);
}

// The yardstick for the printed ratios. Preparing and finalizing are inside the timed part, and
// one step is enough because an aggregate without GROUP BY gives exactly one row.
double BareCount(const std::string& path)
{
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    const double ms = Bench::MedianMs(5, [&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection, "SELECT count(*) FROM kernel_detail WHERE deviceId = ?", -1, &statement,
                           nullptr);
        sqlite3_bind_text(statement, 1, "0", -1, SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    });
    sqlite3_close(connection);
    return ms;
}

// Statistic and detail views share these settings, so they differ only in group and page number.
// The device is the one BareCount counts, which holds nine rows in ten.
Vorn::Protocol::OperatorStatisticReqParams Page(const std::string& group, int64_t current)
{
    Vorn::Protocol::OperatorStatisticReqParams params;
    params.rankId = std::string("bench");
    params.deviceId = std::string("0");
    params.group = group;
    params.topK = -1;
    params.current = current;
    params.pageSize = 50;
    return params;
}

// A view that gives no rows measured nothing: the run fails.
void Report(const char* name, double ms, double bare, size_t rows)
{
    // Printed before the row check, so the figure of a failing view is still shown.
    std::printf("%-28s %10.1f ms  %6.1fx  (%zu rows)\n", name, ms, ms / bare, rows);
    if (rows == 0) {
        std::cerr << name << " gave no rows" << std::endl;
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t rows = Bench::ArgValue(argc, argv, "rows", 1000000);
    const bool durationIndex = Bench::ArgValue(argc, argv, "durationIndex", 0) != 0;
    // Declared before the database, so it is destroyed after it, once the database object no
    // longer uses the file.
    Vorn::Test::TempDir folder("pendrask-text-summary-bench");
    const std::string path = (folder / "kernels.db").string();
    const double generated = Bench::Time([&] { Generate(path, rows, durationIndex); });
    std::printf("generated %zu rows in %.1f s%s\n", rows, generated, durationIndex ? " (with the duration index)" : "");
    // This is process-wide state rather than part of the database object. The minimum equals the
    // start_time of row 0.
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 2000000);

    Vorn::Module::Summary::TextSummaryDataBase database(std::make_shared<std::recursive_mutex>());
    if (!database.OpenDb(path, false)) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    const double bare = BareCount(path);
    std::printf("%-28s %10.1f ms\n", "bare count(*) of device 0", bare);

    // Shared by all the views: each run overwrites it, so Report sees the count of the last run.
    // The result containers are created inside the lambdas, so rows never add up over the five
    // runs.
    size_t got = 0;
    const double category = Bench::MedianMs(5, [&] {
        std::vector<Vorn::Protocol::OperatorDurationInfoRes> entries;
        database.QueryCategory({"bench", "0", "Operator Type", -1}, false, entries);
        got = entries.size();
    });
    Report("category (Operator Type)", category, bare, got);

    const double statistic = Bench::MedianMs(5, [&] {
        auto params = Page("Input Shape", 1);
        Vorn::Protocol::OperatorStatisticInfoResponse response;
        database.QueryStatistic(params, response);
        got = response.data.size();
    });
    Report("statistic page 1", statistic, bare, got);

    // Both elements are spelled as int64_t so that the braced list has one element type, the one
    // Page takes.
    for (const int64_t current : {int64_t{1}, int64_t{500}}) {
        const double detail = Bench::MedianMs(5, [&] {
            auto params = Page("Operator", current);
            Vorn::Protocol::OperatorDetailInfoResponse response;
            database.QueryDetail(params, response);
            got = response.data.size();
        });
        Report(current == 1 ? "detail page 1" : "detail page 500", detail, bare, got);
    }
    // The peak is that of the whole process, so it includes the generation of the table as well as
    // the queries.
    std::printf("peak RSS %lld MiB\n", static_cast<long long>(Bench::PeakRssMiB()));
    return 0;
}
