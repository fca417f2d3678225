#pragma once
// Shared set-up of the profiler trace database tests: a temp folder laid out as a profiler
// result ("<tmp>/run/PROF_1/device_0/<name>.db"), fixtures built there, stand-alone objects
// opened on them, and every process-wide registry these tests touch emptied before each test.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/HostKeyRegistry.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace DbTraceTest {

using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Test::ProfilerDbBuilder;

class DbTraceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        DbTraceDataBase::ClearStringsCache();
        Vorn::Module::Timeline::HostKeyRegistry::Instance().Clear();
        Vorn::Module::Timeline::MetadataCache::Instance().Clear();
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::Timeline::DataBaseManager::Instance().ClearAllDatabases();
    }

    void TearDown() override { Vorn::Module::Timeline::DataBaseManager::Instance().ClearAllDatabases(); }

    // "<tmp>/<run>/PROF_1/device_0/<name>.db", its folders created.
    std::string PathOf(const std::string& name, const std::string& run = "run") const
    {
        const std::filesystem::path path = folder / run / "PROF_1" / "device_0" / (name + ".db");
        std::filesystem::create_directories(path.parent_path());
        return path.string();
    }

    // Builds the fixture at PathOf(name) and returns its path.
    std::string Build(const ProfilerDbBuilder& builder, const std::string& name = "rank0",
                      const std::string& run = "run") const
    {
        const std::string path = PathOf(name, run);
        builder.Build(path);
        return path;
    }

    static ProfilerDbBuilder Sample(const ProfilerDbBuilder::SchemaOptions& options = {})
    {
        ProfilerDbBuilder builder;
        builder.Schema(options).SampleRows();
        return builder;
    }

    // A stand-alone object opened on the path; fails the test when it does not open.
    static std::unique_ptr<DbTraceDataBase> Open(const std::string& path)
    {
        auto database = DbTraceDataBase::OpenStandalone(path);
        EXPECT_NE(database, nullptr) << path;
        return database;
    }

    // Runs SQL on the file through a connection of its own (as another process would).
    static void Exec(const std::string& path, const std::string& sql)
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        char* error = nullptr;
        const int result = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(raw);
        ASSERT_EQ(result, SQLITE_OK) << message;
    }

    Vorn::Test::TempDir folder{"pendrask-dbtrace"};
};

}  // namespace DbTraceTest
