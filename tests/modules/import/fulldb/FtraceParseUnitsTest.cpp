// The four ftrace statistics units on a JSON trace imported through the trace road, and their
// label and number rules.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "framework/PythonUtil.h"
#include "framework/ThreadPool.h"
#include "modules/import/fulldb/FtraceParseUnits.h"
#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/import/trace/TraceFileParser.h"
#include "protocol/ParseEvents.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::FullDb;
using TraceImportTest::ImportOwner;
using Vorn::Test::ReadSqlRows;

namespace {

// Builds one complete event ("X") as JSON text. `args` is spliced in raw, so it must be a JSON
// object already, while `name` and `tid` land between quotes unescaped and must hold no quote or
// backslash. The track label travels as the string `tid`, which is how "bash:100" or "CPU 0"
// reaches the units.
std::string Slice(const std::string& name, int pid, const std::string& tid, int ts, int dur, const std::string& args)
{
    return R"({"ph":"X","name":")" + name + R"(","pid":)" + std::to_string(pid) + R"(,"tid":")" + tid +
           R"(","ts":)" + std::to_string(ts) + R"(,"dur":)" + std::to_string(dur) + R"(,"args":)" + args + "}";
}

// The metadata event that gives process `pid` its name; slices belong to that process by carrying
// the same `pid`. `name` is not escaped either.
std::string ProcessName(int pid, const std::string& name)
{
    return R"({"ph":"M","name":"process_name","pid":)" + std::to_string(pid) + R"(,"args":{"name":")" + name +
           R"("}})";
}

// Process 1 "CPU Scheduling" (tracks "CPU N"), process 2 "Process Scheduling" (tracks
// "comm:pid"); times in microseconds, so a duration of 1 is 1000 ns.
std::string FtraceTrace()
{
    // The cases, by their expected rows: "a:b:42" splits at its last colon; "zsh:007" and "zsh:7"
    // are one task, so 1 + 2 us give 3000 ns; "init" and "bash:" have no pid and give no row. A
    // missing cpu and the unreadable "x7" both count under CPU -1. An irq takes its label from
    // "name", a softirq from "action", so the irq with only an action is left out. Of the three
    // bash switches only state "R" is involuntary, not "R+" or "S".
    const std::vector<std::string> events = {
        ProcessName(1, "CPU Scheduling"),
        ProcessName(2, "Process Scheduling"),
        Slice("Running", 2, "bash:100", 10, 5, R"({"cpu":"0"})"),
        Slice("Sleeping", 2, "bash:100", 20, 3, R"({"cpu":0})"),
        Slice("Runnable", 2, "bash:100", 30, 2, R"({})"),
        Slice("Running", 2, "bash:100", 40, 1, R"({"cpu":"x7"})"),
        Slice("Running", 2, "zsh:007", 10, 1, R"({"cpu":" 1"})"),
        Slice("Running", 2, "zsh:7", 20, 2, R"({"cpu":"1"})"),
        Slice("Running", 2, "a:b:42", 10, 4, R"({"cpu":"2"})"),
        Slice("Running", 2, "init", 10, 4, R"({"cpu":"2"})"),
        Slice("Running", 2, "bash:", 10, 4, R"({"cpu":"2"})"),
        Slice("Running", 2, "kworker/0:1:55", 10, 1, R"({"cpu":"1"})"),
        Slice("irq", 1, "CPU 0", 11, 1, R"({"task":"bash:100","name":"timer","action":"ignored"})"),
        Slice("irq", 1, "CPU 0", 13, 1, R"({"task":"bash:100","name":"timer"})"),
        Slice("softirq", 1, "CPU 0", 15, 1, R"({"task":"bash:100","action":"NET_RX"})"),
        Slice("irq", 1, "CPU 0", 17, 1, R"({"task":"<idle>","name":"timer"})"),
        Slice("irq", 1, "CPU 0", 18, 1, R"({"task":"kworker/0:1:55","name":"timer"})"),
        Slice("irq", 1, "CPU 0", 19, 1, R"({"task":"bash:100","action":"no name"})"),
        Slice("irq", 1, "CPU 3", 21, 1, R"({"task":"bash:100","name":"timer"})"),
        Slice("irq", 1, "cpu 4", 22, 1, R"({"task":"bash:100","name":"disk"})"),
        Slice("sched_switch", 1, "CPU 0", 31, 1, R"({"prev_comm":"bash","prev_pid":"100","prev_state":"R"})"),
        Slice("sched_switch", 1, "CPU 0", 33, 1, R"({"prev_comm":"bash","prev_pid":100,"prev_state":"S"})"),
        Slice("sched_switch", 1, "CPU 0", 35, 1, R"({"prev_comm":"bash","prev_pid":"100","prev_state":"R+"})"),
        Slice("sched_switch", 1, "CPU 0", 37, 1, R"({"prev_comm":"kworker/0:1","prev_pid":"55","prev_state":"R"})"),
        Slice("sched_switch", 1, "CPU 0", 39, 1, R"({"prev_comm":"ghost","prev_pid":"9","prev_state":"R"})"),
    };
    // The text holds just "[" before the first event, so its size of 1 marks that no comma is due
    // yet.
    std::string text = "[";
    for (const std::string& event : events) {
        text += (text.size() > 1 ? ",\n" : "") + event;
    }
    return text + "]";
}

