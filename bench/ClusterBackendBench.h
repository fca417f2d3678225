#pragma once
// Text cluster jobs imported into a running backend. A "cluster.db" filled beside the analysis
// outputs is rebuilt by the import (it did not come from those outputs), so a benchmark that
// must time a cluster of its own size generates the outputs the import parses instead, and
// checks what the import built.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClusterQueryBenchSupport.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/LargeJob.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Bench::ClusterQueries {

// Median milliseconds of `times` runs; each run is given its index.
inline double MedianMilliseconds(const std::function<void(int)>& run, int times)
{
    std::vector<double> runs;
    for (int index = 0; index < times; ++index) {
        runs.push_back(::Bench::Time([&] { run(index); }) * 1000.0);
    }
    return Median(runs);
}

// <work>/job/cluster with the analysis outputs that scripts/gen_cluster_outputs.py writes for
// `generatorArgs` (beside its "--out") and, with `rankRuns`, every rank's own run folder (two
// training runs without).
inline fs::path MakeGeneratedClusterJob(const fs::path& work, const std::vector<std::string>& generatorArgs,
                                        bool rankRuns = false)
{
    if (!Vorn::Test::WriteGeneratedClusterProject(work / "job", generatorArgs, rankRuns)) {
        throw std::runtime_error("the cluster generator failed");
    }
    return work / "job" / "cluster";
}

// The one integer `sql` selects from the database at `path`; -1 when it cannot be read.
inline int64_t CountInDatabase(const fs::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The first text `sql` selects from the database at `path`; empty when there is none.
inline std::string TextInDatabase(const fs::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return text;
}

// Stops the bench unless the imported database holds `expected` of what `sql` counts: a figure
// is only worth the cluster it was timed on.
inline int64_t RequireInDatabase(const fs::path& path, const std::string& what, const std::string& sql,
                                 int64_t expected)
{
    const int64_t found = CountInDatabase(path, sql);
    if (found != expected) {
        throw std::runtime_error("the imported cluster holds " + std::to_string(found) + " " + what + ", not " +
                                 std::to_string(expected));
    }
    return found;
}

// A cluster-only job sends no "parse/success" card: the import stands when its reply says so and
// it ends in "allPagesSuccess".
inline void ImportJob(Vorn::Test::BackendSession& backend, const fs::path& work)
{
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    const auto messages = backend.Import("job", work / "job");
    const bool replied = !messages.empty() && messages.front().json.IsObject() &&
                         messages.front().json.HasMember("result") && messages.front().json["result"].IsBool() &&
                         messages.front().json["result"].GetBool();
    if (!replied) {
        throw std::runtime_error("the import failed");
    }
}

// A cluster job whose `ranks` ranks carry their own runs, imported as the front end does it
// (held-back cards asked for): it stands once every rank's kernel table was announced
// ("parse/operatorCompleted") and the last page came.
inline void ImportRankedJob(Vorn::Test::BackendSession& backend, const fs::path& work, int64_t ranks)
{
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    if (Vorn::Test::StartLargeImport(backend, "job", work / "job").empty()) {
        throw std::runtime_error("the import failed");
    }
    int64_t announced = 0;
    bool lastPage = false;
    while (announced < ranks || !lastPage) {
        const auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::minutes(10));
        if (!message.has_value()) {
            throw std::runtime_error("the import stopped after " + std::to_string(announced) + " ranks");
        }
        announced += message->name == "parse/operatorCompleted" ? 1 : 0;
        lastPage = lastPage || message->name == "allPagesSuccess";
    }
}

// Asks again until `answered` holds: the cluster's queries answer once its import settled.
inline void WaitUntilAnswered(const std::function<bool()>& answered)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    while (!answered()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the cluster never answered");
        }
        std::this_thread::yield();
    }
}

}  // namespace Vorn::Bench::ClusterQueries
