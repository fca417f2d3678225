// The two large timeline writers against baselines measured in the same run:
//   "unit/threadTraces" with 100000 slices (document built by the writer, then written as
//   text) against a SAX writer that emits the same body text straight from the records;
//   "unit/counter" with 10000 samples against parsing the 10000 value texts alone.
// Each figure is the median of several rounds; the ratios hold on any machine.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/JsonUtil.h"
#include "modules/timeline/protocol/CounterSearchResponseWriters.h"
#include "modules/timeline/protocol/LaneResponseWriters.h"
#include "protocol/JsonFields.h"

using namespace Vorn::Protocol;

namespace {

// Builds one traces response and one counter response in memory, then times the production writer
// and a cheaper baseline on each. Every timed callable returns a size or a count, which is added
// to a shared sum that main prints at the end. The traces baseline is first compared with the
// writer's body text, and a mismatch ends the program with 1 before anything is timed. Building
// the inputs stays outside the measured intervals.
constexpr size_t kSlices = 100000;
constexpr size_t kRows = 20;
constexpr size_t kSamples = 10000;
constexpr int kRounds = 15;

// Median wall time of `rounds` runs of `work`, in milliseconds. `sink` keeps results alive.
template <typename Work>
double MedianMilliseconds(Work work, size_t& sink)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        sink += work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 15 rounds this is index 7 of the sorted times, with seven values on either side, so a
    // few slow rounds cannot shift it much. An even count would give the upper of the two middle
    // values, and at least one round is needed for the index to exist.
    return times[times.size() / 2];
}

UnitThreadTracesResponse MakeTraces()
{
    UnitThreadTracesResponse response;
    response.moduleName = "timeline";
    response.maxDepth = kRows;
    response.currentMaxDepth = kRows;
    // The rows must exist before the loop, which indexes them directly. Slices are dealt out in
    // turn, so each of the 20 rows receives 5000.
    response.data.resize(kRows);
    for (size_t i = 0; i < kSlices; ++i) {
        TraceSliceItem slice;
        slice.name = "brqnnMatmul_" + std::to_string(i % 97);
        // Neighbours in one row are 20 steps apart, hence 20000 in start time, while a duration is
        // at most 849, so slices in a row never overlap.
        slice.startTime = 1700000000000000000ULL + i * 1000;
        slice.duration = 800 + i % 50;
        slice.endTime = slice.startTime + slice.duration;
        slice.depth = static_cast<int32_t>(i % kRows);
        slice.threadId = "12345";
        slice.id = std::to_string(i);
        slice.cname = "thread_state_running";
        response.data[i % kRows].push_back(std::move(slice));
    }
    return response;
}

UnitCounterResponse MakeCounter()
{
    UnitCounterResponse response;
    response.moduleName = "timeline";
    for (size_t i = 0; i < kSamples; ++i) {
        // The value is itself JSON text, with one fractional and one whole number: sample 1500
        // holds readMBps 500.25 and writeMBps 168.
        response.data.push_back(
            {1700000000000000000ULL + i * 1000,
             "{\"readMBps\":" + std::to_string(i % 1000) + ".25,\"writeMBps\":" + std::to_string(i % 333) + "}"});
    }
    return response;
}

// What the server does with a response: build the document, then its text.
template <typename Response, typename Writer>
size_t WriteThroughDocument(const Response& response, Writer writer)
{
    std::string text;
    // Both the document build and the text output fall inside the timed call. The text covers the
    // whole response, whereas the SAX baseline emits the body alone.
    Json::WriteText(*writer(response), text);
    return text.size();
}

// The fastest way to the same body text: straight from the records, no document.
std::string TracesBodyWithSax(const UnitThreadTracesResponse& response)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&writer](const char* key, const std::string& value) {
        writer.Key(key);
        // Passing the length spares a scan for the terminator and keeps any embedded null
        // character.
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    // Key order and number types from here on have to follow the writer's, because main compares
    // the two texts character by character.
    writer.StartObject();
    writer.Key("maxDepth");
    writer.Uint64(response.maxDepth);
    writer.Key("currentMaxDepth");
    writer.Uint64(response.currentMaxDepth);
    writer.Key("havePythonFunction");
    writer.Bool(response.havePythonFunction);
    writer.Key("isLoading");
    writer.Bool(response.isLoading);
    writer.Key("data");
    writer.StartArray();
    for (const auto& row : response.data) {
        writer.StartArray();
        for (const auto& slice : row) {
            writer.StartObject();
            text("name", slice.name);
            writer.Key("duration");
            writer.Uint64(slice.duration);
            writer.Key("startTime");
            writer.Uint64(slice.startTime);
            writer.Key("endTime");
            writer.Uint64(slice.endTime);
            writer.Key("depth");
            writer.Int(slice.depth);
            text("threadId", slice.threadId);
            text("cname", slice.cname);
            text("id", slice.id);
            writer.EndObject();
        }
        writer.EndArray();
    }
    writer.EndArray();
    writer.EndObject();
    // This copy out of the buffer counts towards the baseline's time.
    return std::string(buffer.GetString(), buffer.GetSize());
}

size_t ParseCounterValues(const UnitCounterResponse& response)
{
    size_t members = 0;
    std::string error;
    for (const auto& sample : response.data) {
        if (auto value = Vorn::JsonUtil::TryParse(sample.value, error)) {
            // Each generated text has two members, so 10000 parsed samples give 20000; a text that
            // fails to parse adds nothing.
            members += value->MemberCount();
        }
    }
    return members;
}

void Report(const char* name, double measured, double baseline, const char* baselineName)
{
    // A ratio above 1 means the writer is slower: 30 ms against 20 ms prints 1.50.
    std::printf("%-40s %9.2f ms   %-34s %9.2f ms   ratio %.2f\n", name, measured, baselineName, baseline,
                measured / baseline);
}

}  // namespace

int main()
{
    size_t sink = 0;
    const UnitThreadTracesResponse traces = MakeTraces();
    // The baseline must produce exactly the writer's body.
    std::string writerBody;
    Json::WriteText((*UnitThreadTracesResponseToJson(traces))["body"], writerBody);
    if (writerBody != TracesBodyWithSax(traces)) {
        std::fprintf(stderr, "the SAX baseline does not write the writer's body\n");
        return 1;
    }
    const double tracesWriter =
        MedianMilliseconds([&] { return WriteThroughDocument(traces, UnitThreadTracesResponseToJson); }, sink);
    const double tracesSax = MedianMilliseconds([&] { return TracesBodyWithSax(traces).size(); }, sink);
    // The slice count in this label is plain text and does not follow kSlices.
    Report("unit/threadTraces, 100000 slices", tracesWriter, tracesSax, "baseline: SAX text from records");

    const UnitCounterResponse counter = MakeCounter();
    const double counterWriter =
        MedianMilliseconds([&] { return WriteThroughDocument(counter, UnitCounterResponseToJson); }, sink);
    const double counterParse = MedianMilliseconds([&] { return ParseCounterValues(counter); }, sink);
    Report("unit/counter, 10000 samples", counterWriter, counterParse, "baseline: parse of the value texts");

    // Printing the sum makes the timed results observable, so the optimizer cannot drop the work
    // that produced them.
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
