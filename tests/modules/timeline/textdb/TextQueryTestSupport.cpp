/*
 * Turns test data into INSERT statements and collects them in a scenario, which writes them to a
 * database file on first use and then hands out connections to it. Text values go through one
 * quoting helper, so names with apostrophes survive. Rows have to be added before the first
 * connection is requested, because the file is built once and reused from then on.
 */
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

#include <stdexcept>

namespace TextQueryTest {

namespace {

std::string TextOrNull(const std::string& text)
{
    // The bare keyword stores SQL NULL; quoting the empty text would store '' instead, which IS
    // NULL does not match.
    return text.empty() ? "NULL" : Quote(text);
}

}  // namespace

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char character : text) {
        quoted += character;
        if (character == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

std::string ProcessRow(const std::string& pid, const std::string& name)
{
    return "INSERT INTO process (pid, process_name, label, process_sort_index) VALUES (" + Quote(pid) + ", " +
           Quote(name) + ", '', 0);";
}

std::string ThreadRow(int64_t trackId, const std::string& tid, const std::string& pid, const std::string& name,
                      int64_t sortIndex)
{
    return "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (" +
           std::to_string(trackId) + ", " + Quote(tid) + ", " + Quote(pid) + ", " + Quote(name) + ", " +
           std::to_string(sortIndex) + ");";
}

std::string SliceRow(int64_t trackId, int64_t timestamp, int64_t duration, const std::string& name,
                     const std::string& cat, const std::string& args, int64_t depth)
{
    // The end time is computed here, so a slice at 2000 lasting 300 is stored with end_time 2300.
    return "INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, args, end_time) VALUES (" +
           std::to_string(timestamp) + ", " + std::to_string(duration) + ", " + Quote(name) + ", " +
           std::to_string(depth) + ", " + std::to_string(trackId) + ", " + TextOrNull(cat) + ", " +
           TextOrNull(args) + ", " + std::to_string(timestamp + duration) + ");";
}

std::string FlowRow(const std::string& flowId, const std::string& cat, int64_t trackId, int64_t timestamp,
                    const std::string& phase)
{
    // The category fills both the name and the cat column, so the two can't differ in these rows.
    return "INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES (" + Quote(flowId) + ", " +
           Quote(cat) + ", " + Quote(cat) + ", " + std::to_string(trackId) + ", " + std::to_string(timestamp) +
           ", " + Quote(phase) + ");";
}

std::string CounterRow(const std::string& pid, const std::string& name, int64_t timestamp, const std::string& args)
{
    // Unlike in SliceRow, empty args are stored as an empty text, not as NULL.
    return "INSERT INTO counter (name, pid, timestamp, cat, args) VALUES (" + Quote(name) + ", " + Quote(pid) +
           ", " + std::to_string(timestamp) + ", 'counter', " + Quote(args) + ");";
}

std::string KernelRow::Sql() const
{
    // Values are matched to columns by position, so a new field has to go in at the same place in
    // both lists. The device, step and task ids are written as quoted text, the times and the
    // block number as plain integers.
    return "INSERT INTO kernel_detail (deviceId, step_id, task_id, name, op_type, accelerator_core, start_time, "
           "duration, wait_time, block_num, input_shapes, input_data_types, input_formats, output_shapes, "
           "output_data_types, output_formats) VALUES (" +
           Quote(deviceId) + ", " + Quote(stepId) + ", " + Quote(taskId) + ", " + Quote(name) + ", " +
           Quote(opType) + ", " + Quote(core) + ", " + std::to_string(start) + ", " + std::to_string(duration) +
           ", " + std::to_string(waitTime) + ", " + std::to_string(blockNum) + ", " + Quote(inputShapes) + ", " +
           Quote(inputDataTypes) + ", " + Quote(inputFormats) + ", " + Quote(outputShapes) + ", " +
           Quote(outputDataTypes) + ", " + Quote(outputFormats) + ");";
}

Scenario& Scenario::Add(const std::string& statements)
{
    builder.Sql(statements);
    return *this;
}

void Scenario::BuildOnce()
{
    // An empty path means nothing is built yet. Once it is set, later calls skip the build, so
    // statements added afterwards do not reach the file.
    if (path.empty()) {
        path = (dir.Path() / "trace.db").string();
        builder.Build(path);
    }
}

Vorn::Module::Timeline::TextTraceDatabase& Scenario::Pooled(const std::string& fileId)
{
    BuildOnce();
    // The borrowed connection is let go before its registration ends; the member order gives the
    // same sequence on destruction. A reference from an earlier call must not be used after this.
    pooled.reset();
    // Needed as a separate step: plain assignment would construct the new registration while the
    // old one still existed, and the two may share a file id.
    registration.reset();
    registration = std::make_unique<Vorn::Test::ScopedTraceDatabase>(fileId, path, Vorn::Module::Timeline::DataType::TEXT);
    pooled = std::dynamic_pointer_cast<Vorn::Module::Timeline::TextTraceDatabase>(
        Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(fileId)));
    // The cast yields null both when nothing was lent and when the connection is of another type,
    // so this one check covers both.
    if (!pooled) {
        throw std::runtime_error("no pooled connection for " + fileId);
    }
    return *pooled;
}

Vorn::Module::Timeline::TextTraceDatabase& Scenario::Open()
{
    BuildOnce();
    // Replacing db destroys the connection from the previous call, which leaves references to it
    // dangling. A test that needs two at once can't get both from here.
    db = std::make_unique<Vorn::Module::Timeline::TextTraceDatabase>(lock);
    if (!db->OpenDb(path, false)) {
        throw std::runtime_error("cannot open " + path);
    }
    return *db;
}

}  // namespace TextQueryTest
