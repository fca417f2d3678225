/*
 * Checks the request parameter validators by verdict and by exact error text. Each validator
 * returns whether it accepts and writes its reason into a caller's string. The tables fill that
 * string with a marker first, so they also show that acceptance leaves it alone. Text and path
 * checks share the helper ExpectVerdict, while the numeric checks compare bounds, limits and range
 * filters directly. Inputs that break two rules at once fix the order in which the rules are
 * applied.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/ParamCheck.h"

using namespace Vorn::Module;
using namespace Vorn::Protocol;

namespace {

const std::string kEmpty = "Parameter is empty.";
// The messages are compared whole, so a new limit or wording in the validators has to be repeated
// here.
const std::string kTooLong = "Parameter length exceeds the upper limit 500.";
const std::string kIllegal = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
// Put into the error string before a check; finding it afterwards proves that the validator wrote
// nothing.
const std::string kUntouched = "previous text";

// One text judged by three validators; an empty expectation means accepted, in each of the three
// columns.
struct TextCase {
    std::string text;
    std::string strict;      // CheckParamText: expected error, "" when accepted
    std::string allowEmpty;  // CheckParamTextAllowEmpty
    std::string noLimit;     // CheckParamTextNoLimit
};

// The error is taken by reference on purpose: callers pass the validator's call and its error
// string in one argument list, whose evaluation order is not fixed. By reference the text is read
// after the call has written it; a copy could hold the old marker.
void ExpectVerdict(bool accepted, const std::string& error, const std::string& expected, const std::string& label)
{
    if (expected.empty()) {
        EXPECT_TRUE(accepted) << label;
        EXPECT_EQ(error, kUntouched) << label;
    } else {
        EXPECT_FALSE(accepted) << label;
        EXPECT_EQ(error, expected) << label;
    }
}

}  // namespace

TEST(CheckParamText, VariantsByCase)
{
    // Non-ASCII bytes, slashes, backslashes, brackets, spaces and the signs % * ? # are all legal
    // in a parameter.
    const std::string utf8Name = "\xE7\xAE\x97\xE5\xAD\x90 op/a\\b (x) 50% *?#";
    // The length rule comes before the character rule: 500 letters and a ";" make 501 bytes,
    // reported as too long where a limit applies and as illegal where none does. The text with a
    // NUL is built with its length of 3, since a plain literal would end at the NUL and become an
    // accepted "a".
    const std::vector<TextCase> cases = {
        {"rank_0", "", "", ""},
        {utf8Name, "", "", ""},
        {"", kEmpty, "", kEmpty},
        {std::string(500, 'a'), "", "", ""},
        {std::string(501, 'a'), kTooLong, kTooLong, ""},
        {std::string(500, 'a') + ";", kTooLong, kTooLong, kIllegal},
        {"a;b", kIllegal, kIllegal, kIllegal},
        {std::string("a\0b", 3), kIllegal, kIllegal, kIllegal},
        {"form\ffeed", kIllegal, kIllegal, kIllegal},
    };
    for (const auto& c : cases) {
        std::string error = kUntouched;
        ExpectVerdict(CheckParamText(c.text, error), error, c.strict, "strict: " + c.text);
        // The marker is put back before each validator, or an earlier refusal would show up in the
        // next verdict.
        error = kUntouched;
        ExpectVerdict(CheckParamTextAllowEmpty(c.text, error), error, c.allowEmpty, "allowEmpty: " + c.text);
        error = kUntouched;
        ExpectVerdict(CheckParamTextNoLimit(c.text, error), error, c.noLimit, "noLimit: " + c.text);
    }
}

TEST(CheckParamText, EveryIllegalByteIsRefused)
{
    // Pins the size of the set, so adding or removing a character has to be a deliberate change
    // here as well.
    ASSERT_EQ(ILLEGAL_PARAM_CHARS.size(), 15u);
    for (const char c : ILLEGAL_PARAM_CHARS) {
        std::string error;
        // The byte is printed as a number because several of them have no visible form.
        EXPECT_FALSE(CheckParamText(std::string("ab") + c + "cd", error)) << static_cast<int>(c);
        EXPECT_EQ(error, kIllegal);
    }
}

TEST(CheckParamText, ListStopsAtFirstRefusal)
{
    std::string error = kUntouched;
    EXPECT_TRUE(CheckParamTexts({"a", "b"}, error));
    EXPECT_EQ(error, kUntouched);
    // Two items are bad, and the error is that of the empty one, which comes first; the ";" in the
    // third is not reported.
    EXPECT_FALSE(CheckParamTexts({"a", "", "b;"}, error));
    EXPECT_EQ(error, kEmpty);
}

// Paths and ids built from paths take every byte a file name may hold, up to the longest path
// with an id's decoration around it; control bytes and NUL are refused.
TEST(CheckPathParamText, AcceptsEveryLegalPathAndRefusesControlBytes)
{
    const std::string control = "Parameter contains a control character or NUL.";
    const std::string tooLong = "Parameter length exceeds the upper limit 4351.";
    // 9 bytes before and 3 after a 4095-byte path make 4107, within the limit of 4351.
    const std::string longest = "[DRAVIK]/" + std::string(4095, 'p') + "__0";
    // Shell characters and quotes are legal here, unlike in CheckParamText. Length is again judged
    // first: an over-long run of tabs is reported as too long, not as control characters. The
    // literals after \x1f and \x7f are split because a following "b" is a hex digit and would be
    // read as part of the escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/run's/a;b/x$y/a|b/a&b/morvenic_data.db", ""},
        {"[DRAVIK]/data/it's; rm -rf $HOME & echo `x` | y > z < w !/m.db__0", ""},
        {"/data/\"quoted\"/\xE7\xAE\x97\xE5\xAD\x90 (x) 50% *?#", ""},
        {longest, ""},
        {std::string(MAX_PATH_PARAM_LENGTH, 'p'), ""},
        {std::string(MAX_PATH_PARAM_LENGTH + 1, 'p'), tooLong},
        {std::string(MAX_PATH_PARAM_LENGTH + 1, '\t'), tooLong},
        {"", kEmpty},
        {std::string("/a\0b", 4), control},
        {"/a\nb", control},
        {"/a\tb", control},
        {"/a\rb", control},
        {"/a\x01b", control},
        {"/a\x1f" "b", control},
        {"/a\x7f" "b", control},
    };
    for (const auto& [text, expected] : cases) {
        std::string error = kUntouched;
        // The label is cut to 60 bytes, since some of the texts are thousands of bytes long.
        ExpectVerdict(CheckPathParamText(text, error), error, expected, text.substr(0, 60));
    }
    std::string error = kUntouched;
    EXPECT_TRUE(CheckPathParamTexts({"/a;b", "/c'd"}, error));
    EXPECT_EQ(error, kUntouched);
    EXPECT_FALSE(CheckPathParamTexts({"/a;b", "", "/c\n"}, error));
    EXPECT_EQ(error, kEmpty);
}

TEST(ValidatorChecks, OrderedBoundsAndLimits)
{
    std::string error;
    // Equal bounds pass, although the message says "less than"; a start above the end is what gets
    // refused.
    EXPECT_TRUE(CheckTimestampOrder(5, 5, error));
    EXPECT_FALSE(CheckTimestampOrder(6, 5, error));
    EXPECT_EQ(error, "The start timestamp (startTimestamp) should be less than the end timestamp (endTimestamp).");
    EXPECT_FALSE(CheckIndexOrder(2, 1, error));
    EXPECT_EQ(error, "The start idx should be less than the end idx.");
    EXPECT_TRUE(CheckSizeOrder(0, 0, error));
    // A maximum of 0 is an ordinary bound and does not mean "no maximum": 4096 to 0 is refused.
    EXPECT_FALSE(CheckSizeOrder(4096, 0, error));
    EXPECT_EQ(error, "[minSize] must be less than [maxSize].");

    // The values are unsigned 64-bit but must fit a signed one: 2^63 - 1 passes and 2^63 is the
    // first refused.
    EXPECT_TRUE(CheckTimestampLimit(9223372036854775807ULL, error));
    EXPECT_FALSE(CheckTimestampLimit(9223372036854775808ULL, error));
    EXPECT_EQ(error, "Invalid timestamp, detail: exceeds the maximum limit of 9223372036854775807");
    EXPECT_FALSE(CheckIndexLimit(UINT64_MAX, error));
    EXPECT_EQ(error, "Invalid idx, detail: exceeds the maximum limit of 9223372036854775807");
    // Same boundary as CheckTimestampLimit, with a message of its own.
    EXPECT_TRUE(CheckTimestampRange(9223372036854775807ULL, error));
    EXPECT_FALSE(CheckTimestampRange(9223372036854775808ULL, error));
    EXPECT_EQ(error, "Invalid timestamp, detail: exceeds the range of [0,9223372036854775807]");
}

TEST(ValidatorChecks, RangeFilters)
{
    struct Case {
        std::map<std::string, std::pair<double, double>> filters;
        std::string expected;  // "" when accepted
    };
    const std::string below = "Invalid range value, detail: less than 0";
    const std::string above = "Invalid range value, detail: greater than 1000000000000";
    // Both limits are inclusive, 0 and 10^12, and an upper bound below 0 is refused as well. In
    // the case with two filters "b" is written first, but the map visits "a" first, so its 2e12
    // decides the message.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"size", {0, 1000000000000.0}}}, ""},
        {{{"size", {-1, 5}}}, below},
        {{{"size", {5, 1000000000001.0}}}, above},
        {{{"size", {5, -1}}}, below},
        // Filters are tested in key order; within one, the lower-bound rule comes first.
        {{{"b", {-1, 5}}, {"a", {5, 2e12}}}, above},
        {{{"a", {-1, 2e12}}}, below},
    };
    for (const auto& c : cases) {
        std::string error = kUntouched;
        EXPECT_EQ(CheckRangeFilters(c.filters, error), c.expected.empty());
        // An accepted set of filters must leave the marker in place, like the text checks.
        EXPECT_EQ(error, c.expected.empty() ? kUntouched : c.expected);
    }
}
