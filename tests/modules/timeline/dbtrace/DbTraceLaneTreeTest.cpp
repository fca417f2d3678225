// The lane tree of a rank of a profiler database: the whole tree, its assembly, the host
// lanes, the Python stack lanes and the Overlap Analysis lanes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "tests/modules/timeline/dbtrace/DbTraceLaneSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerLaneFixture.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::FullDb::AddPythonStackLanes;
using Vorn::Module::FullDb::BuildHostProcessTracks;
using Vorn::Module::FullDb::HostLaneMap;
using Vorn::Module::FullDb::HostLaneRow;
using Vorn::Module::FullDb::StringsCache;
using Vorn::Test::LogCapture;
using Vorn::Test::ProfilerLaneFixture;

using DbTraceLaneTreeTest = DbTraceFixture;

// Checks the lane tree of a rank by rendering it to indented text and comparing that text, so that
// order, nesting, names and depths are pinned together. FIXTURE_TREE is the full answer for the
// sample database; other tests leave out or add tables to see which lanes come and go, or hand
// rows straight to BuildHostProcessTracks() and AddPythonStackLanes(). The read-ahead and
// strings-cache tests work on shared instances that keep data by database path, so they also check
// what remains there after a run.
const std::set<std::string> TRACE_TABLES{"TASK", "VRAX_API", "PYTORCH_API", "COMMUNICATION_OP", "DPU_TASK"};
// GC_RECORD differs from the other host tables: when it is left out its query fails and is logged,
// while the others read as empty.
const std::set<std::string> HOST_TABLES{"VRAX_API", "PYTORCH_API", "OSRT_API", "KVIX_EVENTS", "GC_RECORD"};

// The whole tree of the lane fixture's rank 0 (device 0).
const char* FIXTURE_TREE = R"(process|7|Process 0|||PROCESS|0|
  thread|7|Thread 7|python_stack:7|Python Stack 7|PYTORCH_API_PYTHON_STACK|3|
    label|7|DPU|||DPU|0|
      process|DPU_7_0|DPU 0|||DPU|0|
        thread|DPU_7_0||1|DPU Stream 1|DPU|1|
        thread|DPU_7_0||2|DPU Stream 2|DPU|2|
      process|DPU_7_1|DPU 1|||DPU|0|
        thread|DPU_7_1||1|DPU Stream 1|DPU|1|
  process|7|Thread 7|7||VRAX_API|0|
    thread|7||50001|op|VRAX_API|1|
    thread|7||pytorch|PyTorch|PYTORCH_API|2|
    thread|7||5000|runtime|VRAX_API|2|
    thread|7||OSRT_API|OS Runtime API|OSRT_API|1|
    thread|7||Python GC|Python GC|GC_RECORD|1|
    process|7|KVIX|7||KVIX_EVENTS|0|
      thread|7||0|KVIX|KVIX_EVENTS|1|
      thread|7||19|default|KVIX_EVENTS|1|
      thread|7||20|comm_domain|KVIX_EVENTS|1|
  process|8|Thread 8|8||VRAX_API|0|
    thread|8||pytorch|PyTorch|PYTORCH_API|1|
process|180388626440|Process 42|||PROCESS|0|
  process|180388626440|Thread 8|8||VRAX_API|0|
    thread|180388626440||OSRT_API|OS Runtime API|OSRT_API|1|
process|8589934601|Process 2|||PROCESS|0|
  process|8589934601|Thread 9|9||VRAX_API|0|
    label|8589934601|DPU|||DPU|0|
      process|DPU_8589934601_0|DPU 0|||DPU|0|
        thread|DPU_8589934601_0||3|DPU Stream 3|DPU|1|
