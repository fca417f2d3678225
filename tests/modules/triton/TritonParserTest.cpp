// The Triton memory-profile import: the structure check of "memory_info.json" and the
// outcome event.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "modules/triton/TritonParser.h"
#include "modules/triton/TritonProtocolUtil.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;
using Vorn::Module::Triton::TritonParser;

namespace {

const char* const ITEM =
    R"({"buffer":"b","extent":64,"offset":[0,8],"is_tmpbuf":false,"alloc_time_in_ir":1,)"
    R"("life_time_in_ir":[1,4],"source_location":"x.py:3"})";

std::string Profile(const std::string& item)
{
    return R"({"Header":{"KernelName":"k"},"Record":[{"scope":"ub","status":"ok","memory_info_array":[)" + item +
           "]}]}";
}

TEST(TritonParser, StructureCheckNamesTheFirstFault)
{
    struct Case {
        std::string json;
        bool valid;
        std::string log;
    };
    const std::vector<Case> cases = {
        {Profile(ITEM), true, ""},
        {R"({"Header":{"KernelName":"k"},"Record":[]})", true, ""},
        {Profile(R"({"buffer":"b","extent":-8,"offset":[],"is_tmpbuf":true,"alloc_time_in_ir":-1,)"
                 R"("life_time_in_ir":[],"source_location":""})"),
         true, ""},
        {"[]", false, ""},
        {R"({"Header":{"KernelName":"k"}})", false, "Triton json root required keys are missing"},
        {R"({"Header":[],"Record":[]})", false, "Triton Header required keys are missing"},
        {R"({"Header":{"KernelName":1},"Record":[]})", false,
         "Triton Header value types are invalid: KernelName must be string"},
        {R"({"Header":{"KernelName":"k"},"Record":{}})", false, "Triton Record must be array"},
        {R"({"Header":{"KernelName":"k"},"Record":[{"scope":"ub","status":"ok"}]})", false,
         "Triton Record item required keys are missing"},
        {R"({"Header":{"KernelName":"k"},"Record":[{"scope":1,"status":"ok","memory_info_array":[]}]})", false,
         "Triton Record item value types are invalid"},
        {Profile(R"({"buffer":"b"})"), false, "Triton memory_info item required keys are missing"},
        {Profile(std::string(ITEM).replace(std::string(ITEM).find("64"), 2, "6.5")), false,
         "Triton memory_info item value types are invalid"},
        {Profile(R"({"buffer":"b","extent":9223372036854775808,"offset":[],"is_tmpbuf":true,)"
                 R"("alloc_time_in_ir":0,"life_time_in_ir":[],"source_location":""})"),
         false, "Triton memory_info item value types are invalid"},
        {Profile(std::string(ITEM).replace(std::string(ITEM).find("[1,4]"), 5, "14")), false,
         "Triton life_time_in_ir format is invalid"},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        document.Parse(c.json.c_str());
        ASSERT_FALSE(document.HasParseError()) << c.json;
        Vorn::Test::LogCapture log;
        EXPECT_EQ(TritonParser::CheckMemoryInfoJson(document), c.valid) << c.json;
        if (!c.log.empty()) {
            EXPECT_EQ(log.Messages(), std::vector<std::string>{c.log}) << c.json;
        }
    }
}

TEST(TritonParser, ParseSendsTheOutcome)
{
    Vorn::Test::TempDir dir("pendrask-triton");
    const auto good = Vorn::Test::WriteFile(dir.Path() / "memory_info.json", Profile(ITEM));
    const auto bad = Vorn::Test::WriteFile(dir.Path() / "bad" / "memory_info.json", R"({"Header":{}})");
    const auto notJson = Vorn::Test::WriteFile(dir.Path() / "text" / "memory_info.json", "{");
    const auto missing = (dir.Path() / "missing" / "memory_info.json").string();
    struct Case {
        std::string path;
        std::string eventName;
        std::string rankId;
        std::string error;
    };
    const std::vector<Case> cases = {
        {good, "parse/tritonCompleted", "", ""},
        {bad, "parse/fail", bad, "Invalid Data"},
        {notJson, "parse/fail", notJson, "Invalid Data"},
        {missing, "parse/fail", "", "Not found triton file"},
    };
    ParseStatusManager::Instance().SetImportResponded();
    for (const auto& c : cases) {
        Vorn::Test::SessionScope scope;
        TritonParser::Instance().Parse(c.path);
        ASSERT_EQ(scope.session->events.size(), 1u) << c.path;
        const auto& event = *scope.session->events.front();
        EXPECT_EQ(event.eventName, c.eventName) << c.path;
        if (const auto* fail = dynamic_cast<const Protocol::ParseFailEvent*>(&event)) {
            EXPECT_FALSE(fail->result);
            EXPECT_EQ(fail->moduleName, "timeline");
            EXPECT_EQ(fail->rankId, c.rankId);
            EXPECT_EQ(fail->error, c.error);
        } else {
            EXPECT_TRUE(event.result);
            EXPECT_EQ(event.moduleName, "triton");
            const auto json = Protocol::WriteJsonEventBody(event);
            ASSERT_TRUE(json.has_value());
            std::string text;
            ASSERT_TRUE(JsonUtil::WriteCompact((*json)["body"], text));
            EXPECT_EQ(text, "{}");
        }
    }
}

}  // namespace
