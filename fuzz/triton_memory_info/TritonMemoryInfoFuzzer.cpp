// "memory_info.json" of a Triton import: the bytes as the file, read and checked by
// TritonParser::ReadMemoryInfo. A file passes only when it is a JSON object with a "Header"
// holding a text "KernelName" and an array "Record"; the outcome text is "Success" or
// "Invalid Data".
//   input {"Header":{"KernelName":"k"},"Record":[]} -> Success

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/triton/TritonParser.h"

using namespace Vorn;
using Vorn::Module::Triton::TritonParser;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("triton-memory-info");
    const std::string text = Fuzz::TextOf(data, size);
    const auto result = TritonParser::ReadMemoryInfo(scratch.Write(text));
    if (result.message != (result.success ? "Success" : "Invalid Data")) {
        Fuzz::Fail("an unexpected outcome text: " + result.message);
    }
    if (!result.success) {
        return 0;
    }
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if (!document.has_value() || !document->IsObject() || !document->HasMember("Header") ||
        !(*document)["Header"].IsObject() || !(*document)["Header"].HasMember("KernelName") ||
        !(*document)["Header"]["KernelName"].IsString() || !document->HasMember("Record") ||
        !(*document)["Record"].IsArray()) {
        Fuzz::Fail("a file without the required root passed the check");
    }
    return 0;
}
