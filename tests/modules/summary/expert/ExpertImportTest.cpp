// The model information store and the import of an expert folder, in-process, over a cluster
// database built with the fixture builder and registered under a cluster path.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/BaseModule.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "tests/modules/summary/expert/ExpertFolder.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::ModuleRequestHandler;
using Vorn::Module::Summary::ExpertDataService;
using Vorn::Module::Summary::ModelInfo;
using Vorn::Test::WriteFile;

// The key that SetUp registers the database under and that Import passes on, so both reach the
// same cluster. Tests of an unknown cluster use "/no/such/cluster" instead.
const std::string CLUSTER = "/runs/expert-cluster";

// Gives 0 when no error is recorded, so the case tables can write 0 for "accepted" and compare
// every outcome with one EXPECT_EQ.
int RecordedCode()
{
    const auto recorded = ModuleRequestHandler::GetRequestContextError();
    return recorded.has_value() ? recorded->code : 0;
}

// Packs the five fields into one tuple, so a single EXPECT_EQ covers them all. The values are
// copied, so a temporary ModelInfo may be passed.
auto Sizes(const ModelInfo& info)
{
    return std::make_tuple(info.denseLayerList, info.moeLayer, info.rankNumber, info.expertNumber, info.modelLayer);
}

// Each test gets its own temporary folder and cluster database. Imports go through the service,
// while the checks read the database file with plain SQL, so they see what was really stored and
// not what the service reports.
class ExpertImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorded error outlives a single test, so it is cleared before and after each one;
        // otherwise RecordedCode could return the code of an earlier test.
        ModuleRequestHandler::ClearRequestContextError();
        clusterDb = Vorn::Test::MakeTextCluster(data.Path() / "cluster", false);
        pool.emplace(CLUSTER, clusterDb, Vorn::Module::Timeline::DataType::TEXT);
        // The lookup works by cluster path, so it has to follow the registration by the pool.
        database = Vorn::Module::Timeline::GetClusterDatabase(CLUSTER);
        ASSERT_NE(database, nullptr);
    }
    void TearDown() override { ModuleRequestHandler::ClearRequestContextError(); }

    // Clears the recorded error and the message first, so after several imports in one test both
    // belong to the last call alone.
    bool Import(const fs::path& folder, const std::string& version, std::string& error)
    {
        ModuleRequestHandler::ClearRequestContextError();
        error.clear();
        return ExpertDataService::ImportExpertData(folder.string(), version, error, CLUSTER);
    }

    std::vector<std::string> Rows(const std::string& sql) { return Vorn::Test::ReadSqlRows(clusterDb, sql); }
    // The sort makes positions predictable: "decode" sorts before "prefill", so the first row is
    // decode, rank 0, layer 0, slot 0, and the last is the highest slot of the last prefill layer
    // and rank.
    std::vector<std::string> HotspotRows(const std::string& version)
    {
        return Rows("SELECT modelStage, rankId, layer, localExpertId, visits FROM ExpertHotspotInfo WHERE version = '" +
                    version + "' ORDER BY modelStage, rankId, layer, localExpertId");
    }
    // Sorts by layer before rank, unlike HotspotRows, so the devices of one layer stand next to
    // each other: rows 0 and 1 are devices 0 and 1 of layer 0.
    std::vector<std::string> DeploymentRows(const std::string& version)
    {
        return Rows("SELECT modelStage, rankId, layer, expertList FROM ExpertDeploymentInfo WHERE version = '" +
                    version + "' ORDER BY modelStage, layer, rankId");
    }
    // Takes one or more ('key', 'value') tuples. Keys that are not named keep their value, so
    // calls within one test build on each other.
    void Store(const std::string& values)
    {
        Vorn::Test::WriteSqlDatabase(clusterDb.string(),
                                     "INSERT OR REPLACE INTO cluster_base_info(key, value) VALUES " + values + ";");
    }

    // Members are destroyed in reverse order, so the folder must be declared first: the database
    // handle and the pool are gone before the folder that holds their file.
    Vorn::Test::TempDir data{"pendrask-expert-import"};
    fs::path clusterDb;
    std::optional<Vorn::Test::ScopedClusterPool> pool;
    std::shared_ptr<Vorn::Module::VirtualClusterDatabase> database;
};

// ---- Model information ----

