// Host keys and their registry, the raw host name, the card alias and the parallel groups.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/ParallelMetadataReader.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace Timeline = Vorn::Module::Timeline;

namespace DbTraceTest {
namespace {

using Vorn::Module::Timeline::HostKeyEntry;
using Vorn::Module::Timeline::HostKeyRegistry;
using Vorn::Module::Timeline::MetadataCache;
using Vorn::Module::Timeline::ParallelGroupInfo;

// The host name directly followed by the host uid, with no separator, as in the rows 'host-a' and
// '1234567890' used further down.
constexpr const char* SAMPLE_HOST = "host-a1234567890";

using DbTraceHostTest = DbTraceFixture;

// The registry is one shared instance and the steps build on each other, so their order matters.
// Numbers count per host across its folders, which is why folder b/ gets 2 after a/ has used 0 and
// 1. The exact list at the end also needs a registry that is empty at the start.
TEST_F(DbTraceHostTest, RegistryNumbersRecordingsPerHostFolderAndSpan)
{
    struct Step {
        std::string host;
        std::string folder;
        uint64_t start;
        uint64_t end;
        std::string key;
    };
    const std::vector<Step> steps{
        {"h", "a/", 100, 200, "h_0 "},
        {"h", "a/", 200, 300, "h_0 "},  // touches: same recording, widened to [100, 300]
        {"h", "a/", 400, 500, "h_1 "},  // disjoint
        {"h", "a/", 150, 450, "h_0 "},  // overlaps both: the first entry in walk order wins
        {"h", "b/", 100, 200, "h_2 "},  // another folder, overlapping span
        {"g", "a/", 100, 200, "g_0 "},  // hosts count on their own
        {"", "a/", 0, 0, "_0 "},         // an empty host is a host like any other
        {"", "a/", 0, 0, "_0 "},
    };
    HostKeyRegistry& registry = HostKeyRegistry::Instance();
    for (const Step& step : steps) {
        EXPECT_EQ(registry.AssignHostKey(step.host, step.folder, step.start, step.end), step.key)
            << step.host << step.folder << step.start;
    }
    // The fourth step widens entry 0 from [100, 300] to [100, 450], which now overlaps entry 1 at
    // [400, 500]. The two are not merged, so keys already handed out stay valid. A repeated step
    // adds no entry.
    EXPECT_EQ(registry.GetEntries(), (std::vector<HostKeyEntry>{{"h", "a/", 100, 450, 0},
                                                                 {"h", "a/", 400, 500, 1},
                                                                 {"h", "b/", 100, 200, 2},
                                                                 {"g", "a/", 100, 200, 0},
                                                                 {"", "a/", 0, 0, 0}}));
}

TEST_F(DbTraceHostTest, DatabasesOfOneRecordingShareTheirHostKey)
{
    // Replaces the sample's session row, so that the table holds exactly one span.
    const auto session = [](int start, int end) {
        return "DELETE FROM SESSION_TIME_INFO; INSERT INTO SESSION_TIME_INFO VALUES (" + std::to_string(start) + ", " +
               std::to_string(end) + ");";
    };
    // The spans [100, 200] and [150, 300] overlap and count as one recording, while [400, 500] is
    // a second one in the same folder. The fourth database has the first one's span but lies under
    // another folder, so it gets a number of its own.
    auto first = Open(Build(Sample().Sql(session(100, 200)), "a"));
    auto second = Open(Build(Sample().Sql(session(150, 300)), "b"));
    auto later = Open(Build(Sample().Sql(session(400, 500)), "c"));
    auto elsewhere = Open(Build(Sample().Sql(session(100, 200)), "d", "other-run"));
    ASSERT_TRUE(first && second && later && elsewhere);
    const std::string host = SAMPLE_HOST;
    EXPECT_EQ(first->GetHostName(), host + "_0 ");
    EXPECT_EQ(second->GetHostName(), host + "_0 ");
    EXPECT_EQ(later->GetHostName(), host + "_1 ");
    EXPECT_EQ(elsewhere->GetHostName(), host + "_2 ");
    EXPECT_EQ(first->GetHostName(), host + "_0 ");  // cached
    const std::string root = first->GetProfilerRootPath();
    EXPECT_EQ(root, DbTraceDataBase::FindProfilerRootPath(first->GetDbPath()));
    // The second database widened the shared entry from [100, 200] to [100, 300] without changing
    // its number.
    EXPECT_EQ(HostKeyRegistry::Instance().GetEntries().front(), (HostKeyEntry{host, root, 100, 300, 0}));
}

TEST_F(DbTraceHostTest, HostKeyWithoutSessionTableOrWithoutHostRows)
{
    ProfilerDbBuilder::SchemaOptions noSession;
    noSession.omittedTables = {"SESSION_TIME_INFO"};
    // The capture has to exist before the host name is asked for, since that is when the failing
    // read of the session table is logged.
    Vorn::Test::LogCapture log;
    auto unnumbered = Open(Build(Sample(noSession), "no-session"));
    ASSERT_NE(unnumbered, nullptr);
    // Without a session span there is nothing to register: the key is the host and the trailing
    // space, with no number, and the registry stays empty.
    EXPECT_EQ(unnumbered->GetHostName(), std::string(SAMPLE_HOST) + " ");
    EXPECT_TRUE(HostKeyRegistry::Instance().GetEntries().empty());
    EXPECT_TRUE(log.Contains(" Msg: no such table: SESSION_TIME_INFO 0"));

    const std::string path = Build(Sample().Sql("DELETE FROM HOST_INFO;"), "no-host");
    auto hostless = Open(path);
    ASSERT_NE(hostless, nullptr);
    EXPECT_EQ(hostless->GetHostName(), "");
    // The row is written while the database is still open. The same object then finds the new
    // host, 'late' plus '9', with number 0 as the first recording of that host. Had the empty
    // answer been cached, it would be returned again.
    Exec(path, "INSERT INTO HOST_INFO(hostUid, hostName) VALUES ('9', 'late');");
    EXPECT_EQ(hostless->GetHostName(), "late9_0 ");  // an empty key is not kept
}

TEST_F(DbTraceHostTest, RawHostNameIsTheOneDistinctHost)
{
    // Identical rows collapse into one host, so adding the sample's own host twice more changes
    // nothing. A second, different host makes the answer ambiguous and gives an empty name, as do
    // a missing row and a NULL name.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"INSERT INTO HOST_INFO VALUES ('1234567890', 'host-a'), ('1234567890', 'host-a');", SAMPLE_HOST},
        {"INSERT INTO HOST_INFO VALUES ('77', 'host-b');", ""},
        {"DELETE FROM HOST_INFO;", ""},
        {"UPDATE HOST_INFO SET hostName = NULL;", ""},
    };
    int index = 0;
    for (const auto& [sql, expected] : cases) {
        auto database = Open(Build(Sample().Sql(sql), "host" + std::to_string(index++)));
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->GetRawHostName(), expected) << sql;
    }
}

