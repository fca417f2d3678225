// The operator module's request readers, through the converter as the server files them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/OperatorMessages.h"
#include "tests/modules/operator/protocol/OperatorProtocolTestSupport.h"

using namespace Vorn::Protocol;
using OperatorTest::Converter;
using OperatorTest::Message;

namespace {

// Feeds JSON request text through the registered readers and checks the record or the error that
// comes back. Message builds the text, Converter picks the reader by command, and ReadAs fails the
// test if the record has another class than expected. Three outcomes are kept apart: members of
// the wrong kind silently fall back to defaults, bad base fields give no record, and an unreadable
// filter string sets the error but still yields a record. Most checks are tables run over several
// commands, so that readers sharing the same keys are held to the same rules.
const std::string CATEGORY = "operator/category";
const std::string COMPUTE_UNIT = "operator/compute_unit";
const std::string STATISTIC = "operator/statistic";
const std::string DETAILS = "operator/details";
const std::string MORE_INFO = "operator/more_info";
const std::string EXPORT = "operator/exportDetails";

// Every key any reader takes, with a value that differs from its default.
const std::string ALL_KEYS =
    R"({"isCompare":true,"rankId":"r","group":"g","topK":4,"current":2,"pageSize":9,"orderBy":"name",)"
    R"("order":"ascend","opType":"t","opName":"n","shape":"s","accCore":"c",)"
    R"("filters":["{\"columnName\":\"name\",\"value\":\"Add\"}"]})";

// Lets one check serve the statistic and the details reader, whose records are different classes
// with the same params type. A command other than DETAILS is read as a statistic request. When the
// read fails, ReadAs has already marked the test as failed, and the default params returned here
// only let the caller carry on without a null pointer.
OperatorStatisticReqParams PageParams(Converter& converter, const std::string& command, const std::string& params)
{
    if (command == DETAILS) {
        auto request = converter.ReadAs<OperatorDetailInfoRequest>(Message(command, params));
        return request ? request->params : OperatorStatisticReqParams{};
    }
    auto request = converter.ReadAs<OperatorStatisticInfoRequest>(Message(command, params));
    return request ? request->params : OperatorStatisticReqParams{};
}

}  // namespace

TEST(OperatorReaders, FilesSixReadersSixWritersThreeEventsAndKeepsTheFirst)
{
    // Derives from the protocol to file a second reader and a second writer under names already
    // taken. Both give results that the later checks would notice: the reader returns null with
    // the error "second", and the writer returns an empty optional.
    struct Refiling : OperatorProtocol {
        void FileAgain()
        {
            AddRequestParser("operator/category", [](const rapidjson::Value&, std::string& error) {
                error = "second";
                return std::unique_ptr<Request>();
            });
            AddEventWriter("parse/operatorClear", [](const Event&) { return std::optional<rapidjson::Document>(); });
        }
    };
    Refiling protocol;
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 6u);
    EXPECT_EQ(protocol.ResponseWriterCount(), 6u);
    EXPECT_EQ(protocol.EventWriterCount(), 3u);
    // The whole list is compared in order, so the commands must come back sorted by name and not
    // in filing order alone.
    EXPECT_EQ(protocol.RequestCommands(),
              (std::vector<std::string>{"operator/category", "operator/compute_unit", "operator/details",
                                        "operator/exportDetails", "operator/more_info", "operator/statistic"}));
    // Registering again and then filing duplicates must neither raise the counts nor replace what
    // is there.
    protocol.Register();
    protocol.FileAgain();
    EXPECT_EQ(protocol.RequestReaderCount(), 6u);
    std::string error;
    // Had the duplicate reader won, this would be null and the message would show "second".
    EXPECT_NE(protocol.FromJson(Vorn::Test::ParseValidJson(Message(CATEGORY)), error), nullptr) << error;
    OperatorParseClearEvent clear;
    // An empty optional here would mean that the duplicate event writer had replaced the first
    // one.
    EXPECT_TRUE(protocol.ToJson(clear, error).has_value());
}

TEST(OperatorReaders, AbsentOrNonObjectParamsGiveEveryDefault)
{
    Converter converter;
    // The empty text makes Message leave "params" out altogether. The other three are valid JSON
    // of the wrong kind: a string, an array and a number.
    for (const std::string params : {"", R"("text")", "[1,2]", "7"}) {
        for (const std::string& command : {STATISTIC, DETAILS}) {
            const OperatorStatisticReqParams read = PageParams(converter, command, params);
            EXPECT_FALSE(read.isCompare) << params;
            EXPECT_TRUE(read.rankId.empty() && read.group.empty() && read.orderBy.empty() && read.order.empty());
            EXPECT_EQ(read.topK, 0);
            // The page number is the one numeric default that is not zero: an absent "current"
            // means page 1, while topK and pageSize stay 0.
            EXPECT_EQ(read.current, 1);
            EXPECT_EQ(read.pageSize, 0);
            EXPECT_TRUE(read.filters.empty());
        }
        const auto more = converter.ReadAs<OperatorMoreInfoRequest>(Message(MORE_INFO, params));
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(more->params.current, 1);
        EXPECT_TRUE(more->params.opName.empty() && more->params.shape.empty());
        const auto category = converter.ReadAs<OperatorCategoryInfoRequest>(Message(CATEGORY, params));
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(category->topK, 0);
        EXPECT_TRUE(category->rankId.empty());
    }
}

