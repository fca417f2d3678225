// The communication-detail cache converted from a rank's "communication.json".

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationDetailCache.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::Communication::BuildCommunicationDetailCache;
using Vorn::Module::Communication::BuildCommunicationDetailDatabase;
using Vorn::Module::Communication::GetCommunicationJsonFingerprint;

// Checks how a rank's JSON becomes a SQLite cache beside the rank's database path, when that cache
// is reused and what a failed build leaves behind. The fixture writes the JSON, runs the build and
// reads the tables back as text rows. Reuse is made visible by a 'marker' row planted in the
// finished cache: it survives a reuse and disappears in a rebuild. Failure tests look at the
// returned optional, the log and the files left in the folder. This sample mixes numbers, numeric
// strings, unusable values and objects that must be skipped.
constexpr const char* COMMUNICATION_JSON = R"json({
  "step1": {
    "collective": {
      "allReduce@12@34": {
        "Communication Time Info": {"Transit Time(ms)": 1.5, "Wait Time(ms)": "0.25", "Elapse Time(ms)": 9},
        "Communication Bandwidth Info": {
          "RDMA": {"Transit Size(MB)": "1.5", "Transit Time(ms)": 2, "Bandwidth(GB/s)": ""},
          "SDMA": {"Transit Size(MB)": "1.5 GB", "Size Distribution": {"4": [1, 2]}, "Bandwidth(GB/s)": 8},
          "PCIE": {}
        }
      },
      "Total Op Info": {"Communication Time Info": {"Transit Time(ms)": 99, "Wait Time(ms)": 99}}
    },
    "p2p": {
      "send_5": {"Communication Time Info": {"Transit Time(ms)": 3, "Wait Time(ms)": [7]}}
    },
    "other": {
      "hidden@1": {"Communication Time Info": {"Transit Time(ms)": 4, "Wait Time(ms)": 4}}
    }
  }
})json";