TEST_F(ExpertImport, ModelInfoReadsSavesAndKeepsZeroFieldsOut)
{
    EXPECT_EQ(ExpertDataService::ReadModelInfo(database), ModelInfo{});
    Store("('rankNumber', '8')");
    // The rank number in this update is 0, and a zero is not written: the 8 stored just before is
    // still there in the rows below.
    ASSERT_TRUE(ExpertDataService::SaveModelInfo({{0, 1, 2}, 58, 0, 256, 61}, database));
    EXPECT_EQ(Rows("SELECT key, value FROM cluster_base_info WHERE key IN ('denseLayerList', 'moeLayer', 'rankNumber', "
                   "'expertNumber', 'modelLayer') ORDER BY key"),
              (std::vector<std::string>{"denseLayerList|0,1,2", "expertNumber|256", "modelLayer|61", "moeLayer|58",
                                        "rankNumber|8"}));
    // The dense layer list differs from the numbers: an empty list does replace the stored
    // "0,1,2".
    ASSERT_TRUE(ExpertDataService::SaveModelInfo({}, database));
    EXPECT_TRUE(ExpertDataService::ReadModelInfo(database).denseLayerList.empty());
    // A list item that is no number becomes 0 in its place, so "3,x,5" still has three items, and
    // a text count such as "abc" reads as 0.
    Store("('denseLayerList', '3,x,5'), ('moeLayer', 'abc')");
    const ModelInfo read = ExpertDataService::ReadModelInfo(database);
    EXPECT_EQ(read.denseLayerList, (std::vector<int32_t>{3, 0, 5}));
    EXPECT_EQ(read.moeLayer, 0);
    // Querying an unknown cluster gives a default ModelInfo, whereas updating one fails with a
    // code, as the next test shows.
    EXPECT_EQ(Sizes(ExpertDataService::QueryModelInfo("/no/such/cluster")), Sizes(ModelInfo{}));
}

TEST_F(ExpertImport, ModelInfoUpdateChecks)
{
    struct Case {
        std::string stored;
        ModelInfo update;
        int code;  // 0: accepted
    };
    // With 8 ranks stored, an expert number other than the stored 64 is refused with 3304; with 0
    // ranks stored, 999 passes. The layer rule needs modelLayer to be at least dense plus MoE
    // layers: 3 + 58 = 61, so 61 and 70 pass while 60 and -1 give 3305.
    const std::vector<Case> cases = {
        {"('rankNumber', '8'), ('expertNumber', '64')", {{}, 0, 0, 128, 10}, 3304},
        {"('rankNumber', '8'), ('expertNumber', '64')", {{}, 0, 0, 64, 10}, 0},
        {"('rankNumber', '0'), ('expertNumber', '64')", {{}, 0, 0, 999, 10}, 0},
        {"('moeLayer', '58'), ('rankNumber', '0')", {{0, 1, 2}, 0, 0, 1, 61}, 0},
        {"('moeLayer', '58'), ('rankNumber', '0')", {{0, 1, 2}, 0, 0, 1, 70}, 0},
        {"('moeLayer', '58'), ('rankNumber', '0')", {{0, 1, 2}, 0, 0, 1, 60}, 3305},
        {"('moeLayer', '58'), ('rankNumber', '0')", {{0, 1, 2}, 0, 0, 1, -1}, 3305},
    };
    // The cases share one database and run in order, so keys left by earlier cases stay unless a
    // later one stores them again.
    for (const Case& c : cases) {
        Store(c.stored);
        ModuleRequestHandler::ClearRequestContextError();
        std::string error;
        EXPECT_EQ(ExpertDataService::UpdateModelInfo(CLUSTER, c.update, error), c.code == 0) << c.stored;
        EXPECT_EQ(RecordedCode(), c.code) << c.stored << " " << c.update.modelLayer;
        if (c.code == 0) {
            const ModelInfo stored = ExpertDataService::ReadModelInfo(database);
            EXPECT_EQ(stored.expertNumber, c.update.expertNumber);
            EXPECT_EQ(stored.modelLayer, c.update.modelLayer);
            EXPECT_EQ(stored.denseLayerList, c.update.denseLayerList);
        }
    }
    // The last case leaves 3305 recorded, which has to go before the code of the next call is
    // checked.
    ModuleRequestHandler::ClearRequestContextError();
    std::string error;
    EXPECT_FALSE(ExpertDataService::UpdateModelInfo("/no/such/cluster", {}, error));
    EXPECT_EQ(error, "Fail to update model info, database not exist.");
    EXPECT_EQ(RecordedCode(), 3001);
}

// ---- Import ----

