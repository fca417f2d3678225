// The Triton and NUMA messages: their readers and writers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol/JsonFields.h"
#include "protocol/NumaMessages.h"
#include "protocol/TritonMessages.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;
using Vorn::Test::TextOf;

namespace {

// params is pasted in as JSON text, not as a string value, so a case can pass an array such as [1]
// or a quoted string. The request id is fixed at 7, which is the number the expected errors and
// bodies show.
std::string Message(const std::string& module, const std::string& command, const std::string& params)
{
    return Vorn::Test::MessageJson(7, module, command, params);
}

// Gives a response that already answers request 7, so the expected texts below show requestId 7
// and result true without the tests setting them.
template <typename Response>
Response Filled(const std::string& module)
{
    return Vorn::Test::Answered<Response>(7, module);
}

std::unique_ptr<TritonMemoryBlocksRequest> ReadBlocks(const std::string& params)
{
    std::string error;
    auto request = TritonMemoryBlocksRequest::FromJson(
        Vorn::Test::ParseValidJson(Message("triton", "Triton/memory/blocks", params)), error);
    // ASSERT_NE cannot be used in a function that returns a value, so a failed read is noted here
    // and the caller must check for null before using the request.
    EXPECT_NE(request, nullptr) << error;
    return request;
}

}  // namespace

TEST(TritonReaders, ParamsAndTheTwoTimeBounds)
{
    std::string error;
    EXPECT_NE(TritonBasicInfoRequest::FromJson(
                  Vorn::Test::ParseValidJson(Message("triton", "Triton/memory/basicInfo", "")), error),
              nullptr);
    // params is present here, so the refusal comes from the fields around it.
    EXPECT_EQ(TritonMemoryUsageRequest::FromJson(
                  Vorn::Test::ParseValidJson(R"({"moduleName":"triton","command":"","params":{}})"), error),
              nullptr);
    EXPECT_EQ(error, "Failed to set request base info, command is: Triton/memory/usage");
    for (const std::string command : {"Triton/memory/usage", "Triton/memory/blocks"}) {
        const auto json = Vorn::Test::ParseValidJson(Message("triton", command, ""));
        // Both rounds expect the same text. Without clearing, the second could pass on the message
        // left by the first.
        error.clear();
        // The two readers return different pointer types, so each result is reduced to a bool
        // before the choice.
        const bool read = command == "Triton/memory/usage"
                              ? TritonMemoryUsageRequest::FromJson(json, error) != nullptr
                              : TritonMemoryBlocksRequest::FromJson(json, error) != nullptr;
        EXPECT_FALSE(read);
        EXPECT_EQ(error, "Request[requestId=7] json lacks member params.");
    }

    // Bounds that cannot be read fall back to the widest range, 0 to UINT64_MAX. Negative numbers,
    // strings and fractions count as unreadable, and so does 5.0 although its value is whole. An
    // end of 0 is kept, not taken as missing. The limits differ: the start accepts
    // 18446744073709551615, while an end of 9223372036854775808, one above the signed maximum,
    // becomes UINT64_MAX. Of two equal keys the first wins, so 100 beats 5. Params that are an
    // array are accepted and read as if they had no fields.
    const struct {
        std::string params;
        uint64_t start;
        uint64_t end;
        std::string scope;
    } cases[] = {
        {"{}", 0, UINT64_MAX, ""},
        {R"({"_startTimestamp":-1,"_endTimestamp":-1,"scope":3})", 0, UINT64_MAX, ""},
        {R"({"_startTimestamp":1.5,"_endTimestamp":0,"scope":"UB"})", 0, 0, "UB"},
        {R"({"_startTimestamp":5.0,"_endTimestamp":9223372036854775807})", 0, 9223372036854775807ULL, ""},
        {R"({"_startTimestamp":18446744073709551615,"_endTimestamp":9223372036854775808})", UINT64_MAX, UINT64_MAX, ""},
        {R"({"_startTimestamp":"4","_endTimestamp":1.5})", 0, UINT64_MAX, ""},
        {R"({"_endTimestamp":100,"_endTimestamp":5})", 0, 100, ""},
        {"[1]", 0, UINT64_MAX, ""},
    };
    for (const auto& c : cases) {
        const auto blocks = ReadBlocks(c.params);
        ASSERT_NE(blocks, nullptr);
        EXPECT_EQ(blocks->startTimestamp, c.start) << c.params;
        EXPECT_EQ(blocks->endTimestamp, c.end) << c.params;
        EXPECT_EQ(blocks->scope, c.scope) << c.params;
    }

    // The scope ends at the embedded zero character, so "UB", zero, "x" is read as "UB". The
    // negative timestamp becomes 0.
    const auto usage = TritonMemoryUsageRequest::FromJson(
        Vorn::Test::ParseValidJson(Message("triton", "Triton/memory/usage", R"({"timestamp":-1,"scope":"UB\u0000x"})")),
        error);
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->timestamp, 0u);
    EXPECT_EQ(usage->scope, "UB");
}

