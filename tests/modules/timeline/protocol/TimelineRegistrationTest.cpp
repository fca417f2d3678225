// What the converter files: how many readers and writers, which commands share one, and
// what happens when a command is filed twice or a record of the wrong class arrives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ParseEvents.h"
#include "protocol/TimelineResponses.h"
#include "protocol/SharedNames.h"
#include "tests/modules/timeline/protocol/TimelineProtocolTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Protocol;
using TimelineTest::Converter;
using TimelineTest::Message;
using Vorn::Test::LogCapture;

namespace {

// Files every command a second time with other callables after the real registration.
class RefilingProtocol : public TimelineProtocol {
public:
    // Goes through the same Add calls a derived class can reach, so it must run after Register();
    // called first, these callables would be the ones on file and the test would prove the
    // opposite.
    void FileAgain()
    {
        // Each replacement is built to be noticed if it ever won: the reader returns a null
        // request with its own error text, and the writers return no document at all.
        AddRequestParser(Vorn::CMD_IMPORT_ACTION, [](const rapidjson::Value&, std::string& error) {
            error = "second reader";
            return std::unique_ptr<Request>();
        });
        AddResponseWriter(Vorn::CMD_REMOTE_RESET, [](const Response&) { return std::optional<rapidjson::Document>(); });
        AddEventWriter(Vorn::EVENT_MODULE_RESET, [](const Event&) { return std::optional<rapidjson::Document>(); });
    }
};

}  // namespace

TEST(TimelineRegistration, FilesThirtySixReadersThirtySixResponseWritersAndNineEventWriters)
{
    Converter converter;
    EXPECT_EQ(converter.protocol.RequestReaderCount(), 36u);
    EXPECT_EQ(converter.protocol.ResponseWriterCount(), 36u);
    EXPECT_EQ(converter.protocol.EventWriterCount(), 9u);
    // Registering again files nothing new.
    converter.protocol.Register();
    // The count stays at 36 rather than growing to 72, so a repeated Register() is harmless to the
    // table of readers.
    EXPECT_EQ(converter.protocol.RequestReaderCount(), 36u);
}

TEST(TimelineRegistration, SharedReadersServeTwoCommandsWhoseResponsesKeepTheirOwnWriters)
{
    Converter converter;
    std::string error;
    // The request class alone does not say which command arrived. The command text must survive
    // reading, because it is what the answer is later routed by.
    auto trace = converter.Read(Message("unit/systemViewTrace", R"({"layer":"CCU"})"), error);
    ASSERT_NE(dynamic_cast<SystemViewRequest*>(trace.get()), nullptr);
    EXPECT_EQ(trace->command, "unit/systemViewTrace");
    SystemViewTraceResponse traceResponse;
    // The writer is looked up by the command in the record, so it is copied from the request
    // before the body is made.
    traceResponse.command = trace->command;
    traceResponse.systemViewDetails.push_back({"n", 5, 1.5});
    EXPECT_EQ(
        converter.Body(traceResponse),
        R"({"systemViewDetails":[{"name":"n","startTime":5,"duration":1.5}],"count":0,"pageSize":0,"currentPage":0})");

    auto memcpy = converter.Read(Message("memcpy/detail/list"), error);
    ASSERT_NE(dynamic_cast<SystemViewOverallMoreDetailsRequest*>(memcpy.get()), nullptr);
    EXPECT_EQ(memcpy->command, "memcpy/detail/list");
    MemcpyDetailResponse memcpyResponse;
    memcpyResponse.command = memcpy->command;
    memcpyResponse.sameOperatorsDetails.push_back({1, 2, 3, "", "copy"});
    EXPECT_EQ(converter.Body(memcpyResponse),
              R"({"sameOperatorsDetails":[{"timestamp":1,"duration":2,"size":3,"id":0,"name":"copy"}],)"
              R"("count":0,"pageSize":0,"currentPage":0})");

    // The overview's details answer with the same-operator rows.
    UnitThreadsOperatorsResponse details;
    // Setting the command by hand sends this class through the writer filed for the overview's
    // details, and that writer has to accept the class.
    details.command = Vorn::CMD_SYSTEM_VIEW_OVERALL_MORE_DETAILS;
    EXPECT_EQ(converter.Body(details), R"({"sameOperatorsDetails":[],"count":0,"pageSize":0,"currentPage":0})");
}

TEST(TimelineRegistration, ASecondFilingKeepsTheFirst)
{
    RefilingProtocol protocol;
    protocol.Register();
    protocol.FileAgain();

    rapidjson::Document json;
    json.Parse(Message("import/action").c_str());
    std::string error;
    // A non-null request shows that the first reader ran. The second one would give null, and its
    // text "second reader" would then be printed with the failure.
    EXPECT_NE(protocol.FromJson(json, error), nullptr) << error;
    ResetWindowResponse reset;
    // An empty object is still a document, which tells the first writer apart from the second one,
    // whose result holds nothing.
    EXPECT_EQ(TimelineTest::BodyOf(protocol.ToJson(reset, error)), "{}");
    ModuleResetEvent event;
    EXPECT_EQ(TimelineTest::BodyOf(protocol.ToJson(event, error)), R"({"reset":false})");
}

TEST(TimelineRegistration, ARecordOfAnotherClassIsLoggedAndGivesNoDocument)
{
    Converter converter;
    // Has to exist before the writes below, since their log records are what the end of the test
    // reads.
    LogCapture log;
    ParseCardsResponse response;
    // The command picks the import writer while the object is a parse-cards response, so lookup
    // succeeds and the class test inside the writer has to refuse it.
    response.command = Vorn::CMD_IMPORT_ACTION;
    response.Response::result = true;  // a failure would still be sent with its base fields
    EXPECT_FALSE(converter.Write(response).has_value());
    ParseFailEvent event;
    event.eventName = Vorn::EVENT_PARSE_SUCCESS;
    EXPECT_FALSE(converter.Write(event).has_value());
    // Calls the adapter directly, without the converter's lookup, to show that the class test is
    // in the adapter itself.
    EXPECT_FALSE(AllSuccessEventAdapter(event).has_value());

    const auto records = log.Records();
    // One record for each refusal: the response, the event through the converter, and the event
    // given straight to the adapter.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, Vorn::LogLevel::ERROR);
    EXPECT_EQ(records[0].message,
              "[Timeline][Protocol] The response of command import/action is not of the class its writer takes.");
    EXPECT_EQ(records[1].message, "[Timeline][Protocol] The event parse/success is not of the class its writer takes.");
}
