// The communication queries of both cluster storages: parity over the fixture model (the text
// storage imported from its outputs, the analysis storage built with the same figures), the
// differences between the storages, and the cases of each query family.

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"
#include "platform/Memory.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorn::Module;
using Vorn::Module::FullDb::DbClusterDataBase;
using Vorn::Protocol::BandwidthDataParams;
using Vorn::Protocol::DistributionDataParams;
using Vorn::Protocol::DurationListParams;
using Vorn::Protocol::MatrixBandwidthParams;
using Vorn::Protocol::OperatorDetailsParams;
using Vorn::Protocol::OperatorNamesParams;
using Vorn::Test::ClusterDbBuilder;
using Vorn::Test::ClusterOutputBuilder;
using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;

// Checks the communication queries of the text storage and the analysis storage through their
// common interface, VirtualClusterDatabase, by turning the returned rows into short texts and
// comparing those. ModelParityTest gives both storages the same model and expects equal answers,
// while ClusterQueriesTest builds a small database from SQL in each test and checks exact figures,
// differences, caching and refusals. Starts are read against the minimum held by the process-wide
// TraceTimeManager, so both fixtures set it before any query and reset it afterwards. The analysis
// queries rewrite the iteration id in the caller's record ("1" becomes "step1"), which decides
// where a record may be used again.
constexpr uint64_t MIN_TIMESTAMP = 1000000;  // ns: the model's first start, 1000 us

// Opens a database file the test has just built. It throws instead of using ASSERT_TRUE because
// that macro can only return from a void function; googletest reports the exception as a failure
// of the running test. Each database gets a mutex of its own, so two storages opened by one test
// do not lock each other out.
template <typename Database>
std::unique_ptr<Database> Open(const fs::path& path)
{
    auto database = std::make_unique<Database>(std::make_shared<std::recursive_mutex>());
    if (!database->OpenDb(path.string(), false)) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return database;
}

// Prints with the stream's default of six significant digits and no trailing zeros: 5000.0 gives
// "5000" and 1012.345 gives "1012.35". Differences beyond the sixth digit vanish here, so a check
// that needs the full value has to compare the double itself or print it with %.17g.
std::string Num(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Records as comparable texts.
std::string Text(const GroupCommunicationTime& r)
{
    // An empty field still leaves its separating blank. A row of rank 1 with 4000 and no group
    // therefore reads "1 4000" followed by three blanks, and the expected texts have to carry
    // them.
    return r.rankId + " " + Num(r.commTime) + " " + r.rankSet + " " + r.groupIdHash + " " + r.pgName;
}
std::string Text(const CommunicationOperatorDetail& r)
{
    // The order of the figures matters when reading the expected texts. In "a 0.0123 1 3 1 1 0 0.9
    // 0.8 5 0" the name is followed by start, elapse, transit, synchronization, wait and idle
    // time, then the two ratios (0.9 and 0.8), then the SDMA and RDMA bandwidths (5 and 0).
    return r.operatorName + " " + Num(r.startTime) + " " + Num(r.elapseTime) + " " + Num(r.transitTime) + " " +
           Num(r.synchronizationTime) + " " + Num(r.waitTime) + " " + Num(r.idleTime) + " " +
           Num(r.synchronizationTimeRatio) + " " + Num(r.waitTimeRatio) + " " + Num(r.sdmaBw) + " " + Num(r.rdmaBw);
}
std::string Text(const CommunicationGroupInfo& r) { return r.rankSet + " " + r.groupIdHash + " " + r.pgName; }
std::string Text(const MatrixInfo& r)
{
    return std::to_string(r.srcRank) + ">" + std::to_string(r.dstRank) + " " + r.transportType + " " + r.opName + " " +
           Num(r.transitSize) + " " + Num(r.transitTime) + " " + Num(r.bandwidth);
}
std::string Text(const BandwidthInfo& r)
{
    return r.transportType + " " + Num(r.transitSize) + " " + Num(r.transitTime) + " " + Num(r.bandwidth) + " " +
           Num(r.largePackageRatio);
}
std::string Text(const RankDuration& r)
{
    // Thirteen fields, ending in both bandwidths and then both transfer times. "1 -0.5 0.5 0 0 0 0
    // 0 0 4 0 2 0" is rank 1 starting 0.5 before the minimum, with SDMA bandwidth 4, RDMA
    // bandwidth 0, SDMA time 2 and RDMA time 0.
    return r.rankId + " " + Num(r.startTime) + " " + Num(r.elapseTime) + " " + Num(r.transitTime) + " " +
           Num(r.synchronizationTime) + " " + Num(r.waitTime) + " " + Num(r.idleTime) + " " +
           Num(r.synchronizationTimeRatio) + " " + Num(r.waitTimeRatio) + " " + Num(r.sdmaBw) + " " + Num(r.rdmaBw) +
           " " + Num(r.sdmaTime) + " " + Num(r.rdmaTime);
}
std::string Text(const OperatorTimelineItem& r)
{
    // The times go through std::to_string and not Num, so nanosecond values keep all their digits:
    // 2000000 stays "2000000", where Num would print "2e+06".
    return r.rankId + " " + r.opName + " " + std::to_string(r.startTime) + " " + std::to_string(r.elapseTime);
}
std::string Text(const SlowOperatorCompare& r)
{
    // The difference comes first, then start and elapse of the slow rank, then those of the fast
    // one. In "allreduce_1 500 0 2000 1 2500" the 500 is 2500 - 2000.
    return r.opName + " " + Num(r.diffElapseTime) + " " + Num(r.startTimeOfSlow) + " " + Num(r.elapseTimeOfSlow) + " " +
           Num(r.startTimeOfFast) + " " + Num(r.elapseTimeOfFast);
}
std::string Text(const PacketInfo& r) { return r.transportType + " " + Num(r.transitSize) + " " + Num(r.transitTime); }
std::string Text(const BandwidthContentionInfo& r)
{
    return r.opName + " " + Num(r.startTime) + " " + Num(r.duration) + " " + Num(r.bandwidth);
}
std::string Text(const RetransmissionInfo& r)
{
    return r.iterationId + " " + r.rankSet + " " + r.opName + " " + Num(r.minElapseTime) + " " + Num(r.maxTransitTime);
}
std::string Text(const OpTypeStatistics& r) { return r.opType + " " + r.group + " " + std::to_string(r.count); }
// Lets Texts take the queries that return plain names, so they share the comparison helpers with
// the record types.
std::string Text(const std::string& r) { return r; }

// The Text overloads have to stand above this template. They live in the unnamed namespace, which
// argument-dependent lookup does not search for the record types or std::string, so an overload
// added below would not be found. Leave `sorted` false where the order of the rows is part of what
// a query promises. Sorting works on the finished texts, so rank "10" comes before rank "2".
template <typename Row>
std::vector<std::string> Texts(const std::vector<Row>& rows, bool sorted = false)
{
    std::vector<std::string> texts;
    for (const Row& row : rows) {
        texts.push_back(Text(row));
    }
    if (sorted) {
        std::sort(texts.begin(), texts.end());
    }
    return texts;
}

// ---------------------------------------------------------------------------------------
// Parity over the fixture model

class ModelParityTest : public ::testing::Test {
protected:
    // The order of steps matters: the model is written as text outputs, imported into cluster.db,
    // and then built a second time as analysis.db from the same builder's SQL. Both files are
    // opened last, after the import has ended and the time range is fixed. If an assertion in here
    // fails, googletest skips the test body but still runs TearDown.
    void SetUp() override
    {
        TraceTimeManager::Instance().Reset();
        ClusterOutputBuilder().WriteAll(folder / "cluster_analysis_output");
        {
            // The inner block ends the parser's life before cluster.db is opened again below.
            Timeline::ClusterFileParser parser(folder.Path().string(), nullptr, key);
            ASSERT_TRUE(parser.InitClusterDatabase());
            ASSERT_TRUE(parser.ParseTextClusterFiles());
        }
        // The import works with process-wide managers. Its entry for this path and its statuses
        // for this key are taken out, because every test of the fixture uses the same key and
        // would otherwise meet the state of the one before it.
        Timeline::DataBaseManager::Instance().RemoveClusterPool((folder / "cluster.db").string());
        ParseStatusManager::Instance().EraseClusterStatuses(key);
        ClusterDbBuilder().AnalysisSchema().Sql(ClusterOutputBuilder().AnalysisSql()).Build(folder / "analysis.db");
        // Reset a second time, so that the range comes from the next line alone, whatever the
        // import did to it. With the minimum at 1000000 ns, the model's first operator starts at
        // 0.
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP * 10);
        text = Open<TextClusterDatabase>(folder / "cluster.db");
        analysis = Open<DbClusterDataBase>(folder / "analysis.db");
    }
    void TearDown() override { TraceTimeManager::Instance().Reset(); }

    // Runs `query` on both storages, each with a fresh copy of `params`.
    template <typename Params, typename Row>
    void ExpectSame(const char* what, const Params& params,
                    const std::function<bool(VirtualClusterDatabase&, Params&, std::vector<Row>&)>& query,
                    bool sorted = false)
    {
        // Each query of the parity test fails on the same lines of this helper, so the trace is
        // what tells them apart in the output.
        SCOPED_TRACE(what);
        std::vector<Row> fromText;
        std::vector<Row> fromAnalysis;
        // Two copies, because the analysis storage changes the record it is given. With one shared
        // record, the id left by one query would be the input of the next. A failing ASSERT_TRUE
        // here leaves only this helper, and the test goes on with its next query.
        Params textParams = params;
        Params analysisParams = params;
        ASSERT_TRUE(query(*text, textParams, fromText));
        ASSERT_TRUE(query(*analysis, analysisParams, fromAnalysis));
        // Two empty lists would compare equal and prove nothing, so the model must give at least
        // one row for each query passed in here.
        EXPECT_FALSE(fromText.empty());
        EXPECT_EQ(Texts(fromText, sorted), Texts(fromAnalysis, sorted));
    }

    // Declared before the databases, so it is destroyed after them: members go in reverse order,
    // and both files are closed by the time the folder's destructor runs.
    TempDir folder;
    std::string key = "cluster-queries-parity";
    std::unique_ptr<TextClusterDatabase> text;
    std::unique_ptr<DbClusterDataBase> analysis;
};

