/*
 * Collects SQL statements in one growing script and writes them to a database file only in Build.
 * A schema method comes first: it appends the CREATE TABLE statements and records the storage and
 * the form of ClusterBaseInfo, which DistributedArgs and SampleRows consult to pick table and
 * column names. Nothing is checked while the script grows, so a row for a table that was left out
 * fails only when the file is built. The sample job's figures come from static functions, so a
 * test can compute the values it expects from the same source.
 */
#include "tests/support/ClusterDbBuilder.h"

#include <set>
#include <utility>
#include <vector>

#include "tests/support/ClusterMfuFixture.h"
#include "tests/support/SqlFixture.h"

namespace Vorn::Test {

namespace {

struct Table {
    std::string name;
    std::string columns;
};

// The optional columns stand last in their tables, so switching them off leaves the position of
// the others unchanged. "index" is quoted wherever it is used as a column, because INDEX is an SQL
// keyword.
std::vector<Table> AnalysisTables(const ClusterDbBuilder::AnalysisOptions& options)
{
    return {
        {"ClusterStepTraceTime",
         std::string("\"index\" TEXT, type TEXT, step TEXT, computing REAL, communication_not_overlapped REAL, "
                     "overlapped REAL, communication REAL, free REAL, stage REAL, bubble REAL, preparing REAL, "
                     "communication_not_overlapped_and_exclude_receive REAL") +
             (options.withParallelIndexes ? ", dp_index INTEGER, pp_index INTEGER, tp_index INTEGER" : "")},
        {"ClusterCommunicationTime",
         "step TEXT, rank_id TEXT, trell_op_name TEXT, group_name TEXT, start_timestamp REAL, elapsed_time REAL, "
         "transit_time REAL, synchronization_time REAL, wait_time REAL, idle_time REAL, synchronization_time_ratio "
         "REAL, wait_time_ratio REAL"},
        {"ClusterCommunicationBandwidth",
         "step TEXT, rank_id TEXT, group_name TEXT, trell_op_name TEXT, band_type TEXT, transit_size REAL, "
         "transit_time REAL, bandwidth REAL, large_packet_ratio REAL, package_size REAL, count INTEGER, "
         "total_duration REAL"},
        {"ClusterCommunicationMatrix",
         "step TEXT, group_name TEXT, trell_op_name TEXT, src_rank TEXT, dst_rank TEXT, transport_type TEXT, "
         "transit_size REAL, transit_time REAL, bandwidth REAL"},
        {"CommunicationGroupMapping",
         std::string("group_name TEXT, rank_set TEXT") + (options.withPgName ? ", pg_name TEXT" : "")},
        {"RankDeviceMap", "rankId INTEGER, deviceId INTEGER, hostUid INTEGER"},
        {"HostInfo", "hostUid INTEGER, hostName TEXT"},
    };
}

std::string BaseInfoColumns(ClusterDbBuilder::BaseInfoForm form)
{
    switch (form) {
        case ClusterDbBuilder::BaseInfoForm::COLUMN:
            return "distributed_args TEXT, world_size INTEGER";
        case ClusterDbBuilder::BaseInfoForm::KEY_VALUE:
            return "key TEXT, value TEXT";
        case ClusterDbBuilder::BaseInfoForm::BOTH:
            return "key TEXT, value TEXT, distributed_args TEXT";
        case ClusterDbBuilder::BaseInfoForm::NONE:
            break;
    }
    // Reached for NONE, where there are no columns to declare; AnalysisSchema skips the CREATE
    // statement in that case.
    return {};
}

// Makes an SQL text literal by doubling each single quote: it's becomes 'it''s'. JSON passes
// through unchanged otherwise, as double quotes and backslashes mean nothing special inside such a
// literal in SQLite.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

}  // namespace

ClusterDbBuilder& ClusterDbBuilder::AnalysisSchema()
{
    return AnalysisSchema(AnalysisOptions{});
}

// Call a schema method once per builder: a second call would append the same CREATE TABLE
// statements again, and the script would fail on the existing tables.
ClusterDbBuilder& ClusterDbBuilder::AnalysisSchema(const AnalysisOptions& options)
{
    storage = Storage::ANALYSIS;
    for (const Table& table : AnalysisTables(options)) {
        // The omitted names are matched exactly, and one that matches no table is ignored.
        // ClusterBaseInfo and OperatorMFU are not in this list; their own options decide about
        // them.
        if (options.omittedTables.count(table.name) == 0) {
            sql += "CREATE TABLE " + table.name + "(" + table.columns + ");\n";
        }
    }
    // Kept beyond this call, because DistributedArgs and SampleRows must write to the columns
    // created here.
    baseInfoForm = options.baseInfoForm;
    if (baseInfoForm != BaseInfoForm::NONE) {
        sql += "CREATE TABLE ClusterBaseInfo(" + BaseInfoColumns(baseInfoForm) + ");\n";
    }
    if (options.withOperatorMfu) {
        sql += ClusterMfuFixture::OperatorMfuSql();
    }
    return *this;
}

// Leaves baseInfoForm alone, so on a fresh builder it stays NONE and DistributedArgs adds nothing
// after this schema. The key column of cluster_base_info is a primary key: a second row with the
// same key makes the script fail.
ClusterDbBuilder& ClusterDbBuilder::TextSchema()
{
    storage = Storage::TEXT;
    sql += R"(
CREATE TABLE communication_time_info (id INTEGER PRIMARY KEY AUTOINCREMENT, iteration_id VARCHAR(50),
    stage_id VARCHAR(200), rank_id VARCHAR(50), op_name VARCHAR(100), op_suffix VARCHAR(100), start_time integer,
    elapse_time double, synchronization_time_ratio double, synchronization_time double, transit_time double,
    wait_time_ratio double, wait_time double, idle_time double);
CREATE TABLE communication_bandwidth_info (id INTEGER PRIMARY KEY AUTOINCREMENT, iteration_id VARCHAR(50),
    stage_id VARCHAR(200), rank_id VARCHAR(50), op_name VARCHAR(100), op_suffix VARCHAR(100),
    transport_type VARCHAR(20), bandwidth_size double, bandwidth_utilization double, large_package_ratio double,
    size_distribution json, transit_size double, transit_time double);
CREATE TABLE cluster_base_info (key VARCHAR(50) PRIMARY KEY, value TEXT);
CREATE TABLE step_statistic_info (id INTEGER PRIMARY KEY AUTOINCREMENT, rank_id VARCHAR(50), step_id VARCHAR(50),
    stage_id VARCHAR(50), compute_time double, pure_communication_time double, overlap_communication_time double,
    communication_time double, free_time double, stage_time double, bubble_time double,
    pure_communication_exclude_receive_time double, preparing double, dp_index INTEGER, pp_index INTEGER,
    tp_index INTEGER);
CREATE TABLE communication_matrix (id INTEGER PRIMARY KEY AUTOINCREMENT, group_id VARCHAR(100),
    iteration_id VARCHAR(50), op_name VARCHAR(100), op_sort VARCHAR(100), group_name VARCHAR(100),
    src_rank VARCHAR(50), dst_rank VARCHAR(50), transport_type VARCHAR(50), transit_size double,
    transit_time double, bandwidth double);
CREATE TABLE group_id (id INTEGER PRIMARY KEY AUTOINCREMENT, rank_set VARCHAR(100), type VARCHAR(50),
    group_id_hash VARCHAR(100), group_id VARCHAR(100), pg_name VARCHAR(50));
CREATE TABLE IF NOT EXISTS ExpertHotspotInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, localExpertId INTEGER,
    modelStage TEXT, rankId INTEGER, visits INTEGER, layer INTEGER, version TEXT);
CREATE TABLE IF NOT EXISTS ExpertDeploymentInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, modelStage TEXT,
    rankId INTEGER, layer INTEGER, expertList TEXT, version TEXT);