process|Zorbel Hardware|Zorbel Hardware|||Zorbel Hardware|0|
  thread|Zorbel Hardware||2_19|Stream 2 KVIX domain default|Zorbel Hardware|1|
  thread|Zorbel Hardware||2_20|Stream 2 KVIX domain comm_domain|Zorbel Hardware|1|
  thread|Zorbel Hardware||2|Stream 2|Zorbel Hardware|1|
  thread|Zorbel Hardware||3|Stream 3|Zorbel Hardware|1|
  thread|Zorbel Hardware||4_0|Stream 4 KVIX|Zorbel Hardware|1|
process|TRELL|Communication|||TRELL|0|
  thread|TRELL||5group|Group 0 Communication|TRELL|1|
  thread|TRELL||5_0|Plane 0|TRELL|1|
  thread|TRELL||5_1|Plane 1|TRELL|1|
  thread|TRELL||21group|Group 1 Communication|TRELL|1|
  thread|TRELL||21_1|Plane 1|TRELL|1|
process|CCU|CCU|||CCU|0|
  thread|CCU||0|communication|CCU|1|
process|OVERLAP_ANALYSIS|Overlap Analysis|||OVERLAP_ANALYSIS|0|
  thread|OVERLAP_ANALYSIS||0|Computing|OVERLAP_ANALYSIS|1|
  thread|OVERLAP_ANALYSIS||1|Communication |OVERLAP_ANALYSIS|1|
  thread|OVERLAP_ANALYSIS||2|Communication(Not Overlapped)|OVERLAP_ANALYSIS|1|
  thread|OVERLAP_ANALYSIS||3|Free|OVERLAP_ANALYSIS|1|
label|__cpu_metrics__|CPU Metrics|||CPU_METRICS|0|
  label|CPU Usage|CPU Usage|||CPU_USAGE|0|
    counter|CPU Usage|CPU Usage|CPU 0|CPU 0|CPU_USAGE|0|Usage(%)
    counter|CPU Usage|CPU Usage|CPU 1|CPU 1|CPU_USAGE|0|Usage(%)
  label|Memory Usage|Memory Usage|||HOST_MEM_USAGE|0|
    counter|Memory Usage|Memory Usage|Memory Usage|Memory Usage|HOST_MEM_USAGE|0|Usage(%)
label|__npu_metrics__|NPU Metrics|||NPU_METRICS|0|
  label|HBM|HBM|||HBM|0|
    counter|HBM||HBM 0 read/Bandwidth|HBM 0 read/Bandwidth|HBM|0|Bandwidth(Byte/s)
    counter|HBM||HBM 1 write/Bandwidth|HBM 1 write/Bandwidth|HBM|0|Bandwidth(Byte/s)
  label|LLC|LLC|||LLC|0|
    counter|LLC||LLC 0 hit/Hit Rate|LLC 0 hit/Hit Rate|LLC|0|Hit Rate(%)
    counter|LLC||LLC 0 hit/Throughput|LLC 0 hit/Throughput|LLC|0|Throughput(Byte/s)
  label|UB|UB|||UB|0|
    counter|UB||UB Port001|UB Port001|UB|0|Rx Bandwidth(Byte/s),Tx Bandwidth(Byte/s)
  label|AI Core Freq|AI Core Freq|||AICORE_FREQ|0|
    counter|AI Core Freq||AI Core Freq Die 0|AI Core Freq Die 0|AICORE_FREQ|0|Frequency(Mhz)
    counter|AI Core Freq||AI Core Freq Die 1|AI Core Freq Die 1|AICORE_FREQ|0|Frequency(Mhz)
)";

// Drops the query's status, for tests that look at the tree alone.
UnitTrackList Lanes(DbTraceDataBase& database, const std::string& rankId = "0")
{
    UnitTrackList roots;
    database.QueryUnitMetadata(rankId, roots);
    return roots;
}

// The last field is the maximum depth, fixed at 1 for these hand-made rows; it shows up as "|1|"
// in the rendered lanes.
HostLaneRow Row(const std::string& globalTid, const std::string& metaType, const std::string& type,
                const std::string& name)
{
    return HostLaneRow{globalTid, metaType, type, name, 1};
}

