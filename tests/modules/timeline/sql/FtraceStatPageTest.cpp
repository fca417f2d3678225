// The paged ftrace statistics of an imported rank: task summaries, with their interrupt
// totals, filtered, sorted and paged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::TraceIrqDetail;
using Vorn::Module::Timeline::TraceTaskSummary;
using Vorn::Protocol::SystemViewFtraceStatParams;

// Only the four given members are set. The rest keep the struct's defaults, and
// SortKeysAndDirections relies on the unset cs_count reading as 0.
TraceTaskSummary Task(const std::string& comm, int64_t pid, int32_t cpu, int64_t running)
{
    TraceTaskSummary task;
    task.comm = comm;
    task.pid = pid;
    task.cpu_id = cpu;
    task.running_ns = running;
    return task;
}

// Called without arguments it leaves both strings empty, which the query answers with running time
// in descending order. The filter list also starts empty, and tests assign it afterwards.
SystemViewFtraceStatParams Page(const std::string& orderBy = "", const std::string& order = "")
{
    SystemViewFtraceStatParams params;
    params.orderBy = orderBy;
    params.order = order;
    return params;
}

// Row order is kept, so comparing the result checks the sorting as well as the selection. Each
// comm occurs once in the fixture, so a name is enough to identify a row.
std::vector<std::string> Comms(const std::vector<TraceTaskSummary>& tasks)
{
    std::vector<std::string> comms;
    for (const TraceTaskSummary& task : tasks) {
        comms.push_back(task.comm);
    }
    return comms;
}

class FtraceStatPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ASSERT forms matter here: a fatal failure ends SetUp and GoogleTest then skips the
        // test body, so no test runs against a half-built database.
        ASSERT_TRUE(database->OpenDb((folder / "rank.db").string(), false));
        ASSERT_TRUE(database->CreateTraceTaskSummaryTable());
        ASSERT_TRUE(database->CreateTraceIrqDetailTable());
        TraceTaskSummary full = Task("bash", 3, 3, 100);
        full.sleeping_ns = 2;
        full.runnable_ns = 3;
        full.cs_count = 4;
        full.cs_involuntary_count = 5;
        // The numbers tell numeric from text sorting: by value cpu 11 comes after 3 and pid 10
        // after 5, while as text "11" would precede "3" and "10" would precede "3".
        for (const TraceTaskSummary& task : {Task("kworker/0", 1, 0, 500), Task("kworker/1", 10, 1, 300),
                                             Task("python", 21, -1, 900), full, Task("KWORK", 5, 11, 200)}) {
            ASSERT_TRUE(database->AddTraceTaskSummary(task));
        }
        // bash gets one row of each interrupt type with different figures, so mixing up the soft
        // totals (7, 70) and the hard totals (2, 90) would show.
        for (const TraceIrqDetail& irq : {TraceIrqDetail{"bash", 3, 3, "softirq", "NET_RX", 7, 70},
                                          TraceIrqDetail{"bash", 3, 3, "hardirq", "timer", 2, 90},
                                          TraceIrqDetail{"python", 21, -1, "softirq", "TIMER", 1, 10}}) {
            ASSERT_TRUE(database->AddTraceIrqDetail(irq));
        }
        // The flush has to precede the aggregation, which sums stored interrupt rows into the
        // stored summaries. The tasks were added without interrupt figures, so later expectations
        // on them depend on this step.
        database->FlushAll();
        ASSERT_TRUE(database->AggregateIrqToTaskSummary());
    }

    // The default limit of 10 exceeds the five stored tasks, so a call without paging arguments
    // returns the whole result.
    std::vector<TraceTaskSummary> Read(const SystemViewFtraceStatParams& params, int64_t& total,
                                       uint64_t offset = 0, uint64_t limit = 10)
    {
        return database->QueryTraceTaskSummary(params, offset, limit, total);
    }

    // Declared before the database so that it is destroyed after it: members go in reverse order,
    // and the database file lives in this folder.
    Vorn::Test::TempDir folder{"pendrask-ftrace-page"};
    std::unique_ptr<TextTraceDatabase> database =
        std::make_unique<TextTraceDatabase>(std::make_shared<std::recursive_mutex>());
};

TEST_F(FtraceStatPage, SortKeysAndDirections)
{
    const std::vector<std::string> byRunningDown{"python", "kworker/0", "kworker/1", "KWORK", "bash"};
    const std::vector<std::string> byRunningUp{"bash", "KWORK", "kworker/1", "kworker/0", "python"};
    struct Case {
        std::string orderBy;
        std::string order;
        std::vector<std::string> comms;
    };
    // Only "ascend" turns the order round; "asc" still gives the descending one. Keys the query
    // does not take, including the member names cs_count and cpu_id, fall back to running time.
    // Were cs_count honoured, bash with its 4 would come last in ascending order instead of first.
    for (const Case& test : std::vector<Case>{{"", "", byRunningDown},
                                              {"running", "ascend", byRunningUp},
                                              {"running", "asc", byRunningDown},
                                              {"running", "descend", byRunningDown},
                                              {"cs_count", "ascend", byRunningUp},
                                              {"cpu_id", "ascend", byRunningUp},
                                              {"cs_involuntary_count", "ascend", byRunningUp},
                                              {"Running", "ascend", byRunningUp},
                                              {"", "ascend", byRunningUp},
                                              {"running_ns; DROP", "ascend", byRunningUp},
                                              {"pid", "ascend", {"kworker/0", "bash", "KWORK", "kworker/1", "python"}},
                                              {"cpu", "ascend", {"python", "kworker/0", "kworker/1", "bash", "KWORK"}}}) {
        // Starts at a value no count can have, so the 5 below must have been written by the query.
        int64_t total = -1;
        EXPECT_EQ(Comms(Read(Page(test.orderBy, test.order), total)), test.comms) << test.orderBy << " " << test.order;
        EXPECT_EQ(total, 5) << test.orderBy;
    }
    int64_t total = 0;
    // Only the first row is compared, because the other four tie at 0 and their order among
    // themselves is not the point.
    EXPECT_EQ(Comms(Read(Page("context_switch_count", "descend"), total)).front(), "bash");  // cs_count 4, others 0
    // bash has 70, python 10 and the rest 0, so only the first two places are settled by the key.
    const std::vector<std::string> byInterrupts = Comms(Read(Page("soft_irq_duration", "descend"), total));
    EXPECT_EQ(std::vector<std::string>(byInterrupts.begin(), byInterrupts.begin() + 2),
              (std::vector<std::string>{"bash", "python"}));
}

