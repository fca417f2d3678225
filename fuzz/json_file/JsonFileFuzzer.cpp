// ReadJsonFile, the reader of JSON files from other tools (profiler information, metadata):
// a file parses exactly when the same text parses with TryParse (no byte-order mark is
// skipped here, so inputs starting with one are left aside), to the same value, and never
// nests deeper than the limit.
//   input "{\"rank_id\": 0}" -> written to a file, read, compared with TryParse's value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"

using namespace Vorn;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("file");
    const std::string text = Fuzz::TextOf(data, size);
    const rapidjson::Document read = JsonUtil::ReadJsonFile(scratch.Write(text));
    if (JsonUtil::NestingDepth(read) > JsonUtil::MAX_JSON_DEPTH) {
        Fuzz::Fail("a file value nests deeper than the limit");
    }
    if (JsonUtil::ByteOrderMarkLength(text) > 0) {
        return 0;
    }
    std::string error;
    const auto parsed = JsonUtil::TryParse(text, error);
    if (parsed.has_value() == read.HasParseError()) {
        Fuzz::Fail("the file and the text parse differently");
    }
    std::string fromFile;
    std::string fromText;
    if (parsed.has_value() &&
        (JsonUtil::WriteCompact(read, fromFile) != JsonUtil::WriteCompact(*parsed, fromText) || fromFile != fromText)) {
        Fuzz::Fail("the file and the text give different values");
    }
    return 0;
}
