#pragma once
// One imported rank as the advisor reads it in a training job: a JSON trace of framework calls
// ("cpu_op" slices on eight host threads, half of them beginning an affinity-API run) and of
// device kernels (two streams, every 17th kernel beginning a "Cast, LayerNorm, Cast" run),
// with the kernels' "kernel_details.csv" beside it. The same arguments give the same files.
//
//   const auto shape = Bench::WriteAdvisorTraceRank(folder / "run0", 1000000);
//   // shape.adviceRows 300,000 affinity rows, shape.fusionRuns 20,000 fusion runs at 10^6 events
//
// Per thread the outermost calls cycle through ten names: "aten::rsqrt", "aten::mul",
// "aten::type_as" (rules 33 and 41 at the rsqrt), "aten::view", "aten::transpose" (rule 12),
// "aten::gelu" (rule 1, a nested "aten::empty" inside it), "aten::empty", "aten::add",
// "aten::silu" (rule 4) and "npu::format": five advice rows every ten calls. Every call lasts
// 500 ns and the threads' starts interleave, so a window holds calls of every thread.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Bench {

struct AdvisorTraceShape {
    uint64_t events = 0;  // trace events, metadata left out
    uint64_t calls = 0;   // "cpu_op" slices, nested ones included
    uint64_t adviceRows = 0;
    uint64_t kernels = 0;
    uint64_t fusionRuns = 0;
    uint64_t firstNs = 0;  // the first event's start
    uint64_t lastNs = 0;   // the last kernel's end
};

namespace AdvisorTraceDetail {

inline constexpr int HOST_PID = 1;
inline constexpr int DEVICE_PID = 32;
inline constexpr int HOST_THREADS = 8;
inline constexpr int STREAMS = 2;
inline constexpr uint64_t BASE_NS = 1712195495519695000ULL;
inline constexpr uint64_t CALL_STEP_NS = 1000;  // between two outermost calls of one thread
inline constexpr uint64_t CALL_NS = 500;
inline constexpr uint64_t KERNEL_STEP_NS = 700;  // between two kernels of one stream
inline constexpr const char* CALL_NAMES[] = {"aten::rsqrt", "aten::mul",  "aten::type_as", "aten::view",
                                             "aten::transpose", "aten::gelu", "aten::empty", "aten::add",
                                             "aten::silu",      "npu::format"};
inline constexpr int CALL_CYCLE = 10;
inline constexpr int GELU_PLACE = 5;
inline constexpr uint64_t ROWS_PER_CYCLE = 5;
// A stream's kernels: a fusion run, then 14 kernels of types no rule begins with.
inline constexpr int KERNEL_CYCLE = 17;
inline constexpr const char* KERNEL_TYPES[] = {"Cast",    "LayerNorm", "Cast",      "MatMul", "Add",     "Softmax",
                                               "Conv2D",  "Relu",      "ReduceSum", "MatMul", "Add",     "Gelu",
                                               "MatMul",  "Softmax",   "Add",       "Relu",   "ReduceSum"};

// Microseconds with three decimals, as profilers write them.
inline std::string Micros(uint64_t ns)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                  static_cast<unsigned long long>(ns % 1000));
    return text;
}

class EventWriter {
public:
    explicit EventWriter(const std::filesystem::path& path) : out(path, std::ios::binary | std::ios::trunc)
    {
        text = R"({"schemaVersion":1,"traceEvents":[)";
    }
    void Event(const std::string& event)
    {
        text += first ? "" : ",\n";
        first = false;
        text += event;
        if (text.size() > (4U << 20U)) {
            Flush();
        }
    }
    void Close()
    {
        text += R"(],"displayTimeUnit":"ns"})";
        Flush();
    }

private:
    void Flush()
    {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }
    std::ofstream out;
    std::string text;
    bool first = true;
};

inline std::string Place(int pid, int tid)
{
    return R"("pid":)" + std::to_string(pid) + R"(,"tid":)" + std::to_string(tid);
}

inline std::string Slice(const std::string& name, int pid, int tid, uint64_t start, uint64_t duration,
                         const std::string& cat, const std::string& args)
{
    return R"({"ph":"X","name":")" + name + R"(",)" + Place(pid, tid) + R"(,"ts":)" + Micros(start) +
           R"(,"dur":)" + Micros(duration) + R"(,"cat":")" + cat + R"(","args":)" + args + "}";
}

inline std::string Metadata(const char* kind, int pid, int tid, const std::string& value)
{
    return R"({"ph":"M","name":")" + std::string(kind) + R"(",)" + Place(pid, tid) + R"(,"args":{")" +
           (std::string(kind) == "process_labels" ? "labels" : "name") + R"(":")" + value + R"("}})";
}

}  // namespace AdvisorTraceDetail

