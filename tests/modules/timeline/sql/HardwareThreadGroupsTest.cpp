// Hardware streams grouped by the model they run: the shared grouping over a model-id map,
// and the model ids an imported trace's stream slices carry.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::Timeline::HardwareThreadGroup;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::VirtualTraceDatabase;
using ModelIds = std::map<std::string, std::string>;
using Groups = std::vector<std::vector<std::string>>;

// Checks how stream threads are collected into groups that share a model id. GivenModelIds feeds a
// fixed map of thread id to model id into the grouping, so order, skipping and the return value
// show without a database file. The profiler and imported-trace tests then build real files, where
// the map comes from task rows or slice arguments. ThreadIds reduces the groups to their thread
// ids for comparison, and the count of this warning text tells a skipped id from an absent one.
constexpr const char* INVALID_MODEL_ID = "Invalid ModelId when querying grouped zorbel hardware threads.";

// A database whose model-id map is given.
class GivenModelIds : public VirtualTraceDatabase {
public:
    explicit GivenModelIds(ModelIds ids) : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), ids(std::move(ids)) {}
    ModelIds QueryHardwareThreadModelIds() override { return ids; }

private:
    ModelIds ids;
};

// Also checks that the card and process ids are empty, so a leftover {"card", "pid"} entry from
// the caller's list would fail here.
Groups ThreadIds(const std::vector<HardwareThreadGroup>& groups)
{
    Groups ids;
    for (const HardwareThreadGroup& group : groups) {
        EXPECT_TRUE(group.cardId.empty());
        EXPECT_TRUE(group.processId.empty());
        ids.push_back(group.threadIds);
    }
    return ids;
}

TEST(GroupedHardwareThreads, GroupsByModelIdInByteOrder)
{
    GivenModelIds database({{"2", "3"}, {"10", "3"}, {"7", "12"}, {"8", "-1"}, {"9", "0"}, {"11", "12"}});
    // The list starts with a stale entry to show that the query replaces its content instead of
    // appending.
    std::vector<HardwareThreadGroup> groups{HardwareThreadGroup{"card", "pid", {"old"}}};
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(database.QueryGroupedHardwareThreads(groups));
    // Model ids "-1" < "0" < "12" < "3"; thread ids "10" < "2".
    EXPECT_EQ(ThreadIds(groups), (Groups{{"8"}, {"9"}, {"11", "7"}, {"10", "2"}}));
    // "-1" and "0" are ordinary model ids: they form groups and give no warning.
    EXPECT_EQ(log.Count(INVALID_MODEL_ID), 0U);
}

TEST(GroupedHardwareThreads, InvalidModelIdsAreSkippedWithAWarningEach)
{
    // The empty text and 4294967295 are refused, while 4294967294, one below, is kept. As text it
    // sorts before "5", so thread 4 comes first.
    GivenModelIds mixed({{"1", ""}, {"2", "4294967295"}, {"3", "5"}, {"4", "4294967294"}});
    std::vector<HardwareThreadGroup> groups;
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(mixed.QueryGroupedHardwareThreads(groups));
    EXPECT_EQ(ThreadIds(groups), (Groups{{"4"}, {"3"}}));
    EXPECT_EQ(log.Count(INVALID_MODEL_ID), 2U);

    GivenModelIds onlyInvalid({{"1", ""}, {"2", "4294967295"}});
    groups = {HardwareThreadGroup{"", "", {"old"}}};
    // The result is true although no group is left: it tells that model ids were found, not that
    // one was usable.
    EXPECT_TRUE(onlyInvalid.QueryGroupedHardwareThreads(groups));
    EXPECT_TRUE(groups.empty());
    // The same capture is still running, so the two new warnings add to the earlier two.
    EXPECT_EQ(log.Count(INVALID_MODEL_ID), 4U);
}

TEST(GroupedHardwareThreads, NoModelIdsGiveFalseAndClearTheList)
{
    GivenModelIds empty({});
    std::vector<HardwareThreadGroup> groups{HardwareThreadGroup{"card", "pid", {"old"}}};
    // An empty map gives false, unlike a map of invalid ids, but the old entry is cleared in both
    // cases.
    EXPECT_FALSE(empty.QueryGroupedHardwareThreads(groups));
    EXPECT_TRUE(groups.empty());
}

// Streams of a profiler database take the model id of their tasks: 10 and 2 run model 3,
// 7 model 12; 5 runs the invalid model and 6 none.
TEST(GroupedHardwareThreads, ProfilerStreamsGroupByTheirTasksModel)
{
    Vorn::Test::TempDir folder{"pendrask-model-groups"};
    const std::string path = (folder / "rank.db").string();
    Vorn::Test::ProfilerDbBuilder()
        .Schema()
        .Sql("INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, taskType, streamId, depth, "
             "modelId) VALUES (1, 2, 0, 1, 1, 1, 10, 0, 3), (1, 2, 0, 2, 2, 1, 2, 0, 3), (1, 2, 0, 3, 3, 1, 7, 0, 12), "
             "(1, 2, 0, 4, 4, 1, 5, 0, 4294967295), (1, 2, 0, 5, 5, 1, 6, 0, NULL);")
        .Build(path);
    const auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(path);
    ASSERT_NE(database, nullptr);
    std::vector<HardwareThreadGroup> groups{HardwareThreadGroup{"card", "pid", {"old"}}};
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(database->QueryGroupedHardwareThreads(groups));
    EXPECT_EQ(ThreadIds(groups), (Groups{{"7"}, {"10", "2"}}));
    // One warning is for stream 5 with the invalid model, the other for stream 6, whose NULL
    // counts as invalid too.
    EXPECT_EQ(log.Count(INVALID_MODEL_ID), 2U);
}

