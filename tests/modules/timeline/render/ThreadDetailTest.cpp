// The slice detail of the render engine: the fill from the slice record, the self time and the
// communication figures of a communication slice.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/render/CommunicationDeviceKey.h"
#include "modules/timeline/render/RenderEngine.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace RenderTest {
namespace {

using Vorn::Protocol::ThreadDetailParams;
using Vorn::Protocol::UnitThreadDetailResponse;

// One key serves both ends of a request: the repository is registered under it, and the request
// carries the type name looked up from it.
const int32_t TEXT_KEY = Vorn::Protocol::MetaTypeValue(Vorn::Protocol::MetaType::Text);

// The memory repository with one slice whose detail it answers.
class DetailRepository : public MemoryRepository {
public:
    // Left empty, the repository answers no detail query at all.
    std::optional<CompeteSlice> detail;

    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override
    {
        // The query carries the id as text, so the stored id is compared in its decimal form. A
        // miss leaves the output untouched.
        if (!detail || query.sliceId != std::to_string(detail->id)) {
            return false;
        }
        out = *detail;
        return true;
    }
};

SimpleSlice Row(uint64_t id, uint64_t start, uint64_t end, uint32_t depth)
{
    return SimpleSlice{id, start, end, depth, "row" + std::to_string(id)};
}

class ThreadDetailTest : public ::testing::Test {
protected:
    // The slice cache is a single instance shared by the whole process, so rows cached by one test
    // could otherwise answer the next.
    void SetUp() override { RepoSliceCache::Instance().Clear(); }
    void TearDown() override { RepoSliceCache::Instance().Clear(); }

    // The detail of slice 1, [0, 100] at depth 0, on a track holding it and `children`.
    UnitThreadDetailResponse DetailOver(const std::vector<SimpleSlice>& children, bool pythonStack = false,
                                        const std::vector<uint64_t>& pythonIds = {})
    {
        auto repository = std::make_shared<DetailRepository>();
        CompeteSlice slice;
        slice.id = 1;
        slice.startTime = 0;
        slice.endTime = 100;
        slice.name = "op";
        repository->detail = slice;
        // The track rows are set apart from the detail record: the record gives the slice's own
        // times and texts, the rows are what the self time is worked out from.
        repository->slices = {Row(1, 0, 100, 0)};
        repository->slices.insert(repository->slices.end(), children.begin(), children.end());
        repository->pythonIds = pythonIds;
        // Each call installs a fresh repository, but the shared cache outlives it. Tests that call
        // this more than once clear the cache in between.
        engine.SetDataEngine(EngineOver({{TEXT_KEY, repository}}));

        UnitThreadDetailResponse detail;
        engine.QueryThreadDetail(Params("1", pythonStack), detail, 9);
        return detail;
    }

    static ThreadDetailParams Params(const std::string& id, bool pythonStack = false)
    {
        ThreadDetailParams params;
        params.rankId = "rank";
        params.id = id;
        params.metaType = Vorn::Protocol::MetaTypeNames.at(TEXT_KEY);
        params.isPythonStack = pythonStack;
        return params;
    }

