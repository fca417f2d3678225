#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "platform/CodePage.h"

using namespace Vorn::StringUtil;

namespace {

// Pretends the process's narrow code page is `codePage` for one test.
class ScopedCodePage {
public:
    explicit ScopedCodePage(unsigned codePage) { Vorn::Platform::SetACPOverride(codePage); }
    ~ScopedCodePage() { Vorn::Platform::SetACPOverride(0); }
};

const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // two Chinese characters
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";           // the same in code page 936
const std::string kMoUtf8 = "\xE6\xA8\xA1";                    // one character whose 936 bytes
const std::string kMoGbk = "\xC4\xA3";                         // happen to read as UTF-8
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";             // no code-page-936 form

}  // namespace

TEST(StringUtil, IsValidNameAcceptsOnlyTheNameAlphabetWithoutDoubleHyphen)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},          {"a-b", true},      {"-", true},        {"x.y_z:1", true},
        {"user@host", true}, {"a--b", false},    {"--", false},      {"a b", false},
        {"a/b", false},      {kZhongWenUtf8, false}, {"a;drop", false}, {"a'b", false},
        {"ab-", true},       {"a-b-c", true},    {"a\n", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(IsValidName(text), valid) << "'" << text << "'";
    }
    // Request texts of any length are judged without exhausting the stack.
    const std::string longName(1 << 20, 'a');
    EXPECT_TRUE(IsValidName(longName));
    EXPECT_FALSE(IsValidName(longName + "--"));
    EXPECT_FALSE(IsValidName(longName + " "));
}

TEST(StringUtil, PrefixSuffixAndCase)
{
    EXPECT_TRUE(StartsWith("abc", ""));
    EXPECT_TRUE(StartsWith("abc", "ab"));
    EXPECT_FALSE(StartsWith("ab", "abc"));
    EXPECT_FALSE(StartsWith("abc", "b"));
    EXPECT_TRUE(EndsWith("abc", ""));
    EXPECT_TRUE(EndsWith("abc", "bc"));
    EXPECT_FALSE(EndsWith("bc", "abc"));
    EXPECT_FALSE(EndsWith("abc", "b"));

    EXPECT_EQ(ToLower("AbC-Z\xC3\x84"), "abc-z\xC3\x84");  // non-ASCII bytes untouched
    EXPECT_TRUE(ContainsIgnoreCase("TrellAllReduce", "ALLREDUCE"));
    EXPECT_TRUE(ContainsIgnoreCase("abc", ""));
    EXPECT_FALSE(ContainsIgnoreCase("abc", "abcd"));
    EXPECT_FALSE(ContainsIgnoreCase("\xC3\xA4", "\xC3\x84"));  // a-umlaut vs A-umlaut: bytes differ

    EXPECT_EQ(ReplaceNonPrintable("a\tb~\x7F"), "a_b~_");
    EXPECT_EQ(ReplaceNonPrintable("x" + kZhongWenUtf8.substr(0, 3)), "x___");
}

TEST(StringUtil, Joins)
{
    EXPECT_EQ(Join(std::vector<std::string>{}, ","), "");
    EXPECT_EQ(Join(std::vector<std::string>{"only"}, " AND "), "only");
    EXPECT_EQ(Join(std::vector<std::string>{"a", "", "c"}, ", "), "a, , c");
    EXPECT_EQ(Join(std::vector<int64_t>{-1, 0, INT64_MAX}, ","), "-1,0,9223372036854775807");

    EXPECT_EQ(JoinQuoted({}), "");
    EXPECT_EQ(JoinQuoted({"", ""}), "");
    EXPECT_EQ(JoinQuoted({"", "x"}), "'x'");
    EXPECT_EQ(JoinQuoted({"a", "", "b"}), "'a','b'");
    // A value can never close its literal early.
    EXPECT_EQ(JoinQuoted({"it's", "') OR 1=1 --"}), "'it''s',''') OR 1=1 --'");

    const std::array<std::string, 3> columns = {"id", "name", "ts"};
    EXPECT_EQ(JoinNames(columns), "id ,name ,ts");
    EXPECT_EQ(JoinNames(std::array<const char*, 1>{"one"}), "one");

    EXPECT_EQ(JoinSortedNumbers({"10", "9", "x"}), "(x, 9, 10)");
    EXPECT_EQ(JoinSortedNumbers({}), "()");
    EXPECT_EQ(JoinSortedNumbers({"007", "-3", " 5", "99999999999"}), "(-3, 99999999999,  5, 007)");

    EXPECT_EQ(MakePlaceholders(0), "");
    EXPECT_EQ(MakePlaceholders(1), "?");
    EXPECT_EQ(MakePlaceholders(3), "?,?,?");
}

