// The Triton memory-profile import: the structure check of "memory_info.json", the conversion
// into the store's records and the outcome event.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "modules/triton/TritonDataManager.h"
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

// A valid item whose two offsets give two blocks. The structure cases cut "64" and "[1,4]" out of
// this text, so both must stay in it exactly as spelled.
const char* const ITEM =
    R"({"buffer":"b","extent":64,"offset":[0,8],"is_tmpbuf":false,"alloc_time_in_ir":1,)"
    R"("life_time_in_ir":[1,4],"source_location":"x.py:3"})";

// Wraps one item in a complete profile with kernel "k" and a single "ub" record. The record has no
// "err_msg", which the structure check accepts.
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
    // Numbers must be integers that fit in int64_t: -8 and -1 pass, while 6.5 and
    // 9223372036854775808, one above the largest int64_t, are refused. Empty "offset" and
    // "life_time_in_ir" arrays pass, but a plain 14 in place of [1,4] does not.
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
        // Every case is well-formed JSON, so a refusal below comes from the structure check and
        // not from the JSON parser.
        ASSERT_FALSE(document.HasParseError()) << c.json;
        Vorn::Test::LogCapture log;
        EXPECT_EQ(TritonParser::CheckMemoryInfoJson(document), c.valid) << c.json;
        // An empty log text means the messages are not compared, as for the root "[]". Otherwise
        // the expected line must be the only one, which shows that the check stops at its first
        // fault.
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
    // Not JSON at all, yet it ends in the same "Invalid Data" as a file with the wrong structure.
    const auto notJson = Vorn::Test::WriteFile(dir.Path() / "text" / "memory_info.json", "{");
    // Never written, so Parse meets a path with no file behind it.
    const auto missing = (dir.Path() / "missing" / "memory_info.json").string();
    struct Case {
        std::string path;
        std::string eventName;
        std::string rankId;
        std::string error;
    };
    // A file that was found but refused is reported with its path as rankId. For a missing file
    // the rankId stays empty and only the error text tells what happened.
    const std::vector<Case> cases = {
        {good, "parse/tritonCompleted", "", ""},
        {bad, "parse/fail", bad, "Invalid Data"},
        {notJson, "parse/fail", notJson, "Invalid Data"},
        {missing, "parse/fail", "", "Not found triton file"},
    };
    ParseStatusManager::Instance().SetImportResponded();
    for (const auto& c : cases) {
        // A new session for each case, so the single event counted below belongs to this Parse
        // call.
        Vorn::Test::SessionScope scope;
        TritonParser::Instance().Parse(c.path);
        ASSERT_EQ(scope.session->events.size(), 1u) << c.path;
        const auto& event = *scope.session->events.front();
        EXPECT_EQ(event.eventName, c.eventName) << c.path;
        // The event's type decides which fields are compared. A failure is filed under module
        // "timeline", the completion under "triton".
        if (const auto* fail = dynamic_cast<const Protocol::ParseFailEvent*>(&event)) {
            EXPECT_FALSE(fail->result);
            EXPECT_EQ(fail->moduleName, "timeline");
            EXPECT_EQ(fail->rankId, c.rankId);
            EXPECT_EQ(fail->error, c.error);
        } else {
            EXPECT_TRUE(event.result);
            EXPECT_EQ(event.moduleName, "triton");
            // The completion event carries no data, so its body must be written as an empty
            // object.
            const auto json = Protocol::WriteJsonEventBody(event);
            ASSERT_TRUE(json.has_value());
            std::string text;
            ASSERT_TRUE(JsonUtil::WriteCompact((*json)["body"], text));
            EXPECT_EQ(text, "{}");
        }
    }
}

// One record of scope "ub" holding the item, as a parsed document.
rapidjson::Document Parsed(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    EXPECT_FALSE(document.HasParseError()) << json;
    // Runs the structure check first, so the conversion tests only use documents that the check
    // accepts.
    EXPECT_TRUE(TritonParser::CheckMemoryInfoJson(document)) << json;
    return document;
}

