// The mapped tables over a profiler database and an imported-trace database: every mapped
// column read from the fixtures (NULL, negative values, integers stored as text, the optional
// "timestampNs"), the lookups by id and by text, and the host name.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "database/CommucationOpTable.h"
#include "database/CommucationTaskInfoTable.h"
#include "database/ComputeTaskInfoTable.h"
#include "database/ConnectionIdsTable.h"
#include "database/DataBaseManager.h"
#include "database/EnumTypeTable.h"
#include "database/FlowTable.h"
#include "database/HostInfoTable.h"
#include "database/KernelDetailTable.h"
#include "database/KvixEventsTable.h"
#include "database/NpuInfoTable.h"
#include "database/ProcessTable.h"
#include "database/PythonGCTable.h"
#include "database/PytorchApiTable.h"
#include "database/PytorchCallchainsTable.h"
#include "database/SliceTable.h"
#include "database/StringIdsTable.h"
#include "database/TaskPmuInfoTable.h"
#include "database/TaskTable.h"
#include "database/ThreadTable.h"
#include "database/VRAXApiTable.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn::Module::Timeline;
using Vorn::LogLevel;

namespace {

// Rows beside the builders' sample rows: NULLs, negative values and texts in number columns.
const char* PROFILER_EDGE_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (-3, NULL), (19, 'Add_VectorKernel');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth) VALUES
    (NULL, 5000, 1, -1, 4, -42, 7, NULL, 2, 14, 4294967296, -1),
    (5100, 5200, 1, 101, 5, 42, 7, 0, 2, 15, 0, NULL);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    ('5000', 5100, 5000, 7, -1, 11, NULL);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, blockNum, mixBlockDim, taskType, opType, inputFormats,
    inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo, waitNs, gridDim, blockDim)
    VALUES (NULL, 4, -8, NULL, 7, 1, 8, 9, 10, 8, 9, 10, NULL, -1, NULL, NULL);
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value, timestampNs) VALUES (4, 15, NULL, -1);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, retry,
    dataType, algType, count, opType, waitNs) VALUES (4, 4700, 4800, -1, 5, 2, 0, 1, 0, 3, 6, NULL, 0, NULL);
INSERT INTO COMMUNICATION_TASK_INFO (name, globalTaskId, taskType, planeId, groupName, notifyId, rdmaType, srcRank,
    dstRank, transportType, size, dataType, linkType, opId, bandwidth, timestampNs)
    VALUES (17, 6, 0, 1, 5, 2, 1, 1, 0, 1, 1024, 3, 3, 2, NULL, NULL);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, sequenceNumber, fwdThreadId,
    inputDtypes, inputShapes, callchainId, depth) VALUES ('7000', '7500', 7, 50001, NULL, 18, 'seq-1', 7, NULL, '',
    NULL, -1);
INSERT INTO PYTORCH_CALLCHAINS (id, stack, stackDepth) VALUES (2, NULL, -1);
INSERT INTO CONNECTION_IDS (id, connectionId) VALUES (4, -1);
INSERT INTO GC_RECORD (startNs, endNs) VALUES (NULL, -1);
INSERT INTO KVIX_EVENTS (startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, domainId,
    connectionId, depth) VALUES (8000, 8100, 0, NULL, 0, 14, 7, NULL, 0, 401, -1);
INSERT INTO HOST_INFO (hostUid, hostName) VALUES (987, NULL);
INSERT INTO NPU_INFO (id, name) VALUES (-1, NULL);
)SQL";

// Adds one row per imported-trace table, again with NULLs and negative values. The flow and
// kernel_detail inserts give no id, so SQLite numbers them after the sample rows, and the tests
// expect 3 and 2. The process row sets parentPid and the kernel_detail row sets task_id; neither
// column has a mapper, which the test on unmapped columns relies on.
const char* TRACE_EDGE_ROWS = R"SQL(
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, args, cname, end_time, flag_id, group_id)
    VALUES (5, NULL, 10, 'edge', -1, 3, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES (8, NULL, 'c', -2, -5, NULL);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (4, 300, 400, NULL, -1);
INSERT INTO process (pid, process_name, label, process_sort_index, parentPid) VALUES (300, NULL, NULL, -1, '100');
INSERT INTO kernel_detail (deviceId, step_id, task_id, name, op_type, accelerator_core, start_time, duration,
    wait_time, block_num, input_shapes, input_data_types, input_formats, output_shapes, output_data_types,
    output_formats) VALUES (1, NULL, '12', 'Mul', NULL, 'AI_CORE', -1, NULL, 5, -1, NULL, NULL, NULL, NULL, NULL,
    NULL);
)SQL";

// The file ids under which SetUp registers the two databases. Find and the lookups take such an
// id, not a path, so a query with an id that was not registered comes back empty.
const std::string PROFILER = "rank-0";
const std::string TRACE = "trace-0";

