/*
 * Collects SQL text for a trace database and writes it out in one go. Each step appends to the
 * same string and returns the builder, so calls can be chained and their order is the order of the
 * statements: the schema has to come before rows that use its tables. Nothing touches the disk
 * until the build call, which leaves the collected text unchanged, so one builder can write
 * several databases.
 */
#include "tests/support/TraceDbBuilder.h"

#include "database/Database.h"
#include "tests/support/SqlFixture.h"

namespace Vorn::Test {

namespace {

// Slices and flows point to a thread by `track_id`, and threads and counters to a process by
// `pid`; no foreign key enforces this. `end_time` is a plain column, not computed from `timestamp`
// and `duration`, so inserted rows have to supply it.
const char* SCHEMA = R"SQL(
CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration INTEGER, name TEXT,
    depth INTEGER, track_id INTEGER, cat TEXT, args TEXT, cname TEXT, end_time INTEGER, flag_id TEXT,
    group_id TEXT);
CREATE TABLE flow (id INTEGER PRIMARY KEY AUTOINCREMENT, flow_id TEXT, name TEXT, cat TEXT, track_id INTEGER,
    timestamp INTEGER, type TEXT);
CREATE TABLE thread (track_id INTEGER PRIMARY KEY, tid TEXT, pid TEXT, thread_name TEXT,
    thread_sort_index INTEGER);
CREATE TABLE process (pid TEXT PRIMARY KEY, process_name TEXT, label TEXT, process_sort_index INTEGER,
    parentPid TEXT DEFAULT '0');
CREATE TABLE counter (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pid TEXT, timestamp INTEGER, cat TEXT,
    args TEXT);
)SQL";

// Kept apart from the other tables so that a test can also get this statement alone through
// KernelTable.
const char* KERNEL_TABLE = R"SQL(
CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, step_id TEXT, task_id TEXT,
    name TEXT, op_type TEXT, accelerator_core TEXT, start_time INTEGER, duration INTEGER, wait_time INTEGER,
    block_num INTEGER, input_shapes TEXT, input_data_types TEXT, input_formats TEXT, output_shapes TEXT,
    output_data_types TEXT, output_formats TEXT);
CREATE INDEX kernel_detail_device_index ON kernel_detail (deviceId);
)SQL";

// The rows fit together. 'aten::add' runs from 1500 to 2000 inside 'forward', 1000 to 5000, hence
// its depth 1. Flow '7' starts at 1500 on track 1, where that slice begins, and ends at 2600 on
// track 2, where the kernel 'Add' begins. The kernel_detail row repeats that kernel's start 2600
// and duration 300. Changing one of these times means changing its partners.
const char* SAMPLE_ROWS = R"SQL(
INSERT INTO process (pid, process_name, label, process_sort_index) VALUES
    ('100', 'python3', '', 0), ('200', 'Device Hardware', 'NPU', 1);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (1, '100', '100', 'MainThread', 0), (2, '21', '200', 'SCALAR', 1), (3, '26', '200', 'MTE2', 6);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, args, cname, end_time, flag_id, group_id)
VALUES
    (1, 1000, 4000, 'forward', 0, 1, 'python_function', '{}', NULL, 5000, NULL, NULL),
    (2, 1500, 500, 'aten::add', 1, 1, 'cpu_op', '{"Input Dims":[[8,16]]}', NULL, 2000, NULL, NULL),
    (3, 2600, 300, 'Add', 0, 2, 'kernel', '{}', 'good', 2900, '1', NULL),
    (4, 3500, 300, 'Mul', 0, 3, 'kernel', NULL, NULL, 3800, NULL, 'g1');
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES
    ('7', 'async_npu', 'async_npu', 1, 1500, 's'), ('7', 'async_npu', 'async_npu', 2, 2600, 'f');
INSERT INTO counter (name, pid, timestamp, cat, args) VALUES ('HBM', '200', 1000, 'counter', '{"read":1.5}');
INSERT INTO kernel_detail (deviceId, step_id, task_id, name, op_type, accelerator_core, start_time, duration,
    wait_time, block_num, input_shapes, input_data_types, input_formats, output_shapes, output_data_types,
    output_formats)
VALUES ('0', '1', '11', 'Add', 'Add', 'AI_VECTOR_CORE', 2600, 300, 100, 8, '8,16;8,16', 'FLOAT16;FLOAT16', 'ND;ND',
    '8,16', 'FLOAT16', 'ND');
)SQL";

}  // namespace

std::string TraceDbBuilder::KernelTable()
{
    return KERNEL_TABLE;
}

TraceDbBuilder& TraceDbBuilder::Schema()
{
    sql += SCHEMA;
    sql += KERNEL_TABLE;
    // The version is asked of the database code instead of written here, so the fixture follows
    // when the expected version changes.
    sql += "PRAGMA user_version = " + Module::Database::GetExpectedVersion() + ";\n";
    return *this;
}

TraceDbBuilder& TraceDbBuilder::SampleRows()
{
    sql += SAMPLE_ROWS;
    return *this;
}

// Needs the tables of Schema. Its slice ids from 101 and tracks 11 and 12 stay clear of
// SampleRows, so both can go into one database. The args vary on purpose-relevant points: the
// operation key appears in three spellings, once as null beside a filled one and once not at all,
// and sizes come as whole and fractional numbers and as text such as "+2" or " 4 bytes". The last
// row has duration 0 and an end, 4900, before its start, 5000.
TraceDbBuilder& TraceDbBuilder::MemcpyRows()
{
    sql += R"SQL(
INSERT INTO thread(track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (11, '10', '300', 'Stream 10', 0), (12, '9', '300', 'Stream 9', 1);
INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, args, end_time) VALUES
    (101, 2000, 100, 'MEMCPY_ASYNC', 0, 11, 'memcpy', '{"operation":"HtoD","size(B)":1}', 2100),
    (102, 2200, 200, 'MEMCPY_ASYNC', 0, 11, 'memcpy', '{"Operation":"HtoD","size(B)":"1"}', 2400),
    (103, 2500, 100, 'MEMCPY_ASYNC', 0, 11, 'memcpy', '{"operation":null,"Operation":"HtoD","size(B)":2.9}', 2600),
    (104, 3000, 300, 'MEMCPY_ASYNC', 0, 11, 'memcpy', '{"OPERATION":"DtoH","size(B)":" 4 bytes"}', 3300),
    (105, 4000, 50, 'MEMCPY_ASYNC', 0, 12, 'memcpy', '{"operation":"DtoH","size(B)":1.0}', 4050),
    (106, 4100, 100, 'MEMCPY_ASYNC', 0, 12, 'memcpy', '{"operation":"DtoH","size(B)":"+2"}', 4200),
    (107, 5000, 0, 'MEMCPY_ASYNC', 0, 12, 'memcpy', '{"size(B)":8}', 4900);
)SQL";
    return *this;
}

// Adds a line end but no semicolon, so `statements` has to end its last statement itself if more
// is appended after it.
TraceDbBuilder& TraceDbBuilder::Sql(const std::string& statements)
{
    sql += statements + "\n";
    return *this;
}

void TraceDbBuilder::Build(const std::string& path) const
{
    WriteSqlDatabase(path, sql);
}

}  // namespace Vorn::Test