TEST_F(ModelParityTest, EveryQueryGivesTheSameRecordsOnBothStorages)
{
    // "1" and "All" are expected to give the same sums, as the model's figures add up to the same
    // totals either way. The elapses are stored in milliseconds and answered in microseconds: (2 +
    // 3) * 1000 = 5000 for rank 0 and (2.5 + 3.5) * 1000 = 6000 for rank 1.
    for (const char* iteration : {"1", "All"}) {
        SCOPED_TRACE(iteration);
        const auto fromText = Texts(text->QueryGroupCommunicationTime(iteration), true);
        EXPECT_EQ(fromText, Texts(analysis->QueryGroupCommunicationTime(iteration), true));
        // Rank 0: elapses 2 + 3 ms; rank 1: 2.5 + 3.5 ms.
        EXPECT_EQ(fromText, (std::vector<std::string>{"0 5000 (0, 1) g01 dp", "1 6000 (0, 1) g01 dp"}));
    }

    OperatorDetailsParams details;
    details.iterationId = "1";
    details.rankId = "1";
    details.groupIdHash = "g01";
    details.pageSize = 10;
    details.currentPage = 1;
    details.orderBy = "startTime";
    details.order = "ascend";
    // Both template arguments are written out because the row type appears only inside the
    // std::function parameter, and nothing can be deduced from a lambda there.
    ExpectSame<OperatorDetailsParams, CommunicationOperatorDetail>(
        "operator details", details, [](VirtualClusterDatabase& db, OperatorDetailsParams& p, auto& rows) {
            // The count has to run before the page on the same record: it leaves the iteration id
            // in the form that the analysis side's page query looks for. The && keeps that order
            // and also checks that the model has two operators for this rank.
            int32_t count = 0;
            return db.QueryOperatorCount(p, count) && count == 2 && db.QueryAllOperators(p, rows);
        });

    MatrixBandwidthParams matrix;
    matrix.iterationId = "1";
    matrix.groupIdHash = "g01";
    matrix.operatorName = "broadcast_2";
    ExpectSame<MatrixBandwidthParams, MatrixInfo>(
        "matrix", matrix, [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QueryMatrix(p, rows); },
        true);

    BandwidthDataParams bandwidth;
    bandwidth.iterationId = "1";
    bandwidth.rankId = "0";
    bandwidth.groupIdHash = "g01";
    bandwidth.operatorName = "allreduce_1";
    ExpectSame<BandwidthDataParams, BandwidthInfo>(
        "bandwidth", bandwidth, [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QueryBandwidth(p, rows); },
        true);

    OperatorNamesParams names;
    names.iterationId = "1";
    names.groupIdHash = "g01";
    // Compared without sorting, here and for the matrix names below, so the two storages must
    // agree on the order of the names as well as on the names.
    ExpectSame<OperatorNamesParams, std::string>(
        "operator names", names,
        [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QueryOperatorNames(p, rows); });
    ExpectSame<OperatorNamesParams, std::string>(
        "sorted matrix names", names,
        [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QuerySortOpNames(p, rows); });

    DurationListParams durations;
    durations.iterationId = "1";
    durations.groupIdHash = "g01";
    durations.operatorName = "broadcast_2";
    ExpectSame<DurationListParams, RankDuration>(
        "rank durations", durations,
        [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QueryRankDurationList(p, rows); }, true);
    ExpectSame<DurationListParams, OperatorTimelineItem>(
        "operator timeline", durations,
        [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QueryOperatorTimeline(p, rows); });
    // As an operator name, the total stands for "every operator" in the timeline query. The rows
    // of this wider answer are sorted before the comparison, so the order between operators is
    // left open, unlike in the single-operator call above.
    durations.operatorName = TextClusterDatabase::TOTAL_OP_INFO;
    ExpectSame<DurationListParams, OperatorTimelineItem>(
        "timeline of every operator", durations,
        [](VirtualClusterDatabase& db, auto& p, auto& rows) { return db.QueryOperatorTimeline(p, rows); }, true);

    // This query takes no parameters, so a plain int fills the helper's params slot and is
    // ignored.
    ExpectSame<int, RetransmissionInfo>("retransmission", 0, [](VirtualClusterDatabase& db, int&, auto& rows) {
        if (!db.QueryRetransmission(rows)) {
            return false;
        }
        for (RetransmissionInfo& row : rows) {
            // The analysis storage returns the stored step and the text storage the bare number.
            // Cutting at the first digit turns "step1" into "1" and leaves "1" as it is. An id
            // without a digit would make substr throw, since find_first_of then returns npos.
            row.iterationId = row.iterationId.substr(row.iterationId.find_first_of("0123456789"));
        }
        return true;
    });

    EXPECT_EQ(Texts(text->QueryOperatorTypesByStep("1")), Texts(analysis->QueryOperatorTypesByStep("1")));
    // Types are names without their numbering, so "allreduce_1" counts as "allreduce". The count
    // of 2 is one row for each of the two ranks. Checking literal texts as well guards against
    // both storages being wrong in the same way.
    EXPECT_EQ(Texts(text->QueryOperatorTypesByStep("1")),
              (std::vector<std::string>{"allreduce g01 2", "broadcast g01 2"}));
}

TEST_F(ModelParityTest, SlowRankCompareAndTheDetailOfAKernelAgree)
{
    DurationListParams params;
    params.iterationId = "1";
    params.groupIdHash = "g01";
    // Rank 1 takes 0.5 ms longer per operator, so rank 0 is the slow one against it.
    for (VirtualClusterDatabase* db : {static_cast<VirtualClusterDatabase*>(text.get()),
                                       static_cast<VirtualClusterDatabase*>(analysis.get())}) {
        // The entry carries the slow rank's id in and the compared operators out, while the fast
        // rank is the separate argument "1". The differences are in microseconds: 2500 - 2000 and
        // 3500 - 3000 both give 500.
        SlowRankEntry slow{"0", {}};
        ASSERT_TRUE(db->QueryFastSlowOperatorCompare(params, "1", slow));
        EXPECT_EQ(Texts(slow.opList, true),
                  (std::vector<std::string>{"allreduce_1 500 0 2000 1 2500", "broadcast_2 500 10 3000 11 3500"}));

        Vorn::Protocol::CommunicationKernelParams kernel;
        kernel.name = "broadcast_2";
        kernel.rankId = "1";
        Vorn::Protocol::CommunicationKernelResponse body;
        ASSERT_TRUE(db->QueryIterationsAndGroups(kernel, body));
        // The step comes back as a bare number from both storages, although the analysis tables
        // hold it as "step1".
        EXPECT_EQ(body.step, "1");
        EXPECT_EQ(body.group, "(0, 1)");
    }
}

// ---------------------------------------------------------------------------------------
// Small clusters of both storages, built from SQL

class ClusterQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP * 10);
    }
    void TearDown() override
    {
        TraceTimeManager::Instance().Reset();
        // The override is process-wide, so it is cleared after each test. Otherwise a test that
        // pretends to be short of memory would also decide whether later tests can cache.
        Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
    }

    std::unique_ptr<TextClusterDatabase> TextCluster(const std::string& sql)
    {
        // One counter serves both kinds of cluster, so each call gets a new file: a text cluster
        // followed by an analysis one gives text1.db and analysis2.db. The name can be rebuilt
        // from `files` only until the next cluster is built.
        const fs::path path = folder / ("text" + std::to_string(++files) + ".db");
        ClusterDbBuilder().TextSchema().Sql(sql).Build(path);
        return Open<TextClusterDatabase>(path);
    }
    std::unique_ptr<DbClusterDataBase> AnalysisCluster(const std::string& sql,
                                                       const ClusterDbBuilder::AnalysisOptions& options = {})
    {
        const fs::path path = folder / ("analysis" + std::to_string(++files) + ".db");
        ClusterDbBuilder().AnalysisSchema(options).Sql(sql).Build(path);
        return Open<DbClusterDataBase>(path);
    }

    TempDir folder;
    int files = 0;
};

