// The ftrace JSON candidate test on one file. A candidate needs a complete event and one of
// the two scheduler process names somewhere in the file (unless escapes spell them).
//   input "[{\"ph\":\"X\",\"pid\":\"CPU Scheduling\"}]" -> candidate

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
    static const Fuzz::ScratchFile scratch("ftrace-candidate");
    const std::string text = Fuzz::TextOf(data, size);
    if (!ProjectParserJson::IsFtraceJsonCandidate(scratch.Write(text)) || text.find('\\') != std::string::npos) {
        return 0;
    }
    const bool named = text.find("Process Scheduling") != std::string::npos ||
                       text.find("CPU Scheduling") != std::string::npos;
    if (!named || text.find('X') == std::string::npos) {
        Fuzz::Fail("a candidate without a complete event of a scheduler process");
    }
    return 0;
}
