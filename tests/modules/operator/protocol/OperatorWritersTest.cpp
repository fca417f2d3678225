// The operator module's response and event writers, through the converter, compared with
// golden texts.

#include <gtest/gtest.h>

#include <string>

#include "protocol/OperatorMessages.h"
#include "protocol/ParseEvents.h"
#include "tests/modules/operator/protocol/OperatorProtocolTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"

using namespace Vorn::Protocol;
using OperatorTest::BodyOf;
using OperatorTest::Converter;
using Vorn::Test::Answered;

namespace {

// The initializer goes by member order, where the shape "1,2" stands before the core "AIC"; the
// written row has accCore before inputShape. Only the type and the count vary, since the count is
// the one text the writer converts.
OperatorStatisticInfoRes StatisticRow(const std::string& type, const std::string& count)
{
    return {type, "n", "1,2", "AIC", "12.500", count, "6.250", "10.000", "2.500"};
}

// The first two values, "dev" and "step", do not appear in DETAIL_ROW_TEXT, so the goldens also
// show that these members stay out of the written row. The last, empty member takes the PMU values
// a test may add.
OperatorDetailInfoRes DetailRow(const std::string& name)
{
    OperatorDetailInfoRes row{"dev", "step", name, "Add", "AIV", "0.01", "3.000", "Loading", "8",
                              "8,16", "FLOAT16", "ND", "8,16", "FLOAT16", "ND", {}};
    return row;
}

// Left without its closing brace, so that a test can append PMU members or just "}".
const std::string DETAIL_ROW_TEXT =
    R"({"name":"k","type":"Add","accCore":"AIV","startTime":"0.01","duration":"3.000","waitTime":"Loading",)"
    R"("blockNum":"8","inputShape":"8,16","inputType":"FLOAT16","inputFormat":"ND","outputShape":"8,16",)"
    R"("outputType":"FLOAT16","outputFormat":"ND")";

// An unset row is written with all its members as empty texts, not as null or an empty object. It
// stands for the diff and baseline sides that a test leaves alone.
const std::string EMPTY_DETAIL_ROW =
    R"({"name":"","type":"","accCore":"","startTime":"","duration":"","waitTime":"","blockNum":"","inputShape":"",)"
    R"("inputType":"","inputFormat":"","outputShape":"","outputType":"","outputFormat":""})";

// The count is the exception among the empty members: an unset one is written as "0", as in the
// empty-text case of the count table below.
const std::string EMPTY_STATISTIC_ROW =
    R"({"opType":"","opName":"","accCore":"","inputShape":"","totalTime":"","count":"0","avgTime":"",)"
    R"("maxTime":"","minTime":""})";

}  // namespace

TEST(OperatorWriters, DurationListsWriteNumbers)
{
    Converter converter;
    auto category = Answered<OperatorCategoryInfoResponse>(7, "operator");
    // The whole number 3 must come out as 3.0, since durations are written as floating-point
    // numbers; 12.5 shows a fraction kept as it is.
    category.data = {{"Add", 3}, {"Others", 12.5}};
    EXPECT_EQ(Vorn::Test::TextOf(converter.Write(category)),
              R"({"id":1,"type":"response","moduleName":"operator","command":"operator/category","requestId":7,)"
              R"("result":true,"body":{"data":[{"name":"Add","duration":3.0},{"name":"Others","duration":12.5}]}})");
    // Written once before any data is set: an empty list must still give the "data" array.
    auto unit = Answered<OperatorComputeUnitInfoResponse>(7, "operator");
    EXPECT_EQ(BodyOf(converter.Write(unit)), R"({"data":[]})");
    unit.data = {{"AIC", 0.25}};
    EXPECT_EQ(BodyOf(converter.Write(unit)), R"({"data":[{"name":"AIC","duration":0.25}]})");
}

TEST(OperatorWriters, StatisticPageWithCountAsIntegerText)
{
    Converter converter;
    auto response = Answered<OperatorStatisticInfoResponse>(7, "operator");
    // 2^32, one more than an unsigned 32-bit total could hold; narrowing would write 0.
    response.total = 4294967296;
    OperatorStatisticCmpInfoRes row;
    row.compare = StatisticRow("Add", "3.000");
    // Only the compare side is filled, so diff and baseline show what unset rows give.
    response.data = {row};
    EXPECT_EQ(BodyOf(converter.Write(response)),
              R"({"total":4294967296,"data":[{"diff":)" + EMPTY_STATISTIC_ROW + R"(,"baseline":)" + EMPTY_STATISTIC_ROW +
                  R"(,"compare":{"opType":"Add","opName":"n","accCore":"AIC","inputShape":"1,2","totalTime":"12.500",)"
                  R"("count":"3","avgTime":"6.250","maxTime":"10.000","minTime":"2.500"}}]})");

    // The count's text is cut to an integer: the fraction is dropped towards zero ("-3.9" gives
    // "-3"), and surrounding spaces and a plus sign are accepted. An exponent, letters or an empty
    // text give "0", and a value past the signed 64-bit range stops at its maximum.
    const struct {
        const char* count;
        const char* written;
    } counts[] = {
        {"12.0", "12"}, {" 7 ", "7"}, {"-3.9", "-3"}, {"+4", "4"}, {".5", "0"}, {"1e3", "0"},
        {"abc", "0"},   {"", "0"},    {"99999999999999999999", "9223372036854775807"},
    };
    for (const auto& c : counts) {
        response.data[0].compare.count = c.count;
        const auto document = converter.Write(response);
        ASSERT_TRUE(document.has_value());
        // GetString needs a JSON string, so this also holds the count to being written as text and
        // not as a number.
        EXPECT_STREQ((*document)["body"]["data"][0]["compare"]["count"].GetString(), c.written) << c.count;
    }
}