// Host processes and threads are named from global tids, with the pid above the low 32 bits and
// the tid within them: 180388626440 is 42 * 2^32 + 8, so Process 42, Thread 8. Process 42 stands
// before Process 2, so the processes are not in numeric order of their pids.
TEST_F(DbTraceLaneTreeTest, TheFixtureRankListsEveryLaneKindInItsPlace)
{
    auto database = Open(Build(ProfilerLaneFixture::Sample()));
    ASSERT_NE(database, nullptr);
    UnitTrackList roots;
    EXPECT_TRUE(database->QueryUnitMetadata("0", roots));
    EXPECT_EQ(RenderLanes(roots), FIXTURE_TREE);
    for (const auto& root : roots) {
        // The rendered text leaves cardId out, so it is checked on its own.
        EXPECT_EQ(root->cardId, "0");
    }
}

// The import reads the slowest rows of the tree ahead, on connections of their own (a small
// file's on one, in turn): the tree made of them is the one read on the connection itself, and
// what is read ahead serves once, also when the import ran the reads itself before the tree.
TEST_F(DbTraceLaneTreeTest, RowsReadAheadGiveTheTreeOfTheConnectionsOwnReads)
{
    using Vorn::Module::FullDb::DbReadAhead;
    const std::string path = Build(ProfilerLaneFixture::Sample());
    auto database = Open(path);
    ASSERT_NE(database, nullptr);
    // The sample rank has one device: a runtime read, one stream read and the model ids.
    for (const bool runFirst : {false, true}) {
        // A size limit of 0 puts no file below it, so the three reads run side by side and borrow
        // a connection each; under the usual limit this small file's reads share one.
        for (const auto& [inTurnBelowBytes, borrows] :
             {std::pair<uintmax_t, size_t>{DbReadAhead::UNITS_IN_TURN_BELOW_BYTES, 1}, {0, 3}}) {
            SCOPED_TRACE(std::string(borrows == 1 ? "in turn" : "side by side") + (runFirst ? ", run first" : ""));
            // Atomic because the opener may be called from several threads when the reads run side
            // by side.
            std::atomic<size_t> borrowed{0};
            auto& ahead = DbReadAhead::Instance();
            const std::vector<std::string> devices = {database->ResolveDeviceId("0")};
            // The opener hands out a fresh connection to the same file and counts the calls. It
            // holds references to path and borrowed, so no read may call it after the round in
            // which it was started.
            ahead.StartLaneTree(
                database->GetDbPath(),
                [&path, &borrowed] {
                    ++borrowed;
                    return std::shared_ptr<DbTraceDataBase>(Open(path));
                },
                devices, inTurnBelowBytes);
            if (runFirst) {
                // When the reads are run here, the number of connections is expected to be final
                // on return. Otherwise it is checked only at the end of the round.
                ahead.RunLaneTree(database->GetDbPath(), devices);
                EXPECT_EQ(borrowed.load(), borrows);
            }
            UnitTrackList roots;
            EXPECT_TRUE(database->QueryUnitMetadata("0", roots));
            EXPECT_EQ(RenderLanes(roots), FIXTURE_TREE);
            // The tree does not use up the model ids, so they can still be taken here and must
            // equal what the connection reads itself. The runtime lanes did go into the tree, and
            // taking them again gives nothing.
            EXPECT_EQ(ahead.TakeModelIds(database->GetDbPath()), std::optional(database->ReadHardwareThreadModelIds()));
            EXPECT_FALSE(ahead.TakeRuntimeLanes(database->GetDbPath()).has_value());  // taken by the tree
            // Discards what is left for this path before the next round starts its own reads. The
            // count afterwards shows that building the tree borrowed no further connection.
            ahead.Drop(database->GetDbPath());
            EXPECT_EQ(borrowed.load(), borrows);
        }
    }
}

