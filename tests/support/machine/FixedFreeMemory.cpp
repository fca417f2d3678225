// Test programs and the test backend read the machine's free memory as the number of bytes in
// $PENDRASK_TEST_FREE_MEMORY when it is set (ctest sets it for every test), so that a kept
// result is kept whatever the other tests running at the time hold: below a reserve the caches
// keep nothing, and tests of what they keep turned red when a sanitizer run filled the machine.
// A test of the budget itself still sets its own figure over this one.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Memory.h"

namespace {

std::optional<uint64_t> FixedFreeMemory()
{
    const char* text = std::getenv("PENDRASK_TEST_FREE_MEMORY");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<uint64_t>(bytes);
}

const bool fixedFreeMemorySet = [] {
    if (const auto bytes = FixedFreeMemory()) {
        Vorn::Platform::SetFreePhysicalMemoryOverride(bytes);
        return true;
    }
    return false;
}();

}  // namespace
