#pragma once
// A kernel-detail database built by the tests: the table "kernel_detail" as the kernel CSV
// import creates it (optionally with counter columns), rows inserted with bound values
// (durations bound as reals, so 12.0 is stored as the integer 12 and 12.5 as a real), then
// opened as an operator database.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TraceTimeManager.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace TextSummaryTest {

using Vorn::Module::Summary::TextSummaryDataBase;

// One row; start in nanoseconds, duration and wait in microseconds. A counter value of
// nullopt is stored as NULL.
struct KernelRow {
    std::string name;
    std::string type;
    std::string core = "AI_CORE";
    int64_t start = 0;
    double duration = 0;
    std::string deviceId = "0";
    std::string shape = "8,16";
    double wait = 0;
    int64_t block = 0;
    std::vector<std::optional<std::string>> counters = {};
};

class KernelTable {
public:
    explicit KernelTable(std::vector<std::string> counterColumns = {}) : counters(std::move(counterColumns)) {}

    KernelTable& Add(const KernelRow& row)
    {
        rows.push_back(row);
        return *this;
    }

    // Writes the file at `path` (created fresh).
    void Write(const std::string& path) const
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
        std::string create =
            "CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, step_id TEXT, task_id "
            "TEXT, name TEXT, op_type TEXT, accelerator_core TEXT, start_time INTEGER, duration INTEGER, wait_time "
            "INTEGER, block_num INTEGER, input_shapes TEXT, input_data_types TEXT, input_formats TEXT, output_shapes "
            "TEXT, output_data_types TEXT, output_formats TEXT);CREATE INDEX rank_index ON kernel_detail (deviceId);"
            // Stamped as this build stamps its files, so that opening it keeps the table.
            "PRAGMA user_version = " +
            std::string(Vorn::Module::Database::EXPECTED_VERSION) + ";";
        for (const std::string& counter : counters) {
            create += "ALTER TABLE kernel_detail ADD COLUMN \"" + counter + "\" TEXT;";
        }
        ASSERT_EQ(sqlite3_exec(raw, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        std::string insert =
            "INSERT INTO kernel_detail (deviceId, step_id, task_id, name, op_type, accelerator_core, start_time, "
            "duration, wait_time, block_num, input_shapes, input_data_types, input_formats, output_shapes, "
            "output_data_types, output_formats";
        std::string values = ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?";
        for (const std::string& counter : counters) {
            insert += ", \"" + counter + "\"";
            values += ",?";
        }
        insert += values + ")";
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, insert.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        for (const KernelRow& row : rows) {
            int i = 1;
            const auto text = [&](const std::string& value) {
                sqlite3_bind_text(statement, i++, value.c_str(), -1, SQLITE_TRANSIENT);
            };
            text(row.deviceId);
            text("1");
            text("7");
            text(row.name);
            text(row.type);
            text(row.core);
            sqlite3_bind_int64(statement, i++, row.start);
            sqlite3_bind_double(statement, i++, row.duration);
            sqlite3_bind_double(statement, i++, row.wait);
            sqlite3_bind_int64(statement, i++, row.block);
            text(row.shape);
            text("FLOAT16");
            text("ND");
            text("4,4");
            text("FLOAT");
            text("NCHW");
            for (size_t c = 0; c < counters.size(); ++c) {
                if (c < row.counters.size() && row.counters[c]) {
                    text(*row.counters[c]);
                } else {
                    sqlite3_bind_null(statement, i++);
                }
            }
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(raw);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    std::vector<std::string> counters;
    std::vector<KernelRow> rows;
};

class TextSummaryFixture : public ::testing::Test {
protected:
    void SetUp() override { Vorn::Module::TraceTimeManager::Instance().Reset(); }
    void TearDown() override { Vorn::Module::TraceTimeManager::Instance().Reset(); }

    // Writes the table into a new file, runs `sql` on it and opens it; the minimum timestamp
    // becomes `minimum`.
    std::shared_ptr<TextSummaryDataBase> Open(const KernelTable& table, uint64_t minimum = 1000000,
                                              const std::string& sql = "")
    {
        const std::string path = (folder / ("kernels" + std::to_string(++files) + ".db")).string();
        table.Write(path);
        if (!sql.empty()) {
            Vorn::Test::WriteSqlDatabase(path, sql);
        }
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(minimum, minimum + 1);
        auto database = std::make_shared<TextSummaryDataBase>(std::make_shared<std::recursive_mutex>());
        EXPECT_TRUE(database->OpenDb(path, false));
        return database;
    }

    Vorn::Test::TempDir folder{"pendrask-text-summary"};
    int files = 0;
};

}  // namespace TextSummaryTest
