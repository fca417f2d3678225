// The parallel-strategy configuration and arrangement commands as the front end meets them:
// the test build of the backend, generated cluster databases registered with
// "test/registerCluster", requests and answers over the WebSocket.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/modules/summary/handlers/SummaryTestClusters.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/SummarySession.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Test::ConfigJson;
using Vorn::Test::ConnectionsOf;
using Vorn::Test::GroupsByType;
using Vorn::Test::MakeTextCluster;
using Vorn::Test::ParallelSizes;
using Vorn::Test::SummarySession;

const std::string SET = "summary/set/parallelStrategy";
const std::string QUERY = "summary/query/parallelStrategy";
const std::string ARRANGE = "parallelism/arrangement/all";
// Key and value rows sorted by key, so a test can compare the result with a literal list. Keys
// without a row simply drop out of the result. The stored names are in snake case, while requests
// and answers carry tpSize, ppSize and so on.
const std::string CONFIG_ROWS =
    "SELECT key, value FROM cluster_base_info WHERE key IN ('algorithm', 'tp_size', 'pp_size', 'dp_size', "
    "'cp_size', 'ep_size', 'moe_tp_size', 'level') ORDER BY key";

class ParallelStrategyEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a backend
    // that did not come up. The server's log is printed with the failure.
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // A registered text cluster under folder `name`; its cluster path.
    std::string Cluster(const std::string& name, bool sample = true, const std::string& moreSql = "")
    {
        // The folder string is the name the backend knows the cluster by, and the path from
        // MakeTextCluster is the database registered under it. Registration is checked with EXPECT
        // because ASSERT needs a function returning void. A failed registration is therefore
        // reported and the test runs on.
        const auto folder = data / name;
        const auto path = MakeTextCluster(folder, sample, moreSql);
        EXPECT_TRUE(session.RegisterCluster(folder.string(), path));
        return folder.string();
    }

    // Lets a test read the database file directly, past the backend, so it checks what was stored
    // and not what the backend says about it.
    std::filesystem::path DbOf(const std::string& clusterPath) { return std::filesystem::path(clusterPath) / "cluster.db"; }

    // Joins JSON fragments into one object. The config fragment comes without braces, a non-empty
    // `more` must bring its own leading comma, and the path goes through Quote, which supplies the
    // quotes around it.
    static std::string Params(const std::string& config, const std::string& clusterPath, const std::string& more = "")
    {
        return "{" + config + more + ",\"clusterPath\":" + SummarySession::Quote(clusterPath) + "}";
    }

    // Sends one arrangement request and waits for its answer. The dimension is pasted between
    // quotes without escaping, so it must be plain text such as "ep-dp".
    rapidjson::Document Arrange(const std::string& clusterPath, const std::string& algorithm,
                                const ParallelSizes& sizes, const std::string& dimension)
    {
        return session.Ask(ARRANGE,
                           Params(ConfigJson(algorithm, sizes), clusterPath, ",\"dimension\":\"" + dimension + "\""));
    }

    SummarySession session;
    Vorn::Test::TempDir data{"pendrask-summary-strategy"};
};

// RapidJSON keeps members in the order they were parsed, so comparing this list checks the order
// of the fields as well as their presence. The value must be an object.
std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

