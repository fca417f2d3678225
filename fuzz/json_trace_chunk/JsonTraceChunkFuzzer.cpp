// The JSON trace import up to the database: the bytes as a trace file, split into ranges, each
// range read back as an array, parsed as a chunk and every element built through the phase
// table (plain and simulation phases) and the memory-sample builder. Checks that the ranges
// lie in the file in order without overlapping, that a range of the object form ends on a
// closing brace, that no parsed chunk nests deeper than the limit, and that the brace walk
// only ever stops on a closing brace. Each chunk is also cut into small pieces: when every
// piece parses, the whole chunk parses to the same events and the same skipped events.
//   input {"traceEvents":[{"ph":"X","ts":"1.5","pid":1}]} -> one range, one slice record.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/import/trace/ChunkPieces.h"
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

void BuildEvents(const rapidjson::Value& events)
{
    const TraceEventFactory& factory = TraceEventFactory::Instance();
    for (const rapidjson::Value& event : events.GetArray()) {
        if (!event.IsObject()) {
            continue;
        }
        const std::string phase = GetPhase(event);
        factory.Create(event, phase);
        factory.Create(event, "S" + phase);
        BuildMemoryCounter(event);
        GetEventTimestamp(event);
    }
}

bool SameSkipped(const SkippedEvent& left, const SkippedEvent& right)
{
    return left.offset == right.offset && left.name == right.name;
}

// The pieces' events, joined, are the whole chunk's whenever no piece failed.
void CheckPieces(const std::string& chunk, const rapidjson::Document* whole, const std::vector<SkippedEvent>& skipped)
{
    constexpr size_t PIECE_BYTES = 48;
    const auto pieces = CutChunkPieces(chunk, PIECE_BYTES);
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
    std::vector<rapidjson::Document> parsed(pieces.size());
    std::vector<SkippedEvent> joinedSkipped;
    for (size_t index = 0; index < pieces.size(); ++index) {
        std::vector<SkippedEvent> pieceSkipped;
        if (!ParseTraceChunk(PieceText(chunk, pieces, index), parsed[index], &pieceSkipped) ||
            !parsed[index].IsArray()) {
            return;  // the import then parses the chunk whole
        }
        const size_t shift = index == 0 ? 0 : pieces[index].first - 1;
        for (SkippedEvent& event : pieceSkipped) {
            event.offset += shift;
            joinedSkipped.push_back(std::move(event));
        }
    }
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

    const std::vector<JsonRange> ranges = SplitJsonTraceFile(path);
    CheckRanges(text, ranges);
    Module::FileReader reader;
    for (const auto& [start, end] : ranges) {
        const std::string chunk = reader.ReadJsonArray(path, start, end);
        rapidjson::Document document;
        std::vector<SkippedEvent> skipped;
        const bool parsed = ParseTraceChunk(chunk, document, &skipped);
        CheckPieces(chunk, parsed ? &document : nullptr, skipped);
        if (!parsed) {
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