class CommunicationDetailCacheTest : public ::testing::Test {
protected:
    // Truncates, so a second call replaces the whole file. The stream closes on return, so the
    // text is on disk before a build reads it.
    void WriteJson(const std::string& text)
    {
        std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::optional<std::string> Build() { return BuildCommunicationDetailCache(basePath, jsonPath); }

    // Cells come back joined by '|', with SQL NULL as the word NULL and an empty string as
    // nothing: "step1|send_5||3.0|NULL" has an empty group and no wait time.
    std::vector<std::string> Rows(const std::string& sql) { return Vorn::Test::ReadSqlRows(basePath + SUFFIX, sql); }

    static constexpr const char* SUFFIX = ".communication_detail.db";
    // Must stay declared before the two paths: members are initialised in declaration order and
    // both initialisers use the folder. The tests never create rank0.db itself, its path only
    // gives the cache its prefix.
    Vorn::Test::TempDir folder;
    std::string basePath = (folder / "rank0.db").string();
    std::string jsonPath = (folder / "communication.json").string();
};

TEST_F(CommunicationDetailCacheTest, TheJsonBecomesOneRowPerTimeAndTransportObjectOfTheTwoFamilies)
{
    WriteJson(COMMUNICATION_JSON);
    ASSERT_EQ(Build(), basePath + SUFFIX);
    // The operator key is cut at its last '@', so "allReduce@12@34" gives "allReduce@12" and group
    // "34", while "send_5" gets an empty group. The numeric string "0.25" is stored as a number
    // and the array [7] as NULL. "Total Op Info" and the "other" family give no row.
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerTime ORDER BY rowid"),
              (std::vector<std::string>{"step1|allReduce@12|34|1.5|0.25", "step1|send_5||3.0|NULL"}));
    // An empty string counts as 0.0, but text with a unit ("1.5 GB") and an absent key both become
    // NULL. The empty PCIE object still gets its row, and send_5 has none because it carries no
    // bandwidth object.
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerBandwidth ORDER BY rowid"),
              (std::vector<std::string>{"step1|allReduce@12|34|RDMA|1.5|2.0|0.0", "step1|allReduce@12|34|SDMA|NULL|NULL|8.0",
                                        "step1|allReduce@12|34|PCIE|NULL|NULL|NULL"}));
    // The path is compared inside SQL, so the leading 1 means that the stored source path equals
    // the absolute, normalised one.
    EXPECT_EQ(Rows("SELECT source_path = '" + fs::absolute(jsonPath).lexically_normal().string() +
                   "', source_size, schema_version FROM TimelineCommunicationDetailMeta"),
              (std::vector<std::string>{"1|" + std::to_string(fs::file_size(jsonPath)) + "|1"}));
    EXPECT_FALSE(fs::exists(basePath + SUFFIX + ".tmp"));

    // The source's last write in 100 ns units since 1601, the two indexes, no journal left.
    struct stat attributes {};
    ASSERT_EQ(::stat(jsonPath.c_str(), &attributes), 0);
    // Worked example: a write at 1 s and 250 ns after 1970 gives (1 + 11644473600) * 10000000 + 2
    // = 116444736010000002. The division drops the remainder below 100 ns.
    const int64_t fileTime = (static_cast<int64_t>(attributes.st_mtim.tv_sec) + 11644473600LL) * 10000000LL +
                             attributes.st_mtim.tv_nsec / 100;
    EXPECT_EQ(Rows("SELECT source_mtime FROM TimelineCommunicationDetailMeta"),
              (std::vector<std::string>{std::to_string(fileTime)}));
    EXPECT_EQ(Rows("SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"idx_comm_detail_bandwidth_op", "idx_comm_detail_time_op"}));
    // WAL mode is recorded in the database file and would show up here on a later connection.
    EXPECT_EQ(Rows("PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
    for (const char* sidecar : {"-journal", "-wal", "-shm"}) {
        EXPECT_FALSE(fs::exists(basePath + SUFFIX + sidecar)) << sidecar;
    }
}

TEST_F(CommunicationDetailCacheTest, ValuesAndKeysAreStoredAsTheFileHasThem)
{
    WriteJson(R"json({"step 7 é": {"collective": {"a@g": {
        "Communication Time Info": {"Transit Time(ms)": "1e999", "Wait Time(ms)": "", "Other": 5},
        "Communication Bandwidth Info": {"SIO": {"Transit Size(MB)": "2.5", "Transit Time(ms)": "1e999",
            "Bandwidth(GB/s)": "1.5 GB"}}}}}})json");
    ASSERT_TRUE(Build());
    // "1e999" is beyond the range of a double and is stored as NULL, unlike the empty string,
    // which becomes 0.0. The step key keeps its spaces and its two UTF-8 bytes for the accented
    // letter.
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerTime"), (std::vector<std::string>{"step 7 \xc3\xa9|a|g|NULL|0.0"}));
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerBandwidth"),
              (std::vector<std::string>{"step 7 \xc3\xa9|a|g|SIO|2.5|NULL|NULL"}));
}

TEST_F(CommunicationDetailCacheTest, AReusedCacheIsNotWrittenAndLogsNothing)
{
    WriteJson(COMMUNICATION_JSON);
    ASSERT_TRUE(Build());
    const std::string cache = basePath + SUFFIX;
    const auto size = fs::file_size(cache);
    const auto written = fs::last_write_time(cache);
    {
        Vorn::Test::LogCapture log;
        ASSERT_EQ(Build(), cache);
        EXPECT_TRUE(log.Records().empty());
    }
    EXPECT_EQ(fs::file_size(cache), size);
    EXPECT_EQ(fs::last_write_time(cache), written);

    // Another size rebuilds.
    Vorn::Test::WriteSqlDatabase(cache, "INSERT INTO CommAnalyzerTime VALUES ('marker', '', '', 0, 0);");
    // The extra newline is legal JSON whitespace, so the content parses as before and the file is
    // just one byte longer.
    WriteJson(std::string(COMMUNICATION_JSON) + "\n");
    ASSERT_EQ(Build(), cache);
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"0"}));
}