// One row per difference the two storages are meant to show.
TEST_F(ClusterQueriesTest, TheStoragesDifferOnlyWhereTheirTablesDo)
{
    // startTime: text 4 decimals and 0 for a stored 0; analysis 3 decimals, no zero case.
    // Ratios: stored (text) against computed (analysis). Join: inner (text) against left.
    auto text = TextCluster(R"(
INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, start_time, elapse_time,
    transit_time, synchronization_time, wait_time, synchronization_time_ratio, wait_time_ratio) VALUES
    ('1', '0', 'a', 'g', 1012345, 1, 3, 1, 1, 0.9, 0.8), ('1', '0', 'zero', 'g', 0, 1, 3, 1, 1, 0, 0),
    ('1', '0', 'noBandwidth', 'g', 1000000, 1, 1, 1, 1, 0, 0);
INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type,
    bandwidth_size, transit_size, transit_time, large_package_ratio, size_distribution) VALUES
    ('1', '0', 'a', 'g', 'SDMA', 5, 8, 1, 0.5, '{"8":[1,1]}'), ('1', '0', 'zero', 'g', 'SDMA', 5, 8, 1, 0.5, ''),
    ('1', '0', 'a', 'g', 'PCIE', 1, 1, 1, 0, '');
INSERT INTO group_id(rank_set, group_id_hash, pg_name) VALUES ('(0)', 'g', 'dp'), ('(0)', 'g', 'dp');
)");
    // The same operators as in the text cluster, in this storage's own form: starts in
    // microseconds (1012.345 against 1012345 ns), the step with its prefix, and one bandwidth row
    // for each package size, so the SDMA transfer of "a" takes two rows. The ratio columns are
    // left out because the query works them out from the times.
    auto analysis = AnalysisCluster(R"(
INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, start_timestamp, elapsed_time,
    transit_time, synchronization_time, wait_time, idle_time) VALUES
    ('step1', '0', 'a', 'g', 1012.345, 1, 3, 1, 1, 0), ('step1', '0', 'zero', 'g', 0, 1, 3, 1, 1, 0),
    ('step1', '0', 'noBandwidth', 'g', 1000, 1, 1, 1, 1, 0);
INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, band_type, transit_size,
    transit_time, bandwidth, large_packet_ratio, package_size, count, total_duration) VALUES
    ('step1', '0', 'g', 'a', 'SDMA', 8, 1, 5, 0.5, 4, 1, 1), ('step1', '0', 'g', 'a', 'SDMA', 8, 1, 5, 0.5, 16, 1, 1),
    ('step1', '0', 'g', 'zero', 'SDMA', 8, 1, 5, 0.5, 4, 1, 1), ('step1', '0', 'g', 'a', 'PCIE', 1, 1, 1, 0, 4, 1, 1);
INSERT INTO CommunicationGroupMapping(group_name, rank_set, pg_name) VALUES ('g', '(0)', 'dp'), ('g', '(0)', 'dp');
)");
    OperatorDetailsParams details;
    details.iterationId = "1";
    details.rankId = "0";
    details.groupIdHash = "g";
    details.pageSize = 10;
    details.currentPage = 1;
    details.orderBy = "operatorName";
    details.order = "ascend";
    std::vector<CommunicationOperatorDetail> fromText;
    std::vector<CommunicationOperatorDetail> fromAnalysis;
    int32_t count = 0;
    ASSERT_TRUE(text->QueryAllOperators(details, fromText));
    // The count result is not checked here. It is called because it prefixes the iteration id,
    // without which the page query below would find no rows.
    ASSERT_TRUE(analysis->QueryOperatorCount(details, count));
    ASSERT_TRUE(analysis->QueryAllOperators(details, fromAnalysis));
    // For "a", 1012345 - 1000000 = 12345 ns, which is 0.012345 ms and 0.0123 at four decimals.
    // "noBandwidth" is missing because the inner join drops an operator without bandwidth rows.
    // The PCIE row adds neither a line nor a bandwidth.
    EXPECT_EQ(Texts(fromText), (std::vector<std::string>{"a 0.0123 1 3 1 1 0 0.9 0.8 5 0", "zero 0 1 3 1 1 0 0 0 5 0"}));
    // Analysis: "noBandwidth" stays with 0 bandwidths.
    EXPECT_EQ(Texts(fromAnalysis),
              (std::vector<std::string>{"a 0.012 1 3 1 1 0 0.25 0.25 5 0", "noBandwidth 0 1 1 1 1 0 0.5 0.5 0 0",
                                        "zero -1 1 3 1 1 0 0.25 0.25 5 0"}));

    // One analysis row per packet size: the packet list holds the SDMA transfer of "a" twice.
    std::vector<PacketInfo> textPackets;
    std::vector<PacketInfo> analysisPackets;
    ASSERT_TRUE(text->QueryPacketData(textPackets));
    ASSERT_TRUE(analysis->QueryPacketData(analysisPackets));
    // The text side has one SDMA row each for "a" and "zero", and PCIE is not listed. The analysis
    // side has the same transfers, with "a" counted once for each of its two package sizes, which
    // makes three.
    EXPECT_EQ(textPackets.size(), 2U);
    EXPECT_EQ(analysisPackets.size(), 3U);

    // The contention start: text ns / 1000, analysis microseconds as stored.
    std::vector<BandwidthContentionInfo> textContention;
    std::vector<BandwidthContentionInfo> analysisContention;
    ASSERT_TRUE(text->QueryBandwidthContention(textContention, "0"));
    ASSERT_TRUE(analysis->QueryBandwidthContention(analysisContention, "0"));
    // These starts are absolute: the trace minimum is not subtracted, so "a" reads 1012.35 and not
    // 12.345. Rows are ordered by start, and the elapse of 1 ms is given as 1000 us.
    EXPECT_EQ(Texts(textContention), (std::vector<std::string>{"zero 0 1000 5", "a 1012.35 1000 5"}));
    EXPECT_EQ(Texts(analysisContention).front(), "zero 0 1000 5");

    // Duplicate group rows: text merges them (DISTINCT), the analysis side does not.
    std::vector<CommunicationGroupInfo> textGroups;
    std::vector<CommunicationGroupInfo> analysisGroups;
    ASSERT_TRUE(text->QueryGroups(textGroups));
    ASSERT_TRUE(analysis->QueryGroups(analysisGroups));
    EXPECT_EQ(Texts(textGroups), (std::vector<std::string>{"(0) g dp"}));
    EXPECT_EQ(Texts(analysisGroups), (std::vector<std::string>{"(0) g dp", "(0) g dp"}));
}

// The sums come from the "Total Op Info" rows alone, which is why the operator "a" with 100 leaves
// no mark: rank 0 gets (1 + 2) * 1000 = 3000. A group without a mapping keeps its time and is
// returned with empty group fields instead of being dropped.
TEST_F(ClusterQueriesTest, GroupCommunicationTimeFiltersByIterationOnlyWhenOneIsNamed)
{
    auto text = TextCluster(R"(
INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, elapse_time) VALUES
    ('1', '0', 'Total Op Info', 'g', 1), ('2', '0', 'Total Op Info', 'g', 2), ('1', '0', 'a', 'g', 100),
    ('1', '1', 'Total Op Info', 'unmapped', 4);
INSERT INTO group_id(rank_set, group_id_hash, pg_name) VALUES ('(0, 1)', 'g', 'tp');
)");
    auto analysis = AnalysisCluster(R"(
INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, elapsed_time) VALUES
    ('step3', '0', 'Total Op Info', 'g', 1), ('step4', '0', 'Total Op Info', 'g', 2),
    ('step3', '1', 'Total Op Info', 'unmapped', 4);
INSERT INTO CommunicationGroupMapping(group_name, rank_set, pg_name) VALUES ('g', '(0, 1)', 'tp');
)");
    EXPECT_EQ(Texts(text->QueryGroupCommunicationTime("All"), true),
              (std::vector<std::string>{"0 3000 (0, 1) g tp", "1 4000   "}));
    EXPECT_EQ(Texts(text->QueryGroupCommunicationTime(""), true), Texts(text->QueryGroupCommunicationTime("All"), true));
    EXPECT_EQ(Texts(text->QueryGroupCommunicationTime("1"), true),
              (std::vector<std::string>{"0 1000 (0, 1) g tp", "1 4000   "}));
    // Only "All" and the empty text switch the filter off. The lower-case "all" is taken as an
    // iteration id, matches no row and gives an empty list.
    EXPECT_TRUE(text->QueryGroupCommunicationTime("all").empty());
    EXPECT_EQ(Texts(analysis->QueryGroupCommunicationTime("3"), true),
              (std::vector<std::string>{"0 1000 (0, 1) g tp", "1 4000   "}));
    EXPECT_EQ(Texts(analysis->QueryGroupCommunicationTime("All"), true),
              (std::vector<std::string>{"0 3000 (0, 1) g tp", "1 4000   "}));
}

