// The statement builders run on every kernel, search and system-view request. Each builder is
// timed against preparing the text it builds (sqlite3_prepare_v2 on an imported-trace
// fixture), measured in the same run: building should cost a small fraction of preparing.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "database/SqliteHandle.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::Timeline::AdviceSqlParams;
using Vorn::Module::Timeline::AnalysisSqlBuilder;
using Vorn::Module::Timeline::SqlFusionRule;
using Vorn::Module::Timeline::TextTraceSqlBuilder;

// An imported-trace database with the schema only, open for preparing.
class Fixture {
public:
    // The file is built first and then opened read-only: preparing needs the schema but no rows,
    // and nothing is written through this connection.
    Fixture()
    {
        const std::string path = (folder / "trace.db").string();
        Vorn::Test::TraceDbBuilder().Schema().Build(path);
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        connection.reset(raw);
    }

    // The statement is prepared and finalized but never stepped, so neither bound values nor rows
    // matter. The time of a call includes the release of the statement.
    void Prepare(const std::string& sql) const
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(connection.get(), sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        benchmark::DoNotOptimize(statement);
        sqlite3_finalize(statement);
    }

private:
    // Declared before the connection: members are destroyed in reverse order, so the connection
    // goes before the folder that holds its file.
    Vorn::Test::TempDir folder{"pendrask-bench"};
    Vorn::Module::SqliteConnectionHandle connection;
};

// Made on the first call and shared by the Prepare benchmarks. The Build benchmarks never call
// this, so a run filtered to them creates no database.
const Fixture& SharedFixture()
{
    static const Fixture fixture;
    return fixture;
}

// Gives the Build and the Prepare benchmark the same input, so that both times refer to one text.
Vorn::Protocol::KernelDetailsParams KernelParams()
{
    Vorn::Protocol::KernelDetailsParams params;
    params.orderBy = "duration";
    params.order = "descend";
    params.startTime = 1;
    params.endTime = 2;
    params.coreType = "AI_CORE";
    params.computingOnly = true;
    params.filterCondition = {{"name", "mat"}, {"type", "MatMul"}, {"inputShapes", "8"}};
    return params;
}

// Each rule lists its operators in order, then the fused name. Five rules have two operators and
// two have three, 16 names in all, so both lengths reach the builder.
std::vector<SqlFusionRule> FusionRules()
{
    return {{{"Add", "Mul"}, "AddMul"},           {{"MatMul", "Add", "Relu"}, "MatMulAddRelu"},
            {{"Relu", "Add"}, "ReluAdd"},         {{"Cast", "Transpose"}, "CastTranspose"},
            {{"Mul", "Add", "Sigmoid"}, "Fused"}, {{"LayerNorm", "Add"}, "AddLayerNorm"},
            {{"Gelu", "Mul"}, "GeluMul"}};
}

void BM_BuildKernelDetailSql(benchmark::State& state)
{
    // Made before the loop, so only the building is timed; DoNotOptimize keeps the unused text
    // from being dropped.
    const auto params = KernelParams();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextTraceSqlBuilder::BuildKernelDetailSql(params));
    }
}

void BM_PrepareKernelDetailSql(benchmark::State& state)
{
    const std::string sql = TextTraceSqlBuilder::BuildKernelDetailSql(KernelParams());
    for (auto _ : state) {
        SharedFixture().Prepare(sql);
    }
}

void BM_BuildSystemViewStatisticsSql(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextTraceSqlBuilder::BuildSystemViewStatisticsSql(
            "descend", "totalTime", {"trell", "communication"}, " AND end_time >= ? AND timestamp <= ? "));
    }
}

void BM_PrepareSystemViewStatisticsSql(benchmark::State& state)
{
    // These arguments must stay the same as in the Build benchmark above, or the two times no
    // longer compare. The two ? marks stay unbound, which preparing allows.
    const std::string sql = TextTraceSqlBuilder::BuildSystemViewStatisticsSql(
        "descend", "totalTime", {"trell", "communication"}, " AND end_time >= ? AND timestamp <= ? ");
    for (auto _ : state) {
        SharedFixture().Prepare(sql);
    }
}

void BM_BuildTextFusibleOperatorSql(benchmark::State& state)
{
    const AdviceSqlParams params{"startTime", "ASC", 1, 2};
    const auto rules = FusionRules();
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnalysisSqlBuilder::BuildTextFusibleOperatorSql(params, rules));
    }
}

void BM_PrepareTextFusibleOperatorSql(benchmark::State& state)
{
    const std::string sql = AnalysisSqlBuilder::BuildTextFusibleOperatorSql({"startTime", "ASC", 1, 2}, FusionRules());
    for (auto _ : state) {
        SharedFixture().Prepare(sql);
    }
}

// Registered in pairs, so each Prepare time is listed right below the Build time it is compared
// with.
BENCHMARK(BM_BuildKernelDetailSql);
BENCHMARK(BM_PrepareKernelDetailSql);
BENCHMARK(BM_BuildSystemViewStatisticsSql);
BENCHMARK(BM_PrepareSystemViewStatisticsSql);
BENCHMARK(BM_BuildTextFusibleOperatorSql);
BENCHMARK(BM_PrepareTextFusibleOperatorSql);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
