// The operator-binary container: the first-header check on the bytes as a file, and the
// block index over them. Every indexed range lies in the file after its own header, ranges
// of one type come in file order and never overlap, and a file whose first header does not
// carry the two marks never passes the check. The indexed file is then loaded as the source
// data (source paths, the API file and instruction blocks), and the bytes themselves are read as
// an API file and an instruction block text: every instruction lookup gives one value per list.
// The detail readers read the indexed file and the bytes as one block's text: load levels stay
// within 0 to 10, a paired vector operator keeps at most 127 cores, merges of a side with itself
// list each key once with zero differences, and every response writes a document. Every reader
// that refuses says why.
//   input <len=3 LE, type 2, pad 0, 0x5A, 0x5A> "abc" -> check passes, TIMELINE [12, 15)

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/source/DetailsCompare.h"
#include "modules/source/DetailsData.h"
#include "modules/source/InterCoreLoad.h"
#include "modules/source/RooflineParser.h"
#include "modules/source/SourceApiData.h"
#include "modules/source/SourceFileParser.h"

using namespace Vorn;
using Vorn::Module::Source::BlockIndex;
using Vorn::Module::Source::SourceApiData;
using Vorn::Module::Source::SourceFileParser;

namespace {

using namespace Vorn::Module::Source;
using namespace Vorn::Protocol;

void Written(const JsonResponse& response)
{
    if (!response.ToJson().has_value()) {
        Fuzz::Fail("a detail response wrote no document");
    }
}

// A refusal without its reason leaves the user with nothing to act on.
void Explained(bool read, const std::string& reason, const char* reader)
{
    if (!read && reason.empty()) {
        Fuzz::Fail(std::string(reader) + " refused without a reason");
    }
}

void CheckInterCoreLoad(const std::string& text)
{
    DetailsInterCoreLoadGraphResponse response;
    std::string reason;
    if (!InterCoreLoadAnalyzer().Analyze(text, response.graph, &reason)) {
        Explained(false, reason, "the inter-core load analysis");
        return;
    }
    if (response.graph.opType == "vector" && response.graph.opDetails.size() > 127) {
        Fuzz::Fail("a paired vector operator kept more than 127 cores");
    }
    for (const auto& core : response.graph.opDetails) {
        for (const auto& subCore : core.subCoreDetails) {
            for (const int32_t level : {subCore.cycles.level, subCore.throughput.level, subCore.cacheHitRate.level,
                                        subCore.simtVfInstructions.level}) {
                if (level < 0 || level > 10) {
                    Fuzz::Fail("a load level outside 0 to 10");
                }
            }
        }
    }
    response.graph.opDetails = MergeCoreLoadDetails(response.graph.opDetails, response.graph.opDetails);
    for (const auto& core : response.graph.opDetails) {
        for (const auto& subCore : core.subCoreDetails) {
            if (subCore.cycles.diff != 0 || subCore.simtVfInstructions.diff != 0) {
                Fuzz::Fail("a sub-core compared with itself differs");
            }
        }
    }
    Written(response);
}

// The readers of the indexed file, and each side merged with itself.
void ReadDetails(const std::string& path, const BlockIndex& index)
{
    DetailsBaseInfoResponse base;
    ReadDetailsBaseInfo(path, index, base.baseInfo.compare);
    Written(base);
    DetailsLoadInfo load;
    std::string reason;
    const bool loadRead = ReadDetailsLoadInfo(path, index, load, &reason);
    Explained(loadRead, reason, "the compute workload reader");
    if (loadRead) {
        DetailsLoadInfoResponse response;
        response.chartData = MergeLoadInfoItems(load.chartData.detailDataList, load.chartData.detailDataList);
        response.tableData = load.tableData;
        Written(response);
    }
    const std::string id = "0";
    DetailsMemoryGraphResponse graph;
    reason.clear();
    const bool graphRead = ReadDetailsMemoryGraph(id, path, index, graph.coreMemory, &reason);
    Explained(graphRead, reason, "the memory graph reader");
    if (graphRead) {
        graph.coreMemory = MergeMemoryGraphs(graph.coreMemory, graph.coreMemory);
        if (graph.coreMemory.size() > 1) {
            Fuzz::Fail("graphs of one block id merged into more than one core");
        }
        Written(graph);
    }
    DetailsMemoryTableResponse table;
    reason.clear();
    const bool tableRead = ReadDetailsMemoryTable(id, path, index, table.memoryTable, &reason);
    Explained(tableRead, reason, "the memory table reader");
    if (tableRead) {
        table.memoryTable = MergeMemoryTables(table.memoryTable, table.memoryTable);
        Written(table);
    }
    CheckInterCoreLoad(ReadFirstBlockText(path, index, INTER_CORE_LOAD));
    DetailsRooflineResponse roofline;
    RooflineParser().Parse(ReadFirstBlockText(path, index, DETAILS_ROOFLINE), roofline.roofline);
    Written(roofline);
}

// The bytes as the text of each detail block.
void ParseDetailTexts(const std::string& bytes)
{
    ParseLoadInfoData(bytes);
    CheckInterCoreLoad(bytes);
    RooflineData roofline;
    RooflineParser().Parse(bytes, roofline);
    std::string error;
    const auto document = JsonUtil::TryParse(bytes, error);
    if (!document.has_value()) {
        return;
    }
    ParseDetailsBaseInfo(*document);
    ParseDetailsMemoryGraph(*document);
    ParseDetailsMemoryTable(*document);
    ParseComputeUnitCycles(*document);
    CachelineRecordResponse cachelines;
    cachelines.records = bytes;
    Written(cachelines);
}

}  // namespace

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
    std::string damage;
    Explained(parser.BuildBlockIndex(stream, static_cast<int64_t>(size), index, &damage), damage, "the block index");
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
    std::string unloaded;
    Explained(loadedFile.LoadFromBinFile(scratch.Write(bytes), index[Module::Source::SOURCE_CODE],
                                         index[Module::Source::API_FILE], index[Module::Source::API_INSTRUCTION],
                                         &unloaded),
              unloaded, "the source data load");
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
    ReadDetails(scratch.Write(bytes), index);
    ParseDetailTexts(bytes);
    return 0;
}