// Runs the fast-against-slow comparison on both storages with operators whose differences are
// known beforehand. An operator is listed only when the fast rank's elapse is longer than the slow
// rank's, with the largest difference first.
TEST_F(ClusterQueriesTest, FastAgainstSlowListsAtMostThreePositiveDifferences)
{
    struct Case {
        std::vector<double> differences;
        std::vector<std::string> listed;
    };
    // The first case has five positive differences and is cut to three. The second shows that 0
    // and negative differences do not fill the list up. The third has no positive one, and the
    // query still succeeds with an empty list.
    const std::vector<Case> cases = {
        {{9, 7, 5, 3, 1}, {"op0 9", "op1 7", "op2 5"}},
        {{4, 2, 0, -1}, {"op0 4", "op1 2"}},
        {{0, -3}, {}},
    };
    for (const Case& c : cases) {
        std::string textRows;
        std::string analysisRows;
        for (size_t i = 0; i < c.differences.size(); ++i) {
            const std::string op = "'op" + std::to_string(i) + "'";
            const std::string slow = "0.01";
            // Differences are expected in microseconds but stored in milliseconds, hence the
            // division: for 9 the fast rank gets 0.01 + 0.009 = 0.019 ms against 0.01. Num also
            // rounds away binary noise, so the SQL holds short decimals.
            const std::string fast = Num(0.01 + c.differences[i] / 1000.0);
            textRows += std::string(textRows.empty() ? "" : ",") + "('1', '0', " + op + ", 'g', " + slow + "), ('1', '1', " +
                        op + ", 'g', " + fast + ")";
            analysisRows += std::string(analysisRows.empty() ? "" : ",") + "('step1', '0', " + op + ", 'g', " + slow +
                            "), ('step1', '1', " + op + ", 'g', " + fast + ")";
        }
        // "onlyFast" exists on rank 1 alone. With 9 ms it would lead the list if a missing partner
        // counted as 0, so its absence shows that an operator needs a row on both ranks.
        auto text = TextCluster("INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, "
                                "elapse_time) VALUES " + textRows + ", ('1', '1', 'onlyFast', 'g', 9);");
        auto analysis = AnalysisCluster("INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, "
                                        "group_name, elapsed_time) VALUES " + analysisRows + ";");
        DurationListParams params;
        params.iterationId = "1";
        params.groupIdHash = "g";
        for (VirtualClusterDatabase* db : {static_cast<VirtualClusterDatabase*>(text.get()),
                                           static_cast<VirtualClusterDatabase*>(analysis.get())}) {
            SlowRankEntry slow{"0", {}};
            ASSERT_TRUE(db->QueryFastSlowOperatorCompare(params, "1", slow));
            std::vector<std::string> listed;
            for (const SlowOperatorCompare& row : slow.opList) {
                listed.push_back(row.opName + " " + Num(row.diffElapseTime));
            }
            EXPECT_EQ(listed, c.listed);
        }
    }
}

// Thirty-five operators whose elapse equals their number make each page predictable by its first
// and last name. The same cases run on both storages, so ordering, paging and the fallback for
// unusable columns have to agree.
TEST_F(ClusterQueriesTest, OperatorDetailsOrderAndPage)
{
    std::string textRows;
    std::string bandwidthRows;
    std::string analysisRows;
    for (int i = 1; i <= 35; ++i) {
        // Numbers below ten are padded, because names sort as text: with "op1" and "op10", name
        // order would differ from elapse order.
        const std::string op = "'op" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "'";
        const std::string elapse = std::to_string(i);
        textRows += std::string(i > 1 ? "," : "") + "('5', '0', " + op + ", 'g', " + elapse + ")";
        // The text storage needs these rows, as its inner join would drop operators without any
        // bandwidth. The analysis storage needs none.
        bandwidthRows += std::string(i > 1 ? "," : "") + "('5', '0', " + op + ", 'g', 'SDMA', 1)";
        analysisRows += std::string(i > 1 ? "," : "") + "('step5', '0', " + op + ", 'g', " + elapse + ")";
    }
    // The total row has the largest elapse (99), so it would head the descending pages if the
    // queries did not leave it out.
    auto text = TextCluster("INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, "
                            "elapse_time) VALUES " + textRows + ", ('5', '0', 'Total Op Info', 'g', 99);"
                            "INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, "
                            "transport_type, bandwidth_size) VALUES " + bandwidthRows + ";");
    auto analysis = AnalysisCluster("INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, "
                                    "elapsed_time) VALUES " + analysisRows + ";");
    struct Case {
        const char* orderBy;
        const char* order;
        int32_t page;
        int32_t size;
        std::vector<std::string> first;  // the first and last names of the page
    };
    // An order column that is not a known name, be it a typo, a second statement or a subquery,
    // falls back to elapse time descending: op35 down to op26. Page 3 of 10 ascending skips 20
    // rows and gives op21 to op30. The last case skips 2999999 * 1000 rows, which is more than a
    // signed 32-bit integer holds, and must give an empty page, not a failure.
    const std::vector<Case> cases = {
        {"unknownColumn", "", 1, 10, {"op35", "op26"}},
        {"elapseTime; DROP TABLE x", "", 1, 10, {"op35", "op26"}},
        {"(SELECT 1)", "", 1, 10, {"op35", "op26"}},
        {"elapseTime", "ascend", 3, 10, {"op21", "op30"}},
        {"operatorName", "descend", 1, 5, {"op35", "op31"}},
        {"elapseTime", "ascend", 3000000, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.orderBy) + " page " + std::to_string(c.page));
        for (VirtualClusterDatabase* db : {static_cast<VirtualClusterDatabase*>(text.get()),
                                           static_cast<VirtualClusterDatabase*>(analysis.get())}) {
            // Built anew for each storage and case, because a record that has been through the
            // analysis side carries a prefixed iteration id.
            OperatorDetailsParams params;
            params.iterationId = "5";
            params.rankId = "0";
            params.groupIdHash = "g";
            params.orderBy = c.orderBy;
            params.order = c.order;
            params.pageSize = c.size;
            params.currentPage = c.page;
            int32_t count = 0;
            std::vector<CommunicationOperatorDetail> rows;
            ASSERT_TRUE(db->QueryOperatorCount(params, count));
            EXPECT_EQ(count, 35);
            ASSERT_TRUE(db->QueryAllOperators(params, rows));
            std::vector<std::string> ends;
            // front() and back() must not be called on an empty vector. For a page past the end,
            // `ends` stays empty, which is what that case expects.
            if (!rows.empty()) {
                ends = {rows.front().operatorName, rows.back().operatorName};
            }
            EXPECT_EQ(ends, c.first);
        }
    }
    // The analysis side prefixes the caller's record in place: count then page on one record
    // read "step5"; the page alone finds nothing.
    OperatorDetailsParams alone;
    alone.iterationId = "5";
    alone.rankId = "0";
    alone.groupIdHash = "g";
    alone.pageSize = 10;
    alone.currentPage = 1;
    std::vector<CommunicationOperatorDetail> rows;
    // Finding no row is still a successful query. The stored step is "step5" and the record still
    // says "5", so a caller that skips the count sees an empty page and no error.
    EXPECT_TRUE(analysis->QueryAllOperators(alone, rows));
    EXPECT_TRUE(rows.empty());
    int32_t count = 0;
    ASSERT_TRUE(analysis->QueryOperatorCount(alone, count));
    EXPECT_EQ(alone.iterationId, "step5");
    // A text count with no filter counts every row but the totals.
    OperatorDetailsParams unfiltered;
    ASSERT_TRUE(text->QueryOperatorCount(unfiltered, count));
    EXPECT_EQ(count, 35);
    // The table holds 36 rows, the 35 operators and the total, which shows that the count of 35
    // above comes from leaving the total out.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(text->GetDbPath(), "SELECT COUNT(*) FROM communication_time_info").front(), "36");
}

