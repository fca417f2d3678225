// "RL/pipeline" in process over generated ranks: `--ranks` profiler databases of `--markers`
// task markers each (the built-in task names), registered as the import registers them, against
// the same marker queries of every rank run one after another in the same run (the pool pays
// off when the ratio is well below 1 on several cores).
//
//   bench_RLPipelineBench [--ranks=64] [--markers=200] [--runs=3] [--tasksOnly=0]
//
// With --tasksOnly=1 the backend reads a configuration file (written to the temporary folder,
// which becomes the working folder) whose tasks have no micro batches, so only the task
// markers are queried: one query per rank, the same work as the sequential baseline. By default
// the built-in configurations also classify the micro batches of every configured task (one
// more marker query per task).
//
// The databases are written to a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "bench/ProfilerBenchSupport.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"
#include "modules/rl/RLConfigStore.h"
#include "modules/rl/RLPipelineService.h"
#include "modules/timeline/TimelineCommandTable.h"
#include "modules/timeline/render/RenderEngine.h"
#include "protocol/RlMessages.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module;

namespace {

const char* const TASKS[] = {"generate_sequences", "compute_log_prob", "update_actor", "compute_ref_log_prob"};

void WriteRank(const std::string& path, size_t markers)
{
    std::string sql;
    for (size_t i = 0; i < 4; ++i) {
        sql += "INSERT INTO STRING_IDS (id, value) VALUES (" + std::to_string(1001 + i) + ", '" + TASKS[i] + "');";
    }
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(markers - 1) +
           ") INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, "
           "endGlobalTid, domainId, connectionId, depth) SELECT 10000 + i * 1000, 10000 + i * 1000 + 900, 2, "
           "1000 + i, 0, 1001 + i % 4, 7, 7, 0, 100000 + i, 0 FROM n;";
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.singleDevice = true;
    Vorn::Test::ProfilerDbBuilder().Schema(options).SampleRows().Sql(sql).Build(path);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t ranks = Bench::ArgValue(argc, argv, "ranks", 64);
    const size_t markers = std::max<size_t>(Bench::ArgValue(argc, argv, "markers", 200), 1);
    const size_t runs = Bench::ArgValue(argc, argv, "runs", 3);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const bool tasksOnly = Bench::ArgValue(argc, argv, "tasksOnly", 0) != 0;
    Vorn::Test::TempDir temp("pendrask-bench-rl-pipeline");
    if (tasksOnly) {
        std::filesystem::create_directories(temp.Path() / "configs");
        std::ofstream config(temp.Path() / "configs" / "RLKvixConfig.json");
        config << R"({"config":[{"framework":"verl","algorithm":"GRPO","tasks":[)";
        for (size_t i = 0; i < 4; ++i) {
            config << (i == 0 ? "" : ",") << R"({"roleName":"r)" << i << R"(","taskName":")" << TASKS[i]
                   << R"(","microBatches":[]})";
        }
        config << "]}]}";
        config.close();
        std::filesystem::current_path(temp.Path());
    }
    Timeline::RenderEngine::Instance()->SetDataEngine(Timeline::GetSharedDataEngine());
    auto& manager = Timeline::DataBaseManager::Instance();
    std::vector<std::string> aliases;
    for (size_t rank = 0; rank < ranks; ++rank) {
        const std::string path = (temp.Path() / ("rank_" + std::to_string(rank) + ".db")).string();
        WriteRank(path, markers);
        const std::string alias = "host-a_1 " + std::to_string(rank);
        manager.SetDataType(Timeline::DataType::DB, path);
        manager.CreateTraceConnectionPool(alias, path);
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId(alias),
                                                                   Vorn::Module::DbPath(path));
        ParseStatusManager::Instance().SetStatus(alias, ParseState::COMPLETED);
        aliases.push_back(alias);
    }
    const auto names = RL::RLConfigStore::Instance().GetAllTaskNames();
    std::vector<double> pipeline;
    std::vector<double> sequential;
    size_t lanes = 0;
    size_t found = 0;
    for (size_t run = 0; run < runs; ++run) {
        // A new generation each run: the view is queried, not answered from the kept one.
        ParseStatusManager::Instance().AdvanceImportGeneration();
        pipeline.push_back(Bench::Time([&] {
            Vorn::Protocol::RLPipelineResponse response;
            RL::RLPipelineService::Instance().GetPipelineInfo(response);
            // The answer is its kept body: its task lanes are read back from the text.
            rapidjson::Document body;
            lanes = response.keptBody != nullptr && !body.Parse(response.keptBody->Joined().c_str()).HasParseError() &&
                            body.HasMember("taskData") && body["taskData"].IsArray()
                        ? body["taskData"].Size()
                        : 0;
        }));
        sequential.push_back(Bench::Time([&] {
            found = 0;
            for (const auto& alias : aliases) {
                const auto dataType = static_cast<int32_t>(manager.GetDataTypeByAlias(alias));
                found += Timeline::RenderEngine::Instance()
                             ->QueryKvixRlDetail(alias, dataType, names, std::numeric_limits<uint64_t>::max(), 0)
                             .size();
            }
        }));
    }
    std::sort(pipeline.begin(), pipeline.end());
    std::sort(sequential.begin(), sequential.end());
    const double view = pipeline[pipeline.size() / 2];
    const double queries = sequential[sequential.size() / 2];
    std::printf("ranks %zu, markers per rank %zu, micro batches %s, lanes answered %zu, markers found sequentially "
                "%zu, hardware threads %u, runs %zu\n",
                ranks, markers, tasksOnly ? "off" : "on", lanes, found, std::thread::hardware_concurrency(), runs);
    std::printf("RL/pipeline median %.3f s, sequential marker queries median %.3f s, ratio %.2f\n", view, queries,
                view / queries);
    return 0;
}
