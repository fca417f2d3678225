// The memory module's frame in process: its error table, its handler registration, the
// lenient number readers of its requests, the merge of compared curves, the slice answer and
// the choice of the rank a found slice names.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "protocol/ProjectExplorerInfo.h"
#include "modules/memory/FindSliceByAllocationTimeHandler.h"
#include "modules/memory/MemoryModule.h"
#include "modules/memory/MemoryProtocol.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/MemoryViewCache.h"
#include "modules/memory/QueryMemoryViewHandler.h"
#include "protocol/JsonFields.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Global::ParseFileInfo;
using Vorn::Module::Global::ProjectExplorerInfo;
using Vorn::Module::Memory::FindSliceByAllocationTimeHandler;
using Vorn::Module::Memory::GetMemoryErrorMessage;
using Vorn::Module::Memory::QueryMemoryViewHandler;
using Vorn::Protocol::MemoryViewData;

rapidjson::Document Parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

// Trees are built from the inside out: the children are made first and moved into their parent.
std::shared_ptr<ParseFileInfo> Node(int64_t type, const std::string& rankId, const std::string& deviceId,
                                    std::vector<std::shared_ptr<ParseFileInfo>> children = {})
{
    auto node = std::make_shared<ParseFileInfo>();
    node->type = type;
    node->rankId = rankId;
    node->deviceId = deviceId;
    node->children = std::move(children);
    return node;
}

}  // namespace

TEST(MemoryModuleFrame, ErrorTable)
{
    // The size is pinned, so adding or removing an error code means changing this number too.
    EXPECT_EQ(Vorn::Module::Memory::MemoryErrorTable().size(), 29u);
    EXPECT_EQ(GetMemoryErrorMessage(3101), "Failed to find slice. timeline not exist");
    EXPECT_EQ(GetMemoryErrorMessage(1101), "Request parameter exception");
    // A code that is not in the table gets a fallback text instead of an empty one.
    EXPECT_EQ(GetMemoryErrorMessage(4000), "Unknown error code");
}

TEST(MemoryModuleFrame, RegisteringTwiceFilesEachCommandOnce)
{
    Vorn::Module::MemoryModule module;
    module.RegisterHandlers();
    // Taken after the first registration; the second may neither add entries nor leave any under a
    // different key.
    const size_t first = module.requestHandlerMap.size();
    module.RegisterHandlers();
    EXPECT_EQ(module.requestHandlerMap.size(), first);
    for (const auto& [command, handler] : module.requestHandlerMap) {
        // The map key and the handler's own command are set separately, so they are compared for
        // each entry.
        EXPECT_EQ(handler->command, command);
        EXPECT_EQ(handler->moduleName, "memory");
        EXPECT_TRUE(handler->IsAsync()) << command;
    }
    EXPECT_NE(module.GetHandler("Memory/find/slice"), nullptr);
    EXPECT_NE(module.GetHandler("Memory/view/memoryUsage"), nullptr);

    Vorn::Protocol::MemoryProtocol protocol;
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 10u);
    EXPECT_EQ(protocol.ResponseWriterCount(), 10u);
    EXPECT_EQ(protocol.EventWriterCount(), 2u);
    Vorn::Protocol::ModuleResetEvent reset;
    reset.moduleName = "memory";
    reset.reset = true;
    std::string error;
    // ToJson returns an optional and reports a failure through error, so the value is checked
    // before it is dereferenced.
    const auto written = protocol.ToJson(reset, error);
    ASSERT_TRUE(written.has_value()) << error;
    EXPECT_TRUE((*written)["body"]["reset"].GetBool());
}

TEST(MemoryModuleFrame, LenientNumberReaders)
{
    Vorn::Test::LogCapture log;
    // One object holds a field for each kind of input: whole and fractional numbers, numbers as
    // text, text with a tail, text that is no number, and a boolean.
    const auto params = Parse(R"({"a":5,"b":5000000000,"c":12.9,"d":-12.9,"e":1e30,"f":"42","g":"42abc",)"
                              R"("h":"abc","i":true,"j":3,"k":2.5,"l":"2.5","m":"x","n":"nan","o":"inf"})");
    // Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. 5000000000 does not fit
    // 32 bits and must survive whole. 1e30 exceeds int64 and gives 0 with a log line. Text is read
    // up to the first character that is no digit, so "42abc" gives 42. A boolean or an absent key
    // gives 0 without a log line.
    const struct {
        const char* key;
        int64_t expected;
        const char* logged;
    } integers[] = {
        {"a", 5, nullptr},         {"b", 5000000000, nullptr}, {"c", 12, nullptr},
        {"d", -12, nullptr},       {"e", 0, "Value out of range: "}, {"f", 42, nullptr},
        {"g", 42, nullptr},        {"h", 0, "Invalid argument: "},   {"i", 0, nullptr},
        {"absent", 0, nullptr},
    };
    for (const auto& c : integers) {
        // Cleared before each read, so a line logged for the previous key cannot count for this
        // one.
        log.Clear();
        EXPECT_EQ(Vorn::Protocol::Json::ReadInt64Loose(params, c.key), c.expected) << c.key;
        EXPECT_EQ(log.Count(c.logged == nullptr ? "out of range" : c.logged) > 0, c.logged != nullptr) << c.key;
    }
    // The standard parsers accept "nan" and "inf" as numbers, but this reader refuses them like
    // "x": 0 and a log line. That keeps values that are not finite out of the requests.
    const struct {
        const char* key;
        double expected;
        bool logged;
    } doubles[] = {
        {"j", 3.0, false}, {"k", 2.5, false}, {"l", 2.5, false}, {"m", 0.0, true},
        {"n", 0.0, true},  {"o", 0.0, true},  {"i", 0.0, false}, {"absent", 0.0, false},
    };
    for (const auto& c : doubles) {
        log.Clear();
        EXPECT_EQ(Vorn::Protocol::Json::ReadDoubleLoose(params, c.key), c.expected) << c.key;
        EXPECT_EQ(log.Contains("Invalid argument: "), c.logged) << c.key;
    }
}