// Stream threads of an imported trace; the model id sits in one slice's arguments.
const char* STREAM_ROWS = R"SQL(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (11, '10', '200', 'Stream 10', 0), (12, '2', '200', 'Stream 2', 1), (13, '3', '200', 'Stream 3', 2),
    (14, '4', '200', 'Stream 4', 3), (15, '5', '200', 'stream 5', 4), (16, '6', '200', 'Streamer', 5),
    (17, '7', '200', 'Stream 7', 6), (18, '8', '200', 'Stream 8', 7), (19, '9', '200', 'Stream 9', 8),
    (20, '20', '200', 'Stream 20', 9), (21, '21', '200', 'Stream 21', 10), (22, '22', '200', 'Stream 22', 11),
    (23, '23', '200', 'Stream 23', 12), (24, '24', '200', 'MainThread', 13);
INSERT INTO slice (timestamp, duration, name, depth, track_id, args) VALUES
    (1, 1, 'a', 0, 11, '{"Model Id": "12"}'),
    (1, 1, 'a', 0, 12, '{"Model Id": "3", "x": 1}'),
    (2, 1, 'b', 0, 12, '{"other": 1}'),
    (1, 1, 'a', 0, 13, '{"model id": "12"}'),
    (1, 1, 'a', 0, 14, '{"Model Id": "1", "model id": "2"}'),
    (1, 1, 'a', 0, 15, '{"Model Id": "5"}'),
    (1, 1, 'a', 0, 16, '{"Model Id": "6"}'),
    (1, 1, 'a', 0, 17, '{"Model Id": "4294967295"}'),
    (1, 1, 'a', 0, 18, '{"Model Id": 8}'),
    (1, 1, 'a', 0, 19, '{"MODEL ID": "9"}'),
    (1, 1, 'a', 0, 20, '{"Model Id": "1", "model id": null}'),
    (1, 1, 'a', 0, 21, '{"Model Id": null}'),
    (1, 1, 'a', 0, 22, '{"Model Id": "22"'),
    (1, 1, 'a', 0, 23, '["model id"]'),
    (1, 1, 'a', 0, 24, '{"Model Id": "24"}');
)SQL";

// The folder is declared before the database, so the database is destroyed first and its file is
// still in place until then.
class ImportedModelIds : public ::testing::Test {
protected:
    void Open(const std::string& rows)
    {
        const std::string path = (folder / "trace.db").string();
        Vorn::Test::TraceDbBuilder().Schema().Sql(rows).Build(path);
        // A failed ASSERT leaves just this helper; the calling test would go on with a database
        // that is not open.
        ASSERT_TRUE(database.OpenDb(path, false));
    }

    Vorn::Test::TempDir folder{"pendrask-model-ids"};
    TextTraceDatabase database{std::make_shared<std::recursive_mutex>()};
};

TEST_F(ImportedModelIds, StreamThreadsMapToTheirSlicesModelIds)
{
    Open(STREAM_ROWS);
    Vorn::Test::LogCapture log;
    // Thread 4 has both spellings and the lower-case key wins; thread 20 has null there and falls
    // back to "1". Thread 2 keeps "3" despite a second slice without the key. A number (8),
    // another spelling (9), null (21) and an array (23) give an empty id. Broken JSON (22) and
    // names not starting with "Stream" in that case (5, 24) leave the thread out, while "Streamer"
    // (6) is taken.
    EXPECT_EQ(database.QueryHardwareThreadModelIds(), (ModelIds{{"10", "12"},
                                                                 {"2", "3"},
                                                                 {"20", "1"},
                                                                 {"21", ""},
                                                                 {"23", ""},
                                                                 {"3", "12"},
                                                                 {"4", "2"},
                                                                 {"6", "6"},
                                                                 {"7", "4294967295"},
                                                                 {"8", ""},
                                                                 {"9", ""}}));
    // The broken JSON of thread 22 is passed over without a message.
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(ImportedModelIds, GroupsOfTheImportedStreams)
{
    Open(STREAM_ROWS);
    std::vector<HardwareThreadGroup> groups;
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(database.QueryGroupedHardwareThreads(groups));
    // Models "1", "12", "2", "3", "6"; streams without a usable id are skipped.
    EXPECT_EQ(ThreadIds(groups), (Groups{{"20"}, {"10", "3"}, {"4"}, {"2"}, {"6"}}));
    // The five are 7, 8, 9, 21 and 23. Threads 5, 22 and 24 are not in the map, so they give no
    // warning.
    EXPECT_EQ(log.Count(INVALID_MODEL_ID), 5U);
}

TEST_F(ImportedModelIds, NoStreamThreadsAndAFailingStatement)
{
    Open("INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '1', '1', 'MainThread');");
    Vorn::Test::LogCapture log;
    // One default entry, so that the empty list afterwards proves the clearing.
    std::vector<HardwareThreadGroup> groups{HardwareThreadGroup{}};
    EXPECT_FALSE(database.QueryGroupedHardwareThreads(groups));
    EXPECT_TRUE(groups.empty());
    // Having no stream threads is not an error. This has to be checked before the table is
    // dropped, as the capture goes on.
    EXPECT_TRUE(log.Messages().empty());

    ASSERT_TRUE(database.ExecSql("DROP TABLE slice;"));
    // A failing statement also gives an empty map; the logged message is what sets it apart from a
    // trace without streams.
    EXPECT_TRUE(database.QueryHardwareThreadModelIds().empty());
    EXPECT_EQ(log.Count("Query all model id of zorbel hardware thread failed!."), 1U);
}

}  // namespace
