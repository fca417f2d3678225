#pragma once
// The records one JSON trace event becomes on its way into the imported-trace database.
// Builders fill them from the JSON, handlers complete them, and the database copies what it
// keeps into its batch buffers:
//
//   {"ph":"X","pid":"1","tid":"7","ts":10,"dur":5,"name":"add"}
//     -> Slice{ph "X", pid "1", tid "7", timestamp 10000, duration 5000, name "add",
//              cat absent, args absent}
//
// Plain values: copying copies every field, an optional text with its presence. An absent
// optional text is stored as SQL NULL, an empty one as ''. `Event` is the root; each record
// derives from it directly and has no behaviour but its virtual destructor. The thread record
// lives in database/ThreadEvent.h.
//
// Builders do not allocate a record per event: each builder keeps one record per thread
// (ThreadRecord below) and returns it. A build sets the fields its builder fills and leaves
// the others as they were, so a handler copies what it keeps and never holds the record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vorn::Module::Timeline::Trace {

class Event {
public:
    Event() = default;
    Event(const Event&) = default;
    Event(Event&&) = default;
    Event& operator=(const Event&) = default;
    Event& operator=(Event&&) = default;
    virtual ~Event() = default;

    std::string ph;  // the phase; a flow point stores it as its `type`
};

// One row of `process`.
class ProcessEvent : public Event {
public:
    std::string pid;          // the key
    std::string processName;  // kept only for a process that has no name yet
};

// One row of `slice`.
class Slice : public Event {
public:
    int64_t trackId = 0;
    std::string tid;
    int64_t timestamp = 0;  // ns
    int64_t duration = 0;   // ns
    int64_t endTime = 0;    // timestamp + duration
    std::string pid;
    std::string name;
    std::string processName;  // simulation forms only: the JSON "pid" carries a process name
    std::string threadName;   // simulation forms only: the JSON "tid" carries a thread name
    std::string cname;
    std::optional<std::string> cat;
    std::optional<std::string> args;  // JSON text
    std::string flagId;
    std::string groupId;
};

// One point of a flow, one row of `flow`.
class Flow : public Event {
public:
    int64_t trackId = 0;
    std::string tid;
    int64_t timestamp = 0;  // ns
    std::string pid;
    std::string id;  // shared by every point of one flow
    std::string name;
    std::optional<std::string> cat;
};

// One counter sample, one row of `counter`.
class Counter : public Event {
public:
    std::string name;
    std::string pid;
    int64_t timestamp = 0;  // ns
    std::optional<std::string> cat;
    std::string args;  // the sample's values as JSON text
    std::string tid;   // the event's own name: series that differ only in "id" share a track
    int64_t trackId = 0;
};

// A metadata event; applied as an update, never stored as a row of its own.
class MetaData : public Event {
public:
    int64_t trackId = 0;  // thread-level kinds only
    std::string tid;
    std::string name;  // "process_name", "thread_name", "process_labels", ...
    std::string pid;
    std::string argName;  // args.name
    std::string labels;   // args.labels
    int64_t sortIndex = 0;
};

// The calling thread's record of one builder, made on the thread's first use (one allocation
// for the record and its counts) and kept for the thread's life. `Builder` tells builders of
// the same record class apart. Valid until the same builder builds again on this thread.
//   Slice& slice = ThreadRecord<Slice, struct SliceBuilder>();
template <typename Record, typename Builder>
Record& ThreadRecord()
{
    thread_local const std::shared_ptr<Record> record = std::make_shared<Record>();
    return *record;
}

}  // namespace Vorn::Module::Timeline::Trace
