// The inference module's request readers, response writers and event writer.

#include <gtest/gtest.h>

#include <string>

#include "modules/inference/QLVProtocol.h"
#include "protocol/JsonFields.h"
#include "protocol/ParseEvents.h"
#include "protocol/QlvMessages.h"
#include "protocol/SharedNames.h"

namespace {

using Vorn::Protocol::ParseStatisticCompletedEvent;
using Vorn::Protocol::QLVProtocol;

// Compares the JSON text that QLVProtocol produces with exact expected strings, and feeds its
// request readers incomplete and wrongly typed input. Written and WrittenResponse register writers
// on a fresh protocol object, convert one message and return its text, or "none: " with the error
// when no document came back, so both outcomes compare as strings. Parsed goes the other way and
// turns literals into documents for the static readers.
std::string Written(const Vorn::Protocol::Event& event)
{
    QLVProtocol protocol;
    protocol.RegisterEventWriters();
    std::string error;
    const auto document = protocol.ToJson(event, error);
    if (!document.has_value()) {
        return "none: " + error;
    }
    std::string text;
    EXPECT_TRUE(Vorn::Protocol::Json::WriteText(*document, text));
    return text;
}

TEST(QLVProtocolTest, StatisticCompletedBodyFollowsTheBaseFields)
{
    ParseStatisticCompletedEvent event;
    event.id = 4;
    event.moduleName = Vorn::MODULE_QLV;
    event.result = true;
    event.rankIds = {"run_0"};
    event.dbPath = "/d/run/grevlo_service_parsed.db";
    EXPECT_EQ(Written(event), R"({"id":4,"type":"event","moduleName":"QLV","eventName":"parse/statisticCompleted",)"
                              R"("result":true,"body":{"rankIds":["run_0"],"dbPath":"/d/run/grevlo_service_parsed.db"}})");

    event.rankIds.clear();
    event.dbPath.clear();
    // Emptied fields are still written, as [] and "", so a client finds both keys. The closing
    // braces in the pattern prove that nothing follows dbPath.
    EXPECT_NE(Written(event).find(R"("body":{"rankIds":[],"dbPath":""}})"), std::string::npos);
}

TEST(QLVProtocolTest, OtherEventClassIsNotWritten)
{
    // This object carries the event name of the registered writer but is a plain Event, so the
    // writer has to refuse it by its class and not by its name.
    Vorn::Protocol::Event other(Vorn::EVENT_PARSE_STATISTIC_COMPLETED);
    EXPECT_EQ(Written(other).rfind("none", 0), 0u);
}

rapidjson::Document Parsed(const std::string& text)
{
    rapidjson::Document json;
    json.Parse(text.c_str());
    return json;
}

TEST(QLVProtocolTest, ReadersFailOnlyOnBaseFieldsAndIgnoreParamsThatAreNoObject)
{
    std::string error;
    // The three readers have the same signature, which lets one braced list hold them as function
    // pointers.
    for (const auto& reader : {QLVProtocol::ToGroupRequest, QLVProtocol::ToUsageViewParamsRequest,
                               QLVProtocol::ToTableRequest}) {
        error.clear();
        // The id, the module and a valid params object are present and just the command is
        // missing, so the failure comes from the base fields.
        EXPECT_EQ(reader(Parsed(R"({"id":1,"moduleName":"QLV","params":{}})"), error), nullptr);
        EXPECT_EQ(error.rfind("Failed to set request base info, command is: QLV/", 0), 0u) << error;
    }
    error.clear();
    EXPECT_EQ(QLVProtocol::ToGroupRequest(Parsed(R"({"moduleName":"QLV"})"), error), nullptr);
    EXPECT_EQ(error, "Failed to set request base info, command is: QLV/group");

    // With complete base fields, params of the wrong kind give a request with default values and
    // no error.
    for (const char* params : {"[1]", R"("x")", "3", "null", "true"}) {
        const auto request = QLVProtocol::ToTableRequest(
            Parsed(std::string(R"({"id":1,"moduleName":"QLV","command":"QLV/table/view","params":)") + params + "}"),
            error);
        ASSERT_NE(request, nullptr) << params;
        const auto& table = dynamic_cast<const Vorn::Protocol::QLVTableRequest&>(*request);
        EXPECT_EQ(table.pageSize, 0u);
        EXPECT_EQ(table.rankId, "");
    }
    // Wrongly typed members are skipped one by one: pageSize "20" is a string and stays 0,
    // startTime 1000 is a number and stays empty, while their neighbours are read. The currentPage
    // value is 2^64 - 1, so it must not pass through a signed type.
    const auto request = QLVProtocol::ToTableRequest(
        Parsed(R"({"id":1,"moduleName":"QLV","command":"QLV/table/view","params":{"rankId":"r_0","pageSize":"20",)"
               R"("currentPage":18446744073709551615,"startTime":1000,"endTime":"9"}})"),
        error);
    ASSERT_NE(request, nullptr);
    const auto& table = dynamic_cast<const Vorn::Protocol::QLVTableRequest&>(*request);
    EXPECT_EQ(table.rankId, "r_0");
    EXPECT_EQ(table.pageSize, 0u);
    EXPECT_EQ(table.currentPage, UINT64_MAX);
    EXPECT_EQ(table.startTime, "");
    EXPECT_EQ(table.endTime, "9");
}

std::string WrittenResponse(const Vorn::Protocol::Response& response)
{
    QLVProtocol protocol;
    protocol.Register();
    std::string error;
    const auto document = protocol.ToJson(response, error);
    if (!document.has_value()) {
        return "none: " + error;
    }
    std::string text;
    EXPECT_TRUE(Vorn::Protocol::Json::WriteText(*document, text));
    return text;
}

TEST(QLVProtocolTest, RowObjectsFollowTheColumnsAndLeaveOutOtherKeys)
{
    Vorn::Protocol::QLVTableViewResponse response;
    response.columnAttr = {{"a", "INT", "a"}, {"b", "", "b"}, {"c", "TEXT", "c"}};
    // Row one holds c, a and z, and is written in column order as a, c: column b has no value and
    // is left out, z has no column and is dropped. The empty row stays as {} so that rows keep
    // their positions.
    response.operatorDetail = {{{"c", "3"}, {"a", "1"}, {"z", "9"}}, {}};
    response.totalNum = UINT64_MAX;
    const std::string text = WrittenResponse(response);
    EXPECT_NE(text.find(R"("body":{"totalNum":18446744073709551615,"operatorDetail":[{"a":"1","c":"3"},{}],)"
                        R"("columnAttr":[{"name":"a","type":"INT","key":"a"},{"name":"b","type":"","key":"b"},)"
                        R"({"name":"c","type":"TEXT","key":"c"}]}})"),
              std::string::npos)
        << text;

    Vorn::Protocol::QLVUsageViewResponse usage;
    // Lines are written as they are: an empty one stays [], and three values may stand beside a
    // single legend.
    usage.lines = {{}, {"1", "2", "3"}};
    usage.legends = {"ts"};
    EXPECT_NE(WrittenResponse(usage).find(
                  R"("body":{"legends":["ts"],"lines":[[],["1","2","3"]],"title":"","description":""}})"),
              std::string::npos);
    Vorn::Protocol::QLVGroupResponse groups;
    EXPECT_NE(WrittenResponse(groups).find(R"("body":{"groups":[]}})"), std::string::npos);
}

}  // namespace
