// The head probes of the text-profiling import on one file: the graph-debug test, the
// simulation test and the CSV device id. A graph-debug answer needs a "[" as the first
// non-space byte and the marker text; a simulation answer needs "profilingType" in the file;
// a device id needs one of its two header columns.
//   input "[{\"pid\":\"a_brqGraph\"}]" -> graph-debug

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/import/ProjectParserJson.h"

using namespace Vorn;
using Module::ProjectParserJson;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("text-heads");
    const std::string text = Fuzz::TextOf(data, size);
    const std::string path = scratch.Write(text);
    if (ProjectParserJson::IsGraphDebugJson(path)) {
        const auto first = text.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos || text[first] != '[' || text.find("brqGraph\"") == std::string::npos) {
            Fuzz::Fail("graph-debug without an array head and its marker");
        }
    }
    if (ProjectParserJson::IsSimulationTraceFile(path) && text.find("profilingType") == std::string::npos) {
        Fuzz::Fail("simulation without profilingType");
    }
    // CSV quotes are not part of a header's name: `"Device Type"` and even the malformed
    // `Devic"e Type` name the column.
    std::string header = text.substr(0, text.find('\n'));
    std::erase(header, '"');
    const bool hasColumn =
        header.find("Device_id") != std::string::npos || header.find("Device Type") != std::string::npos;
    if (!hasColumn && !ProjectParserJson::ReadCsvDeviceId(path).empty()) {
        Fuzz::Fail("a device id without its column");
    }
    return 0;
}
