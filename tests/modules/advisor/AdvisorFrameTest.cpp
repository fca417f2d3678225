// The advisor module's frame: error table, the checks of a paged query, the lenient request
// readers and the response writers.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "modules/advisor/AdvisorModule.h"
#include "modules/advisor/AdvisorProtocolUtil.h"
#include "modules/advisor/AdvisorRequestHandler.h"
#include "protocol/AdvisorMessages.h"
#include "tests/support/LogCapture.h"

namespace AdvisorTest {
namespace {

using Vorn::Module::Advisor::CheckAdvisorQueryParams;
using Vorn::Protocol::AdvisorQueryParams;

rapidjson::Document Parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

// Builds the whole request around params, which is spliced in unquoted and so must itself be valid
// JSON, such as an object. The command goes between quotes without any escaping.
std::string Message(const std::string& command, const std::string& params)
{
    return R"({"id":3,"type":"request","moduleName":"advisor","command":")" + command + R"(","params":)" + params +
           "}";
}

// The size pins the table, so adding or dropping a code means changing the 12 here. Two lookups
// have no specific message: code 0 gives an empty text, while 3102 falls back to the generic one.
TEST(AdvisorFrameTest, ErrorMessages)
{
    EXPECT_EQ(Vorn::Module::Advisor::ErrorCodeMessages().size(), 12u);
    EXPECT_EQ(Vorn::Module::Advisor::GetErrorMessage(1101), "Request parameter exception");
    EXPECT_EQ(Vorn::Module::Advisor::GetErrorMessage(9101), "Failed to query brqnn operator count");
    EXPECT_EQ(Vorn::Module::Advisor::GetErrorMessage(0), "");
    EXPECT_EQ(Vorn::Module::Advisor::GetErrorMessage(3102), "Unknown error code");
}

// The same module registers twice, and the lookups after the second run must still find a
// synchronous handler under each command. The ASSERT stops the test before a null handler would be
// dereferenced.
TEST(AdvisorFrameTest, TheModuleFilesItsHandlersOncePerCommand)
{
    Vorn::Module::AdvisorModule module;
    for (int run = 0; run < 2; ++run) {
        module.RegisterHandlers();
        for (const char* command :
             {"advisor/affinity_optimizer", "advisor/affinity_api", "advisor/aicpu_operator", "advisor/brqnn_operator",
              "advisor/operator_fusion", "advisor/operatorDispatch", "advisor/exportAffinityAPI"}) {
            auto* handler = module.GetHandler(command);
            ASSERT_NE(handler, nullptr) << command;
            EXPECT_EQ(handler->command, command);
            EXPECT_EQ(handler->moduleName, "advisor");
            EXPECT_FALSE(handler->IsAsync());
        }
    }
}

// Where several parameters are bad, the first failing check decides the message: the first row has
// both page size 0 and an empty rank id, and only the page size is reported.
TEST(AdvisorFrameTest, QueryChecksInOrder)
{
    // Sort column and direction are always valid here and the times keep their defaults, so a
    // refusal in the table comes from one of the three arguments.
    const auto params = [](uint32_t pageSize, uint32_t current, const std::string& rankId) {
        AdvisorQueryParams p;
        p.pageSize = pageSize;
        p.current = current;
        p.rankId = rankId;
        p.orderBy = "name";
        p.order = "ascend";
        return p;
    };
    // The length rows sit on both sides of the limit: a slash plus 4350 characters makes 4351 and
    // passes, while 4352 is refused. The \t in the C++ literal is a real tab, hence the control
    // character message.
    const struct {
        AdvisorQueryParams params;
        uint64_t minimum;
        std::string error;
    } cases[] = {
        {params(0, 1, ""), 0, "pagesize: 0 is invalid"},
        {params(1001, 1, "r"), 0, "pagesize: 1001 is invalid"},
        {params(10, 0, "r"), 0, "current page: 0 is invalid"},
        {params(10, 1, ""), 0, "[Advisor] Failed to check rankId.Parameter is empty."},
        // A rank id may be a path: any the file system accepts, up to its longest.
        {params(10, 1, "/runs/it's a;b|c&d$e/trace_view.json"), 0, ""},
        {params(10, 1, "/" + std::string(4350, 'x')), 0, ""},
        {params(10, 1, "/runs/a\tb"), 0, "[Advisor] Failed to check rankId.Parameter contains a control character or NUL."},
        {params(10, 1, std::string(4352, 'x')), 0, "[Advisor] Failed to check rankId.Parameter length exceeds the upper limit 4351."},
        {params(1000, 4294967295U, "r"), 0, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        // An empty expected text doubles as "accepted", so each row checks the result and the
        // message together. A passing call must leave error empty.
        EXPECT_EQ(CheckAdvisorQueryParams(c.params, "", c.minimum, error), c.error.empty()) << c.error;
        EXPECT_EQ(error, c.error);
    }
    // One valid query is altered step by step, so each call below differs from a good query only
    // in the field under test.
    AdvisorQueryParams window = params(10, 1, "r");
    window.startTime = 10;
    window.endTime = 5;
    std::string error;
    EXPECT_FALSE(CheckAdvisorQueryParams(window, "", 0, error));
    EXPECT_EQ(error, "[Advisor] start time is bigger than end time");
    window.startTime = 0;
    // The end time is checked by adding the minimum to it. max - 999 plus 1000 is one more than 64
    // bits hold and is refused, whereas max - 1000 plus 1000 is exactly max and passes.
    window.endTime = std::numeric_limits<uint64_t>::max() - 999;
    EXPECT_FALSE(CheckAdvisorQueryParams(window, "", 1000, error));
    EXPECT_EQ(error, "[Advisor] end time is invalid");
    window.endTime = std::numeric_limits<uint64_t>::max() - 1000;
    // Only the result is checked, because error was already filled by the refused call before.
    EXPECT_TRUE(CheckAdvisorQueryParams(window, "", 1000, error));
    window.orderBy.clear();
    EXPECT_FALSE(CheckAdvisorQueryParams(window, "", 1000, error));
    EXPECT_EQ(error, "[Advisor] Failed to check orderBy.Parameter is empty.");
}

// A member of the wrong JSON type does not fail the request: its field just keeps the empty or
// zero value. The checks of CheckAdvisorQueryParams are a separate step, so a page number of 0 can
// come out of a successful read.
TEST(AdvisorFrameTest, ReadersAreLenient)
{
    Vorn::Protocol::AdvisorProtocolUtil protocol;
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 7u);
    EXPECT_EQ(protocol.ResponseWriterCount(), 7u);
    EXPECT_EQ(protocol.EventWriterCount(), 0u);
    std::string error;
    // One request mixes several oddities: a numeric rank id, a negative page, a repeated pageSize
    // of which the first (10) counts, the largest 64-bit start time, and 5.0, which JSON parses as
    // a double and not as an integer. The additional deviceId does no harm.
    auto request = protocol.FromJson(
        Parse(Message("advisor/affinity_api", R"({"rankId":0,"current":-1,"pageSize":10,"pageSize":20,)"
                                              R"("startTime":18446744073709551615,"endTime":5.0,"deviceId":"3"})")),
        error);
    ASSERT_NE(request, nullptr) << error;
    // The cast to a reference throws std::bad_cast if the reader built another request type. The
    // reference points into the object that request holds, so request has to stay alive while
    // query is used.
    const auto& query = dynamic_cast<Vorn::Protocol::AffinityAPIRequest&>(*request).params;
    EXPECT_EQ(query.rankId, "");
    EXPECT_EQ(query.current, 0u);
    EXPECT_EQ(query.pageSize, 10u);
    EXPECT_EQ(query.startTime, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(query.endTime, 0u);

    auto exported = protocol.FromJson(Parse(Message("advisor/exportAffinityAPI", R"({"orderBy":"name"})")), error);
    ASSERT_NE(exported, nullptr) << error;
    const auto& fields = dynamic_cast<Vorn::Protocol::ExportAffinityAPIRequest&>(*exported);
    EXPECT_EQ(fields.orderBy, "name");
    // The order was not sent, so this is the reader's default. The paged requests differ: without
    // an order theirs stays empty.
    EXPECT_EQ(fields.order, "descend");
}

// Fields that were never set must still be written, so that a client finds the same members in
// each answer: dbPath comes out as an empty string, and the row has all 11 members though only two
// were filled.
TEST(AdvisorFrameTest, WritersGiveEveryMember)
{
    Vorn::Protocol::AdvisorProtocolUtil protocol;
    protocol.Register();
    Vorn::Protocol::AffinityAPIResponse response;
    response.count = 7;
    Vorn::Protocol::AffinityAPIItem row;
    row.startTime = std::numeric_limits<uint64_t>::max();
    row.originAPI = "aten::rsqrt, aten::mul";
    response.data = {row};
    std::string error;
    const auto written = protocol.ToJson(response, error);
    ASSERT_TRUE(written.has_value()) << error;
    const auto& body = (*written)["body"];
    EXPECT_EQ(body["count"].GetUint64(), 7u);
    EXPECT_STREQ(body["dbPath"].GetString(), "");
    ASSERT_EQ(body["data"].Size(), 1u);
    EXPECT_EQ(body["data"][0].MemberCount(), 11u);
    // The largest 64-bit value has no exact double, so equality here also shows that the number is
    // written as an unsigned integer.
    EXPECT_EQ(body["data"][0]["startTime"].GetUint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_STREQ(body["data"][0]["originAPI"].GetString(), "aten::rsqrt, aten::mul");

    Vorn::Protocol::OperatorFusionResponse empty;
    const auto fusion = protocol.ToJson(empty, error);
    ASSERT_TRUE(fusion.has_value());
    // With no rows the member must be an empty array, not null or absent.
    EXPECT_TRUE((*fusion)["body"]["data"].IsArray());

    Vorn::Protocol::ExportAffinityAPIResponse exported;
    exported.exceedingFileLimit = true;
    const auto file = protocol.ToJson(exported, error);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE((*file)["body"]["exceedingFileLimit"].GetBool());
    EXPECT_EQ((*file)["body"].MemberCount(), 3u);
}

namespace PartOne {

using Vorn::Protocol::AdvisorProtocolUtil;

// The pointer casts give null on a mismatch, so the types are tried in turn. The last one is a
// reference cast and throws std::bad_cast for a request of none of the four types. The result
// refers into the request and must not outlive it.
const Vorn::Protocol::AdvisorQueryParams& QueryOf(const Vorn::Protocol::Request& request)
{
    if (const auto* aiCpu = dynamic_cast<const Vorn::Protocol::AICpuOperatorRequest*>(&request)) {
        return aiCpu->params;
    }
    if (const auto* library = dynamic_cast<const Vorn::Protocol::BrqnnOperatorRequest*>(&request)) {
        return library->params;
    }
    if (const auto* dispatch = dynamic_cast<const Vorn::Protocol::OperatorDispatchRequest*>(&request)) {
        return dispatch->params;
    }
    return dynamic_cast<const Vorn::Protocol::AffinityOptimizerRequest&>(request).params;
}

// The four commands run through the same table, so their readers must treat types, ranges and
// repeated members alike.
TEST(AdvisorFrameTest, PartOneReadersTakeOnlyTheirTypes)
{
    AdvisorProtocolUtil protocol;
    protocol.Register();
    const struct {
        std::string params;
        uint32_t current;
        uint64_t startTime;
        std::string rankId;
    } cases[] = {
        {R"({"current":"2"})", 0, 0, ""},
        {R"({"current":-1})", 0, 0, ""},
        {R"({"current":2.0})", 0, 0, ""},
        {R"({"current":4294967296})", 0, 0, ""},
        {R"({"current":4294967295})", 4294967295u, 0, ""},
        {R"({"startTime":18446744073709551615})", 0, std::numeric_limits<uint64_t>::max(), ""},
        {R"({"startTime":4294967296})", 0, 4294967296u, ""},
        {R"({"startTime":-5})", 0, 0, ""},
        {R"({"startTime":"12"})", 0, 0, ""},
        {R"({"rankId":0})", 0, 0, ""},
        {R"({"rankId":"0"})", 0, 0, "0"},
        {R"({"rankId":1,"rankId":"2"})", 0, 0, ""},
        {R"({"RankId":"7"})", 0, 0, ""},
        {R"({"rankId":"a\u0000b"})", 0, 0, "a"},
    };
    std::string error;
    for (const char* command :
         {"advisor/aicpu_operator", "advisor/brqnn_operator", "advisor/operatorDispatch", "advisor/affinity_optimizer"}) {
        for (const auto& c : cases) {
            auto request = protocol.FromJson(Parse(Message(command, c.params)), error);
            ASSERT_NE(request, nullptr) << command << c.params << error;
            EXPECT_EQ(request->command, command);
            const auto& query = QueryOf(*request);
            EXPECT_EQ(query.current, c.current) << c.params;
            EXPECT_EQ(query.startTime, c.startTime) << c.params;
            EXPECT_EQ(query.rankId, c.rankId) << c.params;
        }
        // This request has no params member at all. It must still be read, with each query field
        // left empty or zero.
        const auto bare = protocol.FromJson(
            Parse(R"({"id":3,"type":"request","moduleName":"advisor","command":")" + std::string(command) + R"("})"),
            error);
        ASSERT_NE(bare, nullptr) << command << error;
        const auto& query = QueryOf(*bare);
        EXPECT_TRUE(query.rankId.empty() && query.orderBy.empty() && query.order.empty());
        EXPECT_EQ(query.current + query.pageSize + query.startTime + query.endTime, 0u);
    }
}

// The limit itself is not slow: exactly 1000 ms stays silent and 1500 ms is logged. The capture
// has to exist before the first call.
TEST(AdvisorFrameTest, QueriesHoldingTheThreadOverASecondAreLogged)
{
    Vorn::Test::LogCapture log;
    Vorn::Module::Advisor::LogSlowQuery("advisor/aicpu_operator", std::chrono::milliseconds(1000));
    EXPECT_FALSE(log.Contains("held the request lane"));
    Vorn::Module::Advisor::LogSlowQuery("advisor/aicpu_operator", std::chrono::milliseconds(1500));
    EXPECT_TRUE(log.Contains("[Advisor] advisor/aicpu_operator held the request lane for 1500 ms"));
}

// Works for a response whose rows have a duration. It writes the response twice, first without
// rows and then with one. The response is taken by value, so the changes stay local to the call.
template <typename Response>
void ExpectRowMembers(AdvisorProtocolUtil& protocol, Response response, size_t members)
{
    // The count is at its maximum while there are no rows, which shows that it is written from its
    // own field and not worked out from the size of data.
    response.count = std::numeric_limits<uint64_t>::max();
    std::string error;
    const auto empty = protocol.ToJson(response, error);
    ASSERT_TRUE(empty.has_value()) << error;
    EXPECT_TRUE((*empty)["body"]["data"].IsArray());
    EXPECT_EQ((*empty)["body"]["data"].Size(), 0u);
    EXPECT_EQ((*empty)["body"]["count"].GetUint64(), std::numeric_limits<uint64_t>::max());
    // The added row has only its duration set, so the member count below includes fields that were
    // left at their defaults.
    response.data.resize(1);
    response.data[0].duration = std::numeric_limits<uint64_t>::max();
    const auto written = protocol.ToJson(response, error);
    ASSERT_TRUE(written.has_value()) << error;
    const auto& row = (*written)["body"]["data"][0];
    EXPECT_EQ(row.MemberCount(), members) << response.command;
    EXPECT_EQ(row["duration"].GetUint64(), std::numeric_limits<uint64_t>::max());
}

// Four of the row types have nine members; the fusion row has 11. A member added to a row type has
// to be reflected in its number here.
TEST(AdvisorFrameTest, PartOneWritersGiveNineMembersARow)
{
    AdvisorProtocolUtil protocol;
    protocol.Register();
    ExpectRowMembers(protocol, Vorn::Protocol::AICpuOperatorResponse(), 9);
    ExpectRowMembers(protocol, Vorn::Protocol::BrqnnOperatorResponse(), 9);
    ExpectRowMembers(protocol, Vorn::Protocol::OperatorDispatchResponse(), 9);
    ExpectRowMembers(protocol, Vorn::Protocol::AffinityOptimizerResponse(), 9);
    ExpectRowMembers(protocol, Vorn::Protocol::OperatorFusionResponse(), 11);

    Vorn::Protocol::AffinityOptimizerResponse optimizer;
    optimizer.data.resize(1);
    optimizer.data[0].originOptimizer = "Optimizer.step#Adam.step";
    optimizer.data[0].replaceOptimizer = "plusket.optim.NpuFusedAdam";
    std::string error;
    const auto written = protocol.ToJson(optimizer, error);
    ASSERT_TRUE(written.has_value()) << error;
    EXPECT_STREQ((*written)["body"]["data"][0]["replaceOptimizer"].GetString(), "plusket.optim.NpuFusedAdam");
}

}  // namespace PartOne
}  // namespace
}  // namespace AdvisorTest
