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

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/Database.h"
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

// The cube times of every task: the values of 'aic_mac_time' and 'aic_total_time' ('mac_time'
// and 'aic_total_time' with `useMacTime`). False, logged, when the read fails or a task's
// integer sum overflows (SQLite's SUM fails then too).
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

// The 'async_npu' connection ids of CONNECTION_IDS (connectionCats) with the CONNECTION_IDS id
// each maps to. False, logged, when the tables cannot be read.
bool ReadAsyncConnections(Database& database, std::unordered_map<int64_t, std::vector<int64_t>>& idsByConnection);

// The host operator (PYTORCH_API row, started by `windowEnd` when given) at the other end of
// each async connection. Of several candidates the last one the join of tasks, connections and
// operators yields wins: the largest CONNECTION_IDS id with an operator, then the operator
// largest by (startNs, globalTid, rowid). False, logged, when the read fails.
bool ReadHostLaunches(Database& database, const std::unordered_map<int64_t, std::vector<int64_t>>& idsByConnection,
                      std::optional<uint64_t> windowEnd, LaunchesByConnection& launches);

// What the task pass reads: the device and, for a window, its absolute ends.
struct TaskPassQuery {
    int32_t deviceNumber = 0;
    std::optional<std::pair<uint64_t, uint64_t>> window;
};

// Launch end (task start, ns) -> launch start (ns) and host thread.
using FlowDictionary = std::unordered_map<uint64_t, HostLaunch>;

// One kernel as the task pass reads it, names still as their STRING_IDS ids.
struct KernelRow {
    std::string nameId;
    std::string typeId;
    uint64_t startTime = 0;
    double duration = 0.0;  // us, two decimals as SQLite rounds them
    double cubeTime = 0.0;
};

// One pass over the device's tasks in table order: the kernels (a COMPUTE_TASK_INFO row and a
// cube time; window: ending at or after its start and starting by its end) and the launch
// dictionary (tasks with an async connection; window: starting at or after its start; a
// later task of the same start overwrites). False, logged, when the statement fails.
bool ReadTasks(Database& database, const TaskPassQuery& query, const CubeTimes& cubeTimes,
               const LaunchesByConnection& launches, std::vector<KernelRow>& kernels, FlowDictionary& flows);

}  // namespace Vorn::Module::Timeline::DbComputing