// Writes "ZORBEL_PROFILER_OUTPUT/trace_view.json" and, unless `kernelFile` is false,
// "kernel_details.csv" (with the profiler's side files) below `run` for a rank of `events`
// events: two thirds framework calls, a third kernels; their "args" empty unless `eventArgs`.
inline AdvisorTraceShape WriteAdvisorTraceRank(const std::filesystem::path& run, uint64_t events,
                                                bool kernelFile = true, bool eventArgs = true, int rank = 0)
{
    using namespace AdvisorTraceDetail;
    const std::filesystem::path output = run / "ZORBEL_PROFILER_OUTPUT";
    std::filesystem::create_directories(output);
    std::ofstream(run / ("profiler_info_" + std::to_string(rank) + ".json")) << "{}";
    std::ofstream(output / "profiler_metadata.json") << "{}";
    AdvisorTraceShape shape;
    // Eleven call events every ten outermost calls (the gelu's nested call).
    const uint64_t callCycles = events * 2 / 3 / (CALL_CYCLE + 1) / HOST_THREADS;
    const uint64_t kernelsPerStream = (events - callCycles * HOST_THREADS * (CALL_CYCLE + 1)) / STREAMS;
    EventWriter trace(output / "trace_view.json");
    trace.Event(Metadata("process_name", HOST_PID, 0, "Python"));
    trace.Event(Metadata("process_name", DEVICE_PID, 0, "Zorbel Hardware"));
    trace.Event(Metadata("process_labels", DEVICE_PID, 0, "NPU"));
    for (int thread = 0; thread < HOST_THREADS; ++thread) {
        trace.Event(Metadata("thread_name", HOST_PID, 100 + thread, "Thread " + std::to_string(100 + thread)));
    }
    for (int stream = 0; stream < STREAMS; ++stream) {
        trace.Event(Metadata("thread_name", DEVICE_PID, 2 + stream, "Stream " + std::to_string(2 + stream)));
    }
    shape.firstNs = BASE_NS;
    uint64_t sequence = 0;
    for (uint64_t cycle = 0; cycle < callCycles; ++cycle) {
        for (int place = 0; place < CALL_CYCLE; ++place) {
            for (int thread = 0; thread < HOST_THREADS; ++thread) {
                const uint64_t start = BASE_NS + (cycle * CALL_CYCLE + place) * CALL_STEP_NS + thread * 97;
                const std::string args = eventArgs ? R"({"Sequence number":)" + std::to_string(sequence++) +
                                                         R"(,"Fwd thread id":0})"
                                                   : std::string("{}");
                trace.Event(Slice(CALL_NAMES[place], HOST_PID, 100 + thread, start, CALL_NS, "cpu_op", args));
                ++shape.calls;
                if (place == GELU_PLACE) {
                    trace.Event(Slice("aten::empty", HOST_PID, 100 + thread, start + 100, 200, "cpu_op", args));
                    ++shape.calls;
                }
            }
        }
    }
    shape.adviceRows = callCycles * HOST_THREADS * ROWS_PER_CYCLE;
    std::ofstream csv;
    if (kernelFile) {
        csv.open(output / "kernel_details.csv", std::ios::binary | std::ios::trunc);
    }
    csv << "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),Wait "
           "Time(us),Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output "
           "Formats\n";
    std::string lines;
    for (uint64_t position = 0; position < kernelsPerStream; ++position) {
        for (int stream = 0; stream < STREAMS; ++stream) {
            const uint64_t index = position * STREAMS + static_cast<uint64_t>(stream);
            const char* type = KERNEL_TYPES[position % KERNEL_CYCLE];
            const std::string name = std::string(type) + "_" + std::to_string(index % 50);
            const uint64_t start = BASE_NS + 300 + position * KERNEL_STEP_NS + static_cast<uint64_t>(stream) * 131;
            const uint64_t duration = 200 + (index * 37) % 300;
            trace.Event(Slice(name, DEVICE_PID, 2 + stream, start, duration, "kernel",
                              eventArgs ? R"({"Task Id":)" + std::to_string(index) + "}" : std::string("{}")));
            lines += "0,1," + std::to_string(index) + "," + name + "," + type + ",static,AI_CORE," + Micros(start) +
                     "," + Micros(duration) + ",0.100,8,\"8,128\",FLOAT16,ND,\"8,128\",FLOAT16,ND\n";
            if (lines.size() > (4U << 20U)) {
                if (kernelFile) {
                    csv << lines;
                }
                lines.clear();
            }
            ++shape.kernels;
            shape.lastNs = std::max(shape.lastNs, start + duration);
            if (position % KERNEL_CYCLE == 0 && position + 2 < kernelsPerStream) {
                ++shape.fusionRuns;
            }
        }
    }
    if (kernelFile) {
        csv << lines;
    }
    trace.Close();
    shape.events = shape.calls + shape.kernels;
    return shape;
}

}  // namespace Bench
