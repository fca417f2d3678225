#pragma once
// JSON that a test writes itself and expects to be well formed.

#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace Vorn::Test {

// The parsed text; a text that does not parse fails the test (the document then holds the
// parse error).
inline rapidjson::Document ParseValidJson(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

}  // namespace Vorn::Test
