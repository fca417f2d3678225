#pragma once
// The cluster database the system builds in a cluster folder ("cluster.db") from the cluster
// analysis's text outputs.
//
// Opening for an import (PrepareForImport): a file whose version is current, whose
// "parse_status" is "FINISH" and whose "input_files" describe the analysis outputs as they are
// now is kept; any other file is dropped and built anew.
//
// The three large tables are written through per-connection buffers of 1000 rows, each
// full buffer one multi-row INSERT on a statement prepared once; FlushPendingRows (and the
// destructor) writes the rest. A failed batch loses its rows; the connection remembers it
// in its write-failure flag until the import reads and clears it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module {

class TextClusterDatabase : public VirtualClusterDatabase {
public:
    static constexpr const char* TIME_INFO_TABLE = "communication_time_info";
    static constexpr const char* BANDWIDTH_INFO_TABLE = "communication_bandwidth_info";
    static constexpr const char* BASE_INFO_TABLE = "cluster_base_info";
    static constexpr const char* STEP_STATISTIC_TABLE = "step_statistic_info";
    static constexpr const char* MATRIX_TABLE = "communication_matrix";
    static constexpr const char* GROUP_TABLE = "group_id";
    static constexpr size_t BATCH_ROWS = 1000;
    static constexpr size_t GROUP_BATCH_ROWS = 1000;
    // The base-info key of the text that names the outputs the rows were read from.
    static constexpr const char* INPUT_FILES_KEY = "input_files";

    // The SQL of one buffered table and its log texts.
    struct BatchKind {
        const char* head;
        const char* row;  // repeated for every further row
        const char* prepareError;
        const char* insertError;
    };

    // Not opened here: the pool opens it with OpenDb.
    explicit TextClusterDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    // Writes the rows still buffered first.
    ~TextClusterDatabase() override;

    // ---- Schema and lifecycle ----

    // Keeps a finished file of the current version built from `inputs` (`reused` true) unless
    // `forceRebuild`, else drops every table and creates the schema; then configuration,
    // version and the insert statements.
    bool PrepareForImport(bool& reused, bool forceRebuild = false, const std::string& inputs = "");
    // The eight tables; fails on a file that still holds the cluster tables.
    bool CreateClusterTables();
    bool SetDatabaseVersion();
    // idx1, idx2 and the view indexes, after the communication rows.
    bool CreateTimeIndexes();
    // idx3, after the matrix rows.
    bool CreateMatrixIndex();

    // ---- Queries ----