TEST(OperatorReaders, MembersAreTakenOnlyFromTheirOwnJsonKind)
{
    Converter converter;
    // Each case pairs one params object with a condition on the result. 10.0 is a whole number but
    // is written as a double, so topK keeps 0. 9223372036854775807 is the largest signed 64-bit
    // value and is taken; one more no longer fits, so pageSize keeps 0 instead of wrapping.
    // Negative numbers pass unchanged, as range checks are not made here. A text is cut at an
    // embedded NUL, and of two members with the same key the first one counts.
    const struct {
        const char* params;
        std::function<bool(const OperatorStatisticReqParams&)> holds;
    } cases[] = {
        {R"({"topK":10})", [](const auto& p) { return p.topK == 10; }},
        {R"({"topK":10.0})", [](const auto& p) { return p.topK == 0; }},
        {R"({"topK":"10"})", [](const auto& p) { return p.topK == 0; }},
        {R"({"topK":true})", [](const auto& p) { return p.topK == 0; }},
        {R"({"current":-3})", [](const auto& p) { return p.current == -3; }},
        {R"({"pageSize":9223372036854775807})", [](const auto& p) { return p.pageSize == INT64_MAX; }},
        {R"({"pageSize":9223372036854775808})", [](const auto& p) { return p.pageSize == 0; }},
        {R"({"isCompare":1})", [](const auto& p) { return !p.isCompare; }},
        {R"({"isCompare":"true"})", [](const auto& p) { return !p.isCompare; }},
        {R"({"isCompare":true})", [](const auto& p) { return p.isCompare; }},
        {R"({"rankId":5})", [](const auto& p) { return p.rankId.empty(); }},
        {R"({"rankId":"ab\u0000cd"})", [](const auto& p) { return p.rankId == "ab"; }},
        {R"({"group":"Operator","group":"Input Shape"})", [](const auto& p) { return p.group == "Operator"; }},
    };
    for (const auto& c : cases) {
        for (const std::string& command : {STATISTIC, DETAILS}) {
            EXPECT_TRUE(c.holds(PageParams(converter, command, c.params))) << command << " " << c.params;
        }
    }
}

TEST(OperatorReaders, EachCommandReadsOnlyItsOwnKeys)
{
    Converter converter;
    const auto category = converter.ReadAs<OperatorCategoryInfoRequest>(Message(CATEGORY, ALL_KEYS));
    const auto unit = converter.ReadAs<OperatorComputeUnitInfoRequest>(Message(COMPUTE_UNIT, ALL_KEYS));
    // Both pointers are followed below, so the test must stop here if either read failed.
    ASSERT_TRUE(category && unit);
    for (const auto* read : {&category->rankId, &unit->rankId}) {
        EXPECT_EQ(*read, "r");
    }
    EXPECT_EQ(category->group, "g");
    EXPECT_EQ(unit->topK, 4);
    // The rank was read as "r", yet deviceId stays empty: reading does not derive one from the
    // other.
    EXPECT_TRUE(category->deviceId.empty());

    const auto statistic = PageParams(converter, STATISTIC, ALL_KEYS);
    EXPECT_TRUE(statistic.isCompare);
    EXPECT_EQ(statistic.current, 2);
    EXPECT_EQ(statistic.pageSize, 9);
    EXPECT_EQ(statistic.orderBy, "name");
    EXPECT_EQ(statistic.order, "ascend");
    // Each filter is a JSON string that itself holds JSON, so it is parsed a second time. The size
    // is asserted first because element 0 is read next.
    ASSERT_EQ(statistic.filters.size(), 1u);
    EXPECT_EQ(statistic.filters[0].value, "Add");
    // One filter was read, but resolvedFilters is still empty; the reader leaves it untouched.
    EXPECT_TRUE(statistic.deviceId.empty() && statistic.resolvedFilters.empty());

    // This reader takes the operator's type, name, shape and core on top of the topK, paging and
    // filter keys.
    const auto more = converter.ReadAs<OperatorMoreInfoRequest>(Message(MORE_INFO, ALL_KEYS));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->params.opType, "t");
    EXPECT_EQ(more->params.opName, "n");
    EXPECT_EQ(more->params.shape, "s");
    EXPECT_EQ(more->params.accCore, "c");
    EXPECT_EQ(more->params.topK, 4);
    EXPECT_EQ(more->params.pageSize, 9);
    EXPECT_EQ(more->params.filters.size(), 1u);

    const auto exported = converter.ReadAs<OperatorExportDetailsRequest>(Message(EXPORT, ALL_KEYS));
    ASSERT_NE(exported, nullptr);
    EXPECT_TRUE(exported->params.isCompare);
    EXPECT_EQ(exported->params.rankId, "r");
    EXPECT_EQ(exported->params.group, "g");
    EXPECT_EQ(exported->params.topK, 4);
    EXPECT_TRUE(exported->params.deviceId.empty());
}

