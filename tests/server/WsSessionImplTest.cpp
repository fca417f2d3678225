/*
 * Tests WsSessionImpl with a fake channel in place of the connection and a real event loop on its
 * own thread. Outgoing messages are sent from a test or handler thread, posted to the loop and
 * handed there to the channel, which keeps the texts. Incoming texts go through PushMessage into a
 * buffer; adding the session to the WsSessionManager starts the message thread that takes them out
 * and dispatches them to the test modules, whose answers leave by the first path. Tests therefore
 * wait for a log line or drain the loop before they read the channel. The manager, the recorder
 * and the block are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <rapidjson/document.h>

#include "framework/RequestLane.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "platform/CodePage.h"
#include "protocol/ParseEvents.h"
#include "protocol/SourceMessages.h"
#include "protocol/TimelineResponses.h"
#include "server/ServerLoop.h"
#include "server/WsSessionImpl.h"
#include "tests/server/ServerTestModules.h"
#include "tests/support/LogCapture.h"

using Vorn::Server::ServerLoop;
using Vorn::Server::WsSessionImpl;
using Vorn::Server::WsSessionManager;
using Vorn::Test::LogCapture;
using namespace ServerTest;

namespace {

// A connection that keeps what the session sends.
class FakeChannel : public Vorn::Server::WsChannel {
public:
    // Called on the loop thread while the test reads from its own, hence the lock. The text is
    // joined into a string of its own before it is stored. The status is SENT in every case, so a
    // failed status in a log cannot come from this channel.
    Vorn::Server::SendStatus Send(Vorn::Server::MessageText message) override
    {
        std::string text = message.Joined();
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(std::move(text));
        return Vorn::Server::SendStatus::SENT;
    }
    void ResumeReading() override { ++resumed; }
    // Returns a copy taken under the lock, so the caller can look through it while more texts
    // arrive.
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }

    std::atomic<int> resumed{0};

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

// An event loop on its own thread, standing in for the server thread.
class LoopThread {
public:
    // The work guard keeps run() from returning while nothing is posted. The thread starts in the
    // body, when the context, the guard and the loop are all built.
    LoopThread() : work(context.get_executor()), loop(std::make_shared<ServerLoop>(context))
    {
        thread = std::thread([this]() { context.run(); });
    }
    ~LoopThread()
    {
        // The order matters: stop makes run() return even with calls still queued, join waits for
        // the call in progress, and only then is the loop detached, with no thread running on it.
        // Others may still hold the loop by its shared pointer after the context is gone.
        work.reset();
        context.stop();
        thread.join();
        loop->Detach();
    }
    const std::shared_ptr<ServerLoop>& Loop() const { return loop; }

    // Returns once every call posted before it has run.
    void Drain()
    {
        // Covers what was posted before it, not what another thread posts later; tests with a
        // message thread first wait for a log line. It must not be called on the loop thread,
        // which would then wait for itself. The promise is captured by reference and stays alive
        // because this function waits for it.
        std::promise<void> done;
        loop->Post([&done]() { done.set_value(); });
        done.get_future().wait();
    }

private:
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::shared_ptr<ServerLoop> loop;
    std::thread thread;
};

// The response id is the request id plus 100, so the two cannot be mixed up unnoticed: request 1
// is logged with response id 101.
std::unique_ptr<Vorn::Protocol::Response> MakeResponse(int requestId, const std::string& text)
{
    auto response = std::make_unique<UnitResponse>();
    response->id = requestId + 100;
    response->requestId = requestId;
    response->result = true;
    response->text = text;
    return std::unique_ptr<Vorn::Protocol::Response>(std::move(response));
}

// Holds the code page override for one scope. The destructor sets it back to 0 even when a failed
// assertion leaves the test early.
class CodePage936 {
public:
    CodePage936() { Vorn::Platform::SetACPOverride(Vorn::Platform::CP_GBK_CODE_PAGE); }
    ~CodePage936() { Vorn::Platform::SetACPOverride(0); }
};

class WsSessionImplTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        WsSessionManager::Instance()->RemoveSession();
        // Closing comes before the wait because it is what makes the message thread exit. Tests
        // that never started the session or have already closed it pass through here as well.
        session->SetStatus(Vorn::Server::SESSION_CLOSED);
        session->WaitFor(10000);  // a started message thread has ended
    }

    // Declared first and so destroyed last: the fixture lets go of the session and the channel
    // while the loop still exists.
    LoopThread loopThread;
    // The fixture's pointer is what keeps the channel alive. The session does not own it, as
    // GoneConnectionIsReported shows by resetting this one.
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<WsSessionImpl> session = std::make_shared<WsSessionImpl>(channel, loopThread.Loop());
};

}  // namespace

TEST_F(WsSessionImplTest, ResponsesLeaveInSendingOrderAndAreLoggedWithTheSendersTraceId)
{
    LogCapture log;
    // Set on the test thread only. The log lines are written on the loop thread, so the id has to
    // travel with the posted text.
    Vorn::TraceIdManager::SetTraceId("trace-of-sender");
    auto first = MakeResponse(1, "one");
    auto second = MakeResponse(2, "two");
    session->SendResponse(first);
    session->SendResponse(second);
    ASSERT_NE(first, nullptr);  // the caller keeps its response
    loopThread.Drain();

    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("\"requestId\":1"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("\"requestId\":2"), std::string::npos) << texts[1];
    // Works because none of the values sent here contains a space.
    EXPECT_EQ(texts[0].find(' '), std::string::npos) << "compact JSON expected: " << texts[0];
    EXPECT_TRUE(log.Contains("Send response status: true, response result: true, command: unit/echo, "
                             "request id = 1, response id = 101"));

    // The loop thread took over the sender's trace id for its line.
    std::promise<std::string> loopTraceId;
    // Posted after the drain, so it reads the id that the earlier sends left on the loop thread.
    loopThread.Loop()->Post([&loopTraceId]() { loopTraceId.set_value(Vorn::TraceIdManager::GetTraceId()); });
    EXPECT_EQ(loopTraceId.get_future().get(), "trace-of-sender");
}

TEST_F(WsSessionImplTest, EventsAndBaseResponsesGoOutToo)
{
    LogCapture log;
    auto event = std::unique_ptr<Vorn::Protocol::Event>(std::make_unique<UnitEvent>());
    event->id = 5;
    event->result = true;
    session->SendEvent(event);
    auto response = MakeResponse(3, "ignored");
    response->result = false;
    // Sends the base fields alone. The response does have a text, so a body in the output would
    // show that the full writer was used.
    session->SendBaseResponse(response);
    loopThread.Drain();

    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("\"eventName\":\"unit/event\""), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1].find("body"), std::string::npos) << texts[1];
    EXPECT_TRUE(log.Contains("Send event status: true, event result: true, event name:unit/event, event id = 5"));
}

TEST_F(WsSessionImplTest, ClosedSessionDropsPostedTextsSilently)
{
    session->SetStatus(Vorn::Server::SESSION_CLOSED);
    LogCapture log;
    auto response = MakeResponse(1, "late");
    session->SendResponse(response);
    // Draining first gives the two negative checks their meaning: a text posted in spite of the
    // closed status would have arrived by now.
    loopThread.Drain();
    EXPECT_TRUE(channel->Texts().empty());
    EXPECT_FALSE(log.Contains("Send response"));
}

TEST_F(WsSessionImplTest, MessagesWithoutConverterAreLoggedAndNotSent)
{
    LogCapture log;
    std::unique_ptr<Vorn::Protocol::Response> response = std::make_unique<Vorn::Protocol::Response>("any/command");
    response->requestId = 4;
    response->id = 8;
    session->SendResponse(response);
    std::unique_ptr<Vorn::Protocol::Event> event = std::make_unique<Vorn::Protocol::Event>("any/event");
    session->SendEvent(event);
    loopThread.Drain();

    EXPECT_TRUE(channel->Texts().empty());
    const auto records = log.Records();
    // Records are addressed by position below, so one more log line anywhere on this path fails
    // the test.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].level, Vorn::LogLevel::ERROR);
    EXPECT_EQ(records[1].message, ", command: any/command, moduleName: unknown, requestId: 4, responseId: 8");
    EXPECT_EQ(records[3].level, Vorn::LogLevel::INFO);
    EXPECT_EQ(records[3].parts, std::vector<std::string>{""});
}

TEST_F(WsSessionImplTest, EmptyPointersDoNothing)
{
    LogCapture log;
    std::unique_ptr<Vorn::Protocol::Response> response;
    std::unique_ptr<Vorn::Protocol::Event> event;
    session->SendResponse(response);
    session->SendBaseResponse(response);
    session->SendEvent(event);
    loopThread.Drain();
    EXPECT_TRUE(channel->Texts().empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(WsSessionImplTest, GoneConnectionIsReported)
{
    // Drops the last owner of the channel while the session lives on, as when a connection ends
    // before an answer is ready.
    channel.reset();
    LogCapture log;
    auto response = MakeResponse(1, "nowhere");
    session->SendResponse(response);
    loopThread.Drain();
    EXPECT_TRUE(log.Contains("Channel is null, so that message cannot be sent."));
    EXPECT_TRUE(log.Contains("Send response status: false"));
}

// While the connection's send queue is over its limit no request is taken: answers wait for
// the client to read instead of being dropped; a close ends the hold.
TEST_F(WsSessionImplTest, FullSendQueueHoldsRequestsUntilItDrains)
{
    LogCapture log;
    // Set before AddSession starts the message thread; otherwise the thread could take the request
    // before it sees the full queue.
    session->SetSendQueueFull(true);
    WsSessionManager::Instance()->AddSession(session);
    session->PushMessage(UnitRequestJson(21, "waits"));
    ASSERT_TRUE(log.WaitFor("Send queue is full: no request is taken until it drains."));
    loopThread.Drain();
    EXPECT_TRUE(channel->Texts().empty()) << "held before taking, nothing can have been answered";

    session->SetSendQueueFull(false);
    // The texts are read right after this wait without a drain, so the line has to be logged after
    // the channel has taken the text.
    ASSERT_TRUE(log.WaitFor("Send response status: true"));
    EXPECT_TRUE(log.Contains("Send queue has drained: requests are taken again."));
    ASSERT_EQ(channel->Texts().size(), 1u);
    EXPECT_NE(channel->Texts()[0].find("\"text\":\"waits\""), std::string::npos);

    session->SetSendQueueFull(true);
    // The first hold's line is still in the log, so WaitFor would return at once. Waiting for a
    // count of 2 makes sure the thread is held again before the session closes.
    ASSERT_TRUE(log.WaitUntil([](const std::vector<Vorn::Test::LogRecord>& records) {
        return std::count_if(records.begin(), records.end(), [](const Vorn::Test::LogRecord& record) {
                   return record.message == "Send queue is full: no request is taken until it drains.";
               }) == 2;
    }));
    session->SetStatus(Vorn::Server::SESSION_CLOSED);
    EXPECT_TRUE(log.WaitFor("Handle message buffer thread has exited."));
}

TEST_F(WsSessionImplTest, FullReceiveBufferPausesTheConnectionUntilRequestsAreTaken)
{
    LogCapture log;
    // Not yet started: texts wait in the buffer.
    EXPECT_TRUE(session->PushMessage(UnitRequestJson(1, "first")));
    // The filler alone is as long as the limit, so with the JSON around it the text is over it.
    // False means the buffer is full, not that the text was refused: request 2 is still answered
    // below.
    EXPECT_FALSE(session->PushMessage(UnitRequestJson(2, std::string(Vorn::Server::RequestBuffer::LIMIT, 'x'))));
    EXPECT_EQ(channel->resumed, 0);
    WsSessionManager::Instance()->AddSession(session);
    ASSERT_TRUE(log.WaitFor("request id = 2"));
    loopThread.Drain();
    // Two requests were taken but reading resumes once, for the one time the buffer filled. The
    // drain above lets the call reach the channel before the counter is read.
    EXPECT_EQ(channel->resumed, 1);
    EXPECT_EQ(channel->Texts().size(), 2u);
}

// A body that holds a NaN or an infinite number cannot be written as JSON; the request is
// answered with its base fields, marked failed, and a failure the handler recorded stays.
TEST_F(WsSessionImplTest, ResponseWhoseBodyCannotBeWrittenIsAnsweredAsFailed)
{
    struct Case {
        double time;
        std::optional<Vorn::Protocol::ErrorMessage> recorded;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt,
         R"({"id":7,"type":"response","moduleName":"timeline","command":"unit/systemView","requestId":3,)"
         R"("result":false,"error":{"code":9999,"message":"The response holds a value that cannot be written as JSON."}})"},
        {std::numeric_limits<double>::infinity(), Vorn::Protocol::ErrorMessage{1101, "kept"},
         R"({"id":7,"type":"response","moduleName":"timeline","command":"unit/systemView","requestId":3,)"
         R"("result":false,"error":{"code":1101,"message":"kept"}})"},
    };
    // Both responses start as successful and must leave as failed. The NaN case has no error of
    // its own and gets code 9999 with the general message; the infinity case keeps its recorded
    // 1101 and "kept".
    for (const auto& item : cases) {
        LogCapture log;
        auto view = std::make_unique<Vorn::Protocol::SystemViewResponse>();
        view->moduleName = "timeline";
        view->id = 7;
        view->requestId = 3;
        view->result = true;
        view->error = item.recorded;
        view->systemViewDetails.push_back({"slow", item.time});
        std::unique_ptr<Vorn::Protocol::Response> response = std::move(view);
        session->SendResponse(response);
        loopThread.Drain();
        ASSERT_FALSE(channel->Texts().empty());
        // The channel is shared by all cases and keeps earlier texts, so the newest is at the
        // back. The size check after the loop then proves one answer for each case.
        EXPECT_EQ(channel->Texts().back(), item.expected);
        EXPECT_TRUE(log.Contains("Failed to write json text, command: unit/systemView"));
        EXPECT_TRUE(log.Contains("Send response status: true, response result: false"));
    }
    EXPECT_EQ(channel->Texts().size(), cases.size());
}

// An answer that writes its own text goes out as that text, one of more than a MB with a log
// line of its writing time; one holding a NaN is answered failed like a document's.
TEST_F(WsSessionImplTest, StreamedAnswersGoOutAsTheirTextOrFailedWhenUnwritable)
{
    LogCapture log;
    const auto instructions = [](float ratio, size_t count) {
        auto view = std::make_unique<Vorn::Protocol::SourceApiInstrDynamicResponse>();
        view->moduleName = "source";
        view->id = 7;
        view->requestId = 3;
        view->result = true;
        view->instructionsDtype = {{"Ratio", 1}};
        Vorn::Protocol::SourceDynamicInstrRecord record;
        record.floatColumns = {{"Ratio", ratio}};
        record.textColumns = {{"Source", std::string(100, 'x')}};
        view->dynamicInstructions.assign(count, record);
        return view;
    };
    // 20000 records with 100 characters of text each give at least 2,000,000 bytes, well above the
    // 1,048,576 that 1 << 20 stands for.
    auto large = instructions(0.5F, 20000);
    std::string expected;
    // The expected text comes from the answer's own writer, so this test proves that the session
    // passes it on unchanged, not that its format is right. It has to be written before the answer
    // is moved away.
    ASSERT_TRUE(large->WriteText(expected));
    ASSERT_GT(expected.size(), size_t{1} << 20);
    std::unique_ptr<Vorn::Protocol::Response> response = std::move(large);
    session->SendResponse(response);
    // The assignment frees the large answer before the loop is drained, so its posted text must
    // not point into it.
    response = instructions(std::numeric_limits<float>::quiet_NaN(), 1);
    session->SendResponse(response);
    loopThread.Drain();
    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], expected);
    EXPECT_TRUE(log.Contains("Large answer written: " + std::to_string(expected.size()) + " bytes in "));
    EXPECT_EQ(texts[1],
              R"({"id":7,"type":"response","moduleName":"source","command":"source/api/instructions/dynamic",)"
              R"("requestId":3,"result":false,)"
              R"("error":{"code":9999,"message":"The response holds a value that cannot be written as JSON."}})");
    EXPECT_TRUE(log.Contains("Failed to write json text, command: source/api/instructions/dynamic"));
}

// A successful response that its command's writer does not write is answered too: base
// fields, marked failed, saying so.
TEST_F(WsSessionImplTest, ResponseItsWriterDoesNotWriteIsAnsweredAsFailed)
{
    LogCapture log;
    std::unique_ptr<Vorn::Protocol::Response> response = std::make_unique<UnitResponse>(UNIT_REFUSE);
    response->id = 7;
    response->requestId = 5;
    // Marked successful on purpose: the session itself has to turn it into a failure when no body
    // gets written. The message differs from the one for values JSON cannot hold.
    response->result = true;
    session->SendResponse(response);
    loopThread.Drain();
    ASSERT_EQ(channel->Texts().size(), 1u);
    EXPECT_EQ(channel->Texts()[0],
              R"({"id":7,"type":"response","moduleName":"unit","command":"unit/refuse","requestId":5,"result":false,)"
              R"("error":{"code":9999,"message":"The response of this command could not be written."}})");
    EXPECT_TRUE(log.Contains("Response writer is not registered, command: unit/refuse"));
}

// An event cannot fall back to base fields the way a response does: it is dropped, and the
// drop is an error naming the event.
TEST_F(WsSessionImplTest, EventWhoseBodyCannotBeWrittenIsDroppedWithAnError)
{
    LogCapture log;
    auto success = std::make_unique<Vorn::Protocol::ParseSuccessEvent>();
    success->moduleName = "timeline";
    success->result = true;
    auto lane = std::make_unique<Vorn::Protocol::UnitTrack>();
    // The bad number sits in a child of the event, so a failure deep in the body has to drop the
    // whole event and not just that child.
    lane->maxValue = std::numeric_limits<double>::quiet_NaN();
    success->children.push_back(std::move(lane));
    std::unique_ptr<Vorn::Protocol::Event> event = std::move(success);
    session->SendEvent(event);
    loopThread.Drain();
    EXPECT_TRUE(channel->Texts().empty());
    const int line = log.Find("Event dropped, Failed to write json text, event name: parse/success");
    // Find gives a negative index when the line is missing, so this must hold before the index is
    // cast and used.
    ASSERT_GE(line, 0);
    EXPECT_EQ(log.Records()[static_cast<size_t>(line)].level, Vorn::LogLevel::ERROR);
}

// No frame leaves that a browser would refuse: bytes that are no UTF-8 are read as code page
// 936 where that is the system's own, and become U+FFFD elsewhere.
TEST_F(WsSessionImplTest, TextThatIsNotUtf8IsConvertedFrom936OnSuchSystemsAndMendedElsewhere)
{
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
    auto plain = MakeResponse(1, gbk);
    session->SendResponse(plain);
    {
        // The override ends with this block, before the loop is drained. The text must therefore
        // be converted during SendResponse on the calling thread; done later on the loop, the
        // result would depend on timing. The same holds for the first response, which may still be
        // queued while the override is on.
        CodePage936 codePage;
        auto converted = MakeResponse(2, gbk);
        session->SendResponse(converted);
    }
    loopThread.Drain();
    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 2u);
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(texts[0].find(gbk), std::string::npos);
    // Each of the four bytes is mended by itself, since none is followed by a byte that could
    // continue it in UTF-8. That gives four replacement characters in a row.
    EXPECT_NE(texts[0].find(replacement + replacement + replacement + replacement), std::string::npos);
    EXPECT_NE(texts[1].find(utf8), std::string::npos);
}

TEST_F(WsSessionImplTest, MessageThreadDispatchesPushedRequestsAndAnswersThroughTheSession)
{
    LogCapture log;
    WsSessionManager::Instance()->AddSession(session);  // starts the message thread
    session->PushMessage(UnitRequestJson(11, "round trip"));
    session->PushMessage("");  // ignored
    ASSERT_TRUE(log.WaitFor("Send response status: true"));
    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"text\":\"round trip\""), std::string::npos) << texts[0];
}

// A request its module's reader refuses is answered once, failed, with its own id and command,
// the module's parameter-error code and the reader's text; the next request goes on as usual.
TEST_F(WsSessionImplTest, RefusedRequestGetsOneFailedAnswerWithTheReadersText)
{
    LogCapture log;
    WsSessionManager::Instance()->AddSession(session);
    session->PushMessage(UnitRequestJson(31, "x", UNIT_REFUSE));
    session->PushMessage(UnitRequestJson(32, "next"));
    // Waits for the second request, because its answer follows the refusal. Seeing it shows that
    // the refused one neither stopped the thread nor was left without an answer.
    ASSERT_TRUE(log.WaitFor("request id = 32"));
    loopThread.Drain();
    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 2u);
    rapidjson::Document refusal;
    refusal.Parse(texts[0].c_str());
    // Stops here if the text is no JSON object, because RapidJSON's member access below requires
    // one.
    ASSERT_TRUE(refusal.IsObject()) << texts[0];
    EXPECT_STREQ(refusal["type"].GetString(), "response");
    EXPECT_STREQ(refusal["moduleName"].GetString(), UNIT_MODULE);
    EXPECT_STREQ(refusal["command"].GetString(), UNIT_REFUSE);
    EXPECT_EQ(refusal["requestId"].GetInt(), 31);
    EXPECT_FALSE(refusal["result"].GetBool());
    EXPECT_EQ(refusal["error"]["code"].GetInt(), 1101);
    EXPECT_STREQ(refusal["error"]["message"].GetString(), UNIT_REFUSAL_TEXT);
    EXPECT_FALSE(refusal.HasMember("body"));
    EXPECT_NE(texts[1].find("\"requestId\":32"), std::string::npos) << texts[1];
    EXPECT_TRUE(log.Contains("Dispatch failed requests, detail: unit reader refuses"));
}

// The message thread hands synchronous requests to the lane and goes on: an asynchronous
// request taken after a blocked one is answered, the synchronous ones keep their order, and
// closing drops those still waiting on the lane.
TEST_F(WsSessionImplTest, SynchronousRequestsWaitOnTheLaneWhileTheMessageThreadGoesOn)
{
    LogCapture log;
    // The recorder is shared by the process, and the count of 4 awaited near the end is counted
    // from here.
    UnitRecorder::Instance().Clear();
    WsSessionManager::Instance()->AddSession(session);
    session->PushMessage(UnitRequestJson(41, "blocked", UNIT_BLOCK));
    // Request 41 must be running on the lane before 42 is pushed, so that 42 is sure to wait
    // behind it.
    ASSERT_TRUE(UnitBlock::Instance().WaitForHolders(1));
    session->PushMessage(UnitRequestJson(42, "behind the blocked one"));
    session->PushMessage(UnitRequestJson(43, "overtakes", UNIT_ASYNC_ECHO));
    ASSERT_TRUE(log.WaitFor("request id = 43"));
    loopThread.Drain();
    // Request 43 was pushed last and is answered first; 41 is still blocked and 42 is queued
    // behind it.
    ASSERT_EQ(channel->Texts().size(), 1u) << "only the asynchronous request is answered";

    UnitBlock::Instance().Release();
    ASSERT_TRUE(log.WaitFor("request id = 42"));
    loopThread.Drain();
    const auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[1].find("\"requestId\":41"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("\"requestId\":42"), std::string::npos) << texts[2];

    session->PushMessage(UnitRequestJson(44, "running at the close", UNIT_BLOCK));
    ASSERT_TRUE(UnitBlock::Instance().WaitForHolders(1));
    session->PushMessage(UnitRequestJson(45, "waits at the close"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Request 45 has to be on the lane before the session closes, or there would be nothing to
    // drop. The loop only ends the polling; the assertion after it tells success from a timeout.
    while (session->GetRequestLane()->Waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polled up to the deadline
    }
    ASSERT_EQ(session->GetRequestLane()->Waiting(), 1u);
    session->SetStatus(Vorn::Server::SESSION_CLOSED);
    // One request is dropped, 45. Request 44 is already running and is not counted.
    EXPECT_TRUE(log.WaitFor("Requests dropped, their session has closed: 1"));
    // Without this, the handler of 44 would stay blocked and the wait for the fourth record could
    // not succeed. The four are 41, 42, 43 and 44.
    UnitBlock::Instance().Release();
    ASSERT_TRUE(UnitRecorder::Instance().WaitForCount(4));  // the running one ends
    loopThread.Drain();
    // Request 44 runs to its end after the close, yet its answer is not sent, so the count stays
    // at the three answers for 43, 41 and 42.
    EXPECT_EQ(channel->Texts().size(), 3u) << "nothing is sent once closed";
    EXPECT_EQ(UnitRecorder::Instance().Texts().back(), "running at the close");
}

TEST_F(WsSessionImplTest, WaitForSeesAnExitThatHappenedBeforeIt)
{
    LogCapture log;
    WsSessionManager::Instance()->AddSession(session);
    session->SetStatus(Vorn::Server::SESSION_CLOSED);
    // Makes sure the thread has ended before WaitFor is called, which is the order under test.
    ASSERT_TRUE(log.WaitFor("Handle message buffer thread has exited."));
    // The exit was signalled before this wait began; the wait must not miss it. Should it,
    // the test runs into its time limit instead of passing.
    session->WaitFor(24 * 60 * 60 * 1000);
    SUCCEED();
}

TEST_F(WsSessionImplTest, StartWithoutSharedOwnerThrows)
{
    // Lives on the stack with no shared_ptr owning it. std::bad_weak_ptr is what shared_from_this
    // throws in that case, so a session has to be created with make_shared before it is started,
    // as the fixture does.
    WsSessionImpl unowned(channel, loopThread.Loop());
    EXPECT_THROW(unowned.Start(), std::bad_weak_ptr);
}
