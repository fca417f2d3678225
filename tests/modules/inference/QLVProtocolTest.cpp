// The inference module's event writer.

#include <gtest/gtest.h>

#include <string>

#include "modules/inference/QLVProtocol.h"
#include "protocol/JsonFields.h"
#include "protocol/ParseEvents.h"
#include "server/SharedNames.h"

namespace {

using Vorn::Protocol::ParseStatisticCompletedEvent;
using Vorn::Protocol::QLVProtocol;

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
    EXPECT_NE(Written(event).find(R"("body":{"rankIds":[],"dbPath":""}})"), std::string::npos);
}

TEST(QLVProtocolTest, OtherEventClassIsNotWritten)
{
    Vorn::Protocol::Event other(Vorn::EVENT_PARSE_STATISTIC_COMPLETED);
    EXPECT_EQ(Written(other).rfind("none", 0), 0u);
}

}  // namespace
