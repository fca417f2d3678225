// The ftrace statistics tables of the imported-trace database.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/textdb/TextTraceFtrace.h"
#include "tests/modules/timeline/textdb/TextDbTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::LogLevel;
using Vorn::Module::Timeline::HardIrqUpdateSql;
using Vorn::Module::Timeline::IrqAggregateSelectSql;
using Vorn::Module::Timeline::SoftIrqUpdateSql;
using Vorn::Module::Timeline::TaskSummarySelectSql;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::TraceIrqDetail;
using Vorn::Module::Timeline::TraceTaskSummary;
using Vorn::Test::LogCapture;
using namespace TextDbTest;

namespace {

// Both statistics tables share one pattern: added rows wait in a batch and reach the table when
// the batch is full or flushed. The tests therefore flush before they read or update rows.
class TextTraceFtraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db().CreateTraceTaskSummaryTable());
        ASSERT_TRUE(db().CreateTraceIrqDetailTable());
    }

    ProbeDatabase& db() { return file.Db(); }
    sqlite3* raw() { return file.Raw(); }
    // Counts stored rows; those still waiting in a batch are not included.
    int64_t Rows(const std::string& table) { return Int(raw(), "SELECT count(*) FROM " + table); }

    // The switch and interrupt counters are left at their defaults. Name, pid and cpu form the
    // key, so two tasks that agree in all three collide.
    static TraceTaskSummary Task(const std::string& comm, int64_t pid, int32_t cpu = 0)
    {
        TraceTaskSummary summary;
        summary.comm = comm;
        summary.pid = pid;
        summary.cpu_id = cpu;
        summary.running_ns = 10;
        summary.sleeping_ns = 20;
        summary.runnable_ns = 30;
        return summary;
    }

    static TraceIrqDetail Irq(const std::string& comm, int64_t pid, int32_t cpu, const std::string& type,
                              const std::string& name, int64_t count, int64_t time)
    {
        // Filled by position, so the order must match the fields of TraceIrqDetail.
        return {comm, pid, cpu, type, name, count, time};
    }

    TextDbFile file;
};

TEST_F(TextTraceFtraceTest, BatchesOf999And1000And1001ForBothTables)
{
    // Pairs a table with the call that fills it, so the same batch checks run over both.
    struct Table {
        std::string name;
        std::function<void(TextTraceDatabase&, int)> add;
    };
    const std::vector<Table> tables{
        {"trace_task_summary", [](TextTraceDatabase& db, int i) { db.AddTraceTaskSummary(Task("task", i)); }},
        {"trace_irq_detail",
         [](TextTraceDatabase& db, int i) { db.AddTraceIrqDetail(Irq("task", i, 1, "irq", "timer", 1, 5)); }},
    };
    for (const Table& table : tables) {
        // The second number is what the table holds before the flush. A batch is written when its
        // 1000th row arrives: 999 rows leave the table empty, and 1001 leave one row waiting.
        for (const auto& [added, beforeFlush] : std::vector<std::pair<int, int64_t>>{{999, 0}, {1000, 1000}, {1001, 1000}}) {
            // Each round reuses the pids from 0, which would collide with the stored keys of the
            // round before.
            Exec(raw(), "DELETE FROM " + table.name);
            for (int i = 0; i < added; ++i) {
                table.add(db(), i);
            }
            EXPECT_EQ(Rows(table.name), beforeFlush) << table.name << " x" << added;
            db().FlushAll();
            EXPECT_EQ(Rows(table.name), added) << table.name << " x" << added;
            // With pids from 0 upwards the sum shows that each row arrived once; for 999 rows it
            // is 498501.
            EXPECT_EQ(Int(raw(), "SELECT sum(pid) FROM " + table.name), int64_t{added} * (added - 1) / 2);
        }
        // The 1000-row statement stays prepared; the shorter ones are gone.
        EXPECT_EQ(CountStatements(raw()), table.name == "trace_task_summary" ? 1 : 2) << table.name;
    }
    EXPECT_EQ(Texts(raw(), "SELECT running_ns || '|' || sleeping_ns || '|' || runnable_ns || '|' || cs_count || '|' "
                           "|| soft_irq_count || '|' || hard_irq_duration FROM trace_task_summary WHERE pid = 7"),
              (std::vector<std::string>{"10|20|30|0|0|0"}));
    EXPECT_FALSE(db().HasWriteError());
}

