/*
 * Text helpers for names, lists, regular expressions, numbers held as text, and encodings. The
 * encoding half rests on two checks: a loose one that looks at UTF-8 bit patterns, and a strict
 * one that measures how far a text is well-formed. Text going out passes the strict check and is
 * converted or mended only where it fails, and text coming in is converted back only where the
 * process's code page is GBK. The conversions work on texts that end at their first NUL, so bytes
 * behind one do not come through them.
 */
#include "common/StringUtil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include "common/NumberUtil.h"
#include "common/WorkerThreads.h"
#include "platform/CodePage.h"

namespace Vorn::StringUtil {

namespace {

// ASCII letters only and without a locale, so the bytes of multi-byte characters stay as they are.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Integer value as strtoll reads it (leading blanks, sign, leading digits); nothing when no
// digit is read or the value does not fit.
std::optional<long long> LeadingInteger(const std::string& text)
{
    // strtoll sets errno when it fails but does not clear it on success: an ERANGE left from an
    // earlier call would turn a good number into nothing.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

// Text up to its first NUL.
std::string UpToNul(const std::string& text)
{
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '@' || c == ':' || c == '-';
}

}  // namespace

// A scan, not a regular expression: texts come from requests, and std::regex recurses once per
// character, so a long one exhausts the stack.
bool IsValidName(const std::string& text)
{
    // Remembers one character to refuse two hyphens in a row: "a-b" passes, "a--b" does not. A
    // text without characters passes, so callers that need a name check for that themselves.
    char previous = '\0';
    for (const char c : text) {
        if (!IsNameCharacter(c) || (c == '-' && previous == '-')) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The length is compared first, as the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ToLower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), LowerAscii);
    return result;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part)
{
    return ToLower(text).find(ToLower(part)) != std::string::npos;
}

std::string ReplaceNonPrintable(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        // Works by byte, so the length is kept: tab and newline become '_' too, and a character of
        // three UTF-8 bytes becomes "___".
        if (byte < 0x20 || byte > 0x7E) {
            c = '_';
        }
    }
    return result;
}

std::string Join(const std::vector<std::string>& texts, const char* separator)
{
    // A null separator joins the texts with nothing between them; a string_view must not be built
    // from a null pointer.
    const std::string_view sep = separator == nullptr ? std::string_view() : std::string_view(separator);
    std::string result;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            result += sep;
        }
        result += texts[i];
    }
    return result;
}

std::string Join(const std::vector<int64_t>& numbers, const char* separator)
{
    std::vector<std::string> texts;
    texts.reserve(numbers.size());
    for (int64_t number : numbers) {
        texts.push_back(std::to_string(number));
    }
    return Join(texts, separator);
}

// Gives a list for SQL's IN: {"a", "", "it's"} becomes 'a','it''s'. Empty texts are left out, and
// a quote inside a text is doubled so that it does not end the literal.
std::string JoinQuoted(const std::vector<std::string>& texts)
{
    std::string result;
    for (const auto& text : texts) {
        if (text.empty()) {
            continue;
        }
        // Tells the first written item from later ones; an index would not do, since skipped texts
        // could leave a comma in front.
        if (!result.empty()) {
            result += ',';
        }
        result += '\'';
        for (char c : text) {
            if (c == '\'') {
                result += '\'';
            }
            result += c;
        }
        result += '\'';
    }
    return result;
}

// Orders by the number each text reads as but writes the texts themselves: {"10", "9"} gives "(9,
// 10)". The stable sort keeps texts with equal numbers in the order given, and an empty list gives
// "()".
std::string JoinSortedNumbers(const std::vector<std::string>& texts)
{
    std::vector<std::pair<int32_t, std::string>> keyed;
    keyed.reserve(texts.size());
    for (const auto& text : texts) {
        keyed.emplace_back(StringToInt<int32_t>(text), text);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::string result = "(";
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0) {
            result += ", ";
        }
        result += keyed[i].second;
    }
    result += ")";
    return result;
}

