// The JSON trace import up to the database: the bytes as a trace file, split into ranges, each
// range read back as an array, parsed as a chunk and every element built through the phase
// table (plain and simulation phases) and the memory-sample builder. Checks that the ranges
// lie in the file in order without overlapping, that a range of the object form ends on a
// closing brace, that no parsed chunk nests deeper than the limit, and that the brace walk
// only ever stops on a closing brace. Every element also gets the import's verdict on its fields
// (wrong-typed times, names, phases and lane ids), a chunk that does not parse a cause within
// it, and a split that yields nothing a cause. Each chunk is also cut into small pieces and read as the
// import does (the pieces up to the first that does not parse, then the rest at once): that
// parses exactly when the whole chunk does, to the same events and the same skipped events.
//   input {"traceEvents":[{"ph":"X","ts":"1.5","pid":1}]} -> one range, one slice record.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/import/trace/ChunkPieces.h"
#include "modules/import/trace/EventFieldChecks.h"
#include "modules/import/trace/FileReader.h"
#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/TraceEventBuilders.h"
#include "modules/import/trace/TraceEventFactory.h"
#include "modules/import/trace/TraceValueReaders.h"

using namespace Vorn;
using namespace Vorn::Module::Timeline;

namespace {

void CheckRanges(const std::string& text, const std::vector<JsonRange>& ranges)
{
    const auto size = static_cast<int64_t>(text.size());
    int64_t previousEnd = -1;
    for (const auto& [start, end] : ranges) {
        if (start == 0 && end == 0 && ranges.size() == 1) {
            return;  // the whole file
        }
        if (start <= previousEnd || end < start || end >= size) {
            Fuzz::Fail("ranges out of order, overlapping or outside the file");
        }
        if (text[static_cast<size_t>(end)] != '}') {
            Fuzz::Fail("a range does not end on a closing brace");
        }
        previousEnd = end;
    }
}

// The verdict on an element's fields, and what the note says of it: a finding names its
// field, its value is cut short, and the sentence is never empty.
void CheckFields(const rapidjson::Value& element, FileFindings& findings, int64_t byte)
{
    const FieldFinding finding = CheckEventFields(element);
    if (finding.verdict == FieldVerdict::SOUND) {
        return;
    }
    if (finding.value.size() > VALUE_SHOWN + 5 || (finding.missing && !finding.value.empty())) {
        Fuzz::Fail("a finding's value is not cut short or a missing member has a value");
    }
    if (element.IsObject() && finding.field.empty()) {
        Fuzz::Fail("a finding on an event object names no field");
    }
    if (DescribeFinding(finding, byte).empty()) {
        Fuzz::Fail("a finding is not described");
    }
    if (finding.field == "name") {
        MendedName(element);
    }
    findings.Add(finding, byte);
}

void BuildEvents(const rapidjson::Value& events)
{
    const TraceEventFactory& factory = TraceEventFactory::Instance();
    FileFindings findings;
    int64_t element = 0;
    for (const rapidjson::Value& event : events.GetArray()) {
        CheckFields(event, findings, element++);
        if (!event.IsObject()) {
            continue;
        }
        const std::string phase = GetPhase(event);
        factory.Create(event, phase);
        factory.Create(event, "S" + phase);
        BuildMemoryCounter(event);
        GetEventTimestamp(event);
    }
    if (!findings.Empty() && findings.Sentence("trace.json").empty()) {
        Fuzz::Fail("findings without a sentence");
    }
}

bool SameSkipped(const SkippedEvent& left, const SkippedEvent& right)
{
    return left.offset == right.offset && left.name == right.name;
}

// The events of `pieces` in order, or false when one of them does not parse as an array;
// skipped events get offsets in the chunk.
bool ParsePieces(const std::string& chunk, const std::vector<std::pair<size_t, size_t>>& pieces,
                 std::vector<rapidjson::Document>& parsed, std::vector<SkippedEvent>& joinedSkipped)
{
    parsed = std::vector<rapidjson::Document>(pieces.size());
    for (size_t index = 0; index < pieces.size(); ++index) {
        std::vector<SkippedEvent> pieceSkipped;
        if (!ParseTraceChunk(PieceText(chunk, pieces, index), parsed[index], &pieceSkipped) ||
            !parsed[index].IsArray()) {
            parsed.resize(index);
            return false;
        }
        const size_t shift = index == 0 ? 0 : pieces[index].first - 1;
        for (SkippedEvent& event : pieceSkipped) {
            event.offset += shift;
            joinedSkipped.push_back(std::move(event));
        }
    }
    return true;
}

void ExpectWholeChunk(const rapidjson::Document* whole, const std::vector<SkippedEvent>& skipped,
                      const std::vector<rapidjson::Document>& parsed, const std::vector<SkippedEvent>& joinedSkipped)
{
    if (whole == nullptr || !whole->IsArray()) {
        Fuzz::Fail("every piece parsed but the whole chunk did not");
    }
    size_t at = 0;
    for (const rapidjson::Document& piece : parsed) {
        for (const rapidjson::Value& event : piece.GetArray()) {
            // Compared as text: Value's == matches an object's repeated member names wrongly.
            if (at >= whole->Size() ||
                JsonUtil::ToString(event) != JsonUtil::ToString((*whole)[static_cast<rapidjson::SizeType>(at)])) {
                Fuzz::Fail("the pieces' events differ from the whole chunk's");
            }
            ++at;
        }
    }
    if (at != whole->Size() || joinedSkipped.size() != skipped.size() ||
        !std::equal(skipped.begin(), skipped.end(), joinedSkipped.begin(), SameSkipped)) {
        Fuzz::Fail("the pieces' events or skipped events differ from the whole chunk's");
    }
}

// The import's road: the pieces up to the first one that does not parse, then the rest of
// the chunk at once. Their events, joined, are the whole chunk's, and they parse exactly when
// the whole chunk does.
void CheckPieces(const std::string& chunk, const rapidjson::Document* whole, const std::vector<SkippedEvent>& skipped)
{
    // A small first piece growing to the piece size, as the import cuts a chunk.
    constexpr size_t PIECE_BYTES = 48;
    constexpr size_t FIRST_PIECE_BYTES = 8;
    auto pieces = CutChunkPieces(chunk, PIECE_BYTES, FIRST_PIECE_BYTES);
    size_t previousEnd = 0;
    for (const auto& [begin, end] : pieces) {
        if (begin < previousEnd || end < begin || end > chunk.size()) {
            Fuzz::Fail("pieces out of order, overlapping or outside the chunk");
        }
        previousEnd = end;
    }
    if (pieces.size() < 2) {
        return;
    }
    std::vector<rapidjson::Document> parsed;
    std::vector<SkippedEvent> joinedSkipped;
    if (!ParsePieces(chunk, pieces, parsed, joinedSkipped)) {
        const size_t first = parsed.size();
        if (first == 0) {
            return;  // the import then parses the chunk whole
        }
        pieces[first].second = chunk.size();
        pieces.resize(first + 1);
        rapidjson::Document rest;
        std::vector<SkippedEvent> restSkipped;
        const bool restParsed = ParseTraceChunk(PieceText(chunk, pieces, first), rest, &restSkipped) && rest.IsArray();
        if (!restParsed) {
            if (whole != nullptr && whole->IsArray()) {
                Fuzz::Fail("the whole chunk parsed but the rest after the parsed pieces did not");
            }
            return;
        }
        for (SkippedEvent& event : restSkipped) {
            event.offset += pieces[first].first - 1;
            joinedSkipped.push_back(std::move(event));
        }
        parsed.push_back(std::move(rest));
    }
    ExpectWholeChunk(whole, skipped, parsed, joinedSkipped);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fuzz::ScratchFile scratch("trace");
    const std::string text = Fuzz::TextOf(data, size);
    const std::string path = scratch.Write(text);

    std::string failure;
    const std::vector<JsonRange> ranges = SplitJsonTraceFile(path, std::nullopt, &failure);
    CheckRanges(text, ranges);
    if (ranges.empty() == failure.empty()) {
        Fuzz::Fail("a split without ranges says no cause, or one with ranges says one");
    }
    Module::FileReader reader;
    for (const auto& [start, end] : ranges) {
        const std::string chunk = reader.ReadJsonArray(path, start, end);
        rapidjson::Document document;
        std::vector<SkippedEvent> skipped;
        ChunkParseError error;
        const bool parsed = ParseTraceChunk(chunk, document, &skipped, &error);
        CheckPieces(chunk, parsed ? &document : nullptr, skipped);
        if (!parsed) {
            // The failure names a byte of the chunk and what the parser met there.
            if (error.offset > chunk.size() || error.what.empty()) {
                Fuzz::Fail("a parse failure outside the chunk or without a cause");
            }
            continue;
        }
        if (JsonUtil::NestingDepth(document) > JsonUtil::MAX_JSON_DEPTH) {
            Fuzz::Fail("a chunk nests deeper than the limit");
        }
        if (document.IsArray()) {
            SetTimestampOffset(static_cast<int64_t>(size) * 1000);
            BuildEvents(document);
            SetTimestampOffset(0);
        }
    }
    for (size_t from = 0; from < text.size(); from += 97) {
        const auto closing = FindClosingBrace(text, from);
        if (closing.has_value() && (*closing < from || text[*closing] != '}')) {
            Fuzz::Fail("the brace walk stopped elsewhere than on a closing brace");
        }
    }
    return 0;
}
