/*
 * Turns one fixed list of host and device events into three forms: rows for a profiler database,
 * rows for a trace database, and a JSON trace. Each public function walks the list from Events
 * once, in order, so a change there reaches all three. Connection ids tie an enqueue to its
 * dequeue and a launch to its task. The profiler rows store these ids, while the two trace forms
 * turn them into pairs of flow points, looking up the first end when they meet the second.
 */
#include "tests/support/KernelE2EFixture.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Vorn::Test::KernelE2EFixture {

namespace {

// Decides the table in ProfilerRows, the track in TraceRows and the process in JsonTrace.
enum class Kind { PYTHON, VRAX, TASK };

// One slice, in nanoseconds. The end must not lie before the start, because durations are taken as
// an unsigned difference and would wrap around.
struct FixtureEvent {
    Kind kind;
    std::string name;
    uint64_t startNs;
    uint64_t endNs;
    uint64_t thread;       // global thread id; a task's stream
    int64_t connectionId;  // -1: none (NULL)
};

// Can serve as a marker because the real connection ids in the list are all positive.
constexpr int64_t NONE = -1;
constexpr uint64_t PYTHON_THREAD = 7;
constexpr uint64_t WORKER_THREAD = 8;
constexpr uint64_t STREAM = 2;

// The list runs by start time, with an enclosing event before those inside it. This puts each
// enqueue ahead of its dequeue and each launch ahead of its task, which the flow lookups rely on.
// A new chain needs fresh connection ids, since they are map keys and a reused one replaces the
// earlier point.
std::vector<FixtureEvent> Events()
{
    // Python events fall on thread 7 unless told otherwise; the dequeues are the ones that pass
    // the worker thread.
    const auto py = [](std::string name, uint64_t start, uint64_t end, int64_t connection,
                       uint64_t thread = PYTHON_THREAD) {
        return FixtureEvent{Kind::PYTHON, std::move(name), start, end, thread, connection};
    };
    const auto api = [](std::string name, uint64_t start, uint64_t end, int64_t connection) {
        return FixtureEvent{Kind::VRAX, std::move(name), start, end, WORKER_THREAD, connection};
    };
    const auto task = [](std::string name, uint64_t start, uint64_t end, int64_t connection) {
        return FixtureEvent{Kind::TASK, std::move(name), start, end, STREAM, connection};
    };
    const std::string brqop = "vraxopbrqopCompileAndExecute";
    return {
        py("<built-in method step>", 1000, 9000, NONE),
        py("aten::add", 1100, 1900, NONE),
        py("Enqueue", 1200, 1300, 10),
        py("Dequeue", 2000, 2900, 10, WORKER_THREAD),
        api(brqop, 2100, 2800, 20),
        api("launch", 2200, 2300, 21),
        api("launch", 2400, 2500, 22),
        task("AddKernel", 2600, 2700, 21),
        task("AddKernel", 2750, 2850, 22),
        py("aten::mul", 3100, 3900, NONE),
        py("Enqueue", 3200, 3300, 30),
        py("Dequeue", 4000, 4900, 30, WORKER_THREAD),
        api(brqop, 4100, 4800, 40),
        api("launch", 4200, 4300, 41),
        task("MulKernel", 4500, 4600, 41),
        py("<built-in method relu>", 10000, 14000, NONE),
        py("aten::relu", 10100, 10900, NONE),
        py("Enqueue", 10200, 10300, 50),
        py("Dequeue", 11000, 11900, 50, WORKER_THREAD),
        api(brqop, 11100, 11800, 60),
        py("<built-in method sub>", 15000, 19000, NONE),
        py("aten::sub", 15050, 15900, NONE),
        py("Enqueue", 15100, 15600, 70),
        py("Dequeue", 15200, 16900, 70, WORKER_THREAD),
        api(brqop, 15300, 16800, 80),
        api("launch", 15400, 15450, 81),
        task("SubKernel", 16000, 16100, 81),
        py("<built-in method mm>", 19500, 19990, NONE),
        py("aten::mm", 19550, 19800, NONE),
        py("Enqueue", 19600, 19700, 90),
        py("Dequeue", 20000, 20950, 90, WORKER_THREAD),
        api("brqnnMatMul", 20100, 20900, 90),
        api("launch", 20200, 20300, 91),
        task("brqnnMatMul_k", 20400, 20600, 91),
    };
}

// Makes an SQL string literal. Quotes inside the text are not doubled, so event names must not
// contain a single quote.
std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

// Gives SQL text rather than a value, so that a missing connection is stored as NULL and not as
// the number -1.
std::string Connection(int64_t id)
{
    return id == NONE ? std::string("NULL") : std::to_string(id);
}

// Stored connection of the first enqueue; CONNECTION_IDS maps it to 10.
constexpr int64_t MAPPED_KEY = 1001;

}  // namespace