TEST_F(TextTraceFtraceTest, BatchHoldingAStoredKeyFailsWholeAndStaysPendingFromTheFlush)
{
    db().AddTraceTaskSummary(Task("bash", 1));
    db().FlushAll();
    LogCapture log;
    db().AddTraceTaskSummary(Task("bash", 1));  // key already stored
    // Its key is new, but it shares a batch with the duplicate and so is not written either.
    db().AddTraceTaskSummary(Task("bash", 2));
    db().FlushAll();
    EXPECT_EQ(Rows("trace_task_summary"), 1);
    EXPECT_EQ(log.Count("Insert trace task summary data fail. UNIQUE constraint failed"), 1U);
    EXPECT_TRUE(db().HasWriteError());

    // Still pending: once the stored row is gone the next flush writes both, with a later one.
    Exec(raw(), "DELETE FROM trace_task_summary;");
    db().AddTraceTaskSummary(Task("bash", 3));
    db().FlushAll();
    EXPECT_EQ(Texts(raw(), "SELECT pid FROM trace_task_summary ORDER BY pid"),
              (std::vector<std::string>{"1", "2", "3"}));

    // Here the duplicates meet inside one batch and not in the table, with the same outcome:
    // neither is stored.
    db().AddTraceIrqDetail(Irq("bash", 1, 0, "irq", "t", 1, 1));
    db().AddTraceIrqDetail(Irq("bash", 1, 0, "irq", "t", 1, 1));
    db().FlushAll();
    EXPECT_EQ(Rows("trace_irq_detail"), 0);
    EXPECT_EQ(log.Count("Insert trace irq detail data fail. "), 1U);
}

TEST_F(TextTraceFtraceTest, OldTaskTableGainsTheIrqColumnsReadingZero)
{
    // A table of eight columns, without the four for interrupts, holding one row that has to
    // survive the upgrade.
    Exec(raw(), "DROP TABLE trace_task_summary;"
                "CREATE TABLE trace_task_summary (comm TEXT NOT NULL, pid INTEGER NOT NULL, cpu_id INTEGER NOT NULL, "
                "running_ns INTEGER DEFAULT 0, sleeping_ns INTEGER DEFAULT 0, runnable_ns INTEGER DEFAULT 0, "
                "cs_count INTEGER DEFAULT 0, cs_involuntary_count INTEGER DEFAULT 0, PRIMARY KEY (comm, pid, cpu_id));"
                "INSERT INTO trace_task_summary (comm, pid, cpu_id, running_ns) VALUES ('old', 1, 0, 5);");
    EXPECT_TRUE(db().CreateTraceTaskSummaryTable());
    EXPECT_EQ(Texts(raw(), "SELECT soft_irq_count || soft_irq_duration || hard_irq_count || hard_irq_duration || '|' "
                           "|| running_ns FROM trace_task_summary"),
              (std::vector<std::string>{"0000|5"}));
    // Current tables are left alone; the shared statement texts fit the table.
    const int64_t columns = Int(raw(), "SELECT count(*) FROM pragma_table_info('trace_task_summary')");
    EXPECT_TRUE(db().CreateTraceTaskSummaryTable());
    EXPECT_EQ(Int(raw(), "SELECT count(*) FROM pragma_table_info('trace_task_summary')"), columns);
    EXPECT_EQ(columns, 12);
    // Preparing a statement fails if it names a column the table lacks, so this ties the shared
    // texts to the upgraded table.
    for (const std::string_view sql : {TaskSummarySelectSql, SoftIrqUpdateSql, HardIrqUpdateSql, IrqAggregateSelectSql}) {
        auto statement = db().CreatePreparedStatement(std::string(sql));
        EXPECT_NE(statement, nullptr) << sql;
    }
}

TEST_F(TextTraceFtraceTest, ContextSwitchUpdatesAddUpAndNeverCreateRows)
{
    db().AddTraceTaskSummary(Task("bash", 7, 2));
    db().FlushAll();
    // Each call adds to the stored values: 3 + 3 = 6 switches, 1 + 1 = 2 involuntary ones. For a
    // missing row the update still returns true, so the result does not tell whether a row was
    // changed.
    EXPECT_TRUE(db().UpdateTraceTaskSummaryCsCount("bash", 7, 2, 3, 1));
    EXPECT_TRUE(db().UpdateTraceTaskSummaryCsCount("bash", 7, 2, 3, 1));
    EXPECT_TRUE(db().UpdateTraceTaskSummaryCsCount("bash", 7, 3, 9, 9));  // no such row
    EXPECT_EQ(Texts(raw(), "SELECT cpu_id || '|' || cs_count || '|' || cs_involuntary_count FROM trace_task_summary"),
              (std::vector<std::string>{"2|6|2"}));
}

TEST_F(TextTraceFtraceTest, OnlyTheExactSoftirqTypeFeedsTheSoftColumns)
{
    db().AddTraceTaskSummary(Task("bash", 1, 0));
    db().FlushAll();
    // The soft columns take 2 + 1 and 100 + 10. Different case or a trailing space makes a type
    // hard, so the hard columns take 3 + 4 + 5 = 12 and 1000 + 2000 + 3000 = 6000.
    for (const auto& detail : {Irq("bash", 1, 0, "softirq", "timer", 2, 100), Irq("bash", 1, 0, "softirq", "net", 1, 10),
                               Irq("bash", 1, 0, "irq", "eth0", 3, 1000), Irq("bash", 1, 0, "SOFTIRQ", "x", 4, 2000),
                               Irq("bash", 1, 0, "softirq ", "y", 5, 3000), Irq("ghost", 9, 0, "irq", "z", 1, 1)}) {
        db().AddTraceIrqDetail(detail);
    }
    db().FlushAll();
    LogCapture log;
    // Details are summed by task, cpu and type before the update. The two softirq rows become one,
    // so six details give five updates.
    EXPECT_TRUE(db().AggregateIrqToTaskSummary());
    // softirq; irq, SOFTIRQ and "softirq " as three hard rows; the ghost task counts but changes nothing.
    EXPECT_EQ(log.Count("IRQ aggregation complete. Updated 5 rows in trace_task_summary."), 1U);
    EXPECT_EQ(Texts(raw(), "SELECT soft_irq_count || '|' || soft_irq_duration || '|' || hard_irq_count || '|' || "
                           "hard_irq_duration FROM trace_task_summary"),
              (std::vector<std::string>{"3|110|12|6000"}));
    EXPECT_EQ(Rows("trace_task_summary"), 1);
}