// Gives each test its own pair of freshly built database files, registered for as long as the
// fixture lives. The expected values below mix the builders' sample rows with the edge rows, so a
// change to either changes the results here.
class MappedTablesTest : public ::testing::Test {
protected:
    // Writes both files before registering them, since the registered databases are opened from
    // those paths.
    void SetUp() override
    {
        // The edge rows must go in after the sample rows because several tests compare row
        // numbers. TASK, for instance, holds sample rows 1 to 3, so its two edge rows become 4 and
        // 5.
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Sql(PROFILER_EDGE_ROWS).Build(profilerPath);
        Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql(TRACE_EDGE_ROWS).Build(tracePath);
        profiler = std::make_unique<Vorn::Test::ScopedTraceDatabase>(PROFILER, profilerPath, DataType::DB);
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(TRACE, tracePath, DataType::TEXT);
    }

    // Every mapped column of the table, ordered by the given columns.
    template <typename TableType>
    static std::vector<typename TableType::Record> ReadAll(TableType& table, const std::string& fileId,
                                                           std::initializer_list<std::string_view> order)
    {
        // Builds the select list from the class's own mappers, so a newly mapped column is read
        // here without a change to this helper. The iteration order of the map does not matter,
        // because a mapper looks its column up by name in the result.
        for (const auto& entry : table.GetColumnMappers()) {
            table.Select(entry.first);
        }
        // The 0 asks for ascending order. A single column is enough where its values are unique;
        // PYTORCH_CALLCHAINS needs two because its rows 13 and 14 share id 1.
        for (const std::string_view column : order) {
            table.OrderBy(column, 0);
        }
        // Runs the query composed so far and leaves the class's query state empty, so the same
        // table object can start a new query right after this call.
        return table.Find(fileId);
    }

    // Declared first because the two paths below are computed from it while the fixture is
    // constructed. Members are destroyed in reverse order, so the registered databases are
    // released before the folder object goes.
    DatabaseTest::TempFolder folder;
    std::string profilerPath = folder.Path("profiler.db");
    std::string tracePath = folder.Path("trace.db");
    // Held by pointer because the database can be registered only once SetUp has written its file,
    // which is after the fixture's constructor has run.
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> profiler;
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
};

// Copies the column names of a mapper map into an ordered set of std::string. Two sets compare
// equal whatever order the map iterates in, and the copies do not depend on the table object that
// supplied the map.
std::set<std::string> KeysOf(const auto& mappers)
{
    std::set<std::string> keys;
    for (const auto& entry : mappers) {
        keys.emplace(entry.first);
    }
    return keys;
}

