// The JSON helper that takes outside text: TryParse (default and numbers-as-strings). Whatever
// parses must nest no deeper than the limit, copy and write without recursion to exactly what
// RapidJSON's own writer gives, and read back to the same text.
//   input "[1,{\"a\":\"x\"}]" -> parsed, depth 2, written "[1,{\"a\":\"x\"}]" three ways.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"

using namespace Vorn;

namespace {

// What RapidJSON's recursive writer makes of a value, for comparison.
std::optional<std::string> RecursiveText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer)) {
        return std::nullopt;
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

void CheckParsed(const rapidjson::Value& value)
{
    if (JsonUtil::NestingDepth(value) > JsonUtil::MAX_JSON_DEPTH) {
        Fuzz::Fail("a parsed value nests deeper than the limit");
    }
    rapidjson::Document copy;
    JsonUtil::CopyValue(value, copy, copy.GetAllocator());
    std::string written;
    std::string copyWritten;
    const bool writable = JsonUtil::WriteCompact(value, written);
    if (writable != JsonUtil::WriteCompact(copy, copyWritten) || written != copyWritten) {
        Fuzz::Fail("the copy writes differently from its source");
    }
    const std::optional<std::string> recursive = RecursiveText(value);
    if (writable != recursive.has_value() || (writable && written != *recursive)) {
        Fuzz::Fail("the iterative writer differs from RapidJSON's");
    }
    if (!writable) {
        return;
    }
    std::string error;
    const auto reread = JsonUtil::TryParse<rapidjson::kParseFullPrecisionFlag>(written, error);
    std::string rewritten;
    if (!reread.has_value() || !JsonUtil::WriteCompact(*reread, rewritten) || rewritten != written) {
        Fuzz::Fail("written text does not read back to itself: " + error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = Fuzz::TextOf(data, size);
    std::string error;
    if (const auto parsed = JsonUtil::TryParse(text, error)) {
        CheckParsed(*parsed);
    }
    if (const auto kept = JsonUtil::TryParse<rapidjson::kParseNumbersAsStringsFlag>(text, error)) {
        CheckParsed(*kept);
    }
    return 0;
}
