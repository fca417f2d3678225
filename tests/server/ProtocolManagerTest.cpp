/*
 * Exercises the conversion ProtocolManager does between JSON text and message objects, with the
 * unit test module as the converter. RequestFromJson gives a request or null; the reason for a
 * null goes to the log, to the caller's error text or to both. Decode takes the same texts and
 * adds a ready answer to a refused one when its id and command can be read. ResponseToJson and
 * EventToJson work the other way and give a document or an empty optional. The tests share the
 * manager behind Instance(), and the concurrency test also uses the shared UnitBlock, which keeps
 * a writer held until it is released.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "framework/WireKeys.h"
#include "protocol/JsonStream.h"
#include "server/ProtocolManager.h"
#include "tests/server/RefusalAnswer.h"
#include "tests/server/ServerTestModules.h"
#include "tests/support/LogCapture.h"

using Vorn::Server::ProtocolManager;
using Vorn::Test::LogCapture;
using namespace ServerTest;

// The cast to UnitRequest matters as much as the field checks: it shows that the module's own
// reader built the object, not just that some request came back.
TEST(ProtocolManager, BuildsTheRequestOfTheNamedModule)
{
    std::string error;
    auto request = ProtocolManager::Instance()->RequestFromJson(UnitRequestJson(42, "hello"), error);
    ASSERT_NE(request, nullptr) << error;
    const auto* unit = dynamic_cast<const UnitRequest*>(request.get());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->id, 42);
    EXPECT_EQ(unit->moduleName, UNIT_MODULE);
    EXPECT_EQ(unit->command, UNIT_ECHO);
    EXPECT_EQ(unit->text, "hello");
}

// These texts fail before a module's reader is reached. The reason then goes to the log alone: the
// result is null, one WARN record is written and the caller's error string is left as it was.
TEST(ProtocolManager, RefusesUnusableRequestsWithTheirWarning)
{
    struct Case {
        std::string text;
        std::string warning;  // the whole rendered message
    };
    const auto size = [](const std::string& text) { return std::to_string(text.size()); };
    // A root that is no object, a missing key and a null value all count as an invalid key. The
    // size logged is that of the whole text, so "{}" gives 2.
    const std::vector<std::string> invalidKey = {"{}", "[1,2]", "5", "\"unit\"", R"({"moduleName":null})"};
    // A value that is present but not a string is treated like an empty name: {"moduleName":5}
    // gives the empty-name warning with size 16, not the invalid-key one.
    const std::vector<std::string> emptyName = {R"({"moduleName":5})", R"({"moduleName":""})"};
    std::vector<Case> cases;
    for (const auto& text : invalidKey) {
        cases.push_back({text, "Json Key \"moduleName\" is invalid, request size: " + size(text)});
    }
    for (const auto& text : emptyName) {
        cases.push_back({text, "Module name is empty, request size: " + size(text)});
    }
    // Module names are matched by case, so "Unit" does not find the module "unit".
    const std::string capitalised = R"({"moduleName":"Unit","command":"unit/echo"})";
    cases.push_back({capitalised, "Failed to get request module protocol. module type:Unit"});

    for (const auto& c : cases) {
        // A new capture for each case, so that the count of records below covers this case alone.
        LogCapture log;
        // A start value that is not empty tells an error string that was never written from one
        // that was cleared.
        std::string error = "untouched";
        EXPECT_EQ(ProtocolManager::Instance()->RequestFromJson(c.text, error), nullptr) << c.text;
        EXPECT_EQ(error, "untouched") << c.text;
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u) << c.text;
        EXPECT_EQ(records[0].level, Vorn::LogLevel::WARN);
        EXPECT_EQ(records[0].message, c.warning);
    }
}

// The caller gets the parser's full message, including what follows ". str:", while the log record
// gets only the part before that mark.
TEST(ProtocolManager, InvalidJsonKeepsTheParserMessageButLogsItShort)
{
    LogCapture log;
    const std::string text = R"({"moduleName":"unit", oops})";
    std::string error;
    EXPECT_EQ(ProtocolManager::Instance()->RequestFromJson(text, error), nullptr);
    EXPECT_NE(error.find(". str:"), std::string::npos) << error;
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    // The parts are indexed below, so their count is asserted first. The third part is left
    // unchecked.
    ASSERT_EQ(records[0].parts.size(), 4u);
    EXPECT_EQ(records[0].parts[0], "Failed to parse request json. request size: ");
    EXPECT_EQ(records[0].parts[1], std::to_string(text.size()));
    EXPECT_EQ(records[0].parts[3], error.substr(0, error.find(". str:")));
}

// Here the JSON is sound and the module is known, so the refusal comes from the module's reader,
// and its words reach the caller unchanged.
TEST(ProtocolManager, ConverterRefusalPassesItsErrorText)
{
    std::string error;
    EXPECT_EQ(ProtocolManager::Instance()->RequestFromJson(UnitRequestJson(1, "x", UNIT_REFUSE), error), nullptr);
    EXPECT_EQ(error, UNIT_REFUSAL_TEXT);
}

// The test sets neither the response's command nor the event's name, so the values expected below
// have to come from the unit types or their converter.
TEST(ProtocolManager, WritesResponsesAndEventsWithTheirModulesConverter)
{
    UnitResponse response;
    response.id = 9;
    response.requestId = 7;
    response.result = true;
    response.text = "body text";
    std::string error;
    auto document = ProtocolManager::Instance()->ResponseToJson(response, error);
    ASSERT_TRUE(document.has_value()) << error;
    EXPECT_EQ((*document)[Vorn::Protocol::WireKeys::REQUEST_ID].GetInt(), 7);
    EXPECT_STREQ((*document)[Vorn::Protocol::WireKeys::COMMAND].GetString(), UNIT_ECHO);
    EXPECT_STREQ((*document)["body"]["text"].GetString(), "body text");

    UnitEvent event;
    event.text = "event text";
    document = ProtocolManager::Instance()->EventToJson(event, error);
    ASSERT_TRUE(document.has_value()) << error;
    EXPECT_STREQ((*document)[Vorn::Protocol::WireKeys::EVENT_NAME].GetString(), UNIT_EVENT);
}

// The base types are used directly, so no module name is set. The outcome is an empty optional and
// one log line per message, while error stays empty: a caller cannot rely on the error text to
// notice this failure.
TEST(ProtocolManager, MessagesOfAModuleWithoutConverterWriteNothing)
{
    LogCapture log;
    std::string error;
    Vorn::Protocol::Response response("any/command");  // module name stays "unknown"
    EXPECT_FALSE(ProtocolManager::Instance()->ResponseToJson(response, error).has_value());
    Vorn::Protocol::Event event("any/event");
    EXPECT_FALSE(ProtocolManager::Instance()->EventToJson(event, error).has_value());
    EXPECT_EQ(error, "");
    const std::vector<std::string> expected = {"Failed to get response module protocol. module type:unknown",
                                               "Failed to get event module protocol. module type:unknown"};
    EXPECT_EQ(log.Messages(), expected);
}

// A text that gives no request but whose id and command can be read before the fault gets a
// failed answer: the module's parameter-error code (1101 without a module) and what refused
// it, with its id as the request wrote it. Anything short of that stays unanswered.
TEST(ProtocolManager, RefusedRequestsThatNameTheirIdAndCommandGetAFailedAnswer)
{
    // The id is kept as JSON text so that 7 and "7" stay distinct. The fields after answered are
    // not read when it is false.
    struct Case {
        std::string name;
        std::string text;
        bool answered;
        std::string requestId;   // as written in the answer
        std::string moduleName;  // of the answer
        std::string command;     // of the answer
        std::string message;     // of the answer; a prefix when it ends in "*"
    };
    // These 67 bytes fix the offsets expected below. NaN comes 17 bytes later, at 67 + 17 = 84.
    // The three bytes of a byte-order mark are counted too, so "oops" starts at 3 + 67 = 70.
    const std::string head = R"({"id":7,"type":"request","moduleName":"unit","command":"unit/echo",)";
    // Where a text has several faults, the expected message shows which one is told. If the module
    // has a converter, an unusable id goes before a syntax error (7.5 with a stray x) and before
    // the reader's refusal (3000000000). If it has none, the syntax error is told although the id
    // is "q". Of two top-level ids the first counts, and an id inside params is passed over.
    const std::vector<Case> cases = {
        {"reader refuses", UnitRequestJson(7, "x", UNIT_REFUSE), true, "7", UNIT_MODULE, UNIT_REFUSE,
         UNIT_REFUSAL_TEXT},
        {"reader throws", UnitRequestJson(7, "x", UNIT_THROW), true, "7", UNIT_MODULE, UNIT_THROW,
         "Request conversion failed: unit reader throws"},
        {"unknown command", UnitRequestJson(7, "x", "unit/no/such"), true, "7", UNIT_MODULE, "unit/no/such",
         "Request command is not supported, command: unit/no/such"},
        {"NaN token", head + R"("params":{"text":NaN}})", true, "7", UNIT_MODULE, UNIT_ECHO,
         "Request json is invalid at offset 84: Invalid value."},
        {"truncated", head + R"("params":{"text":"abc)", true, "7", UNIT_MODULE, UNIT_ECHO,
         "Request json is invalid at offset *"},
        {"byte-order mark", "\xEF\xBB\xBF" + head + "oops}", true, "7", UNIT_MODULE, UNIT_ECHO,
         "Request json is invalid at offset 70: *"},
        {"too deep", head + R"("params":{"a":)" + std::string(300, '[') + std::string(300, ']') + "}}", true, "7",
         UNIT_MODULE, UNIT_ECHO, "Request json nests deeper than 256 levels at offset *"},
        {"top-level id after a nested one", R"({"params":{"id":5},"id":7,"moduleName":"unit","command":"unit/echo",x})",
         true, "7", UNIT_MODULE, UNIT_ECHO, "Request json is invalid at offset *"},
        {"text id", R"({"id":"7","moduleName":"unit","command":"unit/echo"})", true, R"("7")", UNIT_MODULE,
         UNIT_ECHO, R"(Request id is not a 32-bit integer: "7")"},
        {"fractional id in a broken text", R"({"id":7.5,"moduleName":"unit","command":"unit/echo",x})", true, "7.5",
         UNIT_MODULE, UNIT_ECHO, "Request id is not a 32-bit integer: 7.5"},
        {"id beyond 32 bits", R"({"id":3000000000,"moduleName":"unit","command":"unit/refuse"})", true,
         "3000000000", UNIT_MODULE, UNIT_REFUSE, "Request id is not a 32-bit integer: 3000000000"},
        {"first id spoilt", R"({"id":"a","id":7,"moduleName":"unit","command":"unit/echo","p":{)", true, R"("a")",
         UNIT_MODULE, UNIT_ECHO, R"(Request id is not a 32-bit integer: "a")"},
        {"module without converter", R"({"id":7,"moduleName":"nosuch","command":"x"})", true, "7", "nosuch", "x",
         "Request module is not supported, module: nosuch"},
        {"broken, module without converter", R"({"id":"q","moduleName":"nosuch","command":"x",)", true, R"("q")",
         "nosuch", "x", "Request json is invalid at offset *"},
        {"no module", R"({"id":7,"command":"x"})", true, "7", "", "x", "Request moduleName is missing or empty."},
        {"module not a string", R"({"id":7,"moduleName":3,"command":"x"})", true, "7", "", "x",
         "Request moduleName is missing or empty."},
        {"fault before the command", R"({"id":7,"moduleName":"unit","params":{x},"command":"unit/echo"})", false, "",
         "", "", ""},
        {"no id", R"({"moduleName":"unit","command":"unit/refuse"})", false, "", "", "", ""},
        {"id of no usable type", R"({"id":true,"moduleName":"unit","command":"unit/refuse"})", false, "", "", "",
         ""},
        {"only a nested id", R"({"params":{"id":5},"moduleName":"unit","command":"unit/echo",x})", false, "", "", "",
         ""},
        {"empty command", R"({"id":7,"moduleName":"unit","command":"","p":{)", false, "", "", "", ""},
        {"array root", R"([{"id":7,"moduleName":"unit","command":"unit/echo",x]})", false, "", "", "", ""},
        {"not JSON", "hello", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto decoded = ProtocolManager::Instance()->Decode(c.text, error);
        EXPECT_EQ(decoded.request, nullptr);
        // Comparing two booleans catches a missing answer as well as an unwanted one. It is an
        // ASSERT because the refusal is dereferenced further down.
        ASSERT_EQ(decoded.refusal != nullptr, c.answered);
        if (!c.answered) {
            continue;
        }
        // The refusal produces its own text and does not go through ResponseToJson, which gives
        // nothing for a module such as "nosuch".
        const auto* written = dynamic_cast<const Vorn::Protocol::StreamedResponse*>(decoded.refusal.get());
        ASSERT_NE(written, nullptr) << "a refusal writes itself: a module without converter is answered too";
        std::string text;
        ASSERT_TRUE(written->WriteText(text));
        rapidjson::Document answer;
        answer.Parse(text.c_str());
        EXPECT_EQ(decoded.refusal->type, Vorn::Protocol::MESSAGE_RESPONSE);
        ExpectRefusal(answer, c.requestId, c.moduleName, c.command, c.message);
    }
}

// A large answer takes its writer long; meanwhile requests are read and other answers written.
TEST(ProtocolManager, ConversionsDoNotWaitForOneAnother)
{
    // Declared before the future on purpose of lifetime: the destructor of a future from
    // std::async waits for its task, so the object the lambda refers to outlives the thread.
    UnitResponse held;
    held.text = UNIT_HOLD_WRITER_TEXT;
    auto writing = std::async(std::launch::async, [&held]() {
        std::string error;
        return ProtocolManager::Instance()->ResponseToJson(held, error).has_value();
    });
    // Without this wait the calls below could finish before the writer had started, and the test
    // would pass without any overlap.
    ASSERT_TRUE(UnitBlock::Instance().WaitForHolders(1));

    std::string error;
    // A lock kept for a whole conversion would block these calls for good, as the writer is let go
    // only after them. They use EXPECT so that a failed check still reaches Release.
    EXPECT_NE(ProtocolManager::Instance()->RequestFromJson(UnitRequestJson(7, "read meanwhile"), error), nullptr);
    UnitResponse other;
    other.text = "written meanwhile";
    EXPECT_TRUE(ProtocolManager::Instance()->ResponseToJson(other, error).has_value());
    // Has to come before writing.get(), which would otherwise wait for a writer that is still
    // held.
    UnitBlock::Instance().Release();
    EXPECT_TRUE(writing.get());
}