// Compares whole sets, so a column that is added, dropped or renamed in a mapper map fails here.
// Columns that exist in the schema but are left out on purpose by the expectation, such as
// parentPid of process and task_id of kernel_detail, are guarded the same way.
TEST(MappedTableNamesTest, EveryClassNamesItsTableAndMapsExactlyItsColumns)
{
    // One expectation per table class. The std::function hides the class behind a common
    // signature, which lets unrelated table types sit in one vector.
    struct Case {
        std::string table;
        std::set<std::string> columns;
        std::function<std::pair<std::string, std::set<std::string>>()> actual;
    };
    // Captures a copy of the table and reads its name and keys when the case runs. The closure is
    // mutable because captured copies are const otherwise, and the getters could then be called
    // only if they were const members.
    auto of = [](auto table) {
        return [table]() mutable { return std::make_pair(table.GetTableName(), KeysOf(table.GetColumnMappers())); };
    };
    // Where rowid is listed, SQLite's implicit row number is mapped like an ordinary column.
    // VRAX_API, COMPUTE_TASK_INFO and COMMUNICATION_OP do not map it, so the tests below order
    // these by startNs, globalTaskId and opId instead.
    const std::vector<Case> cases{
        {"STRING_IDS", {"id", "value"}, of(StringIdsTable())},
        {"CONNECTION_IDS", {"id", "connectionId"}, of(ConnectionIdsTable())},
        {"ENUM_API_TYPE", {"id", "name"}, of(EnumApiTypeTable())},
        {"ENUM_TRELL_DATA_TYPE", {"id", "name"}, of(EnumTrellDataTypeTable())},
        {"ENUM_TRELL_LINK_TYPE", {"id", "name"}, of(EnumTrellLinkTypeTable())},
        {"ENUM_TRELL_RDMA_TYPE", {"id", "name"}, of(EnumTrellRdmaTypeTable())},
        {"ENUM_TRELL_TRANSPORT_TYPE", {"id", "name"}, of(EnumTrellTransportTypeTable())},
        {"ENUM_KVIX_EVENT_TYPE", {"id", "name"}, of(EnumKvixEventTypeTable())},
        {"VRAX_API", {"connectionId", "startNs", "endNs", "type", "globalTid", "name", "depth"}, of(VRAXApiTable())},
        {"TASK",
         {"rowid", "startNs", "endNs", "deviceId", "connectionId", "globalTaskId", "globalPid", "taskType", "contextId",
          "streamId", "taskId", "modelId", "depth"},
         of(TaskTable())},
        {"COMPUTE_TASK_INFO",
         {"name", "globalTaskId", "blockDim", "mixBlockDim", "blockNum", "gridDim", "taskType", "opType",
          "inputFormats", "inputDataTypes", "inputShapes", "outputFormats", "outputDataTypes", "outputShapes",
          "attrInfo", "waitNs"},
         of(ComputeTaskInfoTable())},
        {"TASK_PMU_INFO", {"rowid", "globalTaskId", "value", "timestampNs", "name"}, of(TaskPmuInfoTable())},
        {"COMMUNICATION_OP",
         {"opName", "startNs", "endNs", "groupName", "connectionId", "opId", "deviceId", "relay", "retry", "dataType",
          "algType", "count", "opType", "waitNs"},
         of(CommucationOpTable())},
        {"COMMUNICATION_TASK_INFO",
         {"rowid", "name", "globalTaskId", "taskType", "planeId", "groupName", "notifyId", "rdmaType", "srcRank",
          "dstRank", "transportType", "size", "dataType", "linkType", "bandwidth", "opId", "timestampNs"},
         of(CommucationTaskInfoTable())},
        {"PYTORCH_API",
         {"rowid", "startNs", "endNs", "connectionId", "globalTid", "name", "sequenceNumber", "fwdThreadId",
          "inputDtypes", "inputShapes", "callchainId", "type", "depth"},
         of(PytorchApiTable())},
        {"PYTORCH_CALLCHAINS", {"id", "stack", "stackDepth"}, of(PytorchCallchainsTable())},
        {"GC_RECORD", {"rowid", "startNs", "endNs"}, of(PythonGCTable())},
        {"KVIX_EVENTS",
         {"rowid", "startNs", "endNs", "rangeId", "eventType", "category", "message", "globalTid", "endGlobalTid",
          "domainId", "connectionId", "depth"},
         of(KvixEventsTable())},
        {"HOST_INFO", {"hostUid", "hostName"}, of(HostInfoTable())},
        {"NPU_INFO", {"id", "name"}, of(NpuInfoTable())},
        {"slice",
         {"id", "timestamp", "duration", "track_id", "name", "cat", "args", "cname", "end_time", "flag_id", "group_id",
          "depth"},
         of(SliceTable())},
        {"flow", {"id", "flow_id", "name", "cat", "track_id", "timestamp", "type"}, of(FlowTable())},
        {"thread", {"track_id", "tid", "pid", "thread_name", "thread_sort_index"}, of(ThreadTable())},
        {"process", {"pid", "process_name", "label", "process_sort_index"}, of(ProcessTable())},
        {"kernel_detail",
         {"id", "deviceId", "step_id", "op_type", "name", "accelerator_core", "start_time", "duration", "wait_time",
          "block_num", "input_shapes", "input_data_types", "input_formats", "output_shapes", "output_data_types",
          "output_formats"},
         of(KernelDetailTable())},
    };
    for (const Case& testCase : cases) {
        const auto [table, columns] = testCase.actual();
        EXPECT_EQ(table, testCase.table);
        // The table name is added to the message because the two sets alone would not tell which
        // case failed.
        EXPECT_EQ(columns, testCase.columns) << testCase.table;
    }
    // One object per class: every call gives the same map and name.
    TaskTable first;
    TaskTable second;
    // Compares addresses rather than contents: two separate objects must return references to the
    // same map. Returning by value would not even compile, as the address of a temporary cannot be
    // taken.
    EXPECT_EQ(&first.GetColumnMappers(), &second.GetColumnMappers());
    EXPECT_EQ(&first.GetTableName(), &second.GetTableName());
}

// ---- Profiler tables ----

TEST_F(MappedTablesTest, LookupTablesReadEveryColumn)
{
    // The 20 rows are ids 1 to 18 from the samples plus the edge rows -3 and 19. Sorting uses the
    // stored value, so -3 comes first although it reads as 0.
    StringIdsTable strings;
    const std::vector<StringIdsPO> texts = ReadAll(strings, PROFILER, {"id"});
    ASSERT_EQ(texts.size(), 20U);
    EXPECT_EQ(texts.front(), (StringIdsPO{.id = 0, .value = ""}));  // id -3, value NULL
    // Ids 1 and 19 hold the same text on purpose; the lookup by text further down must report
    // both.
    EXPECT_EQ(texts[1], (StringIdsPO{.id = 1, .value = "Add_VectorKernel"}));
    EXPECT_EQ(texts.back(), (StringIdsPO{.id = 19, .value = "Add_VectorKernel"}));

    ConnectionIdsTable connections;
    // The stored connectionId -1 of row 4 reads 0 here, while TASK and COMMUNICATION_OP keep a -1
    // as it is. Code that joins these tables has to allow for the difference.
    EXPECT_EQ(ReadAll(connections, PROFILER, {"id"}),
              (std::vector<ConnectionIdsPO>{{1, 100}, {2, 200}, {3, 200}, {4, 0}}));

    EnumApiTypeTable apiTypes;
    const auto apis = ReadAll(apiTypes, PROFILER, {"id"});
    ASSERT_EQ(apis.size(), 6U);
    EXPECT_EQ(apis.front(), (EnumApiTypePO{5000, "runtime"}));
    EXPECT_EQ(apis.back(), (EnumApiTypePO{50004, "marker"}));
    EnumTrellDataTypeTable dataTypes;
    // The argument of at() is a position in the ordered result. It equals the id because the ids
    // of this table start at 0 and have no gap up to there.
    EXPECT_EQ(ReadAll(dataTypes, PROFILER, {"id"}).at(3), (EnumTrellDataTypePO{3, "FP16"}));
    EnumTrellLinkTypeTable linkTypes;
    EXPECT_EQ(ReadAll(linkTypes, PROFILER, {"id"}).at(1), (EnumTrellLinkTypePO{1, "PEER"}));
    EnumTrellRdmaTypeTable rdmaTypes;
    EXPECT_EQ(ReadAll(rdmaTypes, PROFILER, {"id"}).at(1), (EnumTrellRdmaTypePO{1, "RDMA_SEND_PAYLOAD"}));
    EnumTrellTransportTypeTable transportTypes;
    EXPECT_EQ(ReadAll(transportTypes, PROFILER, {"id"}).at(0), (EnumTrellTransportTypePO{0, "SDMA"}));
    EnumKvixEventTypeTable eventTypes;
    EXPECT_EQ(ReadAll(eventTypes, PROFILER, {"id"}).at(2), (EnumKvixEventTypePO{2, "start/end"}));

    // Selecting only the name leaves the id at 0.
    const auto namesOnly = apiTypes.Select("name").OrderBy("id", 0).Find(PROFILER);
    // The order column need not be selected: the rows are still sorted by the stored id, so the
    // name of id 5000 stays in front even though its id field keeps the default 0.
    ASSERT_EQ(namesOnly.size(), 6U);
    EXPECT_EQ(namesOnly.front(), (EnumApiTypePO{0, "runtime"}));
}

