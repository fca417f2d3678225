#pragma once
// A JSON trace in the common trace event format, written event by event for end-to-end tests:
//
//   JsonTraceText trace;
//   trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 10, 200)
//        .Flow("s", "7", "async_npu", 1, 2, 30).Flow("f", "7", "async_npu", 9, 7, 37);
//   WriteFile(folder / "trace_view.json", trace.Text());
//
// Times are microseconds, as the format writes them (to the nanosecond: 2.75 is 2750 ns); a
// finish flow binds to its enclosing slice.

#include <cstddef>
#include <string>

namespace Vorn::Test {

class JsonTraceText {
public:
    JsonTraceText& Process(int pid, const std::string& name, const std::string& label = "");
    JsonTraceText& Thread(int pid, int tid, const std::string& name);
    // A complete ("X") event; `cat` and `args` (a JSON object text) only when not empty.
    JsonTraceText& Slice(int pid, int tid, const std::string& name, double startUs, double durationUs,
                         const std::string& cat = "", const std::string& args = "");
    // A flow point: `phase` "s", "t" or "f".
    JsonTraceText& Flow(const std::string& phase, const std::string& id, const std::string& cat, int pid, int tid,
                        double timeUs);
    // Any further event, as a JSON object text.
    JsonTraceText& Raw(const std::string& event);
    // The events of `other` after these, for traces laid out from parts.
    JsonTraceText& Append(const JsonTraceText& other);

    // {"traceEvents": [...]}
    std::string Text() const;
    // Bytes of the events so far.
    size_t Size() const { return events.size(); }

private:
    std::string events;
};

}  // namespace Vorn::Test
