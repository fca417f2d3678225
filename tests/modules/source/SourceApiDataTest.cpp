// The source files and the per-line data of an operator bin file, and the value rules that
// lines and instructions share.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "modules/source/SourceApiData.h"
#include "modules/source/SourceFileParser.h"
#include "platform/CodePage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"

using namespace Vorn;
using namespace Vorn::Module::Source;
using Vorn::Test::OperatorBinBuilder;

namespace {

// Indexes the file like the parser does and loads it.
struct LoadedBin {
    // The path is written in the initializer list, which works only because dir is declared before
    // path and so is constructed first. Reordering the members would use the directory before it
    // exists.
    explicit LoadedBin(const OperatorBinBuilder& bin, const std::string& name = "op.bin")
        : path(bin.Write(dir.Path() / name))
    {
        std::ifstream stream(path, std::ios::binary);
        // This parser serves only to build the index; the loading under test is done by data
        // alone.
        SourceFileParser indexer;
        indexed = indexer.BuildBlockIndex(stream, static_cast<int64_t>(bin.Bytes().size()), index);
        // A kind with no blocks is no error: the first test adds sources only and still expects
        // loaded to be true.
        loaded = data.LoadFromBinFile(path, index[SOURCE_CODE], index[API_FILE], index[API_INSTRUCTION]);
    }
    Vorn::Test::TempDir dir{"pendrask-source-data"};
    std::string path;
    BlockIndex index;
    bool indexed = false;
    bool loaded = false;
    SourceApiData data;
};

// Parse errors are not checked, so callers must pass valid JSON.
rapidjson::Document Json(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

TEST(SourceApiData, SourceBlocksListPathsInByteOrderAndReadTextsOnDemand)
{
    OperatorBinBuilder bin;
    // The names are added out of order, with main.cpp twice and one path that fills its whole
    // 4096-byte field, leaving no room for a closing NUL.
    bin.AddSource("main.cpp", "first text")
        .AddSource("b.cpp", "bee")
        .AddSourceField(std::string(4096, 'L'), "long")
        .AddSource("B.cpp", "capital", 3)
        .AddSource("a.cpp", "apple")
        .AddSource("main.cpp", "second text");
    LoadedBin loaded(bin);
    ASSERT_TRUE(loaded.indexed && loaded.loaded);
    // Upper-case letters sort before lower-case ones by byte value: B is 0x42, L is 0x4C and a is
    // 0x61.
    EXPECT_EQ(loaded.data.GetSourceFileNames(),
              (std::vector<std::string>{"B.cpp", std::string(4096, 'L'), "a.cpp", "b.cpp", "main.cpp"}))
        << "byte order, a repeated path listed once, a field without NUL taken whole";
    struct Case {
        std::string name;
        std::string text;
    };
    // For the repeated path the later block wins, and an unknown path gives an empty text. The
    // long name is shortened only in the failure message.
    for (const Case& c : std::vector<Case>{{"main.cpp", "second text"},
                                           {"B.cpp", "capital"},
                                           {std::string(4096, 'L'), "long"},
                                           {"missing.cpp", ""}}) {
        EXPECT_EQ(loaded.data.GetSourceCode(c.name, loaded.path), c.text) << c.name.substr(0, 20);
    }
    Vorn::Test::LogCapture log;
    // Moving the file after loading shows that texts are read from disk at each request: the names
    // are already in memory, but the text can no longer be fetched.
    std::filesystem::rename(loaded.path, loaded.path + ".moved");
    EXPECT_EQ(loaded.data.GetSourceCode("main.cpp", loaded.path), "");
    EXPECT_TRUE(log.Contains("Failed to open file when get source code by name, file name is " + loaded.path));
}

TEST(SourceApiData, AnImpossibleSourceStartStopsTheLoad)
{
    Vorn::Test::TempDir dir("pendrask-source-start");
    OperatorBinBuilder bin;
    bin.AddSource("a.cpp", "x").AddJson(API_INSTRUCTION, Vorn::Test::FixedInstructionsText());
    const auto path = bin.Write(dir.Path() / "op.bin");
    std::ifstream stream(path, std::ios::binary);
    BlockIndex index;
    ASSERT_TRUE(SourceFileParser().BuildBlockIndex(stream, static_cast<int64_t>(bin.Bytes().size()), index));
    // A copy of the real list is extended with an impossible start of -1 and then one more entry,
    // so the load meets one valid block first and has something left to skip.
    auto sources = index[SOURCE_CODE];
    sources.push_back({-1, 10});
    sources.push_back({12, 4200});
    SourceApiData data;
    Vorn::Test::LogCapture log;
    // The instruction block passed here is valid, so an empty core list afterwards shows that the
    // load stopped before reaching it.
    EXPECT_FALSE(data.LoadFromBinFile(path, sources, {}, index[API_INSTRUCTION]));
    EXPECT_TRUE(log.Contains("Start position: -1 is illegal at covert to data in source file."));
    EXPECT_EQ(data.GetSourceFileNames(), std::vector<std::string>{"a.cpp"}) << "the blocks before it stay";
    EXPECT_TRUE(data.GetCores().empty()) << "no API data after it";
    // A file that cannot be opened fails even when there are no blocks to read from it.
    EXPECT_FALSE(data.LoadFromBinFile((dir.Path() / "none.bin").string(), {}, {}, {}));
}

TEST(SourceApiData, FixedLinesKeepOnlyWholeLineObjects)
{
    SourceApiData data;
    // The position of a name in Cores selects the value in each counter list, so c1 reads the
    // second entry.
    data.ParseApiInstructionsJson(R"({"Cores":["c0","c1","c2"]})");
    data.ParseApiFileJson(R"({"Files":[{"Source":"a.cpp","Lines":[)"
                          R"({"Line":1,"Cycles":[1,2.5,3],"Instructions Executed":[3,"x",0],"Address Range":[["1","2"],["3"],[4,5]]},)"
                          R"({"Line":2,"Cycles":[0,0,0],"Instructions Executed":[0,0,0],"Address Range":[]},)"
                          R"({"Line":3,"Cycles":[0,2.5,0],"Instructions Executed":[0,0,0],"Address Range":[]},)"
                          R"({"Line":4,"Cycles":[1,1],"Instructions Executed":[1,1],"Address Range":[]},)"
                          R"({"Line":"5","Cycles":[1,1,1],"Instructions Executed":[1,1,1],"Address Range":[]},)"
                          R"({"Line":6,"Cycles":[1,1,1],"Instructions Executed":[1,1,1]}, 7]},)"
                          R"({"Source":3,"Lines":[]}]})");
    struct Case {
        std::string core;
        std::vector<int32_t> lines;
    };
    for (const Case& c : std::vector<Case>{{"c0", {1, 4}}, {"c1", {1, 3, 4}}, {"c2", {1}}}) {
        std::vector<int32_t> got;
        for (const ApiLine& line : data.GetApiLines(c.core, "a.cpp")) {
            got.push_back(line.line);
            // A returned line is already reduced to the requested core, so each list holds a
            // single value.
            EXPECT_EQ(line.cycles.size(), 1u);
            EXPECT_EQ(line.instructionsExecuted.size(), 1u);
        }
        EXPECT_EQ(got, c.lines) << c.core << ": zero lines dropped, short lists dropped for a later core";
    }
    const auto lines = data.GetApiLines("c1", "a.cpp");
    EXPECT_EQ(lines.front().cycles, std::vector<float>{2.5F});
    EXPECT_EQ(lines.front().instructionsExecuted, std::vector<int32_t>{0}) << "a string counter is 0";
    // Only a pair of texts is kept: ["3"] is too short and [4,5] holds numbers.
    EXPECT_EQ(lines.front().addressRange, (std::vector<AddressRange>{{"1", "2"}}));
    Vorn::Test::LogCapture log;
    EXPECT_TRUE(data.GetApiLines("c9", "a.cpp").empty());
    EXPECT_TRUE(log.Contains("Can't find the specified core name: c9"));
    EXPECT_TRUE(data.GetApiLines("c0", "b.cpp").empty());
    EXPECT_TRUE(log.Contains("The specified file doesn't exist in api files, and source name is b.cpp"));
}

TEST(SourceApiData, TypedColumnValuesFollowTheirCodes)
{
    SourceApiData data;
    data.ParseApiInstructionsJson(R"({"Cores":["c0","c1","c2"]})");
    // The code given for a column decides how its values are read: 1 as integers, 2 as floats, 3
    // as texts and 4 as one float that is not a list per core. Columns with the codes 5, 9 and 100
    // reach none of the typed maps checked below.
    data.ParseApiFileJson(
        R"({"Files Dtype":{"Lines":{"F":2,"G":4,"I":1,"T":3,"J":5,"S":100,"X":9,"Bad":"1","E":2}},)"
        R"("Files":[{"Source":"a.cpp","Lines":[{"F":[3,3.0,1e39,-2.5],"G":0.5,"I":[4294967296,7,"7"],)"
        R"("T":["a",1],"J":[1],"S":{"Percent":1},"X":[1],"E":[],"Address Range":[["1","2"]]}]},)"
        R"({"Source":"","Lines":[{"F":[1]}]},{"Source":"b.cpp","Lines":"no"}]})");
    // The declared types are kept even for a code no column reader uses, such as 9. "Bad" is
    // missing because its code is a text.
    EXPECT_EQ(data.GetFileDtypes(),
              (ColumnTypes{{"E", 2}, {"F", 2}, {"G", 4}, {"I", 1}, {"J", 5}, {"S", 100}, {"T", 3}, {"X", 9}}));
    const auto lines = data.GetDynamicApiLines("c0", "a.cpp");
    ASSERT_EQ(lines.size(), 1u);
    // F must be written with a decimal point or exponent to count as a float, so c0's 3 reads as 0
    // while c1's 3.0 reads as 3.
    EXPECT_EQ(lines[0].floatColumns.at("F"), std::vector<float>{0.0F}) << "3 is no float";
    EXPECT_EQ(lines[0].floatColumns.at("G"), std::vector<float>{0.5F});
    EXPECT_EQ(lines[0].intColumns.at("I"), std::vector<int32_t>{0}) << "4294967296 is no int32";
    EXPECT_EQ(lines[0].textColumns.at("T"), std::vector<std::string>{"a"});
    EXPECT_EQ(lines[0].floatColumns.count("E"), 0u) << "an empty column is left out of the reduced line";
    EXPECT_TRUE(lines[0].jsonColumns.empty()) << "JSON columns are not stored for lines";
    EXPECT_EQ(lines[0].intColumns.count("X") + lines[0].textColumns.count("X"), 0u);
    EXPECT_EQ(lines[0].addressRange, (std::vector<AddressRange>{{"1", "2"}}));
    struct Case {
        std::string core;
        float f;
        int32_t i;
        std::string t;
    };
    // For c2, 1e39 is beyond the largest float, about 3.4e38, and "7" is a text, so both read as
    // 0. T has only two entries, so c2 falls back to the first, "a", while c1 gets "" because its
    // entry is a number. An unknown core gets the same values as c0, unlike the fixed lines, where
    // it gets none.
    for (const Case& c : std::vector<Case>{{"c1", 3.0F, 7, ""}, {"c2", 0.0F, 0, "a"}, {"unknown", 0.0F, 0, "a"}}) {
        const auto reduced = data.GetDynamicApiLines(c.core, "a.cpp");
        EXPECT_EQ(reduced[0].floatColumns.at("F"), std::vector<float>{c.f}) << c.core;
        EXPECT_EQ(reduced[0].intColumns.at("I"), std::vector<int32_t>{c.i}) << c.core;
        EXPECT_EQ(reduced[0].textColumns.at("T"), std::vector<std::string>{c.t}) << c.core << ": short list";
    }
    EXPECT_TRUE(data.GetDynamicApiLines("c0", "").empty()) << "a file without a name is skipped";
    EXPECT_TRUE(data.GetDynamicApiLines("c0", "b.cpp").empty());
}

TEST(SourceApiData, StallDetailsReadPercentTextsAndIntegerDetails)
{
    struct Case {
        std::string json;
        float percent;
        std::vector<std::pair<std::string, int32_t>> details;
        size_t rangeLogs;
        size_t intLogs;
    };
    // A text percent is read up to the first character that does not fit, so " 7.5%" gives 7.5. As
    // a text, 1e39 still fits a double but not a float and logs the range message, while 1e400
    // fits neither and gives 0 without that message. A plain number needs its decimal point: 12
    // gives 0 and 12.0 gives 12. A detail that is no integer stays in the list as 0 and is logged.
    const std::vector<Case> cases = {
        {R"({"Percent":"12.5","Details":{"a":2,"b":"x"}})", 12.5F, {{"a", 2}, {"b", 0}}, 0, 1},
        {R"({"Percent":" 7.5%"})", 7.5F, {}, 0, 0},
        {R"({"Percent":"abc"})", 0.0F, {}, 0, 0},
        {R"({"Percent":"1e39"})", 0.0F, {}, 1, 0},
        {R"({"Percent":"1e400"})", 0.0F, {}, 0, 0},
        {R"({"Percent":"nan"})", 0.0F, {}, 0, 0},
        {R"({"Percent":"inf"})", 0.0F, {}, 0, 0},
        {R"({"Percent":12})", 0.0F, {}, 0, 0},
        {R"({"Percent":12.0})", 12.0F, {}, 0, 0},
        {R"({"Percent":1e39})", 0.0F, {}, 0, 0},
        {R"({"Percent":true,"Details":[1]})", 0.0F, {}, 0, 0},
        {R"([1])", 0.0F, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // Captured anew for each case, because the expected counts are per JSON text.
        Vorn::Test::LogCapture log;
        const StallDetail detail = ParseStallDetail(Json(c.json));
        EXPECT_EQ(detail.percent, c.percent) << c.json;
        EXPECT_EQ(detail.details, c.details) << c.json;
        EXPECT_EQ(log.Count("Value out of range."), c.rangeLogs) << c.json;
        EXPECT_EQ(log.Count("JSON is not a int when getting int without key. Returning 0."), c.intLogs) << c.json;
    }
}

TEST(SourceApiData, BlocksThatAreNotJsonLoadNothing)
{
    OperatorBinBuilder bin;
    // One block is broken JSON and the other is valid JSON with an array as its root. Neither
    // makes the load fail, and the source listed beside them is still available.
    bin.AddSource("a.cpp", "x").AddJson(API_FILE, "{not json").AddJson(API_INSTRUCTION, "[1, 2]");
    LoadedBin loaded(bin);
    EXPECT_TRUE(loaded.loaded);
    EXPECT_EQ(loaded.data.GetSourceFileNames(), std::vector<std::string>{"a.cpp"});
    EXPECT_TRUE(loaded.data.GetCores().empty());
    EXPECT_TRUE(loaded.data.GetFileDtypes().empty());
}

TEST(SourceApiData, BlockTextsAreConvertedOnACodePage936System)
{
    OperatorBinBuilder bin;
    bin.AddSource("u.cpp", "// \xE4\xB8\xAD\n");
    LoadedBin loaded(bin);
    // Set only after loading, so the conversion seen below happens when the text is requested.
    Platform::SetACPOverride(Platform::CP_GBK_CODE_PAGE);
    const std::string text = loaded.data.GetSourceCode("u.cpp", loaded.path);
    // Restored before the checks, so the override does not reach the second read or later tests in
    // the same process.
    Platform::SetACPOverride(0);
    // The character is three bytes in UTF-8, E4 B8 AD, and two in GBK, D6 D0; the ASCII characters
    // around it are the same in both.
    EXPECT_EQ(text, "// \xD6\xD0\n") << "UTF-8 text in GBK";
    // The same object now returns the original bytes, so the earlier conversion was not stored in
    // it.
    EXPECT_EQ(loaded.data.GetSourceCode("u.cpp", loaded.path), "// \xE4\xB8\xAD\n");
}

}  // namespace
