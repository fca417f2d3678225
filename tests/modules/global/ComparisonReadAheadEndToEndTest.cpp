// The comparisons read ahead once the baseline is set, as a user meets them: two profiler
// databases of one host and device imported as two projects, the earlier set as the baseline.
// The compare pages answered from the pairs built in the background hold what the plain pages
// of each file give, paired as the comparison pairs (names in byte order, the k-th row of a
// name by start text with the k-th of the other side), with their differences; the answer is
// the same whether the request finds the pairs kept, waits for them, or comes with none read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using OperatorDbTest::Kernel;
using Run = OperatorDbTest::OneDeviceRun;
using Vorn::Test::JsonText;
using Vorn::Test::OperatorSession;

// Ties on name and start (identical rows), starts whose texts sort apart from their numbers
// (9.3 ms after 10.5 ms), missing and zero waits, a zero duration, names of one side only.
Run Before()
{
    return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 9300000, 10000},
             Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 10500000, 20000, "100"},
             Kernel{"MatMul", "MatMul", "AI_CORE", "", 0, 4000000, 5000, "0"},
             Kernel{"MatMul", "MatMul", "AI_CORE", "", 0, 4000000, 5000, "0"},
             Kernel{"Zero", "Zero", "AI_VECTOR_CORE", "1", 0, 1000000, 0, "0"},
             Kernel{"OnlyBefore", "Cast", "AI_CORE", "2", 0, 2000000, 7000}},
            {},
            {{"op_1", 1024, 2600, 2900}, {"op_12", 4096, 2700, 3900}, {"op_12", 4096, 2700, 3900},
             {"gone", 0, 2650, 2650}},
            {{2700, 1048576}}};
}

Run After()
{
    return {{Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 9300000, 15000, "50"},
             Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 10500000, 20000},
             Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 11000000, 1000},
             Kernel{"MatMul", "MatMul", "AI_CORE", "", 0, 4000000, 6000, "0"},
             Kernel{"MatMul", "MatMul", "AI_CORE", "", 0, 4000000, 6000, "0"},
             Kernel{"Zero", "Zero", "AI_VECTOR_CORE", "1", 0, 1000000, 0, "0"},
             Kernel{"OnlyAfter", "Conv2D", "AI_CORE", "1,64", 0, 3000000, 9999999999}},
            {},
            {{"op_1", 2048, 2600, 3000}, {"op_12", 1024, 2700, 2800}, {"op_12", 1024, 2700, 2800},
             {"op_3", 8192, 2650, 4000}},
            {{2700, 1048576}}};
}

constexpr const char* DETAILS = R"("group":"Operator","topK":-1,"current":1,"pageSize":100)";
constexpr const char* MEMORY = R"("type":"Overall","currentPage":1,"pageSize":100)";

std::string Params(const std::string& rankId, const std::string& rest)
{
    return R"({"rankId":")" + rankId + R"(",)" + rest + "}";
}