TEST_F(FtraceStatPage, EveryFieldIsReadIntoItsMember)
{
    SystemViewFtraceStatParams params = Page();
    params.filterCondition = {{"comm", "bash"}};
    int64_t total = 0;
    const std::vector<TraceTaskSummary> rows = Read(params, total);
    // Fatal on a mismatch, since rows[0] below needs a row to exist.
    ASSERT_EQ(rows.size(), 1U);
    const TraceTaskSummary& bash = rows[0];
    EXPECT_EQ(bash.pid, 3);
    EXPECT_EQ(bash.cpu_id, 3);
    EXPECT_EQ(bash.running_ns, 100);
    EXPECT_EQ(bash.sleeping_ns, 2);
    EXPECT_EQ(bash.runnable_ns, 3);
    EXPECT_EQ(bash.cs_count, 4);
    EXPECT_EQ(bash.cs_involuntary_count, 5);
    EXPECT_EQ(bash.soft_irq_count, 7);
    EXPECT_EQ(bash.soft_irq_duration, 70);
    EXPECT_EQ(bash.hard_irq_count, 2);
    EXPECT_EQ(bash.hard_irq_duration, 90);
}

TEST_F(FtraceStatPage, FiltersMatchAnywhereAndJoinWithAnd)
{
    struct Case {
        std::vector<Vorn::Protocol::ColumnFilter> filters;
        std::vector<std::string> comms;
    };
    // Numbers are matched as text: cpu "1" finds -1, 1 and 11, and pid "1" finds 1, 10 and 21. In
    // the first case comm leaves kworker/0 and kworker/1, cpu keeps the second, and the irq filter
    // narrows nothing.
    for (const Case& test : std::vector<Case>{
             {{{"comm", "kwork"}, {"cpu", "1"}, {"irq", "x"}}, {"kworker/1"}},
             {{{"comm", "kwork"}}, {"kworker/0", "kworker/1"}},  // case-sensitive
             {{{"cpu", "-1"}}, {"python"}},
             {{{"cpu", "1"}}, {"python", "kworker/1", "KWORK"}},
             {{{"pid", "1"}}, {"python", "kworker/0", "kworker/1"}},
             {{{"comm", "o'b"}}, {}},
             {{{"comm", "k_orker"}}, {"kworker/0", "kworker/1"}},  // "_" matches one character
         }) {
        // A failed query leaves the total as it was, so for "o'b" a total of 0 rather than -1
        // shows that the statement ran and simply matched nothing.
        int64_t total = -1;
        SystemViewFtraceStatParams params = Page();
        params.filterCondition = test.filters;
        EXPECT_EQ(Comms(Read(params, total)), test.comms) << test.filters.front().value;
        EXPECT_EQ(total, static_cast<int64_t>(test.comms.size())) << test.filters.front().value;
    }
}

TEST_F(FtraceStatPage, PagesKeepTheTotal)
{
    int64_t total = -1;
    // The full order is python, kworker/0, kworker/1, KWORK, bash; offset 1 skips python and limit
    // 2 takes the next two.
    EXPECT_EQ(Comms(Read(Page(), total, 1, 2)), (std::vector<std::string>{"kworker/0", "kworker/1"}));
    EXPECT_EQ(total, 5);
    total = -1;
    // An offset past the last row gives an empty page but still the full total, so the total
    // cannot come from the rows of the page.
    EXPECT_TRUE(Read(Page(), total, 10, 2).empty());
    EXPECT_EQ(total, 5);
}

TEST_F(FtraceStatPage, ClosedDatabaseAndMissingTable)
{
    {
        // The inner scope ends this capture before the second one starts below, so each sees only
        // its own messages.
        Vorn::Test::LogCapture log;
        TextTraceDatabase closed(std::make_shared<std::recursive_mutex>());
        int64_t total = 42;
        EXPECT_TRUE(closed.QueryTraceTaskSummary(Page(), 0, 10, total).empty());
        EXPECT_EQ(total, 42);
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                      "Failed to query trace_task_summary. Database is not open."}));
    }
    // Now the connection is open but the table is gone, which moves the failure from the open
    // check to preparing the count statement. The total again stays at 42.
    ASSERT_TRUE(database->ExecSql("DROP TABLE trace_task_summary; DROP TABLE trace_irq_detail;"));
    Vorn::Test::LogCapture log;
    int64_t total = 42;
    EXPECT_TRUE(Read(Page(), total).empty());
    EXPECT_EQ(total, 42);
    EXPECT_EQ(log.Count("Failed to prepare count statement: no such table: trace_task_summary"), 1U);
}

}  // namespace