    RenderEngine engine;
};

TEST_F(ThreadDetailTest, SelfTimeIsTheDurationLessWhatTheDirectChildrenCover)
{
    struct Case {
        const char* what;
        std::vector<SimpleSlice> children;
        // A value of 0 has two causes: no direct child was found, or the children cover the slice
        // completely.
        uint64_t selfTime;
    };
    // Children are merged and clipped to [0, 100] before they are subtracted. [10, 30] and [20,
    // 40] cover 30, which leaves 70; [90, 150] covers only its part up to 100, which leaves 90. A
    // row at depth 2 is not a direct child of depth 0 and subtracts nothing.
    const std::vector<Case> cases = {
        {"no children keeps 0", {}, 0},
        {"grandchildren only keep 0", {Row(2, 10, 30, 2)}, 0},
        {"overlapping children count once", {Row(2, 10, 30, 1), Row(3, 20, 40, 1)}, 70},
        {"a child past the end counts its part inside", {Row(2, 90, 150, 1)}, 90},
        {"a child inside another adds nothing", {Row(2, 10, 50, 1), Row(3, 20, 30, 1)}, 60},
        {"a child before the slice adds nothing", {Row(2, 0, 0, 1), Row(3, 40, 50, 1)}, 90},
        {"children covering everything keep 0", {Row(2, 0, 100, 1)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepoSliceCache::Instance().Clear();
        EXPECT_EQ(DetailOver(c.children).selfTime, c.selfTime);
    }
}

TEST_F(ThreadDetailTest, PythonStackLanesSweepThePythonFunctionSlices)
{
    // Slice 2 is a python function, slice 3 is not: only 2 counts on a python-stack lane.
    const std::vector<SimpleSlice> children = {Row(2, 10, 30, 1), Row(3, 50, 90, 1)};
    // Slice 3 is missing from the python ids, so its 40 are not subtracted: 100 - 20 = 80.
    EXPECT_EQ(DetailOver(children, true, {1, 2}).selfTime, 80U);
    // The same track is read again with other settings, so the rows cached by the first call have
    // to go.
    RepoSliceCache::Instance().Clear();
    // Without the python flag both children count although the id list is empty: 100 - 20 - 40 =
    // 40.
    EXPECT_EQ(DetailOver(children, false, {}).selfTime, 40U);
}

TEST_F(ThreadDetailTest, TheBodyTakesTheSliceTimesAndTextsAndNothingCommunication)
{
    auto repository = std::make_shared<DetailRepository>();
    CompeteSlice slice;
    slice.id = 7;
    // Times of this size need whole 64-bit integers. Neighbouring doubles are 256 apart here, so
    // passing through one would turn the difference of 250 into 256.
    slice.startTime = 1'700'000'000'000'000'000;
    slice.endTime = 1'700'000'000'000'000'250;
    slice.name = "MatMul";
    slice.args = R"({"a":1})";
    slice.modelStreamIds = {"s1", "s2"};
    slice.inputShapes = "1,2";
    slice.inputDataTypes = "FLOAT";
    slice.inputFormats = "ND";
    slice.outputShapes = "3";
    slice.outputDataTypes = "INT8";
    slice.outputFormats = "NZ";
    repository->detail = slice;
    engine.SetDataEngine(EngineOver({{TEXT_KEY, repository}}));

    Vorn::Test::LogCapture log;
    UnitThreadDetailResponse detail;
    // The response arrives with old content, to show that the stream ids are replaced and not
    // appended to.
    detail.modelStreamIds = {"stale"};
    engine.QueryThreadDetail(Params("7"), detail, 9);
    // The record's duration field is not set above, so 250 has to come from the end less the
    // start.
    EXPECT_EQ(detail.duration, 250U);
    EXPECT_EQ(detail.rawStartTime, slice.startTime);
    EXPECT_EQ(detail.rawEndTime, slice.endTime);
    EXPECT_EQ(detail.title, "MatMul");
    EXPECT_EQ(detail.args, slice.args);
    EXPECT_EQ(detail.modelStreamIds, slice.modelStreamIds);
    EXPECT_EQ(detail.inputShapes, "1,2");
    EXPECT_EQ(detail.inputDataTypes, "FLOAT");
    EXPECT_EQ(detail.inputFormats, "ND");
    EXPECT_EQ(detail.outputShapes, "3");
    EXPECT_EQ(detail.outputDataTypes, "INT8");
    EXPECT_EQ(detail.outputFormats, "NZ");
    // The slice is not marked as communication, so the optional figures stay without a value
    // instead of becoming 0.
    EXPECT_FALSE(detail.transitTime.has_value());
    EXPECT_FALSE(detail.waitTime.has_value());
    EXPECT_TRUE(detail.bandwidth.empty());

    UnitThreadDetailResponse missing;
    missing.modelStreamIds = {"stale"};
    // No record has id 8. The lookup then leaves an empty body, clears the stale stream ids as
    // well and writes no log line.
    engine.QueryThreadDetail(Params("8"), missing, 9);
    EXPECT_EQ(missing.duration, 0U);
    EXPECT_EQ(missing.rawStartTime, 0U);
    EXPECT_EQ(missing.selfTime, 0U);
    EXPECT_TRUE(missing.title.empty());
    EXPECT_TRUE(missing.modelStreamIds.empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(ThreadDetailTest, AnUnknownMetaTypeThrowsAndFillsNothing)
{
    ThreadDetailParams params = Params("1");
    params.metaType = "no such lane";
    UnitThreadDetailResponse detail;
    detail.title = "kept";
    // The type name is resolved before the response is touched: the exception leaves the earlier
    // title in place.
    EXPECT_THROW(engine.QueryThreadDetail(params, detail, 9), std::invalid_argument);
    EXPECT_EQ(detail.title, "kept");
}

// The per-rank detail tables, holding `transit` for the operator "allReduce" and one SDMA row.
std::string RankDetailSql(double transit)
{
    // std::to_string writes six decimals, so 1.25 is stored as 1.250000 and reads back exactly; a
    // finer value would be rounded.
    return "CREATE TABLE CommAnalyzerTime(step TEXT, trell_op_name TEXT, group_name TEXT, transit_time REAL, "
           "wait_time REAL);"
           "CREATE TABLE CommAnalyzerBandwidth(step TEXT, trell_op_name TEXT, group_name TEXT, transport_type TEXT, "
           "transit_size REAL, transit_time REAL, bandwidth REAL);"
           "INSERT INTO CommAnalyzerTime VALUES ('s', 'allReduce', 'g', " +
           std::to_string(transit) +
           ", 0.5);"
           "INSERT INTO CommAnalyzerBandwidth VALUES ('s', 'allReduce', 'g', 'SDMA', 8, 2, 4);";
}

// A cluster database whose rank 5 sits on device 3 of host "h" + uid 1, and whose ranks 3
// and 5 ran "allReduce" with transit times 3 and 5.
constexpr const char* CLUSTER_SQL =
    "CREATE TABLE ClusterCommunicationTime(rank_id INTEGER, step TEXT, group_name TEXT, trell_op_name TEXT, "
    "transit_time REAL, wait_time REAL);"
    "CREATE TABLE ClusterCommunicationBandwidth(rank_id INTEGER, step TEXT, group_name TEXT, trell_op_name TEXT, "
    "band_type TEXT, transit_size REAL, transit_time REAL, bandwidth REAL);"
    "CREATE TABLE RankDeviceMap(rankId INTEGER, deviceId INTEGER, hostUid INTEGER);"
    "CREATE TABLE HostInfo(hostUid INTEGER, hostName TEXT);"
    "INSERT INTO ClusterCommunicationTime VALUES (3, 's', 'g', 'allReduce', 3, 1), (5, 's', 'g', 'allReduce', 5, 1);"
    "INSERT INTO ClusterCommunicationBandwidth VALUES (5, 's', 'g', 'allReduce', 'RDMA', 1, 1, 1);"
    "INSERT INTO RankDeviceMap VALUES (5, 3, 1);"
    "INSERT INTO HostInfo VALUES (1, 'h');";

// The raw string needs its own delimiter because keys such as "Transit Time(ms)" contain a closing
// parenthesis followed by a quote, which would end a plain raw string. Its transit time of 7
// differs from that of the other sources, so the figure in a response tells where it came from.
constexpr const char* COMMUNICATION_JSON = R"json({"s": {"collective": {"allReduce@g": {
    "Communication Time Info": {"Transit Time(ms)": 7, "Wait Time(ms)": 1},
    "Communication Bandwidth Info": {"SIO": {"Transit Size(MB)": 1, "Transit Time(ms)": 2, "Bandwidth(GB/s)": 3}}}}}})json";