TEST(TritonWriters, GoldenBodies)
{
    Vorn::Module::Triton::TritonMemoryBlock block;
    block.id = "204817";
    block.offset = 64;
    // The largest 64-bit value must come out digit for digit; writing it as a signed number or a
    // double would change it.
    block.size = 18446744073709551615ULL;
    block.allocTime = 3;
    block.lifeStart = 17;
    block.lifeEnd = 20;
    block.address = 2048;
    block.isTmpBuf = true;
    // Quotes in the location check nested escaping: attr is JSON text inside a JSON string, so
    // these quotes are escaped twice.
    block.sourceLocation = "k.py:\"7\"";
    block.buffer = "buf";
    // The attr text is shared by both responses below. In it allocTime 3 appears as allocLine and
    // isTmpBuf as tmpBuf.
    const std::string attr = R"({\"buffer\":\"buf\",\"offset\":64,\"virtualAddress\":2048,)"
                             R"(\"sourceLocation\":\"k.py:\\\"7\\\"\",\"allocLine\":3,\"tmpBuf\":true})";

    auto blocks = Filled<TritonMemoryBlocksResponse>("triton");
    // With no blocks the minimums stay at the largest 64-bit value and the maximums at 0, the
    // usual start for a running minimum and maximum.
    EXPECT_EQ(TextOf(blocks.ToJson()),
              R"({"id":1,"type":"response","moduleName":"triton","command":"Triton/memory/blocks","requestId":7,)"
              R"("result":true,"body":{"blocks":[],"maxSize":0,"maxTimestamp":0,"minSize":18446744073709551615,)"
              R"("minTimestamp":18446744073709551615,"status":"","errMsg":"","total":0}})");
    blocks.blocks.push_back(block);
    // Searches for the blocks part alone, so the totals around it are not compared here. In this
    // response the offset appears just inside attr, while the usage response also writes it beside
    // addr.
    EXPECT_NE(TextOf(blocks.ToJson())
                  .find(R"("blocks":[{"id":"204817","addr":2048,"size":18446744073709551615,)"
                        R"("_startTimestamp":17,"_endTimestamp":20,"attr":")" +
                        attr + R"("}])"),
              std::string::npos)
        << TextOf(blocks.ToJson());

    auto usage = Filled<TritonMemoryUsageResponse>("triton");
    Vorn::Module::Triton::TritonMemorySegment segment;
    segment.totalSize = 128;
    segment.sourceLocation = "k.py:3";
    segment.lifeStart = 1;
    segment.lifeEnd = 9;
    // A segment's allocTime is written as address, and as a string: 4096 becomes "4096".
    segment.allocTime = 4096;
    segment.blocks.push_back(block);
    usage.segments.push_back(segment);
    // A default segment shows that empty fields are still written, with address "0" and an empty
    // blocks array.
    usage.segments.emplace_back();
    EXPECT_EQ(
        TextOf(usage.ToJson()),
        R"({"id":1,"type":"response","moduleName":"triton","command":"Triton/memory/usage","requestId":7,)"
        R"("result":true,"body":{"segments":[{"address":"4096","totalSize":128,"callstack":"k.py:3",)"
        R"("_startTimestamp":1,"_endTimestamp":9,"blocks":[{"id":"204817","addr":2048,"offset":64,)"
        R"("size":18446744073709551615,"_startTimestamp":17,"_endTimestamp":20,"attr":")" +
            attr +
            R"("}]},)"
            R"({"address":"0","totalSize":0,"callstack":"","_startTimestamp":0,"_endTimestamp":0,"blocks":[]}]}})");

    auto info = Filled<TritonBasicInfoResponse>("triton");
    info.kernelName = "add_kernel";
    // The repeated entry must survive: the writer keeps order and duplicates.
    info.scopeTypes = {"UB", "UB", "L1"};
    EXPECT_EQ(TextOf(info.ToJson()),
              R"({"id":1,"type":"response","moduleName":"triton","command":"Triton/memory/basicInfo","requestId":7,)"
              R"("result":true,"body":{"kernelName":"add_kernel","scopeTypes":["UB","UB","L1"]}})");

    TritonParseSuccessEvent event;
    // The writer ignores this value: the expected text still names triton.
    event.moduleName = "timeline";
    EXPECT_EQ(TextOf(event.ToJson()),
              R"({"id":0,"type":"event","moduleName":"triton","eventName":"parse/tritonCompleted",)"
              R"("result":true,"body":{}})");
}

