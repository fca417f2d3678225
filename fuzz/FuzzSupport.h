#pragma once
// Shared set-up of the fuzz targets: the backend's plug-ins loaded, its log quiet.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vorn::Fuzz {

// Loads the registered plug-ins and sends the log, errors only, to
// $PENDRASK_FUZZ_LOG_DIR (default <temp>/pendrask-fuzz-log), once per process.
void PrepareBackend();

// The fuzzer's bytes as a text.
inline std::string TextOf(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Stops the run: a property the target checks does not hold.
[[noreturn]] void Fail(const std::string& what);

}  // namespace Vorn::Fuzz
