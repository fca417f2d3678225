/*
 * Pins down how FormatString fills each {} pair of a pattern from its arguments, which may be
 * strings, string views or C strings. The number of pairs must equal the number of arguments;
 * otherwise the result is empty, with no partial text. An empty result alone therefore does not
 * tell a mismatch from a pattern that is itself empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/StringFormat.h"

using Vorn::StringUtil::FormatString;

TEST(FormatString, ReplacesPlaceholdersLeftToRight)
{
    EXPECT_EQ(FormatString("{}.{}", std::string("a"), std::string("b")), "a.b");
    EXPECT_EQ(FormatString("{}{}", std::string("x"), std::string("y")), "xy");
    EXPECT_EQ(FormatString("SELECT COUNT(*) FROM {};", std::string("slice")), "SELECT COUNT(*) FROM slice;");
    EXPECT_EQ(FormatString("SELECT * FROM {} WHERE {} = ?;", "task", std::string_view("id")),
              "SELECT * FROM task WHERE id = ?;");
    // An empty argument still counts as one and fills its pair with nothing.
    EXPECT_EQ(FormatString("_{}", std::string()), "_");
    EXPECT_EQ(FormatString("no placeholder"), "no placeholder");
}

TEST(FormatString, CountMismatchGivesEmptyText)
{
    EXPECT_EQ(FormatString("no placeholder", std::string("x")), "");
    EXPECT_EQ(FormatString("{} and {}", std::string("x")), "");
    EXPECT_EQ(FormatString("{} and {}", "x", "y", "z"), "");
    EXPECT_EQ(FormatString(""), "");
    EXPECT_EQ(FormatString("", "x"), "");
}

TEST(FormatString, OnlyTheExactPairIsAPlaceholder)
{
    // Doubled braces are no escape, unlike in std::format: the inner pair is filled and the outer
    // braces stay.
    EXPECT_EQ(FormatString("{{}}", "v"), "{v}");
    // The pattern holds no adjacent pair, so a single argument, even an empty one, is one too
    // many.
    EXPECT_EQ(FormatString("{ } { x } } {", std::string()), "");
    EXPECT_EQ(FormatString("{ } {x} } { {}", "v"), "{ } {x} } { v");
    EXPECT_EQ(FormatString("{}}", "v"), "v}");
}

TEST(FormatString, ArgumentTextIsNeverSearchedAgain)
{
    // Were the inserted {} searched again, it would take the second argument and give "b-{}".
    EXPECT_EQ(FormatString("{}-{}", std::string("{}"), std::string("b")), "{}-b");
    const std::string utf8 = "\xE6\x97\xB6\xE9\x97\xB4";  // multi-byte text passes through unchanged
    EXPECT_EQ(FormatString("[{}]", utf8), "[" + utf8 + "]");
}

TEST(FormatString, MixedArgumentKindsGiveTheSameText)
{
    const std::string column = "name";
    const char* direction = "DESC";
    EXPECT_EQ(FormatString(" ORDER BY {} {} ", column, direction),
              FormatString(" ORDER BY {} {} ", std::string_view(column), std::string_view("DESC")));
    EXPECT_EQ(FormatString(" ORDER BY {} {} ", column, direction), " ORDER BY name DESC ");
}

TEST(FormatString, SixteenArguments)
{
    std::string pattern;
    std::string expected;
    for (int i = 0; i < 16; ++i) {
        pattern += "{},";
        expected += std::to_string(i) + ",";
    }
    const std::string a[16] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"};
    // A string view and a literal stand among the strings, so the argument kinds also mix within
    // one long call.
    EXPECT_EQ(FormatString(pattern, a[0], std::string_view(a[1]), a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                           a[10], a[11], a[12], a[13], a[14], "15"),
              expected);
}