TEST_F(ParallelStrategyEndToEnd, SetStoresTheConfigurationAndQueryReadsItBack)
{
    const std::string cluster = Cluster("set");
    // The CP and MoE TP sizes are left out on purpose: the rows read below show that both are
    // stored as 1.
    const auto set = session.Ask(SET, Params(ConfigJson(Vorn::Test::VLLM, {.tp = 2, .dp = 4, .pp = 1, .ep = 4}), cluster));
    // Indexing a document that is not an object trips an assertion inside RapidJSON, so the test
    // stops here if no proper answer came.
    ASSERT_TRUE(set.IsObject());
    EXPECT_TRUE(set["result"].GetBool()) << SummarySession::ErrorMessage(set);
    EXPECT_TRUE(set["body"]["result"].GetBool());
    EXPECT_EQ(std::string(set["body"]["msg"].GetString()), "");
    // Read straight from the file once the set has been answered, so the rows must already be
    // written when the front end gets its success. The level row becomes "configured".
    EXPECT_EQ(Vorn::Test::ReadSqlRows(DbOf(cluster), CONFIG_ROWS),
              (std::vector<std::string>{"algorithm|vllm(tp-pp-dp-ep)", "cp_size|1", "dp_size|4", "ep_size|4",
                                        "level|configured", "moe_tp_size|1", "pp_size|1", "tp_size|2"}));

    const auto query = session.Ask(QUERY, R"({"clusterPath":)" + SummarySession::Quote(cluster) + "}");
    ASSERT_TRUE(query.IsObject());
    EXPECT_TRUE(query["result"].GetBool());
    const auto& body = query["body"];
    // The answer has its own field order and camel case names, neither of which follows the sorted
    // rows above.
    EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"algorithm", "level", "tpSize", "ppSize", "dpSize",
                                                           "cpSize", "epSize", "moeTpSize"}));
    EXPECT_EQ(std::string(body["algorithm"].GetString()), "vllm(tp-pp-dp-ep)");
    EXPECT_EQ(std::string(body["level"].GetString()), "configured");
    EXPECT_EQ(body["tpSize"].GetUint(), 2u);
    EXPECT_EQ(body["ppSize"].GetUint(), 1u);
    EXPECT_EQ(body["dpSize"].GetUint(), 4u);
    EXPECT_EQ(body["epSize"].GetUint(), 4u);
}

TEST_F(ParallelStrategyEndToEnd, SetRefusalsStoreNothing)
{
    const std::string cluster = Cluster("refused");
    // A snapshot taken after the cluster is built. Comparing with it at the end keeps the test
    // independent of what the sample data holds.
    const auto before = Vorn::Test::ReadSqlRows(DbOf(cluster), CONFIG_ROWS);
    // One byte more than the limit of 4351 that the error message names.
    const std::string longPath(4352, 'c');
    // Code 1101 means the parameter check refused the request, and 3301 means the check passed but
    // the update failed. In the first case DP 4 divided by EP 3 leaves 1, which breaks the
    // Megatron rule. The last case drops one byte from the long path, which leaves exactly 4351,
    // the longest length accepted.
    const struct {
        std::string config;
        std::string clusterPath;
        int code;
        std::string message;
    } cases[] = {
        {ConfigJson(Vorn::Test::MEGATRON, {.tp = 1, .dp = 4, .pp = 1, .ep = 3}), cluster, 1101,
         "Request parameter exception:DP size must be evenly divided by EP Size for the Megatron."},
        {ConfigJson(Vorn::Test::VLLM, {.tp = 2, .cp = 2, .dp = 2, .pp = 1}), cluster, 1101,
         "Request parameter exception:The CP Parallelism is not supported by the vLLM."},
        {ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}), "", 1101,
         "Request parameter exception:Parameter is empty."},
        {ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}), longPath, 1101,
         "Request parameter exception:Parameter length exceeds the upper limit 4351."},
        {ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}), cluster + "\x01", 1101,
         "Request parameter exception:Parameter contains a control character or NUL."},
        // 4351 bytes pass the path check; no database is registered under them.
        {ConfigJson(Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}), longPath.substr(1), 3301,
         "Failed to update parallel strategy config"},
    };
    for (const auto& c : cases) {
        // Send and AnswerTo are used in place of Ask because the request's id is needed to check
        // that a refusal still carries it.
        const int id = session.Send("summary", SET, Params(c.config, c.clusterPath));
        const auto answer = session.AnswerTo(id);
        ASSERT_TRUE(answer.IsObject()) << c.message;
        EXPECT_FALSE(answer["result"].GetBool()) << c.message;
        EXPECT_EQ(answer["requestId"].GetInt(), id);
        EXPECT_EQ(SummarySession::ErrorCode(answer), c.code) << c.message;
        EXPECT_EQ(SummarySession::ErrorMessage(answer), c.message);
    }
    // Compared once after the loop, so a write by one of the refused requests shows up here.
    EXPECT_EQ(Vorn::Test::ReadSqlRows(DbOf(cluster), CONFIG_ROWS), before);
}