TEST_F(ExpertImport, ACompleteFolderReplacesTheVersionsRowsAndMergesTheSizes)
{
    // Stored in advance because the imported files carry no dense layers. The merge adds these
    // three to the four MoE layers, which gives the model layer count of 7 checked below.
    Store("('denseLayerList', '0,1,2')");
    const fs::path folder = data.Path() / "job";
    Vorn::Test::WriteExpertFolder(folder);
    std::string error;
    ASSERT_TRUE(Import(folder, "v1", error)) << error;
    const auto hotspots = HotspotRows("v1");
    // 4 layers x 2 slots per file, from the last four lines.
    ASSERT_EQ(hotspots.size(), 4u * 2u * 4u);
    EXPECT_EQ(hotspots.front(), "decode|0|0|0|" + std::to_string(Vorn::Test::Visits("decode", 0, 2, 0)));
    EXPECT_EQ(hotspots.back(), "prefill|1|3|1|" + std::to_string(Vorn::Test::Visits("prefill", 1, 5, 1)));
    const auto deployments = DeploymentRows("v1");
    ASSERT_EQ(deployments.size(), 2u * 4u * 2u);
    EXPECT_EQ(deployments[0], "decode|0|0|0,1");
    EXPECT_EQ(deployments[1], "decode|1|0|2,3");
    EXPECT_EQ(Sizes(ExpertDataService::ReadModelInfo(database)),
              Sizes(ModelInfo{{0, 1, 2}, 4, 2, 4, 3 + Vorn::Test::EXPERT_MOE_LAYERS}));

    // Again: the same rows. Another version leaves these.
    ASSERT_TRUE(Import(folder, "v1", error)) << error;
    // Equal rows, not twice as many, show that an import replaces the rows of its version and does
    // not append to them.
    EXPECT_EQ(HotspotRows("v1"), hotspots);
    EXPECT_EQ(DeploymentRows("v1"), deployments);
    ASSERT_TRUE(Import(folder, "v2", error)) << error;
    EXPECT_EQ(HotspotRows("v1"), hotspots);
    EXPECT_EQ(HotspotRows("v2").size(), hotspots.size());

    // A deployment file alone replaces only the deployment rows.
    const fs::path only = data.Path() / "only";
    // Three layers of four devices give 12 rows and experts 0 to 7. The sizes read back are then
    // 3, 4 and 8, so the merge overwrites the 4, 2 and 4 of the earlier import and does not
    // compare against them.
    WriteFile(only / "prefill_global_deployment.json", Vorn::Test::DeploymentJson(3, 4));
    ASSERT_TRUE(Import(only, "v1", error)) << error;
    EXPECT_EQ(HotspotRows("v1"), hotspots);
    EXPECT_EQ(DeploymentRows("v1").size(), 3u * 4u);
    const ModelInfo info = ExpertDataService::ReadModelInfo(database);
    EXPECT_EQ(std::make_tuple(info.moeLayer, info.rankNumber, info.expertNumber), std::make_tuple(3, 4, 8));
}

TEST_F(ExpertImport, RefusalsAndTheirCodes)
{
    const fs::path folder = data.Path() / "job";
    Vorn::Test::WriteExpertFolder(folder);
    std::string error;
    ASSERT_TRUE(Import(folder, "v1", error));
    const auto hotspots = HotspotRows("v1");

    // A hotspot file needs the configuration beside it. Without one the import finds nothing to
    // parse, and the rows of the earlier import stay.
    const fs::path csvOnly = data.Path() / "csv";
    WriteFile(csvOnly / "decode_0.csv", "1,2\n");
    EXPECT_FALSE(Import(csvOnly, "v1", error));
    EXPECT_EQ(error, "No parsable files found");
    EXPECT_EQ(RecordedCode(), 2106);
    EXPECT_EQ(HotspotRows("v1"), hotspots);

    // The reverse also fails: a configuration with no data files counts as nothing to import.
    const fs::path configOnly = data.Path() / "config";
    WriteFile(configOnly / "model_gen_config.json", "{\"num_moe_layers\":4}");
    EXPECT_FALSE(Import(configOnly, "v1", error));
    EXPECT_EQ(RecordedCode(), 2106);

    EXPECT_FALSE(Import(data.Path() / "missing", "v1", error));
    EXPECT_EQ(RecordedCode(), 2105);

    // Import always passes CLUSTER, so this call goes to the service directly and has to do the
    // clearing itself.
    ModuleRequestHandler::ClearRequestContextError();
    error.clear();
    EXPECT_FALSE(ExpertDataService::ImportExpertData(folder.string(), "v1", error, "/no/such/cluster"));
    EXPECT_EQ(error, "Cluster database is not exist.");
    EXPECT_EQ(RecordedCode(), 3001);
}