std::string MakePlaceholders(uint64_t count)
{
    std::string result;
    if (count == 0) {
        return result;
    }
    // Each placeholder takes two characters but the first: 3 gives "?,?,?". A count of 0 returned
    // above with an empty text.
    result.reserve(count * 2);
    result += '?';
    for (uint64_t i = 1; i < count; ++i) {
        result += ",?";
    }
    return result;
}

// Pieces between matches are kept even when empty, but an empty one after the last match is
// dropped: split by ",", ",a," gives "" and "a". A pattern that does not compile throws
// std::regex_error out of here, unlike in RegexMatch and RegexSearch.
std::vector<std::string> SplitByRegex(const std::string& text, const std::string& pattern)
{
    const std::regex separator(pattern, std::regex::ECMAScript);
    std::vector<std::string> pieces;
    auto next = std::sregex_iterator(text.begin(), text.end(), separator);
    const auto end = std::sregex_iterator();
    if (next == end) {
        pieces.push_back(text);
        return pieces;
    }
    std::string tail;
    for (; next != end; ++next) {
        pieces.push_back(next->prefix().str());
        // Overwritten at each match, so that after the loop it holds what follows the last one.
        tail = next->suffix().str();
    }
    if (!tail.empty()) {
        pieces.push_back(tail);
    }
    return pieces;
}

// Changes the caller's text: its parentheses are gone afterwards, wherever they stood. "(a, ,b c)"
// gives "a" and "b c", as pieces of blanks alone are skipped and only outer spaces are trimmed.
std::vector<std::string> SplitParenthesisList(std::string& text)
{
    text.erase(std::remove(text.begin(), text.end(), '('), text.end());
    text.erase(std::remove(text.begin(), text.end(), ')'), text.end());
    std::vector<std::string> items;
    for (auto& piece : SplitByRegex(text, ",")) {
        const size_t first = piece.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = piece.find_last_not_of(' ');
        items.push_back(piece.substr(first, last - first + 1));
    }
    return items;
}

// The pattern must match the whole text. The result holds iterators into `text`, so the caller
// must keep that string alive and unchanged while reading the groups; a temporary would leave them
// dangling.
std::optional<std::smatch> RegexMatch(const std::string& text, const std::string& pattern)
{
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        std::smatch match;
        if (std::regex_match(text, match, expression)) {
            return match;
        }
    } catch (const std::regex_error&) {
    }
    return std::nullopt;
}

