// ReadStepTraceCsvDeviceIds, the reader of a rank's step_trace_time.csv: every id it gives is
// non-empty, and a file without a "Device_id" header field gives none.
//   input "Step,Device_id\n1,0\n2,1\n" -> {"0", "1"}

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/CsvUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/import/ProjectParserBase.h"

using namespace Vorn;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("step-trace");
    const std::string text = Fuzz::TextOf(data, size);
    const auto ids = Module::ProjectParserBase::ReadStepTraceCsvDeviceIds(scratch.Write(text));
    const std::string read = Fuzz::CsvTextAsRead(text);
    const std::string header = read.substr(0, read.find('\n'));
    bool hasColumn = false;
    for (const auto& field : StringUtil::SplitCsvLine(header)) {
        hasColumn = hasColumn || field == "Device_id";
    }
    if (!hasColumn && !ids.empty()) {
        Fuzz::Fail("ids without a Device_id column");
    }
    for (const auto& id : ids) {
        if (id.empty()) {
            Fuzz::Fail("an empty id");
        }
    }
    return 0;
}