TEST_F(ParallelStrategyEndToEnd, QueryNormalisesWhatIsStored)
{
    // Returns the whole answer, refused or not, so the same helper serves the successful queries
    // and those that end in an error code.
    const auto ask = [this](const std::string& cluster) {
        return session.Ask(QUERY, R"({"clusterPath":)" + SummarySession::Quote(cluster) + "}");
    };
    // No configuration rows at all: Megatron, every size 1, no level.
    const auto empty = ask(Cluster("empty", false));
    ASSERT_TRUE(empty.IsObject());
    EXPECT_TRUE(empty["result"].GetBool());
    EXPECT_EQ(std::string(empty["body"]["algorithm"].GetString()), "megatron-lm(tp-cp-ep-dp-pp)");
    // The sizes have no rows here, so each 1 is a default filled in by the query and not a stored
    // value.
    for (const char* size : {"tpSize", "ppSize", "dpSize", "cpSize", "epSize", "moeTpSize"}) {
        EXPECT_EQ(empty["body"][size].GetUint(), 1u) << size;
    }
    EXPECT_EQ(std::string(empty["body"]["level"].GetString()), "");

    // An unknown identifier answers Megatron's and stays stored; -3 answers 1.
    const std::string odd = Cluster("odd", false,
                                    "INSERT INTO cluster_base_info VALUES ('algorithm', 'zorbel(tp)'), "
                                    "('tp_size', '-3'), ('dp_size', '4'), ('level', 'collected');");
    // Three things are mixed in one cluster: values replaced on reading (the algorithm and TP -3),
    // a value passed through (DP 4), and a level that is returned as stored, "collected".
    const auto normalised = ask(odd);
    ASSERT_TRUE(normalised.IsObject());
    EXPECT_EQ(std::string(normalised["body"]["algorithm"].GetString()), "megatron-lm(tp-cp-ep-dp-pp)");
    EXPECT_EQ(normalised["body"]["tpSize"].GetUint(), 1u);
    EXPECT_EQ(normalised["body"]["dpSize"].GetUint(), 4u);
    EXPECT_EQ(std::string(normalised["body"]["level"].GetString()), "collected");
    // The stored identifier is read again after the query to show that normalising changes the
    // answer only and does not write back.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(DbOf(odd), "SELECT value FROM cluster_base_info WHERE key = 'algorithm'"),
              (std::vector<std::string>{"zorbel(tp)"}));

    // This folder was never registered, so the path passes the parameter check and the lookup
    // fails with 3103.
    const auto unknown = ask((data / "nowhere").string());
    EXPECT_EQ(SummarySession::ErrorCode(unknown), 3103);
    EXPECT_EQ(SummarySession::ErrorMessage(unknown), "Failed to query parallel strategy config");

    // ';' is legal in a folder's name, a control character is not.
    EXPECT_EQ(SummarySession::ErrorCode(ask("/runs/a;b")), 3103);
    const int id = session.Send("summary", QUERY, R"({"clusterPath":"/runs/a\u0001b"})");
    const auto refused = session.AnswerTo(id);
    ASSERT_TRUE(refused.IsObject());
    EXPECT_EQ(refused["requestId"].GetInt(), id);
    EXPECT_EQ(SummarySession::ErrorCode(refused), 1101);
    // The query answers with the bare text, whereas the set command adds the reason after a colon.
    EXPECT_EQ(SummarySession::ErrorMessage(refused), "Request parameter exception");
}

