/*
 * Runs the text-to-number, number-to-text and time helpers over tables of inputs and compares
 * exact results. Most cases sit at an edge: empty or malformed text, the limits of a type, a tie
 * in rounding. Bad input is expected to come back as a fallback value, mostly 0, rather than as an
 * exception. Where a helper also logs, a LogCapture made before the calls collects the records,
 * and the test checks both that silent cases stay silent and what the failures say.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

#include "common/NumberUtil.h"
#include "common/TimeUtil.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::StringUtil;
using testing::Contains;
using Vorn::Test::LogCapture;

TEST(StringToInt, EveryMemberByCase)
{
    // One text with its expected result per target type. The unsigned columns differ on negatives:
    // the 32-bit one expects 0, the 64-bit one the wrapped value.
    struct Case {
        std::string text;
        int32_t int32;
        uint32_t nonNegative;
        int64_t int64;
        uint64_t uint64;
    };
    // "-5" as uint64_t wraps to 2^64 - 5 = 18446744073709551611, while uint32_t gives 0. The
    // uint32_t results also stop at the int32_t maximum: "2147483648" would fit the type but
    // yields 0. Parsing is decimal and ends at the first foreign character, so "0x10" reads as its
    // leading 0.
    const std::vector<Case> cases = {
        {"", 0, 0, 0, 0},
        {"12abc", 12, 12, 12, 12},
        {"abc", 0, 0, 0, 0},
        {"  \t42", 42, 42, 42, 42},
        {"+7", 7, 7, 7, 7},
        {"-5", -5, 0, -5, 18446744073709551611ULL},
        {"-1", -1, 0, -1, UINT64_MAX},
        {"0x10", 0, 0, 0, 0},
        {"2147483647", 2147483647, 2147483647u, 2147483647, 2147483647u},
        {"2147483648", 0, 0, 2147483648LL, 2147483648ULL},
        {"-2147483649", 0, 0, -2147483649LL, 18446744071562067967ULL},
        {"9223372036854775808", 0, 0, 0, 9223372036854775808ULL},
        {"18446744073709551616", 0, 0, 0, 0},
        {"-18446744073709551616", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringToInt(c.text), c.int32) << c.text;
        // The call without a template argument must agree with the explicit int32_t one.
        EXPECT_EQ(StringToInt<int32_t>(c.text), c.int32) << c.text;
        EXPECT_EQ(StringToInt<uint32_t>(c.text), c.nonNegative) << c.text;
        EXPECT_EQ(StringToInt<int64_t>(c.text), c.int64) << c.text;
        // int64_t is long on some platforms and long long on others, so both spellings are tested
        // as separate instantiations.
        EXPECT_EQ(StringToInt<long long>(c.text), c.int64) << c.text;
        EXPECT_EQ(StringToInt<uint64_t>(c.text), c.uint64) << c.text;
    }
}

TEST(StringToFloat, DoubleWithAndWithoutExtraction)
{
    // With extraction on, the text before the number is skipped; with it off, the leading letter
    // makes the same text 0.
    EXPECT_DOUBLE_EQ(StringToFloat<double>("Cost: 12.5 ms", true), 12.5);
    EXPECT_DOUBLE_EQ(StringToFloat<double>("Cost: 12.5 ms", false), 0.0);
    EXPECT_DOUBLE_EQ(StringToFloat<double>("no digit", true), 0.0);
    EXPECT_DOUBLE_EQ(StringToFloat<double>(" 1.5e3xyz"), 1500.0);
    // Beyond the range of double the answer is 0, not infinity.
    EXPECT_DOUBLE_EQ(StringToFloat<double>("1e999"), 0.0);
    EXPECT_DOUBLE_EQ(StringToFloat<double>(""), 0.0);
    // The second dot ends the number, so 1.2 is read and ".3" is left.
    EXPECT_DOUBLE_EQ(StringToFloat<double>("ver1.2.3", true), 1.2);
}

TEST(StringToFloat, LongDoubleLogsItsFailures)
{
    LogCapture log;
    EXPECT_EQ(StringToFloat<long double>(""), 0.0L);
    // Empty text is an ordinary 0 and leaves no record, which is why the count below is 2 and not
    // 3.
    EXPECT_TRUE(log.Records().empty());

    EXPECT_EQ(StringToFloat<long double>("abc"), 0.0L);
    // A 1 with 5000 zeros is 10^5000, above even the 80-bit long double's maximum of about 1.2 *
    // 10^4932.
    EXPECT_EQ(StringToFloat<long double>("1" + std::string(5000, '0')), 0.0L);
    EXPECT_EQ(StringToFloat<long double>("2.5"), 2.5L);
    const auto records = log.Records();
    // Asserted before the records are indexed; their order ties the first message to "abc" and the
    // second to the overflow.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, Vorn::LogLevel::ERROR);
    EXPECT_EQ(records[0].message, "Value out of range: stold");
    EXPECT_EQ(records[1].message, "Out of range: stold");
}

TEST(ExtractNumber, Cases)
{
    // Unlike a numeric parse, the extracted text keeps all its dots. No digit or minus at all
    // gives "0", but a minus with no digit after it gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ver1.2.3", "1.2.3"}, {"x-5y", "-5"}, {"10kg", "10"}, {"", "0"}, {"abc", "0"}, {"a-b", ""}, {"-", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ExtractNumber(text), expected) << text;
    }
}

TEST(SubtractToString, FixedAndAdaptivePrecision)
{
    LogCapture log;
    EXPECT_EQ(SubtractToString("10.5", "3.25", 2), "7.25");
    EXPECT_EQ(SubtractToString("", "", 2), "0.00");
    EXPECT_EQ(SubtractToStringAdaptive("10.5", "3.25", 3), "7.250");
    // Below 1, the zeros right after the point are not counted against the precision: 0.0005 has
    // three of them, so precision 2 writes five decimals, "0.00050". From 1 up, the precision is
    // simply the number of decimals, as in "5.00".
    EXPECT_EQ(SubtractToStringAdaptive("0.0005", "0", 2), "0.00050");
    EXPECT_EQ(SubtractToStringAdaptive("1.05", "1", 2), "0.050");
    EXPECT_EQ(SubtractToStringAdaptive("7", "2", 2), "5.00");
    // Covers the empty operands above too: they count as 0 without a record.
    EXPECT_TRUE(log.Records().empty());

    // A bad text counts as 0, is logged, and the difference is still written.
    EXPECT_EQ(SubtractToString("x", "1.5", 1), "-1.5");
    EXPECT_THAT(log.Messages(), Contains("Value out of range: stold"));
}

TEST(ValueToThousandths, SmallAndLargeValues)
{
    EXPECT_EQ(ValueToThousandths(1.5L), 1500);
    // 1234.6 thousandths round to 1235, and the negative value mirrors it.
    EXPECT_EQ(ValueToThousandths(1.2346L), 1235);
    EXPECT_EQ(ValueToThousandths(-1.2346L), -1235);
    EXPECT_EQ(ValueToThousandths(0.0625L), 63);  // exactly 62.5: halves round away from zero
    EXPECT_EQ(ValueToThousandths(-0.0625L), -63);
    EXPECT_EQ(ValueToThousandths(1234567.891L), 1234567891);
    // From 10^12 up the digits come through the decimal text, exactly.
    EXPECT_EQ(ValueToThousandths(1000000000000000.75L), 1000000000000000750LL);
    EXPECT_EQ(ValueToThousandths(1700000000123456.25L), 1700000000123456250LL);
    // 10^19 times 1000 is 10^22, past the int64_t maximum of about 9.22 * 10^18, and the answer is
    // 0 rather than a clamped limit.
    EXPECT_EQ(ValueToThousandths(1.0e19L), 0);
    // Out of range on the negative side too.
    EXPECT_EQ(ValueToThousandths(-1.0e17L), 0);
    // -9 * 10^18 is still above the int64_t minimum, so this large negative value converts.
    EXPECT_EQ(ValueToThousandths(-9.0e15L), -9000000000000000000LL);
    EXPECT_EQ(ValueToThousandths(std::numeric_limits<long double>::infinity()), 0);
    EXPECT_EQ(ValueToThousandths(std::numeric_limits<long double>::quiet_NaN()), 0);
}

TEST(TextToThousandths, Cases)
{
    // Digits past the third decimal are cut, not rounded as ValueToThousandths does: "12.3456"
    // gives 12345. An exponent or a second dot makes the whole text 0. The last two cases are the
    // int64_t maximum and one thousandth more.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"12.3456", 12345}, {"12", 12000}, {".5", 500},   {"-1.5", -1500},        {"1.5e3", 0},
        {" 7.25\r\n", 7250}, {"1.2.3", 0},  {"abc", 0},   {"9223372036854775.807", 9223372036854775807LL},
        {"9223372036854775.808", 0},
    };
    for (const auto& [text, expected] : cases) {
        // The function trims its argument in place, so it needs a copy it may change; the blanks
        // case below checks that effect.
        std::string argument = text;
        EXPECT_EQ(TextToThousandths(argument), expected) << text;
    }
    std::string blanks = " \t\r\n ";
    EXPECT_EQ(TextToThousandths(blanks), 0);
    EXPECT_EQ(blanks, "");
}

TEST(ToIntegerText, Cases)
{
    // The fraction is cut towards zero, and "-0.5" loses its sign rather than becoming "-0". Too
    // many digits clamp to the int64_t limits here, where the conversions above answer 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 12.9 ", "12"},
        {"-0.5", "0"},
        {"-7.9", "-7"},
        {"1e5", "0"},
        {"", "0"},
        {"+.5", "0"},
        {"3.", "3"},
        {"abc", "0"},
        {std::string(30, '9'), "9223372036854775807"},
        {"-" + std::string(30, '9'), "-9223372036854775808"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ToIntegerText(text), expected) << text;
    }
}

TEST(IsNumberAndPadNumber, Cases)
{
    EXPECT_TRUE(IsNumber("1e5"));
    EXPECT_TRUE(IsNumber(" 12.5"));
    EXPECT_TRUE(IsNumber("-3"));
    // Blanks are accepted before the number but not after it.
    EXPECT_FALSE(IsNumber("12 "));
    // Hexadecimal, "inf" and "nan" are forms that strtod accepts, so a check resting on strtod
    // alone would let them through.
    EXPECT_FALSE(IsNumber("0x10"));
    EXPECT_FALSE(IsNumber(""));
    EXPECT_FALSE(IsNumber("inf"));
    EXPECT_FALSE(IsNumber("nan"));

    EXPECT_EQ(PadNumber(7, 3), "007");
    // The width is a minimum: longer numbers are not cut.
    EXPECT_EQ(PadNumber(12345, 3), "12345");
    EXPECT_EQ(PadNumber(0, 0), "0");
}

TEST(TimeUtil, FormatsAndCurrentTime)
{
    using namespace Vorn::TimeUtil;
    const TimeParts parts{2024, 3, 5, 7, 8, 9, 12};
    // Single-digit parts are padded to two places and the milliseconds to three, so 12 becomes
    // "012" and not "12".
    EXPECT_EQ(FormatLongTime(parts), "2024-03-05 07:08:09.012");
    EXPECT_EQ(FormatCompactTime(parts), "20240305070809012");

    // Styles 0 and 1 are the formats tested below; the neighbours on both sides give an empty
    // text.
    EXPECT_EQ(GetCurrentTimeText(2), "");
    EXPECT_EQ(GetCurrentTimeText(-1), "");
    const std::string longText = GetCurrentTimeText(0);
    // 17 digits plus six separators make 23 characters. Asserted first, since the lines below
    // index into the text.
    ASSERT_EQ(longText.size(), 23u);
    EXPECT_EQ(longText[4], '-');
    EXPECT_EQ(longText[10], ' ');
    EXPECT_EQ(longText[19], '.');
    const std::string compact = GetCurrentTimeText(1);
    ASSERT_EQ(compact.size(), 17u);
    for (const char c : compact) {
        // The cast matters because isdigit is undefined for a negative char value.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)));
    }
}