TEST_F(MappedTablesTest, DeviceTaskAndApiTablesReadEveryColumn)
{
    VRAXApiTable vraxApi;
    // The edge row's startNs was inserted as the text '5000', yet it reads as the number 5000 and
    // sorts after 3000. Its connectionId -1 reads 0, like its NULL depth.
    EXPECT_EQ(ReadAll(vraxApi, PROFILER, {"startNs"}),
              (std::vector<VRAXApiPO>{{100, 2000, 2500, 5000, 7, 11, 1},
                                      {101, 3000, 3400, 5000, 7, 11, 1},
                                      {0, 5000, 5100, 5000, 7, 11, 0}}));  // connection -1, depth NULL

    TaskTable tasks;
    // Values follow the record's field order: row, start, end, device, connection, global task,
    // process, type, context, stream, task, model, depth. The model id 4294967296 is 2^32, which a
    // 32-bit field would cut to 0, so the check proves that the column is read at full width.
    EXPECT_EQ(ReadAll(tasks, PROFILER, {"rowid"}),
              (std::vector<TaskPO>{
                  {1, 2600, 2900, 0, 100, 1, 42, 7, 0, 2, 11, 0, 0},
                  {2, 3500, 3800, 0, 101, 2, 42, 7, 0, 2, 12, 0, 0},
                  {3, 4000, 4600, 0, 300, 3, 42, 17, 0, 3, 13, 0, 0},
                  // start NULL, connection -1 stays signed, pid -42 reads 0, model past 32 bits, depth -1 reads 0
                  {4, 0, 5000, 1, -1, 4, 0, 7, 0, 2, 14, 4294967296, 0},
                  {5, 5100, 5200, 1, 101, 5, 42, 7, 0, 2, 15, 0, 0},  // depth NULL
              }));

    ComputeTaskInfoTable computeTasks;
    // For global task 4 the blockNum -8 and waitNs -1 read 0, and so do the NULL name, dimensions
    // and attrInfo. After reading, a negative number and a NULL can no longer be told apart in
    // these fields.
    EXPECT_EQ(ReadAll(computeTasks, PROFILER, {"globalTaskId"}),
              (std::vector<ComputeTaskInfoPO>{
                  {1, 1, 8, 0, 8, 8, 7, 1, 8, 9, 10, 8, 9, 10, 0, 100},
                  {18, 2, 8, 0, 8, 8, 7, 18, 8, 9, 10, 8, 9, 10, 0, 0},
                  {0, 4, 0, 0, 0, 0, 7, 1, 8, 9, 10, 8, 9, 10, 0, 0},
              }));

    TaskPmuInfoTable counters;
    // The third counter has a NULL value, read as 0.0, and a timestampNs of -1, read as 0. Its
    // name 15 is an id in STRING_IDS, not a text.
    EXPECT_EQ(ReadAll(counters, PROFILER, {"rowid"}),
              (std::vector<TaskPmuInfoPO>{{1, 1, 15, 0.75, 2700}, {2, 2, 15, 0.5, 3600}, {3, 4, 15, 0.0, 0}}));
}

TEST_F(MappedTablesTest, CommunicationTablesReadEveryColumn)
{
    CommucationOpTable operations;
    // Relay is 1 and retry is 0 in the second row, so mappers that swapped the two flags would
    // fail. The connectionId -1 stays signed, while the NULL count and NULL waitNs read 0.
    EXPECT_EQ(ReadAll(operations, PROFILER, {"opId"}),
              (std::vector<CommucationTaskOpPO>{
                  {4, 4000, 4600, 300, 5, 1, 0, 0, 0, 3, 6, 1024, 0, 0},
                  {4, 4700, 4800, -1, 5, 2, 0, 1, 0, 3, 6, 0, 0, 0},  // relay 1, retry 0, count NULL
              }));

    CommucationTaskInfoTable tasks;
    // The first task goes from rank 0 to rank 1 and the second from 1 to 0, so an exchange of
    // source and destination would show. In the record the bandwidth comes before opId, the other
    // way round from the insert statement above.
    EXPECT_EQ(ReadAll(tasks, PROFILER, {"rowid"}),
              (std::vector<CommucationTaskInfoPO>{
                  {1, 17, 3, 0, 0, 5, 1, 0, 0, 1, 0, 2048, 3, 1, 12.5, 1, 4000},
                  {2, 17, 6, 0, 1, 5, 2, 1, 1, 0, 1, 1024, 3, 3, 0.0, 2, 0},  // bandwidth and time NULL
              }));
}

