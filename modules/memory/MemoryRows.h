#pragma once
// The rows of the four memory CSV kinds of a rank, as the CSV readers fill them and the
// imported memory database stores them, and the files of one rank.
//
// Units: times in nanoseconds, durations in microseconds, sizes in KB, memory totals in MB.

#include <cstdint>
#include <set>
#include <string>

#include "protocol/OperatorMemoryFields.h"

namespace Vorn::Module::Memory {

// One memory block of an operator (operator_memory, table "operator").
struct OperatorMemoryRow : Protocol::OperatorMemoryFields<int64_t> {
    std::string deviceId;
};

// One sample of a component's memory totals (memory_record, table "record").
struct MemoryRecordRow {
    std::string component;
    int64_t timestamp = 0;
    double total_allocated = 0;
    double total_reserve = 0;
    double total_active = 0;
    std::string deviceId;
    std::string stream;
};

// One statically planned operator memory block of a graph (static_op_mem, table
// "static_op"); the opName "TOTAL" marks a graph's total row.
struct StaticOpMemRow {
    std::string deviceId;
    std::string opName;
    std::string modelName;
    std::string graphId;
    int64_t nodeIndexStart = 0;
    int64_t nodeIndexEnd = 0;
    double size = 0;
};

// One sample of a component's reserved memory (npu_module_mem, table "module").
struct NpuModuleMemRow {
    std::string component;
    int64_t timestamp = 0;
    double total_reserved = 0;
    std::string deviceId;
};

// The memory CSV files of one rank, full paths in byte order, by kind.
struct MemoryFilePairs {
    std::set<std::string> operatorMemoryFiles;
    std::set<std::string> memoryRecordFiles;
    std::set<std::string> staticOpMemFiles;
    std::set<std::string> npuModuleMemFiles;
};

}  // namespace Vorn::Module::Memory
