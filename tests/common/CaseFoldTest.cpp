// Case folding of UTF-8 names: every script with case, one code point for one, bad bytes kept.

#include <gtest/gtest.h>

#include <string>

#include "common/CaseFold.h"

namespace {

TEST(CaseFoldTest, FoldsTheLettersOfEveryScriptAndKeepsTheRest)
{
    struct Case {
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"aten::ADD_ 100%", "aten::add_ 100%"},
        {"ПРЯМОЙ_Проход Ёж", "прямой_проход ёж"},
        {"ΒΉΜΑ ΣΟΦΟΣ σοφός", "βήμα σοφοσ σοφόσ"},  // final sigma folds like sigma
        {"ÀÉÎÕÜ ĀĂĄ Ǆǅǆ", "àéîõü āăą ǆǆǆ"},
        {"ԱԲԳ ႠႡ ＡＢ", "աբգ ⴀⴁ ａｂ"},            // Armenian, Georgian, full-width Latin
        {"𐐀𐐁", "𐐨𐐩"},                             // four-byte letters
        {"Kelvin \u212A", "kelvin k"},              // the Kelvin sign, three bytes, becomes one
        {"ß ẞ İ", "ß ß İ"},                         // no one-code-point folding: kept or lowered
        {"中文 日本語 ١٢٣", "中文 日本語 ١٢٣"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vorn::FoldCase(c.text), c.folded) << c.text;
        EXPECT_EQ(Vorn::FoldCase(c.folded), c.folded) << c.text;
    }
}

TEST(CaseFoldTest, BytesThatAreNotUtf8AreKeptAsTheyAre)
{
    const std::string cases[] = {
        "A\xC3",          // cut short
        "\xC3(B",         // lead without continuation
        "\xC0\x80",       // overlong
        "\xED\xA0\x80",   // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\x80\xBF",       // continuation bytes alone
        std::string("N\0\xD0", 3),  // a NUL inside
    };
    for (const std::string& text : cases) {
        std::string expected = text;
        for (char& byte : expected) {
            if (byte >= 'A' && byte <= 'Z') {
                byte = static_cast<char>(byte - 'A' + 'a');
            }
        }
        EXPECT_EQ(Vorn::FoldCase(text), expected);
    }
}

}  // namespace