TEST_F(ExpertImport, DisagreeingSizesFailAfterBothKindsWereReplaced)
{
    const fs::path folder = data.Path() / "job";
    Vorn::Test::WriteExpertFolder(folder);
    std::string error;
    ASSERT_TRUE(Import(folder, "v1", error));
    const fs::path bad = data.Path() / "bad";
    // 58 lines for 58 layers means every line is kept, while the deployment file describes 57
    // layers. The two kinds are each valid and disagree only when their sizes are merged.
    WriteFile(bad / "model_gen_config.json", "{\"num_moe_layers\":58}");
    std::string csv;
    for (int line = 0; line < 58; ++line) {
        csv += "1,2\n";
    }
    WriteFile(bad / "decode_0.csv", csv);
    WriteFile(bad / "decode_1.csv", csv);
    WriteFile(bad / "decode_global_deployment.json", Vorn::Test::DeploymentJson(57, 2));
    EXPECT_FALSE(Import(bad, "v1", error));
    EXPECT_EQ(RecordedCode(), 2106);
    // The failed import has already written its rows: 58 layers x 2 slots x 2 ranks = 232 hotspot
    // rows and 57 x 2 = 114 deployment rows. The prefill rows of the first import are gone as
    // well.
    EXPECT_EQ(HotspotRows("v1").size(), 58u * 2u * 2u);
    EXPECT_EQ(DeploymentRows("v1").size(), 57u * 2u);
}

TEST_F(ExpertImport, AnUnreadableConfigurationStopsBeforeAnythingIsDeleted)
{
    const fs::path folder = data.Path() / "job";
    Vorn::Test::WriteExpertFolder(folder);
    std::string error;
    ASSERT_TRUE(Import(folder, "v1", error));
    const auto hotspots = HotspotRows("v1");
    const auto deployments = DeploymentRows("v1");
    struct Case {
        std::string config;
        int code;
    };
    // Truncated JSON yields a message but no code, hence the 0; the other three record 4301. The
    // folder's data files stay valid throughout, so only the configuration can cause the refusal.
    for (const Case& c : {Case{"", 4301}, Case{"{\"num_moe_layers\":", 0}, Case{"[4]", 4301},
                          Case{"{\"num_moe_layers\":-1}", 4301}}) {
        WriteFile(folder / "model_gen_config.json", c.config);
        EXPECT_FALSE(Import(folder, "v1", error)) << c.config;
        EXPECT_FALSE(error.empty()) << c.config;
        EXPECT_EQ(RecordedCode(), c.code) << c.config;
        EXPECT_EQ(HotspotRows("v1"), hotspots) << c.config;
        EXPECT_EQ(DeploymentRows("v1"), deployments) << c.config;
    }
}

TEST_F(ExpertImport, OutsideTextIsStoredAsBoundText)
{
    const fs::path folder = data.Path() / "job";
    Vorn::Test::WriteExpertFolder(folder);
    // Four lines for four MoE layers make the first line layer 0. Its first cell is no number and
    // is stored as 0 visits, its second as 7, so exactly one row matches the query below.
    WriteFile(folder / "decode_0.csv", "';DROP TABLE ExpertHotspotInfo;--,7\n1,2\n3,4\n5,6\n");
    std::string error;
    const std::string version = "v'1;--";
    ASSERT_TRUE(Import(folder, version, error)) << error;
    // The doubled quote is how SQL writes the single quote in the version. That the query still
    // finds the table shows the cell text was not run as a statement.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM ExpertHotspotInfo WHERE version = 'v''1;--' AND visits = 0 AND layer = 0 "
                   "AND rankId = 0 AND modelStage = 'decode'"),
              std::vector<std::string>{"1"});
}

TEST_F(ExpertImport, LayerCountsOfTheMergeHaveLimits)
{
    Store("('denseLayerList', '0,1,2'), ('modelLayer', '40')");
    // Three dense layers plus 58 MoE layers replace the stored 40 with 61.
    ASSERT_TRUE(ExpertDataService::MergeImportedModelInfo({{"decode", {{}, 58, 2, 4, 0}}}, {}, database));
    EXPECT_EQ(ExpertDataService::ReadModelInfo(database).modelLayer, 61);
    // 3 + 2147483647 does not fit in 32 bits, so the sum stops at 2147483647 instead of wrapping
    // to a negative count.
    ASSERT_TRUE(ExpertDataService::MergeImportedModelInfo({{"decode", {{}, 2147483647, 2, 4, 0}}}, {}, database));
    EXPECT_EQ(ExpertDataService::ReadModelInfo(database).modelLayer, 2147483647);
    // The same stage has 2 ranks in one map and 4 in the other, so the merge fails. An empty map,
    // as in the calls above, has nothing to disagree with.
    EXPECT_FALSE(ExpertDataService::MergeImportedModelInfo({{"decode", {{}, 3, 2, 4, 0}}},
                                                           {{"decode", {{}, 3, 4, 4, 0}}}, database));
}

}  // namespace