PRAGMA user_version = 2026102317;
)";
    return *this;
}

// Each call adds another row and replaces none. Without a ClusterBaseInfo table the call does
// nothing, so a chain of calls may keep it for every form.
ClusterDbBuilder& ClusterDbBuilder::DistributedArgs(const std::string& json)
{
    switch (baseInfoForm) {
        case BaseInfoForm::COLUMN:
            sql += "INSERT INTO ClusterBaseInfo(distributed_args) VALUES (" + Quoted(json) + ");\n";
            break;
        case BaseInfoForm::KEY_VALUE:
            sql += "INSERT INTO ClusterBaseInfo(key, value) VALUES ('distributed_args', " + Quoted(json) + ");\n";
            break;
        case BaseInfoForm::BOTH:
            // The key and value of this row stay NULL, so the arguments are found through their
            // own column only.
            sql += "INSERT INTO ClusterBaseInfo(distributed_args) VALUES (" + Quoted(json) + ");\n";
            break;
        case BaseInfoForm::NONE:
            break;
    }
    return *this;
}

ClusterDbBuilder& ClusterDbBuilder::Sql(const std::string& statements)
{
    sql += statements;
    // Only a line break is added, so the statements passed in must bring their own closing
    // semicolon.
    sql += "\n";
    return *this;
}