TEST_F(DbTraceLaneTreeTest, ThreadingAnalysisLanesComeLastAndJoinTheHostLaneOfTheirGlobalTid)
{
    ProfilerDbBuilder::SchemaOptions options;
    // This test names the table HOST_CORE_METRIC_DESC and the next one HOST_CORE_METIRC_DESC;
    // lanes are expected under both spellings. The same option goes to the schema and to the
    // inserted rows, so that they meet in one table.
    options.hostCoreDescTable = "HOST_CORE_METRIC_DESC";
    auto database = Open(Build(ProfilerLaneFixture::Sample(options).Sql(
        ProfilerLaneFixture::HostCoreRows(options.hostCoreDescTable))));
    ASSERT_NE(database, nullptr);
    const UnitTrackList roots = Lanes(*database);
    EXPECT_EQ(RootNames(roots),
              (std::vector<std::string>{"Process 0", "Process 42", "Process 2", "Zorbel Hardware", "Communication",
                                        "CCU", "Overlap Analysis", "CPU Metrics", "NPU Metrics", "python"}));
    // Thread row 2 shares its global tid with the host lane of pid 42 tid 8; thread row 1 keeps
    // a lane of its own.
    EXPECT_EQ(RenderLanes(roots[1]->children),
              "process|180388626440|Thread 8|8||VRAX_API|0|\n"
              "  thread|180388626440||OSRT_API|OS Runtime API|OSRT_API|1|\n"
              "  counter|42|python|8|Thread State|THREADING_ANALYSIS|0|Active,Sync Wait,Preemption,Unknown\n"
              "  counter|42|python|8|LLC Cache|THREADING_ANALYSIS|0|LLC Hits,LLC Misses\n");
    EXPECT_EQ(RenderLanes(roots.back()->children),
              "thread|42|python|7|main|THREADING_ANALYSIS|0|\n"
              "  counter|42|python|7|Thread State|THREADING_ANALYSIS|0|Active,Sync Wait,Preemption,Unknown\n");
    // Bucket widths are not part of the rendered text. Under Thread 8 the OS runtime lane is child
    // 0, so the counters that joined it are children 1 and 2.
    EXPECT_EQ(roots[1]->children[0]->children[1]->bucketWidthNs, 8U);
    EXPECT_EQ(roots[1]->children[0]->children[2]->bucketWidthNs, 600U);
    EXPECT_EQ(roots.back()->children[0]->children[0]->bucketWidthNs, 6U);
}

TEST_F(DbTraceLaneTreeTest, AThreadingAnalysisDatabaseWithoutTraceTablesListsOnlyItsLanes)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.hostCoreDescTable = "HOST_CORE_METIRC_DESC";
    // OSRT_API and GC_RECORD are not in this set, yet no host lane is expected: without the trace
    // tables the threading lanes are the whole result.
    options.omittedTables = TRACE_TABLES;
    auto database = Open(Build(ProfilerDbBuilder().Schema(options).SampleRows().Sql(
        ProfilerLaneFixture::HostCoreRows(options.hostCoreDescTable))));
    ASSERT_NE(database, nullptr);
    UnitTrackList roots;
    EXPECT_TRUE(database->QueryUnitMetadata("0", roots));
    // Both threads keep their own lanes: no host lanes are listed.
    EXPECT_EQ(RenderLanes(roots),
              "process|42|python|||THREADING_ANALYSIS|0|\n"
              "  thread|42|python|7|main|THREADING_ANALYSIS|0|\n"
              "    counter|42|python|7|Thread State|THREADING_ANALYSIS|0|Active,Sync Wait,Preemption,Unknown\n"
              "  thread|42|python|8|worker-8|THREADING_ANALYSIS|0|\n"
              "    counter|42|python|8|Thread State|THREADING_ANALYSIS|0|Active,Sync Wait,Preemption,Unknown\n"
              "    counter|42|python|8|LLC Cache|THREADING_ANALYSIS|0|LLC Hits,LLC Misses\n");

    // Without any thread lane the result is the threading builder's.
    const std::string empty = Build(ProfilerDbBuilder().Schema(options).SampleRows(), "empty");
    // No host core rows were inserted into this file. Having no lanes is still a success: the
    // query returns true and leaves the list empty.
    auto bare = Open(empty);
    ASSERT_NE(bare, nullptr);
    UnitTrackList none;
    EXPECT_TRUE(bare->QueryUnitMetadata("0", none));
    EXPECT_TRUE(none.empty());
}

