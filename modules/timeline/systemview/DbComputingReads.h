#pragma once
// The reads behind the computing events of a profiler database. Each reads one table (or one
// join that SQLite answers without building anything) once and joins in memory, where the
// statements over temporary tables sorted and indexed every table again per request:
//
//   cube times   TASK_PMU_INFO rows of the two cube metrics, summed per task in read order
//   launches     'async_npu' connection -> the host operator its launch starts from
//   task pass    the device's tasks once: the kernels that have a cube time, and the launch
//                dictionary (task start -> host operator start and thread)
//
// Ties the statements left to SQLite are settled as its plan over files without indexes
// settled them (see each read), so the results match the statements row for row.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/Database.h"
#include "database/PartedRead.h"
#include "modules/timeline/kernel/ComputingKernel.h"

namespace Vorn::Module::Timeline::DbComputing {

// SUM() of one task's metric values as SQLite keeps it: an exact integer sum while every value
// is an integer, next to the double sum in row order; NULL values count for nothing.
//   {2, 3} -> 5 (integer)   {2, 0.5} -> 2.5   {NULL} -> 0 (SQL NULL, read as 0)
struct CubeTimeSum {
    double real = 0.0;
    int64_t integer = 0;
    bool approximate = false;  // a value that is not an integer came
    bool overflow = false;     // the integer sum left 64 bits
    uint64_t count = 0;        // values that were not NULL

    void AddInteger(int64_t value);
    void AddReal(double value);
    // The sum as a double column read of it gives.
    double Value() const;
};

// Task id -> its cube time.
using CubeTimes = std::unordered_map<int64_t, CubeTimeSum>;

// One cube metric row: its task and value.
struct CubeRow {
    enum Kind : uint8_t { NULL_VALUE, INTEGER, REAL };
    int64_t taskId = 0;
    int64_t integer = 0;
    double real = 0.0;
    Kind kind = NULL_VALUE;
};

// The rows of 'aic_mac_time' and 'aic_total_time' ('mac_time' and 'aic_total_time' with
// `useMacTime`) in read order, those of `range` only when given. False, logged, when the read
// fails.
bool ReadCubeRows(Database& database, bool useMacTime, std::optional<RowIdRange> range, std::vector<CubeRow>& rows);

// Adds `rows` in their order to the sums of their tasks, only the tasks of `part` (of
// `parts`, see PartOf) when split. False, logged, when a task's integer sum overflows (SQLite's
// SUM fails then too).
bool AddCubeRows(const std::vector<CubeRow>& rows, size_t part, size_t parts, CubeTimes& cubeTimes);

// The share of a key when a map is split into `parts` maps filled side by side.
size_t PartOf(uint64_t key, size_t parts);

// The cube times of every task (ReadCubeRows summed per task). False, logged, when the read
// fails or a sum overflows.
bool ReadCubeTimes(Database& database, bool useMacTime, CubeTimes& cubeTimes);

// A column value compared as SQLite's index b-trees order it: NULL, then numbers by value,
// then text byte-wise.
struct SqlOrderKey {
    int rank = 0;  // 0 NULL, 1 number, 2 text or blob
    double number = 0.0;
    int64_t integer = 0;
    bool isInteger = false;
    std::string text;