// The arguments are pasted in as raw JSON, so a case can pass elements of the wrong type such as
// ["x",4]. The structure check lets those through, and the conversion has to cope with them.
std::string Item(const std::string& extent, const std::string& offsets, const std::string& lifetime,
                 const std::string& allocTime = "1")
{
    return R"({"buffer":"b","extent":)" + extent + R"(,"offset":)" + offsets + R"(,"is_tmpbuf":true,"alloc_time_in_ir":)" +
           allocTime + R"(,"life_time_in_ir":)" + lifetime + R"(,"source_location":"x.py:3"})";
}

TEST(TritonParser, ConversionOfSegmentsAndBlocks)
{
    struct Case {
        std::string item;
        uint64_t size;
        uint64_t totalSize;
        std::vector<uint64_t> offsets;
        uint64_t lifeStart;
        uint64_t lifeEnd;
        uint64_t allocTime;
        size_t elementLogs;  // "not a uint64_t" lines
    };
    // A block's size is extent / 8 rounded down, and totalSize is that size times the number of
    // offsets: 256 with two offsets gives 32 and 64, while 7 gives 0 but still one block. A life
    // needs at least two elements. [5] becomes 0..0, and [3,9,12] uses its first two. A negative
    // alloc time becomes 0 without a log line. For the extent -8, (2^64 - 8) / 8 is
    // 0x1fffffffffffffff, doubled for two offsets.
    const std::vector<Case> cases = {
        {Item("256", "[0,64]", "[1,4]"), 32, 64, {0, 64}, 1, 4, 1, 0},
        {Item("7", "[3]", "[1,4]"), 0, 0, {3}, 1, 4, 1, 0},
        {Item("64", "[]", "[1,4]"), 8, 0, {}, 1, 4, 1, 0},
        {Item("64", "[0]", "[5]"), 8, 8, {0}, 0, 0, 1, 0},
        {Item("64", "[0]", "[3,9,12]"), 8, 8, {0}, 3, 9, 1, 0},
        {Item("64", "[0]", R"(["x",4])"), 8, 8, {0}, 0, 4, 1, 1},
        {Item("64", "[0]", "[1,4]", "-1"), 8, 8, {0}, 1, 4, 0, 0},
        // Offsets that are no unsigned integers count as 0, each logged.
        {Item("64", R"([-1,2.5,"x",7])", "[1,4]"), 8, 32, {0, 0, 0, 7}, 1, 4, 1, 3},
        // A negative extent is taken as its 64 bits.
        {Item("-8", "[0,1]", "[1,4]"), 0x1fffffffffffffffULL, 0x3ffffffffffffffeULL, {0, 1}, 1, 4, 1, 0},
    };
    for (const auto& c : cases) {
        Vorn::Test::LogCapture log;
        // The parsed document is a temporary that is gone after this statement, so the result must
        // not point into it.
        const auto converted = TritonParser::ConvertMemoryInfo(Parsed(Profile(c.item)));
        ASSERT_EQ(converted.memoryData.count("ub"), 1u) << c.item;
        ASSERT_EQ(converted.memoryData.at("ub").size(), 1u) << c.item;
        const auto& segment = converted.memoryData.at("ub").front();
        EXPECT_EQ(segment.totalSize, c.totalSize) << c.item;
        EXPECT_EQ(segment.lifeStart, c.lifeStart) << c.item;
        EXPECT_EQ(segment.lifeEnd, c.lifeEnd) << c.item;
        EXPECT_EQ(segment.allocTime, c.allocTime) << c.item;
        EXPECT_TRUE(segment.isTmpBuf) << c.item;
        std::vector<uint64_t> offsets;
        for (const auto& block : segment.blocks) {
            offsets.push_back(block.offset);
            EXPECT_EQ(block.size, c.size) << c.item;
            EXPECT_EQ(block.lifeStart, c.lifeStart) << c.item;
            EXPECT_EQ(block.lifeEnd, c.lifeEnd) << c.item;
            EXPECT_EQ(block.allocTime, c.allocTime) << c.item;
            EXPECT_EQ(block.buffer, "b") << c.item;
            EXPECT_EQ(block.sourceLocation, "x.py:3") << c.item;
            // Conversion leaves id and address unset; they are given out later by the allocation
            // simulation.
            EXPECT_TRUE(block.id.empty()) << c.item;
            EXPECT_EQ(block.address, 0u) << c.item;
        }
        // Compared after the loop, so a missing or extra block is noticed too. With no offsets the
        // loop body never runs, and this and totalSize are what check that case.
        EXPECT_EQ(offsets, c.offsets) << c.item;
        EXPECT_EQ(log.Count("JSON is not a uint64_t when getting uint64_t without key. Returning 0."), c.elementLogs)
            << c.item;
    }
}