TEST_F(MappedTablesTest, HostFrameworkAndMarkerTablesReadEveryColumn)
{
    PytorchApiTable apis;
    // In the last row inputDtypes and callchainId are NULL and inputShapes is an empty text; the
    // three read as the same empty string. The NULL connectionId reads 0. Sequence numbers are
    // text fields, which is why 'seq-1' is kept whole instead of being turned into a number.
    EXPECT_EQ(ReadAll(apis, PROFILER, {"rowid"}),
              (std::vector<PytorchApiPO>{
                  // Times are stored as text; integer ids in text fields read as decimal text.
                  {1, 1000, 5000, 7, 1, 12, "10", "7", "9", "10", "1", 50001, 0},
                  {2, 1200, 1800, 7, 2, 2, "", "", "", "", "", 50002, 1},
                  {3, 6000, 6500, 8, 3, 3, "", "", "", "", "", 50002, 0},
                  {4, 7000, 7500, 7, 0, 18, "seq-1", "7", "", "", "", 50001, 0},  // depth -1
              }));

    PytorchCallchainsTable callchains;
    // Two frames share callchain id 1, so stackDepth is needed as a second key for a fixed order.
    // The frame of id 2 has a NULL stack and a depth of -1, and both read 0.
    EXPECT_EQ(ReadAll(callchains, PROFILER, {"id", "stackDepth"}),
              (std::vector<PytorchCallchainsPO>{{1, 13, 0}, {1, 14, 1}, {2, 0, 0}}));

    PythonGCTable collections;
    // Row 2 holds a NULL start and an end of -1; the record shows 0 for both, so an unknown time
    // looks like time zero.
    EXPECT_EQ(ReadAll(collections, PROFILER, {"rowid"}), (std::vector<PythonGCPO>{{1, 7000, 7300}, {2, 0, 0}}));

    KvixEventsTable markers;
    // Row 1 has range id 2 and event type 1, which are neighbouring fields in the record, so the
    // different values catch an exchange between them.
    EXPECT_EQ(ReadAll(markers, PROFILER, {"rowid"}),
              (std::vector<KvixEventsPO>{
                  {1, 900, 6600, 2, 1, 0, 14, 7, 7, 0, 400, 0},
                  {2, 8000, 8100, 0, 0, 0, 14, 7, 0, 0, 401, 0},  // range and end thread NULL, depth -1
              }));

    HostInfoTable hosts;
    // SQLite sorts NULL before other values in ascending order, so the host without a name comes
    // first. Its hostUid was inserted as the number 987 and is read as text.
    EXPECT_EQ(ReadAll(hosts, PROFILER, {"hostName"}),
              (std::vector<HostInfoPO>{{"987", ""}, {"1234567890", "host-a"}}));

    NpuInfoTable devices;
    // This record puts the name before the id. The first device is stored with id -1 and reads 0,
    // so it has the same id field as \"NPU 0\" and differs from it only by its empty name.
    EXPECT_EQ(ReadAll(devices, PROFILER, {"id"}), (std::vector<NpuInfoPo>{{"", 0}, {"NPU 0", 0}, {"NPU 1", 1}}));
    // Grouping works on the stored ids -1, 0 and 1 and therefore gives three groups. Grouping the
    // values as read would give two, because -1 reads as 0.
    EXPECT_EQ(devices.Select("id").GroupBy("id").OrderBy("id", 0).Find(PROFILER).size(), 3U);
}

// ---- Imported-trace tables ----

