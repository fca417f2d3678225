#pragma once
// Scenario files for the query tests of the imported-trace database: the schema of
// TraceDbBuilder plus the rows a test writes with the makers below, opened as the pool opens
// a connection.
//
//   Scenario s;
//   s.Add(ProcessRow("33", "TRELL")).Add(ThreadRow(1, "1", "33", "Group 1 Communication"));
//   s.Add(SliceRow(1, 2000, 300, "allReduce__1"));
//   TextTraceDatabase& db = s.Open();

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace TextQueryTest {

// 'it''s' for it's.
std::string Quote(const std::string& text);

std::string ProcessRow(const std::string& pid, const std::string& name);
std::string ThreadRow(int64_t trackId, const std::string& tid, const std::string& pid, const std::string& name,
                      int64_t sortIndex = 0);
// A slice of depth 0 without cname, flag or group; `cat` and `args` NULL when empty.
std::string SliceRow(int64_t trackId, int64_t timestamp, int64_t duration, const std::string& name,
                     const std::string& cat = "", const std::string& args = "", int64_t depth = 0);
// A flow point: phase "s" (start) or "f" (finish).
std::string FlowRow(const std::string& flowId, const std::string& cat, int64_t trackId, int64_t timestamp,
                    const std::string& phase);
std::string CounterRow(const std::string& pid, const std::string& name, int64_t timestamp, const std::string& args);

// One row of "kernel_detail"; duration and wait time in microseconds.
struct KernelRow {
    std::string name;
    std::string opType;
    std::string core = "AI_CORE";
    int64_t start = 0;
    int64_t duration = 0;
    std::string deviceId = "0";
    std::string stepId = "1";
    std::string taskId = "1";
    int64_t waitTime = 0;
    int64_t blockNum = 0;
    std::string inputShapes = "8,16";
    std::string inputDataTypes = "FLOAT";
    std::string inputFormats = "ND";
    std::string outputShapes = "8,16";
    std::string outputDataTypes = "FLOAT";
    std::string outputFormats = "ND";

    std::string Sql() const;
};

class Scenario {
public:
    Scenario() { builder.Schema(); }

    // Appends statements run when the file is built.
    Scenario& Add(const std::string& statements);
    Scenario& Add(const KernelRow& kernel) { return Add(kernel.Sql()); }

    // Builds the file (once) and opens a new connection to it; throws when either fails.
    Vorn::Module::Timeline::TextTraceDatabase& Open();
    // Builds the file (once), registers it with the database manager under `fileId` and
    // borrows one pooled connection, held until the scenario ends; throws when any step fails.
    Vorn::Module::Timeline::TextTraceDatabase& Pooled(const std::string& fileId);
    const std::string& Path() const { return path; }

private:
    void BuildOnce();

    Vorn::Test::TempDir dir{"pendrask-textquery"};
    Vorn::Test::TraceDbBuilder builder;
    std::string path;
    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
    std::unique_ptr<Vorn::Module::Timeline::TextTraceDatabase> db;
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> registration;
    std::shared_ptr<Vorn::Module::Timeline::TextTraceDatabase> pooled;
};

}  // namespace TextQueryTest
