// One "operator/statistic" comparison request of a rank against its baseline, with 10^5
// operator-type groups on each side (--groups N), through the handler's comparison path, as a
// ratio to its two QueryStatisticList calls alone in the same run. The two profiler databases
// are built here: one kernel per group, the groups shifted by half between the sides.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchSql.h"
#include "bench/ProfilerBenchSupport.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/global/BaselineContext.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace Timeline = Vorn::Module::Timeline;

using namespace Vorn;
using Module::FullDb::DbSummaryDataBase;
using Module::FullDb::DbTraceDataBase;

namespace {

constexpr int ITERATIONS = 5;

using ::Bench::Exec;

// `groups` kernels of device 0, kernel i of type "T<i + shift>" and i % 997 + 1 microseconds.
void Fill(const std::string& path, size_t groups, size_t shift)
{
    Test::ProfilerDbBuilder::SchemaOptions options;
    Test::ProfilerDbBuilder().Schema(options).Build(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // One transaction holds all the inserts, 300001 of them for 100000 groups; without it SQLite
    // would commit each one separately.
    Exec(db, "BEGIN;");
    sqlite3_stmt* name = nullptr;
    sqlite3_stmt* task = nullptr;
    sqlite3_stmt* kernel = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO STRING_IDS(id, value) VALUES (?, ?)", -1, &name, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId) VALUES (?, ?, 0, ?, ?)",
                       -1, &task, nullptr);
    // The literal 1 for taskType and inputShapes is the id of the "AI_CORE" string inserted below,
    // so both columns point to that text in every kernel.
    sqlite3_prepare_v2(db, "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, taskType, opType, inputShapes) VALUES "
                           "(?, ?, 1, ?, 1)",
                       -1, &kernel, nullptr);
    sqlite3_bind_int64(name, 1, 1);
    sqlite3_bind_text(name, 2, "AI_CORE", -1, SQLITE_TRANSIENT);
    sqlite3_step(name);
    for (size_t i = 0; i < groups; ++i) {
        // Id 1 is taken by "AI_CORE", so the ids start at 2. One id serves as string id,
        // connectionId and globalTaskId, which is what joins a kernel to its task and its type
        // text.
        const auto id = static_cast<int64_t>(i + 2);
        // With 100000 groups the shift is 0 for one side and 50000 for the other: T0 to T99999
        // against T50000 to T149999, so 50000 types occur on both.
        const std::string type = "T" + std::to_string(i + shift);
        // A stepped statement must be reset before it takes new bindings. This holds in the first
        // round too, as the same statement has just inserted "AI_CORE".
        sqlite3_reset(name);
        sqlite3_bind_int64(name, 1, id);
        // SQLITE_TRANSIENT makes SQLite copy the text, so `type` may go away at the end of the
        // round.
        sqlite3_bind_text(name, 2, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(name);
        const auto start = static_cast<int64_t>(i * 10000);
        sqlite3_reset(task);
        sqlite3_bind_int64(task, 1, start);
        // The factor 1000 turns microseconds into nanoseconds. Kernel 996 starts at 9960000 and
        // lasts 997000 ns; kernel 997 is back at 1000 ns. Starts lie only 10000 ns apart, so long
        // tasks overlap later ones.
        sqlite3_bind_int64(task, 2, start + static_cast<int64_t>(i % 997 + 1) * 1000);
        sqlite3_bind_int64(task, 3, id);
        sqlite3_bind_int64(task, 4, id);
        sqlite3_step(task);
        sqlite3_reset(kernel);
        // Name and opType get the same string id, so each kernel is named after its type.
        sqlite3_bind_int64(kernel, 1, id);
        sqlite3_bind_int64(kernel, 2, id);
        sqlite3_bind_int64(kernel, 3, id);
        sqlite3_step(kernel);
    }
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has open ones.
    sqlite3_finalize(name);
    sqlite3_finalize(task);
    sqlite3_finalize(kernel);
    Exec(db, "COMMIT;");
    sqlite3_close(db);
}

// Makes one database file known under `fileId`. The trace is returned for the caller to keep,
// while the summary database is fetched later by the same id.
std::unique_ptr<DbTraceDataBase> Register(const std::string& fileId, const std::string& path)
{
    auto trace = DbTraceDataBase::OpenStandalone(path);
    trace->InitStringsCache();
    auto& manager = Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Module::Timeline::DataType::DB, path);
    Timeline::CreateSummaryDatabase(fileId, path)->OpenDb(path, false);
    // Device "0" matches the deviceId 0 that Fill writes and the "0" that Params asks for.
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId(fileId),
                                                           "0");
    return trace;
}

// Both measurements take their parameters from here, so they ask for the same group, device and
// topK.
Protocol::OperatorStatisticReqParams Params(const std::string& rankId)
{
    Protocol::OperatorStatisticReqParams params;
    params.isCompare = true;
    params.rankId = rankId;
    params.deviceId = "0";
    params.group = "Operator Type";
    params.topK = -1;
    params.pageSize = 10;
    return params;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t groups = Bench::ArgValue(argc, argv, "groups", 100000);
    Test::TempDir folder("pendrask-operator-compare-bench");
    const std::string current = (folder.Path() / "current.db").string();
    const std::string baseline = (folder.Path() / "baseline.db").string();
    Fill(current, groups, 0);
    // The division drops the remainder: 5 groups give a shift of 2, so T0 to T4 meet T2 to T6 and
    // share three types.
    Fill(baseline, groups, groups / 2);
    const auto currentTrace = Register("current", current);
    const auto baselineTrace = Register("Baseline_base", baseline);
    Module::Global::BaselineInfo info;
    // The same id must appear in Register, here, in the status below and in the lookup of the
    // baseline database.
    info.cardId = "Baseline_base";
    Module::Global::BaselineContext::Instance().SetBaseline(info);
    // No import runs in this program, so the finished state is set by hand.
    Module::ParseStatusManager::Instance().SetStatus("Baseline_base", Module::ParseState::COMPLETED);

    const auto currentDb = Timeline::GetSummaryDatabase(Vorn::Module::FileId("current"), false);
    const auto baselineDb = Timeline::GetSummaryDatabase(Vorn::Module::FileId("Baseline_base"), false);
    // Parameters and rows are built anew in each iteration, so nothing carries over through them.
    const auto lists = Bench::Measure(ITERATIONS, [&] {
        auto params = Params("current");
        std::vector<Protocol::OperatorStatisticInfoRes> rows;
        currentDb->QueryStatisticList(params, rows, "");
        baselineDb->QueryStatisticList(params, rows, "baseline.db");
        return rows.size();
    });
    Module::Operator::QueryOpStatisticInfoHandler handler;
    // Read after the list queries, so their peak is already included and a later rise comes from
    // the comparisons.
    const int64_t peakBefore = Bench::PeakRssMiB();
    const auto comparison = Bench::Measure(ITERATIONS, [&] {
        Protocol::OperatorStatisticInfoRequest request;
        request.params = Params("current");
        Protocol::OperatorStatisticInfoResponse response;
        // The comparison is called directly with a local response, so its total can be returned as
        // the row count instead of the size of one page.
        handler.HandleStatisticCmpDataRequest(request, response);
        return static_cast<size_t>(response.total);
    });
    std::cout << groups << " groups per side, matched rows " << comparison.rows << ", peak RSS "
              << Bench::PeakRssMiB() << " MiB (" << peakBefore << " before the comparisons)\n";
    Bench::PrintHeader();
    Bench::PrintRow("statistic comparison, topK -1, page 1", comparison, lists);
    return 0;
}