TEST_F(ClusterQueriesTest, CheckSqlParamQuotesIdsAndRefusesAnythingElse)
{
    // The ids become one quoted, bracketed list that can be placed after IN. An empty input gives
    // an empty text and not "()", and an empty id is accepted as ''. One refused id voids the
    // whole list, so a caller has to tell "no ranks" from "refused" by looking at its own input.
    EXPECT_EQ(VirtualClusterDatabase::CheckSqlParam({"0", "1", "15"}), "('0', '1', '15')");
    EXPECT_EQ(VirtualClusterDatabase::CheckSqlParam({}), "");
    EXPECT_EQ(VirtualClusterDatabase::CheckSqlParam({"", "host-a:1@x.y"}), "('', 'host-a:1@x.y')");
    // A blank, an equals sign, a double dash, a quote and a semicolon are each refused. A single
    // dash is accepted, as "host-a" above shows, so the rule is about the pair of dashes and not
    // the character.
    for (const char* bad : {"0 1", "a=b", "1--", "1'", "x;y"}) {
        SCOPED_TRACE(bad);
        // A new capture for each value, so that the message logged for an earlier one cannot
        // satisfy this check.
        LogCapture log;
        EXPECT_EQ(VirtualClusterDatabase::CheckSqlParam({"0", bad}), "");
        EXPECT_TRUE(log.Contains(std::string("There is an SQL injection attack on this parameter. error param: ") + bad));
    }
    // A refused rank list fails the query without preparing the unfinished clause.
    auto analysis = AnalysisCluster(
        "INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name) VALUES ('step1', '0', 'a', 'g');"
        "INSERT INTO CommunicationGroupMapping(group_name, rank_set) VALUES ('g', '(0)');");
    OperatorNamesParams names;
    names.iterationId = "1";
    names.groupIdHash = "g";
    names.rankList = {"0", "0) OR (1=1"};
    std::vector<std::string> found;
    LogCapture log;
    EXPECT_FALSE(analysis->QueryOperatorNames(names, found));
    // The query must stop at the refused list. Had it gone on, the unfinished statement would have
    // failed to prepare and logged this message.
    EXPECT_FALSE(log.Contains("Failed to prepare query operator names statement"));
    // Set again because an analysis query may already have rewritten the id, and the call below
    // has to start from the bare "1".
    names.iterationId = "1";
    names.rankList = {"0", "1"};
    EXPECT_TRUE(analysis->QueryOperatorNames(names, found));
    EXPECT_EQ(names.iterationId, "step1");
    EXPECT_EQ(found, (std::vector<std::string>{"a"}));
}

TEST_F(ClusterQueriesTest, DurationsNamesAndTimelines)
{
    auto text = TextCluster(R"(
INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, start_time, elapse_time) VALUES
    ('1', '10', 'b', 'g', 3000000, 0.125), ('1', '2', 'b', 'g', 2000000, 0.25), ('1', '1', 'b', 'g', 500000, 0.5),
    ('1', '1', 'Total Op Info', 'g', 0, 1), ('1', '1', 'Alpha', 'g', 0, 0.5), ('1', '1', 'Zeta', 'g', 1000000, 1);
INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type, bandwidth_size,
    transit_time) VALUES ('1', '1', 'b', 'g', 'SDMA', 4, 2), ('1', '2', 'b', 'g', 'RDMA', 8, 1);
)");
    auto analysis = AnalysisCluster(R"(
INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, start_timestamp, elapsed_time,
    transit_time) VALUES ('step1', '1', 'b', 'g', 500, 0.5, 1), ('step1', '2', 'b', 'g', 2000, 0.25, 1);
INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, band_type, bandwidth, transit_time)
    VALUES ('step1', '1', 'g', 'b', 'SDMA', 4, 2);
INSERT INTO CommunicationGroupMapping(group_name, rank_set) VALUES ('g', '(1, 2)');
)");
    OperatorNamesParams names;
    names.iterationId = "1";
    names.groupIdHash = "g";
    std::vector<std::string> found;
    // The names are in byte order, where capitals precede small letters, so "Zeta" comes before
    // "b". The total is then moved to the front, though "Alpha" would sort before it.
    ASSERT_TRUE(text->QueryOperatorNames(names, found));
    // Sorted by name, then the total first.
    EXPECT_EQ(found, (std::vector<std::string>{"Total Op Info", "Alpha", "Zeta", "b"}));

    DurationListParams params;
    params.iterationId = "1";
    params.groupIdHash = "g";
    params.operatorName = "b";
    std::vector<OperatorTimelineItem> timeline;
    // Starts and elapses are nanoseconds here: 2000000 - 1000000 = 1000000, and 0.25 ms becomes
    // 250000. Rank 1 starts at 500000, below the minimum, and is held at 0. Ordering the ranks as
    // text would have put 10 before 2.
    ASSERT_TRUE(text->QueryOperatorTimeline(params, timeline));
    // Ranks in numeric order; a start before the minimum reads 0.
    EXPECT_EQ(Texts(timeline), (std::vector<std::string>{"1 b 0 500000", "2 b 1000000 250000", "10 b 2000000 125000"}));
    params.operatorName = TextClusterDatabase::TOTAL_OP_INFO;
    timeline.clear();
    ASSERT_TRUE(text->QueryOperatorTimeline(params, timeline));
    // Six rows are stored for the group, and the total's own row is left out of "every operator",
    // so five remain. The vector is cleared before the call so that this size counts one answer.
    EXPECT_EQ(timeline.size(), 5U);
    EXPECT_TRUE(std::none_of(timeline.begin(), timeline.end(),
                             [](const auto& row) { return row.opName == TextClusterDatabase::TOTAL_OP_INFO; }));

    // A rank without bandwidth rows: kept with zeros by the analysis side, left out by the text side.
    params.operatorName = "b";
    std::vector<RankDuration> fromText;
    ASSERT_TRUE(text->QueryRankDurationList(params, fromText));
    // Unlike in the timeline, a start before the minimum stays negative here: (500000 - 1000000)
    // ns is -0.5 ms. Rank 10 has no bandwidth row and is missing. Each bandwidth lands in the
    // field of its transport, so rank 1 fills the SDMA pair (4 and 2) and rank 2 the RDMA pair (8
    // and 1).
    EXPECT_EQ(Texts(fromText, true), (std::vector<std::string>{"1 -0.5 0.5 0 0 0 0 0 0 4 0 2 0", "2 1 0.25 0 0 0 0 0 0 0 8 0 1"}));
    DurationListParams analysisParams = params;
    analysisParams.rankList = {"1", "2"};
    std::vector<RankDuration> fromAnalysis;
    ASSERT_TRUE(analysis->QueryRankDurationList(analysisParams, fromAnalysis));
    EXPECT_EQ(analysisParams.iterationId, "step1");
    // The analysis side stores starts in microseconds and reaches the same -0.5 ms from 500 -
    // 1000. Rank 2 has no bandwidth row and is still listed, with zeros in the last four fields.
    EXPECT_EQ(Texts(fromAnalysis, true), (std::vector<std::string>{"1 -0.5 0.5 1 0 0 0 0 0 4 0 2 0", "2 1 0.25 1 0 0 0 0 0 0 0 0 0"}));
}

TEST_F(ClusterQueriesTest, GroupsMatrixBandwidthAndDistribution)
{
    auto text = TextCluster(R"(
INSERT INTO group_id(rank_set, group_id_hash, pg_name) VALUES ('(3,1,2)', 'a', 'tp'), (' ( 10 , 9 )', 'b', ''),
    ('', 'c', ''), ('p2p', 'p2p', ''), ('(x,2)', 'd', '');
INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type,
    size_distribution) VALUES ('2', '0', 'op', 'a', 'SDMA', '{"1":[1,1]}'), ('2', '0', 'op', 'a', 'SDMA', '{"2":[2,2]}');
)");
    std::vector<CommunicationGroupInfo> groups;
    ASSERT_TRUE(text->QueryGroups(groups));
    // Rank sets are brought into one form when read: "(3,1,2)" is sorted and spaced, and " ( 10 ,
    // 9 )" becomes "(9, 10)" by number, where text order would leave 10 first. "(x,2)" has a
    // member that is not a number, so its order is kept. An empty set reads "()", and the "p2p"
    // group is not listed.
    EXPECT_EQ(Texts(groups, true),
              (std::vector<std::string>{"() c ", "(1, 2, 3) a tp", "(9, 10) b ", "(x, 2) d "}));

    // Builds the mapping table without its pg_name column. The groups must still be readable, with
    // an empty name, which leaves the trailing blank in "(0, 1) a ".
    ClusterDbBuilder::AnalysisOptions withoutPgName;
    withoutPgName.withPgName = false;
    auto analysis = AnalysisCluster(R"(
INSERT INTO CommunicationGroupMapping(group_name, rank_set) VALUES ('a', '(0,1)');
INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, band_type, transit_size,
    transit_time, bandwidth, large_packet_ratio, package_size, count, total_duration) VALUES
    ('step2', '0', 'a', 'op', 'SDMA', 8, 2, 1.23456, 0.5, 1.5, 3, 12), ('step2', '0', 'a', 'op', 'SDMA', 8, 2, 1.23456, 0.5, 4, 1, 2),
    ('step2', '0', 'a', 'op', 'RDMA', 8, 2, 4, 0, 4, 1, 2);
