// The JSON trace import up to the database: the bytes as a trace file, split into ranges, each
// range read back as an array, parsed as a chunk and every element built through the phase
// table (plain and simulation phases) and the memory-sample builder. Checks that the ranges
// lie in the file in order without overlapping, that a range of the object form ends on a
// closing brace, that no parsed chunk nests deeper than the limit, and that the brace walk
// only ever stops on a closing brace.
//   input {"traceEvents":[{"ph":"X","ts":"1.5","pid":1}]} -> one range, one slice record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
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
        rapidjson::Document document;
        if (!ParseTraceChunk(reader.ReadJsonArray(path, start, end), document)) {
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
