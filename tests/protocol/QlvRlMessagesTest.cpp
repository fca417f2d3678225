// The lenient readers of the inference-service and pipeline requests.

#include <gtest/gtest.h>

#include <string>

#include "protocol/QlvMessages.h"
#include "protocol/RlMessages.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;

namespace {

template <typename T>
std::unique_ptr<T> Read(const std::string& params)
{
    const std::string text = Vorn::Test::MessageJson(4, "QLV", "QLV/table/view", params);
    std::string error;
    auto request = T::FromJson(Vorn::Test::ParseValidJson(text), error);
    EXPECT_NE(request, nullptr) << error;
    return request;
}

}  // namespace

TEST(QlvReaders, WrongKindsKeepTheDefaults)
{
    for (const std::string params : {"", "{}", R"({"isZh":0})", R"({"isZh":"false"})", "[false]"}) {
        const auto usage = Read<QLVUsageViewParamsRequest>(params);
        ASSERT_NE(usage, nullptr);
        EXPECT_TRUE(usage->isZh) << params;
    }
    EXPECT_FALSE(Read<QLVUsageViewParamsRequest>(R"({"isZh":false,"type":"kv"})")->isZh);

    const struct {
        std::string params;
        uint64_t pageSize;
        uint64_t currentPage;
        std::string startTime;
    } cases[] = {
        {R"({"pageSize":-1,"currentPage":3,"startTime":100})", 0, 3, ""},
        {R"({"pageSize":2.5,"startTime":"100","endTime":"200"})", 0, 0, "100"},
        {R"({"pageSize":18446744073709551615})", UINT64_MAX, 0, ""},
    };
    for (const auto& c : cases) {
        const auto table = Read<QLVTableRequest>(c.params);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->pageSize, c.pageSize) << c.params;
        EXPECT_EQ(table->currentPage, c.currentPage) << c.params;
        EXPECT_EQ(table->startTime, c.startTime) << c.params;
    }
    EXPECT_EQ(Read<QLVGroupRequest>("")->rankId, "");
    EXPECT_EQ(Read<QLVGroupRequest>(R"({"rankId":"run_0"})")->rankId, "run_0");
    // The command is the message's; "RL/pipeline" reads nothing else.
    EXPECT_EQ(Read<RLPipelineRequest>(R"({"anything":[1,2]})")->command, "QLV/table/view");
    EXPECT_EQ(RLPipelineResponse().minTime, -1);
}
