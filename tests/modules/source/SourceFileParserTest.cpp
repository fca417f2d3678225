// The operator-binary container: the first-header check and the block index.
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/source/SourceFileParser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module::Source;

namespace {

// Builds the 12 bytes that stand before each payload: 8 for the length and one each for type,
// padding and the two reserve bytes. CheckBinFile wants 0x5A in both reserve bytes, hence the
// defaults; BuildBlockIndex takes other values, which lets a later test put a version number into
// reserve0.
std::string Header(uint64_t length, uint8_t type, uint8_t padding, uint8_t reserve0 = 0x5A, uint8_t reserve1 = 0x5A)
{
    return Vorn::Test::OperatorBinBuilder::Header(length, type, padding, reserve0, reserve1);
}

// Payload bytes play no part in this check. A bare header that claims 99 bytes passes, while a
// zero length, a wrong value in either reserve byte, or 11 bytes instead of 12 fails.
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
        // The marker text shows that CheckBinFile leaves its error argument alone, on success and
        // on refusal alike; a reason, where there is one, goes to the log.
        std::string error = "untouched";
        EXPECT_EQ(parser.CheckBinFile(path, error), c.valid) << c.name;
        EXPECT_EQ(error, "untouched");
        // An empty expected text means the log is not looked at, not that it has to be silent.
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.name;
        }
    }
    // A path that does not exist and a path that names a folder both give a plain false instead of
    // an exception.
    std::string error;
    EXPECT_FALSE(parser.CheckBinFile((dir.Path() / "missing.bin").string(), error));
    EXPECT_FALSE(parser.CheckBinFile(Vorn::Test::MakeFolder(dir.Path() / "folder.bin"), error));
}

struct IndexCase {
    std::string name;
    std::string content;
    bool ok;
    // Compared after a refusal as well, so a refused case lists the blocks that were collected
    // before the bad header.
    BlockIndex index;
    std::string log;
};