TEST(OperatorWriters, DetailAndMoreInfoPages)
{
    Converter converter;
    auto detail = Answered<OperatorDetailInfoResponse>(7, "operator");
    detail.total = 4294967296;
    detail.level = "l1";
    // Inserted as b, a and written as a, b: the output follows the sorted order, not the order of
    // insertion. The row's PMU values below are given in the same reversed order.
    detail.pmuHeaders.insert("b");
    detail.pmuHeaders.insert("a");
    OperatorDetailCmpInfoRes row;
    row.compare = DetailRow("k");
    row.compare.pmuValues = {{"b", "2"}, {"a", "1"}};
    detail.data = {row};
    // PMU values become members of the row itself, after outputFormat, and not a nested object.
    EXPECT_EQ(BodyOf(converter.Write(detail)),
              R"({"total":4294967296,"level":"l1","pmuHeaders":["a","b"],"data":[{"diff":)" + EMPTY_DETAIL_ROW +
                  R"(,"baseline":)" + EMPTY_DETAIL_ROW + R"(,"compare":)" + DETAIL_ROW_TEXT + R"(,"a":"1","b":"2"}}]})");

    auto more = Answered<OperatorMoreInfoResponse>(7, "operator");
    more.total = 1;
    more.level = "l0";
    // These rows stand directly in "data", without the diff, baseline and compare wrapper of the
    // detail page. With no PMU values the row text closes at once.
    more.data = {DetailRow("k")};
    EXPECT_EQ(BodyOf(converter.Write(more)),
              R"({"total":1,"level":"l0","pmuHeaders":[],"data":[)" + DETAIL_ROW_TEXT + "}]}");
}

TEST(OperatorWriters, ExportResultAndAFailedResponseKeepTheirBody)
{
    Converter converter;
    auto exported = Answered<OperatorExportDetailsResponse>(7, "operator");
    // The path is left unset and must still be written, as an empty text.
    exported.exceedingFileLimit = true;
    EXPECT_EQ(BodyOf(converter.Write(exported)), R"({"exceedingFileLimit":true,"filePath":""})");

    // No rows or total are set: a failed response of the right class keeps its default body, with
    // the error placed between result and body.
    auto failed = Answered<OperatorStatisticInfoResponse>(7, "operator");
    failed.result = false;
    failed.error = ErrorMessage{3102, "Failed to query operator statistic info"};
    EXPECT_EQ(Vorn::Test::TextOf(converter.Write(failed)),
              R"({"id":1,"type":"response","moduleName":"operator","command":"operator/statistic","requestId":7,)"
              R"("result":false,"error":{"code":3102,"message":"Failed to query operator statistic info"},)"
              R"("body":{"total":0,"data":[]}})");
}

TEST(OperatorWriters, ParseEvents)
{
    Converter converter;
    OperatorParseStatusEvent status;
    status.id = 3;
    status.moduleName = "operator";
    // This is the event's base result and differs from the body's "status", which is still false
    // in the first golden.
    status.result = true;
    status.rankId = "r0";
    status.dbPath = "/p/a.db";
    EXPECT_EQ(BodyOf(converter.Write(status)),
              R"({"rankId":"r0","status":false,"error":"","dbPath":"/p/a.db","rankList":[]})");
    status.status = true;
    // The initializer has the device "d" before the name "n", while the writer puts rankName
    // before deviceId.
    status.rankList = {{"c", "h", "r", "d", "n"}};
    EXPECT_EQ(BodyOf(converter.Write(status)),
              R"({"rankId":"r0","status":true,"error":"","dbPath":"/p/a.db","rankList":)"
              R"([{"clusterId":"c","host":"h","rankId":"r","rankName":"n","deviceId":"d"}]})");

    OperatorParseClearEvent clear;
    clear.moduleName = "operator";
    // The event name is not set here, so it must come from the event type itself; the missing body
    // is intended for this event.
    const auto document = converter.Write(clear);
    ASSERT_TRUE(document.has_value());
    EXPECT_FALSE(document->HasMember("body"));
    EXPECT_STREQ((*document)["eventName"].GetString(), "parse/operatorClear") << Vorn::Test::TextOf(document);

    ModuleResetEvent reset;
    reset.reset = true;
    EXPECT_EQ(BodyOf(converter.Write(reset)), R"({"reset":true})");
}

TEST(OperatorWriters, AMessageOfAnotherClassIsLoggedAndGivesNoDocument)
{
    Converter converter;
    Vorn::Test::LogCapture log;
    OperatorCategoryInfoResponse category;
    // The command selects the statistic writer, which then receives a category response and must
    // refuse it instead of casting it blindly.
    category.command = "operator/statistic";
    category.result = true;
    EXPECT_FALSE(converter.Write(category).has_value());
    // A failed one still reaches the front end, with its base fields only.
    category.result = false;
    const auto failed = converter.Write(category);
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->HasMember("body"));
    // The same mismatch for an event, by way of its name.
    ModuleResetEvent reset;
    reset.eventName = "parse/operatorCompleted";
    EXPECT_FALSE(converter.Write(reset).has_value());
    // One line for the successful response, one for the failed one and one for the event: the
    // failed response is logged although it yields a document.
    EXPECT_EQ(log.Count("is not of the class its writer takes"), 3u);
}