// The totals are added to what is stored, in one transaction of their own, or inside the
// caller's when one is open.
TEST_F(TextTraceFtraceTest, AggregationAddsToTheStoredTotalsAndJoinsAnOpenTransaction)
{
    db().AddTraceTaskSummary(Task("bash", 1, 0));
    db().AddTraceTaskSummary(Task("bash", 1, 1));
    db().FlushAll();
    // Both "irq" and "hardirq" go to the hard columns of cpu 0, giving 3 and 30; cpu 1 has a row
    // of its own.
    for (const auto& detail : {Irq("bash", 1, 0, "irq", "eth0", 1, 10), Irq("bash", 1, 0, "hardirq", "timer", 2, 20),
                               Irq("bash", 1, 1, "softirq", "net", 4, 40)}) {
        db().AddTraceIrqDetail(detail);
    }
    db().FlushAll();
    const std::string totals = "SELECT cpu_id || '|' || soft_irq_count || '|' || soft_irq_duration || '|' || "
                               "hard_irq_count || '|' || hard_irq_duration FROM trace_task_summary ORDER BY cpu_id";
    ASSERT_TRUE(db().AggregateIrqToTaskSummary());
    EXPECT_EQ(Texts(raw(), totals), (std::vector<std::string>{"0|0|0|3|30", "1|4|40|0|0"}));
    // A second run adds the same details again and doubles the totals, so one set of details
    // should be aggregated once.
    ASSERT_TRUE(db().AggregateIrqToTaskSummary());
    EXPECT_EQ(Texts(raw(), totals), (std::vector<std::string>{"0|0|0|6|60", "1|8|80|0|0"}));

    // Inside an open transaction the aggregation must leave the commit to the caller. Had it
    // committed by itself, the rollback would come too late and cpu 0 would show 9 and 90.
    ASSERT_TRUE(db().BeginTransaction());
    ASSERT_TRUE(db().AggregateIrqToTaskSummary());
    ASSERT_TRUE(db().Rollback());
    EXPECT_EQ(Texts(raw(), totals), (std::vector<std::string>{"0|0|0|6|60", "1|8|80|0|0"}));
}

TEST_F(TextTraceFtraceTest, AggregationOverNoDetailsUpdatesNothing)
{
    LogCapture log;
    // Having nothing to aggregate is a success and still logs the completion message, with 0 rows.
    EXPECT_TRUE(db().AggregateIrqToTaskSummary());
    EXPECT_EQ(log.Count("IRQ aggregation complete. Updated 0 rows in trace_task_summary."), 1U);
}

TEST(TextTraceFtraceClosedTest, ClosedDatabaseRefusesWithItsTexts)
{
    // Constructed but not opened, so each call below has to fail by its return value and log its
    // own text once.
    TextTraceDatabase closed(std::make_shared<std::recursive_mutex>());
    LogCapture log;
    EXPECT_FALSE(closed.CreateTraceTaskSummaryTable());
    EXPECT_FALSE(closed.CreateTraceIrqDetailTable());
    EXPECT_FALSE(closed.AggregateIrqToTaskSummary());
    // The lists hold one element each, so the refusal comes from the closed database and not from
    // an empty list.
    EXPECT_FALSE(closed.InsertTraceTaskSummaryList({TraceTaskSummary{}}));
    EXPECT_FALSE(closed.InsertTraceIrqDetailList({TraceIrqDetail{}}));
    EXPECT_FALSE(closed.UpdateTraceTaskSummaryCsCount("a", 1, 0, 1, 1));
    for (const std::string text : {"Failed to create trace_task_summary table. Database is not open.",
                                   "Failed to create trace_irq_detail table. Database is not open.",
                                   "Failed to aggregate IRQ to task summary. Database is not open.",
                                   "Failed to create prepared statement for InsertTraceTaskSummaryList.",
                                   "Failed to create prepared statement for InsertTraceIrqDetailList.",
                                   "Create prepared statement for UpdateTraceTaskSummaryCsCount fail."}) {
        EXPECT_EQ(log.Count(text), 1U) << text;
    }
    closed.DiscardPending();  // nothing pending reaches the closed connection
}

}  // namespace
