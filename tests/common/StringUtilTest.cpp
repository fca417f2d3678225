#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include <boost/beast/websocket/detail/utf8_checker.hpp>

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

// What a text frame may carry: ill-formed pieces become U+FFFD one per maximal piece, as a
// browser decodes them, and ASCII around them stays.
TEST(StringUtil, ReplaceIllFormedUtf8MendsEveryPieceABrowserRefuses)
{
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ascii, longer than one word", "plain ascii, longer than one word"},
        {kZhongWenUtf8 + kEmojiUtf8 + "\xC3\xA9\xF4\x8F\xBF\xBF", kZhongWenUtf8 + kEmojiUtf8 + "\xC3\xA9\xF4\x8F\xBF\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"caf\xE9", "caf" + r},                               // Latin-1
        {"caf\xE9\"}", "caf" + r + "\"}"},                      // the quote after it stays
        {kZhongWenGbk, r + r + r + r},                          // GBK on a UTF-8 system
        {"\xC0\xAF", r + r},                                    // overlong
        {"\xE0\x80\x80", r + r + r},                            // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},                            // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                    // above U+10FFFF
        {"\xF5\x80", r + r},
        {"\xE2\x82", r},                                        // cut off at the end: one piece
        {"\xE2\x82" "x", r + "x"},
        {"\xF0\x9F\x98" "\xE4\xB8\xAD", r + "\xE4\xB8\xAD"},   // cut off before a good one
        {"\x80\xBF", r + r},                                    // lone continuation bytes
        {"0123456\xFF" "89abcdef\xFE", "0123456" + r + "89abcdef" + r},
    };
    for (const auto& [text, mended] : cases) {
        EXPECT_EQ(ReplaceIllFormedUtf8(text), mended) << testing::PrintToString(text);
        EXPECT_EQ(WellFormedUtf8Length(text) == text.size(), text == mended) << testing::PrintToString(text);
    }
    EXPECT_EQ(WellFormedUtf8Length("ab\xC3\xA9" "cd\xE9" "ef"), 6u);
}

// The well-formedness test agrees with the one the WebSocket library's peers run, on every
// short sequence around the edges of the ranges and on random bytes.
TEST(StringUtil, WellFormedUtf8LengthAgreesWithAWebSocketPeer)
{
    const std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                              0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                              0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> texts;
    for (unsigned char a : edges) {
        for (unsigned char b : edges) {
            for (unsigned char c : edges) {
                texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'});
                texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
            }
        }
    }
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 24, '\0');
        for (char& c : text) {
            c = static_cast<char>(random() % 3 == 0 ? random() & 0x7F : 0x80 | (random() & 0x7F));
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        const bool peerAccepts = boost::beast::websocket::detail::check_utf8(text.data(), text.size());
        ASSERT_EQ(WellFormedUtf8Length(text) == text.size(), peerAccepts) << testing::PrintToString(text);
        const std::string mended = ReplaceIllFormedUtf8(text);
        ASSERT_TRUE(boost::beast::websocket::detail::check_utf8(mended.data(), mended.size()))
            << testing::PrintToString(text);
    }
}

TEST(StringUtil, ToWireUtf8ConvertsFromCodePage936FirstWhereThatIsTheSystemsOwn)
{
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(ToWireUtf8(kZhongWenUtf8), kZhongWenUtf8);
    EXPECT_EQ(ToWireUtf8("x" + kZhongWenGbk), "x" + r + r + r + r);

    ScopedCodePage gbk(936);
    EXPECT_EQ(ToWireUtf8("x" + kZhongWenGbk), "x" + kZhongWenUtf8);
    EXPECT_EQ(ToWireUtf8("\xED\xA0\x80"), r + r + r);  // passes the structure test only
}

// The pieces of one message are each what a whole text would be: a well-formed piece stays as it
// is beside one that is mended.
TEST(StringUtil, ToWireUtf8OfPiecesTreatsEachPieceAsAText)
{
    const std::string r = "\xEF\xBF\xBD";
    std::vector<std::string> pieces = {kZhongWenUtf8, "x" + kZhongWenGbk, "", "plain"};
    ToWireUtf8(pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{kZhongWenUtf8, "x" + r + r + r + r, "", "plain"}));
    EXPECT_EQ(Vorn::StringUtil::TotalSize(pieces), kZhongWenUtf8.size() + 13 + 5);

    ScopedCodePage gbk(936);
    pieces = {kZhongWenUtf8, "x" + kZhongWenGbk};
    ToWireUtf8(pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{kZhongWenUtf8, "x" + kZhongWenUtf8}));
}

// A name the client is shown must come back as the same bytes to name the same file: on a UTF-8
// system only well-formed UTF-8 does; where the code page is 936, what the conversions carry
// there and back.
TEST(StringUtil, SurvivesWireOnlyWhatComesBackAsTheSameBytes)
{
    struct Case {
        std::string text;
        bool onUtf8System;
        bool on936System;
    };
    const std::vector<Case> cases = {
        {"", true, true},
        {"/data/run's job", true, true},
        {"/data/caf\xC3\xA9", true, false},        // é has no 936 form: "caf?" comes back
        {"/data/" + kZhongWenUtf8, true, false},  // comes back as its 936 bytes
        {"/data/" + kZhongWenGbk, false, true},   // shown as UTF-8, read back as 936
        {"/data/caf\xE9", false, false},          // Latin-1
        {"/data/caf\xEF\xBF\xBD", true, false},    // a real U+FFFD in a name
        {"\xED\xA0\x80", false, false},            // a surrogate
    };
    for (const auto& [text, onUtf8System, on936System] : cases) {
        EXPECT_EQ(SurvivesWire(text), onUtf8System) << testing::PrintToString(text);
    }
    ScopedCodePage gbk(936);
    for (const auto& [text, onUtf8System, on936System] : cases) {
        EXPECT_EQ(SurvivesWire(text), on936System) << testing::PrintToString(text);
        EXPECT_EQ(FromWireUtf8(text + std::string("\0tail", 5)), FromWireUtf8(text));  // ends at NUL
    }
    EXPECT_EQ(FromWireUtf8(kZhongWenUtf8), kZhongWenGbk);
}

TEST(StringUtil, ShowIllFormedBytesSpellsOutEachByteItCannotShow)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"/data/caf\xC3\xA9", "/data/caf\xC3\xA9"},
        {"/data/caf\xE9/x", "/data/caf\\xE9/x"},
        {"caf\xE8", "caf\\xE8"},                         // told apart from caf\xE9
        {"\xE2\x82" "x", "\\xE2\\x82x"},                 // a cut sequence: both its bytes
        {"\x80" + kZhongWenUtf8 + "\xFF", "\\x80" + kZhongWenUtf8 + "\\xFF"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(ShowIllFormedBytes(text), shown) << testing::PrintToString(text);
    }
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
