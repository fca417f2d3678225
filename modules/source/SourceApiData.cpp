/*
 * Loads the source positions and API counters of a profiling bin file into memory and answers
 * per-core lookups from them. LoadFromBinFile indexes the source blocks, then passes two JSON
 * texts to ParseApiFileJson and ParseApiInstructionsJson, which take the typed layout when a
 * "Dtype" member is present and the fixed-key layout otherwise. Both typed paths store through
 * StoreTypedColumns, and their lookups cut the lists down to one core with ReduceColumns. Typed
 * instructions pass the register tracker in address order, because its state carries over from one
 * to the next. Loading mostly adds to what the members hold, so Clear has to run between two
 * files.
 */
#include "modules/source/SourceApiData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <tuple>

#include "common/JsonUtil.h"
#include "common/SafeFile.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Source {

using Server::ServerLog;
using Value = rapidjson::Value;

namespace {

// A source-code block opens with a path field of this size and its text follows directly: for a
// block starting at byte 100 the text starts at 4196.
constexpr int64_t PATH_FIELD_BYTES = 4096;
// Converting a double beyond this to float is undefined in C++, so the readers compare against it
// before they cast.
constexpr double FLOAT_LIMIT = std::numeric_limits<float>::max();

// Keeps only pairs of two texts and drops the rest: [["0x1","0x8"],["0x9"]] gives one range. The
// caller has to make sure that `ranges` is an array.
std::vector<AddressRange> ParseAddressRanges(const Value& ranges)
{
    std::vector<AddressRange> parsed;
    for (const Value& range : ranges.GetArray()) {
        if (range.IsArray() && range.Size() == 2 && range[0].IsString() && range[1].IsString()) {
            parsed.push_back({range[0].GetString(), range[1].GetString()});
        }
    }
    return parsed;
}

// RapidJSON stores 2 as an integer, for which IsDouble is false, so 2 reads as 0 while 2.0 reads
// as 2.
float ReadFloat(const Value& value)
{
    return value.IsDouble() && std::fabs(value.GetDouble()) <= FLOAT_LIMIT ? static_cast<float>(value.GetDouble())
                                                                          : 0.0F;
}

// IsInt covers signed 32-bit integers: 2147483648 and 1.0 both read as 0.
int32_t ReadInt(const Value& value)
{
    return value.IsInt() ? value.GetInt() : 0;
}

// Passing the length keeps a NUL character inside the text from cutting it short.
std::string ReadText(const Value& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

// One element per array element, or one for a value that is not an array.
template <typename T, typename Read>
std::vector<T> ReadEach(const Value& value, Read read)
{
    std::vector<T> values;
    // A single value becomes a one-element list, and SelectCoreValue falls back to the first
    // element, so a plain 7 counts as 7 for each core.
    if (!value.IsArray()) {
        values.push_back(read(value));
        return values;
    }
    values.reserve(value.Size());
    // An element of the wrong type gets the reader's default and is not skipped, because positions
    // are core indexes: [4,"x",5] read as integers gives 4, 0, 5.
    for (const Value& element : value.GetArray()) {
        values.push_back(read(element));
    }
    return values;
}

// The text as a double by the standard conversion; nothing when it holds no finite number.
std::optional<double> TextToDouble(const std::string& text)
{
    // std::stod throws when the text does not start with a number or the number does not fit a
    // double, and both end as nothing. It ignores what follows the number, so "12.5%" gives 12.5.
    // It also accepts "inf" and "nan", which the finite test turns away.
    try {
        const double value = std::stod(text);
        if (std::isfinite(value)) {
            return value;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Text is more lenient than a JSON number here: "12" reads as 12, while a bare integer 12 is
// neither a double nor a text and reads as 0. A text such as "1e39" fits a double but not a float,
// so it is logged and reads as 0.
float ReadPercent(const Value& percent)
{
    if (percent.IsDouble()) {
        return ReadFloat(percent);
    }
    if (!percent.IsString()) {
        return 0.0F;
    }
    const auto value = TextToDouble(percent.GetString());
    if (!value.has_value()) {
        return 0.0F;
    }
    if (std::fabs(*value) > FLOAT_LIMIT) {
        ServerLog::Error("Value out of range.");
        return 0.0F;
    }
    return static_cast<float>(*value);
}

// Returns nullptr both for a value that is not an object and for a missing key, so callers can
// pass array elements without testing their type. The pointer leads into the document and must not
// be used after that part of it is replaced.
const Value* FindMember(const Value& object, const char* key)
{
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() ? &member->value : nullptr;
}

// Leaves `target` as it was when the key is missing or not a text, so the record keeps its
// default.
void AssignStringMember(const Value& object, const char* key, std::string& target)
{
    const Value* member = FindMember(object, key);
    if (member != nullptr && member->IsString()) {
        target.assign(member->GetString(), member->GetStringLength());
    }
}

// Skips elements that are not 32-bit integers and puts no 0 in their place: [4,"x",5] appends 4
// and 5.
void AppendIntArrayMember(const Value& object, const char* key, std::vector<int32_t>& target)
{
    const Value* member = FindMember(object, key);
    if (member == nullptr || !member->IsArray()) {
        return;
    }
    for (const Value& element : member->GetArray()) {
        if (element.IsInt()) {
            target.push_back(element.GetInt());
        }
    }
}

// A text that does not parse gives a default document, which is a JSON null; the IsObject test of
// both callers then stops the load of that block.
rapidjson::Document ParseQuietly(const std::string& text)
{
    std::string error;
    auto parsed = JsonUtil::TryParse(text, error);
    return parsed.has_value() ? std::move(*parsed) : rapidjson::Document();
}

// A copy of the columns with each per-core list reduced to the core; empty lists left out.
template <typename List>
void ReduceTable(const std::unordered_map<std::string, List>& from, std::unordered_map<std::string, List>& to,
                 size_t index)
{
    // With index 1 a column {1.5, 2.0} becomes {2.0}. As empty lists are skipped, a column in a
    // fresh `to` holds exactly one value, and readers can take the first without a size test.
    for (const auto& [name, values] : from) {
        if (!values.empty()) {
            to.emplace(name, SelectCoreValue(values, index));
        }
    }
}

// Covers the four column tables but not the stall details, which have no per-core lists; callers
// copy those whole.
void ReduceColumns(const DynamicColumns& from, DynamicColumns& to, size_t index)
{
    ReduceTable(from.textColumns, to.textColumns, index);
    ReduceTable(from.intColumns, to.intColumns, index);
    ReduceTable(from.floatColumns, to.floatColumns, index);
    ReduceTable(from.jsonColumns, to.jsonColumns, index);
}

}  // namespace

// Serves as the guard before operator[] and GetArray, which RapidJSON allows only on an existing
// member and on an array.
bool HasArrayMember(const Value& object, const char* key)
{
    const Value* member = FindMember(object, key);
    return member != nullptr && member->IsArray();
}

std::vector<float> ReadFloatArray(const Value& value)
{
    return ReadEach<float>(value, ReadFloat);
}

// {"Percent":"12.5","Details":{"a":3,"b":1.5}} gives percent 12.5 and the details a = 3 and b = 0.
// A count that is not an integer is logged but keeps its name and its place in the order.
StallDetail ParseStallDetail(const Value& value)
{
    StallDetail detail;
    if (!value.IsObject()) {
        return detail;
    }
    if (const Value* percent = FindMember(value, "Percent")) {
        detail.percent = ReadPercent(*percent);
    }
    const Value* details = FindMember(value, "Details");
    if (details == nullptr || !details->IsObject()) {
        return detail;
    }
    for (const auto& member : details->GetObject()) {
        int32_t count = 0;
        if (member.value.IsInt()) {
            count = member.value.GetInt();
        } else {
            ServerLog::Error("JSON is not a int when getting int without key. Returning 0.");
        }
        detail.details.emplace_back(std::string(member.name.GetString(), member.name.GetStringLength()), count);
    }
    return detail;
}

// ---- Loading ----

bool SourceApiData::LoadFromBinFile(const std::string& path, const std::vector<BlockPosition>& sourceBlocks,
                                    const std::vector<BlockPosition>& apiFileBlocks,
                                    const std::vector<BlockPosition>& apiInstructionBlocks, std::string* reason)
{
    // Returns false itself, so each refusal is a single return statement; the text is dropped when
    // the caller gave no `reason`.
    const auto refuse = [reason](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return false;
    };
    std::ifstream stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        ServerLog::Error("Can't open file, please check file exist or not, file name: ", path);
        return refuse(DescribeUnopenedFile(path));
    }
    // Blocks too large to load fail the load: empty cores and lines would pass for a file
    // without them.
    const std::pair<const std::vector<BlockPosition>*, const char*> loaded[] = {{&apiFileBlocks, "API file"},
                                                                                {&apiInstructionBlocks, "instruction"}};
    // Only the first block of either kind is loaded, so only that one is measured. The check runs
    // before any member is filled. An empty description means that the block fits.
    for (const auto& [blocks, what] : loaded) {
        if (!blocks->empty()) {
            if (std::string oversized = DescribeOversizedBlock(blocks->front(), what, path); !oversized.empty()) {
                ServerLog::Error("Data size of content exceeds % bytes when get content string from bin file",
                                 BLOCK_TEXT_LIMIT);
                return refuse(std::move(oversized));
            }
        }
    }
    for (const BlockPosition& block : sourceBlocks) {
        // The upper bound keeps start + PATH_FIELD_BYTES within 64 bits: the largest start let
        // through gives exactly the int64 maximum.
        if (block.start < 0 || block.start > std::numeric_limits<int64_t>::max() - PATH_FIELD_BYTES) {
            ServerLog::Error("Start position: ", std::to_string(block.start),
                             " is illegal at covert to data in source file.");
            return refuse("The source code block at byte " + std::to_string(block.start) + " of " + path +
                          " starts where no block can.");
        }
        std::array<char, PATH_FIELD_BYTES> field{};
        stream.seekg(block.start, std::ios::beg);
        stream.read(field.data(), field.size());
        // A short read ends the indexing but not the load: the files found so far stay, and the
        // API blocks are still tried. The stream has to be cleared because they are read through
        // it, and a stream in a failed state refuses further reads.
        if (!stream || stream.gcount() != PATH_FIELD_BYTES) {
            ServerLog::Error("Failed to read file path buffer.");
            stream.clear();
            break;
        }
        // A path that fills the field without a NUL is taken at its full 4096 characters, since
        // std::find then returns the end.
        const auto nul = std::find(field.begin(), field.end(), '\0');
        // The stored range skips the path field, so GetSourceCode reads just the text. A path that
        // occurs twice keeps the position of the later block.
        sourceFiles[std::string(field.begin(), nul)] = {block.start + PATH_FIELD_BYTES, block.end};
    }
    // The two JSON loaders report nothing back: a block that cannot be parsed leaves its tables
    // empty or partly filled, and the load still succeeds.
    if (!apiFileBlocks.empty()) {
        ParseApiFileJson(GetContentString(stream, apiFileBlocks.front(), BLOCK_TEXT_LIMIT));
    }
    if (!apiInstructionBlocks.empty()) {
        // Kept after the load because GetApiInstructions reads the same bytes from the file again.
        instructionBlockRange = apiInstructionBlocks.front();
        ParseApiInstructionsJson(GetContentString(stream, instructionBlockRange, BLOCK_TEXT_LIMIT));
    }
    return true;
}

// Resets all data members, the tracker included, so that register slots and progress of one file
// do not run on into the next. A new member has to be added here as well.
void SourceApiData::Clear()
{
    sourceFiles.clear();
    fixedFiles.clear();
    fixedInstructions.clear();
    cores.clear();
    dynamicInstructions.clear();
    instructionColumnTypes.clear();
    dynamicFiles.clear();
    lineColumnTypes.clear();
    instructionBlockRange = {};
    gprTracker.Clear();
    instructionError.clear();
}

// ---- The API file block ----

void SourceApiData::ParseApiFileJson(const std::string& text)
{
    try {
        const rapidjson::Document document = ParseQuietly(text);
        if (!document.IsObject()) {
            return;
        }
        // The mere presence of the key picks the typed layout. If its content turns out unusable,
        // the fixed-key layout is not tried instead.
        if (document.HasMember("Files Dtype")) {
            ParseDynamicApiFile(document);
        } else if (HasArrayMember(document, "Files")) {
            ParseFixedFiles(document["Files"]);
        }
    } catch (const std::exception& failure) {
        ServerLog::Error("Can't parse api file,not json.Error is ", failure.what());
    }
}

void SourceApiData::ParseFixedFiles(const Value& files)
{
    // Collected aside and swapped in at the end, so an exception on the way leaves the earlier
    // table in place. When two entries name the same source, the later one replaces the earlier.
    std::map<std::string, std::vector<ApiLine>> parsed;
    for (const Value& file : files.GetArray()) {
        const Value* source = FindMember(file, "Source");
        if (source != nullptr && source->IsString() && HasArrayMember(file, "Lines")) {
            parsed[ReadText(*source)] = ParseFixedLines(file["Lines"]);
        }
    }
    fixedFiles = std::move(parsed);
}

std::vector<ApiLine> SourceApiData::ParseFixedLines(const Value& lines) const
{
    std::vector<ApiLine> parsed;
    for (const Value& line : lines.GetArray()) {
        const Value* number = FindMember(line, "Line");
        // The fixed layout needs all four keys with their proper types; one that is missing or
        // mistyped drops the whole line, where the typed layout just leaves out the column.
        if (!HasArrayMember(line, "Address Range") || !HasArrayMember(line, "Cycles") ||
            !HasArrayMember(line, "Instructions Executed") || number == nullptr || !number->IsInt()) {
            continue;
        }
        ApiLine record;
        record.addressRange = ParseAddressRanges(line["Address Range"]);
        // Integers count here, unlike in ReadFloat: 2 becomes 2.0. Other types become 0 to keep
        // the core positions.
        for (const Value& cycle : line["Cycles"].GetArray()) {
            record.cycles.push_back(cycle.IsNumber() ? static_cast<float>(cycle.GetDouble()) : 0.0F);
        }
        record.instructionsExecuted = ReadEach<int32_t>(line["Instructions Executed"], ReadInt);
        record.line = number->GetInt();
        parsed.push_back(std::move(record));
    }
    return parsed;
}

void SourceApiData::ParseDynamicApiFile(const Value& root)
{
    // Without a "Lines" type table no column could be interpreted, so the files are not read at
    // all.
    const Value* lineTypes = FindMember(root["Files Dtype"], "Lines");
    if (lineTypes == nullptr) {
        return;
    }
    // The types have to be complete before the first file is parsed, because StoreTypedColumns
    // goes through this table and not through the line's own keys.
    if (lineTypes->IsObject()) {
        for (const auto& column : lineTypes->GetObject()) {
            if (column.value.IsInt()) {
                lineColumnTypes[ReadText(column.name)] = column.value.GetInt();
            }
        }
    }
    if (HasArrayMember(root, "Files")) {
        for (const Value& file : root["Files"].GetArray()) {
            ParseDynamicFile(file);
        }
    }
}

void SourceApiData::ParseDynamicFile(const Value& file)
{
    const Value* source = FindMember(file, "Source");
    if (source == nullptr || !HasArrayMember(file, "Lines")) {
        return;
    }
    const std::string name = ReadText(*source);
    // ReadText gives an empty text for a "Source" that is not a text, so this covers both a
    // nameless and a mistyped source.
    if (name.empty()) {
        return;
    }
    // Entries with the same source add up here: the lines of a second one are appended to those of
    // the first. The name is entered even if none of its lines is usable.
    auto& records = dynamicFiles[name];
    for (const Value& line : file["Lines"].GetArray()) {
        if (!line.IsObject()) {
            continue;
        }
        DynamicApiLine record;
        if (HasArrayMember(line, "Address Range")) {
            record.addressRange = ParseAddressRanges(line["Address Range"]);
        }
        // The false leaves JSON columns out of file lines; they are kept for instructions only.
        StoreTypedColumns(line, lineColumnTypes, false, record, record.columnDetails);
        records.push_back(std::move(record));
    }
}

void SourceApiData::StoreTypedColumns(const Value& object, const ColumnTypes& types, bool withJson,
                                      DynamicColumns& columns, std::unordered_map<std::string, StallDetail>& details)
{
    // The type table decides what is stored: a key it does not list is ignored, and a listed
    // column that the object lacks gets no entry, not an empty list.
    for (const auto& [column, code] : types) {
        const Value* value = FindMember(object, column.c_str());
        if (value == nullptr) {
            continue;
        }
        switch (static_cast<ApiColumnType>(code)) {
            case ApiColumnType::INTEGER:
                columns.intColumns[column] = ReadEach<int32_t>(*value, ReadInt);
                break;
            case ApiColumnType::FLOAT:
            case ApiColumnType::FLOAT_ALT:
                columns.floatColumns[column] = ReadFloatArray(*value);
                break;
            case ApiColumnType::TEXT:
                columns.textColumns[column] = ReadEach<std::string>(*value, ReadText);
                break;
            case ApiColumnType::JSON:
                if (withJson) {
                    // The whole value becomes one text even when it is an array, so
                    // SelectCoreValue returns the same text for each core. The text is a copy and
                    // does not depend on the document, which the register tables rely on.
                    columns.jsonColumns[column] = {JsonUtil::ToString(*value)};
                }
                break;
            case ApiColumnType::STALL_DETAIL:
                details[column] = ParseStallDetail(*value);
                break;
            // A code outside the known column types skips that column and leaves the others
            // unaffected.
            default:
                break;
        }
    }
}

// ---- Lookups ----

int64_t SourceApiData::CoreIndex(const std::string& coreName) const
{
    // The position found here is the index into the per-core lists. If a name occurs twice, the
    // first position counts.
    const auto found = std::find(cores.begin(), cores.end(), coreName);
    return found != cores.end() ? found - cores.begin() : -1;
}

std::vector<std::string> SourceApiData::GetSourceFileNames() const
{
    std::vector<std::string> names;
    names.reserve(sourceFiles.size());
    for (const auto& entry : sourceFiles) {
        names.push_back(entry.first);
    }
    return names;
}

// Memory holds just the byte range of a source, so `binPath` has to name the file that was loaded;
// another file would give whatever bytes lie in that range.
std::string SourceApiData::GetSourceCode(const std::string& sourceName, const std::string& binPath) const
{
    const auto found = sourceFiles.find(sourceName);
    if (found == sourceFiles.end()) {
        ServerLog::Warn("Don't exist the specified file ", sourceName);
        return {};
    }
    std::ifstream stream = OpenReadFileSafely(binPath, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        ServerLog::Error("Failed to open file when get source code by name, file name is ", binPath);
        return {};
    }
    return GetContentString(stream, found->second, BLOCK_TEXT_LIMIT);
}

std::vector<ApiLine> SourceApiData::GetApiLines(const std::string& coreName, const std::string& sourceName) const
{
    // An unknown core ends the lookup here, while the typed lookups fall back to the first core.
    const int64_t position = CoreIndex(coreName);
    if (position < 0) {
        ServerLog::Error("Can't find the specified core name: ", coreName);
        return {};
    }
    const auto file = fixedFiles.find(sourceName);
    if (file == fixedFiles.end()) {
        ServerLog::Warn("The specified file doesn't exist in api files, and source name is ", sourceName);
        return {};
    }
    const auto index = static_cast<size_t>(position);
    std::vector<ApiLine> lines;
    for (const ApiLine& line : file->second) {
        // A list too short for this core drops the line; the first core's value is not borrowed as
        // in SelectCoreValue.
        if (line.cycles.size() <= index || line.instructionsExecuted.size() <= index) {
            continue;
        }
        const float cycles = line.cycles[index];
        const int32_t executed = line.instructionsExecuted[index];
        // With cycles [1.5, 0.0] and executions [4, 0], core 0 gets the line with 1.5 and 4, and
        // core 1 does not get it. One value other than 0 is enough to keep a line.
        if (executed == 0 && cycles == 0.0F) {
            continue;
        }
        lines.push_back({line.line, {cycles}, {executed}, line.addressRange});
    }
    return lines;
}

std::vector<DynamicApiLine> SourceApiData::GetDynamicApiLines(const std::string& coreName,
                                                              const std::string& sourceName) const
{
    const auto file = dynamicFiles.find(sourceName);
    if (file == dynamicFiles.end()) {
        return {};
    }
    // CoreIndex gives -1 for an unknown name, and the maximum turns that into 0, the first core.
    const auto index = static_cast<size_t>(std::max<int64_t>(CoreIndex(coreName), 0));
    std::vector<DynamicApiLine> lines;
    lines.reserve(file->second.size());
    for (const DynamicApiLine& line : file->second) {
        DynamicApiLine reduced;
        ReduceColumns(line, reduced, index);
        // Address ranges and stall details belong to the line as a whole, so they are copied
        // without reduction.
        reduced.addressRange = line.addressRange;
        reduced.columnDetails = line.columnDetails;
        lines.push_back(std::move(reduced));
    }
    return lines;
}

// ---- The API instruction block ----

namespace {

// Sort key of an instruction: elements without a text "Address" come first.
struct AddressKey {
    bool hasAddress = false;
    uint64_t address = 0;
    // The element's place before sorting, so that small keys are sorted and the JSON values are
    // moved just once afterwards.
    size_t position = 0;
};

// Base 16 accepts the text with or without the prefix: "0x10" and "10" both give 16.
AddressKey MakeAddressKey(const Value& element, size_t position)
{
    const Value* address = FindMember(element, "Address");
    if (address == nullptr || !address->IsString()) {
        return {false, 0, position};
    }
    // Throws "stoull" for a text without hexadecimal digits or beyond 64 bits.
    return {true, std::stoull(address->GetString(), nullptr, 16), position};
}

// Orders the array by address; each address text is converted once.
void SortByAddress(Value& instructions, rapidjson::Document::AllocatorType& allocator)
{
    // With fewer than two elements no address is converted, so a single instruction is kept even
    // if its address text would make stoull throw.
    if (instructions.Size() < 2) {
        return;
    }
    std::vector<AddressKey> keys;
    keys.reserve(instructions.Size());
    for (rapidjson::SizeType i = 0; i < instructions.Size(); ++i) {
        keys.push_back(MakeAddressKey(instructions[i], i));
    }
    // The addresses "0x20", none and "0x8" end up as none, "0x8", "0x20"; comparing them as text
    // would put "0x20" before "0x8". The stable sort keeps instructions with equal addresses in
    // their original order.
    std::stable_sort(keys.begin(), keys.end(), [](const AddressKey& left, const AddressKey& right) {
        return std::tie(left.hasAddress, left.address) < std::tie(right.hasAddress, right.address);
    });
    Value sorted(rapidjson::kArrayType);
    sorted.Reserve(instructions.Size(), allocator);
    for (const AddressKey& key : keys) {
        // PushBack takes the value over and leaves a null in the old array. That is harmless
        // because each position occurs in exactly one key.
        sorted.PushBack(instructions[static_cast<rapidjson::SizeType>(key.position)].Move(), allocator);
    }
    instructions = std::move(sorted);
}

// A register-view bound refused the block; its text is what the user is told.
class RegisterViewLimit : public std::length_error {
public:
    using std::length_error::length_error;
};

// One register of one instruction. The defaults, an empty name and zeros, are also what an
// unoccupied slot shows in the finished table.
struct RegisterEntry {
    std::string name;
    int32_t length = 0;
    int32_t state = 0;
    int32_t progress = 0;
    int32_t slot = 0;
};

int32_t ReadIntMember(const Value& object, const char* key)
{
    const Value* member = FindMember(object, key);
    return member != nullptr ? ReadInt(*member) : 0;
}

}  // namespace

void SourceApiData::ParseApiInstructionsJson(const std::string& text)
{
    try {
        // Not const, because the typed layout sorts the instructions and rewrites their register
        // lists inside this document.
        rapidjson::Document document = ParseQuietly(text);
        if (!document.IsObject()) {
            return;
        }
        if (HasArrayMember(document, "Cores")) {
            // The order of these names defines the core index for both layouts and for the file
            // lines too. A name that is not a text is stored empty so that the later ones keep
            // their index.
            for (const Value& core : document["Cores"].GetArray()) {
                cores.push_back(ReadText(core));
            }
        }
        if (document.HasMember("Instructions Dtype")) {
            ParseDynamicInstructions(document);
        } else if (HasArrayMember(document, "Instructions")) {
            ParseFixedInstructions(document["Instructions"]);
        }
    } catch (const RegisterViewLimit& limit) {
        // This handler has to stay ahead of the one for std::exception, from which
        // RegisterViewLimit derives; otherwise the limit text would not reach GetInstructionError.
        ServerLog::Error("Can't parse api instr,not json.Error is ", limit.what());
        // Instructions stored before the limit was met are discarded, so the result is either the
        // full list or an empty one with a reason.
        dynamicInstructions.clear();
        instructionError = limit.what();
    } catch (const std::exception& failure) {
        // Instructions stored before the failure stay. An address that cannot be converted fails
        // during sorting, before the first typed instruction of the block is stored.
        ServerLog::Error("Can't parse api instr,not json.Error is ", failure.what());
    }
}

// Keeps the order of the block, without sorting by address. A missing key leaves the field at its
// default, and an element that is not an object is skipped.
void SourceApiData::ParseFixedInstructions(const Value& instructions)
{
    for (const Value& element : instructions.GetArray()) {
        if (!element.IsObject()) {
            continue;
        }
        ApiInstruction record;
        AssignStringMember(element, "Address", record.address);
        AssignStringMember(element, "Source", record.source);
        AssignStringMember(element, "ZorbelC Inner Code", record.zorbelCInnerCode);
        AssignStringMember(element, "Pipe", record.pipe);
        AppendIntArrayMember(element, "Cycles", record.cycles);
        AppendIntArrayMember(element, "Instructions Executed", record.instructionsExecuted);
        AppendIntArrayMember(element, "RealStallCycles", record.realStallCycles);
        AppendIntArrayMember(element, "TheoreticalStallCycles", record.theoreticalStallCycles);
        fixedInstructions.push_back(std::move(record));
    }
}

void SourceApiData::ParseDynamicInstructions(rapidjson::Document& document)
{
    const Value* columnTypes = FindMember(document["Instructions Dtype"], "Instructions");
    if (columnTypes == nullptr) {
        return;
    }
    if (columnTypes->IsObject()) {
        for (const auto& column : columnTypes->GetObject()) {
            if (column.value.IsInt()) {
                instructionColumnTypes[ReadText(column.name)] = column.value.GetInt();
            }
        }
    }
    if (!HasArrayMember(document, "Instructions")) {
        return;
    }
    Value& instructions = document["Instructions"];
    // Sorting has to come before the loop: the slot and progress of a register depend on the
    // instructions the tracker has already seen.
    SortByAddress(instructions, document.GetAllocator());
    dynamicInstructions.reserve(dynamicInstructions.size() + instructions.Size());
    int64_t cells = 0;
    for (Value& element : instructions.GetArray()) {
        // One instruction's slot table lives only until the instruction is stored: the tables
        // of a whole block take many times the memory of its text.
        rapidjson::Document table;
        // The order of the steps matters: the list is rewritten into slots, the instruction is
        // stored with the slots as JSON text, and then the list is set to null, because its memory
        // ends with this round of the loop.
        ResolveGprStatus(element, table.GetAllocator(), cells);
        ParseDynamicInstruction(element);
        if (HasArrayMember(element, "GPR Status")) {
            element["GPR Status"].SetNull();  // its values go with `table`
        }
    }
}

void SourceApiData::ParseDynamicInstruction(const Value& element)
{
    if (!element.IsObject()) {
        return;
    }
    DynamicApiInstruction record;
    // The true keeps JSON columns, so "GPR Status" is stored as text if the type table lists it as
    // a JSON column.
    StoreTypedColumns(element, instructionColumnTypes, true, record, record.columnDetails);
    dynamicInstructions.push_back(std::move(record));
}


// Turns a list of registers into a table indexed by slot. Registers in slots 0 and 2 give three
// entries, the one at 1 with an empty name and zeros. An instruction without the list is left
// alone and does not advance the tracker.
void SourceApiData::ResolveGprStatus(Value& instruction, rapidjson::Document::AllocatorType& tableAllocator,
                                     int64_t& cells)
{
    if (!HasArrayMember(instruction, "GPR Status")) {
        return;
    }
    Value& registers = instruction["GPR Status"];
    // Starting at -1 makes a list without usable registers an empty table that adds 0 cells.
    int32_t maxSlot = -1;
    std::vector<RegisterEntry> entries;
    for (const Value& reg : registers.GetArray()) {
        if (!reg.IsObject()) {
            continue;
        }
        RegisterEntry entry;
        if (const Value* name = FindMember(reg, "regIndex")) {
            entry.name = ReadText(*name);
        }
        const int32_t survival = ReadIntMember(reg, "survivalTime");
        entry.state = ReadIntMember(reg, "regStatus");
        entry.slot = gprTracker.AssignSlot(entry.name);
        // Slots 0 to 1023 pass and 1024 is refused. Testing before `maxSlot` is updated also
        // bounds the table built below to 1024 entries.
        if (entry.slot >= MAX_REGISTER_SLOTS) {
            throw RegisterViewLimit("The register view holds at most " + std::to_string(MAX_REGISTER_SLOTS) +
                                    " registers alive at once; the instructions keep more alive.");
        }
        // The length has to be known before the progress, because Advance takes it as an argument.
        entry.length = gprTracker.GetLength(entry.name, survival);
        entry.progress = gprTracker.Advance(entry.name, entry.length);
        maxSlot = std::max(maxSlot, entry.slot);
        entries.push_back(std::move(entry));
    }
    // Gaps count as well: a highest slot of 2 costs 3 cells. The total runs over the whole block,
    // and exactly 2097152, or 2048 full tables of 1024 slots, is still accepted. The test comes
    // before the memory for the table is taken.
    cells += maxSlot + 1;
    if (cells > MAX_REGISTER_CELLS) {
        throw RegisterViewLimit("The register view holds at most " + std::to_string(MAX_REGISTER_CELLS) +
                                " register slots over all instructions; the instructions need more.");
    }
    // Sorting by slot fixes the order in which registers are released below, so it does not depend
    // on the order of the input list.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RegisterEntry& left, const RegisterEntry& right) { return left.slot < right.slot; });
    std::vector<RegisterEntry> table(static_cast<size_t>(maxSlot + 1));
    for (RegisterEntry& entry : entries) {
        // Release waits until all registers of the instruction have their slots, so a slot given
        // up here cannot go to another register of the same instruction. It also has to come
        // before the move, which takes the name out of `entry`.
        gprTracker.ReleaseIfEnded(entry.name);
        table[static_cast<size_t>(entry.slot)] = std::move(entry);
    }
    Value rewritten(rapidjson::kArrayType);
    rewritten.Reserve(static_cast<rapidjson::SizeType>(table.size()), tableAllocator);
    for (const RegisterEntry& entry : table) {
        Value slot(rapidjson::kObjectType);
        // The allocator argument makes RapidJSON copy the name; a mere reference would dangle once
        // `table` is destroyed at the end of this method.
        slot.AddMember("name",
                       Value(entry.name.c_str(), static_cast<rapidjson::SizeType>(entry.name.size()), tableAllocator),
                       tableAllocator);
        slot.AddMember("state", entry.state, tableAllocator);
        slot.AddMember("progress", entry.progress, tableAllocator);
        slot.AddMember("length", entry.length, tableAllocator);
        rewritten.PushBack(slot, tableAllocator);
    }
    // From here on the instruction refers to memory of `tableAllocator`, so the caller has to drop
    // the list before that allocator goes.
    registers = std::move(rewritten);
}

std::string SourceApiData::GetApiInstructions(const std::string& binPath) const
{
    std::ifstream stream = OpenReadFileSafely(binPath, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        ServerLog::Error("Failed to open file when parse source instructions, file name is ", binPath);
        return {};
    }
    // This is the text from the file, so it shows neither the sorting by address nor the register
    // slots that the parsed instructions have.
    return GetContentString(stream, instructionBlockRange, RAW_INSTRUCTION_TEXT_LIMIT);
}

std::vector<ApiInstruction> SourceApiData::GetCoreApiInstructions(const std::string& coreName) const
{
    // An unknown core name selects the first core, as in the typed lookups.
    const auto index = static_cast<size_t>(std::max<int64_t>(CoreIndex(coreName), 0));
    std::vector<ApiInstruction> reduced;
    reduced.reserve(fixedInstructions.size());
    for (const ApiInstruction& instruction : fixedInstructions) {
        ApiInstruction copy;
        copy.address = instruction.address;
        copy.zorbelCInnerCode = instruction.zorbelCInnerCode;
        copy.pipe = instruction.pipe;
        copy.source = instruction.source;
        // For index 1 the list {10, 20} gives {20}, the list {10} gives {10}, and an empty list
        // stays empty. Instructions with zero counts are kept, so the result has as many entries
        // as the stored list.
        copy.cycles = SelectCoreValue(instruction.cycles, index);
        copy.instructionsExecuted = SelectCoreValue(instruction.instructionsExecuted, index);
        copy.theoreticalStallCycles = SelectCoreValue(instruction.theoreticalStallCycles, index);
        copy.realStallCycles = SelectCoreValue(instruction.realStallCycles, index);
        reduced.push_back(std::move(copy));
    }
    return reduced;
}

std::vector<DynamicApiInstruction> SourceApiData::GetDynamicApiInstructions(const std::string& coreName) const
{
    const auto index = static_cast<size_t>(std::max<int64_t>(CoreIndex(coreName), 0));
    std::vector<DynamicApiInstruction> reduced;
    reduced.reserve(dynamicInstructions.size());
    for (const DynamicApiInstruction& instruction : dynamicInstructions) {
        DynamicApiInstruction copy;
        ReduceColumns(instruction, copy, index);
        // Stall details are stored once per instruction and not per core, so each core gets the
        // same ones.
        copy.columnDetails = instruction.columnDetails;
        reduced.push_back(std::move(copy));
    }
    return reduced;
}

}  // namespace Vorn::Module::Source
