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

#include <filesystem>
#include <set>
#include <string>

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

    // The statements so far, as one script.
    const std::string& Text() const { return sql; }

    // Writes a new database file; throws std::runtime_error when a statement fails.
    void Build(const std::string& path) const;
    void Build(const std::filesystem::path& path) const { Build(path.string()); }

    // {"tensor_model_parallel_size": tp, ..., "world_size": world, "sequence_parallel": true}
    static std::string DistributedArgsJson(int tp, int pp, int dp, int cp = 1, int ep = 1, int world = 0);

private:
    std::string sql;
    BaseInfoForm baseInfoForm = BaseInfoForm::NONE;
};

}  // namespace Vorn::Test