    bool operator<(const SqlOrderKey& other) const;
};

struct HostLaunch {
    uint64_t start = 0;    // host operator start, ns
    uint64_t trackId = 0;  // host thread
};

// Connection id of a task -> where its launch starts.
using LaunchesByConnection = std::unordered_map<int64_t, HostLaunch>;

// An 'async_npu' connection (connectionCats) and a CONNECTION_IDS id that maps to it.
struct AsyncConnection {
    int64_t connection = 0;
    int64_t id = 0;
};
using AsyncConnections = std::vector<AsyncConnection>;

// The 'async_npu' connections with their CONNECTION_IDS ids (integers only). False, logged,
// when the tables cannot be read.
bool ReadAsyncConnections(Database& database, AsyncConnections& connections);

// A host operator (PYTORCH_API row) that may start a launch, keyed by its CONNECTION_IDS id.
struct LaunchCandidate {
    int64_t id = 0;
    SqlOrderKey start;
    SqlOrderKey track;
    HostLaunch launch;
};

// The operators with an integer connection id, started by `windowEnd` when given, in rowid
// order. False, logged, when the read fails.
bool ReadLaunchCandidates(Database& database, std::optional<uint64_t> windowEnd,
                          std::vector<LaunchCandidate>& candidates);

// The host operator at the other end of each async connection. Of several candidates the last
// one the join of tasks, connections and operators yields wins: the largest CONNECTION_IDS id
// with an operator, then the operator largest by (startNs, globalTid, rowid).
void ChooseLaunches(const AsyncConnections& connections, const std::vector<LaunchCandidate>& candidates,
                    LaunchesByConnection& launches);

// ReadLaunchCandidates, then ChooseLaunches. False, logged, when the read fails.
bool ReadHostLaunches(Database& database, const AsyncConnections& connections, std::optional<uint64_t> windowEnd,
                      LaunchesByConnection& launches);

// What the task pass reads: the device and, for a window, its absolute ends.
struct TaskPassQuery {
    int32_t deviceNumber = 0;
    std::optional<std::pair<uint64_t, uint64_t>> window;
};

// Launch end (task start, ns) -> launch start (ns) and host thread.
using FlowDictionary = std::unordered_map<uint64_t, HostLaunch>;

// A STRING_IDS reference as stored: most files hold integers, kept as such; any other value
// keeps the text a column read of it gives (held apart: a million rows carry these).
struct NameRef {
    int64_t integer = 0;
    std::unique_ptr<std::string> text;  // null for an integer

    bool IsInteger() const { return !text; }
};

// round(durationNs / 1000.0, 2) as SQLite 3 computes it, for 0 <= durationNs < 10^13 (the
// range checked against SQLite; outside it the statement rounds).
double SqliteRoundedMicroseconds(int64_t durationNs);

// A device task of the pass that may launch (its start and connection) or be a kernel.
struct TaskRow {
    uint64_t start = 0;
    int64_t connection = 0;
    int64_t taskId = 0;
    double duration = 0.0;  // us, two decimals as SQLite rounds them
    bool launches = false;  // an integer connection, and a start in the window
    bool kernel = false;    // a COMPUTE_TASK_INFO row, an integer id, inside the window
    NameRef name;
    NameRef type;
};

// The device's tasks in table order (of `range` only, when given) that are kernels or may
// launch. False, logged, when the statement fails.
bool ReadTaskRows(Database& database, const TaskPassQuery& query, std::optional<RowIdRange> range,
                  std::vector<TaskRow>& rows);

// One kernel as the task pass finds it, names still as their STRING_IDS ids.
struct KernelRow {
    NameRef name;
    NameRef type;
    uint64_t startTime = 0;
    double duration = 0.0;  // us, two decimals as SQLite rounds them
    double cubeTime = 0.0;
    const HostLaunch* launch = nullptr;  // in the flow dictionary; null without
};

// The kernels of `rows` (those with a cube time; `cubeTimes` split into parts by task id,
// see PartOf), names and cube times taken over, launches not yet attached.
void TakeKernels(std::vector<TaskRow>& rows, std::span<const CubeTimes> cubeTimes, std::vector<KernelRow>& kernels);

// The launch dictionary entries of `rows` in their order: (task start, launch) of the rows
// whose connection has a launch.
void CollectFlows(const std::vector<TaskRow>& rows, const LaunchesByConnection& launches,
                  std::vector<std::pair<uint64_t, HostLaunch>>& flows);

// One pass over the device's tasks in table order: the kernels (a COMPUTE_TASK_INFO row and a
// cube time; window: ending at or after its start and starting by its end) and the launch
// dictionary (tasks with an async connection; window: starting at or after its start; a
// later task of the same start overwrites). False, logged, when the statement fails.
bool ReadTasks(Database& database, const TaskPassQuery& query, const CubeTimes& cubeTimes,
               const LaunchesByConnection& launches, std::vector<KernelRow>& kernels, FlowDictionary& flows);

}  // namespace Vorn::Module::Timeline::DbComputing