// Public: the cases of the table below arrange the fixture through a reference to it.
class CommunicationDetailTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The registries are emptied before the files are deleted, so that no database from an
        // earlier round stays registered while its file goes away.
        ResetRegistries();
        // The folder lives as long as the fixture object, and one test runs this set-up once per
        // case; leftover files would decide the next case.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            std::filesystem::remove_all(entry.path());
        }
        rankFolder = folder / "rank0";
        std::filesystem::create_directories(rankFolder);
        dbPath = (rankFolder / "trace.db").string();
        // Host name and uid match the HostInfo row of the cluster database, which is what lets a
        // device be mapped to its rank.
        Vorn::Test::WriteSqlDatabase(dbPath, "CREATE TABLE HOST_INFO(hostUid TEXT, hostName TEXT);"
                                             "INSERT INTO HOST_INFO VALUES ('1', 'h');");
        auto repository = std::make_shared<DetailRepository>();
        CompeteSlice slice;
        slice.id = 1;
        slice.startTime = 100;
        slice.endTime = 200;
        slice.name = "allReduce";
        // This flag makes the engine look for communication figures at all.
        slice.isCommunication = true;
        repository->detail = slice;
        // The child covers [100, 150] of [100, 200], so the self time is 50 whichever source
        // supplies the figures, or when none does.
        repository->slices = {Row(1, 100, 200, 0), Row(2, 100, 150, 1)};
        engine.SetDataEngine(EngineOver({{TEXT_KEY, repository}}));
    }

    void TearDown() override
    {
        // The scoped trace is destroyed first, so its destructor runs while the registries are
        // still filled.
        trace.reset();
        ResetRegistries();
    }

    static void ResetRegistries()
    {
        RepoSliceCache::Instance().Clear();
        TrackInfoManager::Instance().Clear();
        DataBaseManager::Instance().ClearAllDatabases();
    }

    void RegisterTrace(DataType type, int32_t fileFlag = DataBaseManager::DEFAULT_FILE_FLAG)
    {
        // Emplacing destroys a trace already held before the new one is built. The file flag
        // follows, once the path is registered.
        trace.emplace(dbPath, dbPath, type);
        DataBaseManager::Instance().SetFileFlag(fileFlag, dbPath);
    }

    void WriteRankFile(const std::string& name, const std::string& text) const
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a request reads it.
        std::ofstream(rankFolder / name, std::ios::binary) << text;
    }

    // The rank belongs to a cluster whose database is `clusterSql`, of the given storage.
    void JoinCluster(DataType storage, const std::string& clusterSql = CLUSTER_SQL)
    {
        const std::string clusterDb = (folder / "cluster.db").string();
        Vorn::Test::WriteSqlDatabase(clusterDb, clusterSql);
        DataBaseManager::Instance().CreateClusterConnectionPool("cluster", clusterDb, storage);
        // Membership ties the trace path to the cluster's pool by the id "cluster". The rank
        // record below carries "x" instead, which serves as the prefix in front of the device id.
        TrackInfoManager::Instance().AddClusterMember("cluster", dbPath);
        AddRankRecord("x", "host");
    }

    void AddRankRecord(const std::string& cluster, const std::string& host) const
    {
        // Each call adds a record for the same path with the same rank text, so a second call with
        // another host leaves the path with two records.
        RankInfo record;
        record.clusterId = cluster;
        record.host = host;
        record.rankId = RANK_TEXT;
        TrackInfoManager::Instance().AddRankInfo(dbPath, record);
    }

    UnitThreadDetailResponse Detail(const std::string& requestDbPath)
    {
        ThreadDetailParams params;
        params.rankId = RANK_TEXT;
        // The path is passed separately so that a request can name a database other than the
        // registered one.
        params.dbPath = requestDbPath;
        params.id = "1";
        params.metaType = Vorn::Protocol::MetaTypeNames.at(TEXT_KEY);
        UnitThreadDetailResponse detail;
        engine.QueryThreadDetail(params, detail, 9);
        return detail;
    }

    UnitThreadDetailResponse Detail() { return Detail(dbPath); }

    // The JSON is converted into this file beside the trace, so its existence shows whether a
    // conversion took place.
    std::string CachePath() const { return dbPath + ".communication_detail.db"; }

    // With the cluster "x" this text yields device 3: the part after the space is "x_3", and the
    // prefix "x_" is dropped.
    static constexpr const char* RANK_TEXT = "x x_3";
    // Declared before the trace and therefore destroyed after it, so the files outlast whatever
    // still uses them.
    Vorn::Test::TempDir folder;
    std::filesystem::path rankFolder;
    std::string dbPath;
    std::optional<Vorn::Test::ScopedTraceDatabase> trace;
    RenderEngine engine;
};

