// The device-task and DPU pieces of the same-name statement: how device tasks get their name,
// and DPU lanes picked by (process, thread) pairs.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TraceSqlSameOperator.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::SqliteStatement;
using Vorn::Module::Timeline::TraceSql::SameOperatorScope;
using Vorn::Protocol::UnitThreadsOperatorsParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Stream 5 of device 0: tasks named by their compute task (start 100), schedule task (200) or
// task type (300); a compute or schedule name hides the task type (400, 500); a task of
// device 1 (600); a marker-carrying task (700, marker message "opA" in domain 8).
// DPU tasks: (device 2, thread 9, stream 1) at 1000, (2, 9, 2) at 1100, (3, 9, 1) at 1200,
// (2, 10, 1) at 1300.
const char* FRAGMENT_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'opA'), (2, 'opB');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, taskType, streamId, depth) VALUES
    (100, 110, 0, 1, 11, 2, 5, 0), (200, 210, 0, 2, 12, 2, 5, 0), (300, 310, 0, 3, 13, 1, 5, 0),
    (400, 410, 0, 4, 14, 1, 5, 0), (500, 510, 0, 5, 15, 1, 5, 0), (600, 610, 1, 6, 16, 1, 5, 0),
    (700, 710, 0, 900, 17, 1, 5, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId) VALUES (1, 11), (2, 14);
INSERT INTO COMMUNICATION_SCHEDULE_TASK_INFO (name, globalTaskId) VALUES (1, 12), (2, 15);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId, depth) VALUES
    (690, 720, 1, 7, 8, 900, 0);
INSERT INTO DPU_TASK (dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, opName, depth) VALUES
    (2, 9, 1000, 1010, 1, 1, 1, 0), (2, 9, 1100, 1110, 2, 2, 1, 0), (3, 9, 1200, 1210, 3, 1, 1, 0),
    (2, 10, 1300, 1310, 4, 1, 1, 0);
)SQL";

// Reads one lane kind at a time for the name "opA". The scope's minimum timestamp is left alone,
// and the expected timestamps equal the stored ones.
class SameNameFragments : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(std::move(Vorn::Test::ProfilerDbBuilder().Schema().Sql(FRAGMENT_ROWS))); }

    // "timestamp tid pid" of each row, by timestamp.
    std::vector<std::string> Rows(const std::string& metaType, std::vector<std::string> processKeys,
                                  std::vector<std::string> threadKeys)
    {
        UnitThreadsOperatorsParams params;
        params.rankId = "0";
        params.metaTypeList = {metaType};
        params.name = "opA";
        params.orderBy = "timestamp";
        // The last row ends at 1310, so the window drops nothing.
        params.endTime = 100000;
        SameOperatorScope scope;
        scope.rankKey = "0";
        scope.processKeys = std::move(processKeys);
        scope.threadKeys = std::move(threadKeys);
        // The rows are read through this statement, so it is declared first and outlives them.
        SqliteStatement statement(Connection());
        auto rows = TraceSql::QuerySameOperatorRows(&statement, params, scope);
        std::vector<std::string> read;
        // No result set and an empty one both end as an empty list here.
        while (rows && rows->Next()) {
            read.push_back(rows->GetStringByName("timestamp") + " " + rows->GetStringByName("tid") + " " +
                           rows->GetStringByName("pid"));
        }
        return read;
    }
};

TEST_F(SameNameFragments, DeviceTasksAreNamedByComputeScheduleOrTaskType)
{
    // Tasks 100 and 200 have type 2, "opB", so they are found by their compute and schedule names.
    // Tasks 400 and 500 have type 1, "opA", but the name "opB" hides it. Task 700 also has type 1,
    // yet it is missing here and appears on the marker lane.
    EXPECT_EQ(Rows("Zorbel Hardware", {}, {"5"}), (std::vector<std::string>{
                                                       "100 5 Zorbel Hardware",
                                                       "200 5 Zorbel Hardware",
                                                       "300 5 Zorbel Hardware",
                                                   }));
    // The thread key "5_8" joins stream 5 and marker domain 8, and the row carries the same key
    // back.
    EXPECT_EQ(Rows("Zorbel Hardware", {}, {"5_8"}), (std::vector<std::string>{"700 5_8 Zorbel Hardware"}));
    EXPECT_TRUE(Rows("Zorbel Hardware", {}, {"6", "5_9"}).empty());
    // The apostrophes stay part of the key, which then equals no stream.
    EXPECT_TRUE(Rows("Zorbel Hardware", {}, {"5' OR '1'='1"}).empty());
    // No keys mean no rows, not the whole device.
    EXPECT_TRUE(Rows("Zorbel Hardware", {}, {}).empty());
}

TEST_F(SameNameFragments, DpuLanesArePickedByPairs)
{
    // Process and thread keys are matched by position. "DPU_9_2" names thread 9 and then device 2,
    // and the thread key is the stream.
    struct Case {
        std::vector<std::string> pids;
        std::vector<std::string> tids;
        std::vector<std::string> rows;
    };
    // In the fourth case three process keys meet two thread keys: the pairs are (DPU_9_2, 2) and
    // (DPU_9_2, 1), and DPU_9_3 has no partner. The rows come by timestamp, not in pair order. In
    // the fifth case the empty process key adds nothing and leaves the other pair intact.
    for (const Case& test : std::vector<Case>{
             {{}, {}, {}},
             {{"DPU_9_2"}, {"1"}, {"1000 1 DPU_9_2"}},
             {{"DPU_9_2", "DPU_9_3", "DPU_10_2"}, {"1", "1", "1"},
              {"1000 1 DPU_9_2", "1200 1 DPU_9_3", "1300 1 DPU_10_2"}},
             {{"DPU_9_2", "DPU_9_2", "DPU_9_3"}, {"2", "1"}, {"1000 1 DPU_9_2", "1100 2 DPU_9_2"}},
             {{"DPU_9_2", ""}, {"1", "1"}, {"1000 1 DPU_9_2"}},
             {{"DPU_9_2'"}, {"1"}, {}},
         }) {
        EXPECT_EQ(Rows("DPU", test.pids, test.tids), test.rows) << test.pids.size() << " " << test.tids.size();
    }
}

}  // namespace
}  // namespace SqlBuilderTest
