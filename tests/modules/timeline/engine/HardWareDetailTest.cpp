// The detail of a device task: args texts, kernel dimensions, memory copies, model streams,
// tensor texts and PMU values.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/HardWareRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Sample rank plus: a SIMT kernel (10), memory copies (11, 12), model executions (13, 17),
// tasks of model 5 (14 to 16, 16 linked to a marker) and a task with repeated PMU names (18).
const char* DETAIL_TASKS_SQL = R"(
INSERT INTO STRING_IDS(id, value) VALUES (20, 'KERNEL_SIMT'), (21, '64'), (22, '128'), (23, 'MODEL_EXECUTE'),
  (24, 'MEMCPY_ASYNC'), (25, 'a'), (26, 'b');
INSERT INTO ENUM_MEMCPY_OPERATION(id, name) VALUES (1, 'device to host');
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                 streamId, taskId, modelId, depth) VALUES
  (10, 6000, 6100, 0, 1000, 10, 42, 20, 0, 5, 20, 3, 0),
  (11, 6200, 6203, 0, 1001, 11, 42, 24, 0, 5, 21, 3, 0),
  (12, 6300, 6300, 0, 1002, 12, 42, 24, 0, 5, 22, 3, 0),
  (13, 6400, 6500, 0, -5, 13, 42, 23, 0, 6, 23, 5, 0),
  (14, 6600, 6700, 0, 1004, 14, 42, 7, 0, 8, 24, 5, 0),
  (15, 6800, 6900, 1, 1005, 15, 42, 7, 0, 9, 25, 5, 0),
  (16, 7000, 7100, 0, 400, 16, 42, 7, 0, 7, 26, 5, 0),
  (17, 7200, 7300, 0, 1007, 17, 42, 23, 0, 6, 27, 4294967295, 0),
  (18, 7400, 7500, 0, 1008, 18, 42, 7, 0, 5, 28, 3, 0);
INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, gridDim, blockDim) VALUES (1, 10, 21, 22);
INSERT INTO MEMCPY_INFO(globalTaskId, size, memcpyOperation) VALUES (11, 1000, 1), (12, 2048, 1);
INSERT INTO TASK_PMU_INFO(globalTaskId, name, value, timestampNs) VALUES
  (18, 25, 1.5, 7410), (18, 26, 2, 7420), (18, 25, 3.25, 7430);
)";

// Opens the sample with the extra tasks before each test. The row ids of those tasks are set
// explicitly, and the tests use them as slice ids.
class HardWareDetailTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        Open(Sample().Sql(DETAIL_TASKS_SQL));
        // Comes after Open, so that strings 20 to 26, added with the tasks, are already in the
        // database.
        FillStringsCache();
    }

    // Uses EXPECT_TRUE because GoogleTest's ASSERT macros can't be used in a function that returns
    // a value. After a failed read the caller goes on with an empty detail, and the slice id in
    // the message shows which read failed.
    CompeteSlice Detail(const std::string& sliceId)
    {
        CompeteSlice detail;
        EXPECT_TRUE(repository.QuerySliceDetail(DetailQuery(sliceId), detail)) << sliceId;
        return detail;
    }

    HardWareRepo repository;
};

TEST_F(HardWareDetailTest, AKernelTaskShowsItsIdsTensorsAndPmuValues)
{
    const CompeteSlice detail = Detail("1");
    // Ids are written as strings, while PMU values are written as numbers under their own names.
    EXPECT_EQ(detail.args,
              R"j({"modelId":"0","taskType":"KERNEL_AIVEC","streamId":"2","taskId":"11","connectionId":"100",)j"
              R"j("aicore_time":0.75})j");
    EXPECT_EQ(detail.id, 1U);
    EXPECT_EQ(detail.name, "Add_VectorKernel");
    EXPECT_EQ(detail.startTime, 2600U);
    EXPECT_EQ(detail.endTime, 2900U);
    EXPECT_EQ(detail.inputShapes, "8,16");
    EXPECT_EQ(detail.inputDataTypes, "FLOAT16");
    EXPECT_EQ(detail.inputFormats, "ND");
    EXPECT_EQ(detail.outputShapes, "8,16");
    EXPECT_EQ(detail.outputDataTypes, "FLOAT16");
    EXPECT_EQ(detail.outputFormats, "ND");
    EXPECT_EQ(detail.attrInfo, "");
    EXPECT_TRUE(detail.modelStreamIds.empty());
}

TEST_F(HardWareDetailTest, ASimtKernelAddsItsDimensions)
{
    // The dimensions are stored as string ids: 21 reads as "64" and 22 as "128".
    EXPECT_EQ(Detail("10").args,
              R"j({"modelId":"3","taskType":"KERNEL_SIMT","streamId":"5","taskId":"20","connectionId":"1000",)j"
              R"j("gridDim":"64","blockDim":"128"})j");
}

