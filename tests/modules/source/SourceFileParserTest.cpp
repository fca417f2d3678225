// The operator-binary container: the first-header check and the block index.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/source/SourceFileParser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module::Source;

namespace {

std::string Header(uint64_t length, uint8_t type, uint8_t padding, uint8_t reserve0 = 0x5A, uint8_t reserve1 = 0x5A)
{
    std::string header;
    for (int i = 0; i < 8; ++i) {
        header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    header += {static_cast<char>(type), static_cast<char>(padding), static_cast<char>(reserve0),
               static_cast<char>(reserve1)};
    return header;
}

TEST(SourceFileParser, CheckBinFileLooksAtTheFirstHeaderOnly)
{
    Vorn::Test::TempDir dir("pendrask-bin-check");
    struct Case {
        std::string name;
        std::string content;
        bool valid;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"ok.bin", Header(3, 2, 0) + "abc", true, ""},
        {"header-only.bin", Header(99, 7, 0), true, ""},
        {"empty-length.bin", Header(0, 2, 0) + "abc", false, ""},
        {"mark10.bin", Header(3, 2, 0, 0x5B) + "abc", false, ""},
        {"mark11.bin", Header(3, 2, 0, 0x5A, 0) + "abc", false, ""},
        {"short.bin", Header(3, 2, 0).substr(0, 11), false, "Can't read contentLength and reverse."},
    };
    SourceFileParser parser;
    for (const auto& c : cases) {
        const auto path = Vorn::Test::WriteFile(dir.Path() / c.name, c.content);
        Vorn::Test::LogCapture log;
        std::string error = "untouched";
        EXPECT_EQ(parser.CheckBinFile(path, error), c.valid) << c.name;
        EXPECT_EQ(error, "untouched");
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.name;
        }
    }
    std::string error;
    EXPECT_FALSE(parser.CheckBinFile((dir.Path() / "missing.bin").string(), error));
    EXPECT_FALSE(parser.CheckBinFile(Vorn::Test::MakeFolder(dir.Path() / "folder.bin"), error));
}

struct IndexCase {
    std::string name;
    std::string content;
    bool ok;
    BlockIndex index;
    std::string log;
};

TEST(SourceFileParser, BlockIndexRangesAndRefusals)
{
    const std::string source = Header(100, SOURCE_CODE, 4) + std::string(4196, 's');
    const std::vector<IndexCase> cases = {
        {"source code adds its path field", source + Header(5, TIMELINE, 1) + "ttttt", true,
         {{SOURCE_CODE, {{12, 12 + 4096 + 100 - 4}}}, {TIMELINE, {{4208 + 12, 4208 + 12 + 4}}}}, ""},
        {"two blocks of a type stay in file order", Header(2, 9, 0) + "aa" + Header(3, 9, 0) + "bbb", true,
         {{9, {{12, 14}, {26, 29}}}}, ""},
        {"a trailing partial header ends the index", Header(2, 3, 0) + "aa" + "xyz", true, {{3, {{12, 14}}}}, ""},
        {"empty input", "", true, {}, ""},
        {"zero length", Header(0, 5, 0) + Header(2, 5, 0) + "aa", false, {},
         "Data error: the start position is greater than the end position."},
        {"padding as long as the payload", Header(2, 2, 0) + "aa" + Header(3, 5, 3) + "bbb", false,
         {{2, {{12, 14}}}}, "Data error: the start position is greater than the end position."},
        {"length beyond the file", Header(1000, 5, 0) + "aa", false, {},
         "The size of data block is greater than bin file size : 1000"},
        {"source code length beyond the file", Header(UINT64_MAX - 10, SOURCE_CODE, 0), false, {},
         "The size of data block is greater than bin file size"},
    };
    for (const auto& c : cases) {
        SourceFileParser parser;
        std::istringstream stream(c.content);
        BlockIndex index;
        Vorn::Test::LogCapture log;
        EXPECT_EQ(parser.BuildBlockIndex(stream, static_cast<int64_t>(c.content.size()), index), c.ok) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.name;
        }
    }
}

TEST(SourceFileParser, InstructionVersionComesFromTheLastInstructionHeader)
{
    SourceFileParser parser;
    EXPECT_EQ(parser.GetInstrVersion(), 90);
    const std::string content =
        Header(2, API_INSTRUCTION, 0, 71) + "aa" + Header(2, API_INSTRUCTION, 0, 72) + "bb" + Header(2, 5, 0, 9) + "cc";
    std::istringstream stream(content);
    BlockIndex index;
    ASSERT_TRUE(parser.BuildBlockIndex(stream, static_cast<int64_t>(content.size()), index));
    EXPECT_EQ(parser.GetInstrVersion(), 72);
}

TEST(SourceFileParser, ParseIndexesTheOpenedFileAndBaselineKeepsACopy)
{
    Module::ParseStatusManager::Instance().SetImportResponded();
    Vorn::Test::TempDir dir("pendrask-bin-parse");
    const auto path = Vorn::Test::WriteFile(dir.Path() / "a.bin", Header(4, CACHELINE_RECORDS, 0) + "cccc");
    SourceFileParser parser;
    parser.SetFilePath(path);
    EXPECT_FALSE(parser.IsCurrentFile(path));
    EXPECT_FALSE(parser.HasCachelineRecords());
    ASSERT_TRUE(parser.Parse({}, "", path, "id-a"));
    EXPECT_TRUE(parser.IsCurrentFile(path));
    EXPECT_FALSE(parser.IsCurrentFile(path + "x"));
    EXPECT_TRUE(parser.HasCachelineRecords());
    parser.UseCurrentAsBaseline();
    EXPECT_EQ(parser.GetBaselineFilePath(), path);
    EXPECT_EQ(parser.GetBaselineBlockIndex(), parser.GetBlockIndex());
    parser.Reset();
    EXPECT_FALSE(parser.IsCurrentFile(path)) << "the reset forgets the blocks";
    EXPECT_EQ(parser.GetFilePath(), path);
    EXPECT_FALSE(parser.GetBaselineBlockIndex().empty()) << "the baseline survives a reset";
    parser.ResetBaseline();
    EXPECT_EQ(parser.GetBaselineFilePath(), "");

    Vorn::Test::LogCapture log;
    EXPECT_FALSE(parser.Parse({}, "", Vorn::Test::WriteFile(dir.Path() / "empty.bin", ""), "id-b"));
    EXPECT_TRUE(log.Contains("Check size of bin file failed when parse data blocks, the size is 0"));
}

}  // namespace