INSERT INTO ClusterCommunicationMatrix(step, group_name, trell_op_name, src_rank, dst_rank, transport_type,
    transit_size, transit_time, bandwidth) VALUES ('step2', 'a', 'op', '0', '1', 'SIO', 1, 2, 0.5);
)",
                                    withoutPgName);
    groups.clear();
    ASSERT_TRUE(analysis->QueryGroups(groups));
    EXPECT_EQ(Texts(groups), (std::vector<std::string>{"(0, 1) a "}));

    MatrixBandwidthParams matrix;
    matrix.iterationId = "2";
    matrix.groupIdHash = "a";
    matrix.operatorName = "op";
    std::vector<MatrixInfo> cells;
    ASSERT_TRUE(analysis->QueryMatrix(matrix, cells));
    EXPECT_EQ(matrix.iterationId, "step2");
    EXPECT_EQ(Texts(cells), (std::vector<std::string>{"0>1 SIO op 1 2 0.5"}));

    BandwidthDataParams bandwidth;
    bandwidth.iterationId = "2";
    bandwidth.rankId = "0";
    bandwidth.groupIdHash = "a";
    bandwidth.operatorName = "op";
    std::vector<BandwidthInfo> rows;
    ASSERT_TRUE(analysis->QueryBandwidth(bandwidth, rows));
    EXPECT_EQ(bandwidth.iterationId, "step2");
    // The two SDMA rows differ only in package size and are answered as one. The bandwidth 1.23456
    // is rounded to four decimals by the query itself, since Num would have shown all six digits.
    EXPECT_EQ(Texts(rows, true), (std::vector<std::string>{"RDMA 8 2 4 0", "SDMA 8 2 1.2346 0.5"}));

    DistributionDataParams distribution;
    distribution.iterationId = "2";
    distribution.rankId = "0";
    distribution.groupIdHash = "a";
    distribution.operatorName = "op";
    distribution.transportType = "SDMA";
    std::string json = "old";
    // The analysis side stores no distribution text and builds one from its rows as package size
    // to [count, total duration]: size 1.5 with count 3 and duration 12 gives "1.5":[3,12.0]. The
    // earlier content "old" must be replaced, not extended.
    ASSERT_TRUE(analysis->QueryDistribution(distribution, json));
    // The engine's texts of the columns: REAL ones keep their ".0".
    EXPECT_EQ(json, "{\"1.5\":[3,12.0],\"4.0\":[1,2.0]}");
    // The first call has changed the id to its prefixed form, so it is put back before the record
    // is used again, here and below.
    distribution.iterationId = "2";
    distribution.transportType = "PCIE";
    // A transport without rows is a success with an empty text, and it also clears what the
    // previous call left in `json`.
    ASSERT_TRUE(analysis->QueryDistribution(distribution, json));
    EXPECT_EQ(json, "");
    distribution.iterationId = "2";
    distribution.transportType = "SDMA";
    ASSERT_TRUE(text->QueryDistribution(distribution, json));
    EXPECT_EQ(json, "{\"2\":[2,2]}");  // the last row's stored text
}

TEST_F(ClusterQueriesTest, AdvisorRows)
{
    auto text = TextCluster(R"(
INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, start_time, elapse_time) VALUES
    ('1', '0', 'a', 'g', 1234567, 0.5), ('1', '1', 'a', 'g', 1, 0.25);
INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type, transit_size,
    transit_time, bandwidth_size) VALUES ('1', '0', 'a', 'g', 'SDMA', 4, 1, 4), ('1', '0', 'a', 'g', 'PCIE', 4, 1, 4),
    ('1', '0', 'a', 'g', 'RDMA', 0, 1, 1), ('1', '0', 'Total Op Info', 'g', 'RDMA', 4, 1, 4),
    ('1', '1', 'a', 'g', 'RDMA', 2, 3, 1), ('1', '0', 'a', 'g', 'RDMA', 2, 2, 1);
INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0,1)', 'g');
)");
    std::vector<PacketInfo> packets;
    ASSERT_TRUE(text->QueryPacketData(packets));
    // Three of the six bandwidth rows remain. The PCIE row, the RDMA row of size 0 and the row of
    // the total are left out.
    EXPECT_EQ(Texts(packets, true), (std::vector<std::string>{"RDMA 2 2", "RDMA 2 3", "SDMA 4 1"}));
    std::vector<BandwidthContentionInfo> contention;
    ASSERT_TRUE(text->QueryBandwidthContention(contention, "0"));
    EXPECT_EQ(Texts(contention), (std::vector<std::string>{"a 1234.57 500 4"}));
    // The printed text above rounds to six digits. This checks the full 1234567 / 1000 and so
    // shows that the query itself does not round the start.
    EXPECT_DOUBLE_EQ(contention.front().startTime, 1234.567);
    contention.clear();
    // Contention looks at SDMA transfers, and rank 1 has only an RDMA one. That is an empty
    // answer, not a failure.
    EXPECT_TRUE(text->QueryBandwidthContention(contention, "1"));
    EXPECT_TRUE(contention.empty());
    std::vector<RetransmissionInfo> retransmission;
    ASSERT_TRUE(text->QueryRetransmission(retransmission));
    // One row per iteration, rank set and operator, taken over both ranks: the smaller elapse of
    // 0.5 and 0.25, and the longest RDMA transit of 1, 3 and 2. The rank set is returned as
    // stored, without the blanks that QueryGroups adds.
    EXPECT_EQ(Texts(retransmission), (std::vector<std::string>{"1 (0,1) a 0.25 3"}));

    auto analysis = AnalysisCluster(R"(
INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, elapsed_time) VALUES
    ('step1', '0', 'a', 'g', 0.5);
INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, band_type, transit_size,
    transit_time, package_size) VALUES ('step1', '0', 'g', 'a', 'RDMA', 4, 1, 1), ('step1', '0', 'g', 'a', 'RDMA', 4, 2, 2),
    ('step1', '0', 'g', 'a', 'RDMA', 4, 3, 4);
INSERT INTO CommunicationGroupMapping(group_name, rank_set) VALUES ('g', '(0,1)');
)");
    // A kernel's iteration comes back bare from the analysis side.
    auto steps = AnalysisCluster(
        "INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name) VALUES ('step12', '3', 'k', "
        "'g');INSERT INTO CommunicationGroupMapping(group_name, rank_set) VALUES ('g', '(2, 3)');");
    Vorn::Protocol::CommunicationKernelParams kernel;
    kernel.name = "k";
    kernel.rankId = "3";
    Vorn::Protocol::CommunicationKernelResponse body;
    ASSERT_TRUE(steps->QueryIterationsAndGroups(kernel, body));
    // The whole prefix goes and the whole number stays: "step12" becomes "12".
    EXPECT_EQ(body.step, "12");
    EXPECT_EQ(body.group, "(2, 3)");

    packets.clear();
    retransmission.clear();
    ASSERT_TRUE(analysis->QueryPacketData(packets));
    ASSERT_TRUE(analysis->QueryRetransmission(retransmission));
    EXPECT_EQ(packets.size(), 3U);
    // Unlike the kernel query, retransmission keeps the stored "step1". The transit of 3 is the
    // largest of the three package-size rows, which also count as three separate packets above.
    EXPECT_EQ(Texts(retransmission), (std::vector<std::string>{"step1 (0,1) a 0.5 3"}));
}

// The advisor's one read of every rank gives each rank the rows, values and order of its own
// read: equal starts (kept in the order the time rows were written), NULL starts and
// bandwidths, starts of 0, sizes of 0, below 0 or NULL, a bandwidth row without its time row,
// a time row written twice, two iterations, and ranks in text order.
TEST_F(ClusterQueriesTest, AllRanksInOneReadGiveEachRankItsOwnRead)
{
    auto text = TextCluster(R"(
INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, start_time, elapse_time) VALUES
    ('1', '0', 'c', 'g', 1000, 0.5), ('1', '0', 'a', 'g', 1000, 0.25), ('1', '0', 'b', 'g', 1000, 0.125),
    ('1', '0', 'n', 'g', NULL, 1), ('1', '0', 'z', 'g', 0, NULL), ('2', '0', 'a', 'g', 500, 2),
    ('1', '10', 'a', 'g', 7, 1), ('1', '10', 'a', 'g', 3, 1), ('1', '2', 'a', 'g', 1000, 1),
    ('1', '1', 'a', 'g', 1000, 1), ('1', '3', 'a', 'g', 1, 1), ('1', 'x', 'a', 'g', 1, 1),
    ('1', '1', 'Total Op Info', 'g', 0, 9);
INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type, transit_size,
    transit_time, bandwidth_size) VALUES
    ('1', '2', 'a', 'g', 'SDMA', 1, 1, 1), ('1', '0', 'b', 'g', 'SDMA', 1, 1, 2), ('1', '0', 'a', 'g', 'SDMA', 1, 1, 3),
    ('1', '0', 'c', 'g', 'SDMA', 1, 1, NULL), ('1', '0', 'n', 'g', 'SDMA', 1, 1, 5), ('1', '0', 'z', 'g', 'SDMA', 1e-9, 1, 0),
    ('2', '0', 'a', 'g', 'SDMA', 8, 1, 14.4), ('1', '0', 'a', 'g', 'RDMA', 1, 1, 1), ('1', '0', 'gone', 'g', 'SDMA', 1, 1, 1),
    ('1', '10', 'a', 'g', 'SDMA', 1, 1, 9), ('1', '1', 'a', 'g', 'SDMA', 0, 1, 1), ('1', '1', 'a', 'g', 'SDMA', -1, 1, 1),
    ('1', '1', 'a', 'g', 'SDMA', NULL, 1, 1), ('1', '1', 'Total Op Info', 'g', 'SDMA', 2, 1, 1),
    ('1', '3', 'a', 'g', 'RDMA', 1, 1, 1), ('1', 'x', 'a', 'h', 'SDMA', 1, 1, 1), ('1', '1', 'a', 'g', 'RDMA', 5, NULL, 1),
    ('2', '0', 'a', 'g', 'RDMA', 1, 7, 1), ('1', '2', 'a', 'g', 'RDMA', 1, 2, 1), ('1', '10', 'a', 'g', 'RDMA', 1, 9, 1);