TEST_F(CommunicationDetailTest, AnAnalysisDbBesideTheDatabaseIsPreferredToTheJson)
{
    RegisterTrace(DataType::TEXT);
    Vorn::Test::WriteSqlDatabase((rankFolder / "analysis.db").string(), RankDetailSql(1.25));
    WriteRankFile("communication.json", COMMUNICATION_JSON);

    const UnitThreadDetailResponse detail = Detail();
    // The value 1.25 stands in the database, 7 in the JSON.
    EXPECT_EQ(detail.transitTime, 1.25);
    EXPECT_EQ(detail.waitTime, 0.5);
    ASSERT_EQ(detail.bandwidth.size(), 1U);
    EXPECT_EQ(detail.bandwidth[0].transportType, "SDMA");
    EXPECT_EQ(detail.bandwidth[0].transitSize, 8.0);
    EXPECT_EQ(detail.bandwidth[0].transitTime, 2.0);
    EXPECT_EQ(detail.bandwidth[0].bandwidth, 4.0);
    EXPECT_EQ(detail.title, "allReduce");
    EXPECT_EQ(detail.selfTime, 50U);
    // With the database found, the JSON is not converted and no cache file appears.
    EXPECT_FALSE(std::filesystem::exists(CachePath()));
}

TEST_F(CommunicationDetailTest, TheJsonIsConvertedOnlyForImportedTraces)
{
    WriteRankFile("communication.json", COMMUNICATION_JSON);
    RegisterTrace(DataType::DB);
    // The JSON lies in place, but the trace is registered as DB, so it is not used. This miss does
    // not stick: the same path succeeds below once it is registered as TEXT.
    EXPECT_FALSE(Detail().transitTime.has_value());
    EXPECT_FALSE(std::filesystem::exists(CachePath()));

    trace.reset();
    RegisterTrace(DataType::TEXT);
    const UnitThreadDetailResponse detail = Detail();
    EXPECT_EQ(detail.transitTime, 7.0);
    ASSERT_EQ(detail.bandwidth.size(), 1U);
    EXPECT_EQ(detail.bandwidth[0].transportType, "SIO");
    EXPECT_TRUE(std::filesystem::exists(CachePath()));
}