TEST_F(MappedTablesTest, ImportedTraceTablesReadEveryColumn)
{
    SliceTable slices;
    // The end time is a column of its own, not derived on reading: slice 5 has a duration of 10,
    // but its NULL end_time reads 0. Its NULL cat, args, cname, flag_id and group_id become empty
    // strings.
    EXPECT_EQ(ReadAll(slices, TRACE, {"id"}),
              (std::vector<SlicePO>{
                  {1, 1000, 4000, 5000, 1, 0, "forward", "{}", "python_function", "", "", ""},
                  {2, 1500, 500, 2000, 1, 1, "aten::add", "{\"Input Dims\":[[8,16]]}", "cpu_op", "", "", ""},
                  {3, 2600, 300, 2900, 2, 0, "Add", "{}", "kernel", "1", "", "good"},
                  {4, 3500, 300, 3800, 3, 0, "Mul", "", "kernel", "", "g1", ""},
                  {5, 0, 10, 0, 3, 0, "edge", "", "", "", "", ""},  // time NULL, depth -1
              }));

    FlowTable flows;
    // The last flow got id 3 from SQLite. Its numeric flow_id 8 reads as the text \"8\", and the
    // track_id -2 and timestamp -5 both read 0.
    EXPECT_EQ(ReadAll(flows, TRACE, {"id"}),
              (std::vector<FlowPO>{{1, "7", "async_npu", "async_npu", 1, 1500, "s"},
                                   {2, "7", "async_npu", "async_npu", 2, 2600, "f"},
                                   {3, "8", "", "c", 0, 0, ""}}));

    ThreadTable threads;
    // Thread and process ids are text in the record although the edge row inserts them as numbers.
    // The sort index -1 reads 0, the same as that of the main thread.
    EXPECT_EQ(ReadAll(threads, TRACE, {"track_id"}),
              (std::vector<ThreadPO>{{1, "100", "100", "MainThread", 0},
                                     {2, "21", "200", "SCALAR", 1},
                                     {3, "26", "200", "MTE2", 6},
                                     {4, "300", "400", "", 0}}));

    ProcessTable processes;
    // The three pids have the same number of digits, so sorting them as text or as numbers gives
    // the same order.
    EXPECT_EQ(ReadAll(processes, TRACE, {"pid"}),
              (std::vector<ProcessPO>{
                  {"100", "python3", "", 0}, {"200", "Device Hardware", "NPU", 1}, {"300", "", "", 0}}));

    KernelDetailTable kernels;
    // In row 2 the start_time -1, NULL duration and block_num -1 read 0, while the valid wait_time
    // 5 is kept, so one bad column does not spoil its neighbours.
    EXPECT_EQ(ReadAll(kernels, TRACE, {"id"}),
              (std::vector<KernelDetailPO>{
                  {1, "0", "1", "Add", "Add", "AI_VECTOR_CORE", 2600, 300, 100, 8, "8,16;8,16", "FLOAT16;FLOAT16",
                   "ND;ND", "8,16", "FLOAT16", "ND"},
                  {2, "1", "", "Mul", "", "AI_CORE", 0, 0, 5, 0, "", "", "", "", "", ""},
              }));
}

TEST_F(MappedTablesTest, SelectingAnUnmappedColumnFillsNothingAndWarnsOnce)
{
    // Must exist before the queries run, because the count at the end covers the warnings of both
    // of them.
    DatabaseTest::LogCapture log;
    ProcessTable processes;
    // The table does have parentPid, so SQLite accepts the statement and returns '100' for this
    // row. No mapper takes the value, and the record keeps just its pid.
    EXPECT_EQ(processes.Select("pid", "parentPid").Equal("pid", std::string("300")).Find(TRACE),
              (std::vector<ProcessPO>{{"300", "", "", 0}}));
    KernelDetailTable kernels;
    // The table has two rows, and both come back as default records rather than being dropped.
    EXPECT_EQ(kernels.Select("task_id").Find(TRACE), std::vector<KernelDetailPO>(2));
    // One warning per query makes 2. The second query returns two rows but adds a single warning,
    // so the message is tied to the selected column and not to each row.
    EXPECT_EQ(DatabaseTest::CountExact(log, "Select column is not exist", LogLevel::WARN), 2U);
}

// ---- Optional and missing columns ----

TEST_F(MappedTablesTest, TimestampNsIsReadOnlyWhereTheResultHasIt)
{
    // Builds a second profiler database whose schema lacks timestampNs and registers it under its
    // own id, beside the fixture's databases.
    const std::string oldPath = folder.Path("old-profiler.db");
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withTimestampNs = false;
    Vorn::Test::ProfilerDbBuilder().Schema(options).SampleRows().Build(oldPath);
    Vorn::Test::ScopedTraceDatabase old("rank-old", oldPath, DataType::DB);

    TaskPmuInfoTable counters;
    // Leaving the column out of the select list is enough to read such a database: the other
    // columns are filled and timestampNs keeps its default 0.
    EXPECT_EQ(counters.Select("rowid", "value").Find("rank-old"),
              (std::vector<TaskPmuInfoPO>{{1, 0, 0, 0.75, 0}, {2, 0, 0, 0.5, 0}}));
    DatabaseTest::LogCapture log;
    // SQLite cannot prepare a statement that names a column the table does not have. The failure
    // ends in an empty result and one warning, not in an exception.
    EXPECT_TRUE(counters.Select("rowid", "timestampNs").Find("rank-old").empty());
    EXPECT_EQ(DatabaseTest::CountExact(log, "TASK_PMU_INFO Failed to get stmt.", LogLevel::WARN), 1U);

    // The mappers themselves, on results with and without the column.
    auto database = GetTraceDatabase(Vorn::Module::RankId("rank-old"));
    ASSERT_NE(database, nullptr);
    struct Case {
        std::string sql;
        uint64_t expected;
    };
    // Both records start with timestampNs 9, a value that no query returns. If 9 remains, the
    // mapper left the field alone because the column is absent; if 0 appears, it did write, as for
    // -1 and NULL. A start value of 0 would hide that difference.
    for (const Case& testCase : {Case{"SELECT 1 AS rowid", 9}, Case{"SELECT 77 AS timestampNs", 77},
                                 Case{"SELECT -1 AS timestampNs", 0}, Case{"SELECT NULL AS timestampNs", 0}}) {
        auto statement = database->CreatePreparedStatement(testCase.sql);
        ASSERT_NE(statement, nullptr);
        auto rows = statement->ExecuteQuery();
        // The mapper reads the current row of the result, so Next must have moved to the first row
        // before the mapper is called.
        ASSERT_TRUE(rows && rows->Next());
        TaskPmuInfoPO counter;
        counter.timestampNs = 9;
        counters.GetColumnMappers().at("timestampNs")(counter, rows);
        CommucationTaskInfoPO task;
        task.timestampNs = 9;
        CommucationTaskInfoTable().GetColumnMappers().at("timestampNs")(task, rows);
        EXPECT_EQ(counter.timestampNs, testCase.expected) << testCase.sql;
        EXPECT_EQ(task.timestampNs, testCase.expected) << testCase.sql;
    }
}