    std::string QueryParseStatus() override;
    // Changes only an existing "parse_status" row (the base-info insert makes it).
    void UpdateParseStatus(const std::string& status) override;
    bool QueryBaseInfo(Protocol::SummaryBaseInfo& info) override;
    bool QueryRanks(std::vector<std::string>& ranks) override;
    bool QuerySteps(std::vector<std::string>& steps) override;
    bool QueryTimeRange(uint64_t& minTime, uint64_t& maxTime) override;
    std::vector<std::string> QueryRankIds() override;
    bool QueryParallelIndexes(Protocol::ParallelStrategyConfig& config, std::string& level) override;
    // Negative preparing times read as 0.
    bool QueryStepStatistics(const std::string& stepId,
                             std::map<uint32_t, Timeline::StepStatistic>& statistics) override;
    bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                  Protocol::CommunicationKernelResponse& body) override;
    // Only the cluster-wide tables (flag 0); any other flag clears `detail` and gives false.
    // The device-to-rank map is not kept here: QueryRankIdByDevice never answers.
    bool QueryDurationList(const std::string& rankId, const std::string& operatorName,
                           CommunicationDetailTime& detail, int32_t sourceFlag) override;

    // ---- Communication queries ----

    std::vector<GroupCommunicationTime> QueryGroupCommunicationTime(const std::string& iterationId) override;
    bool QueryFastSlowOperatorCompare(const Protocol::DurationListParams& params, const std::string& fastRankId,
                                      SlowRankEntry& slow) override;
    bool QueryAllOperators(Protocol::OperatorDetailsParams& params,
                           std::vector<CommunicationOperatorDetail>& operators) override;
    bool QueryOperatorCount(Protocol::OperatorDetailsParams& params, int32_t& count) override;
    bool QueryGroups(std::vector<CommunicationGroupInfo>& groups) override;
    bool QueryMatrix(Protocol::MatrixBandwidthParams& params, std::vector<MatrixInfo>& matrix) override;
    // From the view's index alone (group, step, operator, then the row id).
    bool QueryMatrixSpan(const Protocol::MatrixBandwidthParams& params, MatrixRowSpan& span) override;
    bool QueryMatrixPartSizes(const Protocol::MatrixBandwidthParams& params, const std::vector<RowIdRange>& parts,
                              std::vector<int64_t>& sizes) override;
    // A part of mostly the matrix's rows is read straight by row id, one of few of them through
    // the view's index.
    bool QueryMatrixPart(const Protocol::MatrixBandwidthParams& params, int64_t first, int64_t last, int64_t rows,
                         const MatrixRowSink& take) override;
    std::shared_ptr<VirtualClusterDatabase> OpenPartReader() override;
    bool QueryBandwidth(Protocol::BandwidthDataParams& params, std::vector<BandwidthInfo>& rows) override;
    bool QueryDistribution(Protocol::DistributionDataParams& params, std::string& distribution) override;
    bool QueryOperatorNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names) override;
    bool QueryRankDurationList(Protocol::DurationListParams& params, std::vector<RankDuration>& rows) override;
    bool QueryOperatorTimeline(Protocol::DurationListParams& params, std::vector<OperatorTimelineItem>& rows) override;
    bool QuerySortOpNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names) override;
    bool QueryPacketData(std::vector<PacketInfo>& rows) override;
    bool QueryBandwidthContention(std::vector<BandwidthContentionInfo>& rows, const std::string& rankId) override;
    bool QueryBandwidthContentionOfRanks(
        std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank) override;
    bool QueryRetransmission(std::vector<RetransmissionInfo>& rows) override;
    bool QueryAdvisorRows(ClusterAdvisorRows& rows) override;
    // Visible for testing: the two reads above by their statements, the road they take when the
    // joins of TextClusterJoins.h decline.
    bool QueryBandwidthContentionOfRanksByStatement(
        std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank);
    bool QueryRetransmissionByStatement(std::vector<RetransmissionInfo>& rows);

    // ---- Writes ----

    // The three 1000-row statements; true once all three are prepared.
    bool PrepareInsertStatements();
    void AddTimeInfo(Timeline::CommunicationTimeInfo row);
    void AddBandwidth(Timeline::CommunicationBandwidthInfo row);
    void AddMatrix(Timeline::CommunicationMatrixInfo row);
    void InsertTimeInfoBatch(const std::vector<Timeline::CommunicationTimeInfo>& rows);
    // Run with the table's name after each batch of time, bandwidth or matrix rows is written;
    // the test build holds a parse there to ask views of a half-written cluster. None by default.
    using BatchHook = std::function<void(const std::string& table)>;
    static void SetBatchHook(BatchHook hook);
    void InsertBandwidthBatch(const std::vector<Timeline::CommunicationBandwidthInfo>& rows);
    void InsertMatrixBatch(const std::vector<Timeline::CommunicationMatrixInfo>& rows);
    // Time, bandwidth, then matrix buffers.
    void FlushPendingRows();
    // Rows go 1000 to a statement; the table numbers them 1, 2, ... on a fresh table.
    bool InsertGroups(const std::vector<Timeline::CommunicationGroupInfo>& groups);
    // Replaces the rows of the groups' ids, adds the others.
    bool UpsertGroups(const std::vector<Timeline::CommunicationGroupInfo>& groups);
    std::vector<Timeline::CommunicationGroupInfo> GetGroups();
    bool InsertStepStatistic(const Timeline::StepStatistic& row);
    // Ranks and steps are collected from the step statistics written before.
    bool InsertBaseInfo(const ClusterBaseInfoRecord& record);

    // Set by a failed batch, step statistic or base-info insert.
    bool HasWriteFailure() const { return writeFailed; }
    void ClearWriteFailure() { writeFailed = false; }

protected:
    const char* BaseInfoTable() const override { return BASE_INFO_TABLE; }
    std::optional<std::vector<OpTypeStatistics>> FetchOperatorTypes(const std::string& stepId) override;

public:
    using RowBinder = std::function<void(SqliteStatement&, int32_t&)>;

private:

    // One INSERT of `count` rows: the cached statement for a full batch when prepared.
    void RunBatch(const BatchKind& kind, size_t count, std::unique_ptr<SqliteStatement>& cached,
                  const RowBinder& bindRows);
    bool PrepareBatchStatement(const BatchKind& kind, std::unique_ptr<SqliteStatement>& slot, const char* error);
    bool WriteGroups(const std::vector<Timeline::CommunicationGroupInfo>& groups, bool withIds);
    // A statement over the matrix rows of the block's group, step and operator, `leading` bound
    // before those three; null (logged) when it does not prepare.
    std::unique_ptr<SqliteStatement> PrepareMatrixCount(const std::string& sql,
                                                        const Protocol::MatrixBandwidthParams& params,
                                                        const std::vector<int64_t>& leading);

    std::unique_ptr<SqliteStatement> timeInfoStatement;
    std::unique_ptr<SqliteStatement> bandwidthStatement;
    std::unique_ptr<SqliteStatement> stepStatisticStatement;
    std::unique_ptr<SqliteStatement> matrixStatement;
    bool batchStatementsPrepared = false;
    bool writeFailed = false;
    std::vector<Timeline::CommunicationTimeInfo> pendingTimeInfo;
    std::vector<Timeline::CommunicationBandwidthInfo> pendingBandwidth;
    std::vector<Timeline::CommunicationMatrixInfo> pendingMatrix;
};

}  // namespace Vorn::Module