ClusterDbBuilder::SampleStepRow ClusterDbBuilder::SampleStep(int rank, int step)
{
    // The values follow the field order of SampleStepRow. For rank 3 in step 2 they are computing
    // 100 + 30 + 10 = 140, not overlapped 23, overlapped 5 and communication 28; communication is
    // the sum of the two before it for every rank.
    return {100.0 + 10.0 * rank + (step == 2 ? 10.0 : 0.0), 20.0 + rank, 5.0, 25.0 + rank, 10.0, 15.0, 1.0};
}

double ClusterDbBuilder::SampleCommTime(const std::string& kind, int rank)
{
    if (kind == "tp") {
        return 1.0 + 0.1 * rank;
    }
    // For rank 3 the times are 1.3 for "tp", 2 for "pp" and 4.5 for "dp". Any kind other than "tp"
    // and "pp" is treated as "dp".
    return kind == "pp" ? 2.0 : 3.0 + 0.5 * rank;
}

// Splits the rank into its three coordinates, then lets the coordinate of the wanted kind run over
// 0 and 1 while the other two stay fixed. Rank 5 has tp 1, dp 0 and pp 1, so its groups are {4, 5}
// for "tp", {5, 7} for "dp" and {1, 5} for "pp". Ranks must lie in 0 to 7, and any other kind is
// treated as "pp".
std::vector<int> ClusterDbBuilder::SampleGroup(const std::string& kind, int rank)
{
    const int tp = rank % 2;
    const int dp = rank / 2 % 2;
    const int pp = rank / 4;
    if (kind == "tp") {
        return {2 * dp + 4 * pp, 2 * dp + 4 * pp + 1};
    }
    if (kind == "dp") {
        return {tp + 4 * pp, tp + 4 * pp + 2};
    }
    return {tp + 2 * dp, tp + 2 * dp + 4};
}

