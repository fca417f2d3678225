// Time ranges, the rank and device map, card ids and device ids of profiler databases.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/RankResolver.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::FullDb::DeviceTimeRange;
using Vorn::Module::FullDb::TaskInterval;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using RankDeviceMap = DbTraceDataBase::RankDeviceMap;

using DbTraceTimeTest = DbTraceFixture;

// Checks which times, ranks and devices a profiler database reports, and what it falls back to
// when tables are absent or empty. UpdateSessionTime writes into the process-wide
// TraceTimeManager, so the time tests read their results there; the fixture empties it before each
// test, and loops over several files reset it themselves. Device questions go two ways: to an
// object opened on its own, which reads its file, and to the database manager, which answers for
// files registered with it through ScopedTraceDatabase. Cases differ mostly in the tables left out
// and the rows replaced in the sample.
std::set<std::string> KeysOf(const std::vector<std::pair<std::string, uint64_t>>& starts)
{
    std::set<std::string> keys;
    for (const auto& entry : starts) {
        keys.insert(entry.first);
    }
    return keys;
}

TEST_F(DbTraceTimeTest, SessionTimeRegistersTheFileAndItsHostRanges)
{
    // The sample already holds a session row that starts at 500. Of the two rows added, -5 to 100
    // would pull the minimum down if it were used, and 800 to 9500 moves the end.
    auto database = Open(Build(Sample().Sql("INSERT INTO SESSION_TIME_INFO VALUES (-5, 100), (800, 9500);")));
    ASSERT_NE(database, nullptr);
    // Installed after opening, so that the count below covers the messages of the update alone.
    Vorn::Test::LogCapture log;
    database->UpdateSessionTime("file-a");
    TraceTimeManager& times = TraceTimeManager::Instance();
    EXPECT_EQ(times.GetMinTimestamp(), 500U);       // the negative row is skipped
    EXPECT_EQ(times.GetMaxDuration(), 9000U);       // 500..9500 merged from both rows
    // One call registers two keys: the file id it was given and the host key followed by "Host".
    // The space before "Host" belongs to the host key.
    EXPECT_EQ(KeysOf(times.GetAllKeyStarts()),
              (std::set<std::string>{"file-a", std::string("host-a1234567890_0 ") + "Host"}));
    EXPECT_EQ(log.Count("Update start and end time. "), 1U);

    // Registering again leaves the registry as it was.
    database->UpdateSessionTime("file-a");
    EXPECT_EQ(times.GetMinTimestamp(), 500U);
    EXPECT_EQ(times.GetMaxDuration(), 9000U);
}

TEST_F(DbTraceTimeTest, WithoutSessionTableThePytorchSpanCountsNumerically)
{
    // Leaving out the session table makes the update fall back to the span of PYTORCH_API.
    ProfilerDbBuilder::SchemaOptions noSession;
    noSession.omittedTables = {"SESSION_TIME_INFO"};
    // Text times: "1000" < "999" as text, 999 < 1000 as numbers.
    auto database = Open(Build(Sample(noSession).Sql("INSERT INTO PYTORCH_API(startNs, endNs) VALUES ('999', '1500');")));
    ASSERT_NE(database, nullptr);
    database->UpdateSessionTime("file-a");
    EXPECT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), 999U);
    // 6500 is the latest end in the sample, so the added row moves the start of the span and not
    // its end.
    EXPECT_EQ(TraceTimeManager::Instance().GetMaxDuration(), 6500U - 999U);
}

TEST_F(DbTraceTimeTest, SessionTimeOfNoTableOrNoRowsRegistersNothing)
{
    ProfilerDbBuilder::SchemaOptions neither;
    neither.omittedTables = {"SESSION_TIME_INFO", "PYTORCH_API"};
    ProfilerDbBuilder::SchemaOptions noSession;
    noSession.omittedTables = {"SESSION_TIME_INFO"};
    struct Case {
        std::string name;
        ProfilerDbBuilder builder;
        bool failureLogged;
    };
    // A failure is logged when neither source table exists. With PYTORCH_API there but empty, the
    // absent session table is not reported, since the fallback could be read; an empty session
    // table is no failure either.
    const std::vector<Case> cases{
        {"neither", Sample(neither), true},
        {"empty-pytorch", Sample(noSession).Sql("DELETE FROM PYTORCH_API;"), false},
        {"empty-session", Sample().Sql("DELETE FROM SESSION_TIME_INFO;"), false},
    };
    for (const Case& test : cases) {
        // The manager outlives the loop pass, so times of one case would otherwise be seen by the
        // next.
        TraceTimeManager::Instance().Reset();
        auto database = Open(Build(test.builder, test.name));
        ASSERT_NE(database, nullptr);
        Vorn::Test::LogCapture log;
        database->UpdateSessionTime("file-a");
        // UINT64_MAX is the minimum of a manager in which nothing was registered.
        EXPECT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), UINT64_MAX) << test.name;
        EXPECT_TRUE(TraceTimeManager::Instance().GetAllKeyStarts().empty()) << test.name;
        EXPECT_EQ(log.Contains("Failed to Update Start Time. Msg: no such table: SESSION_TIME_INFO"),
                  test.failureLogged)
            << test.name;
    }
}