TEST_F(CommunicationDetailCacheTest, AnUnchangedJsonReusesTheCacheAndATouchedOneRebuildsIt)
{
    WriteJson(COMMUNICATION_JSON);
    ASSERT_TRUE(Build());
    const std::string cache = basePath + SUFFIX;
    // The row exists in the cache alone and not in the JSON, so counting it later tells a reused
    // file (1) from a rebuilt one (0).
    Vorn::Test::WriteSqlDatabase(cache, "INSERT INTO CommAnalyzerTime VALUES ('marker', '', '', 0, 0);");
    ASSERT_EQ(Build(), cache);
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"1"}));

    // Content and size stay the same, so the modification time alone must trigger the rebuild.
    // Shifting it by five seconds does not depend on the file system's clock resolution.
    fs::last_write_time(jsonPath, fs::last_write_time(jsonPath) + std::chrono::seconds(5));
    ASSERT_EQ(Build(), cache);
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"0"}));
}

TEST_F(CommunicationDetailCacheTest, ACacheWithAnUnexpectedMetadataRowIsRebuilt)
{
    WriteJson(COMMUNICATION_JSON);
    // In order: two metadata rows, none, another schema version, and a missing data table beside
    // intact metadata.
    const std::vector<std::string> damages = {
        "INSERT INTO TimelineCommunicationDetailMeta SELECT * FROM TimelineCommunicationDetailMeta;",
        "DELETE FROM TimelineCommunicationDetailMeta;",
        "UPDATE TimelineCommunicationDetailMeta SET schema_version = 2;",
        "DROP TABLE CommAnalyzerBandwidth;",
    };
    for (const std::string& damage : damages) {
        SCOPED_TRACE(damage);
        ASSERT_TRUE(Build());
        // Each damage leaves CommAnalyzerTime in place, so the marker insert that follows it
        // works. The source is untouched, so only the damage can cause the rebuild.
        Vorn::Test::WriteSqlDatabase(basePath + SUFFIX, damage + "INSERT INTO CommAnalyzerTime VALUES ('marker', '', '', 0, 0);");
        ASSERT_TRUE(Build());
        EXPECT_EQ(Rows("SELECT count(*) FROM TimelineCommunicationDetailMeta"), (std::vector<std::string>{"1"}));
        EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"0"}));
    }
}

TEST_F(CommunicationDetailCacheTest, FailedBuildsLeaveNoFilesAndLogOnlyTheParseError)
{
    // A complete document followed by more text is rejected as a whole, not read up to its end.
    WriteJson(std::string(COMMUNICATION_JSON) + " trailing");
    {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(Build(), std::nullopt);
        EXPECT_TRUE(log.Contains("Failed to parse single-rank communication.json. error offset:"));
    }
    // Balanced brackets, 300 arrays deep: well-formed text that still yields no cache.
    WriteJson(std::string(300, '[') + std::string(300, ']'));
    EXPECT_EQ(Build(), std::nullopt);
    // The source must be the only entry, which rules out a cache, a temporary file and a journal
    // at once.
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        EXPECT_EQ(entry.path().filename(), "communication.json");
    }

    // The JSON is valid again, so the refusals below come from the paths: a relative base, a base
    // directly under the root, an empty source and an absent one. None of them logs.
    WriteJson(COMMUNICATION_JSON);
    Vorn::Test::LogCapture log;
    EXPECT_EQ(BuildCommunicationDetailCache("rank0.db", jsonPath), std::nullopt);
    EXPECT_EQ(BuildCommunicationDetailCache("/rank0.db", jsonPath), std::nullopt);
    EXPECT_EQ(BuildCommunicationDetailCache(basePath, ""), std::nullopt);
    EXPECT_EQ(BuildCommunicationDetailCache(basePath, (folder / "absent.json").string()), std::nullopt);
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(CommunicationDetailCacheTest, AStaleTemporaryFileIsReplaced)
{
    WriteJson(COMMUNICATION_JSON);
    const std::string tmp = basePath + SUFFIX + ".tmp";
    std::ofstream(tmp) << "left by an interrupted build";
    // SQLite ties a "-journal" file to the database of the same name, so a leftover one has to go
    // together with the temporary file.
    std::ofstream(tmp + "-journal") << "stale";
    ASSERT_TRUE(Build());
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(tmp + "-journal"));
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime"), (std::vector<std::string>{"2"}));
}

