/*
 * Checks conversion between UTF-8 (65001), GBK (936) and UTF-16 little-endian (1200), in strict
 * and in lenient mode. Strict conversion returns no value on bad input, while lenient conversion
 * puts in a replacement. The narrow code page is process-wide state set through SetACPOverride, so
 * a test that changes it must set it back to 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

using namespace Vorn::Platform;

namespace {

const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhongWenUtf16 = std::string("\x2D\x4E\x87\x65", 4);
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";
// The length is needed because the third byte is zero: built from the bare literal, the string
// would end after two bytes.
const std::string kEmojiUtf16 = std::string("\x3D\xD8\x00\xDE", 4);

}  // namespace

TEST(CodePage, NarrowCodePageIsUtf8UnlessOverridden)
{
    EXPECT_EQ(GetACP(), 65001u);
    SetACPOverride(936);
    EXPECT_EQ(GetACP(), 936u);
    SetACPOverride(0);
    EXPECT_EQ(GetACP(), 65001u);
}

TEST(CodePage, ConvertsBetweenUtf8GbkAndUtf16)
{
    struct Case {
        std::string text;
        unsigned from;
        unsigned to;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {kZhongWenUtf8, 65001, 936, kZhongWenGbk},
        {kZhongWenGbk, 936, 65001, kZhongWenUtf8},
        {kZhongWenUtf8, 65001, 1200, kZhongWenUtf16},
        {kZhongWenUtf16, 1200, 936, kZhongWenGbk},
        {kEmojiUtf8, 65001, 1200, kEmojiUtf16},
        {kEmojiUtf16, 1200, 65001, kEmojiUtf8},
        {std::string("a\0b", 3), 65001, 936, std::string("a\0b", 3)},  // by length, NULs kept
        {"", 936, 65001, ""},
    };
    for (const auto& c : cases) {
        const auto converted = ConvertCodePage(c.text, c.from, c.to, true);
        ASSERT_TRUE(converted.has_value()) << c.from << "->" << c.to;
        EXPECT_EQ(*converted, c.expected) << c.from << "->" << c.to;
    }
}

TEST(CodePage, StrictFailsWhereLenientReplaces)
{
    struct Case {
        std::string text;
        unsigned from;
        unsigned to;
        std::string lenient;
    };
    // Literals such as "a\xFF" "b" are split because a hex escape would otherwise swallow the "b"
    // as another digit. Each fault gives one replacement, even for the four-byte emoji, and the
    // space after the GBK lead byte survives.
    const std::vector<Case> cases = {
        {"a\xFF" "b", 65001, 936, "a?b"},                                 // invalid UTF-8
        {"a" + kEmojiUtf8 + "b", 65001, 936, "a?b"},                      // no GBK form: one "?"
        {"a\xFF" "b", 65001, 65001, "a\xEF\xBF\xBD" "b"},                 // U+FFFD in UTF-8
        {"a\xE4\xB8", 65001, 65001, "a\xEF\xBF\xBD"},                     // cut at the end
        {"\xD6 a", 936, 65001, "\xEF\xBF\xBD a"},                         // GBK lead + bad trail
        {"\xFF" "a", 936, 65001, "\xEF\xBF\xBD" "a"},                     // not a GBK byte
        {std::string("\x00\xD8" "a\x00", 4), 1200, 65001, "\xEF\xBF\xBD" "a"},  // lone surrogate
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ConvertCodePage(c.text, c.from, c.to, true).has_value()) << testing::PrintToString(c.text);
        const auto lenient = ConvertCodePage(c.text, c.from, c.to, false);
        ASSERT_TRUE(lenient.has_value());
        EXPECT_EQ(*lenient, c.lenient) << testing::PrintToString(c.text);
    }
}

TEST(CodePage, NarrowCodePageAliasAndUnknownPages)
{
    EXPECT_EQ(ConvertCodePage(kZhongWenUtf8, 65001, CP_ACP_CODE_PAGE, true), kZhongWenUtf8);
    // The alias is resolved at each call, so the same conversion now gives GBK.
    SetACPOverride(936);
    EXPECT_EQ(ConvertCodePage(kZhongWenUtf8, 65001, CP_ACP_CODE_PAGE, true), kZhongWenGbk);
    SetACPOverride(0);
    // An unsupported page gives no value even in lenient mode, whether it is source or target.
    EXPECT_FALSE(ConvertCodePage("x", 1252, 65001, false).has_value());
    EXPECT_FALSE(ConvertCodePage("x", 65001, 12345, false).has_value());
}

TEST(CodePage, LongTextsCrossTheInternalBuffer)
{
    std::string utf8;
    std::string gbk;
    // Builds 30000 bytes of UTF-8 and 20000 of GBK; a character lost or doubled where buffer fills
    // meet would break the equality.
    for (int i = 0; i < 5000; ++i) {
        utf8 += kZhongWenUtf8;
        gbk += kZhongWenGbk;
    }
    EXPECT_EQ(ConvertCodePage(utf8, 65001, 936, true), gbk);
    EXPECT_EQ(ConvertCodePage(gbk, 936, 65001, true), utf8);
}
