// The three expert-data commands as the front end meets them: the test build of the backend,
// a cluster database from the fixture builder registered with "test/registerCluster", an
// expert folder generated in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "tests/modules/summary/expert/ExpertFolder.h"
#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::SummarySession;

const std::string IMPORT = "summary/importExpertData";
const std::string HOTSPOT = "summary/queryExpertHotspot";
const std::string MODEL_INFO = "summary/queryModelInfo";

std::string DenseList(const std::vector<int>& layers)
{
    std::string text = "[";
    for (size_t i = 0; i < layers.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(layers[i]);
    }
    return text + "]";
}

class ExpertCommandsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
        const fs::path folder = data.Path() / "cluster";
        const auto db = Vorn::Test::MakeTextCluster(folder, true);
        cluster = folder.string();
        ASSERT_TRUE(session.RegisterCluster(cluster, db));
        experts = data.Path() / "experts";
        Vorn::Test::WriteExpertFolder(experts);
    }

    rapidjson::Document Import(const std::string& filePath, const std::string& version, const std::string& clusterPath)
    {
        return session.Ask(IMPORT, "{\"filePath\":" + SummarySession::Quote(filePath) +
                                       ",\"version\":" + SummarySession::Quote(version) +
                                       ",\"clusterPath\":" + SummarySession::Quote(clusterPath) + "}");
    }
    rapidjson::Document Hotspot(const std::string& version, int layerNum, int expertNum, const std::string& dense,
                                const std::string& clusterPath)
    {
        return session.Ask(HOTSPOT, "{\"modelStage\":\"decode\",\"version\":" + SummarySession::Quote(version) +
                                        ",\"layerNum\":" + std::to_string(layerNum) +
                                        ",\"expertNum\":" + std::to_string(expertNum) + ",\"denseLayerList\":" +
                                        dense + ",\"clusterPath\":" + SummarySession::Quote(clusterPath) + "}");
    }
    rapidjson::Document ModelInfo(const std::string& clusterPath)
    {
        return session.Ask(MODEL_INFO, "{\"clusterPath\":" + SummarySession::Quote(clusterPath) + "}");
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-expert-e2e"};
    std::string cluster;
    fs::path experts;
};