TEST(OperatorReaders, BaseInformationFailureGivesTheCommandsText)
{
    Converter converter;
    // The texts are not built from one pattern: the export command words its message differently,
    // so each is spelled out.
    const struct {
        std::string command;
        std::string error;
    } cases[] = {
        {CATEGORY, "Failed to set request base info of Category Info."},
        {COMPUTE_UNIT, "Failed to set request base info of Compute Unit Info."},
        {STATISTIC, "Failed to set request base info of Statistic Info."},
        {DETAILS, "Failed to set request base info of Detail Info."},
        {MORE_INFO, "Failed to set request base info of More Info."},
        {EXPORT, "Failed to set request base info in export op detail."},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a message left by the previous command cannot pass for
        // this one.
        std::string error;
        // An "id" that is no 32-bit integer fails the base fields.
        const std::string text = R"({"id":"x","moduleName":"operator","command":")" + c.command + "\"}";
        EXPECT_EQ(converter.Read(text, error), nullptr) << c.command;
        EXPECT_EQ(error, c.error);
    }
}

TEST(OperatorReaders, FilterStrings)
{
    Converter converter;
    // The outer quotes belong to the JSON text, which makes this a string element and not an
    // object.
    const std::string good = R"("{\"columnName\":\"name\",\"value\":\"Add\"}")";
    const std::string third = R"("{\"columnName\":\"type\",\"value\":\"Conv\"}")";
    const std::string invalid = "Failed to set request base info because invalid filter json, command is: ";
    // `count` is the number of filters kept and `reported` tells whether the error is set. A
    // "filters" member that is no array, or elements that are no strings, are passed over
    // silently. A string that does not parse, or parses to something other than an object such as
    // "5", is reported. With good, "{bad" and third, the middle one is dropped, the two others
    // stay and the error is set.
    const struct {
        std::string filters;
        size_t count;
        bool reported;
    } cases[] = {
        {R"([{"columnName":"name","value":"Add"}])", 0, false},
        {R"("{\"columnName\":\"name\"}")", 0, false},
        {R"({"columnName":"name"})", 0, false},
        {R"(["{\"columnName\":\"accCore\"}"])", 1, false},
        {"[" + good + R"(,"{bad",)" + third + "]", 2, true},
        {R"(["5"])", 0, true},
        {"[" + good + R"(,7,null,)" + third + "]", 2, false},
    };
    for (const std::string& command : {STATISTIC, DETAILS, MORE_INFO}) {
        for (const auto& c : cases) {
            std::string error;
            const auto request = converter.Read(Message(command, R"({"filters":)" + c.filters + "}"), error);
            // The record must exist even in the reported cases; a set error alone does not mean
            // that the read was refused.
            ASSERT_NE(request, nullptr) << c.filters;
            // Binds to the vector inside the request without copying it, so the request has to
            // outlive the checks. The casts are to references and throw if the reader built
            // another class.
            const std::vector<OperatorColumnFilter>& filters =
                command == MORE_INFO ? dynamic_cast<OperatorMoreInfoRequest&>(*request).params.filters
                : command == DETAILS ? dynamic_cast<OperatorDetailInfoRequest&>(*request).params.filters
                                     : dynamic_cast<OperatorStatisticInfoRequest&>(*request).params.filters;
            EXPECT_EQ(filters.size(), c.count) << command << " " << c.filters;
            // The message ends with the command, for example "command is: operator/details".
            EXPECT_EQ(error, c.reported ? invalid + command : "") << c.filters;
            // The kept filters close up in their original order: the third element of the array
            // becomes filters[1].
            if (c.count == 2) {
                EXPECT_EQ(filters[0].value, "Add");
                EXPECT_EQ(filters[1].columnName, "type");
            }
            // Only the accCore case keeps one filter. It has no "value" member, which reads as an
            // empty text and is not an error.
            if (c.count == 1) {
                EXPECT_EQ(filters[0].columnName, "accCore");
                EXPECT_EQ(filters[0].value, "");
            }
        }
    }
}