// Each view's rows of the plain page, in the page's order.
std::vector<const rapidjson::Value*> PlainParts(const rapidjson::Value& body, const char* list)
{
    std::vector<const rapidjson::Value*> parts;
    for (const auto& row : body[list].GetArray()) {
        parts.push_back(&row["compare"]);
    }
    return parts;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;  // (compare, baseline), "" for none

// The pairs the comparison makes of two plain lists: names in byte order, each name's rows in
// the order `before` puts them (stable, so ties keep the list's order), k-th with k-th.
template <typename Before>
Pairs ExpectedPairs(const std::vector<const rapidjson::Value*>& compare,
                    const std::vector<const rapidjson::Value*>& baseline, const Before& before)
{
    std::map<std::string, std::pair<std::vector<const rapidjson::Value*>, std::vector<const rapidjson::Value*>>> named;
    for (const auto* part : compare) {
        named[(*part)["name"].GetString()].first.push_back(part);
    }
    for (const auto* part : baseline) {
        named[(*part)["name"].GetString()].second.push_back(part);
    }
    Pairs pairs;
    for (auto& [name, sides] : named) {
        std::stable_sort(sides.first.begin(), sides.first.end(), before);
        std::stable_sort(sides.second.begin(), sides.second.end(), before);
        for (size_t at = 0; at < std::max(sides.first.size(), sides.second.size()); ++at) {
            pairs.emplace_back(at < sides.first.size() ? JsonText(*sides.first[at]) : "",
                               at < sides.second.size() ? JsonText(*sides.second[at]) : "");
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// The pairs of a compare page, each side's part "" where the side has no row (`present`).
template <typename Present>
Pairs AnsweredPairs(const rapidjson::Value& body, const char* list, const Present& present)
{
    Pairs pairs;
    for (const auto& row : body[list].GetArray()) {
        pairs.emplace_back(present(row["compare"]) ? JsonText(row["compare"]) : "",
                           present(row["baseline"]) ? JsonText(row["baseline"]) : "");
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

bool IsNumber(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    size_t used = 0;
    try {
        std::stod(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

// A difference cell: compare - baseline when both are numbers (three decimals), else the two
// texts joined; a `joined` column is always joined.
void ExpectDifference(const rapidjson::Value& row, const char* field, bool joined = false)
{
    const auto text = [](const rapidjson::Value& value) {
        return value.IsString() ? std::string(value.GetString()) : JsonText(value);
    };
    const std::string compare = text(row["compare"][field]);
    const std::string baseline = text(row["baseline"][field]);
    const std::string diff = text(row["diff"][field]);
    if (!joined && IsNumber(compare) && IsNumber(baseline)) {
        EXPECT_NEAR(std::stod(diff), std::stod(compare) - std::stod(baseline), 1e-3) << field;
    } else {
        EXPECT_EQ(diff, compare + "->" + baseline) << field;
    }
}

class ComparisonReadAheadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        OperatorDbTest::BuildOneDeviceRun(data.Path(), "before", Before());
        OperatorDbTest::BuildOneDeviceRun(data.Path(), "after", After());
    }

    std::string Import(const std::string& project) { return Import(session, project); }
    std::string Import(OperatorSession& backend, const std::string& project)
    {
        const auto messages = backend.Import(project, data.Path() / project, 1);
        EXPECT_FALSE(messages.empty()) << backend.Server().ReadLog();
        return Vorn::Test::DeviceZeroRank(messages);
    }

    bool SetBaseline() { return SetBaseline(session); }
    bool SetBaseline(OperatorSession& backend)
    {
        const auto reply = backend.AskModule(
            "global", "global/setBaseline",
            R"({"projectName":"before","filePath":")" + (data.Path() / "before" / "node").string() + R"("})", "after");
        return reply.IsObject() && reply["result"].GetBool() && reply["body"]["errorMessage"].GetStringLength() == 0;
    }

    // True once `count` lines of the backend's log hold `text`.
    static bool WaitForLog(OperatorSession& backend, const std::string& text, size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + OperatorSession::IMPORT_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (backend.LogLines(text).size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // True once `count` comparisons of each view were kept ahead of their first page.
    bool WaitForReadAhead(size_t count)
    {
        return WaitForLog(session, "[Operator] Comparison of rank", count) &&
               WaitForLog(session, "[Memory] Comparison of rank", count);
    }

    rapidjson::Document Ask(const char* module, const char* command, const std::string& params)
    {
        return Ask(session, module, command, params);
    }
    static rapidjson::Document Ask(OperatorSession& backend, const char* module, const char* command,
                                   const std::string& params)
    {
        auto answer = backend.AskModule(module, command, params);
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool())
            << command << ": " << (answer.IsObject() ? JsonText(answer) : "no answer");
        return answer;
    }

    static fs::path Work(const fs::path& data)
    {
        fs::create_directories(data / "work");
        return data / "work";
    }

    Vorn::Test::TempDir data{"pendrask-compare-ahead"};
    OperatorSession session{Work(data.Path())};
};

}  // namespace

TEST_F(ComparisonReadAheadEndToEnd, PairsBuiltAheadAreThoseOfThePlainPages)
{
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import("before");
    ASSERT_FALSE(rank.empty());
    const auto beforeDetails = Ask("operator", "operator/details", Params(rank, DETAILS));
    const auto beforeMemory = Ask("memory", "Memory/view/operator", Params(rank, MEMORY));
    ASSERT_EQ(Import("after"), rank);
    const auto afterDetails = Ask("operator", "operator/details", Params(rank, DETAILS));
    const auto afterMemory = Ask("memory", "Memory/view/operator", Params(rank, MEMORY));
    ASSERT_TRUE(beforeDetails.IsObject() && afterDetails.IsObject() && beforeMemory.IsObject() &&
                afterMemory.IsObject());

    ASSERT_TRUE(SetBaseline()) << session.Server().ReadLog();
    ASSERT_TRUE(WaitForReadAhead(1)) << session.Server().ReadLog();
    const std::string comparedDetails = R"("isCompare":true,)" + std::string(DETAILS);
    const std::string comparedMemory = R"("isCompare":true,)" + std::string(MEMORY);
    const auto details = Ask("operator", "operator/details", Params(rank, comparedDetails));
    const auto memory = Ask("memory", "Memory/view/operator", Params(rank, comparedMemory));
    ASSERT_TRUE(details.IsObject() && memory.IsObject());

    // Kernels: within a name by start text in byte order; the plain list's order keeps ties.
    const auto byStart = [](const rapidjson::Value* a, const rapidjson::Value* b) {
        return std::string((*a)["startTime"].GetString()) < std::string((*b)["startTime"].GetString());
    };
    const auto named = [](const rapidjson::Value& part) { return part["name"].GetStringLength() != 0; };
    EXPECT_EQ(AnsweredPairs(details["body"], "data", named),
              ExpectedPairs(PlainParts(afterDetails["body"], "data"), PlainParts(beforeDetails["body"], "data"),
                            byStart));
    EXPECT_EQ(details["body"]["total"].GetInt64(), static_cast<int64_t>(details["body"]["data"].Size()));
    for (const auto& row : details["body"]["data"].GetArray()) {
        for (const char* field : {"duration", "waitTime", "startTime"}) {
            ExpectDifference(row, field);
        }
        for (const char* field : {"type", "accCore", "inputShape"}) {
            ExpectDifference(row, field, true);
        }
    }
    // Memory blocks: within a name in the order the blocks were stored.
    const auto byId = [](const rapidjson::Value* a, const rapidjson::Value* b) {
        return std::stoll((*a)["id"].GetString()) < std::stoll((*b)["id"].GetString());
    };
    const auto block = [](const rapidjson::Value& part) { return part["id"].GetStringLength() != 0; };
    EXPECT_EQ(AnsweredPairs(memory["body"], "operatorDetail", block),
              ExpectedPairs(PlainParts(afterMemory["body"], "operatorDetail"),
                            PlainParts(beforeMemory["body"], "operatorDetail"), byId));
    for (const auto& row : memory["body"]["operatorDetail"].GetArray()) {
        for (const char* field : {"size", "duration"}) {
            ExpectDifference(row, field);
        }
    }

    // The same pages asked again, in other orders and after the baseline is set anew (the
    // request then meets the read queued, running or done): the same answers.
    const auto again = [&](const std::string& more) {
        return std::make_pair(
            JsonText(Ask("operator", "operator/details", Params(rank, comparedDetails + more))["body"]),
            JsonText(Ask("memory", "Memory/view/operator", Params(rank, comparedMemory + more))["body"]));
    };
    const auto first = std::make_pair(JsonText(details["body"]), JsonText(memory["body"]));
    EXPECT_EQ(again(""), first);
    const auto byDuration = again(R"(,"orderBy":"duration","order":"ascend")");
    ASSERT_TRUE(SetBaseline()) << session.Server().ReadLog();
    EXPECT_EQ(again(""), first);
    EXPECT_EQ(again(R"(,"orderBy":"duration","order":"ascend")"), byDuration);
    ASSERT_TRUE(WaitForReadAhead(2)) << session.Server().ReadLog();
    EXPECT_EQ(again(""), first);
}

// The rows of both sides read ahead once the second file is in, before the baseline is set: the
// compare pages built from them are those of a backend that keeps nothing, where every page reads
// both sides itself, in each order, page, cut and filter (ties, missing waits, zero and long
// durations, names of one side only).
TEST_F(ComparisonReadAheadEndToEnd, SidesReadBeforeTheBaselineGiveTheSamePages)
{
    ASSERT_TRUE(session.IsReady());
    const std::string rank = Import("before");
    ASSERT_FALSE(rank.empty());
    ASSERT_EQ(Import("after"), rank);
    ASSERT_TRUE(WaitForLog(session, "[Operator] Detail rows of rank", 2)) << session.Server().ReadLog();
    ASSERT_TRUE(SetBaseline()) << session.Server().ReadLog();

    OperatorSession keepsNothing(Work(data.Path() / "nothing"), std::vector<std::string>{"--keptMemory=1"});
    ASSERT_TRUE(keepsNothing.IsReady());
    ASSERT_EQ(Import(keepsNothing, "before"), rank);
    ASSERT_EQ(Import(keepsNothing, "after"), rank);
    ASSERT_TRUE(WaitForLog(keepsNothing, "[Operator] Detail rows of rank", 2)) << keepsNothing.Server().ReadLog();
    ASSERT_TRUE(SetBaseline(keepsNothing)) << keepsNothing.Server().ReadLog();

    const std::string compared = R"("isCompare":true,"group":"Operator",)";
    for (const std::string asked : {
             R"("topK":-1,"current":1,"pageSize":100)",
             R"("topK":-1,"current":2,"pageSize":3)",
             R"("topK":4,"current":1,"pageSize":3)",
             R"("topK":-1,"current":1,"pageSize":100,"orderBy":"duration","order":"ascend")",
             R"("topK":-1,"current":1,"pageSize":100,"orderBy":"waitTime","order":"descend")",
             R"("topK":-1,"current":1,"pageSize":100,"orderBy":"startTime","order":"ascend")",
             R"("topK":-1,"current":1,"pageSize":100,"orderBy":"name","order":"descend")",
             R"("topK":-1,"current":1,"pageSize":100,"orderBy":"type","order":"ascend")",
             R"("topK":-1,"current":1,"pageSize":100,"orderBy":"accCore","order":"descend")",
             R"("topK":-1,"current":1,"pageSize":100,"filters":["{\"columnName\":\"name\",\"value\":\"Add\"}"])",
         }) {
        const auto ahead = Ask("operator", "operator/details", Params(rank, compared + asked));
        const auto read = Ask(keepsNothing, "operator", "operator/details", Params(rank, compared + asked));
        ASSERT_TRUE(ahead.IsObject() && read.IsObject()) << asked;
        EXPECT_GT(read["body"]["data"].Size(), 0U) << asked;
        EXPECT_EQ(JsonText(ahead["body"]), JsonText(read["body"])) << asked;
    }
}