// Needs a schema before it. In the analysis storage the tables it fills must not be omitted, and
// CommunicationGroupMapping must have its pg_name column, since the INSERT names it.
ClusterDbBuilder& ClusterDbBuilder::SampleRows()
{
    const bool text = storage == Storage::TEXT;
    const char* const kinds[] = {"tp", "pp", "dp"};
    std::string ranks;
    for (int rank = 0; rank < SAMPLE_RANKS; ++rank) {
        // Builds a JSON array of texts: ["0", "1", ..., "7"].
        ranks += (rank == 0 ? "[\"" : ", \"") + std::to_string(rank) + "\"";
    }
    ranks += "]";
    const std::vector<std::pair<std::string, std::string>> baseInfo = {
        {"ranks", ranks},
        {"steps", "[\"1\", \"2\"]"},
        {"collect_start_time", SAMPLE_COLLECT_START},
        {"collect_duration", SAMPLE_COLLECT_DURATION},
        {"algorithm", "megatron-lm(tp-cp-ep-dp-pp)"},
        {"tp_size", "2"},
        {"pp_size", "2"},
        {"dp_size", "2"},
        {"cp_size", "1"},
        {"ep_size", "1"},
        {"moe_tp_size", "1"},
        {"level", "collected"},
    };
    const bool keyValueInfo = baseInfoForm == BaseInfoForm::KEY_VALUE || baseInfoForm == BaseInfoForm::BOTH;
    // The COLUMN form has no key and value columns, so these rows would fail there; its
    // configuration comes from DistributedArgs instead.
    if (text || keyValueInfo) {
        const std::string table = text ? "cluster_base_info" : "ClusterBaseInfo";
        for (const auto& [key, value] : baseInfo) {
            sql += "INSERT INTO " + table + "(key, value) VALUES (" + Quoted(key) + ", " + Quoted(value) + ");\n";
        }
    }
    // Groups: one row per distinct group, named "<kind>-<first member>".
    std::set<std::string> groups;
    for (int rank = 0; rank < SAMPLE_RANKS; ++rank) {
        for (const char* kind : kinds) {
            const std::vector<int> members = SampleGroup(kind, rank);
            // The first member is the lowest, so all members of a group arrive at the same name.
            // The kind must be part of it: tp-0, pp-0 and dp-0 are three different groups that all
            // start with rank 0.
            const std::string hash = std::string(kind) + "-" + std::to_string(members.front());
            // Every group is met twice, once for each member: rank 1 yields tp-0 again after rank
            // 0. The 24 visits thus leave 12 rows.
            if (!groups.insert(hash).second) {
                continue;
            }
            const std::string rankSet = "(" + std::to_string(members[0]) + "," + std::to_string(members[1]) + ")";
            sql += text ? "INSERT INTO group_id(rank_set, type, group_id_hash, group_id, pg_name) VALUES (" +
                              Quoted(rankSet) + ", 'collective', " + Quoted(hash) + ", " + Quoted(hash) + ", " +
                              Quoted(kind) + ");\n"
                        : "INSERT INTO CommunicationGroupMapping(group_name, rank_set, pg_name) VALUES (" +
                              Quoted(hash) + ", " + Quoted(rankSet) + ", " + Quoted(kind) + ");\n";
        }
    }
    for (int step = 1; step <= 2; ++step) {
        // The two storages name steps differently: "1" in the text storage, "step1" in the
        // analysis storage.
        const std::string stepText = text ? std::to_string(step) : "step" + std::to_string(step);
        for (int rank = 0; rank < SAMPLE_RANKS; ++rank) {
            const SampleStepRow row = SampleStep(rank, step);
            // This order must match the column lists of both INSERT statements below, which share
            // the string.
            const std::string values = std::to_string(row.computing) + ", " + std::to_string(row.notOverlapped) +
                                       ", " + std::to_string(row.overlapped) + ", " +
                                       std::to_string(row.communication) + ", " + std::to_string(row.free) + ", " +
                                       std::to_string(row.excludeReceive) + ", " + std::to_string(row.preparing);
            const std::string rankText = Quoted(std::to_string(rank));
            // In the order dp, pp, tp: rank 5 gives "0, 1, 1". Only the text storage gets them;
            // the analysis INSERT does not name these columns, so it works with and without
            // withParallelIndexes and leaves them NULL where they exist.
            const std::string indexes = std::to_string(rank / 2 % 2) + ", " + std::to_string(rank / 4) + ", " +
                                        std::to_string(rank % 2);
            sql += text ? "INSERT INTO step_statistic_info(rank_id, step_id, stage_id, compute_time, "
                          "pure_communication_time, overlap_communication_time, communication_time, free_time, "
                          "pure_communication_exclude_receive_time, preparing, dp_index, pp_index, tp_index) "
                          "VALUES (" +
                              rankText + ", " + Quoted(stepText) + ", '', " + values + ", " + indexes + ");\n"
                        : "INSERT INTO ClusterStepTraceTime(\"index\", type, step, computing, "
                          "communication_not_overlapped, overlapped, communication, free, "
                          "communication_not_overlapped_and_exclude_receive, preparing, stage, bubble) VALUES (" +
                              rankText + ", 'rank', " + Quoted(stepText) + ", " + values + ", 0, 0);\n";
            for (const char* kind : kinds) {
                // Must be formed exactly as in the group rows above, because this name is what
                // ties a communication row to its group.
                const std::string hash = std::string(kind) + "-" + std::to_string(SampleGroup(kind, rank).front());
                const std::string time = std::to_string(SampleCommTime(kind, rank));
                sql += text ? "INSERT INTO communication_time_info(iteration_id, stage_id, rank_id, op_name, "
                              "op_suffix, start_time, elapse_time) VALUES (" +
                                  Quoted(stepText) + ", '', " + rankText + ", 'Total Op Info', " + Quoted(hash) +
                                  ", 0, " + time + ");\n"
                            : "INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, "
                              "start_timestamp, elapsed_time) VALUES (" +
                                  Quoted(stepText) + ", " + rankText + ", 'Total Op Info', " + Quoted(hash) +
                                  ", 0, " + time + ");\n";
            }
        }
    }
    return *this;
}

// The script is left as it is, so one builder can write several files.
void ClusterDbBuilder::Build(const std::string& path) const
{
    WriteSqlDatabase(path, sql);
}

std::string ClusterDbBuilder::DistributedArgsJson(int tp, int pp, int dp, int cp, int ep, int world)
{
    // A world of 0 stands for "derive it": 2, 2 and 2 give 8. The cp and ep sizes do not enter the
    // product; pass world explicitly for any other total.
    const int worldSize = world != 0 ? world : tp * pp * dp;
    return "{\"tensor_model_parallel_size\": " + std::to_string(tp) +
           ", \"pipeline_model_parallel_size\": " + std::to_string(pp) + ", \"data_parallel_size\": " +
           std::to_string(dp) + ", \"context_parallel_size\": " + std::to_string(cp) +
           ", \"expert_model_parallel_size\": " + std::to_string(ep) + ", \"world_size\": " +
           std::to_string(worldSize) + ", \"sequence_parallel\": true}";
}

}  // namespace Vorn::Test
