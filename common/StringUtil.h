#pragma once
// Text helpers shared by every module: names, splitting and joining, and conversions
// between UTF-8 and the code pages the backend meets. All texts are byte strings; none of
// these functions logs.

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn::StringUtil {

// True for the empty text, or for one or more of [.a-zA-Z0-9_@:-] without "--" anywhere.
// Callers check identifiers with it before they place them in SQL text.
bool IsValidName(const std::string& text);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
// Lowers A-Z only; every other byte stays.
std::string ToLower(std::string_view text);
// Case-insensitive for A-Z only; other bytes compare as they are. An empty part is
// always contained.
bool ContainsIgnoreCase(std::string_view text, std::string_view part);
// Every byte outside 0x20-0x7E becomes "_" (one per byte).
std::string ReplaceNonPrintable(std::string_view text);

// {"a","b"}, ", " -> "a, b"; an empty list gives "".
std::string Join(const std::vector<std::string>& texts, const char* separator);
std::string Join(const std::vector<int64_t>& numbers, const char* separator);
// The body of an SQL IN list of text literals: {"a", "", "it's"} -> 'a','it''s'.
// Empty texts are skipped; apostrophes are doubled, so a value never ends its literal.
std::string JoinQuoted(const std::vector<std::string>& texts);
// Column lists: {"a","b","c"} -> "a ,b ,c".
template <typename Names>
std::string JoinNames(const Names& names)
{
    std::string result;
    bool first = true;
    for (const auto& name : names) {
        if (!first) {
            result += " ,";
        }
        result += std::string_view(name);
        first = false;
    }
    return result;
}
// {"10","9","x"} -> "(x, 9, 10)": sorted by 32-bit integer value (a text that is not a
// number, or out of range, counts as 0); the texts themselves are written unchanged.
std::string JoinSortedNumbers(const std::vector<std::string>& texts);
// 3 -> "?,?,?"; 0 -> "".
std::string MakePlaceholders(uint64_t count);

// Pieces between matches of `pattern` (compiled on each call). At ",": "a,,b" -> a,"",b;
// ",a" -> "",a; "a,b," -> a,b; "" -> "". An invalid pattern throws std::regex_error.
std::vector<std::string> SplitByRegex(const std::string& text, const std::string& pattern);
// "(1, 2,(3))" -> 1,2,3. Removes the brackets from `text` itself; items are trimmed of
// spaces (not tabs) and empty items dropped.
std::vector<std::string> SplitParenthesisList(std::string& text);
// The match (whole text for RegexMatch, first match for RegexSearch), or nothing on no
// match or a bad pattern. The result points into `text`, which must outlive it.
std::optional<std::smatch> RegexMatch(const std::string& text, const std::string& pattern);
std::optional<std::smatch> RegexSearch(const std::string& text, const std::string& pattern);
std::optional<std::smatch> RegexMatch(std::string&& text, const std::string& pattern) = delete;
std::optional<std::smatch> RegexSearch(std::string&& text, const std::string& pattern) = delete;

// 2.5 -> "2.50".
std::string ToTwoDecimals(double value);
// The text with the larger 64-bit value (the first on a tie, or when either text is not
// a number).
std::string MaxNumberText(const std::string& first, const std::string& second);

// Structural UTF-8 test: lead bytes and the count of continuation bytes only (overlong
// forms and surrogates pass). The empty text passes.
bool IsUtf8(std::string_view text);
// A valid UTF-8 text unchanged; otherwise, where the narrow code page is 936, the text
// converted from 936 to UTF-8 (up to the first NUL).
std::string ToUtf8(const std::string& text);

// Length of the longest prefix of `text` that is well-formed UTF-8 as a WebSocket peer
// checks it: no overlong form, no surrogate, nothing above U+10FFFF, no sequence cut off
// at the end. Eight ASCII bytes at a time, so a valid text costs one read of its bytes.
//   "ab\xC3\xA9" -> 4;  "ab\xE9cd" -> 2;  "\xED\xA0\x80" (a surrogate) -> 0
size_t WellFormedUtf8Length(std::string_view text);
// The text with every ill-formed piece replaced by U+FFFD, one per maximal piece that could
// begin a sequence (as browsers decode): "a\xE9b" -> "a\uFFFDb", "\xE2\x82" -> "\uFFFD",
// "\xF0\x80" -> two. ASCII bytes are never taken into a piece. A well-formed text is moved
// through untouched.
std::string ReplaceIllFormedUtf8(std::string text);
// What a text frame carries: a well-formed text unchanged; otherwise, where the narrow code
// page is 936, converted from 936 first (ToUtf8), and what is still ill-formed becomes U+FFFD.
std::string ToWireUtf8(std::string text);
// The same for the pieces of one message, each piece on its own: every piece must hold whole
// characters (an answer cut between its values).
void ToWireUtf8(std::vector<std::string>& pieces);
// What the backend reads of a text the client sent: on a code page 936 system the UTF-8 text
// converted to 936 up to its first NUL (Utf8ToAnsi), elsewhere the text as it came.
std::string FromWireUtf8(std::string text);
// True when the text, sent to the client (ToWireUtf8) and sent back as it was shown, comes back
// as the same bytes; on a UTF-8 system, when it is well-formed UTF-8. A name that fails can be
// shown but never asked for: "caf\xE9" and "caf\xE8" both reach the client as "caf\uFFFD".
bool SurvivesWire(const std::string& text);
// The text for a message that must tell such names apart: each byte of an ill-formed piece
// written as "\x" and two hex digits, the rest unchanged. "caf\xE9/x" -> "caf\\xE9/x" (the
// four characters \ x E 9).
std::string ShowIllFormedBytes(std::string text);
// The bytes of all the pieces.
size_t TotalSize(const std::vector<std::string>& pieces);
// UTF-8 to code page 936 when every character has a 936 form and the result still reads
// as UTF-8 (in practice: ASCII); otherwise the input. Null gives "".
std::string Utf8ToGbk(const char* text);
// UTF-8 to the narrow code page, up to the first NUL; characters without a form there
// become its default character. Null gives "".
std::string Utf8ToAnsi(const char* text);
// Utf8ToAnsi(Utf8ToGbk(text)) for a UTF-8 text; any other text unchanged.
std::string Utf8ToLocal(const std::string& text);

}  // namespace Vorn::StringUtil
