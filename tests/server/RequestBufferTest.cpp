/*
 * Checks the queue between the feeder of request texts and their taker. Append stores a text
 * behind a length header; PopMessage takes the oldest record and decodes it into a request or a
 * refusal answer, and gives null both for an empty buffer and for a record it drops. Size counts
 * framed bytes, and the buffer's limit governs when Append reports it full and when the room
 * callback is due. WaitForRecord lets a taker sleep until a record is there or Interrupt is
 * called. Each buffer is local to its test, but the code page override reaches beyond it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// The fixed bytes around a text: 15 for "Content-Length:" and 4 for the two line breaks. The
// digits of the length come on top, so an 80-byte text takes 19 + 2 + 80 = 101 bytes.
constexpr size_t kHeaderAndSeparator = 15 + 4;

std::string TextOf(const std::unique_ptr<Vorn::Protocol::ProtocolMessage>& message)
{
    const auto* request = dynamic_cast<const UnitRequest*>(message.get());
    return request == nullptr ? "<none>" : request->text;
}

// Pretends the process runs on a code page 936 system for the scope.
class CodePage936 {
public:
    // The override is not tied to a buffer and stays until the destructor sets it back to 0. Two
    // of these objects must not overlap, since the end of the first would lift the override for
    // the other too.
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
    // Null alone would also fit a record that was dropped, so the size is checked as well.
    EXPECT_EQ(buffer.PopMessage(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
}

// The stated length has to decide where a record ends; a search for the next header or separator
// would cut these texts. The raw line breaks between tokens in the third are legal JSON white
// space, so it must decode as well.
TEST(RequestBuffer, TextsHoldingFramingTokensAreTakenWhole)
{
    // Header and separator inside string values, between tokens, and a text that ends in a
    // complete-looking header of its own.
    const std::vector<std::string> texts = {
        UnitRequestJson(1, "has Content-Length: 5 in it"),
        UnitRequestJson(2, "a\r\n\r\nb"),
        "{\"id\":3,\r\n\r\n\"moduleName\":\"unit\",\"command\":\"unit/echo\",\"params\":{\"text\":\"tokens\"}}",
        UnitRequestJson(4, "Content-Length:0\r\n\r\nContent-Length:"),
    };
    // A record cut at the wrong place would fail to decode and leave a warning, so the empty log
    // at the end backs up the texts compared.
    LogCapture log;
    RequestBuffer buffer;
    for (const auto& text : texts) {
        EXPECT_TRUE(buffer.Append(text));
    }
    EXPECT_EQ(TextOf(buffer.PopMessage()), "has Content-Length: 5 in it");
    EXPECT_EQ(TextOf(buffer.PopMessage()), "a\r\n\r\nb");
    EXPECT_EQ(TextOf(buffer.PopMessage()), "tokens");
    EXPECT_EQ(TextOf(buffer.PopMessage()), "Content-Length:0\r\n\r\nContent-Length:");
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_TRUE(log.Records().empty());
}

// The result of Append tells whether there is room, not whether the text was accepted: both calls
// that return false here have stored theirs.
TEST(RequestBuffer, NothingIsRefusedAndAFullBufferCallsBackOnceItHasRoom)
{
    int roomCalls = 0;
    RequestBuffer buffer;
    buffer.SetRoomCallback([&roomCalls]() { ++roomCalls; });

    // The largest text the WebSocket admits is kept whole, framing and all.
    const std::string largest(RequestBuffer::LIMIT, 'x');
    EXPECT_FALSE(buffer.Append(largest)) << "full: the feeder should pause";
    // The 8 is the number of digits of LIMIT in the header, so the framed size is LIMIT + 27 and
    // one such text is enough to fill the buffer.
    EXPECT_EQ(buffer.Size(), kHeaderAndSeparator + 8 + RequestBuffer::LIMIT);
    // A feeder that goes on regardless loses nothing either.
    EXPECT_FALSE(buffer.Append(UnitRequestJson(1, "behind")));
    EXPECT_EQ(roomCalls, 0);

    EXPECT_EQ(buffer.PopMessage(), nullptr);  // not JSON: logged and dropped
    // Taking the large record brings the size from above the limit to below it, and that crossing
    // is worth one call. The next pop starts below the limit and adds none.
    EXPECT_EQ(roomCalls, 1);
    EXPECT_EQ(TextOf(buffer.PopMessage()), "behind");
    EXPECT_EQ(roomCalls, 1);

    // Below the limit no callback is owed.
    EXPECT_TRUE(buffer.Append(UnitRequestJson(2, "small")));
    EXPECT_EQ(TextOf(buffer.PopMessage()), "small");
    EXPECT_EQ(roomCalls, 1);
}

// Each text is its number followed by number % 97 dots, so lengths vary and a slip in order or
// framing shows at once: record 100 reads "100...".
TEST(RequestBuffer, ManyRecordsComeOutWholeAndInOrder)
{
    // Records taken from the front of a long backlog, interleaved with new ones.
    constexpr int kRecords = 20000;
    RequestBuffer buffer;
    int next = 0;
    for (int i = 0; i < kRecords; ++i) {
        buffer.Append(UnitRequestJson(i, std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.')));
        // One record is taken for every three appended, so the front moves while the backlog
        // grows: 6,667 leave here and 13,333 remain for the loop below. next never passes i, so
        // there is a record for each take.
        if (i % 3 == 0) {
            ASSERT_EQ(TextOf(buffer.PopMessage()), std::to_string(next) + std::string(static_cast<size_t>(next % 97), '.'));
            ++next;
        }
    }
    for (; next < kRecords; ++next) {
        ASSERT_EQ(TextOf(buffer.PopMessage()), std::to_string(next) + std::string(static_cast<size_t>(next % 97), '.'));
    }
    EXPECT_EQ(buffer.PopMessage(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
}

// The body has neither an id nor a command, so there is nobody to answer and PopMessage gives null
// instead of a refusal.
TEST(RequestBuffer, UndecodableBodyIsLoggedWithoutItsTextAndTheNextRecordIsTaken)
{
    LogCapture log;
    RequestBuffer buffer;
    const std::string broken = R"({"moduleName": "unit", "secret": tru)";
    buffer.Append(broken);
    buffer.Append(UnitRequestJson(1, "after"));

    EXPECT_EQ(buffer.PopMessage(), nullptr);
    const int line = log.Find("Dispatch failed requests, detail: ");
    // Guards the index below, which must not be negative.
    ASSERT_GE(line, 0);
    const auto record = log.Records()[line];
    EXPECT_EQ(record.level, Vorn::LogLevel::WARN);
    // Part 1 holds the parser's message, cut before ". str:", and part 3 the size of the body, 36
    // bytes here.
    ASSERT_EQ(record.parts.size(), 8u);
    EXPECT_EQ(record.parts[1].rfind("Error code:", 0), 0u) << record.parts[1];
    EXPECT_EQ(record.parts[1].find(". str:"), std::string::npos);
    EXPECT_EQ(record.message.find("secret"), std::string::npos);
    EXPECT_EQ(record.parts[3], std::to_string(broken.size()));

    EXPECT_EQ(TextOf(buffer.PopMessage()), "after");
}

// None of these bodies has an id, so no answer is made. Their refusal sets no error text, yet the
// log line is still written, with nothing after "detail: ".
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

// This record names its id and command, so its failure comes back in its turn as a Response. A
// taker therefore has to look at the type of what it pops and cannot assume a request.
TEST(RequestBuffer, ConverterThatThrowsIsAnsweredAndDoesNotBlockLaterRecords)
{
    LogCapture log;
    RequestBuffer buffer;
    buffer.Append(UnitRequestJson(1, "x", UNIT_THROW));
    buffer.Append(UnitRequestJson(2, "after"));
    const auto refusal = buffer.PopMessage();
    const auto* response = dynamic_cast<const Vorn::Protocol::Response*>(refusal.get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->requestId, 1);
    EXPECT_EQ(response->command, UNIT_THROW);
    ASSERT_TRUE(response->error.has_value());
    EXPECT_EQ(response->error->message, "Request conversion failed: unit reader throws");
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
    // Append and PopMessage both run under the override, so the test holds whichever of them
    // converts. Each character shrinks from three bytes to two.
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

// The taker waits for an arriving record, not for a timer: a record appended while it waits
// ends the wait, and so does Interrupt. The waits below would take a minute each otherwise.
TEST(RequestBuffer, WaitForRecordEndsWhenARecordArrivesOrOnInterrupt)
{
    constexpr auto kLong = std::chrono::minutes(1);
    RequestBuffer buffer;
    // The clock is read inside the new thread, so the result covers the wait itself and not the
    // time the thread took to start.
    const auto waitOnAnotherThread = [&buffer, kLong]() {
        return std::async(std::launch::async, [&buffer, kLong]() {
            const auto start = std::chrono::steady_clock::now();
            buffer.WaitForRecord(kLong);
            return std::chrono::steady_clock::now() - start;
        });
    };
    auto appended = waitOnAnotherThread();
    // The wait may or may not have begun by now, and both orders must work. Waiting does not take
    // the record, which is why the next wait finds it still there.
    buffer.Append(UnitRequestJson(1, "arrives"));
    EXPECT_LT(appended.get(), kLong);
    // A record that waits already: no wait at all.
    auto waiting = waitOnAnotherThread();
    EXPECT_LT(waiting.get(), kLong);
    EXPECT_EQ(TextOf(buffer.PopMessage()), "arrives");

    // The buffer has just been emptied, so only Interrupt can end this wait. It may also come
    // before the wait begins, which works because an interruption stays in force.
    auto interrupted = waitOnAnotherThread();
    buffer.Interrupt();
    EXPECT_LT(interrupted.get(), kLong);
    EXPECT_LT(waitOnAnotherThread().get(), kLong) << "an interrupted buffer never waits again";
}