TEST_F(DbTraceTimeTest, ThreadingAnalysisRegistersTheProcessTableSpan)
{
    // The set of absent tables together with this host table name makes the file a threading
    // analysis.
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"TASK", "VRAX_API", "PYTORCH_API", "COMMUNICATION_OP", "DPU_TASK"};
    options.hostCoreDescTable = "HOST_CORE_METIRC_DESC";
    auto database = Open(Build(Sample(options)));
    ASSERT_NE(database, nullptr);
    database->UpdateSessionTime("threads");
    // The sample's session range starts at 500, as the first test shows, so 200 means that the
    // span was not taken from the session table.
    EXPECT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), 200U);
    // No host key appears here, unlike for a file with ordinary session times.
    EXPECT_EQ(KeysOf(TraceTimeManager::Instance().GetAllKeyStarts()), std::set<std::string>{"threads"});
}

TEST_F(DbTraceTimeTest, DeviceTimeRangeListsBusyIntervalsOfOneDevice)
{
    // Device 5 gets one real task and one of zero length, device 6 nothing but a zero-length one.
    // Device 9, asked for below, has no task at all.
    auto database = Open(Build(Sample().Sql(
        "INSERT INTO TASK(startNs, endNs, deviceId, globalTaskId) VALUES (100, 200, 5, 1), (300, 300, 5, 2), "
        "(400, 400, 6, 1);")));
    ASSERT_NE(database, nullptr);
    DeviceTimeRange range;
    // A leftover interval that must be gone afterwards: the query replaces the contents of the
    // range and does not append to them.
    range.computeIntervals.push_back({1, 2, 0});
    EXPECT_TRUE(database->QueryDeviceTimeRange("0", range));
    // The third number tells the kinds apart: 0 for compute, 1 for communication.
    EXPECT_EQ(range.computeIntervals, (std::vector<TaskInterval>{{2600, 2900, 0}, {3500, 3800, 0}}));
    EXPECT_EQ(range.communicationIntervals, (std::vector<TaskInterval>{{4000, 4600, 1}}));
    // Runs from the first start to the last end over both kinds: 2600 is a compute start, 4600 a
    // communication end.
    EXPECT_EQ(range.range, std::make_pair(int64_t{2600}, int64_t{4600}));

    // Compute tasks only; the zero-length task is left out of the intervals and the span.
    EXPECT_TRUE(database->QueryDeviceTimeRange("5", range));
    EXPECT_EQ(range.computeIntervals, (std::vector<TaskInterval>{{100, 200, 0}}));
    EXPECT_TRUE(range.communicationIntervals.empty());
    EXPECT_EQ(range.range, std::make_pair(int64_t{100}, int64_t{200}));

    // Only zero-length tasks, or none: no span.
    for (const char* device : {"6", "9"}) {
        EXPECT_FALSE(database->QueryDeviceTimeRange(device, range)) << device;
        // Failure also resets the span that device 5 left in the object, so a caller does not see
        // old values.
        EXPECT_FALSE(range.range.has_value()) << device;
        EXPECT_TRUE(range.computeIntervals.empty()) << device;
    }
}