TEST_F(ParallelStrategyEndToEnd, ArrangementOfEachAlgorithm)
{
    const std::string cluster = Cluster("arrange");
    // The dimension with all five parts is the most detailed view: 8 ranks give 8 boxes, one rank
    // in each.
    const auto full = Arrange(cluster, Vorn::Test::MEGATRON, Vorn::Test::EIGHT_BOX_MEGATRON, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(full.IsObject());
    ASSERT_TRUE(full["result"].GetBool()) << SummarySession::ErrorMessage(full);
    const auto& body = full["body"];
    EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"size", "arrangements", "indicators", "rankDbPathList",
                                                           "connections"}));
    EXPECT_EQ(body["size"].GetUint(), 8u);
    EXPECT_EQ(body["indicators"].Size(), 12u);
    EXPECT_EQ(std::string(body["indicators"][0]["key"].GetString()), "computing");
    ASSERT_EQ(body["arrangements"].Size(), 8u);
    // At this detail the box index and the rank number coincide, so box 5 holds just rank "5".
    for (rapidjson::SizeType box = 0; box < 8; ++box) {
        const auto& ranks = body["arrangements"][box]["ranks"];
        ASSERT_EQ(ranks.Size(), 1u);
        EXPECT_EQ(std::string(ranks[0].GetString()), std::to_string(box));
    }
    EXPECT_EQ(ConnectionsOf(body), Vorn::Test::EIGHT_BOX_MEGATRON_GROUPS);
    // No rank database has been registered for this cluster, so the list is present but empty.
    EXPECT_EQ(body["rankDbPathList"].Size(), 0u);

    // The same configuration seen at the coarser "ep-dp" dimension: fewer indicators and no
    // connections, yet still a successful answer.
    const auto replicas = Arrange(cluster, Vorn::Test::MEGATRON, Vorn::Test::EIGHT_BOX_MEGATRON, "ep-dp");
    ASSERT_TRUE(replicas.IsObject());
    EXPECT_TRUE(replicas["result"].GetBool());
    EXPECT_EQ(replicas["body"]["indicators"].Size(), 4u);
    EXPECT_EQ(replicas["body"]["connections"].Size(), 0u);

    const auto vllm = Arrange(cluster, Vorn::Test::VLLM, {.tp = 2, .dp = 4, .pp = 2, .ep = 4}, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(vllm.IsObject());
    ASSERT_TRUE(vllm["result"].GetBool()) << SummarySession::ErrorMessage(vllm);
    // TP 2 x DP 4 x PP 2 makes 16 boxes. EP 4 does not multiply the count, it only groups ranks
    // that already exist.
    EXPECT_EQ(vllm["body"]["arrangements"].Size(), 16u);
    // TP varies fastest, then PP, then DP, so the index is dp * 4 + pp * 2 + tp. For dp1-pp0-tp1
    // that is 4 + 0 + 1 = 5.
    EXPECT_EQ(std::string(vllm["body"]["arrangements"][5]["name"].GetString()), "dp1-pp0-tp1");
    // An expert group of 4 takes both TP ranks of two neighbouring DP ranks within one PP stage.
    // DP 0 and 1 at PP 0 give 0, 1, 4 and 5, and the same DP ranks at PP 1 give 2, 3, 6 and 7.
    EXPECT_EQ(ConnectionsOf(vllm["body"]).at("exp"),
              (std::set<std::vector<uint32_t>>{{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}}));

    const auto quellix =
        Arrange(cluster, Vorn::Test::QUELLIX, {.tp = 2, .dp = 2, .ep = 2, .moeTp = 2}, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(quellix.IsObject());
    ASSERT_TRUE(quellix["result"].GetBool()) << SummarySession::ErrorMessage(quellix);
    EXPECT_EQ(quellix["body"]["arrangements"].Size(), 4u);
    // Four ranks numbered dp * 2 + tp. With EP and MoE TP both 2, the moeTp groups equal the tp
    // groups and the exp groups equal the dp groups, so the test expects the repeated lists under
    // separate types.
    EXPECT_EQ(ConnectionsOf(quellix["body"]), (GroupsByType{{"tp", {{0, 1}, {2, 3}}},
                                                            {"dp", {{0, 2}, {1, 3}}},
                                                            {"moeTp", {{0, 1}, {2, 3}}},
                                                            {"exp", {{0, 2}, {1, 3}}}}));

    const auto sabrel = Arrange(cluster, Vorn::Test::SABREL, {.tp = 2, .dp = 2}, "ep-dp-pp-cp-tp");
    ASSERT_TRUE(sabrel.IsObject());
    ASSERT_TRUE(sabrel["result"].GetBool()) << SummarySession::ErrorMessage(sabrel);
    // Besides the tp and dp groups, this algorithm reports a "tp-dp" group that spans both, here
    // all four ranks.
    EXPECT_EQ(ConnectionsOf(sabrel["body"]),
              (GroupsByType{{"dp", {{0, 2}, {1, 3}}}, {"tp", {{0, 1}, {2, 3}}}, {"tp-dp", {{0, 1, 2, 3}}}}));
}

TEST_F(ParallelStrategyEndToEnd, ArrangementRefusals)
{
    const std::string cluster = Cluster("arrange-refused");
    // The cases fail at different stages. Code 1101 comes from the parameter check, 2102 from
    // building the connections and 3001 from finding the database. In the second case 999 and 1001
    // are each within 1 to 10000, but their product is 999999, so only the bound on the product
    // can refuse it. The dimension "dp-ep" fails because the order of its parts matters.
    const struct {
        std::string algorithm;
        ParallelSizes sizes;
        std::string dimension;
        std::string clusterPath;
        int code;
        std::string message;
    } cases[] = {
        {Vorn::Test::MEGATRON, {.tp = 0, .dp = 2, .pp = 2}, "ep-dp", cluster, 1101,
         "Request parameter exception:TP size must be between 1 and 10000"},
        // A job no real one comes near: refused at once, naming the bound.
        {Vorn::Test::MEGATRON, {.tp = 999, .dp = 1001, .pp = 1}, "ep-dp-pp-cp-tp", cluster, 1101,
         "Request parameter exception:The product of PP size, TP size, DP size, and CP size must be less than 600000"},
        {Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}, "dp-ep", cluster, 1101, "Request parameter exception"},
        {Vorn::Test::VLLM, {}, "ep-dp-pp-cp-tp", cluster, 2102,
         "Failed to get connections. Parallel strategy configs have not been updated yet"},
        {Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}, "ep-dp", (data / "nowhere").string(), 3001,
         "Failed to connect to database"},
    };
    for (const auto& c : cases) {
        const auto answer = Arrange(c.clusterPath, c.algorithm, c.sizes, c.dimension);
        ASSERT_TRUE(answer.IsObject()) << c.message;
        EXPECT_FALSE(answer["result"].GetBool()) << c.message;
        EXPECT_EQ(SummarySession::ErrorCode(answer), c.code) << c.message;
        EXPECT_EQ(SummarySession::ErrorMessage(answer), c.message);
    }
    // Asked on the same session after the refusals, so a refusal that took the backend or the
    // connection down would fail here.
    EXPECT_TRUE(session.HeartCheck());
}