// As RegexMatch, but a match anywhere in the text will do. The same rule on keeping `text` alive
// holds.
std::optional<std::smatch> RegexSearch(const std::string& text, const std::string& pattern)
{
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        std::smatch match;
        if (std::regex_search(text, match, expression)) {
            return match;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string ToTwoDecimals(double value)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point and adds no grouping, whatever the global locale
    // is: 1234.5 gives "1234.50".
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(2) << value;
    return out.str();
}

std::string MaxNumberText(const std::string& first, const std::string& second)
{
    const auto left = LeadingInteger(first);
    const auto right = LeadingInteger(second);
    // The first text wins a tie and also stands when either one does not read as a number: ("9",
    // "10") gives "10", but ("x", "7") gives "x".
    if (!left || !right || *left >= *right) {
        return first;
    }
    return second;
}

// Checks lead and continuation bit patterns only. Overlong forms and surrogates pass here, while
// WellFormedUtf8Length stops at them.
bool IsUtf8(std::string_view text)
{
    size_t i = 0;
    const size_t size = text.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t continuation = 0;
        if (lead <= 0x7F) {
            continuation = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
        } else {
            return false;
        }
        // `size - i` counts the lead byte too, so equality already means a sequence cut off: a
        // lead needing 2 more bytes with 2 bytes left has only one behind it. Without this the
        // loop below would read past the end.
        if (continuation >= size - i) {
            return false;
        }
        for (size_t k = 1; k <= continuation; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += continuation + 1;
    }
    return true;
}

// Converts only where the text fails IsUtf8 and the process's code page is GBK; otherwise it comes
// back unchanged. A failed conversion gives an empty text.
std::string ToUtf8(const std::string& text)
{
    if (IsUtf8(text) || Platform::GetACP() != Platform::CP_GBK_CODE_PAGE) {
        return text;
    }
    const auto converted =
        Platform::ConvertCodePage(UpToNul(text), Platform::CP_GBK_CODE_PAGE, Platform::CP_UTF8_CODE_PAGE, false);
    return converted ? UpToNul(*converted) : std::string();
}

namespace {

// The top bit of each of eight bytes: a word that shares none of them is all ASCII.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// What may follow a byte that starts a character: how many bytes, and the range of the first
// of them, which keeps out overlong forms (E0, F0), surrogates (ED) and what lies above
// U+10FFFF (F4). `need` 0: the byte starts none (continuation bytes, C0, C1, F5-FF).
struct LeadRule {
    uint8_t need = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
};

constexpr std::array<LeadRule, 256> MakeLeadRules()
{
    std::array<LeadRule, 256> rules{};
    for (unsigned lead = 0xC2; lead <= 0xDF; ++lead) {
        rules[lead].need = 1;
    }
    for (unsigned lead = 0xE0; lead <= 0xEF; ++lead) {
        rules[lead].need = 2;
    }
    for (unsigned lead = 0xF0; lead <= 0xF4; ++lead) {
        rules[lead].need = 3;
    }
    rules[0xE0].low = 0xA0;
    rules[0xED].high = 0x9F;
    rules[0xF0].low = 0x90;
    rules[0xF4].high = 0x8F;
    return rules;
}

constexpr std::array<LeadRule, 256> kLeadRules = MakeLeadRules();

// Bytes of the sequence that starts at `at` that are a valid beginning of one character (0
// for a byte that starts none); `complete` says whether they make the whole character.
size_t SequencePrefix(const unsigned char* bytes, size_t size, size_t at, bool& complete)
{
    const LeadRule& rule = kLeadRules[bytes[at]];
    size_t taken = rule.need == 0 ? 0 : 1;
    // Only the second byte has a range that depends on the lead; later ones may be anything from
    // 80 to BF. E2 82 before an 'A' gives 2 and is not complete, while ED A0 gives 1, as A0 lies
    // above ED's limit of 9F.
    if (taken == 1 && at + 1 < size && bytes[at + 1] >= rule.low && bytes[at + 1] <= rule.high) {
        ++taken;
        while (taken <= rule.need && at + taken < size && (bytes[at + taken] & 0xC0) == 0x80) {
            ++taken;
        }
    }
    complete = rule.need != 0 && taken == rule.need + 1u;
    return taken;
}

const unsigned char* BytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Returns the offset of the first sequence that is ill-formed or cut off at the end, or the whole
// size when there is none.
size_t WellFormedUtf8Length(std::string_view text)
{
    const unsigned char* bytes = BytesOf(text);
    const size_t size = text.size();
    size_t at = 0;
    while (at < size) {
        if (bytes[at] < 0x80) {
            // The run of ASCII a word at a time: most answers are ASCII throughout.
            ++at;
            for (uint64_t word = 0; at + sizeof(word) <= size; at += sizeof(word)) {
                // Copied because `at` need not be aligned for a 64-bit read. On a break `at` still
                // points at the word's start, so the outer loop finds the exact byte.
                std::memcpy(&word, bytes + at, sizeof(word));
                if ((word & kHighBits) != 0) {
                    break;
                }
            }
            continue;
        }
        bool complete = false;
        const size_t taken = SequencePrefix(bytes, size, at, complete);
        if (!complete) {
            return at;
        }
        at += taken;
    }
    return size;
}

namespace {

// The text with each ill-formed piece (one per maximal piece that could begin a sequence, one
// byte where none could) handed to `mend`, which appends what stands for it; well-formed
// stretches are copied, and a well-formed text is moved through untouched.
template <typename Mend>
std::string MendIllFormedUtf8(std::string text, const Mend& mend)
{
    // `good` is the length of the well-formed stretch from the current position, not an offset
    // into the whole text; it is measured again after each mended piece.
    size_t good = WellFormedUtf8Length(text);
    if (good == text.size()) {
        return text;
    }
    const std::string_view source(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 4);
    size_t at = 0;
    while (at < source.size()) {
        out.append(source.substr(at, good));
        at += good;
        if (at == source.size()) {
            break;
        }
        bool complete = false;
        const size_t piece = SequencePrefix(BytesOf(source), source.size(), at, complete);
        // At least one byte is taken each time, or the loop would stand still at a byte that
        // starts no character.
        const size_t taken = piece == 0 ? 1 : piece;
        mend(out, source.substr(at, taken));
        at += taken;
        good = WellFormedUtf8Length(source.substr(at));
    }
    return out;
}

}  // namespace

// One U+FFFD for each ill-formed piece, not for each byte: E2 82 'A' becomes a single U+FFFD and
// 'A', while ED A0 80 becomes three.
std::string ReplaceIllFormedUtf8(std::string text)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    return MendIllFormedUtf8(std::move(text),
                             [](std::string& out, std::string_view /*piece*/) { out.append(kReplacement); });
}

// Writes each ill-formed byte as four characters, so byte E2 shows as \xE2. The same characters
// already in the text are not escaped, so the result cannot be turned back with certainty.
std::string ShowIllFormedBytes(std::string text)
{
    return MendIllFormedUtf8(std::move(text), [](std::string& out, std::string_view piece) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    });
}

