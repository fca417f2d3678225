// The operator-binary container: the first-header check on the bytes as a file, and the
// block index over them. Every indexed range lies in the file after its own header, ranges
// of one type come in file order and never overlap, and a file whose first header does not
// carry the two marks never passes the check. The indexed file is then loaded as the source
// data (source paths, the API file and instruction blocks), and the bytes themselves are read as
// an API file and an instruction block text: every instruction lookup gives one value per list.
//   input <len=3 LE, type 2, pad 0, 0x5A, 0x5A> "abc" -> check passes, TIMELINE [12, 15)

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/source/SourceApiData.h"
#include "modules/source/SourceFileParser.h"

using namespace Vorn;
using Vorn::Module::Source::BlockIndex;
using Vorn::Module::Source::SourceApiData;
using Vorn::Module::Source::SourceFileParser;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("operator-binary");
    static SourceFileParser parser;
    const std::string bytes = Fuzz::TextOf(data, size);
    std::string error;
    const bool valid = parser.CheckBinFile(scratch.Write(bytes), error);
    const bool marked = size >= SourceFileParser::HEADER_BYTES && bytes[10] == 0x5A && bytes[11] == 0x5A;
    if (valid && !marked) {
        Fuzz::Fail("a file without the first-block marks passed the check");
    }
    if (!error.empty()) {
        Fuzz::Fail("the check wrote its error text");
    }

    std::istringstream stream(bytes);
    BlockIndex index;
    parser.BuildBlockIndex(stream, static_cast<int64_t>(size), index);
    for (const auto& [type, positions] : index) {
        int64_t previousEnd = 0;
        for (const auto& position : positions) {
            if (position.start < static_cast<int64_t>(SourceFileParser::HEADER_BYTES) ||
                position.start >= position.end || position.start < previousEnd) {
                Fuzz::Fail("a block range out of order or empty");
            }
            if (position.start > static_cast<int64_t>(size)) {
                Fuzz::Fail("a block starting beyond the file");
            }
            previousEnd = position.end;
        }
    }

    SourceApiData loadedFile;
    loadedFile.LoadFromBinFile(scratch.Write(bytes), index[Module::Source::SOURCE_CODE], index[Module::Source::API_FILE],
                         index[Module::Source::API_INSTRUCTION]);
    SourceApiData texts;
    texts.ParseApiFileJson(bytes);
    texts.ParseApiInstructionsJson(bytes);
    for (const SourceApiData* loaded : {&loadedFile, &texts}) {
        const auto cores = loaded->GetCores();
        const std::string core = cores.empty() ? "" : cores.back();
        for (const auto& instruction : loaded->GetDynamicApiInstructions(core)) {
            for (const auto& [name, values] : instruction.intColumns) {
                if (values.size() != 1) {
                    Fuzz::Fail("a reduced instruction column holds more than one value");
                }
            }
        }
        for (const auto& name : loaded->GetSourceFileNames()) {
            loaded->GetApiLines(core, name);
            loaded->GetDynamicApiLines(core, name);
        }
        loaded->GetCoreApiInstructions(core);
    }
    return 0;
}