TEST_F(ExpertCommandsEndToEnd, ImportThenModelInfoThenTheHeatMap)
{
    const auto imported = Import(experts.string(), "v1", cluster);
    ASSERT_TRUE(imported.IsObject());
    ASSERT_TRUE(imported["result"].GetBool()) << SummarySession::ErrorMessage(imported);
    EXPECT_TRUE(imported["body"]["result"].GetBool());
    EXPECT_STREQ(imported["body"]["msg"].GetString(), "");

    const auto info = ModelInfo(cluster);
    ASSERT_TRUE(info["result"].GetBool());
    // Nothing dense stored yet: the model's layers are its four MoE layers; 2 ranks x 2 slots.
    EXPECT_EQ(info["body"]["layerNum"].GetInt(), 4);
    EXPECT_EQ(info["body"]["expertNum"].GetInt(), 4);
    EXPECT_TRUE(info["body"]["denseLayerList"].GetArray().Empty());

    // One dense layer in front of the four MoE layers.
    const auto view = Hotspot("v1", 5, 4, "[0]", cluster);
    ASSERT_TRUE(view["result"].GetBool()) << SummarySession::ErrorMessage(view);
    const auto& cells = view["body"]["hotspotInfos"];
    ASSERT_EQ(cells.Size(), 5u * 4u);
    for (rapidjson::SizeType index = 0; index < cells.Size(); ++index) {
        const auto& cell = cells[index];
        const int layer = static_cast<int>(index / 4);
        const int column = static_cast<int>(index % 4);
        EXPECT_EQ(cell["layer"].GetInt(), layer);
        EXPECT_EQ(cell["expertIndex"].GetInt(), column);
        EXPECT_EQ(cell["rankId"].GetInt(), column / 2);
        if (layer == 0) {
            EXPECT_EQ(cell["expertId"].GetInt(), -1);
            EXPECT_EQ(cell["visits"].GetUint64(), 0u);
        } else {
            // MoE layer layer - 1 holds the file's line layer - 1 + 2 (the last four of six).
            EXPECT_EQ(cell["visits"].GetUint64(), Vorn::Test::Visits("decode", column / 2, layer + 1, column % 2));
            EXPECT_EQ(cell["expertId"].GetInt(), column);  // the deployment puts 2r, 2r + 1 on rank r
        }
    }
    const auto stored = ModelInfo(cluster);
    EXPECT_EQ(stored["body"]["layerNum"].GetInt(), 5);
    EXPECT_EQ(stored["body"]["denseLayerList"].Size(), 1u);

    // The expert count cannot change once ranks are stored.
    const auto changed = Hotspot("v1", 5, 8, "[0]", cluster);
    EXPECT_FALSE(changed["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorCode(changed), 3304);
    EXPECT_TRUE(!changed["body"].HasMember("hotspotInfos") || changed["body"]["hotspotInfos"].Empty());
}

// Hotspot files of one line per MoE layer saved with a UTF-8 byte-order mark: the first
// line is a layer's visits all the same.
TEST_F(ExpertCommandsEndToEnd, HotspotFilesWithAByteOrderMarkKeepTheirFirstLayer)
{
    for (const std::string stage : {"prefill", "decode"}) {
        for (int rank = 0; rank < 2; ++rank) {
            Vorn::Test::WriteFile(experts / (stage + "_" + std::to_string(rank) + ".csv"),
                                  "\xEF\xBB\xBF" + Vorn::Test::HotspotCsv(stage, rank, Vorn::Test::EXPERT_MOE_LAYERS));
        }
    }
    const auto imported = Import(experts.string(), "v1", cluster);
    ASSERT_TRUE(imported["result"].GetBool()) << SummarySession::ErrorMessage(imported);
    const auto view = Hotspot("v1", 4, 4, "[]", cluster);
    ASSERT_TRUE(view["result"].GetBool()) << SummarySession::ErrorMessage(view);
    const auto& cells = view["body"]["hotspotInfos"];
    ASSERT_EQ(cells.Size(), 4u * 4u);
    for (rapidjson::SizeType index = 0; index < cells.Size(); ++index) {
        const int layer = static_cast<int>(index / 4);
        const int column = static_cast<int>(index % 4);
        EXPECT_EQ(cells[index]["visits"].GetUint64(), Vorn::Test::Visits("decode", column / 2, layer, column % 2))
            << "layer " << layer << ", expert " << column;
    }
}

TEST_F(ExpertCommandsEndToEnd, ParameterChecks)
{
    ASSERT_TRUE(Import(experts.string(), "v1", cluster)["result"].GetBool());
    struct Case {
        std::string name;
        std::string version;
        int layerNum;
        std::string dense;
        std::string clusterPath;
        bool ok;
    };
    const std::string v500(500, 'v');
    const std::vector<Case> cases = {
        {"no layers", "v1", 0, "[0]", cluster, false},
        {"dense at layerNum", "v1", 61, "[0,61]", cluster, false},
        {"dense below", "v1", 61, "[0,60]", cluster, true},
        {"negative dense", "v1", 61, "[-1]", cluster, true},
        {"501 bytes", v500 + "v", 61, "[0]", cluster, false},
        {"500 bytes", v500, 61, "[0]", cluster, true},
        {"control character in the cluster path", "v1", 61, "[0]", cluster + "\x01", false},
        {"quote", "v'1", 61, "[0]", cluster, false},
        {"comment, bound as text", "v--1", 61, "[0]", cluster, true},
    };
    for (const Case& c : cases) {
        const auto answer = Hotspot(c.version, c.layerNum, 4, c.dense, c.clusterPath);
        ASSERT_TRUE(answer.IsObject()) << c.name;
        EXPECT_EQ(answer["result"].GetBool(), c.ok) << c.name;
        EXPECT_EQ(SummarySession::ErrorCode(answer), c.ok ? 0 : 1101) << c.name;
    }
    EXPECT_EQ(SummarySession::ErrorCode(Import(experts.string(), v500 + "v", cluster)), 1101);
    EXPECT_EQ(SummarySession::ErrorCode(Import(experts.string(), "v'1", cluster)), 1101);
    EXPECT_EQ(SummarySession::ErrorCode(ModelInfo(cluster + "\x01")), 1101);
    // ';' is legal in a folder's name: the path is taken and names no cluster.
    EXPECT_EQ(SummarySession::ErrorCode(Hotspot("v1", 61, 4, "[0]", cluster + ";")), 3001);
    EXPECT_TRUE(session.HeartCheck());

    // A dense list of 10^5 entries is read and checked like a short one.
    std::vector<int> many(100000, 1);
    const auto large = Hotspot("v1", 61, 4, DenseList(many), cluster);
    ASSERT_TRUE(large.IsObject());
    EXPECT_FALSE(large["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorCode(large), 3305);
    EXPECT_TRUE(session.HeartCheck());
}

// A heat map is bounded by the layers a model may have and by its cells; a request past either
// is refused at once, with the limit in its message, and stores nothing.
TEST_F(ExpertCommandsEndToEnd, HeatMapsPastTheirLimitsAreRefusedWithTheLimit)
{
    ASSERT_TRUE(Import(experts.string(), "v1", cluster)["result"].GetBool());
    struct Case {
        std::string name;
        int layerNum;
        std::string refusal;  // empty: answered
    };
    // The stored data gives 2 ranks x 2 slots = 4 columns.
    const std::vector<Case> cases = {
        {"the most layers", 4096, ""},
        {"one layer more", 4097, "Request parameter exception:layerNum must be at most 4096"},
        {"the measured case", 349000, "Request parameter exception:layerNum must be at most 4096"},
    };
    for (const Case& c : cases) {
        const auto answer = Hotspot("v1", c.layerNum, 4, "[0]", cluster);
        ASSERT_TRUE(answer.IsObject()) << c.name;
        if (c.refusal.empty()) {
            ASSERT_TRUE(answer["result"].GetBool()) << c.name << ": " << SummarySession::ErrorMessage(answer);
            EXPECT_EQ(answer["body"]["hotspotInfos"].Size(), static_cast<rapidjson::SizeType>(c.layerNum * 4));
            continue;
        }
        EXPECT_FALSE(answer["result"].GetBool()) << c.name;
        EXPECT_EQ(SummarySession::ErrorCode(answer), 1101) << c.name;
        EXPECT_EQ(SummarySession::ErrorMessage(answer), c.refusal) << c.name;
        EXPECT_EQ(ModelInfo(cluster)["body"]["layerNum"].GetInt(), 4096) << c.name << ": nothing stored";
    }

    // Without stored ranks the columns are the expert count: 1024 layers of 2048 experts make
    // more cells than a view holds.
    const fs::path bare = data.Path() / "bare";
    ASSERT_TRUE(session.RegisterCluster(bare.string(), Vorn::Test::MakeTextCluster(bare, true)));
    const auto wide = Hotspot("v1", 1024, 2048, "[0]", bare.string());
    ASSERT_TRUE(wide.IsObject());
    EXPECT_FALSE(wide["result"].GetBool());
    EXPECT_EQ(SummarySession::ErrorMessage(wide),
              "Request parameter exception:The heat map of 2097152 cells exceeds the limit of 1048576 cells");
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(ExpertCommandsEndToEnd, ImportFailuresAndAnUnknownCluster)
{
    const auto info = ModelInfo("/no/such/cluster");
    ASSERT_TRUE(info["result"].GetBool());
    EXPECT_EQ(info["body"]["layerNum"].GetInt(), 0);
    EXPECT_EQ(info["body"]["expertNum"].GetInt(), 0);
    EXPECT_TRUE(info["body"]["denseLayerList"].Empty());

    EXPECT_EQ(SummarySession::ErrorCode(Import((data.Path() / "missing").string(), "v1", cluster)), 2105);
    EXPECT_EQ(SummarySession::ErrorCode(Import(experts.string(), "v1", "/no/such/cluster")), 3001);
    const fs::path configOnly = data.Path() / "config";
    Vorn::Test::WriteFile(configOnly / "model_gen_config.json", "{\"num_moe_layers\":4}");
    EXPECT_EQ(SummarySession::ErrorCode(Import(configOnly.string(), "v1", cluster)), 2106);
    // A file where a folder is expected finds nothing in it.
    const auto file = Import((experts / "decode_0.csv").string(), "v1", cluster);
    EXPECT_FALSE(file["result"].GetBool());
    EXPECT_NE(SummarySession::ErrorCode(file), 0);
    EXPECT_TRUE(session.HeartCheck());
}

}  // namespace
