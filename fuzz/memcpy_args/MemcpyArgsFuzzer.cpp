// The args of an imported trace's copy slices (outside JSON from the trace files) through
// MemcpyService::ParseMemcpyArgs:
//   {"operation":"HtoD","size(B)":"4096"} -> operation "HtoD", 4096 bytes.
// Beyond "no crash": the size is never negative, and a text that is not a JSON object gives
// neither operation nor size.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/timeline/kernel/MemcpyService.h"

using namespace Vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    const std::string text = Fuzz::TextOf(data, size);
    const auto args = Module::Timeline::MemcpyService::ParseMemcpyArgs(text);
    if (args.size < 0) {
        Fuzz::Fail("a negative size");
    }
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if ((!document || !document->IsObject()) && (!args.operation.empty() || args.size != 0)) {
        Fuzz::Fail("a value from a text that is not an object");
    }
    return 0;
}