// SQLite matches column names without regard to case, so selecting startNs from a column declared
// as StartNs prepares and runs. The mapper then searches the result for the exact name and does
// not find it. Only timestampNs tolerates being absent; startNs throws.
TEST_F(MappedTablesTest, ARequiredColumnMissingFromTheResultEndsTheQueryWithOutOfRange)
{
    // A table whose column differs in case: SQLite names the result column as declared.
    const std::string path = folder.Path("renamed.db");
    Vorn::Test::WriteSqlDatabase(path, "CREATE TABLE TASK (StartNs INTEGER); INSERT INTO TASK VALUES (5), (6);");
    Vorn::Test::ScopedTraceDatabase renamed("rank-renamed", path, DataType::DB);

    TaskTable tasks;
    std::vector<TaskPO> rows;
    EXPECT_THROW(tasks.Select("startNs").In("rowid", {1, 2}).FindInto("rank-renamed", rows), std::out_of_range);
    // The exception comes while the first row is being read, before any record has been added to
    // the caller's vector.
    EXPECT_TRUE(rows.empty());
    // The query state has to be cleared even when the query ends by an exception, as it outlives
    // the table object and would leak into the next TASK query.
    EXPECT_TRUE(TaskTable::GetQueryState().whereText.empty());
    // Shows that the class is usable again: a startNs left over in the select list would make this
    // query throw as well.
    EXPECT_EQ(tasks.Select("rowid").Find("rank-renamed").size(), 2U);
    // A result without rows reads no column.
    EXPECT_TRUE(tasks.Select("startNs").In("rowid", std::vector<uint64_t>{}).Find("rank-renamed").empty());
}

// ---- Query state across objects and record types ----

TEST_F(MappedTablesTest, ObjectsOfOneClassShareTheThreadsQueryAndOtherClassesDoNot)
{
    TaskTable composer;
    TaskTable runner;
    // Composes a query without running it. The pending text belongs to the class and the thread,
    // so another TaskTable object can execute it.
    composer.Select("rowid").Equal("streamId", uint64_t{3});
    // Task 3 is the single row with stream 3. Just its rowid was selected, so the remaining fields
    // keep their defaults, as in the designated initializer.
    EXPECT_EQ(runner.Find(PROFILER), (std::vector<TaskPO>{{.rowid = 3}}));
    EXPECT_TRUE(TaskTable::GetQueryState().selectText.empty());

    composer.Select("rowid").Equal("streamId", uint64_t{2});
    CommucationTaskInfoTable communicationTasks;
    // Runs while a TASK query is still pending. Were the state shared between classes, the
    // streamId condition would end up in this statement, whose table does not map such a column.
    EXPECT_EQ(communicationTasks.Select("rowid").Find(PROFILER).size(), 2U);
    EXPECT_EQ(runner.Find(PROFILER).size(), 4U);  // the pending TASK query ran afterwards
}

// ---- Lookups ----

TEST_F(MappedTablesTest, EnumerationLookupsGiveTheNamesOfThePresentIds)
{
    // Id 3 is asked for twice and appears once, since the result is a map. Id 99 does not exist
    // and is left out, so a caller must not expect an entry for each id it passed.
    EXPECT_EQ(EnumTrellDataTypeTable().QueryNamesByIds({3, 4, 99, 3}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{3, "FP16"}, {4, "FP32"}}));
    EXPECT_EQ(EnumTrellLinkTypeTable().QueryNamesByIds({3}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{3, "ROCE"}}));
    EXPECT_EQ(EnumTrellRdmaTypeTable().QueryNamesByIds({0}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{0, "RDMA_SEND_NOTIFY"}}));
    EXPECT_EQ(EnumTrellTransportTypeTable().QueryNamesByIds({2}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{2, "LOCAL"}}));
    EXPECT_EQ(EnumKvixEventTypeTable().QueryNamesByIds({1}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{1, "push/pop"}}));
    EXPECT_EQ(EnumApiTypeTable().QueryNamesByIds({50003}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{50003, "trace"}}));

    // No ids means no entries, not the whole table.
    EXPECT_TRUE(EnumTrellTransportTypeTable().QueryNamesByIds({}, PROFILER).empty());
    EXPECT_TRUE(EnumApiTypeTable().QueryNamesByIds({5000}, "no-such-file").empty());
    // The lookup on the unknown file id must also clean up after itself, or its id condition would
    // be added to the next query of this class on this thread.
    EXPECT_TRUE(EnumApiTypeTable::GetQueryState().whereText.empty());
}