// Writes the event rows first and the string table last, because string ids are handed out while
// the events are walked. Event rows refer to names by these ids only.
std::string ProfilerRows()
{
    std::map<std::string, int> stringIds;
    std::string rows;
    const auto idOf = [&stringIds](const std::string& name) {
        // The size is read before the insertion, so ids run 1, 2, 3 without gaps. A name met again
        // keeps its first id: both AddKernel tasks point to one string.
        const auto [position, added] = stringIds.try_emplace(name, static_cast<int>(stringIds.size()) + 1);
        return position->second;
    };
    bool mapped = false;
    int64_t globalTaskId = 0;
    for (const auto& event : Events()) {
        const std::string name = std::to_string(idOf(event.name));
        const std::string times = std::to_string(event.startNs) + ", " + std::to_string(event.endNs);
        if (event.kind == Kind::PYTHON) {
            int64_t connection = event.connectionId;
            // Just the first enqueue is stored under the mapped key, while its dequeue keeps 10.
            // The two therefore meet only through the CONNECTION_IDS row written after the loop.
            if (!mapped && event.name == "Enqueue") {
                connection = MAPPED_KEY;
                mapped = true;
            }
            rows += "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) VALUES (" + times +
                    ", " + std::to_string(event.thread) + ", 50001, " + Connection(connection) + ", " + name + ");\n";
        } else if (event.kind == Kind::VRAX) {
            rows += "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES (" + times +
                    ", 5000, " + std::to_string(event.thread) + ", " + Connection(event.connectionId) + ", " + name +
                    ");\n";
        } else {
            // The same number goes into both rows of a task and is what joins its times to its
            // name. It counts tasks alone, starting at 1.
            const std::string global = std::to_string(++globalTaskId);
            rows += "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) "
                    "VALUES (" + times + ", 0, " + Connection(event.connectionId) + ", " + global + ", " +
                    std::to_string(event.thread) + ", " + name + ");\n";
            rows += "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId) VALUES (" + name + ", " + global + ");\n";
        }
    }
    rows += "INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (" + std::to_string(MAPPED_KEY) + ", 10);\n";
    // The map is sorted by text, so these rows come out in name order, not in id order.
    for (const auto& [text, id] : stringIds) {
        rows += "INSERT INTO STRING_IDS(id, value) VALUES (" + std::to_string(id) + ", " + Quote(text) + ");\n";
    }
    return rows;
}

// Collects slices and flow points in separate strings during one walk and returns the flow rows
// after all process, thread and slice rows.
std::string TraceRows()
{
    // Tracks: 1 Python thread 7, 2 Python thread 8, 3 VRAX thread 8, 4 device stream 2.
    std::string rows =
        "INSERT INTO process(pid, process_name, label, process_sort_index) VALUES ('1', 'Python', '', 0), "
        "('2', 'VRAX', '', 1), ('3', 'Zorbel Hardware', 'NPU', 2);\n"
        "INSERT INTO thread(track_id, tid, pid, thread_name, thread_sort_index) VALUES (1, '7', '1', 'main', 0), "
        "(2, '8', '1', 'worker', 1), (3, '8', '2', 'worker', 0), (4, '2', '3', 'Stream 2', 0);\n";
    struct Point {
        uint64_t track;
        uint64_t timestamp;
    };
    // Start points by connection id, kept until the other end turns up. Separate maps keep the two
    // uses of id 90 apart: the queue pair of aten::mm and the brqnnMatMul call.
    std::map<int64_t, Point> enqueues;
    std::map<int64_t, Point> launches;
    std::string flows;
    int64_t sliceId = 0;
    for (const auto& event : Events()) {
        // Tasks keep this device track; the host kinds replace it below.
        uint64_t track = 4;
        if (event.kind == Kind::PYTHON) {
            track = event.thread == PYTHON_THREAD ? 1 : 2;
        } else if (event.kind == Kind::VRAX) {
            track = 3;
        }
        // Duration and end are both stored and must agree: the enqueue at 1200-1300 gets duration
        // 100 and end_time 1300.
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(++sliceId) + ", " + std::to_string(event.startNs) + ", " +
                std::to_string(event.endNs - event.startNs) + ", " + Quote(event.name) + ", 0, " +
                std::to_string(track) + ", 'cpu_op', " + std::to_string(event.endNs) + ");\n";
        // A flow point repeats the track and start time of its slice exactly, as these two values
        // are its only tie to that slice.
        const Point point{track, event.startNs};
        const auto flowRow = [&flows](const std::string& flowId, const char* category, Point point, const char* type) {
            flows += "INSERT INTO flow(flow_id, name, cat, track_id, timestamp, type) VALUES (" + Quote(flowId) +
                     ", " + Quote(category) + ", " + Quote(category) + ", " + std::to_string(point.track) + ", " +
                     std::to_string(point.timestamp) + ", " + Quote(type) + ");\n";
        };
        if (event.kind == Kind::PYTHON && event.name == "Enqueue") {
            enqueues[event.connectionId] = point;
        } else if (event.kind == Kind::PYTHON && event.name == "Dequeue") {
            // Both ends are written here, once both are known: q10 goes from track 1 at 1200 to
            // track 2 at 2000. The lookup throws if no enqueue with this id came earlier.
            const std::string flowId = "q" + std::to_string(event.connectionId);
            flowRow(flowId, "async_task_queue", enqueues.at(event.connectionId), "s");
            flowRow(flowId, "async_task_queue", point, "f");
        } else if (event.kind == Kind::VRAX) {
            // Calls of either sort are recorded, though only ids named by a task are read back: 21
            // is, 20 is not. Call 60 has neither launch nor task, so the relu chain ends without a
            // HostToDevice flow.
            launches[event.connectionId] = point;
        } else if (event.kind == Kind::TASK) {
            // For AddKernel, h21 goes from track 3 at 2200 to track 4 at 2600. The letter keeps
            // these ids apart from those of the queue flows.
            const std::string flowId = "h" + std::to_string(event.connectionId);
            flowRow(flowId, "HostToDevice", launches.at(event.connectionId), "s");
            flowRow(flowId, "HostToDevice", point, "f");
        }
    }
    return rows + flows;
}