TEST(StringUtil, SplitByRegexKeepsInnerEmptyPiecesButNotATrailingOne)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {""}},
        {"abc", {"abc"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,b,", {"a", "b"}},
        {",", {""}},
    };
    for (const auto& [text, pieces] : cases) {
        EXPECT_EQ(SplitByRegex(text, ","), pieces) << "'" << text << "'";
    }
    EXPECT_EQ(SplitByRegex("a1b22c", "[0-9]+"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_THROW(SplitByRegex("a", "("), std::regex_error);
}

TEST(StringUtil, SplitParenthesisListStripsBracketsInPlace)
{
    std::string text = "( 1, 2 ,(3) ,\t4 )";
    EXPECT_EQ(SplitParenthesisList(text), (std::vector<std::string>{"1", "2", "3", "\t4"}));
    EXPECT_EQ(text, " 1, 2 ,3 ,\t4 ");

    std::string brackets = "(())";
    EXPECT_TRUE(SplitParenthesisList(brackets).empty());
    std::string blanks = " , ,, ";
    EXPECT_TRUE(SplitParenthesisList(blanks).empty());
}

TEST(StringUtil, RegexMatchAndSearch)
{
    const std::string text = "rank_12.db";
    auto whole = RegexMatch(text, "rank_(\\d+)\\.db");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ((*whole)[1].str(), "12");
    EXPECT_FALSE(RegexMatch(text, "\\d+").has_value());  // must match the whole text

    auto first = RegexSearch(text, "\\d");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->str(), "1");
    EXPECT_EQ(first->position(0), 5);

    EXPECT_FALSE(RegexSearch(text, "xyz").has_value());
    EXPECT_FALSE(RegexMatch(text, "(").has_value());
    EXPECT_FALSE(RegexSearch(text, "[").has_value());
    const std::string ab = "ab";
    EXPECT_TRUE(RegexMatch(ab, "(?!b)a.").has_value());  // look-ahead is ECMAScript
}

TEST(StringUtil, NumberTexts)
{
    EXPECT_EQ(ToTwoDecimals(2.5), "2.50");
    EXPECT_EQ(ToTwoDecimals(0.0), "0.00");
    EXPECT_EQ(ToTwoDecimals(-1.005), "-1.00");  // binary -1.00499...
    EXPECT_EQ(ToTwoDecimals(1234567.891), "1234567.89");

    struct Case {
        std::string first, second, expected;
    };
    const std::vector<Case> cases = {
        {"5", "7", "7"},
        {"7", "5", "7"},
        {"07", "7", "07"},                          // equal: the first
        {"x", "7", "x"},                            // first not a number: the first
        {"7", "x", "7"},
        {" -2", "-3", " -2"},
        {"12abc", "3", "12abc"},                    // trailing text ignored
        {"99999999999999999999", "1", "99999999999999999999"},  // out of range: the first
        {"-9223372036854775808", "9223372036854775807", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaxNumberText(c.first, c.second), c.expected) << c.first << " vs " << c.second;
    }
}

TEST(StringUtil, IsUtf8ChecksStructureOnly)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {kZhongWenUtf8, true},
        {kEmojiUtf8, true},
        {std::string("a\0b", 3), true},
        {"\xC0\xAF", true},          // overlong form: structure only
        {"\xED\xA0\x80", true},      // surrogate: structure only
        {kZhongWenGbk, false},
        {"\x80", false},             // continuation byte in lead position
        {"\xF8\x88\x80\x80\x80", false},
        {"\xE4\xB8", false},         // runs past the end
        {"\xE4" "a" "\xAD", false},  // missing continuation
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(IsUtf8(text), valid) << testing::PrintToString(text);
    }
}

TEST(StringUtil, ToUtf8ConvertsOnlyOnCodePage936)
{
    EXPECT_EQ(ToUtf8(kZhongWenUtf8), kZhongWenUtf8);
    EXPECT_EQ(ToUtf8(kZhongWenGbk), kZhongWenGbk);  // narrow code page is UTF-8

    ScopedCodePage gbk(936);
    EXPECT_EQ(ToUtf8(kZhongWenUtf8), kZhongWenUtf8);
    EXPECT_EQ(ToUtf8(kZhongWenGbk), kZhongWenUtf8);
    EXPECT_EQ(ToUtf8(kZhongWenGbk + std::string("\0tail", 5)), kZhongWenUtf8);  // ends at NUL
}

TEST(StringUtil, Utf8ToGbkKeepsTheInputUnlessTheResultStillReadsAsUtf8)
{
    EXPECT_EQ(Utf8ToGbk(nullptr), "");
    EXPECT_EQ(Utf8ToGbk(""), "");
    EXPECT_EQ(Utf8ToGbk("ascii only"), "ascii only");
    EXPECT_EQ(Utf8ToGbk(kZhongWenUtf8.c_str()), kZhongWenUtf8);  // 936 bytes fail the UTF-8 test
    EXPECT_EQ(Utf8ToGbk(kMoUtf8.c_str()), kMoGbk);                // 936 bytes pass it
    EXPECT_EQ(Utf8ToGbk(("a" + kEmojiUtf8).c_str()), "a" + kEmojiUtf8);  // no 936 form
    EXPECT_EQ(Utf8ToGbk("\xFF"), "\xFF");                                // invalid UTF-8
}

TEST(StringUtil, Utf8ToAnsiFollowsTheNarrowCodePage)
{
    EXPECT_EQ(Utf8ToAnsi(nullptr), "");
    EXPECT_EQ(Utf8ToAnsi(kZhongWenUtf8.c_str()), kZhongWenUtf8);
    EXPECT_EQ(Utf8ToAnsi("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");  // invalid byte replaced

    ScopedCodePage gbk(936);
    EXPECT_EQ(Utf8ToAnsi(kZhongWenUtf8.c_str()), kZhongWenGbk);
    EXPECT_EQ(Utf8ToAnsi(("x" + kEmojiUtf8 + "y").c_str()), "x?y");  // default character
}

TEST(StringUtil, Utf8ToLocal)
{
    EXPECT_EQ(Utf8ToLocal(kZhongWenUtf8), kZhongWenUtf8);
    ScopedCodePage gbk(936);
    EXPECT_EQ(Utf8ToLocal(kZhongWenGbk), kZhongWenGbk);  // not UTF-8: unchanged
    EXPECT_EQ(Utf8ToLocal(kZhongWenUtf8), kZhongWenGbk);
    EXPECT_EQ(Utf8ToLocal("path/a.json"), "path/a.json");
}
