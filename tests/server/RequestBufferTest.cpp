#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "server/RequestBuffer.h"
#include "tests/server/ServerTestModules.h"
#include "tests/support/LogCapture.h"

using Vorn::Server::RequestBuffer;
using Vorn::Test::LogCapture;
using namespace ServerTest;

namespace {

constexpr size_t kHeaderAndSeparator = 15 + 4;

std::string TextOf(const std::unique_ptr<Vorn::Protocol::ProtocolMessage>& message)
{
    const auto* request = dynamic_cast<const UnitRequest*>(message.get());
    return request == nullptr ? "<none>" : request->text;
}

// Pretends the process runs on a code page 936 system for the scope.
class CodePage936 {
public:
    CodePage936() { Vorn::Platform::SetACPOverride(Vorn::Platform::CP_GBK_CODE_PAGE); }
    ~CodePage936() { Vorn::Platform::SetACPOverride(0); }
};

}  // namespace

TEST(RequestBuffer, FramesTextsAndTakesThemInArrivalOrder)
{
    RequestBuffer buffer;
    const std::vector<std::string> texts = {UnitRequestJson(1, "first"), UnitRequestJson(2, "second"),
                                            UnitRequestJson(3, "third")};
    size_t framed = 0;
    for (const auto& text : texts) {
        buffer.Append(text);
        framed += kHeaderAndSeparator + std::to_string(text.size()).size() + text.size();
    }
    EXPECT_EQ(buffer.Size(), framed);

    EXPECT_EQ(TextOf(buffer.PopMessage()), "first");
    EXPECT_EQ(TextOf(buffer.PopMessage()), "second");
    EXPECT_EQ(TextOf(buffer.PopMessage()), "third");
    EXPECT_EQ(buffer.PopMessage(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(RequestBuffer, TextHoldingAFramingTokenIsDroppedWithoutALogLine)
{
    const std::vector<std::string> texts = {
        R"({"moduleName":"unit","command":"unit/echo","params":{"text":"Content-Length: 5"}})",
        "{\"moduleName\":\"unit\",\"command\":\"unit/echo\",\"params\":{\"text\":\"a\r\n\r\nb\"}}",
    };
    for (const auto& text : texts) {
        LogCapture log;
        RequestBuffer buffer;
        buffer.Append(text);
        EXPECT_EQ(buffer.Size(), 0u) << text;
        EXPECT_TRUE(log.Records().empty()) << text;
    }
}

TEST(RequestBuffer, RecordThatExactlyFillsTheLimitIsAcceptedAndOneByteMoreIsRefused)
{
    // Eight length digits: the framed record is the text plus 27 bytes.
    const size_t fitting = RequestBuffer::LIMIT - kHeaderAndSeparator - 8;
    {
        RequestBuffer buffer;
        buffer.Append(std::string(fitting, 'x'));
        EXPECT_EQ(buffer.Size(), RequestBuffer::LIMIT);
    }
    LogCapture log;
    RequestBuffer buffer;
    buffer.Append(std::string(fitting + 1, 'x'));
    EXPECT_EQ(buffer.Size(), 0u);
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Vorn::LogLevel::WARN);
    const std::vector<std::string> expected = {"Request is too long or too many, data length: ",
                                               std::to_string(fitting + 1),
                                               ", buffer size: ",
                                               "0",
                                               ", complete data length: ",
                                               std::to_string(RequestBuffer::LIMIT + 1),
                                               ", buffer limit: ",
                                               std::to_string(RequestBuffer::LIMIT)};
    EXPECT_EQ(records[0].parts, expected);
}

TEST(RequestBuffer, FullBufferRefusesUntilRecordsAreTaken)
{
    RequestBuffer buffer;
    const std::string big(RequestBuffer::LIMIT / 2, 'x');
    buffer.Append(big);
    const size_t held = buffer.Size();
    buffer.Append(big);  // would pass the limit
    EXPECT_EQ(buffer.Size(), held);

    // Taking the record (it does not decode, so it is dropped) makes room again.
    EXPECT_EQ(buffer.PopMessage(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
    buffer.Append(big);
    EXPECT_EQ(buffer.Size(), held);
}

TEST(RequestBuffer, UndecodableBodyIsLoggedWithoutItsTextAndTheNextRecordIsTaken)
{
    LogCapture log;
    RequestBuffer buffer;
    const std::string broken = R"({"moduleName": "unit", "secret": tru)";
    buffer.Append(broken);
    buffer.Append(UnitRequestJson(1, "after"));

    EXPECT_EQ(buffer.PopMessage(), nullptr);
    const int line = log.Find("Dispatch failed requests, detail: ");
    ASSERT_GE(line, 0);
    const auto record = log.Records()[line];
    EXPECT_EQ(record.level, Vorn::LogLevel::WARN);
    ASSERT_EQ(record.parts.size(), 8u);
    EXPECT_EQ(record.parts[1].rfind("Error code:", 0), 0u) << record.parts[1];
    EXPECT_EQ(record.parts[1].find(". str:"), std::string::npos);
    EXPECT_EQ(record.message.find("secret"), std::string::npos);
    EXPECT_EQ(record.parts[3], std::to_string(broken.size()));

    EXPECT_EQ(TextOf(buffer.PopMessage()), "after");
}

TEST(RequestBuffer, RefusalsWithoutErrorTextGiveAnEmptyDetail)
{
    const std::vector<std::string> bodies = {
        R"({"command":"unit/echo"})",                      // no module name
        R"({"moduleName":"","command":"unit/echo"})",      // empty module name
        R"({"moduleName":"nosuchmodule","command":"x"})",  // no converter
    };
    for (const auto& body : bodies) {
        LogCapture log;
        RequestBuffer buffer;
        buffer.Append(body);
        EXPECT_EQ(buffer.PopMessage(), nullptr) << body;
        const int line = log.Find("Dispatch failed requests, detail: ");
        ASSERT_GE(line, 0) << body;
        EXPECT_EQ(log.Records()[line].parts[1], "") << body;
        EXPECT_EQ(buffer.Size(), 0u) << body;
    }
}

TEST(RequestBuffer, ConverterThatThrowsDoesNotBlockLaterRecords)
{
    LogCapture log;
    RequestBuffer buffer;
    buffer.Append(UnitRequestJson(1, "x", UNIT_THROW));
    buffer.Append(UnitRequestJson(2, "after"));
    EXPECT_EQ(buffer.PopMessage(), nullptr);
    EXPECT_TRUE(log.Contains("Dispatch failed requests, detail: Request conversion failed: unit reader throws"));
    EXPECT_EQ(TextOf(buffer.PopMessage()), "after");
}

TEST(RequestBuffer, BodyReachesTheModuleInCodePage936OnSuchSystems)
{
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // two Chinese characters
    const std::string gbk = "\xD6\xD0\xCE\xC4";           // the same in code page 936
    {
        RequestBuffer buffer;
        buffer.Append(UnitRequestJson(1, utf8));
        EXPECT_EQ(TextOf(buffer.PopMessage()), utf8);
    }
    CodePage936 codePage;
    RequestBuffer buffer;
    buffer.Append(UnitRequestJson(1, utf8));
    EXPECT_EQ(TextOf(buffer.PopMessage()), gbk);
}

TEST(RequestBuffer, ClearDropsEveryRecord)
{
    RequestBuffer buffer;
    buffer.Append(UnitRequestJson(1, "a"));
    buffer.Append(UnitRequestJson(2, "b"));
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.PopMessage(), nullptr);
}
