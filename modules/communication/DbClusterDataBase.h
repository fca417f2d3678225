#pragma once
// The cluster database over a profiler's database (also the communication-detail database
// of a profiler-database file).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module::FullDb {

class DbClusterDataBase : public VirtualClusterDatabase {
public:
    static constexpr const char* PARSE_STATUS_UNFINISHED = "UN_FINISH";
    static constexpr const char* BASE_INFO_TABLE = "ClusterBaseInfo";
    static constexpr const char* STEP_TRACE_TABLE = "ClusterStepTraceTime";
    static constexpr const char* COLLECTED_LEVEL = "collected";

    // Not opened here: the pool opens it with OpenDb.
    explicit DbClusterDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbClusterDataBase() override;

    std::string GetParseStatus() const { return parseStatus; }

    // ---- Parse status and base information ----

    // The connection's own text: "UN_FINISH" on every new connection, whatever the file holds.
    std::string QueryParseStatus() override { return parseStatus; }
    void UpdateParseStatus(const std::string& status) override { parseStatus = status; }
    // Ranks and steps are refreshed from ClusterStepTraceTime until the collect time is stored.
    bool QueryBaseInfo(Protocol::SummaryBaseInfo& info) override;
    bool QueryRanks(std::vector<std::string>& ranks) override;
    bool QuerySteps(std::vector<std::string>& steps) override;
    bool QueryTimeRange(uint64_t& minTime, uint64_t& maxTime) override;

    std::vector<std::string> QueryRankIds() override;
    std::vector<GroupCommunicationTime> QueryGroupCommunicationTime(const std::string& iterationId) override;
    bool QueryParallelIndexes(Protocol::ParallelStrategyConfig& config, std::string& level) override;
    // Preparing times are passed on as stored.
    bool QueryStepStatistics(const std::string& stepId,
                             std::map<uint32_t, Timeline::StepStatistic>& statistics) override;

    // ---- Opening for an import ----

    // True when the base information must be rewritten: another version, or not "FINISH".
    bool NeedsBaseInfoRebuild();
    // Replaces the profiler's ClusterBaseInfo by the key/value form with `record`'s
    // configuration (and the profiler's distributed_args text, when not empty), in one
    // transaction under the file lock: "NOT_FINISH", then "FINISH" in the status table.
    bool RebuildBaseInfo(const ClusterBaseInfoRecord& record, const std::string& distributedArgs);
    bool DropClusterBaseInfo();
    // The key/value table and the expert tables (kept when they exist).
    bool CreateBaseInfoTable();
    // Ranks, steps and collect times NULL; the configuration of `record`.
    bool InsertBaseInfo(const ClusterBaseInfoRecord& record);

    // ---- The profiler's parallel configuration ----

    void CheckClusterBaseInfoTable() { hasClusterBaseInfoTable = CheckTableExist(BASE_INFO_TABLE); }
    bool HasClusterBaseInfoTable() const { return hasClusterBaseInfoTable; }
    // The configuration of the profiler's distributed_args (column form wins over key/value
    // form; the last row counts). On failure `config` and `level` are left as they were.
    // `argsText`, when given, receives the text that was read.
    bool ReadDistributedArgs(Protocol::ParallelStrategyConfig& config, std::string& level,
                             std::string* argsText = nullptr);
    bool ParseDistributedArgs(Protocol::ParallelStrategyConfig& config, std::string& level, const std::string& sql,
                              std::string* argsText = nullptr);

    // The step comes back bare: "step12" reads as "12".
    bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                  Protocol::CommunicationKernelResponse& body) override;
    // With RANK_DETAIL_SOURCE the rank's own "CommAnalyzer" tables (no rank condition),
    // otherwise the cluster tables of `rankId`.
    bool QueryDurationList(const std::string& rankId, const std::string& operatorName,
                           CommunicationDetailTime& detail, int32_t sourceFlag) override;
    // `host` is the host name immediately followed by its uid; an empty host resolves the
    // device only when the map holds exactly one host.
    std::optional<std::string> QueryRankIdByDevice(const std::string& host, const std::string& deviceId) override;

protected:
    const char* BaseInfoTable() const override { return BASE_INFO_TABLE; }

    std::string parseStatus = PARSE_STATUS_UNFINISHED;
    bool hasClusterBaseInfoTable = false;
};

}  // namespace Vorn::Module::FullDb
