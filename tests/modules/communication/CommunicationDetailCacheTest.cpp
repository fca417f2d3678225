// The communication-detail cache converted from a rank's "communication.json".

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
    void WriteJson(const std::string& text)
    {
        std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::optional<std::string> Build() { return BuildCommunicationDetailCache(basePath, jsonPath); }

    std::vector<std::string> Rows(const std::string& sql) { return Vorn::Test::ReadSqlRows(basePath + SUFFIX, sql); }

    static constexpr const char* SUFFIX = ".communication_detail.db";
    Vorn::Test::TempDir folder;
    std::string basePath = (folder / "rank0.db").string();
    std::string jsonPath = (folder / "communication.json").string();
};

TEST_F(CommunicationDetailCacheTest, TheJsonBecomesOneRowPerTimeAndTransportObjectOfTheTwoFamilies)
{
    WriteJson(COMMUNICATION_JSON);
    ASSERT_EQ(Build(), basePath + SUFFIX);
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerTime ORDER BY rowid"),
              (std::vector<std::string>{"step1|allReduce@12|34|1.5|0.25", "step1|send_5||3.0|NULL"}));
    EXPECT_EQ(Rows("SELECT * FROM CommAnalyzerBandwidth ORDER BY rowid"),
              (std::vector<std::string>{"step1|allReduce@12|34|RDMA|1.5|2.0|0.0", "step1|allReduce@12|34|SDMA|NULL|NULL|8.0",
                                        "step1|allReduce@12|34|PCIE|NULL|NULL|NULL"}));
    EXPECT_EQ(Rows("SELECT source_path = '" + fs::absolute(jsonPath).lexically_normal().string() +
                   "', source_size, schema_version FROM TimelineCommunicationDetailMeta"),
              (std::vector<std::string>{"1|" + std::to_string(fs::file_size(jsonPath)) + "|1"}));
    EXPECT_FALSE(fs::exists(basePath + SUFFIX + ".tmp"));
}

TEST_F(CommunicationDetailCacheTest, AnUnchangedJsonReusesTheCacheAndATouchedOneRebuildsIt)
{
    WriteJson(COMMUNICATION_JSON);
    ASSERT_TRUE(Build());
    const std::string cache = basePath + SUFFIX;
    Vorn::Test::WriteSqlDatabase(cache, "INSERT INTO CommAnalyzerTime VALUES ('marker', '', '', 0, 0);");
    ASSERT_EQ(Build(), cache);
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"1"}));

    fs::last_write_time(jsonPath, fs::last_write_time(jsonPath) + std::chrono::seconds(5));
    ASSERT_EQ(Build(), cache);
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"0"}));
}

TEST_F(CommunicationDetailCacheTest, ACacheWithAnUnexpectedMetadataRowIsRebuilt)
{
    WriteJson(COMMUNICATION_JSON);
    const std::vector<std::string> damages = {
        "INSERT INTO TimelineCommunicationDetailMeta SELECT * FROM TimelineCommunicationDetailMeta;",
        "DELETE FROM TimelineCommunicationDetailMeta;",
        "UPDATE TimelineCommunicationDetailMeta SET schema_version = 2;",
        "DROP TABLE CommAnalyzerBandwidth;",
    };
    for (const std::string& damage : damages) {
        SCOPED_TRACE(damage);
        ASSERT_TRUE(Build());
        Vorn::Test::WriteSqlDatabase(basePath + SUFFIX, damage + "INSERT INTO CommAnalyzerTime VALUES ('marker', '', '', 0, 0);");
        ASSERT_TRUE(Build());
        EXPECT_EQ(Rows("SELECT count(*) FROM TimelineCommunicationDetailMeta"), (std::vector<std::string>{"1"}));
        EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime WHERE step = 'marker'"), (std::vector<std::string>{"0"}));
    }
}

TEST_F(CommunicationDetailCacheTest, FailedBuildsLeaveNoFilesAndLogOnlyTheParseError)
{
    WriteJson(std::string(COMMUNICATION_JSON) + " trailing");
    {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(Build(), std::nullopt);
        EXPECT_TRUE(log.Contains("Failed to parse single-rank communication.json. error offset:"));
    }
    WriteJson(std::string(300, '[') + std::string(300, ']'));
    EXPECT_EQ(Build(), std::nullopt);
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        EXPECT_EQ(entry.path().filename(), "communication.json");
    }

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
    std::ofstream(tmp + "-journal") << "stale";
    ASSERT_TRUE(Build());
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(tmp + "-journal"));
    EXPECT_EQ(Rows("SELECT count(*) FROM CommAnalyzerTime"), (std::vector<std::string>{"2"}));
}

}  // namespace
