/*
 * Checks ComputeFileSha256 against fixed digests, against the sha256sum tool and on paths that
 * can't be read. The prefix counts as bytes placed before the content, so the tool is run on a
 * second file that holds both joined.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/FileHash.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::Module::ComputeFileSha256;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;

namespace {

// The digest of the file as the system's sha256sum tool computes it.
std::string SystemSha256(const std::string& path)
{
    const auto result = Vorn::Platform::RunAndCapture({"sha256sum", "-b", path});
    // The length check lets the substr below return a full digest. The failure text is not empty,
    // so it can't equal the "" that ComputeFileSha256 gives on failure.
    if (!result || result->exitCode != 0 || result->output.size() < 64) {
        return "<sha256sum failed>";
    }
    return result->output.substr(0, 64);
}

std::string Pattern(size_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Without i / 977 the bytes would repeat every 256. Byte 977 becomes 244 instead of 243,
        // so repeated or swapped blocks change the digest.
        content[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return content;
}

}  // namespace

TEST(ComputeFileSha256, PublishedDigests)
{
    TempDir folder;
    const std::string empty = WriteFile(folder / "empty.bin");
    EXPECT_EQ(ComputeFileSha256(empty, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Prefix "abc" with an empty file and an empty prefix with the content "abc" must give the
    // same digest.
    EXPECT_EQ(ComputeFileSha256(empty, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string abc = WriteFile(folder / "abc.bin", "abc");
    EXPECT_EQ(ComputeFileSha256(abc, ""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ComputeFileSha256, MatchesSha256sumOfPrefixAndContentAcrossBlockBoundaries)
{
    TempDir folder;
    const std::string prefix = "mem_snapshot_parser_v2";
    const size_t mebibyte = 1024 * 1024;
    // The sizes sit on both sides of one mebibyte; the last has three whole mebibytes and a short
    // remainder.
    for (const size_t size : {size_t{0}, size_t{1}, mebibyte - 1, mebibyte, mebibyte + 1, 3 * mebibyte + 17}) {
        const std::string content = Pattern(size);
        const std::string file = WriteFile(folder / ("data_" + std::to_string(size)), content);
        const std::string joined = WriteFile(folder / ("joined_" + std::to_string(size)), prefix + content);
        const std::string digest = ComputeFileSha256(file, prefix);
        EXPECT_EQ(digest, SystemSha256(joined)) << size;
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_NE(digest, ComputeFileSha256(file, "other_prefix")) << size;
    }
}

TEST(ComputeFileSha256, UnreadablePathsGiveEmptyText)
{
    TempDir folder;
    // The folder exists, so this covers more than a missing path.
    EXPECT_EQ(ComputeFileSha256(folder.Path(), "p"), "");
    EXPECT_EQ(ComputeFileSha256(folder / "missing.bin", "p"), "");
    EXPECT_EQ(ComputeFileSha256("", "p"), "");
}