TEST_F(DbTraceTimeTest, CommunicationWithoutDeviceColumnCountsForEveryDevice)
{
    ProfilerDbBuilder::SchemaOptions raw;
    // With this option COMMUNICATION_OP has no deviceId column, which the check below confirms
    // also for the opened database. Its operations cannot be assigned to a device and are
    // therefore reported for device 5 too.
    raw.raw = true;
    auto database = Open(Build(Sample(raw).Sql("INSERT INTO TASK(startNs, endNs, deviceId, globalTaskId) "
                                               "VALUES (100, 200, 5, 1);")));
    ASSERT_NE(database, nullptr);
    EXPECT_FALSE(database->CheckColumnExist("COMMUNICATION_OP", "deviceId"));
    DeviceTimeRange range;
    EXPECT_TRUE(database->QueryDeviceTimeRange("5", range));
    EXPECT_EQ(range.communicationIntervals, (std::vector<TaskInterval>{{4000, 4600, 1}}));

    ProfilerDbBuilder::SchemaOptions noTask;
    noTask.omittedTables = {"TASK"};
    auto taskless = Open(Build(Sample(noTask), "taskless"));
    ASSERT_NE(taskless, nullptr);
    // Without TASK the query fails, although the communication operations alone could give a span.
    EXPECT_FALSE(taskless->QueryDeviceTimeRange("0", range));
}

// RANK_DEVICE_MAP rows (device 3, rank 0), (device 5, rank 0), (device -1, rank 1).
ProfilerDbBuilder MappedDevices(const std::string& npuRows)
{
    // Both tables are emptied first, so the map and the device list hold just the rows named here.
    // How many devices npuRows lists decides whether the map is keyed by rank or by device.
    ProfilerDbBuilder builder;
    return builder.Schema().SampleRows().Sql(
        "DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(deviceId, rankId) VALUES (3, 0), (5, 0), (-1, 1);"
        "DELETE FROM NPU_INFO; INSERT INTO NPU_INFO(id, name) VALUES " + npuRows + ";");
}

TEST_F(DbTraceTimeTest, RankDeviceMapFollowsTheDeviceCountAndTheFileFlag)
{
    struct Case {
        std::string name;
        std::string npuRows;
        int32_t flag;
        RankDeviceMap expected;
        std::vector<std::string> cardIds;
    };
    // With flag 1 and one device the key is the rank: rank 0 gives device 5. With two devices rank
    // 0 would be ambiguous, so each device is its own key. Device -1 is in no map, yet its rank 1
    // remains a card id. Flags 0 and 2 give no map; card ids are then the devices for 0 and the
    // path for 2.
    const std::vector<Case> cases{
        {"one-device", "(5, 'NPU 5')", 1, {{"0", "5"}}, {"0", "1"}},
        {"two-devices", "(3, 'NPU 3'), (5, 'NPU 5')", 1, {{"3", "3"}, {"5", "5"}}, {"0", "1"}},
        {"flag-0", "(3, 'NPU 3'), (5, 'NPU 5')", 0, {}, {"3", "5"}},
        {"flag-2", "(3, 'NPU 3')", 2, {}, {}},
    };
    for (const Case& test : cases) {
        const std::string path = Build(MappedDevices(test.npuRows), test.name);
        // The flag lives in the manager under the path, not in the file, and is set before the
        // object is opened.
        DataBaseManager::Instance().SetFileFlag(test.flag, path);
        auto database = Open(path);
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->QueryRankDeviceMap(), test.expected) << test.name;
        // An empty list in the table stands for the path itself, which is not known until the file
        // is built.
        const std::vector<std::string> cardIds = test.cardIds.empty() ? std::vector<std::string>{path} : test.cardIds;
        EXPECT_EQ(database->QueryCardIds(), cardIds) << test.name;
    }
}

TEST_F(DbTraceTimeTest, CardIdsFallBackToTheDevicesAndThenToThePath)
{
    // Without rank rows the card ids are the device ids of NPU_INFO, here 0 and 1.
    const std::string devices = Build(Sample().Sql("DELETE FROM RANK_DEVICE_MAP;"), "devices");
    auto database = Open(devices);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->QueryCardIds(), (std::vector<std::string>{"0", "1"}));
    Exec(devices, "INSERT INTO RANK_DEVICE_MAP VALUES (4, 0);");
    EXPECT_EQ(database->QueryCardIds(), (std::vector<std::string>{"0", "1"}));  // cached per object

    // With the device list emptied as well, the path is the one name left for the card.
    const std::string none = Build(Sample().Sql("DELETE FROM RANK_DEVICE_MAP; DELETE FROM NPU_INFO;"), "none");
    auto empty = Open(none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->QueryCardIds(), std::vector<std::string>{none});
}

