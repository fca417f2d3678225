// The bytes as the attribute text of a dump event and of a memory block: the MALLOC/FREE
// reader, the block reader and writer, and the two host rewrites.
//   input: {"size":"8","total":"16"} -> size 8; as HOST_PINNED: {"size":"8","used":"16","pinned":"true"}

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/leaks/MemoryEvent.h"

using namespace Vorn;
using namespace Vorn::Module::Lodrin;

namespace {

bool IsObjectText(const std::string& text)
{
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    return document && document->IsObject();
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
    ParseMallocFreeAttrs(text);
    if (const auto block = ParseBlockAttrs(text)) {
        const std::string written = SerializeBlockAttrs(*block);
        const auto again = ParseBlockAttrs(written);
        if (!again || again->attributes != block->attributes ||
            (block->allocationId <= INT64_MAX && again->allocationId != block->allocationId)) {
            Fuzz::Fail("block attributes do not read back to themselves");
        }
    }
    MemoryEvent event;
    event.event = "MALLOC";
    event.eventType = EVENT_TYPE_HOST_PINNED;
    event.attr = text;
    event.RewriteHostPinned();
    if (event.eventType != EVENT_TYPE_HOST || !IsObjectText(event.attr) ||
        !ParseMallocFreeAttrs(event.attr).has_value()) {
        Fuzz::Fail("a pinned host event did not become a host event with an object attribute");
    }
    if (event.MoveHostTotalToUsed() && !IsObjectText(event.attr)) {
        Fuzz::Fail("moving the host total broke the attribute object");
    }
    return 0;
}