TEST_F(DbTraceHostTest, CardAliasIsSharedByTheConnectionsOfAFile)
{
    // The label row is removed so that the alias starts out empty and a later value can only come
    // from the test's own writes.
    const std::string path = Build(Sample().Sql("DELETE FROM META_DATA WHERE name = 'RANK_LABEL';"));
    Vorn::Test::ScopedTraceDatabase pooled("rank-0", path, Vorn::Module::Timeline::DataType::DB);
    const auto writer = Timeline::GetTraceDatabase(Vorn::Module::RankId("rank-0"));
    const auto reader = Timeline::GetTraceDatabase(Vorn::Module::RankId("rank-0"));
    // The two must be different connections, otherwise the reader would see the alias without any
    // sharing through the file.
    ASSERT_TRUE(writer && reader && writer != reader);
    // Asking before the first write matters: it shows that the reader does not hold on to an empty
    // answer, and the second write shows the same for a value it has already returned.
    EXPECT_EQ(reader->QueryCardAlias(), "");
    EXPECT_TRUE(writer->SetCardAlias({"0", "card one"}));
    EXPECT_EQ(reader->QueryCardAlias(), "card one");
    EXPECT_TRUE(writer->SetCardAlias({"0", "card two"}));
    EXPECT_EQ(reader->QueryCardAlias(), "card two");

    ProfilerDbBuilder::SchemaOptions noMeta;
    noMeta.omittedTables = {"META_DATA"};
    auto bare = Open(Build(Sample(noMeta), "no-meta"));
    ASSERT_NE(bare, nullptr);
    Vorn::Test::LogCapture log;
    // Without the metadata table, setting the alias fails with a log line and does not create the
    // table, as the last check confirms.
    EXPECT_FALSE(bare->SetCardAlias({"0", "x"}));
    EXPECT_TRUE(log.Contains("Failed to set card alias because table is not exist."));
    EXPECT_EQ(bare->QueryCardAlias(), "");
    EXPECT_FALSE(bare->CheckTableExist("META_DATA"));
}

