// The bytes as the CREATE VIEW text of a service database's curve view: a text read as a line
// curve is the builder's statement for the parts read out of it.
//   input: CREATE VIEW 'x_7_curve' AS SELECT timestamp - 5 as startTime,... -> {5, 7, "x"}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/inference/LineCurveView.h"

using namespace Vorn::Module::QLV;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Vorn::Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto view = ReadLineCurveView(text);
    if (!view) {
        return 0;
    }
    const std::string select =
        LineCurveSelect(view->name, static_cast<uint64_t>(view->trackId), static_cast<uint64_t>(view->offset));
    if (view->offset < 0 || view->trackId < 0 || view->name.find('\'') != std::string::npos ||
        text.find(select) == std::string::npos) {
        std::abort();
    }
    return 0;
}
