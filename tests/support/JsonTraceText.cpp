/*
 * Builds trace JSON by appending event objects to one string, separated by commas. The typed
 * methods format an event and hand it to Raw, which places the commas; Text only wraps what is
 * there, so it can be taken at any point and more events added afterwards. Names, ids and
 * categories go in unescaped, so they must hold no quote, backslash or control character.
 */
#include "tests/support/JsonTraceText.h"

#include <cstdio>

namespace Vorn::Test {

namespace {

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Microseconds with three decimals: whole nanoseconds, never an exponent.
std::string Micros(double us)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", us);
    return text;
}

std::string Place(int pid, int tid)
{
    return R"("pid":)" + std::to_string(pid) + R"(,"tid":)" + std::to_string(tid);
}

}  // namespace

JsonTraceText& JsonTraceText::Process(int pid, const std::string& name, const std::string& label)
{
    Raw(R"({"ph":"M","name":"process_name",)" + Place(pid, 0) + R"(,"args":{"name":)" + Quoted(name) + "}}");
    if (!label.empty()) {
        Raw(R"({"ph":"M","name":"process_labels",)" + Place(pid, 0) + R"(,"args":{"labels":)" + Quoted(label) +
            "}}");
    }
    return *this;
}

JsonTraceText& JsonTraceText::Thread(int pid, int tid, const std::string& name)
{
    return Raw(R"({"ph":"M","name":"thread_name",)" + Place(pid, tid) + R"(,"args":{"name":)" + Quoted(name) + "}}");
}

JsonTraceText& JsonTraceText::Slice(int pid, int tid, const std::string& name, double startUs, double durationUs,
                                    const std::string& cat, const std::string& args)
{
    std::string event = R"({"ph":"X","name":)" + Quoted(name) + "," + Place(pid, tid) + R"(,"ts":)" + Micros(startUs) +
                        R"(,"dur":)" + Micros(durationUs);
    if (!cat.empty()) {
        event += R"(,"cat":)" + Quoted(cat);
    }
    if (!args.empty()) {
        // Already JSON, so unlike cat it gets no quotes; text that is not a valid value would make
        // the whole trace unreadable.
        event += R"(,"args":)" + args;
    }
    return Raw(event + "}");
}

JsonTraceText& JsonTraceText::Flow(const std::string& phase, const std::string& id, const std::string& cat, int pid,
                                   int tid, double timeUs)
{
    return Raw(R"({"ph":)" + Quoted(phase) + R"(,"id":)" + Quoted(id) + R"(,"name":"flow","cat":)" + Quoted(cat) +
               "," + Place(pid, tid) + R"(,"ts":)" + Micros(timeUs) + R"(,"bp":"e"})");
}

JsonTraceText& JsonTraceText::Raw(const std::string& event)
{
    if (!events.empty()) {
        events += ",";
    }
    events += event;
    return *this;
}

JsonTraceText& JsonTraceText::Append(const JsonTraceText& other)
{
    // An empty part is skipped because Raw would still add a comma for it. Otherwise the commas
    // inside the part are kept as they are: A followed by B,C gives A,B,C.
    return other.events.empty() ? *this : Raw(other.events);
}

std::string JsonTraceText::Text() const
{
    return R"({"traceEvents":[)" + events + "]}";
}

}  // namespace Vorn::Test