TEST_F(DbTraceHostTest, ParallelGroupsOfTheMetadataReachTheCache)
{
    auto database = Open(Build(Sample()));
    ASSERT_NE(database, nullptr);
    database->LoadParallelGroupInfo();
    MetadataCache& cache = MetadataCache::Instance();
    EXPECT_EQ(cache.GetParallelGroupInfo("10"), (ParallelGroupInfo{"10", "tp", {"0", "1"}}));
    EXPECT_EQ(cache.GetParallelGroupInfo("11"), (ParallelGroupInfo{"11", "dp", {"0", "2"}}));
    // Group ids are matched whole, so "1" finds neither "10" nor "11".
    EXPECT_EQ(cache.GetParallelGroupInfo("1"), std::nullopt);

    ProfilerDbBuilder::SchemaOptions noMeta;
    noMeta.omittedTables = {"META_DATA"};
    // The cache is shared by the whole process and still holds group 10 from the first database.
    // Without clearing it, the last check would find that entry instead of showing that a file
    // without metadata adds none.
    cache.Clear();
    auto bare = Open(Build(Sample(noMeta), "no-meta"));
    ASSERT_NE(bare, nullptr);
    bare->LoadParallelGroupInfo();
    EXPECT_EQ(cache.GetParallelGroupInfo("10"), std::nullopt);
}

TEST_F(DbTraceHostTest, GroupReaderKeepsGroupsWithUnreadableParts)
{
    namespace Reader = Vorn::Module::Timeline::ParallelMetadataReader;
    Vorn::Test::LogCapture log;
    EXPECT_TRUE(Reader::ParseParallelGroupInfo("").empty());
    // Empty input counts as no groups, not as an error. This has to be checked before the later
    // calls, which do write to the log.
    EXPECT_TRUE(log.Records().empty());

    // Broken parts become empty values and the group itself is kept. The number 1 among the ranks
    // turns into "" so the other ranks keep their places, the numeric name becomes "", and "b",
    // which is not an object, gives a group with only its id.
    EXPECT_EQ(Reader::ParseParallelGroupInfo(R"({"a": {"global_ranks": ["0", 1, "2"], "group_name": 5}, "": {}, "b": 3})"),
              (std::vector<ParallelGroupInfo>{{"a", "", {"0", "", "2"}}, {"", "", {}}, {"b", "", {}}}));
    // Only the rank that is not text is logged; the numeric group name and the value of "b" pass
    // without this message.
    EXPECT_EQ(log.Count("JSON is not a string when getting string without key. Returning empty string."), 1U);

    // Valid JSON that is not an object and text that cannot be parsed both give no groups, but
    // each has its own log message.
    EXPECT_TRUE(Reader::ParseParallelGroupInfo("[1]").empty());
    EXPECT_TRUE(log.Contains("Fail to convert parallel group info, data in wrong format."));
    EXPECT_TRUE(Reader::ParseParallelGroupInfo("{").empty());
    EXPECT_TRUE(log.Contains("Fail to convert parallel group info, error: Error code:"));

    MetadataCache& cache = MetadataCache::Instance();
    // The cache is stricter than the reader: a group with an empty id is dropped. Within one
    // insert the later of two equal ids wins, and the second insert adds "h" without removing "g".
    // Lookups are case-sensitive, so "G" is not found.
    cache.Insert({{"", "skipped", {}}, {"g", "first", {"0"}}, {"g", "second", {"1"}}});
    cache.Insert({{"h", "other", {}}});
    EXPECT_EQ(cache.GetParallelGroupInfo("g"), (ParallelGroupInfo{"g", "second", {"1"}}));
    EXPECT_EQ(cache.GetParallelGroupInfo("G"), std::nullopt);
    EXPECT_EQ(cache.GetParallelGroupInfo(""), std::nullopt);
}

}  // namespace
}  // namespace DbTraceTest