TEST(TritonParser, ConversionOfRecords)
{
    // Three records, two of them for "ub". The first "ub" has an item and the second has none, so
    // an append or merge would show up as a leftover segment.
    const auto converted = TritonParser::ConvertMemoryInfo(Parsed(
        R"({"Header":{"KernelName":"k\u0000tail"},"Record":[)"
        R"({"scope":"ub","status":"ok","memory_info_array":[)" + std::string(ITEM) + "]},"
        R"({"scope":"l1","status":"bad","err_msg":3,"memory_info_array":[]},)"
        R"({"scope":"ub","status":"again","err_msg":"second","memory_info_array":[]}]})"));
    EXPECT_EQ(converted.basicInfo.kernelName, "k");  // texts end at their first NUL
    // The list keeps one entry per record in file order, duplicates included, whereas the data and
    // status maps hold one entry per scope.
    EXPECT_EQ(converted.basicInfo.scopeTypes, (std::vector<std::string>{"ub", "l1", "ub"}));
    // The second record of a scope wins, also with no items.
    EXPECT_TRUE(converted.memoryData.at("ub").empty());
    EXPECT_EQ(converted.statuses.at("ub").status, "again");
    EXPECT_EQ(converted.statuses.at("ub").errMsg, "second");
    // An "err_msg" that is not a string does not fail the import; it counts as empty.
    EXPECT_EQ(converted.statuses.at("l1").errMsg, "");
    // Without records the kernel name is still taken over.
    const auto empty = TritonParser::ConvertMemoryInfo(Parsed(R"({"Header":{"KernelName":"k"},"Record":[]})"));
    EXPECT_EQ(empty.basicInfo.kernelName, "k");
    EXPECT_TRUE(empty.basicInfo.scopeTypes.empty());
    EXPECT_TRUE(empty.memoryData.empty());
}

TEST(TritonParser, EveryImportEmptiesTheStoreFirst)
{
    Vorn::Test::TempDir dir("pendrask-triton");
    const auto good = Vorn::Test::WriteFile(dir.Path() / "memory_info.json", Profile(ITEM));
    const auto bad = Vorn::Test::WriteFile(dir.Path() / "bad" / "memory_info.json", R"({"Header":{}})");
    auto& store = Triton::TritonDataManager::Instance();
    Vorn::Test::SessionScope scope;
    TritonParser::Instance().Parse(good);
    EXPECT_EQ(store.GetBasicInfo().kernelName, "k");
    // One block for each of the two offsets in ITEM.
    EXPECT_EQ(store.QueryBlocks("ub", 0, UINT64_MAX).size(), 2u);
    EXPECT_EQ(store.GetScopeStatus("ub"), "ok");
    // The two paths fail at different stages: one file is read and refused for its structure, the
    // other is not there. Both must leave the store empty, not holding the previous profile.
    for (const auto& path : {bad, (dir.Path() / "missing.json").string()}) {
        // Loads a good profile again before each failure; otherwise the second path would start
        // from a store that is already empty.
        TritonParser::Instance().Parse(good);
        TritonParser::Instance().Parse(path);
        EXPECT_EQ(store.GetBasicInfo().kernelName, "") << path;
        EXPECT_TRUE(store.GetBasicInfo().scopeTypes.empty()) << path;
        EXPECT_TRUE(store.QueryBlocks("ub", 0, UINT64_MAX).empty()) << path;
        EXPECT_EQ(store.GetScopeStatus("ub"), "Unknown") << path;
    }
    // The session collects the events of all the imports above, and the missing file came last, so
    // the last event is its failure.
    const auto* fail = dynamic_cast<const Protocol::ParseFailEvent*>(scope.session->events.back().get());
    ASSERT_NE(fail, nullptr);
    EXPECT_EQ(fail->rankId, "");  // a refused path
    EXPECT_EQ(fail->error, "Not found triton file");
}

}  // namespace
