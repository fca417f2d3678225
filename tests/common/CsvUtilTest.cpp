/*
 * Runs SplitCsvLine over a table of lines and compares the whole field vector, so a dropped field
 * shows up as well as wrong text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CsvUtil.h"

using Vorn::StringUtil::SplitCsvLine;
using Fields = std::vector<std::string>;

TEST(SplitCsvLine, Cases)
{
    // A quoted field keeps its outer quotes unless it ends the line, and an empty last field is
    // dropped, so "a,b," gives two fields.
    const std::vector<std::pair<std::string, Fields>> cases = {
        {"", {}},
        {"\ra,b", {}},
        {",", {""}},
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {"x,\"a,b\",y", {"x", "\"a,b\"", "y"}},
        {"x,\"a,b\"", {"x", "a,b"}},
        {"\"\",y", {"\"\"", "y"}},
        {"x,\"\"", {"x"}},
        {"\"say \"\"hi\"\"\",z", {"\"say hi\"", "z"}},
        {"a,\"b,c,d", {"a", "b,c,d"}},
        {"a,\"b\rc\",d", {"a", "b"}},
        {"a,b\n", {"a", "b"}},
        {" a , b ", {" a ", " b "}},
        {"\xE5\x90\x8D,\xE5\x80\xBC", {"\xE5\x90\x8D", "\xE5\x80\xBC"}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(SplitCsvLine(line), expected) << line;
    }
}
