// What the leaks converter files, and the member readers its requests use.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/leaks/LodrinProtocolUtil.h"
#include "protocol/JsonFields.h"
#include "protocol/LodrinMessages.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;

namespace {

// Files its own reader for one command before the module's.
class PreFiled : public LodrinProtocolUtil {
public:
    // The order inside matters. This reader goes in before the base class files its own for the
    // same command, so the test below can tell which of the two is kept.
    void RegisterRequestParsers() override
    {
        // It returns null with a fixed error text, so the text alone shows which reader answered.
        AddRequestParser("Memory/leaks/blocks", [](const rapidjson::Value&, std::string& error) {
            error = "pre-filed";
            return std::unique_ptr<Request>();
        });
        LodrinProtocolUtil::RegisterRequestParsers();
    }
};

}  // namespace

// Register is called twice on one object to show that filing is repeatable: the counts stay at 12
// and 5 instead of doubling.
TEST(LodrinProtocolUtil, FilesTwelveCommandsAndFiveEventsOnce)
{
    LodrinProtocolUtil protocol;
    protocol.Register();
    // The comparison is by position, so the list has to stay in byte order. "allocationLines"
    // comes before "allocations" because 'L' sorts below 's'.
    const std::vector<std::string> commands = {
        "Memory/leaks/allocations",    "Memory/leaks/blocks",       "Memory/leaks/details",
        "Memory/leaks/events",         "Memory/leaks/traces",       "Memory/snapshot/allocationLines",
        "Memory/snapshot/allocations", "Memory/snapshot/blocks",    "Memory/snapshot/detail",
        "Memory/snapshot/events",      "Memory/snapshot/leakStats", "Memory/snapshot/state"};
    EXPECT_EQ(protocol.RequestCommands(), commands);
    EXPECT_EQ(protocol.ResponseWriterCount(), 12u);
    EXPECT_EQ(protocol.EventWriterCount(), 5u);
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 12u);
    EXPECT_EQ(protocol.EventWriterCount(), 5u);

    // Every response writer is the generic one: a leak answer writes itself.
    LodrinMemoryBlocksResponse blocks;
    std::string error;
    const auto document = protocol.ToJson(blocks, error);
    ASSERT_TRUE(document.has_value()) << error;
    EXPECT_TRUE((*document)["body"].HasMember("headers"));
    LodrinParseSuccessEvent event;
    EXPECT_TRUE(protocol.ToJson(event, error).has_value()) << error;

    // The count stays 12 although 13 readers were offered: the first one filed for a command is
    // kept and the later one is dropped.
    PreFiled first;
    first.Register();
    EXPECT_EQ(first.RequestReaderCount(), 12u);
    const auto message = Vorn::Test::ParseValidJson(
        R"({"id":1,"moduleName":"leaks","command":"Memory/leaks/blocks","params":{"deviceId":"0","eventType":"x"}})");
    EXPECT_EQ(first.FromJson(message, error), nullptr);
    EXPECT_EQ(error, "pre-filed");
}

TEST(LodrinProtocolUtil, MemberReadersTakeOnlyTheirJsonType)
{
    // The edge values are 2^64-1, one past INT32_MAX, and INT32_MIN itself. The key "twice" is
    // present two times, and the readers are expected to give its first value, 1.
    const auto object = Vorn::Test::ParseValidJson(
        R"({"minusOne":-1,"half":1.5,"text":"12","null":null,"max":18446744073709551615,"zero":0,)"
        R"("int32Over":2147483648,"int32Min":-2147483648,"one":1,"trueText":"true","empty":"","twice":1,"twice":2,"yes":true,"no":false})");
    struct Case {
        const char* key;
        std::optional<int32_t> int32;
        std::optional<uint64_t> uint64;
        std::optional<bool> flag;
        std::optional<std::string> text;
    };
    // An empty optional means the reader must refuse the member. Nothing is converted: "12" is no
    // integer, "true" is no bool, and 0 and 1 are no bools either.
    const std::vector<Case> cases = {
        {"minusOne", -1, std::nullopt, std::nullopt, std::nullopt},
        {"half", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"text", std::nullopt, std::nullopt, std::nullopt, "12"},
        {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"max", std::nullopt, UINT64_MAX, std::nullopt, std::nullopt},
        {"zero", 0, 0, std::nullopt, std::nullopt},
        {"int32Over", std::nullopt, 2147483648ULL, std::nullopt, std::nullopt},
        {"int32Min", INT32_MIN, std::nullopt, std::nullopt, std::nullopt},
        {"one", 1, 1, std::nullopt, std::nullopt},
        {"trueText", std::nullopt, std::nullopt, std::nullopt, "true"},
        {"empty", std::nullopt, std::nullopt, std::nullopt, ""},
        {"twice", 1, 1, std::nullopt, std::nullopt},
        {"yes", std::nullopt, std::nullopt, true, std::nullopt},
        {"no", std::nullopt, std::nullopt, false, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // 42 is not an expected value in the table, so a refused read that still wrote to its
        // output would show up.
        int32_t int32 = 42;
        uint64_t uint64 = 42;
        // The flag starts as the opposite of the expected value, so a successful read has to
        // change it. For "yes" it starts false and must end true; where a refusal is expected it
        // starts true and must stay so.
        bool flag = !c.flag.value_or(false);
        const bool before = flag;
        std::string text = "old";
        EXPECT_EQ(Json::ReadInteger(object, c.key, int32), c.int32.has_value()) << c.key;
        EXPECT_EQ(int32, c.int32.value_or(42)) << c.key;
        EXPECT_EQ(Json::ReadInteger(object, c.key, uint64), c.uint64.has_value()) << c.key;
        EXPECT_EQ(uint64, c.uint64.value_or(42)) << c.key;
        EXPECT_EQ(Json::ReadBool(object, c.key, flag), c.flag.has_value()) << c.key;
        EXPECT_EQ(flag, c.flag.value_or(before)) << c.key;
        EXPECT_EQ(Json::ReadText(object, c.key, text), c.text.has_value()) << c.key;
        // For "empty" the text must change from "old" to "", which separates an empty string from
        // a refusal.
        EXPECT_EQ(text, c.text.value_or("old")) << c.key;
    }
}