TEST_F(DbTraceTimeTest, ResolveDeviceIdStripsPrefixesAndAsksTheMapThenTheManager)
{
    // A single device makes the map use ranks as keys, so that "0" can lead to device 5 below.
    ProfilerDbBuilder::SchemaOptions single;
    single.singleDevice = true;
    const std::string path = Build(
        Sample(single).Sql("DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(deviceId, rankId) VALUES (5, 0);"));
    auto database = Open(path);
    ASSERT_NE(database, nullptr);
    const std::string hostKey = database->GetHostName();
    // The key ends in a space, and the ids below are formed by appending the rank directly. A
    // different key would make all the cases meaningless, hence the assertion.
    ASSERT_EQ(hostKey, "host-a1234567890_0 ");
    // Recorded under the full id with its host key, and for rank 7, which the map does not have.
    // The map cannot answer for it, so 12 can come from nowhere but here.
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path),
                                                           Vorn::Module::RankId(hostKey + "7"), "12");

    const std::vector<std::pair<std::string, std::string>> cases{
        {"Baseline_" + hostKey + "0", "5"},
        {hostKey + "0", "5"},
        {"0", "5"},
        {hostKey + "7", "12"},               // recorded by the manager under the id as given
        {"Baseline_" + hostKey + "9", "9"},  // nowhere: the stripped id
        {"Baseline_x", "x"},
    };
    // For example, "Baseline_" and the host key are cut from the first id, leaving "0", which the
    // map turns into 5. Rank 9 is in neither place, so the stripped "9" itself is returned.
    for (const auto& [requested, device] : cases) {
        EXPECT_EQ(database->ResolveDeviceId(requested), device) << requested;
    }

    // Without a host row there is no host key to cut off. The "Baseline_" prefix still goes, but
    // the host part stays in the result.
    const std::string hostless = Build(Sample().Sql("DELETE FROM HOST_INFO;"), "hostless");
    auto noHost = Open(hostless);
    ASSERT_NE(noHost, nullptr);
    EXPECT_EQ(noHost->ResolveDeviceId("Baseline_host-a1234567890_0 3"), "host-a1234567890_0 3");
}

TEST_F(DbTraceTimeTest, AStandAloneObjectOfAnUnknownFileSeesItsOwnDevices)
{
    // Ranks 0 and 1 on devices 3 and 5: keyed by device only when both devices are seen.
    const auto builder = Sample().Sql(
        "DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(deviceId, rankId) VALUES (3, 0), (5, 1);"
        "DELETE FROM NPU_INFO; INSERT INTO NPU_INFO(id, name) VALUES (3, 'NPU 3'), (5, 'NPU 5');");
    // Keyed by rank the map would read 0 to 3 and 1 to 5, so the keys show whether the object
    // counted both devices.
    const RankDeviceMap byDevice{{"3", "3"}, {"5", "5"}};
    const std::string path = Build(builder);
    auto standalone = Open(path);
    ASSERT_NE(standalone, nullptr);
    EXPECT_EQ(standalone->QueryRankDeviceMap(), byDevice);
    // The object reads the device list of its own file, so it finds two devices although the file
    // was never registered.
    EXPECT_FALSE(standalone->HasSingleNpu(path));
    EXPECT_TRUE(Vorn::Module::Timeline::TraceSql::QueryNpuIds(path).empty());  // the manager knows nothing of it

    // Registers the file under the id "rank-0". From here on the manager can answer for it, also
    // when asked by path.
    Vorn::Test::ScopedTraceDatabase pooled("rank-0", path, DataType::DB);
    const auto connection = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId("rank-0"));
    // The pool hands out a more general type. The raw pointer is borrowed from connection, which
    // has to stay in scope while it is used.
    auto* database = dynamic_cast<DbTraceDataBase*>(connection.get());
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->QueryRankDeviceMap(), byDevice);
    EXPECT_EQ(Vorn::Module::Timeline::TraceSql::QueryNpuIds(path), (std::vector<uint64_t>{3, 5}));
}