// Runs a real trace import into a database in a temporary folder and reads the results two ways:
// the tables from the file, and the units' outcomes from the events sent to a recording session.
class FtraceUnitsTest : public ::testing::Test {
protected:
    // Runs while all the members still exist, so the parser is reset before its owner, the pool,
    // the session and the folder go.
    void TearDown() override { parser->Reset(); }

    // Imports `text` as rank "ftrace-rank" and waits for its report.
    std::string Import(const std::string& text)
    {
        // Both paths are fixed per test, so a second Import in one test meets the database the
        // first one left.
        const std::string trace = Vorn::Test::WriteFile(dir.Path() / "trace.json", text);
        const std::string dbPath = (dir.Path() / "rank.db").string();
        // Reports pile up over a test; counting from here makes a repeated import wait for its own
        // report and not accept the earlier one.
        const size_t before = owner.Reports().size();
        const std::string fileId = ImportOwner::Register("ftrace-rank", dbPath);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(parser->Parse({trace}, "ftrace-rank", trace, fileId));
        EXPECT_TRUE(owner.WaitForReports(before + 1));
        ParseStatusManager::Instance().WaitParseFinished({"ftrace-rank"});
        EXPECT_TRUE(owner.Reports().back().success);
        return dbPath;
    }
    // Waits (at most two minutes) for `count` ftrace unit events.
    std::vector<std::string> WaitForFtraceEvents(size_t count)
    {
        // After the deadline the events so far are returned, so a missing unit shows up as a
        // failed comparison in the caller and not as a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // `count` is the total since the session began, not the number for the latest import.
        while (FtraceEvents().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return FtraceEvents();
    }
    std::vector<std::string> FtraceEvents()
    {
        std::vector<std::string> out;
        for (const auto* event : session.session->SentEvents()) {
            const auto* unit = dynamic_cast<const Vorn::Protocol::ParseUnitCompletedEvent*>(event);
            // Other event types give a null cast and are passed over; rfind from position 0 tests
            // only the prefix.
            if (unit != nullptr && unit->unitName.rfind("FTRACE", 0) == 0) {
                out.push_back(unit->unitName + "|" + (unit->parseResult ? "true" : "false"));
            }
        }
        return out;
    }

    // Members are destroyed in reverse order: the owner, which refers to the parser, goes first
    // and the folder last.
    Vorn::Test::TempDir dir{"pendrask-ftrace"};
    Vorn::Test::SessionScope session;
    std::shared_ptr<Vorn::ThreadPool> pool = std::make_shared<Vorn::ThreadPool>(4);
    std::unique_ptr<Timeline::TraceFileParser> parser = std::make_unique<Timeline::TraceFileParser>(pool);
    ImportOwner owner{*parser};
};

TEST_F(FtraceUnitsTest, StatisticsOfAnImportedFtraceTrace)
{
    // Must exist before the import, whose warning is checked below.
    Vorn::Test::LogCapture log;
    const std::string db = Import(FtraceTrace());
    const std::vector<std::string> units = {"FTRACE_TIME_STATISTICS|true", "FTRACE_IRQ_STATISTICS|true",
                                            "FTRACE_SCHED_STATISTICS|true", "FTRACE_IRQ_AGGREGATION|true"};
    // Compared as a list, so the order in which the units report is checked too.
    EXPECT_EQ(WaitForFtraceEvents(4), units);
    // comm|pid|cpu|running|sleeping|runnable|cs|involuntary|soft count|soft time|hard count|hard time
    EXPECT_EQ(ReadSqlRows(db, "SELECT comm, pid, cpu_id, running_ns, sleeping_ns, runnable_ns, cs_count, "
                              "cs_involuntary_count, soft_irq_count, soft_irq_duration, hard_irq_count, "
                              "hard_irq_duration FROM trace_task_summary ORDER BY comm, pid, cpu_id"),
              (std::vector<std::string>{
                  "a:b|42|2|4000|0|0|0|0|0|0|0|0",
                  "bash|100|-1|1000|0|2000|0|0|0|0|1|1000",
                  "bash|100|0|5000|3000|0|3|1|1|1000|2|2000",
                  "kworker/0:1|55|1|1000|0|0|0|0|0|0|0|0",
                  "zsh|7|1|3000|0|0|0|0|0|0|0|0",
              }));
    // The CPU 3 row appears here but not in the summary, since bash has no time slice on CPU 3 to
    // make a summary row. The label "cpu 4" does not match "CPU N", so its irq goes to CPU -1,
    // where bash does have a summary row.
    EXPECT_EQ(ReadSqlRows(db, "SELECT * FROM trace_irq_detail ORDER BY comm, pid, cpu_id, irq_type, irq_name"),
              (std::vector<std::string>{
                  "bash|100|-1|irq|disk|1|1000",
                  "bash|100|0|irq|timer|2|2000",
                  "bash|100|0|softirq|NET_RX|1|1000",
                  "bash|100|3|irq|timer|1|1000",
              }));
    // One slice only: the Runnable one with empty args. The "x7" slice has a cpu value, so it is
    // not counted as missing though it ends at -1 as well.
    EXPECT_EQ(log.Count("slice.args.cpu missing for1 slices during ftrace time statistics, cpu_id set to -1"), 1u);

    // The same trace again: the database is reused and every unit is skipped.
    Import(FtraceTrace());
    // Four events from each import: a skipped unit still reports.
    EXPECT_EQ(WaitForFtraceEvents(8).size(), 8u);
    EXPECT_EQ(ReadSqlRows(db, "SELECT count(*) FROM trace_irq_detail"), std::vector<std::string>{"4"});
}

// The seeded generator writes the rows its ftrace trace must give; the import must give them.
TEST_F(FtraceUnitsTest, GeneratedFtraceTraceGivesTheGeneratorsStatistics)
{
    const std::string trace = (dir.Path() / "generated.json").string();
    const std::string expect = (dir.Path() / "expected.json").string();
    // Fatal, as the rest of the test reads the two files this script writes.
    ASSERT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                              {"--shape", "ftrace", "--size", "300000", "--processes", "4",
                                               "--threads", "12", "--seed", "21", "--out", trace, "--expect", expect},
                                              (dir.Path() / "generator.log").string()),
              0);
    const std::string db = Import(Vorn::Test::ReadFile(trace));
    const rapidjson::Document expected = Vorn::JsonUtil::ReadJsonFile(expect);
    ASSERT_TRUE(expected.IsObject());
    // Turns one table of the expected file into the form ReadSqlRows gives; its rows must be
    // strings in the order of the queries' ORDER BY.
    const auto rows = [&expected](const char* table) {
        std::vector<std::string> out;
        for (const auto& row : expected[table].GetArray()) {
            out.emplace_back(row.GetString());
        }
        return out;
    };
    EXPECT_EQ(ReadSqlRows(db, "SELECT comm, pid, cpu_id, running_ns, sleeping_ns, runnable_ns, cs_count, "
                              "cs_involuntary_count, soft_irq_count, soft_irq_duration, hard_irq_count, "
                              "hard_irq_duration FROM trace_task_summary ORDER BY comm, pid, cpu_id"),
              rows("trace_task_summary"));
    EXPECT_EQ(ReadSqlRows(db, "SELECT * FROM trace_irq_detail ORDER BY comm, pid, cpu_id, irq_type, irq_name"),
              rows("trace_irq_detail"));
}