TEST_F(DbTraceLaneTreeTest, TheOverlapProcessNeedsTasksCommunicationOrItsOwnTable)
{
    struct Case {
        std::string name;
        std::set<std::string> omitted;
        bool withOverlapTable;
        bool listed;
    };
    // One of the three sources is enough: the first two cases leave out one table each, the third
    // has just the overlap table, and the process goes missing when all three are absent.
    const std::vector<Case> cases{
        {"task-only", {"COMMUNICATION_OP"}, false, true},
        {"communication-only", {"TASK"}, false, true},
        {"overlap-table-only", {"TASK", "COMMUNICATION_OP"}, true, true},
        {"none", {"TASK", "COMMUNICATION_OP"}, false, false},
    };
    for (const Case& test : cases) {
        ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = test.omitted;
        options.withOverlapAnalysis = test.withOverlapTable;
        auto database = Open(Build(ProfilerDbBuilder().Schema(options).SampleRows(), test.name));
        ASSERT_NE(database, nullptr) << test.name;
        const std::vector<std::string> names = RootNames(Lanes(*database));
        const bool listed = std::find(names.begin(), names.end(), "Overlap Analysis") != names.end();
        EXPECT_EQ(listed, test.listed) << test.name;
    }
}

// The depth of a stack lane is the stored depth plus one: 0 gives 1 and 1 gives 2, while a NULL
// depth gives 0. Global tid 4294967298 is 2^32 + 2, hence pid 1, tid 2. The threads still get
// their own nodes, which stay empty because these rows make no PyTorch lane.
TEST_F(DbTraceLaneTreeTest, ThreadsWithOnlyPythonStackRowsGetAStackLaneAndNoOtherLane)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"VRAX_API", "OSRT_API", "KVIX_EVENTS", "GC_RECORD"};
    // pid 1 tids 2 and 3, pid 0 tid 9.
    auto database = Open(Build(ProfilerDbBuilder().Schema(options).Sql(
        "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, depth) VALUES (1, 2, 4294967298, 50003, 0), "
        "(1, 2, 4294967299, 50003, 1), (1, 2, 9, 50003, NULL);")));
    ASSERT_NE(database, nullptr);
    UnitTrackList roots;
    EXPECT_TRUE(database->QueryHostThreadTracks("0", roots));
    EXPECT_EQ(RenderLanes(roots),
              "process|9|Process 0|||PROCESS|0|\n"
              "  thread|9|Thread 9|python_stack:9|Python Stack 9|PYTORCH_API_PYTHON_STACK|0|\n"
              "  process|9|Thread 9|9||VRAX_API|0|\n"
              "process|4294967298|Process 1|||PROCESS|0|\n"
              "  thread|4294967298|Thread 2|python_stack:4294967298|Python Stack 2|PYTORCH_API_PYTHON_STACK|1|\n"
              "  process|4294967298|Thread 2|2||VRAX_API|0|\n"
              "  thread|4294967299|Thread 3|python_stack:4294967299|Python Stack 3|PYTORCH_API_PYTHON_STACK|2|\n"
              "  process|4294967299|Thread 3|3||VRAX_API|0|\n");
}

