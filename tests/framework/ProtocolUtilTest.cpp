// The converter base's generic writers and the strict-reader frame.

#include <gtest/gtest.h>

#include <string>

#include "framework/ProtocolUtil.h"
#include "protocol/JsonFields.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;

namespace {

// A response that writes itself, with one field in its body. WithBody adds the common fields
// around it, as the expected text further down shows.
class SelfWriting : public JsonResponse {
public:
    SelfWriting() : JsonResponse("self") {}
    std::optional<rapidjson::Document> ToJson() const override
    {
        return WithBody(*this,
                        [](rapidjson::Value& body, Json::Allocator& allocator) { Json::Add(body, "x", 1, allocator); });
    }
};

// Gives NewRequest a type whose default constructor sets the command, which the standard failure
// text then quotes.
class PlainRequest : public Request {
public:
    PlainRequest() : Request("plain") {}
};

// Returns nothing on purpose: the generic writer must hand on that empty result and not put a
// document of its own in its place.
class SelfWritingEvent : public JsonEvent {
public:
    SelfWritingEvent() : JsonEvent("ev") {}
    std::optional<rapidjson::Document> ToJson() const override { return std::nullopt; }
};

}  // namespace

TEST(GenericWriters, OnlyMessagesThatWriteThemselves)
{
    Vorn::Test::LogCapture log;
    // The generic writers take the base types, so a message that cannot write itself is noticed
    // only at run time. It then gives no document and a log line that names it.
    EXPECT_FALSE(WriteJsonResponseBody(Response("plain")).has_value());
    EXPECT_TRUE(log.Contains("[Protocol] The response of plain does not write itself."));
    EXPECT_FALSE(WriteJsonEventBody(Event("plain/event")).has_value());
    EXPECT_TRUE(log.Contains("[Protocol] The event plain/event does not write itself."));

    const auto written = WriteJsonResponseBody(SelfWriting());
    ASSERT_TRUE(written.has_value());
    std::string text;
    ASSERT_TRUE(Json::WriteText(*written, text));
    // The exact text is compared, which pins the order of the fields and the defaults of a
    // response nobody filled in.
    EXPECT_EQ(text, R"({"id":0,"type":"response","moduleName":"unknown","command":"self","requestId":0,"result":false,)"
                    R"("body":{"x":1}})");
    // What the message's own writer gives, an empty result included.
    EXPECT_FALSE(WriteJsonEventBody(SelfWritingEvent()).has_value());
}

TEST(StrictReaderFrame, RequiredParamsAndTheirTexts)
{
    Request request("cmd");
    request.id = 7;
    // A parameter with the value null still counts as present. The params value itself must be an
    // object: null, an array around an object, and no params at all are refused.
    const struct {
        std::string message;
        bool complete;
    } cases[] = {
        {R"({"params":{"a":null,"b":0}})", true},
        {R"({"params":{"a":1}})", false},
        {R"({"params":null})", false},
        {R"({"params":[{"a":1,"b":2}]})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(HasRequiredParams(request, Vorn::Test::ParseValidJson(c.message), {"a", "b"}, "] tail.", error),
                  c.complete)
            << c.message;
        // The error is made of a fixed start with the request id and the caller's tail:
        // "Request[requestId=7" followed by "] tail.". On success it stays empty.
        EXPECT_EQ(error, c.complete ? "" : "Request[requestId=7] tail.") << c.message;
    }

    std::string error;
    // A message with just a module name lacks base fields that a request needs, so no request is
    // returned. The error is the standard text unless the caller passes its own.
    EXPECT_EQ(NewRequest<PlainRequest>(Vorn::Test::ParseValidJson(R"({"moduleName":"m"})"), error), nullptr);
    EXPECT_EQ(error, "Failed to set request base info, command is: plain");
    EXPECT_EQ(NewRequest<PlainRequest>(Vorn::Test::ParseValidJson(R"({"moduleName":"m"})"), error, "Own text."),
              nullptr);
    EXPECT_EQ(error, "Own text.");
}

namespace {

// Registers the generic writer under a command, so the test takes the same way through ToJson as a
// module's responses.
class SelfWritingConverter : public ProtocolUtil {
public:
    void RegisterResponseWriters() override { AddResponseWriter("self", WriteJsonResponseBody); }
};

}  // namespace

TEST(GenericWriters, AFrameworkFailureOfASelfWritingModuleIsStillSent)
{
    SelfWritingConverter converter;
    // Registration has to come before ToJson, which otherwise has no writer for the command.
    converter.Register();
    Vorn::Test::LogCapture log;
    // A plain Response cannot write itself, so the registered writer gives nothing for it. As it
    // carries an error, ToJson still produces the common fields and the error, without a body.
    Response failure("self");
    failure.requestId = 4;
    failure.error = Vorn::Protocol::ErrorMessage{9999, "Unknown command: self"};
    std::string error;
    const auto written = converter.ToJson(failure, error);
    ASSERT_TRUE(written.has_value());
    std::string text;
    ASSERT_TRUE(Json::WriteText(*written, text));
    EXPECT_EQ(text, R"({"id":0,"type":"response","moduleName":"unknown","command":"self","requestId":4,)"
                    R"("result":false,"error":{"code":9999,"message":"Unknown command: self"}})");

    // That fallback is for failures alone. A success written the same way would reach the client
    // without its body, so it is refused with an error.
    Response success("self");
    success.result = true;
    EXPECT_FALSE(converter.ToJson(success, error).has_value());
    EXPECT_EQ(error, "Failed to write response json, command: self");
}