INSERT INTO group_id(rank_set, group_id_hash) VALUES ('(0,1,2,3,10)', 'g'), ('(x)', 'h');
)");
    // The reads are checked with the indexes in place. An index may change the order in which
    // SQLite visits rows, so ties that a query leaves open could come out differently from the
    // order they were written in.
    ASSERT_TRUE(text->CreateTimeIndexes());
    // Prints with 17 significant digits, enough to tell any two doubles apart. Num would hide a
    // small difference between the grouped read and the single one.
    const auto texts = [](const std::vector<BandwidthContentionInfo>& rows) {
        std::vector<std::string> out;
        for (const BandwidthContentionInfo& row : rows) {
            char line[160];
            std::snprintf(line, sizeof(line), "%s %.17g %.17g %.17g", row.opName.c_str(), row.startTime, row.duration,
                          row.bandwidth);
            out.emplace_back(line);
        }
        return out;
    };
    std::map<std::string, std::vector<BandwidthContentionInfo>> grouped;
    ASSERT_TRUE(text->QueryBandwidthContentionOfRanks(grouped));
    for (const std::string rank : {"0", "1", "10", "2", "3", "x", "never"}) {
        SCOPED_TRACE(rank);
        std::vector<BandwidthContentionInfo> own;
        ASSERT_TRUE(text->QueryBandwidthContention(own, rank));
        const auto found = grouped.find(rank);
        // A rank missing from the map counts as an empty list, which is what its own read has to
        // give. "never" has no rows in any table and covers that case.
        EXPECT_EQ(texts(found == grouped.end() ? std::vector<BandwidthContentionInfo>{} : found->second), texts(own));
    }
    std::vector<std::string> ranks;
    for (const auto& [rank, rows] : grouped) {
        ranks.push_back(rank);
    }
    // The map has no key for a rank without contention rows. Rank 3 has RDMA transfers only, and
    // the SDMA row of "x" names group "h", for which there is no time row. Keys are texts, so "10"
    // comes before "2".
    EXPECT_EQ(ranks, (std::vector<std::string>{"0", "1", "10", "2"}));
    EXPECT_EQ(texts(grouped["0"]).front().substr(0, 2), "n ") << "a NULL start comes first";
    // Rank 0 gives "n" (NULL), "z" (0), the "a" of iteration 2 (500) and then the three starts of
    // 1000, so index 3 is the first of the tie. The bandwidth rows were written b, a, c and the
    // time rows c, a, b, which shows whose order is kept.
    EXPECT_EQ(texts(grouped["0"])[3].substr(0, 2), "c ") << "equal starts in the order the time rows were written";
    // Retransmission: the groups the bandwidth rows led to, in their sorted order.
    std::vector<RetransmissionInfo> retransmission;
    ASSERT_TRUE(text->QueryRetransmission(retransmission));
    std::vector<std::string> newRoad;
    for (const RetransmissionInfo& row : retransmission) {
        char line[200];
        std::snprintf(line, sizeof(line), "%s|%s|%s|%.17g|%.17g", row.iterationId.c_str(), row.rankSet.c_str(),
                      row.opName.c_str(), row.minElapseTime, row.maxTransitTime);
        newRoad.emplace_back(line);
    }
    // The reference answer comes from one plain join and grouping, run on the same file. `files`
    // still names that file only because no other cluster has been built in this test, so this has
    // to stay above the AnalysisCluster call at the end. Both sides print their doubles with the
    // same format, so the texts can be compared directly.
    const std::vector<std::string> oldRoad = Vorn::Test::ReadSqlRows(
        folder / ("text" + std::to_string(files) + ".db"),
        "SELECT t1.iteration_id, t3.rank_set, t1.op_name, printf('%.17g', MIN(t2.elapse_time)), printf('%.17g', "
        "MAX(t1.transit_time)) FROM communication_bandwidth_info AS t1 INNER JOIN communication_time_info AS t2 ON "
        "t1.iteration_id = t2.iteration_id AND t1.op_suffix = t2.op_suffix AND t1.op_name = t2.op_name AND "
        "t1.rank_id = t2.rank_id INNER JOIN group_id AS t3 ON t1.op_suffix = t3.group_id_hash WHERE transport_type = "
        "'RDMA' AND t1.op_name != 'Total Op Info' GROUP BY t1.iteration_id, t3.rank_set, t1.op_name");
    EXPECT_EQ(newRoad, oldRoad);
    // One group for each iteration of "a". By the data, iteration 1 gives elapse 0.25 and transit
    // 9, with the NULL transit ignored by MAX, and iteration 2 gives 2 and 7. The size also rules
    // out two empty lists comparing equal.
    EXPECT_EQ(newRoad.size(), 2U);
    // The analysis storage has no one read: its ranks are read one by one.
    std::map<std::string, std::vector<BandwidthContentionInfo>> none;
    EXPECT_FALSE(AnalysisCluster("")->QueryBandwidthContentionOfRanks(none));
}

// ---------------------------------------------------------------------------------------
// Operator types and their cache

struct FakeClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<FakeClock>;
    static constexpr bool is_steady = true;
    // Time stands still until a test adds to it, so a lifetime can be tested to the minute without
    // waiting. The value is static: it is shared by every user of this clock and is not reset
    // between tests.
    static inline time_point current{};
    static time_point now() { return current; }
};

TEST_F(ClusterQueriesTest, OperatorTypesAreCountedPerGroupAndCached)
{
    // The cache decides by free memory whether to store, so the amount is fixed at 16 GiB and the
    // result does not depend on the machine. The uint64_t is needed because 16 << 30 does not fit
    // an int.
    Vorn::Platform::SetFreePhysicalMemoryOverride(uint64_t{16} << 30);
    std::string rows;
    for (int step = 1; step <= 11; ++step) {
        rows += std::string(step > 1 ? "," : "") + "('" + std::to_string(step) + "', 'broadcast_7_1', 'g')";
    }
    auto text = TextCluster("INSERT INTO communication_time_info(iteration_id, op_name, op_suffix) VALUES " + rows +
                            ", ('1', 'broadcast_9_1', 'g'), ('1', 'broadcast_2', 'h'), ('1', 'allGather', 'g'), "
                            "('1', '', 'g'), ('1', 'Total Op Info', 'g');");
    {
        LogCapture log;
        // The type is the text before the first underscore: "broadcast_7_1" and "broadcast_9_1"
        // add up to 2 in group "g", while "broadcast_2" counts apart in "h". A name without an
        // underscore is its own type, an empty name is counted under an empty type, and the total
        // is left out.
        EXPECT_EQ(Texts(text->QueryOperatorTypesByStep("1")),
                  (std::vector<std::string>{" g 1", "allGather g 1", "broadcast g 2", "broadcast h 1"}));
        EXPECT_FALSE(log.Contains("GenericCache hit by key: 1."));
        text->QueryOperatorTypesByStep("1");
        EXPECT_TRUE(log.Contains("GenericCache hit by key: 1."));
    }
    // Ten more steps: the eleventh stored evicts step 1, the least recently used.
    for (int step = 2; step <= 11; ++step) {
        text->QueryOperatorTypesByStep(std::to_string(step));
    }
    {
        LogCapture log;
        // Step 2 has to be asked for first. Reading step 1 again stores it in a full cache and so
        // evicts another step, which could be step 2.
        text->QueryOperatorTypesByStep("2");
        text->QueryOperatorTypesByStep("1");
        EXPECT_TRUE(log.Contains("GenericCache hit by key: 2."));
        EXPECT_FALSE(log.Contains("GenericCache hit by key: 1."));
    }
    // Short of memory: nothing is stored.
    Vorn::Platform::SetFreePhysicalMemoryOverride(uint64_t{2} << 30);
    // A separate database, because `text` already has step 1 stored from the lookups above and
    // could answer it from there.
    auto fresh = TextCluster("INSERT INTO communication_time_info(iteration_id, op_name, op_suffix) VALUES ('1', 'a', 'g');");
    {
        LogCapture log;
        fresh->QueryOperatorTypesByStep("1");
        fresh->QueryOperatorTypesByStep("1");
        EXPECT_FALSE(log.Contains("GenericCache hit by key"));
    }
    // Plenty of memory again, or the cache with the injected clock would not store anything and
    // its hits could not be tested.
    Vorn::Platform::SetFreePhysicalMemoryOverride(uint64_t{16} << 30);

    // The lifetime, on an injected clock.
    GenericCache<std::string, std::vector<OpTypeStatistics>, FakeClock> clocked(
        VirtualClusterDatabase::OP_TYPE_CACHE_CAPACITY, VirtualClusterDatabase::OP_TYPE_CACHE_MINUTES, true, true,
        VirtualClusterDatabase::OP_TYPE_CACHE_RESERVE_BYTES, VirtualClusterDatabase::OP_TYPE_CACHE_DIVISOR);
    std::vector<OpTypeStatistics> result;
    // Moves the clock first and then looks up, so the ages add up over the calls: 0, 1439 and 1440
    // minutes after storing. The hit at 1439 does not lengthen the lifetime, or the lookup one
    // minute later would hit as well.
    const auto hitAfter = [&](std::chrono::minutes age) {
        FakeClock::current += age;
        LogCapture log;
        text->GetOperatorTypesCached(result, clocked, "1", "1");
        return log.Contains("GenericCache hit by key: 1.");
    };
    EXPECT_FALSE(hitAfter(std::chrono::minutes(0)));
    EXPECT_TRUE(hitAfter(std::chrono::minutes(1439)));
    EXPECT_FALSE(hitAfter(std::chrono::minutes(1)));  // 1440 minutes after it was stored
    // After the expiry the list is read again from the database and has the same four types. Three
    // calls into one vector still give four, so the answer replaces the earlier content.
    EXPECT_EQ(result.size(), 4U);
}