TEST(NumaOverview, ReaderAndWriter)
{
    std::string error;
    // error is captured by reference, so a call's message can be read after it returns. It is not
    // cleared between calls.
    const auto read = [&error](const std::string& params) {
        return NumaOverviewRequest::FromJson(Vorn::Test::ParseValidJson(Message("numa", "numa/overview", params)),
                                             error);
    };
    EXPECT_EQ(read(""), nullptr);
    EXPECT_EQ(error, "NUMA overview request lacks params");
    // This message lacks params as well, yet the error is about the base info, so the base info is
    // checked first.
    EXPECT_EQ(NumaOverviewRequest::FromJson(Vorn::Test::ParseValidJson(R"({"moduleName":"numa"})"), error), nullptr);
    EXPECT_EQ(error, "Failed to set NUMA overview request base info");

    // A field of the wrong type falls back to its default instead of refusing the request: rankId
    // 3 gives no text, and -5 or 1.5 gives 0. Even params that are a plain string are accepted; a
    // refusal needs them to be absent.
    const struct {
        std::string params;
        std::string rankId;
        uint64_t start;
    } cases[] = {
        {R"({"rankId":"0","startTime":18446744073709551615,"endTime":9})", "0", UINT64_MAX},
        {R"({"rankId":3,"startTime":-5})", "", 0},
        {R"({"startTime":1.5})", "", 0},
        {"{}", "", 0},
        {"\"x\"", "", 0},
    };
    for (const auto& c : cases) {
        const auto request = read(c.params);
        ASSERT_NE(request, nullptr) << c.params << ": " << error;
        EXPECT_EQ(request->rankId, c.rankId) << c.params;
        EXPECT_EQ(request->startTime, c.start) << c.params;
    }

    auto response = Filled<NumaOverviewResponse>("numa");
    response.startTime = 5;
    response.endTime = 9;
    EXPECT_EQ(TextOf(response.ToJson()),
              R"({"id":1,"type":"response","moduleName":"numa","command":"numa/overview","requestId":7,"result":true,)"
              R"("body":{"range":{"startTime":5,"endTime":9},"totalMetrics":[],"sockets":[],"connections":[]}})");

    // The value is written as 0.0 even though hasValue is false, so a reader has to look at
    // hasValue to tell a missing reading from a real zero.
    const NumaMetricItem metric{"bw", "Bandwidth", "d", "GB/s", 0, false};
    response.totalMetrics = {metric};
    // Node id -1 must keep its sign in the output.
    NumaSocketItem socket{0, "Socket 0", {metric}, {NumaNodeItem{-1, "NUMA 0", {}}}};
    response.sockets = {socket};
    response.connections = {NumaConnectionItem{"c", "numa-memory", "numa-0", "memory-0", "l", "", {}}};
    // The same metric is used at the top level and in the socket, so its text is built once and
    // inserted at both places.
    const std::string metricText =
        R"({"key":"bw","label":"Bandwidth","description":"d","unit":"GB/s","value":0.0,"hasValue":false})";
    EXPECT_EQ(TextOf(response.ToJson()),
              R"({"id":1,"type":"response","moduleName":"numa","command":"numa/overview","requestId":7,"result":true,)"
              R"("body":{"range":{"startTime":5,"endTime":9},"totalMetrics":[)" +
                  metricText + R"(],"sockets":[{"id":0,"name":"Socket 0","metrics":[)" + metricText +
                  R"(],"numas":[{"id":-1,"name":"NUMA 0","metrics":[]}]}],"connections":[{"id":"c",)"
                  R"("type":"numa-memory","source":"numa-0","target":"memory-0","label":"l","description":"",)"
                  R"("metrics":[]}]}})");
}
