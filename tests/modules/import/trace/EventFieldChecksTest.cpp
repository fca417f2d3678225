// The verdict on one element's fields, case by case; what the import does with it is shown end
// to end in BadFieldsEndToEndTest.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "modules/import/trace/EventFieldChecks.h"

namespace {

using Vorn::Module::Timeline::CheckEventFields;
using Vorn::Module::Timeline::FieldVerdict;
using Vorn::Module::Timeline::IsMicrosecondText;

TEST(EventFieldChecks, VerdictsByElement)
{
    // The empty string in `field` stands for a verdict that blames no member: the sound elements,
    // and the values "x" and null, which are not objects and so have no member to name.
    struct Case {
        const char* element;
        FieldVerdict verdict;
        const char* field;
    };
    // Times have an upper bound: 9223372036854775 us is left out, while the text
    // 9223372036854774.9995 still passes in the test below. A missing "dur" is mended, but one
    // that is present with a wrong type or trailing letters gets the element left out.
    const std::vector<Case> cases = {
        {R"({"ph":"X","ts":1,"dur":2,"name":"a","pid":"CPU functions","tid":1})", FieldVerdict::SOUND, ""},
        {R"({})", FieldVerdict::SOUND, ""},
        {R"({"ph":"M","name":"thread_name","args":{"name":"w"}})", FieldVerdict::SOUND, ""},
        // Phases that are not imported carry no times worth checking.
        {R"({"ph":"i","name":"mark","ts":"abc"})", FieldVerdict::SOUND, ""},
        {R"({"ph":"B","ts":null})", FieldVerdict::SOUND, ""},
        {R"({"ph":"I","name":"mark","ts":"12."})", FieldVerdict::SOUND, ""},
        {R"({"ph":"X","ts":"1.23456789","dur":".5"})", FieldVerdict::SOUND, ""},
        {R"({"ph":"X","ts":"1e3","dur":0})", FieldVerdict::SOUND, ""},
        {R"({"ph":"i","name":"[memory]","args":{"Total Allocated":1}})", FieldVerdict::LEFT_OUT, "ts"},
        {R"({"ph":"C","name":"c","ts":-1})", FieldVerdict::LEFT_OUT, "ts"},
        {R"({"ph":"s","id":1,"ts":"+5"})", FieldVerdict::LEFT_OUT, "ts"},
        {R"({"ph":"X","ts":18446744073709551615,"dur":1})", FieldVerdict::LEFT_OUT, "ts"},
        {R"({"ph":"X","ts":9223372036854775,"dur":1})", FieldVerdict::LEFT_OUT, "ts"},
        {R"({"ph":"X","ts":1,"dur":true})", FieldVerdict::LEFT_OUT, "dur"},
        {R"({"ph":"X","ts":1,"dur":"1e3abc"})", FieldVerdict::LEFT_OUT, "dur"},
        {R"({"ph":"","ts":1})", FieldVerdict::LEFT_OUT, "ph"},
        {R"({"name":"a","ts":1})", FieldVerdict::LEFT_OUT, "ph"},
        {R"("x")", FieldVerdict::LEFT_OUT, ""},
        {R"(null)", FieldVerdict::LEFT_OUT, ""},
        {R"({"ph":"X","ts":1})", FieldVerdict::MENDED, "dur"},
        {R"({"ph":"f","id":1,"ts":1,"name":null})", FieldVerdict::MENDED, "name"},
        {R"({"ph":"X","ts":1,"dur":1,"pid":{"p":1}})", FieldVerdict::MENDED, "pid"},
        // The first member of a name counts, as for the readers.
        {R"({"ph":"X","ts":1,"dur":1,"ts":"abc"})", FieldVerdict::SOUND, ""},
    };
    for (const Case& c : cases) {
        // All cases share the same expectations, so the trace adds the element's text to a
        // failure.
        SCOPED_TRACE(c.element);
        rapidjson::Document element;
        element.Parse(c.element);
        // A typo in a case would otherwise be judged as a bad element; the assertion ends the test
        // instead.
        ASSERT_FALSE(element.HasParseError());
        const auto finding = CheckEventFields(element);
        EXPECT_EQ(finding.verdict, c.verdict);
        EXPECT_EQ(finding.field, c.field);
    }
}

TEST(EventFieldChecks, MicrosecondTexts)
{
    // Digits may be missing on one side of the point, and a plain exponent is fine.
    for (const char* text : {"0", "12", "1.5", ".5", "12.", "1.23456789", "1e3", "2e12", "9223372036854774.9995"}) {
        EXPECT_TRUE(IsMicrosecondText(text)) << text;
    }
    // Digits must be there on at least one side, so "." fails. Signs, leading spaces, a second
    // point, trailing letters and an exponent without a mantissa are refused too.
    for (const char* text : {"", ".", "-3", "12abc", "1.2.3", "+5", " 5", "9223372036854775", "1e300", "nan", "inf",
                             "-1e3", "e3"}) {
        EXPECT_FALSE(IsMicrosecondText(text)) << text;
    }
}

}  // namespace