TEST_F(CommunicationDetailTest, AClusterDatabaseWithoutAHostTakesTheDeviceIdAsTheRank)
{
    RegisterTrace(DataType::TEXT);
    JoinCluster(DataType::DB);
    const UnitThreadDetailResponse detail = Detail();
    // Device 3 is looked up directly as rank 3, whose transit time is 3. The bandwidth table has a
    // row for rank 5 alone, hence the empty list.
    EXPECT_EQ(detail.transitTime, 3.0);
    EXPECT_TRUE(detail.bandwidth.empty());
}

TEST_F(CommunicationDetailTest, WithAHostTheClusterMapsTheDeviceToItsRank)
{
    RegisterTrace(DataType::DB, 0);
    JoinCluster(DataType::DB);
    const UnitThreadDetailResponse detail = Detail();
    // Device 3 on host "h" with uid 1 maps to rank 5, so the time is 5 and the RDMA row of that
    // rank is found.
    EXPECT_EQ(detail.transitTime, 5.0);
    ASSERT_EQ(detail.bandwidth.size(), 1U);
    EXPECT_EQ(detail.bandwidth[0].transportType, "RDMA");
}

TEST_F(CommunicationDetailTest, APathsClusterWidePoolComesBeforeItsClusterDatabase)
{
    RegisterTrace(DataType::TEXT);
    JoinCluster(DataType::DB);
    const std::string baseline = (folder / "baseline.db").string();
    std::string sql = CLUSTER_SQL;
    // Appended after the inserts, this changes rank 3 to 9, which tells the baseline apart from
    // the cluster database, where the same rank has 3.
    sql += "UPDATE ClusterCommunicationTime SET transit_time = 9 WHERE rank_id = 3;";
    Vorn::Test::WriteSqlDatabase(baseline, sql);
    // The pool is registered under the trace's own path, while the cluster database is reached
    // through membership.
    ASSERT_TRUE(DataBaseManager::Instance().CreateCommunicationDetailConnectionPool(
        dbPath, baseline, Vorn::Module::CommunicationDetailSourceMode::ProfilerBaseline, true));
    EXPECT_EQ(Detail().transitTime, 9.0);
}

