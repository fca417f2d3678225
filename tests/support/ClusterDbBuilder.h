#pragma once
// Cluster databases built from SQL in code, for both storages:
//
//   // the profiler's analysis database ("cluster_analysis.db")
//   Vorn::Test::ClusterDbBuilder().AnalysisSchema()
//       .Sql("INSERT INTO ClusterStepTraceTime(\"index\", type, step) VALUES ('0', 'rank', 'step1');")
//       .Build(folder / "cluster_analysis.db");
//   // the system's own "cluster.db", with the eight tables of a built cluster
//   Vorn::Test::ClusterDbBuilder().TextSchema().Sql("INSERT INTO cluster_base_info ...").Build(path);
//
// The analysis tables carry the columns the cluster queries read (steps as "step<n>", times in
// milliseconds, starts in microseconds); rank ids, "index" and group names are texts.
// OperatorMFU comes from ClusterMfuFixture (with its rows).
//
// SampleRows() fills the schema chosen before it with an 8-rank job (Megatron-LM, tp 2, pp 2,
// dp 2: rank = tp + 2·dp + 4·pp):
//   base information  ranks "0".."7", steps "1" and "2", the collect start and duration, and
//                     the eight configuration keys (the analysis storage: only in the key/value
//                     forms of ClusterBaseInfo);
//   step statistics   per step and rank, SampleStep(rank, step) (µs);
//   communication     per step and rank one "Total Op Info" row per group of kind tp, pp and dp
//                     (pg_name the kind), SampleCommTime(kind, rank) ms, the same in both steps.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Vorn::Test {

class ClusterDbBuilder {
public:
    // The profiler's two forms of ClusterBaseInfo before an import rewrites it.
    enum class BaseInfoForm {
        NONE,       // no ClusterBaseInfo table
        COLUMN,     // a column "distributed_args"
        KEY_VALUE,  // rows (key, value); "distributed_args" is one key
        BOTH,       // both of the above in one table
    };

    struct AnalysisOptions {
        bool withParallelIndexes = true;  // ClusterStepTraceTime.dp_index, pp_index, tp_index
        bool withPgName = true;           // CommunicationGroupMapping.pg_name
        BaseInfoForm baseInfoForm = BaseInfoForm::COLUMN;
        bool withOperatorMfu = false;
        std::set<std::string> omittedTables;
    };

    ClusterDbBuilder& AnalysisSchema();
    ClusterDbBuilder& AnalysisSchema(const AnalysisOptions& options);
    // The tables of "cluster.db" as an import of this build leaves them (no rows, user_version
    // of this build).
    ClusterDbBuilder& TextSchema();
    // One row holding `json` in the profiler's ClusterBaseInfo, in the form the schema chose.
    ClusterDbBuilder& DistributedArgs(const std::string& json);
    ClusterDbBuilder& Sql(const std::string& statements);
    // The 8-rank job above, in the storage of the schema chosen before.
    ClusterDbBuilder& SampleRows();

    // The statements so far, as one script.
    const std::string& Text() const { return sql; }

    // Writes a new database file; throws std::runtime_error when a statement fails.
    void Build(const std::string& path) const;
    void Build(const std::filesystem::path& path) const { Build(path.string()); }

    // {"tensor_model_parallel_size": tp, ..., "world_size": world, "sequence_parallel": true}
    static std::string DistributedArgsJson(int tp, int pp, int dp, int cp = 1, int ep = 1, int world = 0);

    // The sample job's figures.
    struct SampleStepRow {
        double computing;
        double notOverlapped;  // communication not overlapped
        double overlapped;
        double communication;
        double free;
        double excludeReceive;
        double preparing;
    };
    static constexpr int SAMPLE_RANKS = 8;
    static constexpr const char* SAMPLE_COLLECT_START = "1700000000000";  // ms
    static constexpr const char* SAMPLE_COLLECT_DURATION = "5000.5";       // µs
    // Step 1: computing 100 + 10·rank; step 2: 10 more. The other times do not depend on the step.
    static SampleStepRow SampleStep(int rank, int step);
    // Kind "tp": 1 + 0.1·rank, "pp": 2, "dp": 3 + 0.5·rank.
    static double SampleCommTime(const std::string& kind, int rank);
    // The group of `kind` that holds `rank`: its members, increasing.
    static std::vector<int> SampleGroup(const std::string& kind, int rank);

private:
    enum class Storage { NONE, ANALYSIS, TEXT };

    std::string sql;
    Storage storage = Storage::NONE;
    BaseInfoForm baseInfoForm = BaseInfoForm::NONE;
};

}  // namespace Vorn::Test