TEST_F(MappedTablesTest, StringLookupsByIdAndByText)
{
    StringIdsTable strings;
    EXPECT_EQ(strings.QueryValuesByIds({5, 2, 999, 5}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{{5, "group_0"}, {2, "Enqueue"}}));
    // The map is keyed by id even though the search goes by text. One text can therefore give
    // several entries: \"Add_VectorKernel\" is stored under 1 and 19, and both are returned.
    EXPECT_EQ(strings.QueryValuesByIdTexts({"Add_VectorKernel", "missing", "Dequeue"}, PROFILER),
              (std::unordered_map<uint64_t, std::string>{
                  {1, "Add_VectorKernel"}, {19, "Add_VectorKernel"}, {3, "Dequeue"}}));
    EXPECT_TRUE(strings.QueryValuesByIds({}, PROFILER).empty());
    EXPECT_TRUE(strings.QueryValuesByIdTexts({}, PROFILER).empty());
    EXPECT_TRUE(strings.QueryValuesByIds({1}, "no-such-file").empty());
    EXPECT_TRUE(strings.QueryValuesByIdTexts({"Enqueue"}, "no-such-file").empty());

    // Direct queries through the template.
    EXPECT_EQ(strings.Select("id").Like("value", "Enqueue%").Find(PROFILER), (std::vector<StringIdsPO>{{2, ""}}));
    EXPECT_EQ(strings.Select("id").In("value", std::vector<std::string>{"Dequeue"}).Find(PROFILER),
              (std::vector<StringIdsPO>{{3, ""}}));
}

// Passes 2000 values in one call and compares the result with calls of at most 900 values each.
// The extra texts are written into the profiler file while it is already registered, so the
// lookups must see rows added after SetUp.
TEST_F(MappedTablesTest, LookupsOfMoreThanNineHundredValuesMatchChunkedLookups)
{
    // Texts 1000..2999 under ids 1000..2999, one of them with an apostrophe.
    Vorn::Test::WriteSqlDatabase(profilerPath,
                                 "WITH RECURSIVE n(v) AS (SELECT 1000 UNION ALL SELECT v + 1 FROM n WHERE v < 2999) "
                                 "INSERT INTO STRING_IDS (id, value) SELECT v, 'text ' || v FROM n;"
                                 "UPDATE STRING_IDS SET value = 'it''s 1500' WHERE id = 1500;");
    std::vector<uint64_t> ids;
    std::vector<std::string> texts;
    for (uint64_t id = 990; id < 2990; ++id) {  // 2000 values, the first ten absent
        ids.push_back(id);
        // The apostrophe is doubled in the SQL script above but single here, as this is the text
        // itself. Looking it up checks that a quote inside a value does not break the statement.
        texts.push_back(id == 1500 ? "it's 1500" : "text " + std::to_string(id));
    }

    StringIdsTable strings;
    std::unordered_map<uint64_t, std::string> byIdChunks;
    std::unordered_map<uint64_t, std::string> byTextChunks;
    // The chunks start at 0, 900 and 1800, and the last one holds the remaining 200 values.
    for (size_t start = 0; start < ids.size(); start += 900) {
        const size_t end = std::min(ids.size(), start + 900);
        // The braces build a vector from an iterator range. merge moves entries over and leaves
        // behind those whose key is already present; the ids of different chunks never coincide,
        // so nothing gets lost.
        byIdChunks.merge(strings.QueryValuesByIds({ids.begin() + start, ids.begin() + end}, PROFILER));
        byTextChunks.merge(strings.QueryValuesByIdTexts({texts.begin() + start, texts.begin() + end}, PROFILER));
    }
    const auto byId = strings.QueryValuesByIds(ids, PROFILER);
    // Of the 2000 ids from 990 to 2989, the ten below 1000 are not in the table, which leaves
    // 1990.
    EXPECT_EQ(byId.size(), 1990U);
    EXPECT_EQ(byId.at(1500), "it's 1500");
    EXPECT_EQ(byId, byIdChunks);
    const auto byText = strings.QueryValuesByIdTexts(texts, PROFILER);
    EXPECT_EQ(byText.size(), 1990U);
    EXPECT_EQ(byText, byTextChunks);
}

// ---- Host name ----

TEST_F(MappedTablesTest, HostNameIsEmptyWithoutAProfilerDatabaseAndDiscardsThePendingQuery)
{
    HostInfoTable hosts;
    // Leaves a query pending on purpose. GetHostName must not run it or mix it with its own
    // conditions.
    hosts.Select("hostName").Equal("hostUid", std::string("1"));
    EXPECT_EQ(hosts.GetHostName("no-such-file"), "");
    EXPECT_TRUE(HostInfoTable::GetQueryState().selectText.empty());
    // Bound values are checked as well as the text, because a leftover value would shift the
    // parameters of the next HOST_INFO query.
    EXPECT_TRUE(HostInfoTable::GetQueryState().boundValues.empty());

    // Here the file id is registered, but it belongs to an imported trace, so there is no host
    // name to read.
    EXPECT_EQ(hosts.GetHostName(TRACE), "");
}

}  // namespace