TEST_F(FtraceUnitsTest, TraceWithoutFtraceDataGivesEmptyTables)
{
    const std::string db = Import("[" + Slice("work", 5, "main", 1, 2, "{}") + "]");
    EXPECT_EQ(WaitForFtraceEvents(4).size(), 4u);
    // The count query also needs the table to exist, so the units must create it even with nothing
    // to put in it.
    EXPECT_EQ(ReadSqlRows(db, "SELECT count(*) FROM trace_task_summary"), std::vector<std::string>{"0"});
    EXPECT_EQ(ReadSqlRows(db, "SELECT count(*) FROM trace_irq_detail"), std::vector<std::string>{"0"});
}

TEST(FtraceRules, TaskLabelsCpuLabelsAndCpuTexts)
{
    using Split = std::optional<std::pair<std::string, uint64_t>>;
    EXPECT_EQ(SplitTaskLabel("a:b:42"), (Split{{"a:b", 42}}));
    EXPECT_EQ(SplitTaskLabel("bash:007"), (Split{{"bash", 7}}));
    // The last value is 2^63: it fits the uint64_t of the result but not a signed 64-bit integer,
    // and is refused.
    for (const char* bad : {"", "init", ":123", "bash:", "bash:12a", "bash:-1", "bash:99999999999999999999",
                            "bash:9223372036854775808"}) {
        EXPECT_EQ(SplitTaskLabel(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(CpuOfLabel("CPU 3"), 3);
    // The prefix is case-sensitive and everything after it must be digits that fit an int; -1
    // stands for no CPU.
    for (const char* bad : {"CPU ", "CPU", "cpu 3", "CPU x", "CPU 3a", "CPU -3", "CPU 99999999999"}) {
        EXPECT_EQ(CpuOfLabel(bad), -1) << bad;
    }
    EXPECT_EQ(ParseCpuText("12"), 12);
    // Looser than CpuOfLabel: leading spaces, a sign and trailing text are accepted, so "  -2x"
    // reads as -2. Without leading digits, or out of int range, the result is -1.
    EXPECT_EQ(ParseCpuText("  -2x"), -2);
    EXPECT_EQ(ParseCpuText("+5"), 5);
    for (const char* bad : {"x7", "", " ", "99999999999", "-"}) {
        EXPECT_EQ(ParseCpuText(bad), -1) << bad;
    }
    // Numbers become text and strings stay as they are, the boolean is dropped, and of the two
    // "cpu" keys the first wins: "3", not "9".
    EXPECT_EQ(ParseJsonArgs(R"({"cpu": 3, "task": "a:1", "on": true, "cpu": "9"})"),
              (std::map<std::string, std::string>{{"cpu", "3"}, {"task", "a:1"}}));
    EXPECT_TRUE(ParseJsonArgs("").empty());
    // Valid JSON that is not an object gives an empty map, just as empty or malformed text does.
    EXPECT_TRUE(ParseJsonArgs("[1]").empty());
    EXPECT_TRUE(ParseJsonArgs(std::string(100000, '{')).empty());
}

}  // namespace