TEST_F(ParallelStrategyEndToEnd, HostileParametersAreRefusedOrBound)
{
    const std::string cluster = Cluster("hostile");
    // Takes the whole table and not just the configuration keys, so a change to an unrelated row,
    // or the loss of the table, is noticed too.
    const auto before = Vorn::Test::ReadSqlRows(DbOf(cluster), "SELECT key, value FROM cluster_base_info ORDER BY key");
    const std::string sizes = R"("tpSize":2,"ppSize":2,"dpSize":2)";
    const std::string quoted = SummarySession::Quote(cluster);
    // The J delimiter is needed because an identifier such as "vllm(tp-pp-dp-ep)" contains a
    // parenthesis followed by a quote, which would end a plain raw string. The cases are an
    // identifier with SQL appended, a path that differs by "--", a path far over 4351 bytes, sizes
    // sent as strings, and a TP size of 2 to the power 40, which does not fit in 32 bits.
    const std::vector<std::string> messages = {
        R"J({"algorithm":"megatron-lm(tp-cp-ep-dp-pp)'; DROP TABLE cluster_base_info; --",)J" + sizes +
            R"(,"clusterPath":)" + quoted + "}",
        R"J({"algorithm":"vllm(tp-pp-dp-ep)",)J" + sizes + R"(,"clusterPath":")" + cluster + R"(--"})",
        R"J({"algorithm":"vllm(tp-pp-dp-ep)",)J" + sizes + R"(,"clusterPath":")" + std::string(100000, 'x') + R"("})",
        R"J({"algorithm":"vllm(tp-pp-dp-ep)","tpSize":"2","ppSize":"2","dpSize":"2","clusterPath":)J" + quoted + "}",
        R"J({"algorithm":"vllm(tp-pp-dp-ep)","tpSize":1099511627776,"ppSize":2,"dpSize":2,"clusterPath":)J" + quoted +
            "}",
    };
    for (const auto& params : messages) {
        const auto answer = session.Ask(SET, params);
        // Only the first 200 characters are printed, because one of the messages is over 100000
        // bytes long.
        ASSERT_TRUE(answer.IsObject()) << params.substr(0, 200);
        EXPECT_FALSE(answer["result"].GetBool()) << params.substr(0, 200);
        const int code = SummarySession::ErrorCode(answer);
        // Both codes are accepted because the messages stop at different points: the parameter
        // check gives 1101, and a well-formed path with no database registered under it gives
        // 3301.
        EXPECT_TRUE(code == 1101 || code == 3301) << code;
        EXPECT_TRUE(session.HeartCheck());
    }
    // A query of a path holding "--" is bound, not pasted: no database is known under it.
    const auto query = session.Ask(QUERY, R"({"clusterPath":")" + cluster + R"(' OR '1'='1 --"})");
    // If the quote and the OR were read as SQL, the condition would hold for any row. The answer
    // 3103 shows the text was taken as one long, unknown path.
    EXPECT_EQ(SummarySession::ErrorCode(query), 3103);
    EXPECT_EQ(Vorn::Test::ReadSqlRows(DbOf(cluster), "SELECT key, value FROM cluster_base_info ORDER BY key"), before);
    EXPECT_TRUE(session.HeartCheck());
}

