// The bytes as a stored lane digest (the blob beside an imported file's lane summary): a blob
// that parses walks to its end and writes back to the same bytes.
//   input: 03 01 04 02 00 02 06 ... -> height 3, id 0 held, 4 slices in two depths

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "modules/timeline/cache/LaneDigest.h"

using namespace Vorn::Module::Timeline;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Vorn::Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view blob(reinterpret_cast<const char*>(data), size);
    const auto digest = ParseLaneDigest(blob);
    if (!digest) {
        return 0;
    }
    uint64_t walked = 0;
    digest->ForEach(UINT64_MAX, [&walked](const SimpleSlice&) { ++walked; });
    uint64_t held = 0;
    for (const LaneDigest::Depth& depth : digest->depths) {
        held += depth.count;
    }
    if (walked != held || held > digest->sliceCount || SerializeLaneDigest(*digest) != blob) {
        std::abort();
    }
    return 0;
}