// A failed table query is logged and skipped, and the call still returns true. With all host
// tables left out nothing is listed, while in the second case the lanes of the other tables keep
// their one process.
TEST_F(DbTraceLaneTreeTest, AFailingHostQueryCostsOnlyItsLanes)
{
    struct Case {
        std::string name;
        std::set<std::string> omitted;
        std::string sql;             // run after the sample rows
        std::string failedMetaType;  // the one error line
        size_t hostProcesses;
    };
    // Missing catalogue tables read as empty placeholders; GC_RECORD has none. Older profiler
    // files write GC_RECORD without globalTid.
    const std::vector<Case> cases{
        {"no-host-tables", HOST_TABLES, "", "GC_RECORD reason: Failed to prepare sql.", 0},
        {"gc-without-thread", {"GC_RECORD"}, "CREATE TABLE GC_RECORD (startNs INTEGER, endNs INTEGER);",
         "GC_RECORD reason: Failed to prepare sql.", 1},
    };
    for (const Case& test : cases) {
        ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = test.omitted;
        // The case's SQL can create GC_RECORD because the schema was told to leave it out. The new
        // table has no globalTid, so it exists and its query still fails. The case name doubles as
        // the file name, which keeps the databases apart.
        auto database = Open(Build(ProfilerDbBuilder().Schema(options).SampleRows().Sql(test.sql), test.name));
        ASSERT_NE(database, nullptr) << test.name;
        // Capturing starts after the file is open, so messages from opening it do not enter the
        // count.
        LogCapture log;
        UnitTrackList roots;
        EXPECT_TRUE(database->QueryHostThreadTracks("0", roots)) << test.name;
        EXPECT_EQ(roots.size(), test.hostProcesses) << test.name;
        // The count is taken on the common start of the message, so a second failing table of
        // another type would show up too.
        EXPECT_EQ(log.Count("Failed to query host metadata, MetaType: "), 1U) << test.name;
        EXPECT_TRUE(log.Contains("Failed to query host metadata, MetaType: " + test.failedMetaType)) << test.name;
    }
}

TEST_F(DbTraceLaneTreeTest, HostProcessesTakeEveryThreadOfTheirPidWhateverTheTextOrder)
{
    // As texts: "4294967296" (pid 1) < "42949672963" (pid 10) < "4294967301" (pid 1).
    HostLaneMap lanes;
    // The text of pid 10 lies between the two of pid 1, so a builder that opened a process at
    // every change of pid along the sorted texts would list Process 1 twice.
    for (const char* globalTid : {"4294967301", "42949672963", "4294967296", "7", "abc"}) {
        lanes[globalTid].push_back(Row(globalTid, "OSRT_API", "OSRT_API", "OS Runtime API"));
    }
    UnitTrackList roots;
    // A process node takes the global tid text of its first listed thread: pid 0 carries "abc"
    // because Thread 0 leads there, and pid 1 carries 4294967296 although 4294967301 was added
    // first.
    BuildHostProcessTracks("r", roots, lanes);
    // pid 0 comes first and opens a process too; "abc" reads as 0.
    EXPECT_EQ(RenderLanes(roots),
              "process|abc|Process 0|||PROCESS|0|\n"
              "  process|abc|Thread 0|0||VRAX_API|0|\n"
              "    thread|abc||OSRT_API|OS Runtime API|OSRT_API|1|\n"
              "  process|7|Thread 7|7||VRAX_API|0|\n"
              "    thread|7||OSRT_API|OS Runtime API|OSRT_API|1|\n"
              "process|4294967296|Process 1|||PROCESS|0|\n"
              "  process|4294967296|Thread 0|0||VRAX_API|0|\n"
              "    thread|4294967296||OSRT_API|OS Runtime API|OSRT_API|1|\n"
              "  process|4294967301|Thread 5|5||VRAX_API|0|\n"
              "    thread|4294967301||OSRT_API|OS Runtime API|OSRT_API|1|\n"
              "process|42949672963|Process 10|||PROCESS|0|\n"
              "  process|42949672963|Thread 3|3||VRAX_API|0|\n"
              "    thread|42949672963||OSRT_API|OS Runtime API|OSRT_API|1|\n");
}

