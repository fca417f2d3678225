#pragma once
// The source and API data of the opened operator-profiling bin file: where each source file's
// text lies, the per-line counters of the API file block and the per-instruction counters of
// the API instruction block, in one of two layouts each:
//
//   fixed keys:    {"Files":[{"Source":"a.cpp","Lines":[{"Line":3,"Cycles":[1.5,2.0],
//                   "Instructions Executed":[4,5],"Address Range":[["0x1","0x8"]]}]}]}
//   typed columns: {"Files Dtype":{"Lines":{"Cycles":2,"Stall":100}},
//                   "Files":[{"Source":"a.cpp","Lines":[{"Cycles":[1.5,2.0],"Stall":{...}}]}]}
//
// Loaded once per import and read afterwards; every lookup returns copies. Source texts and
// the raw instruction text are read from the file again at each request, so they come back
// empty once the file is moved away while the lookups still answer from memory. No lock of
// its own: the parser holds its data lock around every call.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "modules/source/DataBlock.h"
#include "modules/source/GprSlotTracker.h"
#include "protocol/SourceApiRecords.h"

namespace Vorn::Module::Source {

class SourceApiData {
public:
    // Indexes the source-code blocks and loads the first API file and API instruction blocks.
    // False when the file does not open, a source-code block has an impossible start or a block
    // to load is over BLOCK_TEXT_LIMIT; `reason` (when given) then says which, for the user.
    bool LoadFromBinFile(const std::string& path, const std::vector<BlockPosition>& sourceBlocks,
                         const std::vector<BlockPosition>& apiFileBlocks,
                         const std::vector<BlockPosition>& apiInstructionBlocks, std::string* reason = nullptr);
    void Clear();

    // Source paths in byte order.
    std::vector<std::string> GetSourceFileNames() const;
    ColumnTypes GetFileDtypes() const { return lineColumnTypes; }
    std::string GetSourceCode(const std::string& sourceName, const std::string& binPath) const;
    // The fixed-key lines of one file for one core; lines without cycles and instructions on
    // the core are left out. Empty (logged) for an unknown core or file.
    std::vector<ApiLine> GetApiLines(const std::string& coreName, const std::string& sourceName) const;
    // The typed-column lines of one file for one core (the first core for an unknown name).
    std::vector<DynamicApiLine> GetDynamicApiLines(const std::string& coreName, const std::string& sourceName) const;

    std::vector<std::string> GetCores() const { return cores; }
    ColumnTypes GetInstructionDtypes() const { return instructionColumnTypes; }
    // The instruction block's JSON text as it is in the file (up to 200 MiB); empty without one.
    std::string GetApiInstructions(const std::string& binPath) const;
    std::vector<ApiInstruction> GetCoreApiInstructions(const std::string& coreName) const;
    std::vector<DynamicApiInstruction> GetDynamicApiInstructions(const std::string& coreName) const;
    // Every typed instruction with the position of the core's values in its per-core lists (the
    // first core's for an unknown name): what GetDynamicApiInstructions reduces, without the copy.
    template <typename Visit>
    void VisitDynamicApiInstructions(const std::string& coreName, Visit visit) const
    {
        const auto index = static_cast<size_t>(std::max<int64_t>(CoreIndex(coreName), 0));
        for (const DynamicApiInstruction& instruction : dynamicInstructions) {
            visit(instruction, index);
        }
    }
    // Why the typed instructions were not kept, when a register-view limit refused them; empty
    // otherwise.
    std::string GetInstructionError() const { return instructionError; }

    // The register view's bounds. No core keeps more registers alive at once, and no real
    // operator's view comes near the cells; a block that needs more is refused as a whole.
    static constexpr int32_t MAX_REGISTER_SLOTS = 1024;
    static constexpr int64_t MAX_REGISTER_CELLS = 2097152;

    // Visible for testing: the loaders of the two API block texts.
    void ParseApiFileJson(const std::string& text);
    void ParseApiInstructionsJson(const std::string& text);

private:
    using Value = rapidjson::Value;

    void ParseFixedFiles(const Value& files);
    std::vector<ApiLine> ParseFixedLines(const Value& lines) const;
    void ParseDynamicApiFile(const Value& root);
    void ParseDynamicFile(const Value& file);
    void ParseFixedInstructions(const Value& instructions);
    // Sorts the instructions by address, rewrites each one's "GPR Status" into register slots
    // and stores it.
    void ParseDynamicInstructions(rapidjson::Document& document);
    // Rewrites the instruction's "GPR Status" into its table of register slots, made with
    // `tableAllocator`; `cells` counts the slots of the block's tables so far.
    void ResolveGprStatus(Value& instruction, rapidjson::Document::AllocatorType& tableAllocator, int64_t& cells);
    void ParseDynamicInstruction(const Value& element);
    // Stores the listed columns of a line or instruction object by their type codes.
    static void StoreTypedColumns(const Value& object, const ColumnTypes& types, bool withJson,
                                  DynamicColumns& columns, std::unordered_map<std::string, StallDetail>& details);
    // The position of the core in `cores`; -1 when it is not there.
    int64_t CoreIndex(const std::string& coreName) const;

    std::map<std::string, BlockPosition> sourceFiles;
    std::map<std::string, std::vector<ApiLine>> fixedFiles;
    std::vector<ApiInstruction> fixedInstructions;
    std::vector<std::string> cores;
    std::vector<DynamicApiInstruction> dynamicInstructions;
    ColumnTypes instructionColumnTypes;
    std::unordered_map<std::string, std::vector<DynamicApiLine>> dynamicFiles;
    ColumnTypes lineColumnTypes;
    BlockPosition instructionBlockRange;
    GprSlotTracker gprTracker;
    std::string instructionError;
};

// ---- Value rules shared by lines and instructions (visible for testing) ----

// Not an object: percent 0, no details. "Percent" counts when it is a number with a fraction or
// an exponent within the float range, or a text holding such a number.
StallDetail ParseStallDetail(const rapidjson::Value& value);
// One float per element (one for a value that is not an array): numbers with a fraction or an
// exponent within the float range, else 0.
std::vector<float> ReadFloatArray(const rapidjson::Value& value);
// The one-element list of the value at `index` (the first value when the list is shorter);
// an empty list stays empty.
template <typename T>
std::vector<T> SelectCoreValue(const std::vector<T>& values, size_t index)
{
    if (values.empty()) {
        return {};
    }
    return {index < values.size() ? values[index] : values.front()};
}
bool HasArrayMember(const rapidjson::Value& object, const char* key);

}  // namespace Vorn::Module::Source