// Makes the same walk as TraceRows, but places slices by pid and tid where that one uses track
// numbers. Slice and flow ids must stay in step between the two for both forms to describe the
// same chains.
JsonTraceText JsonTrace()
{
    constexpr int PYTHON_PID = 1;
    constexpr int VRAX_PID = 2;
    constexpr int DEVICE_PID = 32;
    JsonTraceText trace;
    trace.Process(PYTHON_PID, "Python").Thread(PYTHON_PID, PYTHON_THREAD, "main").Thread(PYTHON_PID, WORKER_THREAD, "worker");
    trace.Process(VRAX_PID, "VRAX").Thread(VRAX_PID, WORKER_THREAD, "worker");
    trace.Process(DEVICE_PID, "Zorbel Hardware", "NPU").Thread(DEVICE_PID, STREAM, "Stream 2");
    // Dividing as a double keeps the part below a microsecond: 2750 ns becomes 2.75, where integer
    // division would give 2.
    const auto micros = [](uint64_t ns) { return static_cast<double>(ns) / 1000.0; };
    std::map<int64_t, std::pair<int, double>> enqueues;  // connection -> (thread, start)
    std::map<int64_t, double> launches;
    for (const auto& event : Events()) {
        int pid = DEVICE_PID;
        if (event.kind == Kind::PYTHON) {
            pid = PYTHON_PID;
        } else if (event.kind == Kind::VRAX) {
            pid = VRAX_PID;
        }
        // For a task this is the stream, so device slices land on thread 2 of pid 32.
        const int tid = static_cast<int>(event.thread);
        const double start = micros(event.startNs);
        trace.Slice(pid, tid, event.name, start, micros(event.endNs - event.startNs), "cpu_op");
        if (event.kind == Kind::PYTHON && event.name == "Enqueue") {
            enqueues[event.connectionId] = {tid, start};
        } else if (event.kind == Kind::PYTHON && event.name == "Dequeue") {
            const std::string flowId = "q" + std::to_string(event.connectionId);
            // The start point needs the enqueue's own thread, 7, while the finish point uses the
            // thread of the dequeue, 8.
            const auto& [enqueueThread, enqueueStart] = enqueues.at(event.connectionId);
            trace.Flow("s", flowId, "async_task_queue", PYTHON_PID, enqueueThread, enqueueStart);
            trace.Flow("f", flowId, "async_task_queue", PYTHON_PID, tid, start);
        } else if (event.kind == Kind::VRAX) {
            launches[event.connectionId] = start;
        } else if (event.kind == Kind::TASK) {
            const std::string flowId = "h" + std::to_string(event.connectionId);
            // The launch map holds no thread because the VRAX events all run on the worker thread;
            // a call on another thread would need its thread stored too.
            trace.Flow("s", flowId, "HostToDevice", VRAX_PID, WORKER_THREAD, launches.at(event.connectionId));
            trace.Flow("f", flowId, "HostToDevice", DEVICE_PID, tid, start);
        }
    }
    return trace;
}

}  // namespace Vorn::Test::KernelE2EFixture