TEST_F(DbTraceLaneTreeTest, AStackThreadWithoutPytorchLaneKeepsItsLanesThenTheVraxLevels)
{
    HostLaneMap lanes;
    // Thread 5 gets a stack lane and thread 6 does not, so one tree shows both layouts. The "node"
    // row of thread 6 stands under a "VRAX" label; for thread 5 there is no such label and the row
    // moves behind the other lanes, though it was put in first.
    lanes["5"] = {Row("5", "VRAX_API", "5500", "node"), Row("5", "VRAX_API", "50001", "op"),
                  Row("5", "KVIX_EVENTS", "0", "KVIX"), Row("5", "GC_RECORD", "Python GC", "Python GC")};
    lanes["6"] = {Row("6", "VRAX_API", "5500", "node")};
    UnitTrackList roots;
    BuildHostProcessTracks("r", roots, lanes);
    // Works on the tree already built, so the host processes must come first. The pair gives the
    // global tid and the depth of the stack lane, 4, and that lane stands before the thread's own
    // node.
    AddPythonStackLanes("r", roots, {{"5", 4}});
    EXPECT_EQ(RenderLanes(roots),
              "process|5|Process 0|||PROCESS|0|\n"
              "  thread|5|Thread 5|python_stack:5|Python Stack 5|PYTORCH_API_PYTHON_STACK|4|\n"
              "  process|5|Thread 5|5||VRAX_API|0|\n"
              "    thread|5||50001|op|VRAX_API|1|\n"
              "    thread|5||Python GC|Python GC|GC_RECORD|1|\n"
              "    process|5|KVIX|5||KVIX_EVENTS|0|\n"
              "      thread|5||0|KVIX|KVIX_EVENTS|1|\n"
              "    thread|5||5500|node|VRAX_API|1|\n"
              "  process|6|Thread 6|6||VRAX_API|0|\n"
              "    label|6|VRAX|||VRAX_API|0|\n"
              "      thread|6||5500|node|VRAX_API|1|\n");
}

TEST_F(DbTraceLaneTreeTest, OverlapLanesNameTheirSlicesThroughTheStringsCacheOnce)
{
    const std::string path = Build(ProfilerLaneFixture::Sample());
    auto database = Open(path);
    ASSERT_NE(database, nullptr);
    database->InitStringsCache();
    // The names loaded from the file are the baseline. The first run adds the four overlap names
    // and the second adds none, since its keys are already there.
    const size_t loaded = StringsCache::Instance().Size();
    for (int run = 0; run < 2; ++run) {
        UnitTrackList roots;
        EXPECT_TRUE(database->AddOverlapAnalysisTracks("0", roots));
        ASSERT_EQ(roots.size(), 1U);
        EXPECT_EQ(roots[0]->children.size(), 4U);
        EXPECT_EQ(StringsCache::Instance().Size(), loaded + 4) << run;
    }
    // The keys are "OVERLAP_ANALYSIS" followed by the lane number. The blank after "Communication"
    // is part of the name and also stands in the rendered tree.
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "OVERLAP_ANALYSIS1"), "Communication ");
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "OVERLAP_ANALYSIS3"), "Free");
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "19"), "default");  // the file's names stay

    // A path the cache has not seen gets an entry of its own.
    DbTraceDataBase::ClearStringsCache();
    UnitTrackList roots;
    database->AddOverlapAnalysisTracks("0", roots);
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "OVERLAP_ANALYSIS0"), "Computing");
    // Just the four overlap names: adding the lanes to an empty cache does not load the file's own
    // strings, which InitStringsCache() did above.
    EXPECT_EQ(StringsCache::Instance().Size(), 4U);
}

}  // namespace
}  // namespace DbTraceTest