// Set and query commands run on pool threads, each after the arrangements sent before it,
// while later arrangements run on the request lane; every view answered is whole.
TEST_F(ParallelStrategyEndToEnd, ViewsStayWholeWhileTheConfigurationChanges)
{
    const std::string cluster = Cluster("stress");
    const std::vector<std::pair<std::string, ParallelSizes>> configs = {
        {Vorn::Test::MEGATRON, {.tp = 2, .dp = 2, .pp = 2}},
        {Vorn::Test::VLLM, {.tp = 2, .dp = 4, .pp = 2, .ep = 4}},
        {Vorn::Test::MEGATRON_PP_INSIDE, {.tp = 4, .dp = 2, .pp = 2}},
        {Vorn::Test::SABREL, {.tp = 2, .dp = 2}},
    };
    std::vector<int> arrangements;
    std::vector<int> others;
    // Sends 120 requests, three per round, before reading a single answer, so set, query and
    // arrangement work can overlap in the backend.
    for (int round = 0; round < 40; ++round) {
        const auto& [algorithm, sizes] = configs[round % configs.size()];
        // The set in a round uses the configuration after the one its arrangement uses. In round 3
        // the arrangement asks for index 3 while the set stores index 0, so the two always compete
        // with different sizes.
        const auto& [otherAlgorithm, otherSizes] = configs[(round + 1) % configs.size()];
        others.push_back(session.Send("summary", SET, Params(ConfigJson(otherAlgorithm, otherSizes), cluster)));
        others.push_back(session.Send("summary", QUERY, R"({"clusterPath":)" + SummarySession::Quote(cluster) + "}"));
        arrangements.push_back(session.Send(
            "summary", ARRANGE, Params(ConfigJson(algorithm, sizes), cluster, R"(,"dimension":"ep-dp-pp-cp-tp")")));
    }
    for (const int id : arrangements) {
        // Answers are picked by request id, so the order in which the backend finishes the
        // requests does not matter.
        const auto answer = session.AnswerTo(id);
        ASSERT_TRUE(answer.IsObject()) << id;
        ASSERT_TRUE(answer["result"].GetBool()) << SummarySession::ErrorMessage(answer);
        const auto& body = answer["body"];
        const uint32_t size = body["size"].GetUint();
        EXPECT_EQ(size, body["arrangements"].Size());
        for (const auto& [type, groups] : ConnectionsOf(body)) {
            for (const auto& group : groups) {
                for (const uint32_t rank : group) {
                    // The configurations differ in rank count, which makes a mixed view visible.
                    // Groups built for 16 ranks in a view of size 8 would name ranks 8 to 15 and
                    // fail this check.
                    EXPECT_LT(rank, size) << type;
                }
            }
        }
    }
    for (const int id : others) {
        const auto answer = session.AnswerTo(id);
        ASSERT_TRUE(answer.IsObject()) << id;
        // The sets and queries must succeed as well: being overtaken by an arrangement is no
        // excuse for an error.
        EXPECT_TRUE(answer["result"].GetBool()) << SummarySession::ErrorMessage(answer);
    }
}

}  // namespace