TEST_F(DbTraceTimeTest, DeviceIdsAreTheDistinctIdsOfNpuInfo)
{
    ProfilerDbBuilder::SchemaOptions noNpu;
    noNpu.omittedTables = {"NPU_INFO"};
    struct Case {
        std::string name;
        ProfilerDbBuilder builder;
        std::vector<uint64_t> ids;
    };
    // The "repeated" table is created without a primary key, so id 2 can occur twice and still
    // count as one device. An absent table gives the same empty list as an empty one.
    const std::vector<Case> cases{
        {"repeated", Sample(noNpu).Sql("CREATE TABLE NPU_INFO (id INTEGER, name TEXT);"
                                       "INSERT INTO NPU_INFO VALUES (2, 'a'), (2, 'b');"),
         {2}},
        {"two", Sample(), {0, 1}},
        {"empty", Sample().Sql("DELETE FROM NPU_INFO;"), {}},
        {"missing", Sample(noNpu), {}},
    };
    for (const Case& test : cases) {
        const std::string path = Build(test.builder, test.name);
        Vorn::Test::ScopedTraceDatabase pooled(test.name, path, DataType::DB);
        EXPECT_EQ(Vorn::Module::Timeline::QueryDeviceIds(test.name), test.ids) << test.name;
        // Exactly one distinct id makes a single device; a file that lists none does not count as
        // one.
        EXPECT_EQ(Vorn::Module::Timeline::TraceSql::HasSingleNpu(test.name), test.ids.size() == 1) << test.name;
        EXPECT_EQ(Vorn::Module::Timeline::IsSingleDevice(test.name), test.ids.size() == 1) << test.name;
        // The same list must come from an object opened on its own as from the lookups by
        // registered id above.
        auto database = Open(path);
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->QueryNpuIds(path), test.ids) << test.name;
    }
}

// A profile recorded without memory data names its device in its device tables.
TEST_F(DbTraceTimeTest, FirstDeviceComesFromMemoryRecordsThenTasksThenTheDeviceList)
{
    // The sources are tried in order, and the first that names a device wins: memory says 3
    // although TASK says 1. From TASK the smallest id is expected: 0 although row 1 was set to 2,
    // and 5 from ids of 4 + rowid. With no source left the result is empty text.
    const struct {
        const char* name;
        std::set<std::string> omitted;
        const char* sql;
        const char* deviceId;
        const char* logged;
    } cases[] = {
        {"memory record", {}, "UPDATE MEMORY_RECORD SET deviceId = 3; UPDATE TASK SET deviceId = 1;", "3", nullptr},
        {"no memory rows", {}, "DELETE FROM MEMORY_RECORD; UPDATE TASK SET deviceId = 2 WHERE rowid = 1;", "0",
         "taken from TASK."},
        {"no memory table", {"MEMORY_RECORD"}, "UPDATE TASK SET deviceId = 4 + rowid;", "5", "taken from TASK."},
        {"device list only", {"MEMORY_RECORD"}, "DELETE FROM TASK; DELETE FROM NPU_INFO WHERE id = 0;", "1",
         "taken from NPU_INFO."},
        {"nothing names a device", {"MEMORY_RECORD", "TASK"}, "DELETE FROM NPU_INFO;", "", nullptr},
    };
    for (const auto& test : cases) {
        ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = test.omitted;
        auto database = Open(Build(Sample(options).Sql(test.sql), test.name));
        ASSERT_NE(database, nullptr) << test.name;
        Vorn::Test::LogCapture log;
        EXPECT_EQ(database->QueryFirstDeviceId(), test.deviceId) << test.name;
        // The message is expected when a later source had to step in. It must not appear when the
        // memory record answered, nor when nothing did.
        if (test.logged != nullptr) {
            EXPECT_TRUE(log.Contains(test.logged)) << test.name;
        } else {
            EXPECT_FALSE(log.Contains("No memory record names the device")) << test.name;
        }
    }
}

TEST_F(DbTraceTimeTest, FirstMemoryDeviceAndStepTraceDevices)
{
    auto database = Open(Build(Sample().Sql("INSERT INTO StepTraceTime(deviceId) VALUES (4);")));
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->QueryFirstDeviceId(), "0");
    // Starts with a foreign id to show that the query adds to the caller's set: 0 comes from the
    // sample, 4 from the row above, and 9 survives.
    std::set<std::string> deviceIds{"9"};
    database->QueryStepTraceDeviceIds(deviceIds);
    EXPECT_EQ(deviceIds, (std::set<std::string>{"0", "4", "9"}));

    ProfilerDbBuilder::SchemaOptions bare;
    bare.omittedTables = {"MEMORY_RECORD", "StepTraceTime"};
    auto without = Open(Build(Sample(bare), "bare"));
    ASSERT_NE(without, nullptr);
    Vorn::Test::LogCapture log;
    std::set<std::string> untouched{"9"};
    // An absent table is logged with the SQLite error and leaves the set as it was.
    without->QueryStepTraceDeviceIds(untouched);
    EXPECT_EQ(untouched, std::set<std::string>{"9"});
    EXPECT_TRUE(log.Contains("Failed to prepare sql for query deviceId in StepTraceTime. Error: no such table: StepTraceTime"));
}

}  // namespace
}  // namespace DbTraceTest