TEST_F(CommunicationDetailTest, EveryMissingPieceEndsTheLookupSilentlyAndKeepsTheRest)
{
    struct Case {
        const char* what;
        std::function<void(CommunicationDetailTest&)> arrange;
        std::string dbPath;  // "-" for the rank's own path
        const char* logLine = nullptr;  // the one line another part may write
    };
    const std::string stranger = (folder / "stranger" / "trace.db").string();
    const std::vector<Case> cases = {
        {"neither file", [](CommunicationDetailTest& t) { t.RegisterTrace(DataType::TEXT); }, "-"},
        {"an unregistered database path",
         [&stranger](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::TEXT);
             // The unregistered folder does hold a JSON, so the lookup ends because of the path
             // and not for want of a file. It is made here because the set-up of each case empties
             // the temporary folder.
             std::filesystem::create_directories(std::filesystem::path(stranger).parent_path());
             std::ofstream(std::filesystem::path(stranger).parent_path() / "communication.json") << COMMUNICATION_JSON;
         },
         stranger},
        {"a json that does not parse",
         [](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::TEXT);
             t.WriteRankFile("communication.json", "{");
         },
         "-", "Failed to parse single-rank communication.json."},
        {"no rank record",
         [](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::TEXT);
             t.JoinCluster(DataType::DB);
             // Joining the cluster also added a rank record. Clearing drops records and membership
             // together, so the membership alone is put back.
             TrackInfoManager::Instance().Clear();
             TrackInfoManager::Instance().AddClusterMember("cluster", t.dbPath);
         },
         "-"},
        {"two rank records",
         [](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::TEXT);
             t.JoinCluster(DataType::DB);
             // Joining already added a record with the host "host"; with this second one the rank
             // is ambiguous.
             t.AddRankRecord("x", "other host");
         },
         "-"},
        {"a device text that is not all digits",
         [](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::TEXT);
             t.JoinCluster(DataType::DB);
             // The record with the prefix "x" has to go first, or the path would have two records
             // and the case would repeat the previous one.
             TrackInfoManager::Instance().Clear();
             TrackInfoManager::Instance().AddClusterMember("cluster", t.dbPath);
             t.AddRankRecord("y", "host");  // "x x_3" keeps "x_3" without the prefix of "y"
         },
         "-"},
        {"an imported-trace cluster never maps a device",
         [](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::DB, 0);
             // The table holds a row for rank 3, so taking the device id as the rank would find a
             // transit time of 1. The empty result shows that a known host rules this out.
             t.JoinCluster(DataType::TEXT,
                           "CREATE TABLE communication_time_info(rank_id TEXT, iteration_id TEXT, op_suffix TEXT, "
                           "op_name TEXT, transit_time REAL, wait_time REAL);"
                           "INSERT INTO communication_time_info VALUES ('3', 's', 'g', 'allReduce', 1, 1);");
         },
         "-"},
        {"a cluster without the operator",
         [](CommunicationDetailTest& t) {
             t.RegisterTrace(DataType::TEXT);
             // The tables exist but have no rows, so the queries succeed and find nothing.
             t.JoinCluster(DataType::DB, "CREATE TABLE ClusterCommunicationTime(rank_id, step, group_name, "
                                         "trell_op_name, transit_time, wait_time);"
                                         "CREATE TABLE ClusterCommunicationBandwidth(rank_id, step, group_name, "
                                         "trell_op_name, band_type, transit_size, transit_time, bandwidth);");
         },
         "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs these two once per test, so each case calls them itself to start from
        // empty registries and an empty folder.
        TearDown();
        SetUp();
        c.arrange(*this);
        // The capture starts after the arrangement, so lines logged while setting up are not
        // counted.
        Vorn::Test::LogCapture log;
        const UnitThreadDetailResponse detail = Detail(c.dbPath == "-" ? dbPath : c.dbPath);
        EXPECT_FALSE(detail.transitTime.has_value());
        EXPECT_FALSE(detail.waitTime.has_value());
        EXPECT_TRUE(detail.bandwidth.empty());
        EXPECT_EQ(detail.title, "allReduce");
        EXPECT_EQ(detail.duration, 100U);
        EXPECT_EQ(detail.selfTime, 50U);
        const size_t expectedLines = c.logLine == nullptr ? 0 : 1;
        EXPECT_EQ(log.Records().size(), expectedLines) << ::testing::PrintToString(log.Messages());
        // Together with the total above, this shows that the one permitted line was written and no
        // other. Without a permitted text the count is skipped, as there is nothing to search for.
        EXPECT_EQ(c.logLine == nullptr ? 0 : log.Count(c.logLine), expectedLines);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(stranger).parent_path() / "trace.db.communication_detail.db"));
}