TEST(MemoryModuleFrame, MergedCurvesShareTimesAndFillTheMissingSide)
{
    MemoryViewData compare;
    compare.legends = {"Time (ms)", "A"};
    // The values are one flat list, row after row, each row as wide as the legends. Here the width
    // is 2, which gives A = 1 at time 0 and A = 3 at time 2; the baseline below has width 3 and
    // the times 0 and 1.
    compare.values = {0, 1, 2, 3};
    MemoryViewData baseline;
    baseline.legends = {"Time (ms)", "A", "B"};
    baseline.values = {0, 10, 11, 1, 12, 13};
    MemoryViewData merged;
    QueryMemoryViewHandler::MergeLegends(compare, baseline, merged);
    QueryMemoryViewHandler::MergeValues(compare, baseline, merged);
    EXPECT_EQ(merged.legends,
              (std::vector<std::string>{"Time (ms)", "A of Compare", "A of Baseline", "B of Baseline"}));
    ASSERT_EQ(merged.values.size(), 12u);
    // Three rows of four cells: time 0 is on both sides and gives 0, 1, 10, 11; time 1 is only in
    // the baseline, so the compare cell is NaN; time 2 is only in compare, so both baseline cells
    // are NaN.
    const std::vector<double> expected = {0, 1, 10, 11, 1, NAN, 12, 13, 2, 3, NAN, NAN};
    for (size_t i = 0; i < expected.size(); ++i) {
        // NaN is not equal even to itself, so these cells cannot go through EXPECT_EQ.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(merged.values[i])) << i;
        } else {
            EXPECT_EQ(merged.values[i], expected[i]) << i;
        }
    }
    // Cell 5 is the compare side at time 1, one of the filled gaps; it is shown as "NULL".
    EXPECT_EQ(Vorn::Module::Memory::FormatCurveValue(merged.values[5]), "NULL");

    // One side without legends: the merge still starts with a time legend, and every row has
    // as many cells as there are legends.
    MemoryViewData empty;
    MemoryViewData oneSided;
    QueryMemoryViewHandler::MergeLegends(empty, baseline, oneSided);
    QueryMemoryViewHandler::MergeValues(empty, baseline, oneSided);
    EXPECT_EQ(oneSided.legends, (std::vector<std::string>{"Time (ms)", "A of Baseline", "B of Baseline"}));
    // With nothing on the compare side there is no column to fill, so the baseline's two rows of
    // three cells pass through unchanged.
    EXPECT_EQ(oneSided.values, (std::vector<double>{0, 10, 11, 1, 12, 13}));
}

TEST(MemoryModuleFrame, RankNodesAndTheRankOfAFoundSlice)
{
    ProjectExplorerInfo project;
    project.projectType = 6;
    // Nodes of type 6 are collected depth first, in tree order. The search goes down through the
    // nodes of type 0 and 5 but stops at type 7, so "below" is not found although it has type 6
    // itself.
    project.children = {Node(0, "root", "", {Node(6, "r3", "3"), Node(6, "r10", "10"),
                                            Node(7, "hidden", "", {Node(6, "below", "0")}),
                                            Node(5, "folder", "", {Node(6, "r2", "2")})})};
    const auto ranks = Vorn::Module::Global::CollectRankParseFiles(project);
    std::vector<std::string> ids;
    for (const auto& rank : ranks) {
        ids.push_back(rank->rankId);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"r3", "r10", "r2"}));
    // The choice is not simply the first rank of the tree, which would be r3.
    EXPECT_EQ(FindSliceByAllocationTimeHandler::ChooseRankId({project}, "slice"), "r10");
    ProjectExplorerInfo plain = project;
    // The same tree under another project type is not searched: the id that came with the slice is
    // returned, as it is for an empty project list.
    plain.projectType = 0;
    EXPECT_EQ(FindSliceByAllocationTimeHandler::ChooseRankId({plain}, "slice"), "slice");
    EXPECT_EQ(FindSliceByAllocationTimeHandler::ChooseRankId({}, "slice"), "slice");
}

TEST(MemoryModuleFrame, SliceAnswer)
{
    Vorn::Module::Timeline::CompeteSlice slice;
    slice.id = 1234;
    slice.startTime = 500;
    slice.duration = 70;
    slice.depth = 2;
    slice.processId = "42";
    slice.threadId = "7";
    slice.fileId = "rank";
    Vorn::Protocol::MemoryFindSliceResponse response;
    // The last argument is the global minimum time, and the answer's start is relative to it: 500
    // - 100 = 400. The duration is not shifted, and the rank id is taken from the slice's fileId.
    FindSliceByAllocationTimeHandler::SetSliceResponse(response, "TEXT", slice, 100);
    EXPECT_EQ(response.id, "1234");
    EXPECT_EQ(response.startTime, 400u);
    EXPECT_EQ(response.duration, 70u);
    EXPECT_EQ(response.rankId, "rank");
    // A slice before the global minimum starts at 0, not at a wrapped-around time.
    FindSliceByAllocationTimeHandler::SetSliceResponse(response, "TEXT", slice, 600);
    EXPECT_EQ(response.startTime, 0u);
    // The response now holds the values of the second call. The id is written as a JSON string,
    // while the depth stays a number.
    const auto json = Vorn::Protocol::MemoryProtocol::WriteFindSliceResponse(response);
    EXPECT_TRUE(json["body"]["id"].IsString());
    EXPECT_EQ(json["body"]["depth"].GetInt(), 2);
}