TEST(SourceFileParser, BlockIndexRangesAndRefusals)
{
    // A source code block carries a 4096-byte path field that its length of 100 leaves out, so
    // 4196 bytes follow the header. The range starts at 12 and ends at 12 + 4096 + 100 - 4 = 4204,
    // without the padding, but the next header is found at 4208, padding included.
    const std::string source = Header(100, SOURCE_CODE, 4) + std::string(4196, 's');
    // Ranges are half open and measured from the start of the file. A length is compared with the
    // size of the whole file, not with what is left of it: 9 passes in a file of 27 bytes although
    // its range {26, 35} runs past the end, while 1000 is refused in one of 14. An empty range is
    // refused too, so a length of 0 and a padding equal to the length both fail. UINT64_MAX - 10
    // plus the 4096 of the path field would wrap round to 4085, and that case must still be
    // refused.
    const std::vector<IndexCase> cases = {
        {"source code adds its path field", source + Header(5, TIMELINE, 1) + "ttttt", true,
         {{SOURCE_CODE, {{12, 12 + 4096 + 100 - 4}}}, {TIMELINE, {{4208 + 12, 4208 + 12 + 4}}}}, ""},
        {"two blocks of a type stay in file order", Header(2, 9, 0) + "aa" + Header(3, 9, 0) + "bbb", true,
         {{9, {{12, 14}, {26, 29}}}}, ""},
        {"a trailing partial header ends the index", Header(2, 3, 0) + "aa" + "xyz", true, {{3, {{12, 14}}}}, ""},
        {"the last payload ends the file", Header(2, 3, 1) + "aa" + Header(1, 14, 0) + "c", true,
         {{3, {{12, 13}}}, {14, {{26, 27}}}}, ""},
        {"a length past the end of the file is kept for the read to fail", Header(2, 3, 0) + "aa" + Header(9, 5, 0) + "b",
         true, {{3, {{12, 14}}}, {5, {{26, 35}}}}, ""},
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
        // A new parser for each case keeps anything remembered from earlier headers, such as the
        // instruction version, out of the next one.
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

TEST(SourceFileParser, BlockTextsAndSizes)
{
    Vorn::Test::TempDir dir("pendrask-bin-text");
    Vorn::Test::OperatorBinBuilder bin;
    bin.AddJson(DETAILS_BASE_INFO, "first").AddJson(DETAILS_BASE_INFO, "second").AddJson(TIMELINE, "abcdefgh");
    const auto path = bin.Write(dir.Path() / "t.bin");
    std::ifstream stream(path, std::ios::binary);
    BlockIndex index;
    // The parser is a temporary: the two text functions below need only the stream and the index
    // it filled.
    ASSERT_TRUE(SourceFileParser().BuildBlockIndex(stream, static_cast<int64_t>(bin.Bytes().size()), index));
    EXPECT_EQ(GetBlockContentString(stream, DETAILS_BASE_INFO, index), "first") << "the first block of a type";
    EXPECT_EQ(GetBlockContentString(stream, DETAILS_ROOFLINE, index), "");
    // This block was added last, so a range that goes 5 bytes past its end also leaves the file
    // and makes the read fail.
    const BlockPosition timeline = index[TIMELINE].front();
    struct Case {
        BlockPosition position;
        int64_t limit;
        std::string text;
        std::string log;
    };
    // The limit is inclusive: 8 bytes pass with a limit of 8 and fail with 7. The order of the
    // cases matters, since they share one stream. The read past the end leaves that stream in a
    // failed state, and the last case repeats the first to show that the next call can still read
    // from it.
    const std::vector<Case> cases = {
        {timeline, 8, "abcdefgh", ""},
        {timeline, 7, "", "Data size of content exceeds 7 bytes when get content string from bin file"},
        {{timeline.start, timeline.start}, 8, "",
         "Invalid start position " + std::to_string(timeline.start) + " and end position " +
             std::to_string(timeline.start) + " when get content string from bin file"},
        {{-1, 3}, 8, "", "Invalid start position -1 and end position 3"},
        {{timeline.start, timeline.end + 5}, 100, "", "Failed to read content str."},
        {timeline, 8, "abcdefgh", ""},
    };
    for (const Case& c : cases) {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(GetContentString(stream, c.position, c.limit), c.text) << c.log;
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.log;
        }
    }
    // A stream that was never opened gives an empty text, even though the index does hold the
    // block.
    std::ifstream closed;
    EXPECT_EQ(GetBlockContentString(closed, DETAILS_BASE_INFO, index), "");

    SourceFileParser parser;
    Vorn::Test::LogCapture log;
    EXPECT_EQ(parser.SumBlockSizes({{0, 5}, {10, 12}}), 7u);
    EXPECT_EQ(parser.SumBlockSizes({}), 0u);
    // One empty range makes the whole sum 0; the 5 bytes of the valid range before it are not
    // returned as a partial result.
    EXPECT_EQ(parser.SumBlockSizes({{0, 5}, {4, 4}}), 0u);
    EXPECT_TRUE(log.Contains("End position of data block should be greater than start position."));
    const int64_t most = std::numeric_limits<int64_t>::max();
    // Twice 2^63 - 1 is 2^64 - 2, which still fits 64 unsigned bits; the last size of 2 brings the
    // total to exactly 2^64. A wrapped sum would be 0 as well, so only the log line below proves
    // that the overflow was noticed.
    EXPECT_EQ(parser.SumBlockSizes({{0, most}, {0, most}, {0, 2}}), 0u);
    EXPECT_TRUE(log.Contains("Addition overflowed, source file is too large."));
}

TEST(SourceFileParser, InstructionVersionComesFromTheLastInstructionHeader)
{
    SourceFileParser parser;
    // The value reported before any instruction header has been read.
    EXPECT_EQ(parser.GetInstrVersion(), 90);
    // The version travels in the reserve0 byte of instruction headers. 72 replaces 71 because it
    // comes later in the file, and the 9 is ignored because its block is of another type.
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
    // Setting the path is not enough: a file counts as current only once its blocks are indexed as
    // well. That is also why the answer turns false again after Reset, which keeps the path.
    EXPECT_FALSE(parser.IsCurrentFile(path));
    EXPECT_FALSE(parser.HasCachelineRecords());
    ASSERT_TRUE(parser.Parse({}, "", path, "id-a"));
    EXPECT_TRUE(parser.IsCurrentFile(path));
    EXPECT_FALSE(parser.IsCurrentFile(path + "x"));
    EXPECT_TRUE(parser.HasCachelineRecords());
    // The baseline has its own path and index, so Reset on the opened file leaves it alone and
    // only ResetBaseline empties it.
    parser.CopyCurrentToBaseline();
    EXPECT_EQ(parser.GetBaselineFilePath(), path);
    EXPECT_EQ(parser.GetBaselineBlockIndex(), parser.GetBlockIndex());
    parser.Reset();
    EXPECT_FALSE(parser.IsCurrentFile(path)) << "the reset forgets the blocks";
    EXPECT_EQ(parser.GetFilePath(), path);
    EXPECT_FALSE(parser.GetBaselineBlockIndex().empty()) << "the baseline survives a reset";
    parser.ResetBaseline();
    EXPECT_EQ(parser.GetBaselineFilePath(), "");

    Vorn::Test::LogCapture log;
    // BuildBlockIndex accepts empty input, but Parse refuses an empty file beforehand. This path
    // also differs from the one that was set, so the log text is what ties the refusal to the
    // size.
    EXPECT_FALSE(parser.Parse({}, "", Vorn::Test::WriteFile(dir.Path() / "empty.bin", ""), "id-b"));
    EXPECT_TRUE(log.Contains("Check size of bin file failed when parse data blocks, the size is 0"));
}

// A baseline cancelled while it was being set leaves its parse looking like the opened file's:
// the baseline file's offsets must never replace the opened file's index.
TEST(SourceFileParser, AParseOfAnotherFileNeverReplacesTheOpenedFilesIndex)
{
    Module::ParseStatusManager::Instance().SetImportResponded();
    Vorn::Test::TempDir dir("pendrask-bin-parse");
    const auto opened = Vorn::Test::WriteFile(dir.Path() / "a.bin", Header(4, CACHELINE_RECORDS, 0) + "cccc");
    // The payload is 6 bytes here against 4 in the opened file, so the ranges would be {12, 18}
    // and {12, 16}. With equal lengths a replaced index would compare equal and go unnoticed.
    const auto other = Vorn::Test::WriteFile(dir.Path() / "b.bin", Header(6, CACHELINE_RECORDS, 0) + "dddddd");
    SourceFileParser parser;
    parser.SetFilePath(opened);
    ASSERT_TRUE(parser.Parse({}, "", opened, "id-a"));
    const BlockIndex index = parser.GetBlockIndex();
    std::string failure;
    // No baseline is set at this point, and the path is not the opened one, so the parse belongs
    // to neither file and has to fail without touching the index.
    EXPECT_FALSE(parser.ParseBinFile("", other, "id-b", failure));
    EXPECT_EQ(failure, "The bin file " + other + " was read for a baseline that has since been cancelled.");
    EXPECT_EQ(parser.GetBlockIndex(), index);
    EXPECT_TRUE(parser.IsCurrentFile(opened));
    parser.Reset();
}

}  // namespace