std::string ToWireUtf8(std::string text)
{
    if (WellFormedUtf8Length(text) == text.size()) {
        return text;
    }
    if (Platform::GetACP() == Platform::CP_GBK_CODE_PAGE) {
        text = ToUtf8(text);
    }
    // Needed after ToUtf8 as well: that returns a text unchanged when it passes the looser IsUtf8,
    // and off GBK it was not called at all.
    return ReplaceIllFormedUtf8(std::move(text));
}

// Each piece is checked on its own, so a character must not be split between two pieces: both
// halves would be mended as ill-formed. Each index touches its own string only.
void ToWireUtf8(std::vector<std::string>& pieces)
{
    // Pieces are an answer of hundreds of MB cut to be written side by side: checked so too.
    Module::ForEachIndex(pieces.size(), pieces.size(),
                         [&pieces](size_t piece) { pieces[piece] = ToWireUtf8(std::move(pieces[piece])); });
}

std::string FromWireUtf8(std::string text)
{
    if (Platform::GetACP() == Platform::CP_GBK_CODE_PAGE) {
        return Utf8ToAnsi(text.c_str());
    }
    return text;
}

// Off GBK, ToWireUtf8 alters nothing but ill-formed text, so the strict check answers without a
// copy. On GBK the conversions may lose characters, so the text is sent through both and compared.
bool SurvivesWire(const std::string& text)
{
    if (Platform::GetACP() != Platform::CP_GBK_CODE_PAGE) {
        return WellFormedUtf8Length(text) == text.size();
    }
    return FromWireUtf8(ToWireUtf8(text)) == text;
}

size_t TotalSize(const std::vector<std::string>& pieces)
{
    size_t bytes = 0;
    for (const std::string& piece : pieces) {
        bytes += piece.size();
    }
    return bytes;
}

std::string Utf8ToGbk(const char* text)
{
    if (text == nullptr) {
        return {};
    }
    const std::string input(text);
    if (input.empty()) {
        return input;
    }
    const auto converted =
        Platform::ConvertCodePage(input, Platform::CP_UTF8_CODE_PAGE, Platform::CP_GBK_CODE_PAGE, true);
    // A conversion that fails or yields nothing hands back the input, where Utf8ToAnsi would give
    // an empty text.
    if (!converted || converted->empty()) {
        return input;
    }
    const std::string result = UpToNul(*converted);
    return IsUtf8(result) ? result : input;
}

std::string Utf8ToAnsi(const char* text)
{
    if (text == nullptr) {
        return {};
    }
    const auto converted =
        Platform::ConvertCodePage(std::string(text), Platform::CP_UTF8_CODE_PAGE, Platform::CP_ACP_CODE_PAGE, false);
    return converted ? UpToNul(*converted) : std::string();
}

std::string Utf8ToLocal(const std::string& text)
{
    // Text that is not UTF-8 is returned as it is, not converted a second time.
    if (!IsUtf8(text)) {
        return text;
    }
    return Utf8ToAnsi(Utf8ToGbk(text.c_str()).c_str());
}

}  // namespace Vorn::StringUtil