TEST_F(ClusterQueriesTest, OperatorTypesOfTheAnalysisSideAndFailedReads)
{
    Vorn::Platform::SetFreePhysicalMemoryOverride(uint64_t{16} << 30);
    auto analysis = AnalysisCluster(
        "INSERT INTO ClusterCommunicationTime(step, trell_op_name, group_name) VALUES ('step4', 'send_1', 'g'), "
        "('4', 'recv_1', 'g');");
    {
        LogCapture log;
        // Step "4" is looked up as "step4", so the row stored under the bare "4" is not counted.
        // The cache key stays the caller's "4", as the hit message below shows.
        EXPECT_EQ(Texts(analysis->QueryOperatorTypesByStep("4")), (std::vector<std::string>{"send g 1"}));
        analysis->QueryOperatorTypesByStep("4");
        EXPECT_TRUE(log.Contains("GenericCache hit by key: 4."));
    }
    // A statement that does not prepare answers an empty list, and the next request reads again.
    auto broken = AnalysisCluster("DROP TABLE ClusterCommunicationTime;");
    {
        LogCapture log;
        EXPECT_TRUE(broken->QueryOperatorTypesByStep("4").empty());
        EXPECT_TRUE(log.Contains("Failed to prepare sql for get op stat by step id. Error:"));
    }
    // The table comes back with just the three columns this query reads. If the empty answer of
    // the failed read had been cached, the next check would still get it.
    broken->ExecSql("CREATE TABLE ClusterCommunicationTime(step TEXT, trell_op_name TEXT, group_name TEXT);"
                    "INSERT INTO ClusterCommunicationTime VALUES ('step4', 'send_1', 'g');");
    EXPECT_EQ(Texts(broken->QueryOperatorTypesByStep("4")), (std::vector<std::string>{"send g 1"}));
}

TEST_F(ClusterQueriesTest, TwoThreadsAskingForOneStepShareOneComputation)
{
    Vorn::Platform::SetFreePhysicalMemoryOverride(uint64_t{16} << 30);
    auto text = TextCluster("INSERT INTO communication_time_info(iteration_id, op_name, op_suffix) VALUES ('1', 'a', 'g');");
    GenericCache<std::string, std::vector<OpTypeStatistics>> cache(10, 1440, true, false, 0, 3);
    // `entered` tells the test that the load has begun, and `release` keeps it from ending.
    // Together they hold the cache in the middle of a load for as long as the second thread needs
    // to arrive.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> loads{0};
    std::vector<OpTypeStatistics> first;
    std::thread loader([&] {
        first = cache.GetOrFetchUnlessEmpty(std::string("1"), [&] {
            ++loads;
            entered.set_value();
            released.wait();
            return std::optional<std::vector<OpTypeStatistics>>(std::vector<OpTypeStatistics>{{"a", "g", 1}});
        });
    });
    // The second thread may start only when the load is under way; otherwise it could become the
    // one that loads. Use no ASSERT between starting the threads and joining them: an early return
    // would destroy a joinable std::thread, which ends the process.
    entered.get_future().wait();
    std::vector<OpTypeStatistics> second;
    std::thread waiter([&] { text->GetOperatorTypesCached(second, cache, "1", "1"); });
    // Waits until the cache itself reports a waiting thread. Releasing earlier would let the
    // second thread find a finished entry, and sharing a running load would not have been tested.
    while (cache.WaitingForLoad() == 0) {
        std::this_thread::yield();
    }
    release.set_value();
    // Both joins come before the results are read: `first` and `second` are written by the threads
    // without a lock, and joining is what makes those writes visible here.
    loader.join();
    waiter.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(Texts(second), (std::vector<std::string>{"a g 1"}));
}

// ---------------------------------------------------------------------------------------
// Hostile values and missing tables

TEST_F(ClusterQueriesTest, HostileTextsAreBoundAndMissingTablesFailQuietly)
{
    // The second operator sits in another group, so a condition that came to hold for every row
    // would return rows, and the counts of 0 below would fail.
    auto text = TextCluster(R"(
INSERT INTO communication_time_info(iteration_id, rank_id, op_name, op_suffix, elapse_time) VALUES
    ('1', '0', 'a', 'g', 1), ('1', '0', 'b', 'other', 1);
INSERT INTO communication_bandwidth_info(iteration_id, rank_id, op_name, op_suffix, transport_type, bandwidth_size)
    VALUES ('1', '0', 'a', 'g', 'SDMA', 1), ('1', '0', 'b', 'other', 'SDMA', 1);
)");
    for (const char* hostile : {"' OR '1'='1", "g' --", "1; DROP TABLE group_id"}) {
        SCOPED_TRACE(hostile);
        OperatorDetailsParams params;
        params.iterationId = hostile;
        params.rankId = "0";
        params.groupIdHash = hostile;
        params.pageSize = 10;
        params.currentPage = 1;
        params.orderBy = "elapseTime; DROP TABLE communication_time_info";
        // Starts at -1, so that the 0 checked below must have been written by the query.
        int32_t count = -1;
        std::vector<CommunicationOperatorDetail> rows;
        EXPECT_TRUE(text->QueryOperatorCount(params, count));
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(text->QueryAllOperators(params, rows));
        EXPECT_TRUE(rows.empty());
        DurationListParams durations;
        durations.iterationId = "1";
        durations.groupIdHash = hostile;
        durations.operatorName = hostile;
        std::vector<OperatorTimelineItem> timeline;
        EXPECT_TRUE(text->QueryOperatorTimeline(durations, timeline));
        EXPECT_TRUE(timeline.empty());
        EXPECT_TRUE(text->QueryGroupCommunicationTime(hostile).empty());
    }
    // The hostile values ask for group_id and communication_time_info to be dropped. Finding all
    // three tables still in the schema shows that none of those texts ran as a statement.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(text->GetDbPath(),
                                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                                        "('communication_time_info', 'group_id', 'communication_bandwidth_info')")
                  .front(),
              "3");

    // Dropped on the open database, so the two queries below reach the point of preparing their
    // statement and fail there. They must return false and log the reason, not throw.
    text->ExecSql("DROP TABLE communication_matrix;");
    MatrixBandwidthParams matrix;
    std::vector<MatrixInfo> cells;
    std::vector<std::string> names;
    OperatorNamesParams sortNames;
    {
        LogCapture log;
        EXPECT_FALSE(text->QueryMatrix(matrix, cells));
        EXPECT_TRUE(log.Contains("Failed to prepare query matrix list statement. error:"));
        EXPECT_FALSE(text->QuerySortOpNames(sortNames, names));
        EXPECT_TRUE(log.Contains("Failed to prepare Query Matrix Sort OpNames statement. error: "));
    }
    ClusterDbBuilder::AnalysisOptions withoutDeviceMap;
    withoutDeviceMap.omittedTables = {"RankDeviceMap", "ClusterCommunicationBandwidth"};
    auto analysis = AnalysisCluster("", withoutDeviceMap);
    // Without the RankDeviceMap table the lookup answers "no rank", so a caller sees the same
    // result as for an optional left empty and gets no exception.
    EXPECT_EQ(analysis->QueryRankIdByDevice("", "0"), std::nullopt);
    std::vector<PacketInfo> packets;
    LogCapture log;
    EXPECT_FALSE(analysis->QueryPacketData(packets));
    EXPECT_TRUE(log.Contains("Failed to prepare sql for query packet analyzer. Error:"));
}

}  // namespace