TEST_F(HardWareDetailTest, AMemoryCopyShowsItsOperationSizeAndBandwidth)
{
    const CompeteSlice copy = Detail("11");
    // The copy moves 1000 bytes in 6203 - 6200 = 3 ns. A byte per nanosecond is a GB per second,
    // so the result is 333.333333, cut to six decimals.
    EXPECT_EQ(copy.args,
              R"j({"modelId":"3","taskType":"MEMCPY_ASYNC","streamId":"5","taskId":"21","connectionId":"1001",)j"
              R"j("operation":"device to host","size(B)":1000,"bandwidth(GB/s)":333.333333})j");
    // Size and direction are also set as fields of their own, beside the JSON text.
    EXPECT_EQ(copy.memcpySize, 1000U);
    EXPECT_EQ(copy.memcpyDirection, "device to host");
    // No time between start and end: no bandwidth.
    EXPECT_EQ(Detail("12").args,
              R"j({"modelId":"3","taskType":"MEMCPY_ASYNC","streamId":"5","taskId":"22","connectionId":"1002",)j"
              R"j("operation":"device to host","size(B)":2048})j");
}

TEST_F(HardWareDetailTest, AModelExecutionListsTheStreamsOfItsModel)
{
    const CompeteSlice execution = Detail("13");
    // Streams of model 5 on device 0, without marker-linked tasks (stream 7) and device 1 (9).
    EXPECT_EQ(execution.modelStreamIds, (std::vector<std::string>{"6", "8"}));
    // The connection id is read as a signed value, so -5 is shown as it was stored.
    EXPECT_NE(execution.args.find(R"j("connectionId":"-5")j"), std::string::npos);
    // Task 17 has the right type but 4294967295 as its model, so no streams are looked up for it.
    EXPECT_TRUE(Detail("17").modelStreamIds.empty());  // no model
    EXPECT_TRUE(Detail("14").modelStreamIds.empty());  // not a model execution
}

TEST_F(HardWareDetailTest, RepeatedPmuNamesAreAllShownAndListedAsAmbiguous)
{
    // Values follow the time of their samples: "a" at 7410, "b" at 7420 and "a" again at 7430.
    // JSON readers often keep just one of two equal keys, so "_ambiguousKeys" names those that
    // repeat. The stored 2 is written as 2.0.
    EXPECT_EQ(Detail("18").args,
              R"j({"modelId":"3","taskType":"KERNEL_AIVEC","streamId":"5","taskId":"28","connectionId":"1008",)j"
              R"j("a":1.5,"b":2.0,"a":3.25,"_ambiguousKeys":["a"]})j");
}

TEST_F(HardWareDetailTest, AMissingTaskLeavesTheDetailAlone)
{
    LogCapture log;
    CompeteSlice detail;
    detail.name = "kept";
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("404"), detail));
    EXPECT_EQ(detail.name, "kept");
    // Compares the full list of messages, so a second log line would fail the test too.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to query hard ware slice detail by id. id is: 404"});
}

// Two reads make up a detail: the task from the lane's database and the named record from the one
// under dbPath. The second finds nothing here, so the name falls back to the number stored as task
// type.
TEST_F(HardWareDetailTest, WithoutANamedRecordTheNameIsTheTaskTypeAndOtherFieldsKeepTheirValues)
{
    // dbPath names a database without that task: the compete read finds nothing.
    const std::string otherPath = Open(Sample(), "node11");
    SliceQuery query = DetailQuery("18");
    query.dbPath = Vorn::Module::DbPath(otherPath);
    CompeteSlice detail;
    // Marker values: they survive because the failed second read must not reset the fields it
    // would have filled.
    detail.id = 77;
    detail.duration = 5;
    ASSERT_TRUE(repository.QuerySliceDetail(query, detail));
    EXPECT_EQ(detail.name, "7");
    EXPECT_EQ(detail.id, 77U);
    EXPECT_EQ(detail.duration, 5U);
    // The times come from the task read, so they are right even without the named record.
    EXPECT_EQ(detail.startTime, 7400U);
    EXPECT_EQ(detail.endTime, 7500U);
}

// Has no set-up of its own, because each test opens a database with a different schema or changed
// samples.
class HardWarePmuWithoutTimestampTest : public RepositoryFixture {};

TEST_F(HardWarePmuWithoutTimestampTest, PmuValuesAreReadByTaskAlone)
{
    ProfilerDbBuilder::SchemaOptions options;
    // Leaves out the time column of the PMU table, so samples can't be limited to the time of the
    // task.
    options.withTimestampNs = false;
    Open(Sample(options).Sql("INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) VALUES (1, 14, 9);"));
    HardWareRepo repository;
    CompeteSlice detail;
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("1"), detail));
    // Both samples of task 1 are shown: the one from the sample rank and the added 9, named by
    // string 14.
    EXPECT_EQ(detail.args,
              R"j({"modelId":"0","taskType":"KERNEL_AIVEC","streamId":"2","taskId":"11","connectionId":"100",)j"
              R"j("aicore_time":0.75,"forward":9.0})j");
}

TEST_F(HardWarePmuWithoutTimestampTest, SamplesOutsideTheTaskFallBackToTheTaskOnlyRead)
{
    // The sample of task 1 lies at 2700, inside; move it out of the task's time.
    Open(Sample().Sql("UPDATE TASK_PMU_INFO SET timestampNs = 9999 WHERE globalTaskId = 1;"));
    HardWareRepo repository;
    CompeteSlice detail;
    ASSERT_TRUE(repository.QuerySliceDetail(DetailQuery("1"), detail));
    // 9999 lies outside the task's time of 2600 to 2900, so a read limited to that time finds
    // nothing. The value still appears because a second read goes by the task alone.
    EXPECT_NE(detail.args.find(R"j("aicore_time":0.75)j"), std::string::npos);
}

}  // namespace
}  // namespace EngineTest