TEST_F(CommunicationDetailTest, ConcurrentDetailsOfOneRankConvertItsJsonOnce)
{
    RegisterTrace(DataType::TEXT);
    WriteRankFile("communication.json", COMMUNICATION_JSON);
    Vorn::Test::LogCapture log;
    constexpr int requests = 16;
    // Sized before the threads start: each one writes its own element, and the vector is not
    // reallocated meanwhile.
    std::vector<UnitThreadDetailResponse> details(requests);
    std::vector<std::thread> threads;
    for (int i = 0; i < requests; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([this, &details, i] { details[i] = Detail(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const UnitThreadDetailResponse& detail : details) {
        EXPECT_EQ(detail.transitTime, 7.0);
        EXPECT_EQ(detail.bandwidth.size(), 1U);
    }
    // Sixteen requests get the figures, but one conversion is logged; the others share its result.
    EXPECT_EQ(log.Count("Prepared the communication detail cache"), 1U);
    const auto found = DataBaseManager::Instance().GetCommunicationDetailPool(dbPath);
    ASSERT_TRUE(found.found);
    // The pool found under the trace path reads the converted cache file, not the trace database.
    EXPECT_EQ(found.pool->GetPath(), CachePath());
}

TEST(CommunicationDeviceKeyTest, TheDeviceIdIsTheDigitsAfterTheClusterPrefix)
{
    struct Case {
        const char* cluster;
        const char* rank;
        std::optional<std::string> device;
    };
    // The part after the space is kept, a leading cluster name with its underscore is dropped, and
    // the rest must be digits and not empty. "x x_3a" leaves "3a" and fails, "x x_" leaves
    // nothing, and "h x_3" under "y" keeps "x_3". A missing prefix is accepted: "3" under "x"
    // gives 3.
    const std::vector<Case> cases = {
        {"x", "x x_3", "3"},   {"", "3", "3"},      {"x", "3", "3"},      {"x", "x x_3a", std::nullopt},
        {"x", "x x_", std::nullopt}, {"", "", std::nullopt}, {"y", "h x_3", std::nullopt}, {"", "h 12", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cluster) + " / " + c.rank);
        RankInfo record;
        record.clusterId = c.cluster;
        record.rankId = c.rank;
        EXPECT_EQ(DeviceIdOfRankRecord(record), c.device);
    }
}

}  // namespace
}  // namespace RenderTest