TEST_F(CommunicationDetailCacheTest, FailuresKeepTheOldCache)
{
    WriteJson(COMMUNICATION_JSON);
    ASSERT_TRUE(Build());
    const std::string cache = basePath + SUFFIX;
    // Taken before the source is spoiled, to show that a failed parse leaves the published rows as
    // they were.
    const std::vector<std::string> before = Rows("SELECT * FROM CommAnalyzerTime");

    WriteJson(std::string(COMMUNICATION_JSON) + " trailing");
    {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(Build(), std::nullopt);
        EXPECT_TRUE(log.Contains("Failed to parse single-rank communication.json. error offset:"));
        EXPECT_TRUE(log.Contains("error code:"));
    }
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerTime"), before);
    EXPECT_FALSE(fs::exists(cache + ".tmp"));

    // The source changes between the parse and the second fingerprint: no cache from it.
    WriteJson(COMMUNICATION_JSON);
    const auto fingerprint = GetCommunicationJsonFingerprint(jsonPath);
    ASSERT_TRUE(fingerprint);
    // The callback rewrites the file two bytes longer, so its size no longer matches the
    // fingerprint passed in, even if both writes share a timestamp. The build must then return
    // false and remove its temporary file and journal.
    const bool built = BuildCommunicationDetailDatabase(cache + ".tmp", jsonPath, *fingerprint,
                                                        [this] { WriteJson(std::string(COMMUNICATION_JSON) + "  "); });
    EXPECT_FALSE(built);
    EXPECT_FALSE(fs::exists(cache + ".tmp"));
    EXPECT_FALSE(fs::exists(cache + ".tmp-journal"));
    ASSERT_EQ(Build(), cache);  // the next call builds from the file as it is now
    EXPECT_EQ(Rows("SELECT source_size FROM TimelineCommunicationDetailMeta"),
              (std::vector<std::string>{std::to_string(fs::file_size(jsonPath))}));
}

TEST_F(CommunicationDetailCacheTest, ACachePathThatCannotBeReplacedGivesNothing)
{
    WriteJson(COMMUNICATION_JSON);
    const std::string cache = basePath + SUFFIX;
    // A file cannot be renamed over a directory, so the build gets as far as publishing and fails
    // there. The inner directory shows afterwards that nothing was cleared to make room.
    fs::create_directories(fs::path(cache) / "inside");
    Vorn::Test::LogCapture log;
    EXPECT_EQ(Build(), std::nullopt);
    EXPECT_TRUE(log.Contains("Failed to publish communication detail cache. error code:"));
    EXPECT_FALSE(fs::exists(cache + ".tmp"));
    EXPECT_TRUE(fs::is_directory(fs::path(cache) / "inside"));
}

TEST_F(CommunicationDetailCacheTest, AMillionNestedObjectsAreAParseError)
{
    std::string nested;
    constexpr size_t LEVELS = 1000000;
    // Each level takes five bytes to open and one to close, hence six.
    nested.reserve(LEVELS * 6);
    for (size_t level = 0; level < LEVELS; ++level) {
        nested += "{\"a\":";
    }
    nested += "1";
    nested.append(LEVELS, '}');
    WriteJson(nested);
    Vorn::Test::LogCapture log;
    // The braces balance, so depth is the only unusual thing about this text. It must end in an
    // ordinary logged parse error, not in an exhausted call stack.
    EXPECT_EQ(Build(), std::nullopt);
    EXPECT_TRUE(log.Contains("Failed to parse single-rank communication.json. error offset:"));
    EXPECT_FALSE(fs::exists(basePath + SUFFIX));
}

}  // namespace
